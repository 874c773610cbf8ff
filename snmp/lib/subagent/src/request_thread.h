// The request thread of a session: reads the master's PDUs from the own
// mailbox, calls the registered handlers binding by binding, walks the
// registration table for get-next, keeps the one pending set transaction
// and answers the master.
#pragma once

#include "session_core.h"

#include "tvr_SnmpMsg.h"
#include "tvr_SnmpSubAgent.h"

#include "tvr/snmpengine/agentx.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tvr::subagent {

enum class Phase { Get, GetNext, TestSet, CommitSet, UndoSet, CleanupSet };

// The instance OID a handler gets for a binding: the binding's OID without
// the first n sub-ids of the handler's subtree (n = column offset - 1 for a
// range registration, else the subtree's length), or empty when the
// binding does not begin with them.
tvr_SnmpOID instanceFor(const tvr_SnmpAccess& access, const tvr_SnmpOID& oid);

class RequestThread {
public:
    using Core = tvr_SnmpSubAgent::Core;

    explicit RequestThread(std::shared_ptr<Core> core);
    ~RequestThread();
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    // One record from the master; false when it was a Close (the thread ends).
    bool handleRecord(std::span<const std::uint8_t> record);
    // Reads and handles records until a Close or a mailbox failure.
    void run();
    // Thread procedure: takes over a new RequestThread and deletes it at the end.
    static DWORD threadMain(void* parameter);

private:
    void serveRequest(const agentx::Pdu& pdu);
    void serveSetPhase(const agentx::Pdu& pdu, Phase phase);
    void processBindings(tvr_SnmpMsg& msg, Phase phase, const agentx::Pdu& request,
                         const std::vector<agentx::Oid>* ends, bool refuse);
    tvr_SnmpStatus callHandler(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, Phase phase, const agentx::Pdu& request);
    tvr_SnmpStatus getNextWalk(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const agentx::Pdu& request, const agentx::Oid* end);
    void doNext(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, tvr_SnmpAccess& access, const agentx::Pdu& request);
    void endPending(const agentx::Pdu& request, Phase phase);
    void answer(const agentx::Pdu& request, const tvr_SnmpMsg* msg, std::uint16_t error = 0);
    // The master is gone: waits for the next one, opens a session with it
    // and registers every handler object again. False when the session's
    // owner ended it meanwhile.
    bool reconnect(const char* why);
    // Sends one PDU and serves the own mailbox until its Response comes
    // (its error), the time-out passes or a Close arrives (`ended`).
    std::optional<std::uint16_t> exchangeHere(const agentx::Pdu& pdu, bool& ended);
    // The same; a raised exception is logged (naming `what`) as no answer.
    std::optional<std::uint16_t> exchangeLogged(const agentx::Pdu& pdu, bool& ended, const char* what);

    std::shared_ptr<Core> core_;
    std::unique_ptr<tvr_SnmpMsg> pending_;
    std::uint32_t pendingTransaction_ = 0;
    DWORD pendingSince_ = 0;
    std::vector<std::uint8_t> out_;
};

}  // namespace tvr::subagent
