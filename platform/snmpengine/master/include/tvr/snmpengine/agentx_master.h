// The master side of AgentX (RFC 2741): sessions of sub-agents, their
// registrations grafted into the OID space as regions, and the forwarding
// of the engine's Get, GetNext and Set phases to the owning session.
//
// The master knows its sub-agents only as transport cookies: the host hands
// it every PDU a sub-agent sent, with the cookie of the transport it came
// from, and sends what the master gives back through AgentxHost::send. A
// session keeps at most one request outstanding; the rest wait in order,
// and concurrent Gets (or GetNexts) are carried together in one PDU as far
// as the PDU limit allows. A transport that is full is tried again after a
// short back-off, never dropped for it. A session whose time-out expires on
// three requests in a row is closed (reason timeouts) with its
// registrations.
#pragma once

#include "tvr/snmpengine/agentx.h"
#include "tvr/snmpengine/engine.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tvr::snmpengine {

// An AgentX binding as the engine's binding.
VarBind fromAgentx(const agentx::VarBind& vb);

class AgentxHost {
public:
    enum class SendResult : std::uint8_t {
        Sent,
        Full,    // nothing queued, try again later
        Failed,  // the transport is gone
    };
    // Writes one encoded PDU to the sub-agent behind `cookie`. Called
    // without any lock of the master held, on any thread; a send racing
    // with the close of the cookie's sessions may still name it, so the
    // host looks the cookie up rather than trusting it.
    virtual SendResult send(std::uintptr_t cookie, const agentx::Pdu& pdu, std::span<const std::uint8_t> bytes) = 0;
    // A Notify of an open session (the admin routine).
    virtual void notify(std::uintptr_t cookie, const agentx::Pdu& pdu) = 0;
    // The master is done with the transport: reason 7 when a send failed
    // and the sessions of the transport were lost.
    virtual void release(std::uintptr_t /*cookie*/, int /*reason*/) {}
    // A session ended (by its Close, a failed send or closeSessions).
    virtual void sessionClosed(std::uintptr_t /*cookie*/, std::uint32_t /*sessionId*/) {}
    // The tree of a non-default context, or null when the context is not
    // served (the registration gets unsupportedContext).
    virtual OidSpace* contextTree(std::span<const std::uint8_t> /*context*/) { return nullptr; }
    // sysUpTime for the Responses, in hundredths of a second.
    virtual std::uint32_t upTime() { return 0; }

protected:
    ~AgentxHost() = default;
};

struct AgentxSettings {
    // The largest PDU written to a sub-agent (its mailbox holds 1500 bytes
    // with the 20-byte name).
    std::size_t maxPdu = 1480;
    // A session that announced no time-out, in milliseconds.
    std::uint32_t defaultTimeoutMs = 5000;
    std::size_t maxSessions = 1024;
    // The most instances one range registration may span.
    std::uint32_t maxRange = 1024;
    // The first back-off of a full transport; it doubles up to 32 ms.
    std::uint32_t retryMs = 1;
    // How long a record that is not a request waits for a full transport.
    std::uint32_t recordLifeMs = 5000;
};

// Counts for tests and traces.
struct AgentxCounters {
    std::uint64_t received = 0;
    std::uint64_t undecodable = 0;   // records dropped as malformed
    std::uint64_t foreign = 0;       // PDUs naming a session of another transport, or none
    std::uint64_t staleResponses = 0;
    std::uint64_t fullRetries = 0;
    std::uint64_t expiredRecords = 0;
    std::uint64_t pdusSent = 0;
};

class AgentxMaster {
public:
    // The master registers into `space` (the default context) and answers
    // forwarded batches through `engine`. Destroy the master before both.
    AgentxMaster(Engine& engine, OidSpace& space, AgentxHost& host, AgentxSettings settings = {});
    // Closes every session without a Close PDU; waiting requests end as
    // genErr.
    ~AgentxMaster();
    AgentxMaster(const AgentxMaster&) = delete;
    AgentxMaster& operator=(const AgentxMaster&) = delete;

    // One PDU from the transport `cookie`. Malformed records are dropped.
    void dispatch(std::span<const std::uint8_t> pdu, std::uintptr_t cookie);
    // Closes every session bound to `cookie`: reason 0 silently, any other
    // reason with a Close PDU of that reason. Safe from any thread, also
    // from inside AgentxHost::send.
    void closeSessions(std::uintptr_t cookie, std::uint8_t reason);
    // Every session, as closeSessions does.
    void closeAll(std::uint8_t reason);

    std::size_t sessionCount() const;
    std::vector<std::uint32_t> sessionsOf(std::uintptr_t cookie) const;
    // Requests of a session waiting to go out, and whether one is out.
    std::size_t queuedRequests(std::uint32_t sessionId) const;
    AgentxCounters counters() const;

    class Region;
    struct Session;

private:
    using Clock = std::chrono::steady_clock;
    struct Job;
    struct Piece;
    struct Flight;
    struct Record;
    struct Registration;
    struct Delivery {
        RegionTicket ticket;
        RegionReply reply;
    };
    // Work found under the lock, done after it is let go.
    struct After {
        std::vector<Delivery> answers;
        std::vector<std::uint32_t> flush;
        std::vector<std::pair<std::uintptr_t, std::uint32_t>> closed;
        std::vector<std::pair<std::uintptr_t, agentx::Pdu>> notifies;
        std::vector<std::pair<std::uintptr_t, Record>> direct;
        std::vector<std::uintptr_t> released;
    };

    void forward(Region& region, RegionOp op, std::span<const RegionItem> items, RegionTicket ticket);
    void cancel(Region& region, RegionTicket ticket);

    void onOpen(const agentx::Pdu& pdu, std::uintptr_t cookie, After& after);
    void onRegister(const agentx::Pdu& pdu, Session& s, After& after);
    void onUnregister(const agentx::Pdu& pdu, Session& s, After& after);
    void onResponse(const agentx::Pdu& pdu, Session& s, After& after);
    void respond(Session* s, const agentx::Header& to, std::uintptr_t cookie, std::uint16_t error, After& after);
    void enqueue(Session& s, agentx::Pdu pdu, Clock::time_point deadline, After& after);
    void pump(Session& s, After& after);
    // Ends the session: with a Close PDU of `reason` unless it is 0.
    void close(Session& s, std::uint8_t reason, After& after);
    void removeSession(Session& s, After& after);
    void perform(After& after, bool deferAnswers);
    void flush(std::uint32_t sessionId);
    void worker();
    Session* find(std::uint32_t id, std::uintptr_t cookie);
    std::shared_ptr<Region> regionFor(Session& s, std::uint32_t timeoutMs, const std::vector<std::uint8_t>& context);

    Engine& engine_;
    OidSpace& space_;
    AgentxHost& host_;
    AgentxSettings settings_;

    mutable std::mutex m_;
    std::map<std::uint32_t, std::unique_ptr<Session>> sessions_;
    std::uint32_t nextSession_ = 1;
    std::uint32_t nextPacket_ = 1;
    std::uint32_t nextTransaction_ = 1;
    AgentxCounters counters_;
    // Regions of closed sessions: the engine may still name them for a
    // while, so they live on, answering genErr, and go after a grace time.
    std::vector<std::pair<Clock::time_point, std::shared_ptr<Region>>> dead_;

    // The worker: failure answers handed off by any thread, and retries of
    // full transports.
    std::condition_variable wake_;
    std::deque<Delivery> deferred_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace tvr::snmpengine
