/*
 * Checks the Thread class, thread ids and priorities, critical sections and the interlocked calls,
 * partly against what the host kernel itself reports. Several tests park a thread on a Gate,
 * change its priority from outside, open the gate and join. What a thread recorded is read after
 * the join or after a promise is set, so these reads need no lock. Carrying device priorities over
 * to the host is a process-wide switch, which the tests leave off when they finish.
 */
#include "tvr/platform/thread.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/testing/real_time_rights.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using tvr::plat::Thread;
using tvr::plat::testing::withoutRealTimeRights;

namespace {

// A gate the test opens, so that a thread's end is under its control.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex, as are the two fields below while the thread runs; the test reads those
    // after the join.
    bool open = false;
    DWORD seenId = 0;
    int seenPriority = -1;

    // Setting open under the mutex means that a thread which has just found it false cannot miss
    // the notification before it sleeps.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// The argument must be a Gate that outlives the thread. The priority is read after the gate opens,
// so it shows what the owner set in the meantime.
DWORD gatedThread(void* p) {
    auto* gate = static_cast<Gate*>(p);
    std::unique_lock lock(gate->mutex);
    gate->seenId = GetCurrentThreadId();
    // Bounded: a broken test must not hang the suite.
    gate->cv.wait_for(lock, std::chrono::seconds(10), [gate] { return gate->open; });
    gate->seenPriority = tvr::plat::currentThreadPriority();
    return 0x1234;
}

// The host policy and SCHED_FIFO priority of a thread (0: the calling one).
struct HostPolicy {
    // The -1 values stand for a failed lookup and match neither kNormal nor a result of fifo().
    int policy = -1;
    int priority = -1;
    bool operator==(const HostPolicy&) const = default;
};
HostPolicy hostPolicyOf(pid_t tid = 0) {
    sched_param p{};
    const int policy = ::sched_getscheduler(tid);
    if (policy < 0 || ::sched_getparam(tid, &p) != 0) return {};
    // The kernel reports the reset-on-fork flag inside the policy value; it is masked off so that
    // the rest compares equal to SCHED_FIFO or SCHED_OTHER.
    return {policy & ~SCHED_RESET_ON_FORK, p.sched_priority};
}
// GoogleTest finds this by name and uses it to print readable values when a comparison fails.
void PrintTo(const HostPolicy& p, std::ostream* os) { *os << "policy " << p.policy << " priority " << p.priority; }
constexpr HostPolicy kNormal{SCHED_OTHER, 0};
HostPolicy fifo(int priority) { return {SCHED_FIFO, priority}; }

// Real-time host priorities on for one test; the process is left as found.
class CarriedPriorities {
public:
    // The switch belongs to the whole process, and the result says whether the host allowed it.
    CarriedPriorities() : allowed_(tvr::plat::setHostRealTimePriorities(true)) {}
    ~CarriedPriorities() { tvr::plat::setHostRealTimePriorities(false); }
    bool allowed() const { return allowed_; }

private:
    bool allowed_;
};

}  // namespace

TEST(Threads, JoinWithTimeoutAndExitCode) {
    Gate gate;
    Thread thread(gatedThread, &gate, 100);
    EXPECT_FALSE(thread.join(0));
    EXPECT_FALSE(thread.join(10));
    EXPECT_EQ(thread.priority(), 100);
    thread.setPriority(42);
    // The ignored value must leave 42 in place, which is what the thread reports once the gate
    // opens.
    thread.setPriority(300);  // outside 0..255: ignored
    gate.release();
    ASSERT_TRUE(thread.join(10'000));
    EXPECT_TRUE(thread.join(0));
    EXPECT_EQ(thread.exitCode(), 0x1234u);
    EXPECT_EQ(gate.seenPriority, 42);  // the thread sees what its owner set
    EXPECT_EQ(gate.seenId, thread.id());
    EXPECT_NE(thread.id(), GetCurrentThreadId());
}

TEST(Threads, StructuredExceptionEndsTheThreadWithItsCode) {
    // The function has no return statement: the uncaught exception ends the thread, and its code
    // becomes the exit code.
    Thread thread([](void*) -> DWORD { RaiseException(0xC1600005u, 0, 0, nullptr); }, nullptr);
    ASSERT_TRUE(thread.join(10'000));
    EXPECT_EQ(thread.exitCode(), 0xC1600005u);
}

TEST(Threads, IdsAndPriorityOfTheCallingThread) {
    const DWORD id = GetCurrentThreadId();
    EXPECT_EQ(id, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD other = 0;
    // A thread started by the standard library, not by Thread, still has an id of its own.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, id);

    EXPECT_EQ(tvr::plat::currentThreadPriority(), THREAD_PRIORITY_NORMAL_CE);
    tvr::plat::setCurrentThreadPriority(10);
    EXPECT_EQ(tvr::plat::currentThreadPriority(), 10);
    tvr::plat::setCurrentThreadPriority(-1);
    EXPECT_EQ(tvr::plat::currentThreadPriority(), 10);
    // Later tests run on this same thread, so the priority is put back.
    tvr::plat::setCurrentThreadPriority(THREAD_PRIORITY_NORMAL_CE);
}

TEST(Threads, HostPrioritiesAreCarriedOnlyWhenChosen) {
    // Off: stored and reported, the host policy untouched.
    ASSERT_FALSE(tvr::plat::hostRealTimePriorities());
    HostPolicy seen;
    // The thread overwrites the -1 defaults, so a match with kNormal proves that it ran and that
    // its priority of 15 left the host policy alone.
    Thread quiet([](void* p) -> DWORD {
        *static_cast<HostPolicy*>(p) = hostPolicyOf();
        return 0;
    }, &seen, 15);
    ASSERT_TRUE(quiet.join(10'000));
    EXPECT_EQ(seen, kNormal);

    // Device real-time priorities map in order onto SCHED_FIFO 49..1, below
    // the kernel's interrupt threads; the others onto no real-time level.
    const struct {
        int device, host;
    } levels[] = {{0, 49}, {4, 49}, {5, 48}, {11, 47}, {15, 46}, {20, 45}, {100, 29}, {121, 25},
                  {240, 1}, {247, 1}, {248, 0}, {251, 0}, {255, 0}, {-1, 0}, {256, 0}};
    // The expected values fit 49 - device / 5, held at 1 or above, for 0 to 247: 11 gives 47, and
    // 247 would give 0 but stays at 1. From 248 on, and outside the range, the result is 0.
    for (const auto& l : levels) EXPECT_EQ(tvr::plat::hostRealTimePriority(l.device), l.host) << l.device;
}

TEST(Threads, CarriedPrioritiesSetTheHostPolicyAtStartAndOnEachChange) {
    CarriedPriorities carried;
    if (!carried.allowed()) GTEST_SKIP() << "this host refuses real-time threads to the tests";
    ASSERT_TRUE(tvr::plat::hostRealTimePriorities());
    const HostPolicy mine = hostPolicyOf();
    EXPECT_EQ(mine, kNormal);  // turning it on leaves the calling thread as it was

    struct Seen {
        Gate gate;
        std::promise<void> changed;
        HostPolicy atStart, afterOwnChange, inChild;
    } seen;
    auto changed = seen.changed.get_future();
    Thread thread([](void* p) -> DWORD {
        auto* s = static_cast<Seen*>(p);
        s->atStart = hostPolicyOf();
        // A child of a real-time thread starts at the normal policy.
        const pid_t child = ::fork();
        // The child has only a copy of the memory, so it answers through its exit status. It
        // leaves by _exit, which skips the parent's exit handlers and buffered output.
        if (child == 0) ::_exit(hostPolicyOf() == kNormal ? 0 : 1);
        int status = -1;
        ::waitpid(child, &status, 0);
        // Anything but a clean exit with 0 becomes the -1 pair, which fails the comparison later.
        s->inChild = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kNormal : HostPolicy{};
        tvr::plat::setCurrentThreadPriority(240);
        s->afterOwnChange = hostPolicyOf();
        s->changed.set_value();
        // Keeps the thread alive on the gate while its owner changes its priority from outside.
        return gatedThread(&s->gate);
    }, &seen, 15);
    const auto tid = static_cast<pid_t>(thread.id());
    // The three recorded policies may be read once this succeeds, since the thread wrote them
    // before it set the promise.
    ASSERT_EQ(changed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(seen.atStart, fifo(46));
    EXPECT_EQ(seen.inChild, kNormal);
    EXPECT_EQ(seen.afterOwnChange, fifo(1));
    thread.setPriority(THREAD_PRIORITY_NORMAL_CE);  // from its owner
    EXPECT_EQ(hostPolicyOf(tid), kNormal);
    thread.setPriority(0);
    EXPECT_EQ(hostPolicyOf(tid), fifo(49));
    seen.gate.release();
    ASSERT_TRUE(thread.join(10'000));
    EXPECT_EQ(thread.priority(), 0);
    EXPECT_EQ(hostPolicyOf(), mine);
}

TEST(Threads, AHostThatRefusesRealTimeLeavesThreadsAtTheNormalPolicy) {
    // Turning it on where the host refuses: false, nothing carried.
    ASSERT_TRUE(withoutRealTimeRights([] {
        EXPECT_FALSE(tvr::plat::setHostRealTimePriorities(true));
        EXPECT_FALSE(tvr::plat::hostRealTimePriorities());
    }));
    // Switches the setting off again before the second half.
    tvr::plat::setHostRealTimePriorities(false);

    // On for the process, refused to one thread: it runs on at the normal
    // policy with its device priority stored and reported.
    CarriedPriorities carried;
    // The switch was set before this call, so the thread inside meets a process that wants
    // real-time priorities and a host that refuses them.
    ASSERT_TRUE(withoutRealTimeRights([] {
        struct Seen {
            HostPolicy policy;
            int priority = -1;
        } seen;
        Thread thread([](void* p) -> DWORD {
            auto* s = static_cast<Seen*>(p);
            tvr::plat::setCurrentThreadPriority(11);
            s->policy = hostPolicyOf();
            s->priority = tvr::plat::currentThreadPriority();
            return 7;
        }, &seen, 15);
        ASSERT_TRUE(thread.join(10'000));
        // The 7 shows that the refusal did not end the thread early.
        EXPECT_EQ(thread.exitCode(), 7u);
        EXPECT_EQ(seen.policy, kNormal);
        EXPECT_EQ(seen.priority, 11);
        EXPECT_EQ(thread.priority(), 11);
    }));
}

TEST(CriticalSections, RecursiveForTheOwnerExclusiveForOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Starts as TRUE, so the FALSE expected below must come from the attempt itself.
    BOOL otherGot = TRUE;
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);  // not the owner: ignored
    }).join();
    EXPECT_FALSE(otherGot);
    // Entered three times in all, so these two leaves still keep others out; the third one frees
    // it.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot);  // still held once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        if (otherGot) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSections, GuardsACounterAcrossThreads) {
    CRITICAL_SECTION cs{};  // set up on first use
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10'000; ++k) {
                EnterCriticalSection(&cs);
                // Entered twice per round, so an inner leave that freed the section too early
                // could lose counts.
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40'000);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, OperationsAndTheirResults) {
    volatile LONG v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), static_cast<LONG>(0x80000000u));  // wraps like the device
    EXPECT_EQ(InterlockedDecrement(&v), 0x7FFFFFFF);
    EXPECT_EQ(InterlockedExchange(&v, 5), 0x7FFFFFFF);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
    EXPECT_EQ(v, 15);
    // The old value comes back whether or not the swap happens, so v has to be read to see the
    // difference.
    EXPECT_EQ(InterlockedCompareExchange(&v, 99, 14), 15);  // no match: unchanged
    EXPECT_EQ(v, 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 99, 15), 15);
    EXPECT_EQ(v, 99);

    volatile LONG shared = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10'000; ++k) InterlockedIncrement(&shared);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared, 40'000);
}

TEST(Interlocked, WorksOnMemorySharedBetweenProcesses) {
    // MAP_SHARED lets parent and child work on the same page after the fork; a private mapping
    // would give each its own copy.
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* counter = static_cast<volatile LONG*>(page);
    *counter = 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int k = 0; k < 20'000; ++k) InterlockedIncrement(counter);
        ::_exit(0);
    }
    // The parent adds through a different call than the child, so the two must be atomic against
    // each other as well.
    for (int k = 0; k < 20'000; ++k) InterlockedExchangeAdd(counter, 1);
    int status = 0;
    // The child must have ended before the total of twice 20,000 is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(*counter, 40'000);
    ::munmap(page, 4096);
}
