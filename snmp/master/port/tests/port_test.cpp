// The port layer: snmplock's writer priority, its failure reports, the
// up-time clock across the tick's wrap and the one engine timer.
#include "snmp_engine_port.h"
#include "snmp_port.h"

#include "snmp_test_support.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The order in which the threads got in.
struct Order {
    // Guards steps, which the test's threads append to at the same time.
    std::mutex m;
    std::vector<std::string> steps;
    void add(const std::string& s) {
        std::lock_guard hold(m);
        steps.push_back(s);
    }
    std::vector<std::string> copy() {
        std::lock_guard hold(m);
        return steps;
    }
};

// Polls every millisecond, so a condition that comes true soon ends the wait at once; the 10 s
// limit is reached only on failure.
template <typename Pred>
bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(SnmpLock, AWriterEntersAfterTheLastReaderAndAReaderArrivingMeanwhileWaits) {
    snmplock lock;
    InitLock(&lock);
    ASSERT_NE(lock.writeMutex, nullptr);
    Order order;
    ASSERT_EQ(WaitForReadLock(&lock), 0);
    // The reader form belongs to no thread, so one thread entering twice counts as two readers and
    // must release twice.
    ASSERT_EQ(WaitForReadLock(&lock), 0);
    EXPECT_EQ(lock.readers.load(), 2);

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        EXPECT_EQ(WaitForWriteLock(&lock), 0);
        order.add("writer in");
        writerIn = true;
        // Holding the lock for a while gives a reader that wrongly got in time to record its step
        // between "writer in" and "writer out".
        std::this_thread::sleep_for(50ms);
        order.add("writer out");
        ReleaseWriteLock(&lock);
    });
    // The writer holds the mutex while it waits for the two readers.
    // (A probe that gets the mutex gives it back at once.)
    ASSERT_TRUE(eventually([&] {
        // A time-out at 0 ms means another thread owns the mutex, which can only be the writer.
        // This thread gave the mutex back when it entered as a reader, so the probe does not
        // succeed through recursion.
        if (WaitForSingleObject(lock.writeMutex, 0) == WAIT_TIMEOUT) return true;
        ReleaseMutex(lock.writeMutex);
        return false;
    }));
    std::atomic<bool> lateReaderIn{false};
    std::thread lateReader([&] {
        EXPECT_EQ(WaitForReadLock(&lock), 0);
        order.add("late reader in");
        lateReaderIn = true;
        ReleaseReadLock(&lock);
    });
    // Longer than the writer's 100 ms poll, so the writer has looked at the count at least once
    // while both readers are inside.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(writerIn.load());
    EXPECT_FALSE(lateReaderIn.load());
    order.add("first reader out");
    ReleaseReadLock(&lock);
    // Again longer than one poll: the writer now sees a count of 1 and must stay out.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(writerIn.load());
    order.add("second reader out");
    ReleaseReadLock(&lock);
    writer.join();
    lateReader.join();
    EXPECT_EQ(order.copy(), (std::vector<std::string>{"first reader out", "second reader out", "writer in",
                                                      "writer out", "late reader in"}));
    EXPECT_EQ(lock.readers.load(), 0);
}

TEST(SnmpLock, TheWriterMayAlsoTakeTheReaderForm) {
    snmplock lock;
    InitLock(&lock);
    ASSERT_EQ(WaitForWriteLock(&lock), 0);
    EXPECT_EQ(WaitForReadLock(&lock), 0);
    ReleaseReadLock(&lock);
    ReleaseWriteLock(&lock);
    // Free again for another thread.
    std::thread other([&] {
        EXPECT_EQ(WaitForWriteLock(&lock), 0);
        ReleaseWriteLock(&lock);
    });
    other.join();
}

TEST(SnmpLock, AnUnusableLockFailsEveryWaitWithItsTraceLine) {
    const EvtLogFilterPair pairs[1] = {{0x195, 0xF}};
    ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
    snmplock lock;  // never initialised: no mutex
    (void)TVRClearEventLog();
    EXPECT_EQ(WaitForReadLock(&lock), 1);
    EXPECT_EQ(tvr::snmp::test::lastTraceLine(SNMPPORT_LOG_CODE),
              "snmplock::WaitForReadLock::Error getting read lock mutex semaphore\n");
    EXPECT_EQ(WaitForWriteLock(&lock), 1);
    EXPECT_EQ(tvr::snmp::test::lastTraceLine(SNMPPORT_LOG_CODE),
              "snmplock::WaitForWriteLock::Error getting write lock mutex semaphore\n");
    // A failed wait must leave the count alone; a reader counted but never inside would block
    // writers for good. For the same reason a caller must not release after a failure.
    EXPECT_EQ(lock.readers.load(), 0);
}

TEST(EngineClock, UpTimeCountsCentisecondsAcrossTheTickWrap) {
    tvr::plat::TestClock clock(0xFFFFFF00u);
    InitUpTime();
    EXPECT_EQ(GetUpTime(), 0u);
    // 999 ms takes the tick from 0xFFFFFF00 to 0x2E7, yet the unsigned difference is still 999,
    // and the division cuts it to 99.
    clock.advance(999);
    EXPECT_EQ(GetUpTime(), 99u);
    clock.advance(0x200);  // the tick wraps here
    EXPECT_LT(GetMilliseconds(), 0x1000u);
    EXPECT_EQ(GetUpTime(), (999u + 0x200u) / 10);
    // 2^32 ms after the start sysUpTime begins again from 0.
    clock.setTick(0xFFFFFF00u - 1);
    // The tick is now one below the base, so the difference is 0xFFFFFFFF, the largest possible,
    // and up time peaks at 429496729. One more millisecond makes the difference 0.
    EXPECT_EQ(GetUpTime(), 0xFFFFFFFFu / 10);
    clock.advance(1);
    EXPECT_EQ(GetUpTime(), 0u);
}

// The counters are at namespace scope because the timer takes a plain function pointer, so its
// callback cannot capture locals.
std::atomic<int> firstFired{0};
std::atomic<int> secondFired{0};

TEST(EngineClock, SettingTheEngineTimerTwiceLeavesOnlyTheSecondPending) {
    SetEngineTimer(100, [](void*) { ++firstFired; });
    const ULONG first = EngineTimerId();
    SetEngineTimer(300, [](void*) { ++secondFired; });
    EXPECT_NE(EngineTimerId(), first);
    ASSERT_TRUE(eventually([] { return secondFired.load() == 1; }));
    // The second timer fires well after the first one's 100 ms, and this extra wait would also
    // show a second firing of the one-shot timer.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(firstFired.load(), 0);
    EXPECT_EQ(secondFired.load(), 1);
}

// A region that never answers, with a short time-out.
class SilentRegion final : public tvr::snmpengine::RegionHandler {
public:
    void forward(tvr::snmpengine::RegionOp, std::span<const tvr::snmpengine::RegionItem>,
                 tvr::snmpengine::RegionTicket) override {
        // The ticket is dropped unanswered, which leaves the request waiting until the engine's
        // time-out of 50 ms.
        ++forwarded;
    }
    void cancel(tvr::snmpengine::RegionTicket) override { ++cancelled; }
    std::uint32_t timeoutMs() const override { return 50; }
    std::atomic<int> forwarded{0};
    std::atomic<int> cancelled{0};
};

// One v2c Get of `name` with community "public".
std::vector<std::uint8_t> getRequest(const std::vector<std::uint8_t>& nameContents) {
    // Builds the message from the inside out, putting each tag and length before the finished
    // contents. Lengths take one octet, so contents must stay below 128. For an 8-octet name the
    // varbind contents are 12 octets, the varbind 14, the list 16, the PDU 27 and the whole
    // message 40.
    std::vector<std::uint8_t> vb{0x06, static_cast<std::uint8_t>(nameContents.size())};
    vb.insert(vb.end(), nameContents.begin(), nameContents.end());
    vb.insert(vb.end(), {0x05, 0x00});
    vb.insert(vb.begin(), {0x30, static_cast<std::uint8_t>(vb.size())});
    vb.insert(vb.begin(), {0x30, static_cast<std::uint8_t>(vb.size())});
    // Request id 7, then error-status 0 and error-index 0, each a one-octet INTEGER.
    std::vector<std::uint8_t> pdu{0x02, 0x01, 0x07, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    pdu.insert(pdu.end(), vb.begin(), vb.end());
    pdu.insert(pdu.begin(), {0xA0, static_cast<std::uint8_t>(pdu.size())});
    std::vector<std::uint8_t> msg{0x02, 0x01, 0x01, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'};
    msg.insert(msg.end(), pdu.begin(), pdu.end());
    msg.insert(msg.begin(), {0x30, static_cast<std::uint8_t>(msg.size())});
    return msg;
}

// The engine over the agent's port: its request lock is the snmplock, and a
// region that never answers is timed out by the one engine timer, whose
// callback runs on the timer thread.
TEST(EnginePort, TheEngineTimerEndsARequestThatARegionNeverAnswers) {
    using namespace tvr::snmpengine;
    int checks = 0;
    SnmpEnginePort port([&](PduType, std::span<const std::uint8_t> c) {
        ++checks;
        return std::string(c.begin(), c.end()) == "public" ? Access::Allowed : Access::BadCommunityName;
    });
    ASSERT_NE(port.requestLock.writeMutex, nullptr);
    ASSERT_NE(port.timerQueueLock.writeMutex, nullptr);
    ASSERT_NE(port.treeLock.writeMutex, nullptr);
    SilentRegion region;
    OidSpace space;
    space.registerSubtree(Oid{1, 3, 6, 1, 4, 1, 5}, 127, region);
    Engine engine(port, space);
    // Must come before receive: the timer callback finds the engine only through this.
    port.attach(&engine);

    struct Seen {
        std::atomic<int> answers{0};
        std::atomic<int> status{-1};
    } seen;
    Completion done;
    done.cookie = &seen;
    done.send = [](void* c, std::span<const std::uint8_t> r) {
        auto* s = static_cast<Seen*>(c);
        // The error-status INTEGER follows the request id (one octet here).
        for (std::size_t i = 0; i + 8 < r.size(); ++i) {
            // 0xA2 is the response PDU's tag. From there the offset skips the tag, a one-octet
            // length, the 3-octet request id and the status's own tag and length, so the value is
            // at i + 7.
            if (r[i] == 0xA2) {
                s->status = r[i + 1 + 1 + 3 + 2];
                break;
            }
        }
        // Raised last, so the test thread that sees answers at 1 also finds the status stored.
        ++s->answers;
    };
    // 0x2B packs the first two sub-identifiers, 1 * 40 + 3, so the name is 1.3.6.1.4.1.5.1.0,
    // inside the subtree registered for the silent region.
    engine.receive(getRequest({0x2B, 6, 1, 4, 1, 5, 1, 0}), done);
    EXPECT_EQ(region.forwarded.load(), 1);
    EXPECT_EQ(seen.answers.load(), 0);
    EXPECT_EQ(port.requestLock.readers.load(), 0);  // no lock held across the wait
    ASSERT_TRUE(eventually([&] { return seen.answers.load() == 1; }));
    EXPECT_EQ(seen.status.load(), 5);  // genErr
    EXPECT_EQ(region.cancelled.load(), 1);
    EXPECT_EQ(engine.waitingRequests(), 0u);
    // The community is checked once on arrival and not again when the time-out completes the
    // request.
    EXPECT_EQ(checks, 1);
    // Detach while both objects still exist: engine is declared after port and is destroyed first,
    // so a late timer would otherwise reach a dead engine before the port's destructor detaches
    // it.
    port.attach(nullptr);
}

}  // namespace
