#include "tvr/platform/thread.h"

#include "tvr/platform/seh.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using tvr::plat::Thread;

namespace {

// A gate the test opens, so that a thread's end is under its control.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    DWORD seenId = 0;
    int seenPriority = -1;

    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

DWORD gatedThread(void* p) {
    auto* gate = static_cast<Gate*>(p);
    std::unique_lock lock(gate->mutex);
    gate->seenId = GetCurrentThreadId();
    // Bounded: a broken test must not hang the suite.
    gate->cv.wait_for(lock, std::chrono::seconds(10), [gate] { return gate->open; });
    gate->seenPriority = tvr::plat::currentThreadPriority();
    return 0x1234;
}

}  // namespace

TEST(Threads, JoinWithTimeoutAndExitCode) {
    Gate gate;
    Thread thread(gatedThread, &gate, 100);
    EXPECT_FALSE(thread.join(0));
    EXPECT_FALSE(thread.join(10));
    EXPECT_EQ(thread.priority(), 100);
    thread.setPriority(42);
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
    Thread thread([](void*) -> DWORD { RaiseException(0xC1600005u, 0, 0, nullptr); }, nullptr);
    ASSERT_TRUE(thread.join(10'000));
    EXPECT_EQ(thread.exitCode(), 0xC1600005u);
}

TEST(Threads, IdsAndPriorityOfTheCallingThread) {
    const DWORD id = GetCurrentThreadId();
    EXPECT_EQ(id, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, id);

    EXPECT_EQ(tvr::plat::currentThreadPriority(), THREAD_PRIORITY_NORMAL_CE);
    tvr::plat::setCurrentThreadPriority(10);
    EXPECT_EQ(tvr::plat::currentThreadPriority(), 10);
    tvr::plat::setCurrentThreadPriority(-1);
    EXPECT_EQ(tvr::plat::currentThreadPriority(), 10);
    tvr::plat::setCurrentThreadPriority(THREAD_PRIORITY_NORMAL_CE);
}

TEST(CriticalSections, RecursiveForTheOwnerExclusiveForOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL otherGot = TRUE;
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);  // not the owner: ignored
    }).join();
    EXPECT_FALSE(otherGot);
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
    for (int k = 0; k < 20'000; ++k) InterlockedExchangeAdd(counter, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(*counter, 40'000);
    ::munmap(page, 4096);
}
