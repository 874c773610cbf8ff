// Regions grafted into the space that answer later, from another thread
// or not at all: walks across them, Sets through their phases, time-outs,
// and Sets queued behind requests that wait for them.
#include "harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <random>
#include <thread>

namespace tvr::snmpengine::test {
namespace {

// A port with a hand-driven clock that records the timer it is asked for.
class ClockPort final : public LockingPort {
public:
    // Time moves when a test adds to now, so time-outs need no sleeping.
    std::uint32_t milliseconds() override { return now.load(); }
    void setTimer(std::uint32_t ms) override { timer.store(ms); }

    // 0xFFFFFC00 is 1024 ms below 2^32, so a 3000 ms time-out begun here has its deadline at 1976
    // after the wrap. Comparing absolute times would fail; elapsed time must be taken as an
    // unsigned difference.
    std::atomic<std::uint32_t> now{0xFFFFFC00u};  // wraps during the tests
    // Holds the last delay asked for. Nothing fires by itself: the test calls timerExpired when it
    // wants the timer to run out.
    std::atomic<std::uint32_t> timer{0};
};

// A region answering from its own leaves: at once, from a worker thread,
// or when the test lets it.
class FakeRegion final : public RegionHandler {
public:
    // Immediate answers inside forward, on the engine's calling thread. Threaded queues the batch
    // for the worker. Held queues it until releaseOne is called.
    enum class Mode { Immediate, Threaded, Held };

    // Takes a reference to the pointer, not the pointer's value, because the region has to exist
    // before the engine that uses its space. The pointer may still be null here but must be set
    // before the first batch is answered.
    FakeRegion(Engine*& engine, Mode mode) : engine_(engine), mode_(mode) {
        if (mode_ == Mode::Threaded) worker_ = std::thread([this] { serve(); });
    }
    // The flag is set under the lock so that the worker cannot miss it between testing its
    // condition and going to sleep. Batches still held are discarded without an answer.
    ~FakeRegion() {
        {
            std::lock_guard hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    struct Forwarded {
        RegionOp op;
        std::vector<RegionItem> items;
        RegionTicket ticket;
    };

    void forward(RegionOp op, std::span<const RegionItem> items, RegionTicket ticket) override {
        // The span only views the caller's items, while a queued batch is answered after forward
        // has returned, so the items are copied.
        Forwarded f{op, {items.begin(), items.end()}, ticket};
        {
            std::lock_guard hold(m_);
            log.push_back(op);
            // Cleanup is the last phase and takes no answer. It is logged, so tests can check that
            // it came, but never queued, so releaseOne does not see it.
            if (op == RegionOp::CleanupSet) return;
            if (mode_ != Mode::Immediate) {
                held_.push_back(std::move(f));
                cv_.notify_all();
                return;
            }
        }
        // Called after the lock is released. The answer can make the engine forward the next phase
        // of a Set from inside this call, and taking the same non-recursive mutex again would
        // deadlock.
        reply(f);
    }
    // Records the ticket but leaves the batch in the queue, so that a test can still release it
    // afterwards as a late answer.
    void cancel(RegionTicket ticket) override {
        std::lock_guard hold(m_);
        cancelled.push_back(ticket);
    }
    // The time-out test depends on this number: it expects the port's timer to be armed with 3000.
    std::uint32_t timeoutMs() const override { return 3000; }

    // Answers the oldest held batch; false when none is held.
    bool releaseOne() {
        Forwarded f;
        {
            std::lock_guard hold(m_);
            if (held_.empty()) return false;
            f = std::move(held_.front());
            held_.pop_front();
        }
        // Outside the lock, as in forward: a TestSet answered here can bring the CommitSet into
        // held_ before releaseOne returns, which is why callers loop on it.
        reply(f);
        return true;
    }
    std::size_t held() {
        std::lock_guard hold(m_);
        return held_.size();
    }
    // Returns a copy, because a worker or sender may append to the log while the caller compares
    // it.
    std::vector<RegionOp> ops() {
        std::lock_guard hold(m_);
        return log;
    }
    // The ticket of the oldest held batch, or 0 when none is held. The batch stays queued.
    RegionTicket heldTicket() {
        std::lock_guard hold(m_);
        return held_.empty() ? 0 : held_.front().ticket;
    }

    LeafGroup leaves;
    // Empty by default, and an empty Oid equals no leaf name, so nothing fails unless a test sets
    // it.
    Oid failCommit;  // a CommitSet of this name fails
    Oid readOnly;    // a TestSet of this name fails with readOnly
    std::vector<RegionTicket> cancelled;

private:
    // Works through the items in order and stops at the first failure, so a failed CommitSet
    // leaves the later items untouched. Runs without the lock held.
    void reply(const Forwarded& f) {
        RegionReply r;
        for (std::size_t k = 0; k < f.items.size() && r.status == ErrorStatus::noError; ++k) {
            const RegionItem& it = f.items[k];
            const auto failAt = [&](ErrorStatus s) {
                r.status = s;
                // Counts from 1 within this batch, not within the request. If the request's
                // bindings 2 and 3 go to the region and the second fails, this is 2, and the
                // engine must report 3.
                r.index = static_cast<std::uint32_t>(k + 1);
            };
            switch (f.op) {
            case RegionOp::Get: r.varBinds.push_back({it.name, leaves.get(it.name)}); break;
            case RegionOp::GetNext: {
                VarBind vb;
                // The search stops at it.end, the limit of the piece being asked about. Finding
                // nothing yields endOfMibView under the asked name, which tells the engine to go
                // on with whatever follows that piece.
                if (!leaves.next(it.name, it.include, it.end, vb.name, vb.value)) {
                    vb = {it.name, Value::exception(ber::kEndOfMibView)};
                }
                r.varBinds.push_back(std::move(vb));
                break;
            }
            case RegionOp::TestSet:
                // Checked before the leaf's own test, so the status is readOnly even for a leaf
                // that is writable.
                if (compareOid(it.name, readOnly) == 0) {
                    failAt(ErrorStatus::readOnly);
                    break;
                }
                if (const ErrorStatus s = leaves.test(it.name, it.value); s != ErrorStatus::noError) failAt(s);
                break;
            case RegionOp::CommitSet:
                if (compareOid(it.name, failCommit) == 0) {
                    failAt(ErrorStatus::commitFailed);
                    break;
                }
                // The old value has to be saved before the set overwrites it, since UndoSet has no
                // other source for it.
                previous_[it.name] = leaves.get(it.name);
                leaves.set(it.name, it.value);
                break;
            case RegionOp::UndoSet:
                // An undo batch can name items that were never committed. When the commit of {1,
                // 3} fails after {1, 1} succeeded, {1, 1} has a saved value to restore and {1, 3}
                // has none and is skipped.
                if (const auto p = previous_.find(it.name); p != previous_.end()) leaves.undo(it.name, p->second);
                break;
            case RegionOp::CleanupSet: break;
            }
        }
        // The ticket ties the reply to its batch. The engine may by now have given up on it, and
        // must then ignore the reply.
        engine_->answer(f.ticket, std::move(r));
    }

    void serve() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || !held_.empty(); });
            // Stop is tested before the queue, so shutting down does not wait for the remaining
            // batches to be served.
            if (stop_) return;
            Forwarded f = std::move(held_.front());
            held_.pop_front();
            // Released while replying so that other threads can go on forwarding, and because the
            // answer may call forward on this thread.
            lock.unlock();
            reply(f);
            lock.lock();
        }
    }

    Engine*& engine_;
    Mode mode_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Forwarded> held_;
    std::vector<RegionOp> log;
    std::map<Oid, Value> previous_;
    bool stop_ = false;
    std::thread worker_;
};

// Answers collected by request id, from whatever thread completes them.
class Outcomes {
public:
    Completion completion() {
        Completion c;
        // The completion keeps a bare pointer to this object, so an Outcomes must outlive the
        // requests it was handed out for. The captureless lambdas below get the object back from
        // it.
        c.cookie = this;
        c.send = [](void* self, std::span<const std::uint8_t> bytes) {
            auto* o = static_cast<Outcomes*>(self);
            auto m = decode(bytes);
            std::lock_guard hold(o->m_);
            if (m) {
                o->order_.push_back(m->requestId);
                o->answers_[m->requestId] = *m;
            }
            // Counted even when the bytes do not decode. Such an answer ends the wait but is
            // missing from answer() and order(), so the test fails on its content instead of
            // hanging.
            ++o->ended_;
            o->cv_.notify_all();
        };
        // A dropped request carries no id, so it shows in the count of ended requests and in
        // neither the answers nor their order.
        c.dropped = [](void* self) {
            auto* o = static_cast<Outcomes*>(self);
            std::lock_guard hold(o->m_);
            ++o->dropped_;
            ++o->ended_;
            o->cv_.notify_all();
        };
        return c;
    }
    // The argument is the total since this object was created, not a number of further endings.
    // The 20 seconds are an upper limit that turns a lost request into a false result.
    bool waitFor(std::size_t ended) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_ >= ended; });
    }
    std::size_t ended() {
        std::lock_guard hold(m_);
        return ended_;
    }
    // Gives back a copy, or nullopt when no answer with that id has arrived. A second answer with
    // the same id replaces the first.
    std::optional<Message> answer(std::int32_t id) {
        std::lock_guard hold(m_);
        const auto it = answers_.find(id);
        if (it == answers_.end()) return std::nullopt;
        return it->second;
    }
    // Ids in the order their answers were completed, which may differ from the order they were
    // sent in.
    std::vector<std::int32_t> order() {
        std::lock_guard hold(m_);
        return order_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::int32_t, Message> answers_;
    std::vector<std::int32_t> order_;
    std::size_t ended_ = 0;
    std::size_t dropped_ = 0;
};

// The four subtrees sort in the order they are declared, and the walk test relies on it: local
// group, region, the group inside the region, local group.
const Oid kLocalA{1, 3, 6, 1, 2, 1, 1};
const Oid kRegion{1, 3, 6, 1, 4, 1, 5};
const Oid kInner{1, 3, 6, 1, 4, 1, 5, 2};  // a local group inside the region
const Oid kLocalB{1, 3, 6, 1, 4, 1, 9};

// Appends arcs to a base: under(kInner, {1}) is 1.3.6.1.4.1.5.2.1.
Oid under(const Oid& base, std::initializer_list<std::uint32_t> tail) {
    Oid o = base;
    o.insert(o.end(), tail);
    return o;
}

Message request(std::uint8_t pdu, std::int32_t id, std::vector<VarBind> binds, std::int32_t version = 1) {
    Message m;
    m.version = version;
    m.pdu = pdu;
    m.requestId = id;
    m.varBinds = std::move(binds);
    return m;
}

// A space of two local groups, a region and a local group grafted inside
// the region (which splits the region into two pieces).
class Regions : public ::testing::TestWithParam<FakeRegion::Mode> {
protected:
    // The region is built while enginePtr is still null. The last line of the body fills it, after
    // the engine member exists and before any request can be sent.
    Regions() : region(enginePtr, GetParam()) {
        a.add(under(kLocalA, {1, 0}), Value::text("sys"));
        a.add(under(kLocalA, {3, 0}), Value::unsigned32(ber::kTimeTicks, 5));
        region.leaves.add(under(kRegion, {1, 1}), Value::integer(11), true);
        // 2^40 needs a 64-bit counter, a type SNMPv1 does not have; the v1 Get and the v1 walk
        // depend on this leaf.
        region.leaves.add(under(kRegion, {1, 2}), Value::big(1ull << 40));
        region.leaves.add(under(kRegion, {1, 3}), Value::integer(13), true);
        region.leaves.add(under(kRegion, {2, 7}), Value::integer(-1));  // hidden by `inner`
        region.leaves.add(under(kRegion, {3, 1}), Value::text("after inner"), true);
        inner.add(under(kInner, {1}), Value::integer(21), true);
        b.add(under(kLocalB, {1, 0}), Value::integer(31), true);
        space.registerSubtree(kLocalA, 127, a);
        space.registerSubtree(kRegion, 127, region);
        // Being longer than kRegion, this subtree wins for the names below it. The region then
        // owns one piece before it and one after it, with {3, 1} in the second.
        space.registerSubtree(kInner, 127, inner);
        space.registerSubtree(kLocalB, 127, b);
        enginePtr = &engine;
    }

    // Sends and, for a region that answers by itself, waits for the end.
    std::optional<Message> ask(const Message& m) {
        // Taken before sending, because an Immediate region can end the request inside receive.
        const std::size_t before = outcomes.ended();
        engine.receive(encode(m), outcomes.completion());
        if (GetParam() == FakeRegion::Mode::Held) {
            // One request can need several releases, since a Set sends a new batch for its next
            // phase once the last one is answered. The loop ends with the request or when nothing
            // is held.
            while (outcomes.ended() == before && region.releaseOne()) {}
        }
        EXPECT_TRUE(outcomes.waitFor(before + 1));
        return outcomes.answer(m.requestId);
    }

    // The whole view by repeated GetNext (v1 or v2c) or by GetBulk.
    std::vector<VarBind> walk(std::int32_t version, bool bulk) {
        std::vector<VarBind> seen;
        Oid at{1, 3};
        // The bound keeps a walk that fails to advance from running forever; the view has 8
        // leaves, so a correct one ends long before 99 requests.
        for (std::int32_t id = 1; id < 100; ++id) {
            Message m = request(bulk ? 0xA5 : 0xA1, id, {{at, Value{}}}, version);
            // Field3 is max-repetitions. With 3 per request, single answers have to run across the
            // borders between groups and regions.
            if (bulk) m.field3 = 3;
            const auto r = ask(m);
            // This is how a v1 walk ends: there is no endOfMibView value in v1, so the agent
            // answers with an error-status. A v2c walk ends through the tag tested below.
            if (!r || r->field2 != 0) break;
            bool end = false;
            for (const VarBind& vb : r->varBinds) {
                if (vb.value.tag == ber::kEndOfMibView) {
                    end = true;
                    break;
                }
                // Also compares neighbours within one GetBulk answer, because at moves on with
                // each varbind.
                EXPECT_GT(compareOid(vb.name, at), 0) << "not increasing";
                seen.push_back(vb);
                at = vb.name;
            }
            if (end) break;
        }
        return seen;
    }

    Engine* enginePtr = nullptr;
    Outcomes outcomes;
    LeafGroup a, inner, b;
    FakeRegion region;
    OidSpace space;
    ClockPort port;
    // Declared last, so it is destroyed first, while the port, the space, the region and the
    // outcomes it points to still exist.
    Engine engine{port, space};
};

TEST_P(Regions, WalksCrossRegionsInOrderAndAgreeAcrossVersions) {
    const std::vector<Oid> expected{under(kLocalA, {1, 0}), under(kLocalA, {3, 0}), under(kRegion, {1, 1}),
                                    under(kRegion, {1, 2}), under(kRegion, {1, 3}), under(kInner, {1}),
                                    under(kRegion, {3, 1}), under(kLocalB, {1, 0})};
    const auto names = [](const std::vector<VarBind>& binds) {
        std::vector<Oid> n;
        for (const auto& vb : binds) n.push_back(vb.name);
        return n;
    };
    const auto v2 = walk(1, false);
    EXPECT_EQ(names(v2), expected);
    EXPECT_EQ(names(walk(1, true)), expected);
    // v1 steps over the Counter64 the region holds.
    std::vector<Oid> v1Expected = expected;
    // Index 3 is {1, 2} of the region, the 2^40 counter. A v1 walk must continue past it to {1, 3}
    // and not stop there.
    v1Expected.erase(v1Expected.begin() + 3);
    EXPECT_EQ(names(walk(0, false)), v1Expected);
    ASSERT_EQ(v2.size(), expected.size());
    EXPECT_EQ(v2[2].value, Value::integer(11));
    // Index 5 is the leaf of the inner group, 21. The region's own {2, 7} lies in the same subtree
    // and must not appear.
    EXPECT_EQ(v2[5].value, Value::integer(21));
}

TEST_P(Regions, GetMixesLocalAndRegionAnswersInRequestOrder) {
    const auto r = ask(request(0xA0, 7,
                               {{under(kRegion, {1, 3}), Value{}},
                                {under(kLocalA, {1, 0}), Value{}},
                                {under(kRegion, {1, 9}), Value{}},
                                {under(kInner, {1}), Value{}},
                                {under(kRegion, {2, 7}), Value{}}}));
    ASSERT_TRUE(r);
    // The first and third bindings go to the region and the rest are answered locally, so the
    // engine has to put the region's results back at positions 0 and 2.
    ASSERT_EQ(r->varBinds.size(), 5u);
    EXPECT_EQ(r->varBinds[0].value, Value::integer(13));
    EXPECT_EQ(r->varBinds[1].value, Value::text("sys"));
    EXPECT_EQ(r->varBinds[2].value.tag, ber::kNoSuchInstance);
    EXPECT_EQ(r->varBinds[3].value, Value::integer(21));
    // Inside `inner` the local group is the owner, not the region.
    EXPECT_EQ(r->varBinds[4].value.tag, ber::kNoSuchInstance);
    // v1: the region's Counter64 is noSuchName at its index.
    const auto v1 = ask(request(0xA0, 8, {{under(kLocalA, {1, 0}), Value{}}, {under(kRegion, {1, 2}), Value{}}}, 0));
    ASSERT_TRUE(v1);
    // Error-status 2 is noSuchName. The counter is the first item of the region's batch but the
    // second binding of the request, and the index must be the request's.
    EXPECT_EQ(v1->field2, 2);
    EXPECT_EQ(v1->field3, 2);
}

TEST_P(Regions, SetAcrossLocalAndRegionCommitsBoth) {
    const auto r = ask(request(0xA3, 9,
                               {{under(kLocalB, {1, 0}), Value::integer(32)},
                                {under(kRegion, {1, 1}), Value::integer(12)},
                                {under(kInner, {1}), Value::integer(22)}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field2, 0);
    EXPECT_EQ(*b.find(under(kLocalB, {1, 0})), Value::integer(32));
    EXPECT_EQ(*region.leaves.find(under(kRegion, {1, 1})), Value::integer(12));
    EXPECT_EQ(*inner.find(under(kInner, {1})), Value::integer(22));
    // The region gets one batch per phase and no undo. Comparing right after the answer also
    // requires that CleanupSet was forwarded before the request was completed.
    EXPECT_EQ(region.ops(), (std::vector<RegionOp>{RegionOp::TestSet, RegionOp::CommitSet, RegionOp::CleanupSet}));
}

// Failures in either phase leave every value as it was and name the first
// failing binding.
TEST_P(Regions, SetFailuresUndoEverythingAndNameTheFailingBinding) {
    struct Case {
        const char* what;
        bool failCommit;
        Value regionValue;
        std::int32_t status;
        std::int32_t index;
        std::vector<RegionOp> ops;
    };
    // Status 7 is wrongType and 14 is commitFailed. Both name binding 3, which is item 2 of the
    // region's batch. A failed test needs no UndoSet because nothing was committed yet, but
    // cleanup follows in both cases.
    const std::vector<Case> cases{
        {"region test fails", false, Value::text("wrong type"), 7, 3,
         {RegionOp::TestSet, RegionOp::CleanupSet}},
        {"region commit fails", true, Value::integer(99), 14, 3,
         {RegionOp::TestSet, RegionOp::CommitSet, RegionOp::UndoSet, RegionOp::CleanupSet}},
    };
    std::int32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty Oid in the first case matches no name, so the failure there comes from the
        // wrong type alone.
        region.failCommit = c.failCommit ? under(kRegion, {1, 3}) : Oid{};
        // The log keeps growing over both cases, so the phases of this Set are those after this
        // mark.
        const std::size_t opsBefore = region.ops().size();
        const auto r = ask(request(0xA3, ++id,
                                   {{under(kLocalB, {1, 0}), Value::integer(40)},
                                    {under(kRegion, {1, 1}), Value::integer(41)},
                                    {under(kRegion, {1, 3}), c.regionValue},
                                    {under(kInner, {1}), Value::integer(42)}}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, c.status);
        EXPECT_EQ(r->field3, c.index);
        // These are the values from the fixture. The second case starts from them as well, so it
        // would also notice a change left behind by the first.
        EXPECT_EQ(*b.find(under(kLocalB, {1, 0})), Value::integer(31));
        EXPECT_EQ(*region.leaves.find(under(kRegion, {1, 1})), Value::integer(11));
        EXPECT_EQ(*region.leaves.find(under(kRegion, {1, 3})), Value::integer(13));
        // Binding 4 comes after the failing one and belongs to a local group; it must be unchanged
        // too.
        EXPECT_EQ(*inner.find(under(kInner, {1})), Value::integer(21));
        const auto ops = region.ops();
        EXPECT_EQ(std::vector<RegionOp>(ops.begin() + static_cast<std::ptrdiff_t>(opsBefore), ops.end()), c.ops);
    }
}

// A region that answers the SNMPv1 status readOnly: v1 managers get it as
// it is, v2c managers notWritable.
TEST_P(Regions, ReadOnlyOfARegionIsNotWritableForV2c) {
    region.readOnly = under(kRegion, {1, 1});
    // Error-status 4 is readOnly, 17 is notWritable. The region gives the same reply both times,
    // so the translation has to happen in the engine, by the version of the request.
    for (const auto& [version, status] : {std::pair{0, 4}, std::pair{1, 17}}) {
        SCOPED_TRACE(version);
        const auto r = ask(request(0xA3, 200 + version, {{under(kRegion, {1, 1}), Value::integer(5)}}, version));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, status);
        EXPECT_EQ(r->field3, 1);
        EXPECT_EQ(*region.leaves.find(under(kRegion, {1, 1})), Value::integer(11));
    }
}

// Runs the same tests with answers that come inside forward, from another thread, and after
// receive has returned. The results must not depend on which.
INSTANTIATE_TEST_SUITE_P(Answering, Regions,
                         ::testing::Values(FakeRegion::Mode::Immediate, FakeRegion::Mode::Threaded,
                                           FakeRegion::Mode::Held),
                         [](const auto& info) {
                             switch (info.param) {
                             case FakeRegion::Mode::Immediate: return std::string("Immediate");
                             case FakeRegion::Mode::Threaded: return std::string("Threaded");
                             default: return std::string("Held");
                             }
                         });

// Held answers only: what happens while a request waits.
class Waiting : public ::testing::Test {
protected:
    Waiting() : region(enginePtr, FakeRegion::Mode::Held) {
        region.leaves.add(under(kRegion, {1, 1}), Value::integer(11), true);
        b.add(under(kLocalB, {1, 0}), Value::integer(31), true);
        space.registerSubtree(kRegion, 127, region);
        space.registerSubtree(kLocalB, 127, b);
        enginePtr = &engine;
    }
    // Unlike ask, this neither releases nor waits, so a test can look at the engine while the
    // request is still open.
    void send(const Message& m) { engine.receive(encode(m), outcomes.completion()); }

    Engine* enginePtr = nullptr;
    Outcomes outcomes;
    LeafGroup b;
    FakeRegion region;
    OidSpace space;
    ClockPort port;
    Engine engine{port, space};
};

TEST_F(Waiting, ASetBehindAWaitingReaderIsQueuedAndLaterRequestsKeepTheirOrder) {
    send(request(0xA0, 1, {{under(kRegion, {1, 1}), Value{}}}));
    send(request(0xA0, 2, {{under(kLocalB, {1, 0}), Value{}}}));  // local, answered at once
    send(request(0xA3, 3, {{under(kLocalB, {1, 0}), Value::integer(5)}}));
    send(request(0xA0, 4, {{under(kLocalB, {1, 0}), Value{}}}));
    // receive returned every time: the Set and the Get behind it wait in
    // the queue, the first Get at the region.
    EXPECT_EQ(outcomes.order(), std::vector<std::int32_t>{2});
    // Get 1 waits at the region and still counts as a reader, so Set 3 cannot start. Get 4 could
    // be read right away but would then overtake the Set, so it queues too.
    EXPECT_EQ(engine.waitingRequests(), 1u);
    EXPECT_EQ(engine.queuedRequests(), 2u);
    EXPECT_EQ(*b.find(under(kLocalB, {1, 0})), Value::integer(31));
    ASSERT_TRUE(region.releaseOne());
    ASSERT_TRUE(outcomes.waitFor(4));
    // Releasing one batch is enough to end three requests: Get 1 completes, which lets Set 3 run,
    // and then Get 4, which must read the 5 that Set wrote.
    EXPECT_EQ(outcomes.order(), (std::vector<std::int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(outcomes.answer(4)->varBinds.at(0).value, Value::integer(5));
    EXPECT_EQ(engine.queuedRequests(), 0u);
}

TEST_F(Waiting, WhileASetWaitsForItsRegionEveryRequestQueues) {
    send(request(0xA3, 1, {{under(kRegion, {1, 1}), Value::integer(2)}}));
    send(request(0xA0, 2, {{under(kLocalB, {1, 0}), Value{}}}));
    EXPECT_EQ(outcomes.ended(), 0u);
    // The Set concerns the region only and the Get only a local group, yet the Get has to queue: a
    // Set in progress shuts out readers of the whole space.
    EXPECT_EQ(engine.queuedRequests(), 1u);
    // The second batch appears only once the first has been answered, so the loop releases until
    // both requests have ended.
    while (outcomes.ended() < 2 && region.releaseOne()) {}  // TestSet, CommitSet
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.order(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(*region.leaves.find(under(kRegion, {1, 1})), Value::integer(2));
}

TEST_F(Waiting, ARegionThatNeverAnswersTimesOutAsGenErrAndItsLateAnswerIsIgnored) {
    send(request(0xA0, 1, {{under(kLocalB, {1, 0}), Value{}}, {under(kRegion, {1, 1}), Value{}}}));
    EXPECT_EQ(port.timer.load(), 3000u);
    // 2999 of the 3000 ms have passed and the clock now reads 1975, past the wrap. A timer that
    // fires early must end nothing and must ask for the remaining 1 ms.
    port.now += 2999;
    engine.timerExpired();
    EXPECT_EQ(outcomes.ended(), 0u);
    EXPECT_EQ(port.timer.load(), 1u);  // re-armed for what is left
    port.now += 1;                     // across the 2^32 wrap of the clock
    // Noted before the time-out, to check afterwards that the engine cancelled exactly this batch.
    const RegionTicket ticket = region.heldTicket();
    engine.timerExpired();
    ASSERT_TRUE(outcomes.waitFor(1));
    const auto r = outcomes.answer(1);
    ASSERT_TRUE(r);
    // Error-status 5 is genErr. The index is 2 because the region's binding is the second of the
    // request, although it is the first in its batch.
    EXPECT_EQ(r->field2, 5);
    EXPECT_EQ(r->field3, 2);
    EXPECT_EQ(region.cancelled, std::vector<RegionTicket>{ticket});
    EXPECT_EQ(engine.waitingRequests(), 0u);
    // cancel left the batch in the region's queue, so this really calls the engine with an expired
    // ticket; the count of ended requests must stay at 1.
    region.releaseOne();  // the late answer
    EXPECT_EQ(outcomes.ended(), 1u);
}

TEST_F(Waiting, AnEngineGoingAwayEndsWaitingAndQueuedRequestsOnce) {
    Outcomes ends;
    {
        Engine* other = nullptr;
        // Declared before the space and the engine, so the engine is destroyed first, with the
        // batch still held and the region still there to be told.
        FakeRegion held(other, FakeRegion::Mode::Held);
        OidSpace s;
        s.registerSubtree(kRegion, 127, held);
        Engine e(port, s);
        other = &e;
        e.receive(encode(request(0xA0, 1, {{under(kRegion, {1, 1}), Value{}}})), ends.completion());
        e.receive(encode(request(0xA3, 2, {{under(kRegion, {1, 1}), Value::integer(1)}})), ends.completion());
        other = nullptr;
    }
    // The Get was waiting at the region and the Set queued behind it. Both must end through
    // dropped, one time each; the empty order shows that no answer was sent.
    EXPECT_EQ(ends.ended(), 2u);
    EXPECT_TRUE(ends.order().empty());
}

// The OID space with random local groups and regions: GetNext through the
// engine, with the regions answering from their threads, agrees with the
// brute-force "most specific, then priority" model.
TEST(RegionSpace, GetNextFromRandomOidsAgreesWithTheModel) {
    // A fixed seed, so a failing round can be run again with the same spaces and questions.
    std::mt19937 rng(20261216);
    const auto randomOid = [&](std::size_t minLen, std::size_t maxLen) {
        std::uniform_int_distribution<std::size_t> len(minLen, maxLen);
        std::uniform_int_distribution<std::uint32_t> arc(0, 3);
        // The names start with 1.3 and the lengths count those two arcs. With arcs from 0 to 3 and
        // few of them, subtrees often nest or coincide, which are the cases worth testing.
        Oid o{1, 3};
        const std::size_t n = len(rng);
        while (o.size() < n) o.push_back(arc(rng));
        return o;
    };
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        struct Reg {
            Oid subtree;
            std::uint8_t priority;
            LeafGroup* leaves;
        };
        Engine* enginePtr = nullptr;
        std::vector<std::unique_ptr<LeafGroup>> locals;
        std::vector<std::unique_ptr<FakeRegion>> regions;
        std::vector<Reg> regs;
        OidSpace space;
        ClockPort port;
        std::uniform_int_distribution<int> count(1, 10), prio(0, 3), leaves(0, 5), coin(0, 1);
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            const Oid subtree = randomOid(2, 5);
            const auto priority = static_cast<std::uint8_t>(prio(rng));
            LeafGroup* group;
            std::uint32_t id;
            if (coin(rng) == 0) {
                locals.push_back(std::make_unique<LeafGroup>());
                group = locals.back().get();
                id = space.registerSubtree(subtree, priority, *group);
            } else {
                regions.push_back(std::make_unique<FakeRegion>(enginePtr, FakeRegion::Mode::Threaded));
                group = &regions.back()->leaves;
                id = space.registerSubtree(subtree, priority, *regions.back());
            }
            // Id 0 means the space did not take the registration, so it must stay out of the
            // model. The group or region object is still kept until the end of the round.
            if (id == 0) continue;
            const int k = leaves(rng);
            for (int j = 0; j < k; ++j) {
                Oid leaf = subtree;
                const Oid tail = randomOid(3, 5);
                // Skips the leading 1.3 of the random name, which leaves 1 to 3 arcs to append
                // below the subtree.
                leaf.insert(leaf.end(), tail.begin() + 2, tail.end());
                // The value is the index this registration is about to get in regs, so a wrong
                // value in an answer tells which registration wrongly supplied it.
                group->add(leaf, Value::integer(static_cast<std::int32_t>(regs.size())));
            }
            regs.push_back({subtree, priority, group});
        }
        // The model: every leaf that its own registration owns, in order.
        std::map<Oid, Value> visible;
        for (const Reg& r : regs) {
            Oid at;
            Oid name;
            Value v;
            // The first step accepts a leaf named exactly like the start; later steps must not, or
            // the loop would find the same leaf forever.
            bool inclusive = true;
            at = r.subtree;
            while (r.leaves->next(at, inclusive, {}, name, v)) {
                const Reg* best = nullptr;
                for (const Reg& o : regs) {
                    if (!hasPrefix(name, o.subtree)) continue;
                    if (best == nullptr || o.subtree.size() > best->subtree.size() ||
                        (o.subtree.size() == best->subtree.size() && o.priority < best->priority))
                        best = &o;
                }
                // A leaf covered by a better registration is left out even when that registration
                // has no leaf of this name: ownership hides it, it does not fall through.
                if (best == &r) visible[name] = v;
                at = name;
                inclusive = false;
            }
        }
        Engine engine(port, space);
        // Set before the first request, because the region workers read it when they answer.
        enginePtr = &engine;
        Outcomes outcomes;
        for (int q = 0; q < 30; ++q) {
            const Oid from = randomOid(2, 6);
            engine.receive(encode(request(0xA1, q, {{from, Value{}}})), outcomes.completion());
            // Questions go one at a time; the count is the total for this round, hence q + 1.
            ASSERT_TRUE(outcomes.waitFor(static_cast<std::size_t>(q + 1)));
            const auto r = outcomes.answer(q);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->varBinds.size(), 1u);
            // GetNext returns the first name strictly after the one asked for, which is what
            // upper_bound finds; lower_bound would return the name itself when it exists.
            const auto expected = visible.upper_bound(from);
            if (expected == visible.end()) {
                EXPECT_EQ(r->varBinds[0].value.tag, ber::kEndOfMibView);
            } else {
                EXPECT_EQ(r->varBinds[0].name, expected->first);
                EXPECT_EQ(r->varBinds[0].value, expected->second);
            }
        }
        // The engine goes out of scope here. The questions have all ended, so no worker still has
        // an answer to deliver through the pointer.
        enginePtr = nullptr;
    }
}

// Gets answered by a region's thread, local Gets and Sets from two sender
// threads: every request ends once and a Set is never seen half done
// (ThreadSanitizer watches the hand-overs).
TEST(RegionThreads, ConcurrentGetsAndSetsAcrossARegionEndOnceAndSeeWholeSets) {
    Engine* enginePtr = nullptr;
    FakeRegion region(enginePtr, FakeRegion::Mode::Threaded);
    region.leaves.add(under(kRegion, {1, 1}), Value::integer(0));
    LeafGroup pair;
    const Oid x = under(kLocalB, {1, 0}), y = under(kLocalB, {2, 0});
    pair.add(x, Value::integer(0), true);
    pair.add(y, Value::integer(0), true);
    OidSpace space;
    space.registerSubtree(kRegion, 127, region);
    space.registerSubtree(kLocalB, 127, pair);
    ClockPort port;
    Engine engine(port, space);
    enginePtr = &engine;
    Outcomes outcomes;
    constexpr int kEach = 200;
    std::thread setter([&] {
        for (int i = 1; i <= kEach; ++i) {
            // Ids begin at 100001 so that they cannot collide with the getter's 1 to 200 in the
            // shared Outcomes.
            engine.receive(encode(request(0xA3, 100000 + i, {{x, Value::integer(i)}, {y, Value::integer(i)}})),
                           outcomes.completion());
        }
    });
    std::thread getter([&] {
        for (int i = 1; i <= kEach; ++i) {
            // The region's binding sits between x and y, so the Get has to wait with part of its
            // work done, and no Set may slip in between the two local values.
            engine.receive(encode(request(0xA0, i, {{x, Value{}}, {under(kRegion, {1, 1}), Value{}}, {y, Value{}}})),
                           outcomes.completion());
        }
    });
    setter.join();
    getter.join();
    // 200 Sets and 200 Gets. Neither sender waits for its answers, so requests pile up and queue
    // behind one another.
    ASSERT_TRUE(outcomes.waitFor(2 * kEach));
    for (int i = 1; i <= kEach; ++i) {
        const auto r = outcomes.answer(i);
        ASSERT_TRUE(r) << i;
        ASSERT_EQ(r->varBinds.size(), 3u);
        EXPECT_EQ(r->varBinds[0].value, r->varBinds[2].value) << "a Set seen half done";
        EXPECT_EQ(r->varBinds[1].value, Value::integer(0));
    }
    // The Sets come from one thread in rising order, so the final value also shows that the queue
    // kept that order.
    EXPECT_EQ(*pair.find(x), Value::integer(kEach));
    EXPECT_EQ(engine.queuedRequests(), 0u);
    EXPECT_EQ(engine.waitingRequests(), 0u);
    enginePtr = nullptr;
}

}  // namespace
}  // namespace tvr::snmpengine::test
