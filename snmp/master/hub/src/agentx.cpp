// The AgentX thread, the transport list and the context trees of the
// master agent.
#include "snmphub_agentx.h"

#include "snmp_port.h"
#include "snmp_trace.h"
#include "snmphub.h"
#include "snmphub_trap.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/mutex_owner.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>

namespace snmpmstr {
namespace {

using tvr::snmpengine::AgentxHost;
using tvr::snmpengine::AgentxMaster;
using tvr::snmpengine::OidSpace;
using tvr::snmphub::AgentEvent;
using tvr::snmphub::LogAgentEvent;

// "Above normal" on the device's 0-255 scale.
constexpr int kAboveNormalPriority = 250;
// How often the thread looks at its stop flag while the mailbox is quiet.
constexpr int kReadWaitMs = 200;

// The transports in the order they were added. Operations call one another
// while holding the lock, so it is recursive.
std::recursive_mutex transportLock;
// Guarded by transportLock. Each transport is allocated on its own, so a pointer to one stays good
// while the vector grows and ends only when RemoveAxTransport unlinks and frees it.
std::vector<std::unique_ptr<AgentxTransport>> transports;
// Counts up and is not reused, so a cookie the engine still holds for a removed transport finds
// nothing in byCookie instead of a newer transport.
std::uintptr_t nextCookie = 1;

// The contexts: newest first, "*" at the end.
std::mutex contextLock;
// Plain pointers linked in by the tvrSnmpContext constructor; those made by AgentxFindMib are
// owned through madeContexts.
std::list<tvrSnmpContext*> contexts;
// Each tree has its own allocation and none is taken out here, so a root handed out by getMibRoot
// stays usable after contextLock is released.
std::vector<std::unique_ptr<OidSpace>> contextTrees;
std::vector<std::unique_ptr<tvrSnmpContext>> madeContexts;  // those AgentxFindMib made

// The tree for requests that name no context. It, engineMaster and packetTrace are read without a
// lock: AgentxAttach sets them before the AgentX thread starts and detaches after it was joined.
OidSpace* defaultTree = nullptr;
std::unique_ptr<AgentxMaster> engineMaster;
std::unique_ptr<tvr::snmphub::PacketTrace> packetTrace;
std::atomic<bool> stopRequested{false};

// Takes the name up to the first zero byte, or all n bytes when there is none, so both a padded
// name field and a completely filled one are read within their bounds.
std::string nameOf(const unsigned char* bytes, int n) {
    const int len = static_cast<int>(::strnlen(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)));
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(len));
}

// The process holding the sub-agent's TVR_<name>_RUN mutex.
HANDLE SubAgentProcess(const std::string& name) {
    // A sub-agent named "abc" is looked up through the mutex TVR_abc_RUN.
    const std::u16string running = u"TVR_" + tvr::str::fromCp1252(name) + u"_RUN";
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, running.c_str());
    if (mutex == nullptr) return nullptr;
    const DWORD pid = tvr::plat::mutexOwnerProcessId(mutex);
    CloseHandle(mutex);
    // SYNCHRONIZE is enough for the zero-time wait in DropEndedSubAgents. The caller owns the
    // handle, and the transport's destructor closes it. Null means the owner is unknown, and such
    // a transport is not watched.
    return pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
}

// Call with transportLock held, and keep holding it while the result is used; otherwise another
// thread could free the transport.
AgentxTransport* byCookie(std::uintptr_t cookie) {
    for (const auto& t : transports) {
        if (t->cookie == cookie) return t.get();
    }
    return nullptr;
}

// The engine's way back into this code. It knows transports by cookie only, so each call that
// needs one looks it up again under the lock, and a transport already gone is a failed send or a
// call without effect.
class HubHost final : public AgentxHost {
public:
    SendResult send(std::uintptr_t cookie, const tvr::agentx::Pdu& pdu, std::span<const std::uint8_t> bytes) override {
        std::lock_guard hold(transportLock);
        AgentxTransport* t = byCookie(cookie);
        if (t == nullptr) return SendResult::Failed;
        switch (AgentxSend(t, pdu, bytes)) {
        case 0: return SendResult::Sent;
        // Full leaves the transport in place for another try. With the other failures AgentxSend
        // has already removed it, so t must not be used after the switch.
        case 4: return SendResult::Full;
        default: return SendResult::Failed;
        }
    }
    void notify(std::uintptr_t cookie, const tvr::agentx::Pdu& pdu) override {
        std::lock_guard hold(transportLock);
        if (AgentxTransport* t = byCookie(cookie)) agentx_admin(t, pdu);
    }
    void release(std::uintptr_t cookie, int reason) override {
        std::lock_guard hold(transportLock);
        if (AgentxTransport* t = byCookie(cookie)) AgentxFree(t, reason);
    }
    // The cookie is not needed, because the transport is found by the session id that AgentxSend
    // stored in it.
    void sessionClosed(std::uintptr_t, std::uint32_t sessionId) override { AgentxCapabilitiesCleanup(sessionId); }
    OidSpace* contextTree(std::span<const std::uint8_t> context) override { return AgentxFindMib(context); }
    std::uint32_t upTime() override { return GetUpTime(); }
};
HubHost hubHost;

}  // namespace

// Links the new context into the search list. The constructor takes contextLock itself, and that
// mutex is not recursive, so a caller must not hold it. The root is only pointed to and has to
// outlive the context.
tvrSnmpContext::tvrSnmpContext(const std::uint8_t* name, int length, OidSpace* root) : root_(root) {
    std::fputs(" -- tvrSnmpContext::tvrSnmpContext()\n", stdout);
    if (name != nullptr && length > 0) name_.assign(name, name + length);
    std::lock_guard hold(contextLock);
    if (name_.size() == 1 && name_[0] == '*') {
        contexts.push_back(this);
    } else {
        contexts.push_front(this);
    }
}

// Finds the tree for a context name: each registered name loses its last dot-separated part, and
// the first context whose remainder begins the asked name wins. With "lan.dev.1" registered the
// remainder is "lan.dev", so "lan.dev.7" gets its tree. Null when nothing matches or the name is
// empty.
OidSpace* tvrSnmpContext::getMibRoot(const std::uint8_t* name, int length) {
    if (name == nullptr || length <= 0) return nullptr;
    const std::string asked(reinterpret_cast<const char*>(name), static_cast<std::size_t>(length));
    std::lock_guard hold(contextLock);
    for (const tvrSnmpContext* c : contexts) {
        tvr::snmphub::StringTokenizer tokens(std::string_view(reinterpret_cast<const char*>(c->name_.data()), c->name_.size()),
                                             ".");
        std::vector<std::string> parts;
        while (tokens.hasMoreTokens()) parts.push_back(tokens.nextToken());
        std::string prefix;
        // The bound leaves out the last part. For "*" that leaves an empty prefix, which fits
        // whatever is asked; this is why the constructor puts "*" at the back.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (i > 0) prefix += '.';
            prefix += parts[i];
        }
        if (asked.compare(0, prefix.size(), prefix) == 0) return c->root_;
    }
    return nullptr;
}

// Call only while neither the AgentX thread nor the request loop runs. A null engine detaches, and
// that has to happen before the engine is destroyed, since AgentxMaster holds a reference to it.
void AgentxAttach(tvr::snmpengine::Engine* engine, OidSpace* space, bool trace) {
    if (engine == nullptr) {
        engineMaster.reset();
        defaultTree = nullptr;
        return;
    }
    defaultTree = space;
    packetTrace = std::make_unique<tvr::snmphub::PacketTrace>(trace);
    engineMaster = std::make_unique<AgentxMaster>(*engine, *space, hubHost);
}

AgentxMaster* AgentxEngineMaster() { return engineMaster.get(); }

void AgentxInit() {
    // The transport lock is a static object: nothing to create.
}

// Only sets the flag. The thread sees it after its current record or when the running read times
// out, so within about kReadWaitMs on a quiet mailbox.
void AgentxStop() { stopRequested.store(true); }

void axThreadFuncSNMP() {
    std::unique_ptr<tvr_LocalMailbox> mailbox;
    std::vector<unsigned char> buffer;
    // Declared outside the loop so its buffers are allocated once. If an exception passes between
    // begin and end, the destructor still ends the batch.
    AnswerBatch answers;
    try {
        stopRequested.store(false);
        mailbox = std::make_unique<tvr_LocalMailbox>(kAgentxMasterMailbox, kAgentxMessageSize, kAgentxMessages);
        AgentxInit();
        buffer.resize(kAgentxMessageSize);
        // With the running-lock this process is the master: a mailbox that
        // exists still is one a master before it left to its sub-agents.
        // Without it another owner has the mailbox.
        if (mailbox->create() == tvr_IPC::ALREADY_EXISTS && (!HoldsRunningLock() || mailbox->takeOver() != tvr_IPC::SUCCESS)) {
            TVRLogString(0xC1950000, "snmpagtx::axThreadFuncSNMP - AGENTX_MASTER can be neither made nor taken over\n");
            return;
        }
        tvr::plat::setCurrentThreadPriority(kAboveNormalPriority);
        bool handled = false;
        DWORD lastWatch = GetTickCount();
        while (!stopRequested.load()) {
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x000000C0 it is 208, so the check is due. Testing before the read keeps the watch
            // going under steady traffic too.
            if (GetTickCount() - lastWatch >= static_cast<DWORD>(kReadWaitMs)) {
                lastWatch = GetTickCount();
                DropEndedSubAgents();
            }
            int got = 0;
            // After a record the next one often follows within moments (the
            // answer to a request the engine sent on meanwhile): looked for
            // before the thread sleeps.
            tvr_IPC::Status st = handled ? tvr::ipc::lookForMessage(*mailbox, buffer.data(), kAgentxMessageSize, &got,
                                                                    tvr::ipc::kFollowUpLook)
                                         : tvr_IPC::TIMEOUT;
            // Reached with TIMEOUT either because the short look found nothing or because it was
            // skipped after a quiet round; only then does the thread sleep in the read.
            if (st == tvr_IPC::TIMEOUT) st = mailbox->read(buffer.data(), kAgentxMessageSize, &got, kReadWaitMs);
            handled = st == tvr_IPC::SUCCESS;
            if (st == tvr_IPC::TIMEOUT) continue;
            // Any other status means the mailbox can no longer be read, so the thread leaves the
            // loop and goes on to the shutdown below.
            if (st != tvr_IPC::SUCCESS) break;
            // The requests a Response completes are answered together.
            answers.begin();
            AgentxReceive(buffer.data(), got, kNamedMailbox);
            answers.end();
        }
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        LogAgentEvent(AgentEvent::AgentxThreadAborted);
    }
    // Runs after a normal stop and after an exception alike, so the sessions are closed before the
    // mailbox is.
    AgentxShutdown();
    try {
        // Still null if its constructor threw.
        if (mailbox) mailbox->close();
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    }
}

// A message starts with a name field of kSubagentNameSize bytes. One no longer than that field is
// a hello; a longer one carries an AgentX PDU after it.
void AgentxReceive(const unsigned char* message, int length, std::uint32_t kind) {
    if (message == nullptr || length < 0 || kind != kNamedMailbox) return;
    if (length <= kSubagentNameSize) {
        // A hello: the sub-agent (re)started; what it had before goes.
        const std::string name = nameOf(message, length);
        std::lock_guard hold(transportLock);
        if (AgentxTransport* old = FindAxTransport(name.c_str(), 0)) RemoveAxTransport(old);
        AddAxTransport(name.c_str(), kind);
        // Looked up again because AddAxTransport's result does not tell whether the transport was
        // added.
        if (AgentxTransport* added = FindAxTransport(name.c_str(), 0)) added->process = SubAgentProcess(name);
        return;
    }
    std::uintptr_t cookie = 0;
    {
        std::lock_guard hold(transportLock);
        AgentxTransport* t = GetTransportStructure(message, kind);
        if (t == nullptr) return;  // no hello yet: dropped
        // The cookie is copied out because the pointer may be stale as soon as the lock is
        // released; the engine then answers by cookie.
        cookie = t->cookie;
    }
    const std::size_t n = static_cast<std::uint16_t>(length - kSubagentNameSize);
    const std::span<const std::uint8_t> pdu(message + kSubagentNameSize, n);
    if (packetTrace && packetTrace->on()) {
        tvr::agentx::Pdu decoded;
        // Decoded for the trace only. Bytes that do not decode are left out of the trace but still
        // reach dispatch.
        if (tvr::agentx::decode(pdu, decoded) == tvr::agentx::Status::Ok) packetTrace->TraceIncoming(decoded);
    }
    // The transport lock is not held here: the engine may wait for its
    // request lock, which a request holds while it sends to a transport.
    if (engineMaster) engineMaster->dispatch(pdu, cookie);
}

// Returns 0 when written, 4 when the mailbox is full and 1 on failure. After a 1 for a given
// transport it has been removed and freed, so the caller's pointer is dead.
int AgentxSend(AgentxTransport* transport, const tvr::agentx::Pdu& pdu, std::span<const std::uint8_t> bytes) {
    std::lock_guard hold(transportLock);
    if (transport == nullptr) return 1;
    try {
        // The first PDU with a session id ties the transport to that session; later ones do not
        // change it. AgentxCapabilitiesCleanup depends on this value.
        if (transport->sessionId == 0) transport->sessionId = pdu.header.sessionId;
        // The sub-agent's mailbox is opened at the first send, not at the hello.
        if (!transport->opened) {
            if (transport->mailbox->open() != tvr_IPC::SUCCESS) {
                RemoveAxTransport(transport);
                return 1;
            }
            transport->opened = true;
        }
        if (packetTrace && packetTrace->on()) packetTrace->TraceOutgoing(pdu);
        const tvr_IPC::Status st =
            transport->mailbox->write(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 0xFFFF)));
        if (st == tvr_IPC::SUCCESS) return 0;
        // A full mailbox is a sub-agent still busy with the last PDU: it
        // keeps its transport and the PDU is tried again.
        if (st == tvr_IPC::FULL) return 4;
        RemoveAxTransport(transport);
        return 1;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        LogAgentEvent(AgentEvent::SubAgentWriteFailed);
        RemoveAxTransport(transport);
        return 1;
    }
}

void AgentxFree(AgentxTransport* transport, int reason) {
    if (reason == 7 || reason == 8) RemoveAxTransport(transport);
}

// Drops a leading sysUpTime.0 only when snmpTrapOID.0 follows: sysUpTime.0, snmpTrapOID.0, x
// becomes snmpTrapOID.0, x. Bindings that already start with snmpTrapOID.0 pass unchanged. PDUs
// other than Notify give nothing.
std::optional<tvr::snmpengine::TrapV1> AgentxNotifyTrap(const tvr::agentx::Pdu& pdu) {
    if (pdu.header.type != tvr::agentx::PduType::Notify) return std::nullopt;
    static const tvr::snmpengine::Oid sysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
    static const tvr::snmpengine::Oid snmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    std::vector<tvr::snmpengine::VarBind> bindings;
    bindings.reserve(pdu.varbinds.size());
    for (const auto& vb : pdu.varbinds) bindings.push_back(tvr::snmpengine::fromAgentx(vb));
    std::span<const tvr::snmpengine::VarBind> from(bindings);
    // The form of RFC 2741 section 6.2.10: sysUpTime.0 first, then
    // snmpTrapOID.0. A sysUpTime.0 followed by anything else sends nothing.
    if (from.size() >= 2 && from[0].name == sysUpTime && from[1].name == snmpTrapOid) from = from.subspan(1);
    return NotifyToTrap(from);
}

void agentx_admin(AgentxTransport*, const tvr::agentx::Pdu& pdu) {
    // tvrSendTrap applies the rate limit, so a converted notification may still not be sent.
    if (auto trap = AgentxNotifyTrap(pdu)) tvrSendTrap(*trap);
}

void AgentxCapabilitiesCleanup(std::uint32_t sessionId) {
    std::lock_guard hold(transportLock);
    // Zero marks a transport that has no session yet; searching for it would remove a sub-agent
    // still starting up.
    if (sessionId == 0) return;
    if (AgentxTransport* t = FindAxTransport(nullptr, sessionId)) RemoveAxTransport(t);
}

// Returns the tree for a context, making an empty one on first use. An empty context means the
// default tree.
OidSpace* AgentxFindMib(std::span<const std::uint8_t> context) {
    if (context.empty()) return defaultTree;
    const int n = static_cast<int>(std::min<std::size_t>(context.size(), 0x7FFFFFFF));
    if (OidSpace* root = tvrSnmpContext::getMibRoot(context.data(), n)) return root;
    static std::mutex making;
    std::lock_guard hold(making);
    // Asked again under the lock: another thread may have made the context between the first look
    // and this one, and a second tree would split its registrations.
    if (OidSpace* root = tvrSnmpContext::getMibRoot(context.data(), n)) return root;
    auto tree = std::make_unique<OidSpace>();
    OidSpace* root = tree.get();
    {
        // Held only for this block, because the tvrSnmpContext constructor below takes contextLock
        // itself and would deadlock.
        std::lock_guard trees(contextLock);
        contextTrees.push_back(std::move(tree));
    }
    // Contexts live as long as the process; the list owns them.
    auto made = std::make_unique<tvrSnmpContext>(context.data(), n, root);
    std::lock_guard trees(contextLock);
    madeContexts.push_back(std::move(made));
    return root;
}

// Searches by name when one is given and by session id otherwise; the id is ignored beside a name.
// The result is only good while the caller holds transportLock, which it can take first because
// the lock is recursive.
AgentxTransport* FindAxTransport(const char* name, std::uint32_t sessionId) {
    std::lock_guard hold(transportLock);
    for (const auto& t : transports) {
        if (name != nullptr ? std::strncmp(t->name, name, kSubagentNameSize) == 0 : t->sessionId == sessionId) return t.get();
    }
    return nullptr;
}

int AddAxTransport(const char* name, std::uint32_t kind) {
    std::lock_guard hold(transportLock);
    // One transport per name. A restarted sub-agent gets a new one only because AgentxReceive
    // removes the old one first.
    if (FindAxTransport(name, 0) != nullptr) return 10;
    try {
        auto t = std::make_unique<AgentxTransport>();
        t->kind = kind;
        std::strncpy(t->name, name, kSubagentNameSize);
        // strncpy writes no terminator when the name fills the whole field.
        t->name[kSubagentNameSize] = '\0';
        t->mailbox = std::make_unique<tvr_LocalMailbox>(t->name);
        t->cookie = nextCookie++;
        // Linked in last, so an exception in the steps before leaves no half-made transport in the
        // list.
        transports.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    }
    return 1;
}

AgentxTransport* GetTransportStructure(const unsigned char* message, std::uint32_t) {
    if (message == nullptr) return nullptr;
    const std::string name = nameOf(message, kSubagentNameSize);
    return FindAxTransport(name.c_str(), 0);
}

void RemoveAxTransport(AgentxTransport* transport) {
    // Declared outside the locked block, so the mailbox is closed and the transport freed after
    // this function has let go of the lock.
    std::unique_ptr<AgentxTransport> gone;
    {
        std::lock_guard hold(transportLock);
        const auto it = std::find_if(transports.begin(), transports.end(), [&](const auto& t) { return t.get() == transport; });
        // The pointer is only compared, not followed, so null or a transport already removed does
        // nothing.
        if (it == transports.end()) return;
        // Unlinked first, so the session closes below cannot reach it again.
        gone = std::move(*it);
        transports.erase(it);
        // The engine forgets the transport before it is freed.
        if (engineMaster) engineMaster->closeSessions(gone->cookie, 0);
    }
    try {
        // A transport that was never sent to has no open mailbox.
        if (gone->opened) gone->mailbox->close();
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    }
}

void RemoveAllAxTransports() {
    std::vector<std::uintptr_t> cookies;
    {
        std::lock_guard hold(transportLock);
        for (const auto& t : transports) cookies.push_back(t->cookie);
    }
    // Walked on a copy: closing a session can remove its transport.
    for (std::uintptr_t cookie : cookies) {
        // Closed while the transport is still linked, so a PDU the engine sends for the close can
        // still find it; RemoveAxTransport unlinks first. transportLock is not held during this
        // call.
        if (engineMaster) engineMaster->closeSessions(cookie, tvr::agentx::kReasonShutdown);
        std::lock_guard hold(transportLock);
        if (AgentxTransport* t = byCookie(cookie)) RemoveAxTransport(t);
    }
}

void AgentxShutdown() { RemoveAllAxTransports(); }

AgentxTransport::~AgentxTransport() {
    // The transport owns the process handle that AgentxReceive stored.
    if (process != nullptr) CloseHandle(process);
}

void DropEndedSubAgents() {
    std::vector<std::uintptr_t> ended;
    {
        std::lock_guard hold(transportLock);
        for (const auto& t : transports) {
            // A process handle is signalled once the process has ended; the zero time-out makes
            // this a poll. Only cookies are collected, since removing a transport here would
            // change the vector under the loop.
            if (t->process != nullptr && WaitForSingleObject(t->process, 0) == WAIT_OBJECT_0) ended.push_back(t->cookie);
        }
    }
    for (std::uintptr_t cookie : ended) {
        std::lock_guard hold(transportLock);
        AgentxTransport* t = byCookie(cookie);
        // The lock was released in between, so the transport may be gone by now.
        if (t == nullptr) continue;
        // Its requests would wait out their time-outs, and a walk would stop
        // at its subtrees: the session goes with its registrations.
        TVRLogString(0x81950000, "snmpagtx::DropEndedSubAgents - sub-agent %s ended; its session is closed\n", t->name);
        RemoveAxTransport(t);
    }
}

// Returns copies, so the caller needs no lock to use them.
std::vector<std::string> AgentxTransportNames() {
    std::lock_guard hold(transportLock);
    std::vector<std::string> names;
    for (const auto& t : transports) names.emplace_back(t->name);
    return names;
}

}  // namespace snmpmstr
