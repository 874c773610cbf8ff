// The master agent's AgentX side over local mailboxes: the thread reading
// "AGENTX_MASTER", the transports (one per sub-agent mailbox), the receive
// and send paths, the routines the engine's AgentX master calls back and
// the trees of the AgentX contexts.
//
// A record to the master is the sub-agent's 20-byte zero-padded name and
// one PDU; a record of 20 bytes or fewer is a hello. The master writes bare
// PDUs into the sub-agent's own mailbox.
#pragma once

#include "tvr/snmpengine/agentx.h"
#include "tvr/snmpengine/agentx_master.h"
#include "tvr/snmpengine/engine.h"
#include "tvr/snmpengine/trap.h"

#include "tvr_IPC.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

namespace snmpmstr {

// A transport whose records begin with the 20-byte name.
inline constexpr std::uint32_t kNamedMailbox = 4;
inline constexpr int kSubagentNameSize = 20;
inline constexpr char kAgentxMasterMailbox[] = "AGENTX_MASTER";
// The named mutex a running master holds for its whole life (the
// sub-agents' SNMP_MASTER_RUNNING_MUTEX): a second master finds it held,
// a master after one that died finds it abandoned, and sub-agents learn
// from its owner which process to watch.
inline constexpr char16_t kMasterRunningMutex[] = u"SnmpHubIsRunning";
inline constexpr int kAgentxMessageSize = 2048;
inline constexpr int kAgentxMessages = 5;

struct AgentxTransport {
    std::uint32_t kind = kNamedMailbox;
    // 0 until the first PDU goes to the sub-agent, then that PDU's session.
    std::uint32_t sessionId = 0;
    char name[24] = {};
    std::unique_ptr<tvr_LocalMailbox> mailbox;
    bool opened = false;
    // What the engine's master knows the transport by (never reused).
    std::uintptr_t cookie = 0;
    // The sub-agent's process, learnt at its hello from the owner of its
    // mutex TVR_<name>_RUN; null when it holds none (nothing watched).
    HANDLE process = nullptr;

    AgentxTransport() = default;
    AgentxTransport(const AgentxTransport&) = delete;
    AgentxTransport& operator=(const AgentxTransport&) = delete;
    ~AgentxTransport();
};

// One AgentX context's own tree. Contexts are never removed.
class tvrSnmpContext {
public:
    tvrSnmpContext(const std::uint8_t* name, int length, tvr::snmpengine::OidSpace* root);
    // The tree serving `name`: the newest context whose name without its
    // last "."-token is a prefix of it, "*" last; none for an empty name.
    static tvr::snmpengine::OidSpace* getMibRoot(const std::uint8_t* name, int length);

    tvr::snmpengine::OidSpace* root() const { return root_; }
    const std::vector<std::uint8_t>& name() const { return name_; }

private:
    tvr::snmpengine::OidSpace* root_;
    std::vector<std::uint8_t> name_;
};

// The engine the AgentX side serves: makes the engine's AgentX master over
// it (null: ends the master, which must happen before the engine goes).
void AgentxAttach(tvr::snmpengine::Engine* engine, tvr::snmpengine::OidSpace* space, bool trace = false);
tvr::snmpengine::AgentxMaster* AgentxEngineMaster();

// The AgentX thread; it ends on AgentxStop, a failed read or when another
// process owns "AGENTX_MASTER".
void axThreadFuncSNMP();
void AgentxStop();
void AgentxInit();
void AgentxReceive(const unsigned char* message, int length, std::uint32_t kind);
// 0 sent, 1 failed (the transport is removed), 4 the mailbox is full (the
// transport stays; the master tries again).
int AgentxSend(AgentxTransport* transport, const tvr::agentx::Pdu& pdu, std::span<const std::uint8_t> bytes);
// Reasons 7 and 8 (a session lost) remove the transport.
void AgentxFree(AgentxTransport* transport, int reason);
// A Notify becomes an SNMPv1 trap to every destination.
void agentx_admin(AgentxTransport* transport, const tvr::agentx::Pdu& pdu);
// The trap of a Notify whose bindings begin with snmpTrapOID.0, or with
// sysUpTime.0 and then snmpTrapOID.0; none for anything else.
std::optional<tvr::snmpengine::TrapV1> AgentxNotifyTrap(const tvr::agentx::Pdu& pdu);
void AgentxCapabilitiesCleanup(std::uint32_t sessionId);
tvr::snmpengine::OidSpace* AgentxFindMib(std::span<const std::uint8_t> context);

AgentxTransport* FindAxTransport(const char* name, std::uint32_t sessionId);
// 1 added, 10 one of that name is there.
int AddAxTransport(const char* name, std::uint32_t kind);
AgentxTransport* GetTransportStructure(const unsigned char* message, std::uint32_t kind);
// The engine's sessions on the transport end (without a Close) before it
// goes; a transport not in the list is left alone.
void RemoveAxTransport(AgentxTransport* transport);
void RemoveAllAxTransports();
void AgentxShutdown();

// Names of the transports in list order (tests).
std::vector<std::string> AgentxTransportNames();
// Drops the transports (their sessions and registrations) of sub-agents
// whose process has ended; the AgentX thread calls it a few times a second.
void DropEndedSubAgents();

}  // namespace snmpmstr
