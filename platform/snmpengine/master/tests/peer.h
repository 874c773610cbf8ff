// Test peers of the AgentX master: a host that carries PDUs to scripted
// sub-agents in memory (with full and failing transports on request), the
// scripted sub-agents themselves, a port with a real timer and a collector
// of SNMP answers.
#pragma once

#include "harness.h"

#include "tvr/snmpengine/agentx.h"
#include "tvr/snmpengine/agentx_master.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvr::snmpengine::test {

using Clock = std::chrono::steady_clock;

// The request lock of LockingPort and a timer thread for the engine.
class TimerPort final : public LockingPort {
public:
    // The thread starts before the constructor returns, so thread_ has to stay the last member:
    // run() reads the mutex, the flags and due_, which must be initialised by then.
    TimerPort() : thread_([this] { run(); }) {}
    ~TimerPort() { stop(); }
    void attach(Engine* e) {
        std::lock_guard hold(m_);
        engine_ = e;
    }
    // stop_ is set under m_ so that run() cannot miss it between its test and its wait. After the
    // join the timer thread makes no more calls into the engine. A second stop(), such as the
    // destructor's, finds nothing to join.
    void stop() {
        {
            std::lock_guard hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Requests of these communities see their own trees.
    OidSpace* treeOf(std::span<const std::uint8_t> community) override {
        // Matches the community byte for byte and gives nullptr for an unknown one. The map is
        // read without m_, so fill trees before requests arrive on other threads.
        const auto it = trees.find(std::string(community.begin(), community.end()));
        return it == trees.end() ? nullptr : it->second;
    }
    std::map<std::string, OidSpace*> trees;

    void setTimer(std::uint32_t ms) override {
        std::lock_guard hold(m_);
        if (testClock_) {
            // There is one timer, so a new time replaces the earlier one. At testNow_ 500,
            // setTimer(200) makes 700 due: advance(199) does nothing, and advance(1) after it runs
            // the timer.
            testDue_ = testNow_ + ms;
            testArmed_ = true;
            return;
        }
        due_ = Clock::now() + std::chrono::milliseconds(ms);
        armed_ = true;
        cv_.notify_all();
    }
    // From now on the engine's time is the test's: it stands still until
    // advance, which runs a timer that came due on the calling thread.
    void useTestClock() {
        std::lock_guard hold(m_);
        testClock_ = true;
        // Drops a real timer that is still running; it is not carried over, so nothing comes due
        // until the next setTimer.
        armed_ = false;
    }
    std::uint32_t milliseconds() override {
        std::lock_guard hold(m_);
        return testClock_ ? testNow_ : LockingPort::milliseconds();
    }
    // Runs the timer at most once per call. If the engine arms it again inside timerExpired, the
    // new time is first looked at by the next advance.
    void advance(std::uint32_t ms) {
        Engine* e = nullptr;
        {
            std::lock_guard hold(m_);
            testNow_ += ms;
            if (!testArmed_ || testNow_ < testDue_) return;
            // Disarmed before the call, so that a setTimer made from inside timerExpired stays in
            // force.
            testArmed_ = false;
            e = engine_;
        }
        // Called with m_ free: setTimer and milliseconds take m_, which is not recursive, so an
        // engine calling them from here would otherwise deadlock.
        if (e) e->timerExpired();
    }

private:
    void run() {
        std::unique_lock lock(m_);
        while (!stop_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            // A timeout alone is not enough. While this thread was waking up, setTimer may have
            // moved due_ or useTestClock may have cleared armed_, so both are looked at again
            // under the lock; otherwise the loop waits anew.
            if (cv_.wait_until(lock, due_) == std::cv_status::timeout && armed_ && Clock::now() >= due_) {
                armed_ = false;
                Engine* e = engine_;
                lock.unlock();
                if (e) e->timerExpired();
                lock.lock();
            }
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    Engine* engine_ = nullptr;
    // Has a meaning only while armed_ is true.
    Clock::time_point due_;
    bool armed_ = false;
    bool stop_ = false;
    bool testClock_ = false;
    bool testArmed_ = false;
    std::uint32_t testNow_ = 0;
    std::uint32_t testDue_ = 0;
    std::thread thread_;
};

// SNMP answers by request id, from any thread.
class Answers {
public:
    // The completion carries a bare pointer to this object, so the Answers must outlive every
    // request it was given to.
    Completion completion() {
        Completion c;
        c.cookie = this;
        c.send = [](void* self, std::span<const std::uint8_t> bytes) {
            auto* o = static_cast<Answers*>(self);
            auto m = decode(bytes);
            std::lock_guard hold(o->m_);
            // Bytes that do not decode count as ended but store nothing, so a wait for that
            // request runs to its limit. A second answer with the same id replaces the first.
            if (m) o->answers_[m->requestId] = *m;
            ++o->ended_;
            o->cv_.notify_all();
        };
        c.dropped = [](void* self) {
            auto* o = static_cast<Answers*>(self);
            std::lock_guard hold(o->m_);
            ++o->ended_;
            o->cv_.notify_all();
        };
        return c;
    }
    std::optional<Message> wait(std::int32_t id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, limit, [&] { return answers_.count(id) != 0; })) return std::nullopt;
        // Hands out a copy and keeps the entry. Waiting again for the same id returns at once with
        // the old answer, so use a new id for each request.
        return answers_[id];
    }
    std::size_t ended() {
        std::lock_guard hold(m_);
        return ended_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::int32_t, Message> answers_;
    std::size_t ended_ = 0;
};

// Peer and MemoryHost refer to each other. That is why MemoryHost::send, which calls into Peer, is
// defined after both classes.
class Peer;

// The transports: cookie = the peer's number.
class MemoryHost final : public AgentxHost {
public:
    SendResult send(std::uintptr_t cookie, const agentx::Pdu& pdu, std::span<const std::uint8_t> bytes) override;
    void notify(std::uintptr_t cookie, const agentx::Pdu& pdu) override {
        std::lock_guard hold(m_);
        notifies.emplace_back(cookie, pdu);
    }
    // Only takes a note: the peer stays attached, and sends to the cookie still reach it until
    // detach.
    void release(std::uintptr_t cookie, int reason) override {
        std::lock_guard hold(m_);
        released.emplace_back(cookie, reason);
    }
    void sessionClosed(std::uintptr_t cookie, std::uint32_t id) override {
        std::lock_guard hold(m_);
        closed.emplace_back(cookie, id);
    }
    OidSpace* contextTree(std::span<const std::uint8_t> context) override {
        std::lock_guard hold(m_);
        const auto it = contexts.find(std::string(context.begin(), context.end()));
        return it == contexts.end() ? nullptr : it->second;
    }

    void attach(std::uintptr_t cookie, Peer* peer) {
        std::lock_guard hold(m_);
        peers[cookie] = peer;
    }
    void detach(std::uintptr_t cookie) {
        std::lock_guard hold(m_);
        peers.erase(cookie);
    }
    // The next n sends to the cookie find it full.
    void fillFor(std::uintptr_t cookie, int n) {
        std::lock_guard hold(m_);
        // Replaces what was left of an earlier count; 0 makes the transport take PDUs again.
        full[cookie] = n;
    }
    void failFrom(std::uintptr_t cookie) {
        std::lock_guard hold(m_);
        // Lasts for the life of the host, as nothing clears it. It is tested before the full
        // count, so failed sends use up none of that count.
        failing[cookie] = true;
    }
    // Reads the public records below while other threads may add to them. f must not call a method
    // of this host that locks m_, or it deadlocks. A reference returned by f comes back as a copy,
    // because the return type is plain auto.
    template <class F>
    auto with(F f) {
        std::lock_guard hold(m_);
        return f();
    }

    std::map<std::string, OidSpace*> contexts;
    std::vector<std::pair<std::uintptr_t, agentx::Pdu>> notifies;
    std::vector<std::pair<std::uintptr_t, int>> released;
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> closed;
    // The longest encoded PDU handed to send, counting those that were then answered Full or
    // Failed.
    std::size_t largest = 0;
    std::size_t fullAnswered = 0;

private:
    std::mutex m_;
    std::map<std::uintptr_t, Peer*> peers;
    std::map<std::uintptr_t, int> full;
    std::map<std::uintptr_t, bool> failing;
};

// A scripted sub-agent: integer objects by full OID, answering the
// master's requests on its own thread (or holding them when told to).
class Peer {
public:
    Peer(MemoryHost& host, AgentxMaster& master, std::uintptr_t cookie, std::uint8_t order = 0)
        : host_(host), master_(master), cookie_(cookie), order_(order) {
        // Attached before the thread exists; a PDU that arrives in between waits in inbox_.
        host_.attach(cookie_, this);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        // Detached first, so that later sends to the cookie fail instead of finding a peer that is
        // going away. Requests still in inbox_ are dropped unanswered.
        host_.detach(cookie_);
        {
            std::lock_guard hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // Runs on the thread the master sends from and only files the PDU. Responses go to whoever
    // waits in ask; the rest goes to the sub-agent's thread, so the master is never called back
    // from inside its own send.
    void deliver(const agentx::Pdu& pdu) {
        std::lock_guard hold(m_);
        if (pdu.header.type == agentx::PduType::Response) {
            responses_[pdu.header.packetId] = pdu;
        } else {
            // log keeps the whole history for received and waitReceived, while inbox_ loses each
            // entry as run takes it.
            log.push_back(pdu);
            inbox_.push_back(pdu);
        }
        cv_.notify_all();
    }

    // Sends an administrative PDU and waits for its Response (nullopt: none
    // in two seconds).
    std::optional<agentx::Pdu> ask(agentx::Pdu p) {
        // nextPacket_ and session are not guarded by m_, so ask, open and reg belong to one thread
        // at a time.
        const std::uint32_t packet = nextPacket_++;
        p.header.packetId = packet;
        p.header.flags |= order_;
        if (p.header.sessionId == 0) p.header.sessionId = session;
        // Sent before m_ is taken: the master may answer within dispatch, and deliver then needs
        // m_ on this same thread. The answer waits in responses_, so it cannot come too early.
        send(p);
        std::unique_lock lock(m_);
        // A Response that comes after the limit is still stored, and hasResponse(lastPacket())
        // will find it.
        if (!cv_.wait_for(lock, std::chrono::seconds(2), [&] { return responses_.count(packet) != 0; })) return std::nullopt;
        return responses_[packet];
    }
    void send(const agentx::Pdu& p) {
        std::vector<std::uint8_t> bytes;
        // A PDU that does not encode fails the test and is not dispatched, so an ask built on it
        // ends in nullopt.
        ASSERT_EQ(agentx::encode(p, bytes), agentx::Status::Ok);
        master_.dispatch(bytes, cookie_);
    }
    // Skips encode, so a test can pass the master bytes that encode would not produce.
    void sendRaw(std::span<const std::uint8_t> bytes) { master_.dispatch(bytes, cookie_); }

    // Returns the new session id, or 0 when the Open was refused or got no Response. A failed Open
    // leaves the earlier session in place.
    std::uint32_t open(std::uint8_t timeoutSeconds = 0) {
        agentx::Pdu p;
        p.header.type = agentx::PduType::Open;
        p.timeout = timeoutSeconds;
        p.id.ids = {1, 3, 6, 1, 4, 1, 32473, 99};
        const std::string d = "scripted";
        p.descr.assign(d.begin(), d.end());
        p.header.sessionId = 0;
        const std::uint32_t keep = session;
        // ask fills in session wherever the PDU carries 0. An Open has to go out with 0, so the
        // field is cleared for the time of the call.
        session = 0;
        auto r = ask(p);
        session = keep;
        if (!r || r->error != 0) return 0;
        session = r->header.sessionId;
        return session;
    }
    // The Response error of a Register (or Unregister), 0xFFFF when none.
    std::uint16_t reg(const Oid& subtree, std::uint8_t priority = 127, std::uint8_t range = 0, std::uint32_t upper = 0,
                      std::uint8_t timeout = 0, const std::string& context = {},
                      agentx::PduType type = agentx::PduType::Register) {
        agentx::Pdu p;
        p.header.type = type;
        p.subtree.ids = subtree;
        p.priority = priority;
        p.rangeSubId = range;
        p.upperBound = upper;
        p.timeout = timeout;
        // The flag and the context bytes go together: an empty context sends neither.
        if (!context.empty()) {
            p.header.flags |= agentx::kNonDefaultContext;
            p.context.assign(context.begin(), context.end());
        }
        const auto r = ask(p);
        return r ? r->error : 0xFFFF;
    }

    void put(const Oid& name, std::int32_t v) {
        std::lock_guard hold(m_);
        values[name] = v;
    }
    std::optional<std::int32_t> value(const Oid& name) {
        std::lock_guard hold(m_);
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    // Held requests wait until release (or are never answered).
    void hold(bool on) {
        std::lock_guard hold(m_);
        holding_ = on;
        // The wake-up lets run look again; requests queued during the hold are then answered in
        // the order they came.
        cv_.notify_all();
    }
    bool hasResponse(std::uint32_t packet) {
        std::lock_guard hold(m_);
        return responses_.count(packet) != 0;
    }
    // The packet id of the latest ask, for use with hasResponse; 999 before the first one.
    std::uint32_t lastPacket() const { return nextPacket_ - 1; }
    std::vector<agentx::Pdu> received() {
        std::lock_guard hold(m_);
        return log;
    }
    // Requests not yet taken by the sub-agent's thread; the one being answered is no longer
    // counted.
    std::size_t pending() {
        std::lock_guard hold(m_);
        return inbox_.size();
    }
    // Waits until n requests were received.
    bool waitReceived(std::size_t n) {
        std::unique_lock lock(m_);
        // n counts from the creation of the peer, not from this call, and includes PDUs that get
        // no Response, such as CleanupSet.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return log.size() >= n; });
    }

    std::uint32_t session = 0;
    // A CommitSet of this name is refused with this status.
    Oid refuseCommit;
    // Like the other switches here, this is read on the sub-agent's thread, so set it before the
    // request that should meet it.
    std::uint16_t refuseWith = 10;
    // GetNext answers also from these names, past the asked range's end.
    bool ignoreEnd = false;
    // A GetNext naming this OID is answered with this error.
    Oid failGetNext;

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || (!holding_ && !inbox_.empty()); });
            // Tested before the inbox, so a peer that is holding requests can still be destroyed.
            if (stop_) return;
            agentx::Pdu p = std::move(inbox_.front());
            inbox_.pop_front();
            std::optional<agentx::Pdu> r = answer(p);
            // answer needs m_ for the values, but send must run without it: the master may issue
            // its next request within dispatch, and deliver would lock m_ again on this thread.
            lock.unlock();
            if (r) send(*r);
            lock.lock();
        }
    }

    // Called with m_ held. nullopt means that no Response is sent.
    std::optional<agentx::Pdu> answer(const agentx::Pdu& p) {
        using agentx::PduType;
        using agentx::ValueType;
        agentx::Pdu r;
        // Copying the header keeps the session, transaction and packet ids by which the master
        // matches the Response. The flags are then replaced, which drops the request's context
        // bit.
        r.header = p.header;
        r.header.type = PduType::Response;
        r.header.flags = order_;
        const auto bind = [](const Oid& name, const std::int32_t* v, ValueType exception) {
            agentx::VarBind vb;
            vb.name.ids = name;
            if (v) {
                vb.type = ValueType::Integer;
                vb.number = static_cast<std::uint32_t>(*v);
            } else {
                vb.type = exception;
            }
            return vb;
        };
        switch (p.header.type) {
        case PduType::Get:
            for (const auto& range : p.ranges) {
                const auto it = values.find(range.start.ids);
                r.varbinds.push_back(bind(range.start.ids, it == values.end() ? nullptr : &it->second,
                                          ValueType::NoSuchInstance));
            }
            break;
        case PduType::GetNext:
            for (const auto& range : p.ranges) {
                if (!failGetNext.empty() && range.start.ids == failGetNext) {
                    r.varbinds.clear();
                    r.error = 5;
                    // Error indexes count from 1: a failure at the third range gives 3. The
                    // subtraction works only because range is a reference into p.ranges.
                    r.index = static_cast<std::uint16_t>(&range - p.ranges.data() + 1);
                    return r;
                }
                // With include set, the start itself may be the answer. Given 1.3.1 and 1.3.5, a
                // start of 1.3.1 yields 1.3.1 with include and 1.3.5 without.
                auto it = range.start.include ? values.lower_bound(range.start.ids) : values.upper_bound(range.start.ids);
                // The end is exclusive and an empty end means no limit. Going from 1.3.1 without
                // include and with end 1.3.5, the find at 1.3.5 is turned into EndOfMibView under
                // the asked name.
                if (it != values.end() && !ignoreEnd && !range.end.ids.empty() && compareOid(it->first, range.end.ids) >= 0)
                    it = values.end();
                r.varbinds.push_back(it == values.end() ? bind(range.start.ids, nullptr, ValueType::EndOfMibView)
                                                        : bind(it->first, &it->second, ValueType::Null));
            }
            break;
        case PduType::TestSet:
            // Starts a new set: whatever an earlier one left is forgotten. Values are only checked
            // and noted here; nothing is written before CommitSet.
            pendingSet_.clear();
            for (std::size_t k = 0; k < p.varbinds.size(); ++k) {
                if (p.varbinds[k].type != ValueType::Integer) {
                    r.error = 7;
                    r.index = static_cast<std::uint16_t>(k + 1);
                    return r;
                }
                pendingSet_.emplace_back(p.varbinds[k].name.ids, static_cast<std::int32_t>(p.varbinds[k].number));
            }
            break;
        case PduType::CommitSet:
            undo_.clear();
            for (std::size_t k = 0; k < pendingSet_.size(); ++k) {
                // Variables before the refused one stay written, with their old values in undo_.
                // If the second of two is refused, the first is changed, the index is 2, and
                // UndoSet takes the first back.
                if (pendingSet_[k].first == refuseCommit) {
                    r.error = refuseWith;
                    r.index = static_cast<std::uint16_t>(k + 1);
                    return r;
                }
                const auto it = values.find(pendingSet_[k].first);
                // Noted before the write below. nullopt records that the name did not exist, so
                // that undoing erases it instead of giving it a value.
                undo_.emplace_back(pendingSet_[k].first, it == values.end() ? std::optional<std::int32_t>{} : it->second);
                values[pendingSet_[k].first] = pendingSet_[k].second;
            }
            break;
        case PduType::UndoSet:
            // Goes backwards because a name may occur twice in one set. From 1 to 2 to 3, undo_
            // holds 1 then 2; restoring 2 and then 1 ends at the true old value.
            for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
                if (u->second) values[u->first] = *u->second;
                else values.erase(u->first);
            }
            undo_.clear();
            break;
        case PduType::CleanupSet:
            pendingSet_.clear();
            undo_.clear();
            // CleanupSet closes the set and, as AgentX has it, gets no Response.
            return std::nullopt;
        default: return std::nullopt;
        }
        return r;
    }

    // The host and the master are only referred to, so both must outlive the peer.
    MemoryHost& host_;
    AgentxMaster& master_;
    std::uintptr_t cookie_;
    std::uint8_t order_;
    std::uint32_t nextPacket_ = 1000;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<agentx::Pdu> inbox_;
    std::map<std::uint32_t, agentx::Pdu> responses_;
    std::vector<agentx::Pdu> log;
    std::map<Oid, std::int32_t> values;
    std::vector<std::pair<Oid, std::int32_t>> pendingSet_;
    std::vector<std::pair<Oid, std::optional<std::int32_t>>> undo_;
    bool holding_ = false;
    bool stop_ = false;
    std::thread thread_;
};

inline AgentxHost::SendResult MemoryHost::send(std::uintptr_t cookie, const agentx::Pdu& pdu,
                                               std::span<const std::uint8_t> bytes) {
    Peer* peer = nullptr;
    {
        // The lock covers the bookkeeping and ends before deliver, so a peer's own lock is never
        // taken while this one is held.
        std::lock_guard hold(m_);
        largest = std::max(largest, bytes.size());
        if (failing[cookie]) return SendResult::Failed;
        // Each Full uses up one of the count: after fillFor(7, 2), two sends to cookie 7 find it
        // full and the third goes through.
        if (int& f = full[cookie]; f > 0) {
            --f;
            ++fullAnswered;
            return SendResult::Full;
        }
        const auto it = peers.find(cookie);
        if (it == peers.end()) return SendResult::Failed;
        peer = it->second;
    }
    // What goes out must read back as what was meant.
    agentx::Pdu back;
    EXPECT_EQ(agentx::decode(bytes, back), agentx::Status::Ok);
    EXPECT_EQ(back.header.type, pdu.header.type);
    // The peer gets the decoded copy, not pdu, so it sees just what the bytes carried.
    peer->deliver(back);
    return SendResult::Sent;
}

}  // namespace tvr::snmpengine::test
