// The master agent's process: start-up, request loop, responses, threads
// and shutdown.
#include "snmphub.h"

#include "snmphub_agentx.h"

#include "snmp_engine_port.h"
#include "snmp_port.h"
#include "snmp_trace.h"
#include "snmphub_config.h"
#include "snmphub_mib.h"
#include "snmphub_trap.h"

#include "CRegistry.h"
#include "TVREventLog.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_IPC.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace snmpmstr {
namespace {

using tvr::snmphub::AgentEvent;
using tvr::snmphub::LogAgentEvent;

constexpr std::size_t kReceiveBuffer = 1400;
// Datagrams taken by one receive call, and answers sent by one send call.
constexpr unsigned kBatch = 16;
// "Above normal" on the device's 0-255 scale (251 is normal).
constexpr int kAboveNormal = 250;
constexpr char16_t kShutdownEvent[] = u"TVR_SNMP_MASTERSHUTDOWN_EVT";

// The socket answers go out on, -1 from the moment the agent stops.
std::atomic<int> snmpSocket{-1};
// The bound socket itself: closed by the main thread only, once no other
// thread can still receive or send on it.
int boundSocket = -1;
std::mutex closing;
std::atomic<bool> stopping{false};
std::atomic<HANDLE> shutdownEvent{nullptr};
// The running-lock, held by the main thread from setup to the end.
std::atomic<HANDLE> runningLock{nullptr};

// The engine and the agent-local MIB, made at setup.
struct Core {
    tvr::snmpengine::OidSpace space;
    std::unique_ptr<SnmpEnginePort> port;
    std::unique_ptr<tvr::snmpengine::Engine> engine;
    std::unique_ptr<LocalMib> mib;
};
Core* core = nullptr;

std::thread agentxThread;
std::thread stopThread;
std::thread signalThread;

// One request: where the answer goes and whether it arrived enciphered.
struct Cookie {
    std::uint32_t enciphered;
    sockaddr_in source;
};

// The datagrams of one receive call and the answers completed while they
// are processed, sent together afterwards in the order they completed.
struct Batch {
    std::uint8_t in[kBatch][kReceiveBuffer];
    sockaddr_in from[kBatch];
    iovec inIo[kBatch];
    mmsghdr inMsg[kBatch];
    std::uint8_t out[kBatch][kReceiveBuffer];
    sockaddr_in to[kBatch];
    iovec outIo[kBatch];
    mmsghdr outMsg[kBatch];
    unsigned queued = 0;
};

// The batch of the request loop while it processes one; answers completed
// on another thread are sent at once.
thread_local Batch* collecting = nullptr;

void sendNow(int s, const std::uint8_t* bytes, std::size_t n, const sockaddr_in& to) {
    if (::sendto(s, bytes, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        LogAgentEvent(AgentEvent::SendFailed, static_cast<DWORD>(errno));
}

// Sends the queued answers, each once, in order.
void flush(int s, Batch& b) {
    unsigned at = 0;
    while (at < b.queued) {
        const int sent = ::sendmmsg(s, b.outMsg + at, b.queued - at, 0);
        if (sent > 0) {
            at += static_cast<unsigned>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            // The first of the rest failed: it is logged and left out.
            LogAgentEvent(AgentEvent::SendFailed, static_cast<DWORD>(sent < 0 ? errno : EIO));
            ++at;
        }
    }
    b.queued = 0;
}

void warnRouteLocalnet() {
    std::ifstream f("/proc/sys/net/ipv4/conf/all/route_localnet");
    int on = 0;
    if (f >> on && on != 0)
        TVRLogString(0x81950000,
                     "snmpmstr::MasterAgentSetup - route_localnet is on: 127.0.0.1 sources may come from outside\n");
}

// SIGTERM and SIGINT end the agent as the shutdown event does.
void signalWaiter() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    int sig = 0;
    sigwait(&set, &sig);
    if (sig == SIGUSR2) return;  // the agent is ending anyway
    if (HANDLE e = shutdownEvent.load()) SetEvent(e);
    else CloseMasterAgent();
}

}  // namespace

int SnmpSocket() { return snmpSocket.load(); }

bool HoldsRunningLock() { return runningLock != nullptr; }

struct AnswerBatch::Storage {
    Batch batch;
};

AnswerBatch::AnswerBatch() : storage_(std::make_unique<Storage>()) {}

AnswerBatch::~AnswerBatch() {
    if (collecting == &storage_->batch) end();
}

void AnswerBatch::begin() {
    if (collecting == nullptr) collecting = &storage_->batch;
}

void AnswerBatch::end() {
    if (collecting != &storage_->batch) return;
    collecting = nullptr;
    if (const int s = snmpSocket.load(); s >= 0) flush(s, storage_->batch);
    else storage_->batch.queued = 0;
}

// How long a starting master waits for the running-lock: a sub-agent that
// finds the last master gone takes it for a moment.
constexpr DWORD kRunningLockWaitMs = 2000;

int MasterAgentSetup() {
    SetPacketKey({});
    // One master per device root: it holds the running-lock while it runs.
    // Whether AGENTX_MASTER exists says nothing: sub-agents keep it open
    // after a master that died or was stopped.
    runningLock = CreateMutexW(nullptr, FALSE, kMasterRunningMutex);
    if (runningLock == nullptr) {
        const DWORD error = GetLastError();
        TVRLogString(0xC1950000, "snmpmstr::MasterAgentSetup - cannot create the running-lock, error %u\n", error);
        return static_cast<int>(error != 0 ? error : 1);
    }
    const DWORD held = WaitForSingleObject(runningLock, kRunningLockWaitMs);
    if (held == WAIT_TIMEOUT || held == WAIT_FAILED) {
        TVRLogString(0x81950000, "snmpmstr::MasterAgentSetup - another master agent runs in this device root; "
                                 "this one ends\n");
        std::fputs("SnmpHub: another master agent runs in this device root\n", stderr);
        CloseHandle(runningLock);
        runningLock = nullptr;
        return 3;
    }
    if (held == WAIT_ABANDONED)
        TVRLogString(0x41950000, "snmpmstr::MasterAgentSetup - the last master agent ended without stopping; "
                                 "this one takes over\n");
    InitUpTime();
    // Where to listen is read before the socket is bound.
    ResetSettings();
    LoadSystemInfo();
    const std::string address = settings().listenAddress;
    const std::uint32_t port = settings().listenPort;

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        LogAgentEvent(AgentEvent::NoSocket, static_cast<DWORD>(errno));
        return errno;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
        TVRLogString(0x81950000, "snmpmstr::MasterAgentSetup - ListenAddress is no address, 0.0.0.0 used\n");
        at.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        const int error = errno;
        LogAgentEvent(AgentEvent::BindFailed, static_cast<DWORD>(error));
        ::close(s);
        return error;
    }
    boundSocket = s;
    snmpSocket.store(s);
    if (at.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) warnRouteLocalnet();

    core = new Core;
    core->port = std::make_unique<SnmpEnginePort>(
        [](tvr::snmpengine::PduType type, std::span<const std::uint8_t> community) {
            return AccessOf(ValidateCommunity(type, community, CurrentRequest()));
        });
    core->engine = std::make_unique<tvr::snmpengine::Engine>(*core->port, core->space, kReceiveBuffer);
    core->port->attach(core->engine.get());
    // A community "name.context" is answered from the context's tree.
    const auto contextOf = [](std::span<const std::uint8_t> community) -> tvr::snmpengine::OidSpace* {
        const auto dot = std::find(community.begin(), community.end(), '.');
        if (dot == community.end() || dot + 1 == community.end()) return nullptr;
        const std::span<const std::uint8_t> context(dot + 1, community.end());
        return tvrSnmpContext::getMibRoot(context.data(), static_cast<int>(std::min<std::size_t>(context.size(), 0xFFFF)));
    };
    core->port->setTreeLookup(contextOf);
    SetContextLookup([](std::string_view context) {
        return !context.empty() &&
               tvrSnmpContext::getMibRoot(reinterpret_cast<const std::uint8_t*>(context.data()),
                                          static_cast<int>(std::min<std::size_t>(context.size(), 0xFFFF))) != nullptr;
    });
    SetTrapEngine(core->engine.get());
    SetAuthFailureSender([] { SendAuthFailureTrap(); });

    CreateSnmpKeys();
    LoadSystemInfo();
    if (const int r = LoadSecurityStructure(); r != 0) return r;
    LoadTrapDest();
    core->mib = std::make_unique<LocalMib>(core->space, *core->engine);
    AgentxAttach(core->engine.get(), &core->space, settings().system.trace);
    return 0;
}

int StartAgentThreads() {
    try {
        agentxThread = std::thread(axThreadFuncSNMP);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    try {
        stopThread = std::thread(StopThread);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    tvr::plat::setCurrentThreadPriority(kAboveNormal);
    return 0;
}

void MasterAgentSendProc(void* cookie, std::span<const std::uint8_t> response) {
    std::unique_ptr<Cookie> c(static_cast<Cookie*>(cookie));
    const int s = snmpSocket.load();
    if (s < 0 || response.empty()) return;
    const std::size_t n = std::min<std::size_t>(response.size(), 65535);
    Batch* b = collecting;
    // The queue goes out first when full, or before an answer too large for it, so order holds.
    if (b != nullptr && (b->queued == kBatch || n > kReceiveBuffer)) flush(s, *b);
    if (b != nullptr && n <= kReceiveBuffer) {
        const unsigned i = b->queued++;
        std::memcpy(b->out[i], response.data(), n);
        if (c->enciphered == 1)
            tvr_CompressEncrypt::transformInPlace(b->out[i], static_cast<int>(n), PacketKeyBuffer(), 1);
        b->to[i] = c->source;
        b->outIo[i] = iovec{b->out[i], n};
        b->outMsg[i] = mmsghdr{};
        b->outMsg[i].msg_hdr.msg_name = &b->to[i];
        b->outMsg[i].msg_hdr.msg_namelen = sizeof b->to[i];
        b->outMsg[i].msg_hdr.msg_iov = &b->outIo[i];
        b->outMsg[i].msg_hdr.msg_iovlen = 1;
        return;
    }
    if (c->enciphered == 1) {
        std::uint8_t out[65536];
        std::memcpy(out, response.data(), n);
        tvr_CompressEncrypt::transformInPlace(out, static_cast<int>(n), PacketKeyBuffer(), 1);
        sendNow(s, out, n, c->source);
    } else {
        sendNow(s, response.data(), n, c->source);
    }
}

void MasterAgentErrProc(void* cookie) { delete static_cast<Cookie*>(cookie); }

void ProcessSnmpRequests(int socket) {
    auto batch = std::make_unique<Batch>();
    Batch& b = *batch;
    for (unsigned i = 0; i < kBatch; ++i) b.inIo[i] = iovec{b.in[i], kReceiveBuffer};
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            b.from[i] = sockaddr_in{};
            b.inMsg[i] = mmsghdr{};
            b.inMsg[i].msg_hdr.msg_name = &b.from[i];
            b.inMsg[i].msg_hdr.msg_namelen = sizeof b.from[i];
            b.inMsg[i].msg_hdr.msg_iov = &b.inIo[i];
            b.inMsg[i].msg_hdr.msg_iovlen = 1;
        }
        // Sleeps in the receive itself until a datagram comes, then takes
        // what else is queued without waiting: one system call a batch.
        const int got = ::recvmmsg(socket, b.inMsg, kBatch, MSG_WAITFORONE, nullptr);
        const int error = got < 0 ? errno : 0;
        // The shutdown of the socket wakes the receive (with an error or an
        // empty datagram).
        if (snmpSocket.load() < 0 || error == EBADF || error == ENOTSOCK) {
            LogAgentEvent(AgentEvent::SelectFailed, static_cast<DWORD>(error != 0 ? error : EBADF));
            return;
        }
        if (got < 0) {
            if (error == EAGAIN || error == EINTR) continue;
            LogAgentEvent(AgentEvent::ReceiveFailed, static_cast<DWORD>(error));
            continue;
        }
        // Each datagram in arrival order, as if received alone.
        struct Collect {
            explicit Collect(Batch& b) { collecting = &b; }
            ~Collect() { collecting = nullptr; }
        } collect(b);
        for (int k = 0; k < got; ++k) {
            const std::size_t n = b.inMsg[k].msg_len;
            if (n == 0) continue;
            if (b.inMsg[k].msg_hdr.msg_flags & MSG_TRUNC) {
                // Larger than any request the agent takes: dropped and counted.
                core->engine->countDrop(tvr::snmpengine::Counter::InASNParseErrs);
                continue;
            }
            std::uint8_t* buffer = b.in[k];
            auto* cookie = new Cookie{0, b.from[k]};
            // Only a key of the operator's own makes a datagram enciphered:
            // under the built-in key (or none) anyone could make one, so it
            // is taken as it came, as a clear request.
            if (buffer[0] != 0x30 && OwnPacketKey()) {
                // The cipher keeps the length, so the buffer cannot overflow.
                tvr_CompressEncrypt::transformInPlace(buffer, static_cast<int>(n), PacketKeyBuffer(), 1);
                cookie->enciphered = 1;
            }
            CurrentRequest() = RequestOrigin{b.from[k].sin_addr.s_addr, cookie->enciphered == 1};
            tvr::snmpengine::Completion done;
            done.cookie = cookie;
            done.send = MasterAgentSendProc;
            done.dropped = MasterAgentErrProc;
            core->engine->receive(std::span<const std::uint8_t>(buffer, n), done);
        }
        collecting = nullptr;
        if (const int s = snmpSocket.load(); s >= 0) flush(s, b);
        else b.queued = 0;
    }
}

void StopThread() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kShutdownEvent);
    if (event == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        TVRLogString(0x81950000, "snmpmstr::StopThread - shutdown event already exists; SIGTERM still stops\n");
        CloseHandle(event);
        return;
    }
    shutdownEvent = event;
    // A stop that came before the event was published (a SIGTERM at once
    // after the start) found no event to set: it set `stopping` first, so
    // one of the two sees the other.
    if (!stopping.load()) WaitForSingleObject(event, INFINITE);
    stopping.store(true);
    CloseMasterAgent();
}

void CloseMasterAgent() {
    std::lock_guard lock(closing);
    stopping.store(true);
    AgentxStop();
    // The shutdown wakes the request loop's receive; the socket stays open
    // until every thread that may use it has ended (a close under a running
    // receive or send could hit a descriptor already reused).
    const int s = snmpSocket.exchange(-1);
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

int _tWinMain() {
    // Signals are taken by the signal thread only.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalThread = std::thread(signalWaiter);

    int setup = 3;
    try {
        setup = MasterAgentSetup();
        if (setup == 0) {
            const int threads = StartAgentThreads();
            if (threads != 0) {
                LogAgentEvent(AgentEvent::ThreadStartFailed, static_cast<DWORD>(threads));
            } else {
                SendColdStartTrap();
                // A burst of coldStart traps for the rate-limit test.
                if (const char* burst = std::getenv("TVR_SNMPHUB_TRAP_BURST")) {
                    for (long i = std::strtol(burst, nullptr, 10); i > 0; --i) SendColdStartTrap();
                }
                LogAgentEvent(AgentEvent::Started);
                ProcessSnmpRequests(snmpSocket.load());
            }
        }
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        LogAgentEvent(AgentEvent::Aborted);
    } catch (const std::exception& e) {
        TVRLogString(0xC1950000, "snmpmstr::_tWinMain - %s\n", e.what());
        LogAgentEvent(AgentEvent::Aborted);
    }
    CloseMasterAgent();
    stopping.store(true);
    if (HANDLE e = shutdownEvent.load()) SetEvent(e);
    if (stopThread.joinable()) stopThread.join();
    if (agentxThread.joinable()) agentxThread.join();
    ::kill(::getpid(), SIGUSR2);
    if (signalThread.joinable()) signalThread.join();
    if (boundSocket >= 0) {
        ::close(boundSocket);
        boundSocket = -1;
    }
    if (HANDLE e = shutdownEvent.exchange(nullptr)) CloseHandle(e);
    if (runningLock != nullptr) {
        ReleaseMutex(runningLock);
        CloseHandle(runningLock);
        runningLock = nullptr;
    }
    if (core != nullptr) {
        SetTrapEngine(nullptr);
        // The AgentX master goes before the engine it answers through.
        AgentxAttach(nullptr, nullptr);
        core->mib.reset();
        core->engine.reset();
        delete core;
        core = nullptr;
    }
    // A setup that failed (another master runs, the port is taken) is no
    // success.
    return setup;
}

}  // namespace snmpmstr
