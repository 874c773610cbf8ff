// CDSBufferServer in one process: pool sizing, the cache walk, reads that
// keep or release the buffer, and the full cache.
#include "pool_fixture.h"

#include "CDSBufferServer.h"

namespace tvr::comserver::test {
namespace {

// Drives CDSBufferServer and the pools it uses from one process, checking return codes and pool
// layout together. Outside the check for a missing set-up, a test calls Initialize first.
// CreateBuffer then hands back a pool id and a handle, and ReadBuffer or ReleaseBuffer takes that
// pair to reach the same buffer again. RawPool gives a direct view of the pool behind an id.
class BufferServer : public PoolFixture {};

TEST_F(BufferServer, CreatesPoolsSizedForTheRequest) {
    CDSBufferServer server;
    ASSERT_EQ(server.Initialize(), 0u);
    // 99 is not an expected id, so a call that left pool unwritten would fail the first
    // comparison.
    DWORD pool = 99, handle = 99;
    std::vector<DWORD> handles;
    // Each 100-byte request fits one 256-byte block, so 64 of them use up the 64 blocks of pool 0.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(server.CreateBuffer(100, &pool, &handle), 0u);
        EXPECT_EQ(pool, 0u);
        handles.push_back(handle);
    }
    EXPECT_EQ(RawPool(0).blockCount(), 64);
    EXPECT_EQ(RawPool(0).blockSize(), 256u);
    // The first pool is full: a second pool of 10000 * 2 / 256 blocks.
    const auto data = pattern(10000, 3);
    IBufferPool* second = nullptr;
    ASSERT_EQ(server.CreateBuffer(10000, &pool, &handle, data.data(), &second), 0u);
    EXPECT_EQ(pool, 1u);
    // 20000 / 256 is 78.125, and the fraction is dropped.
    EXPECT_EQ(RawPool(1).blockCount(), 78);
    DWORD length = 0;
    WORD refs = 0;
    ASSERT_EQ(second->QueryBuffer(handle, &length, &refs), S_OK);
    EXPECT_EQ(length, 10000u);
    std::vector<BYTE> out(10000);
    DWORD read = 0;
    EXPECT_EQ(server.ReadBuffer(1, handle, out.data(), 10000, &read, 0), 0u);
    EXPECT_EQ(out, data);
    EXPECT_EQ(second->QueryBuffer(handle, &length, &refs), BUFSVC_E_NOT_ALLOCATED);  // read releases
    EXPECT_EQ(server.ReleaseBuffer(0, handles[0]), 0u);
    // The first release ended the handle's life, so repeating it is an error, not a silent
    // success.
    EXPECT_EQ(server.ReleaseBuffer(0, handles[0]), static_cast<DWORD>(BUFSVC_E_NOT_ALLOCATED));
    // Sizes whose pool would need more than 16 bits of blocks are refused.
    EXPECT_EQ(server.CreateBuffer(8 * 1024 * 1024, &pool, &handle), static_cast<DWORD>(BUFSVC_E_TOO_LONG));
}

TEST_F(BufferServer, ReadsKeepTheBufferOnFailureOnlyWhenAsked) {
    CDSBufferServer server;
    ASSERT_EQ(server.Initialize(), 0u);
    const auto data = pattern(500, 1);
    for (const LONG keep : {1, 0}) {
        SCOPED_TRACE(keep);
        DWORD pool = 0, handle = 0, read = 7;
        ASSERT_EQ(server.CreateBuffer(500, &pool, &handle, data.data()), 0u);
        std::vector<BYTE> out(500);
        // 499 is one byte short of the buffer. The refused read must also reset the count, which
        // starts at 7, to 0.
        EXPECT_EQ(server.ReadBuffer(pool, handle, out.data(), 499, &read, keep),
                  static_cast<DWORD>(BUFSVC_E_READ_TOO_SMALL));
        EXPECT_EQ(read, 0u);
        // The retry shows what the refused read did to the buffer: with keep 1 all 500 bytes are
        // still there, with keep 0 the handle is already gone.
        const DWORD again = server.ReadBuffer(pool, handle, out.data(), 500, &read, keep);
        if (keep != 0) {
            EXPECT_EQ(again, 0u);
            EXPECT_EQ(out, data);
        } else {
            EXPECT_EQ(again, static_cast<DWORD>(BUFSVC_E_NOT_ALLOCATED));
        }
    }
}

TEST_F(BufferServer, ASeventeenthPoolIdDoesNotFitTheCache) {
    std::vector<IBufferPool*> pools;
    for (int i = 0; i < 17; ++i) pools.push_back(createPool(1, 256));
    CDSBufferServer server;
    ASSERT_EQ(server.Initialize(), 0u);
    IBufferPool* pool = nullptr;
    for (DWORD id = 0; id < 16; ++id) ASSERT_EQ(server.GetBufferPool(id, &pool), 0u) << id;
    // Pool 16 exists, but ids 0 to 15 have taken the 16 cache places.
    EXPECT_EQ(server.GetBufferPool(16, &pool), CDSBS_E_CACHE_FULL);
    // An id already in the cache is still answered when the cache is full.
    EXPECT_EQ(server.GetBufferPool(3, &pool), 0u);
    for (IBufferPool* p : pools) p->Release();
}

TEST_F(BufferServer, UnknownPoolsAndAMissingServiceGiveTheirCodes) {
    CDSBufferServer server;
    DWORD pool = 0, handle = 0, read = 0;
    EXPECT_EQ(server.CreateBuffer(10, &pool, &handle), static_cast<DWORD>(BUFSVC_E_NOT_INITIALIZED));
    ASSERT_EQ(server.Initialize(), 0u);
    IBufferPool* p = nullptr;
    EXPECT_EQ(server.GetBufferPool(4, &p), static_cast<DWORD>(BUFSVC_E_NO_SUCH_POOL));
    // Id 4 above is in range but has no pool, while 25 is refused as an id, hence the two codes.
    EXPECT_EQ(server.ReadBuffer(25, 0, nullptr, 0, &read, 0), static_cast<DWORD>(BUFSVC_E_BAD_POOL_ID));
    ASSERT_EQ(unregisterServer(), S_OK);
    CDSBufferServer unregistered;
    EXPECT_NE(unregistered.Initialize(), 0u);
}

}  // namespace
}  // namespace tvr::comserver::test
