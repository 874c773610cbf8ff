// FifoQueue: bounded puts and gets with time-outs, abort that releases every
// waiter and stays, and many producers and consumers losing nothing.
#include "FifoQueue.h"

#include "tvr/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

using tvr::drv::FifoQueue;
using tvr::drv::PointerQueue;
using tvr::drv::RecordQueue;
using tvr::drv::ScanLineRecord;

// Checks the bounded queue from one thread and from several, with small integers cast to pointers
// as items; they are compared by value and never dereferenced here. Put and Get return 1 when an
// item moved and 0 when the time-out ran out or the wait was aborted or cancelled. A time-out of 0
// makes the call an immediate try, which the single-threaded tests use to see a full queue. The
// threaded tests join their threads before they check totals, so a waiter that is never released
// shows up as a hang.
void* P(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(FifoQueue, ACapacityTwoQueueTakesTwoRefusesTheThirdAndTakesOneAfterAGet) {
    PointerQueue q(2);
    EXPECT_EQ(q.Put(P(1), 0), 1);
    EXPECT_EQ(q.Put(P(2), 0), 1);
    // Both places are taken and the time-out is 0, so the item is refused at once and counted as
    // refused.
    EXPECT_EQ(q.Put(P(3), 0), 0);
    EXPECT_EQ(q.RefusedCount(), 1u);
    EXPECT_EQ(q.Count(), 2u);
    void* item = nullptr;
    ASSERT_EQ(q.Get(item, 0), 1);
    EXPECT_EQ(item, P(1));
    EXPECT_EQ(q.Put(P(4), 0), 1);
    // The indices wrap after the last of the three slots, in order.
    for (std::uintptr_t want : {2u, 4u}) {
        // The refused 3 never entered the queue, so 2 is followed by 4.
        ASSERT_EQ(q.Get(item, 0), 1);
        EXPECT_EQ(item, P(want));
    }
    EXPECT_EQ(q.Get(item, 10), 0);
    EXPECT_EQ(q.Count(), 0u);
}

TEST(FifoQueue, RecordsAreCopiedInAndOutWhole) {
    RecordQueue q(10);
    for (std::uint8_t i = 0; i < 10; ++i) {
        ScanLineRecord r{};
        // Each record is filled with its own number, so a partial copy or a swapped record fails
        // the whole-record comparison.
        r.fill(i);
        ASSERT_EQ(q.Put(r, 0), 1);
    }
    ScanLineRecord extra{};
    EXPECT_EQ(q.Put(extra, 0), 0);
    for (std::uint8_t i = 0; i < 10; ++i) {
        ScanLineRecord r{};
        ASSERT_EQ(q.Get(r, 0), 1);
        ScanLineRecord want{};
        want.fill(i);
        EXPECT_EQ(r, want);
    }
}

TEST(FifoQueue, AbortReleasesEveryWaiterAndStaysSet) {
    PointerQueue q(2);
    ASSERT_EQ(q.Put(P(1), 0), 1);
    ASSERT_EQ(q.Put(P(2), 0), 1);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // One queue is empty and the other full, so the three Gets here and the three Puts on q all
    // have to wait: six releases in total.
    PointerQueue empty(6);
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            void* item = nullptr;
            if (empty.Get(item, INFINITE) == 0) ++released;
        });
        waiters.emplace_back([&] {
            if (q.Put(P(9), INFINITE) == 0) ++released;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    empty.Abort();
    q.Abort();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 6);
    // A wait that starts after the abort returns at once, even with an item there.
    void* item = nullptr;
    EXPECT_EQ(q.Get(item, INFINITE), 0);
    EXPECT_EQ(empty.Get(item, INFINITE), 0);
    EXPECT_TRUE(q.Aborted());
    // Abort does not discard items: both are still counted although Get now refuses to hand them
    // out.
    EXPECT_EQ(q.Count(), 2u);
}

TEST(FifoQueue, CancelWaitsReleasesOnlyTheWaitsOfThatMoment) {
    PointerQueue q(2);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        void* item = nullptr;
        result = q.Get(item, INFINITE);
    });
    // CancelWaits does not affect later waits, so the thread must already be inside Get when it is
    // called; the pause gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.CancelWaits();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(q.Aborted());
    // After a cancel, unlike after an abort, the queue goes on working as before.
    ASSERT_EQ(q.Put(P(5), 0), 1);
    void* item = nullptr;
    EXPECT_EQ(q.Get(item, 0), 1);
}

// Every item arrives exactly once and the count never disagrees with the
// semaphores afterwards: the queue is empty, and takes N again.
TEST(FifoQueue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int kProducers = 4, kConsumers = 4;
    // A million items with TVR_LONG_TESTS=full; a tenth of that otherwise.
    const char* mode = std::getenv("TVR_LONG_TESTS");
    const int perProducer = mode && std::string(mode) == "full" ? 250000 : 25000;
    const int total = kProducers * perProducer;
    PointerQueue q(6);
    // Items are numbered from 1 to total, so slot 0 stays unused and no null pointer is queued.
    std::vector<std::atomic<std::uint8_t>> seen(static_cast<std::size_t>(total) + 1);
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            // The ranges do not overlap: with 25000 items each, producer 1 puts 25001 to 50000. A
            // Put that returns 0 is repeated, so no number is skipped.
            for (int i = 0; i < perProducer; ++i)
                while (q.Put(P(static_cast<std::uintptr_t>(p * perProducer + i + 1)), INFINITE) == 0) {}
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            void* item = nullptr;
            while (got.load() < total) {
                // The wait must be finite: another consumer may take the last item, and this one
                // has to wake up to see that got has reached total.
                if (q.Get(item, 20) == 0) continue;
                seen[reinterpret_cast<std::uintptr_t>(item)]++;
                ++got;
            }
        });
    for (auto& t : threads) t.join();
    int once = 0;
    // A lost item leaves its counter at 0 and a duplicated one at 2 or more; neither adds to once.
    for (int i = 1; i <= total; ++i) once += seen[static_cast<std::size_t>(i)] == 1;
    EXPECT_EQ(once, total);
    EXPECT_EQ(q.Count(), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(q.Put(P(1), 0), 1);
    EXPECT_EQ(q.Put(P(1), 0), 0);
}

}  // namespace
