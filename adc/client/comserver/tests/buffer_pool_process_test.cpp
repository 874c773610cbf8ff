// Buffer pools shared by real processes: waiters in two processes and the
// wake rule, a holder of the pool mutex killed by SIGKILL, a stress of
// four processes with checksums, and no pool object left once all exit.
#include "pool_fixture.h"

#include "tvr/platform/testing/peer_process.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tvr::comserver::test {
namespace {

using plat::testing::PeerProcess;

std::unique_ptr<PeerProcess> peer(std::vector<std::string> args) {
    auto p = std::make_unique<PeerProcess>(POOL_PEER_PROGRAM, std::move(args));
    EXPECT_TRUE(p->started());
    return p;
}

// Polls until the pool shows `count` registered waiters (bounded).
bool waitForWaiters(const RawPool& raw, std::uint32_t count) {
    for (int i = 0; i < 1000; ++i) {
        if (raw.waiters() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

long stressMilliseconds() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v != nullptr && *v != 0 && std::string(v) != "bounded" ? 10000 : 2000;
}

class PoolProcesses : public PoolFixture {};

TEST_F(PoolProcesses, AReleaseWakesTheWaitersWhoseNeedsFit) {
    IBufferPool* pool = createPool(4, 256);
    ASSERT_NE(pool, nullptr);
    RawPool raw(0);
    DWORD big = 0, one = 0;
    ASSERT_EQ(allocate(pool, 3 * 256, &big), S_OK);
    ASSERT_EQ(allocate(pool, 1, &one), S_OK);

    // Two processes wait for one block each: a release of three wakes both.
    auto first = peer({"wait", "0", "200", "10000"});
    ASSERT_EQ(first->line(5000), "ready");
    ASSERT_TRUE(waitForWaiters(raw, 1));
    auto second = peer({"wait", "0", "200", "10000"});
    ASSERT_EQ(second->line(5000), "ready");
    ASSERT_TRUE(waitForWaiters(raw, 2));
    ASSERT_EQ(pool->ReleaseBuffer(big), S_OK);
    EXPECT_EQ(first->line(5000).substr(0, 16), "alloc=0x00000000");
    EXPECT_EQ(second->line(5000).substr(0, 16), "alloc=0x00000000");
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(raw.waiters(), 0u);
    EXPECT_EQ(raw.freeCount(), 1);

    // The pool full, two waiters for one block each: a release of one
    // block wakes only the first registered.
    DWORD extra = 0;
    ASSERT_EQ(allocate(pool, 1, &extra), S_OK);
    auto waiterA = peer({"wait", "0", "1", "10000"});
    ASSERT_EQ(waiterA->line(5000), "ready");
    ASSERT_TRUE(waitForWaiters(raw, 1));
    auto waiterB = peer({"wait", "0", "1", "10000"});
    ASSERT_EQ(waiterB->line(5000), "ready");
    ASSERT_TRUE(waitForWaiters(raw, 2));
    ASSERT_EQ(pool->ReleaseBuffer(one), S_OK);
    EXPECT_EQ(waiterA->line(5000).substr(0, 16), "alloc=0x00000000");
    EXPECT_EQ(waiterA->wait(), 0);
    EXPECT_EQ(waiterB->waitExit(300), std::nullopt);
    EXPECT_EQ(raw.waiters(), 1u);
    ASSERT_EQ(pool->ReleaseBuffer(extra), S_OK);
    EXPECT_EQ(waiterB->line(5000).substr(0, 16), "alloc=0x00000000");
    EXPECT_EQ(waiterB->wait(), 0);
    pool->Release();
}

TEST_F(PoolProcesses, ATimedOutWaiterInAnotherProcessLeavesNoTrace) {
    IBufferPool* pool = createPool(1, 256);
    RawPool raw(0);
    DWORD h = 0;
    ASSERT_EQ(allocate(pool, 1, &h), S_OK);
    auto waiter = peer({"wait", "0", "1", "100"});
    EXPECT_EQ(waiter->line(5000), "ready");
    EXPECT_EQ(waiter->line(5000), "alloc=0xC132001B handle=4294967295");
    EXPECT_EQ(waiter->wait(), 0);
    EXPECT_EQ(raw.waiters(), 0u);
    EXPECT_EQ(pool->ReleaseBuffer(h), S_OK);
    pool->Release();
}

TEST_F(PoolProcesses, AHolderKilledWithThePoolMutexDoesNotWedgeTheOthers) {
    IBufferPool* pool = createPool(8, 256);
    RawPool raw(0);
    auto holder = peer({"hold", "0"});
    ASSERT_EQ(holder->line(5000), "held");
    // The opener blocks on the held mutex until the holder dies.
    auto blocked = peer({"wait", "0", "100", "60000"});
    EXPECT_EQ(blocked->line(300), "");
    ::kill(holder->pid(), SIGKILL);
    EXPECT_EQ(holder->wait(), 128 + SIGKILL);
    EXPECT_EQ(blocked->line(5000), "ready");
    EXPECT_EQ(blocked->line(5000).substr(0, 16), "alloc=0x00000000");
    EXPECT_EQ(blocked->wait(), 0);

    // A waiter killed while registered leaves a slot that a release clears.
    DWORD all = 0;
    ASSERT_EQ(allocate(pool, 7 * 256, &all), S_OK);
    auto dying = peer({"wait", "0", "100", "60000"});
    ASSERT_EQ(dying->line(5000), "ready");
    ASSERT_TRUE(waitForWaiters(raw, 1));
    ::kill(dying->pid(), SIGKILL);
    EXPECT_EQ(dying->wait(), 128 + SIGKILL);
    EXPECT_EQ(pool->ReleaseBuffer(all), S_OK);
    EXPECT_EQ(raw.waiters(), 0u);
    DWORD h = 0;
    EXPECT_EQ(allocate(pool, 7 * 256, &h), S_OK);
    pool->Release();
}

TEST_F(PoolProcesses, BufferServersOfOtherProcessesUseThePoolTheyOpened) {
    IBufferPool* pool = createPool(64, 256);
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < 30; ++i) peers.push_back(peer({"bufserver", "0"}));
    for (auto& p : peers) {
        EXPECT_EQ(p->line(20000), "created=0x00000000 pool=0");
        EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_EQ(RawPool(0).freeCount(), 64 - 30);
    for (DWORD id = 1; id < 20; ++id) EXPECT_FALSE(RawPool(id).exists()) << id;
    pool->Release();
}

TEST_F(PoolProcesses, FourProcessesShareOnePoolUnderStress) {
    IBufferPool* pool = createPool(64, 256);
    ASSERT_NE(pool, nullptr);
    const std::string ms = std::to_string(stressMilliseconds());
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < 4; ++i) peers.push_back(peer({"stress", "0", ms, std::to_string(1000 + i)}));
    for (auto& p : peers) {
        const std::string out = p->line(stressMilliseconds() + 20000);
        EXPECT_EQ(out.substr(0, 3), "ok ") << out;
        EXPECT_EQ(p->wait(), 0);
    }
    {
        RawPool raw(0);
        EXPECT_EQ(raw.freeCount(), 64);
        EXPECT_EQ(raw.waiters(), 0u);
    }
    pool->Release();
    service_->Release();
    service_ = nullptr;
    // Nothing of the pool is left in the platform.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, poolObjectName("TVRBufferPool", 0).c_str()), nullptr);
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, poolObjectName("TVRBufferPoolMutex", 0).c_str()), nullptr);
}

}  // namespace
}  // namespace tvr::comserver::test
