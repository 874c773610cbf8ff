// The master agent's AgentX packet trace ("snmp.trc"), its table of
// event-log records and the string tokenizer of the context lookup.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/snmpengine/agentx.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::snmphub {

// The sub-identifiers in decimal joined by "."; "<empty object id>" for
// none. At most capacity - 1 characters, the last one made zero.
void OidToText(std::span<const std::uint32_t> ids, char* buffer, std::size_t capacity);
std::string OidToText(std::span<const std::uint32_t> ids);

// The texts of one PDU or varbind, each one piece of the trace, in order.
// `masked` tells which OCTET STRING values are secrets (written as stars).
std::vector<std::string> TraceVarBind(const agentx::VarBind& vb, bool masked);
std::vector<std::string> TraceAgentxPdu(const agentx::Pdu& pdu, const std::vector<agentx::VarBind>* list,
                                        const std::function<bool(const agentx::Oid&)>& secret);

// The trace file: on or off for the life of the agent. Each piece is one
// open, append and close; pieces over 200 bytes are cut.
class PacketTrace {
public:
    // "snmp.trc" in the device root; on when `on` (the SYSTEM "trace"
    // value read at start was 1).
    explicit PacketTrace(bool on);
    PacketTrace(bool on, std::filesystem::path file);

    bool on() const { return on_; }
    const std::filesystem::path& file() const { return file_; }
    // OCTET STRING values of these OIDs (the agent's own security objects)
    // are written as stars in every PDU; those of the set phases always.
    void setSecretObjects(std::function<bool(const agentx::Oid&)> secret) { secret_ = std::move(secret); }

    void WriteTrace(std::string_view text) const;
    void TraceIncoming(const agentx::Pdu& pdu) const;
    void TraceOutgoing(const agentx::Pdu& pdu, const std::vector<agentx::VarBind>* list = nullptr) const;

private:
    bool on_;
    std::filesystem::path file_;
    std::function<bool(const agentx::Oid&)> secret_;
};

// The event-log records of the master agent.
enum class AgentEvent : std::uint8_t {
    Started,
    ThreadStartFailed,
    Aborted,
    SocketStartFailed,
    NoSocket,
    BindFailed,
    SendFailed,
    SelectFailed,
    ReceiveFailed,
    AgentxThreadAborted,
    SubAgentWriteFailed,
    LockCreateFailed,
    ReadLockFailed,
    WriteLockFailed,
};

struct EventRecord {
    DWORD eventId;
    DWORD code;
    const char* text;  // may hold one %d for the parameter
};
const EventRecord& eventRecord(AgentEvent event);
// TVRLogString(0x01950000, text, parameter) then TVRLogEvent(code,
// parameter, event id).
void LogAgentEvent(AgentEvent event, DWORD parameter = 0);

// Tokens are maximal runs of non-delimiters; no empty tokens.
class StringTokenizer {
public:
    StringTokenizer(std::string_view text, std::string_view delimiters);
    std::size_t countTokens() const;
    bool hasMoreTokens() const;
    std::string nextToken();

private:
    std::string text_;
    std::string delimiters_;
    std::size_t at_ = 0;
};

}  // namespace tvr::snmphub
