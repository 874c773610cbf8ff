// BufferService and its pools in one process: the shared layout read back
// byte for byte, the edge cases of the operations as one table, the
// service's own checks, the space-event marks, and pools whose shared
// header was damaged.
#include "pool_fixture.h"

#include <functional>

namespace tvr::comserver::test {
namespace {

// Handle variables start with this value, and a failed allocation also writes it to its output.
constexpr DWORD kNone = 0xFFFFFFFF;

class BufferPools : public PoolFixture {};

// The numbers pin the layout for 64 blocks of 256 bytes. Records start at 908 + 4 * 64 = 1164,
// after a table with one 4-byte offset per block. Each record takes 292 bytes, so the queue starts
// at 1164 + 64 * 292 = 19852.
TEST_F(BufferPools, APoolIsLaidOutByteForByte) {
    IBufferPool* pool = createPool(64, 256);
    ASSERT_NE(pool, nullptr);
    const DWORD id = poolId(pool);
    EXPECT_EQ(id, 0u);
    RawPool raw(id);
    ASSERT_TRUE(raw.exists());
    EXPECT_EQ(raw.size(), 20132u);
    EXPECT_EQ(raw.blockCount(), 64);
    EXPECT_EQ(raw.blockSize(), 256u);
    EXPECT_EQ(raw.u32(8), id);
    EXPECT_EQ(raw.queue(), 19852u);
    EXPECT_EQ(raw.u32(380), 0u);  // waiter counter
    EXPECT_EQ(raw.u16(384), 0);   // no space event
    for (std::uint32_t i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t rec = raw.record(i);
        EXPECT_EQ(rec, 1164 + 292 * i);
        EXPECT_EQ(raw.u32(rec), i);          // tag
        EXPECT_EQ(raw.u32(rec + 4), 256u);   // capacity
        // The word at 16 links to the next block of a chain, and 0xFFFF means there is none.
        EXPECT_EQ(raw.u16(rec + 16), 0xFFFF);
        EXPECT_EQ(raw.u16(rec + 20), 0);
        EXPECT_EQ(raw.u16(rec + 22), 0xAAAA);
        // The record stores the offset of its own tail guard, the word read on the next line.
        EXPECT_EQ(raw.u32(rec + 24), 286u);
        EXPECT_EQ(raw.u16(rec + 286), 0xAAAA);
    }
    // A fresh queue lists every block in index order, so its head is 0, its last position is 63
    // and both counts are 64.
    const std::uint32_t q = raw.queue();
    EXPECT_EQ(raw.u32(q), 0u);
    EXPECT_EQ(raw.u32(q + 8), 63u);
    EXPECT_EQ(raw.u16(q + 12), 64);
    EXPECT_EQ(raw.u16(q + 14), 64);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(raw.u16(q + 16 + 2 * i), i);

    // Blocks go out in index order; a handle is the pool id's high half
    // and the first block's index.
    DWORD first = kNone, second = kNone;
    // 300 bytes need two blocks of 256, so this buffer takes blocks 0 and 1, the next one starts
    // at block 2, and 64 - 3 = 61 stay free.
    EXPECT_EQ(allocate(pool, 300, &first), S_OK);
    EXPECT_EQ(allocate(pool, 1, &second), S_OK);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(raw.u16(raw.record(0) + 16), 1);  // chain 0 -> 1
    // The word at 18 counts the blocks that follow the first one, so a chain of two holds 1 and a
    // single block holds 0.
    EXPECT_EQ(raw.u16(raw.record(0) + 18), 1);
    EXPECT_EQ(raw.u32(raw.record(1) + 12), 0xFFFFFFFFu);
    EXPECT_EQ(raw.freeCount(), 61);
    EXPECT_EQ(pool->ReleaseBuffer(first), S_OK);
    EXPECT_EQ(pool->ReleaseBuffer(second), S_OK);
    EXPECT_EQ(raw.freeCount(), 64);
    EXPECT_EQ(pool->Release(), 0u);
}

TEST_F(BufferPools, ReleasingTheLastReferenceClosesThePoolAndFreesItsSlot) {
    IBufferPool* pool = createPool(4, 256);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->AddRef(), 2u);
    EXPECT_EQ(pool->Release(), 1u);
    // The shared memory must survive a Release that is not the last one. The view is a temporary,
    // so the check keeps none of its own beyond this statement.
    EXPECT_TRUE(RawPool(0).exists());
    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_FALSE(RawPool(0).exists());
    // The slot can be created again.
    IBufferPool* again = createPool(4, 256);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(poolId(again), 0u);
    again->Release();
}

// The operations' edge cases on a fresh pool of 10 blocks of 256 bytes.
TEST_F(BufferPools, OperationEdgeCases) {
    struct Case {
        const char* what;
        // Each case gets a pool of its own and a raw view of the same memory, so it can compare
        // what the calls return with what the header says.
        std::function<void(IBufferPool*, RawPool&)> run;
    };
    const Case cases[] = {
        {"B takes one block, B + 1 two",
         [](IBufferPool* pool, RawPool& raw) {
             // The free count follows the rounding up to whole blocks: 10 falls to 9 for 256
             // bytes, to 7 for 257 bytes and to 6 for size 0.
             DWORD a = kNone, b = kNone;
             ASSERT_EQ(allocate(pool, 256, &a), S_OK);
             EXPECT_EQ(raw.u16(raw.record(a) + 18), 0);
             EXPECT_EQ(raw.freeCount(), 9);
             ASSERT_EQ(allocate(pool, 257, &b), S_OK);
             EXPECT_EQ(raw.u16(raw.record(b) + 18), 1);
             EXPECT_EQ(raw.freeCount(), 7);
             DWORD c = kNone;
             ASSERT_EQ(allocate(pool, 0, &c), S_OK);  // size 0 still takes a block
             EXPECT_EQ(raw.freeCount(), 6);
         }},
        {"a read one byte short fails and keeps the buffer",
         [](IBufferPool* pool, RawPool&) {
             DWORD h = kNone;
             ASSERT_EQ(allocate(pool, 600, &h), S_OK);
             const auto data = pattern(600, 7);
             ASSERT_EQ(pool->WriteBuffer(h, data.data(), 600), S_OK);
             std::vector<BYTE> out(600);
             // The start value 99 shows that a refused read sets the count to 0 rather than
             // leaving it alone.
             DWORD read = 99;
             EXPECT_EQ(pool->ReadBuffer(out.data(), 599, h, &read), BUFSVC_E_READ_TOO_SMALL);
             EXPECT_EQ(read, 0u);
             DWORD length = 0;
             WORD refs = 0;
             EXPECT_EQ(pool->QueryBuffer(h, &length, &refs), S_OK);
             EXPECT_EQ(length, 600u);
             EXPECT_EQ(refs, 1);
             EXPECT_EQ(pool->ReadBuffer(out.data(), 600, h, &read), S_OK);
             EXPECT_EQ(read, 600u);
             EXPECT_EQ(out, data);
         }},
        {"a shorter rewrite replaces the contents",
         [](IBufferPool* pool, RawPool&) {
             DWORD h = kNone;
             ASSERT_EQ(allocate(pool, 700, &h), S_OK);
             // The first write fills part of three blocks and the second needs only two. The read
             // offers room for 800 bytes, so any leftover of the longer contents would show in the
             // returned length.
             const auto longer = pattern(700, 1), shorter = pattern(260, 2);
             ASSERT_EQ(pool->WriteBuffer(h, longer.data(), 700), S_OK);
             ASSERT_EQ(pool->WriteBuffer(h, shorter.data(), 260), S_OK);
             std::vector<BYTE> out(800);
             DWORD read = 0;
             ASSERT_EQ(pool->ReadBuffer(out.data(), 800, h, &read), S_OK);
             out.resize(read);
             EXPECT_EQ(out, shorter);
         }},
        {"a write longer than the chain is refused",
         [](IBufferPool* pool, RawPool&) {
             DWORD h = kNone;
             ASSERT_EQ(allocate(pool, 300, &h), S_OK);
             // The limit is the capacity of the chain, not the size asked for: 300 bytes got two
             // blocks, so 512 bytes fit and 513 do not.
             const auto data = pattern(513, 3);
             EXPECT_EQ(pool->WriteBuffer(h, data.data(), 513), BUFSVC_E_TOO_LONG);
             EXPECT_EQ(pool->WriteBuffer(h, data.data(), 512), S_OK);
         }},
        {"time-out 0 without room fails and leaves no waiter",
         [](IBufferPool* pool, RawPool& raw) {
             DWORD h = kNone;
             // Nine of the ten blocks are taken, so one is free while 512 bytes need two.
             ASSERT_EQ(allocate(pool, 9 * 256, &h), S_OK);
             DWORD none = 0;
             EXPECT_EQ(allocate(pool, 512, &none, 0), BUFSVC_E_NO_SPACE);
             EXPECT_EQ(none, kNone);
             EXPECT_EQ(raw.waiters(), 0u);
             // The waiter count sits at 16 and the slots follow it at 20. The word at 32 within a
             // slot tells whether it is in use.
             EXPECT_EQ(raw.u32(16 + 4 + 32), 0u);  // slot 0 not in use
             EXPECT_EQ(raw.freeCount(), 1);
             // Twenty blocks can never be free in a pool of ten, so this request runs into its
             // time-out and reports the same status as the one that did not wait.
             EXPECT_EQ(allocate(pool, 20 * 256, &none, 30), BUFSVC_E_NO_SPACE);
         }},
        {"add-ref then two releases free, a third is refused",
         [](IBufferPool* pool, RawPool& raw) {
             DWORD h = kNone;
             ASSERT_EQ(allocate(pool, 10, &h), S_OK);
             EXPECT_EQ(pool->AddRefBuffer(h), S_OK);
             EXPECT_EQ(pool->ReleaseBuffer(h), S_OK);
             // The first release only undoes the added reference, so the block stays allocated and
             // the free count does not move until the second.
             EXPECT_EQ(raw.freeCount(), 9);
             EXPECT_EQ(pool->ReleaseBuffer(h), S_OK);
             EXPECT_EQ(raw.freeCount(), 10);
             EXPECT_EQ(pool->ReleaseBuffer(h), BUFSVC_E_NOT_ALLOCATED);
             EXPECT_EQ(pool->AddRefBuffer(h), BUFSVC_E_NOT_ALLOCATED);
         }},
        {"a handle naming the middle of a chain is not a buffer",
         [](IBufferPool* pool, RawPool& raw) {
             DWORD h = kNone;
             ASSERT_EQ(allocate(pool, 3 * 256, &h), S_OK);
             // The buffer covers three consecutive blocks of a fresh pool, so the next index is a
             // block in use that does not begin a buffer. Releasing it must not cut the chain,
             // hence the free count stays at 7.
             const DWORD middle = h + 1;
             EXPECT_EQ(pool->ReleaseBuffer(middle), BUFSVC_E_NOT_ALLOCATED);
             DWORD length = 0;
             WORD refs = 0;
             EXPECT_EQ(pool->QueryBuffer(middle, &length, &refs), BUFSVC_E_NOT_ALLOCATED);
             EXPECT_EQ(raw.freeCount(), 7);
             EXPECT_EQ(pool->ReleaseBuffer(h), S_OK);
             EXPECT_EQ(raw.freeCount(), 10);
         }},
        {"handles of another pool or beyond N",
         [](IBufferPool* pool, RawPool&) {
             DWORD length = 0;
             WORD refs = 0;
             // The high half of the handle is 1 while this pool has id 0. The handles after it
             // have a high half of 0, so only their index is judged: 10 is the first beyond blocks
             // 0 to 9, and 3 is in range but free.
             EXPECT_EQ(pool->QueryBuffer(0x00010000, &length, &refs), BUFSVC_E_OTHER_POOL);
             EXPECT_EQ(pool->QueryBuffer(10, &length, &refs), BUFSVC_E_BAD_INDEX);
             EXPECT_EQ(pool->ReleaseBuffer(0xFFFF), BUFSVC_E_BAD_INDEX);
             EXPECT_EQ(pool->ReleaseBuffer(3), BUFSVC_E_NOT_ALLOCATED);
         }},
        {"a size whose block count does not fit 16 bits is refused",
         [](IBufferPool* pool, RawPool& raw) {
             DWORD h = 0;
             // This is 65535 full blocks and one more byte, so 65536 blocks, the first count that
             // 16 bits cannot hold.
             EXPECT_EQ(allocate(pool, 0xFFFF * 256 + 1, &h), BUFSVC_E_TOO_LONG);
             // Rounding up in 32 bits would wrap here, since 0xFFFFFFFF + 255 gives 254 and so a
             // count of no blocks. The request has to fail instead of getting a tiny buffer.
             EXPECT_EQ(allocate(pool, 0xFFFFFFFF, &h), BUFSVC_E_TOO_LONG);
             EXPECT_EQ(h, kNone);
             EXPECT_EQ(raw.freeCount(), 10);
         }},
        {"released blocks go out again in release order",
         [](IBufferPool* pool, RawPool&) {
             DWORD h[10];
             // Taking all ten blocks empties the queue, so afterwards it holds only what the two
             // releases put back: block 7, then block 2. The two-block chain therefore starts at 7
             // although 2 is the lower index.
             for (DWORD& x : h) ASSERT_EQ(allocate(pool, 1, &x), S_OK);
             ASSERT_EQ(pool->ReleaseBuffer(h[7]), S_OK);
             ASSERT_EQ(pool->ReleaseBuffer(h[2]), S_OK);
             DWORD chain = kNone;
             ASSERT_EQ(allocate(pool, 400, &chain), S_OK);
             EXPECT_EQ(chain, 7u);
         }},
    };
    // A failed ASSERT inside a case returns only from its lambda, so the pool is still released
    // and the next case again starts with a fresh one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IBufferPool* pool = createPool(10, 256);
        ASSERT_NE(pool, nullptr);
        {
            // The inner scope ends the raw view before the pool's last release, so the view does
            // not outlive the pool into the next case.
            RawPool raw(poolId(pool));
            ASSERT_TRUE(raw.exists());
            c.run(pool, raw);
        }
        EXPECT_EQ(pool->Release(), 0u);
    }
}

TEST_F(BufferPools, TheServiceRefusesWhatItCannotDo) {
    IBufferPool* pool = reinterpret_cast<IBufferPool*>(1);
    // Valid ids run from 0 to 19. The second bad id would turn into 0 if it were cut to 16 bits,
    // and id 5 is in range but has no pool behind it.
    EXPECT_EQ(service_->GetBufferPool(20, &pool), BUFSVC_E_BAD_POOL_ID);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(service_->GetBufferPool(0x00010000, &pool), BUFSVC_E_BAD_POOL_ID);
    EXPECT_EQ(service_->GetBufferPool(5, &pool), BUFSVC_E_NO_SUCH_POOL);
    EXPECT_EQ(service_->Initialize(0), BUFSVC_E_INITIALIZED_TWICE);
    EXPECT_EQ(service_->CreateBufferPool(0, 256, &pool, nullptr, 0, 0), E_INVALIDARG);
    // 65535 blocks of 16777215 bytes come to about 1.1 * 10^12 bytes, far beyond what 32-bit
    // offsets can address.
    EXPECT_EQ(service_->CreateBufferPool(0xFFFF, 0xFFFFFF, &pool, nullptr, 0, 0), E_INVALIDARG);
    // The pool does not create the space event itself, so a name that no existing event carries is
    // refused.
    EXPECT_EQ(service_->CreateBufferPool(4, 256, &pool, u"NoSuchEvent", 2, 1), BUFSVC_E_NO_SPACE_EVENT);
    // The header keeps 260 characters for the name, from 384 up to the marks at 904. A name of 260
    // leaves no room for its terminator.
    const std::u16string longName(260, u'x');
    EXPECT_EQ(service_->CreateBufferPool(4, 256, &pool, longName.c_str(), 2, 1), BUFSVC_E_SPACE_EVENT_NAME);
    EXPECT_FALSE(RawPool(0).exists());  // the failed creations left nothing

    // A service object that was never initialized must refuse to create pools, even with arguments
    // that are otherwise valid.
    IBufferService* fresh = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_BufferService, nullptr, CLSCTX_INPROC_SERVER, IID_IBufferService,
                               reinterpret_cast<void**>(&fresh)),
              S_OK);
    EXPECT_EQ(fresh->CreateBufferPool(4, 256, &pool, nullptr, 0, 0), BUFSVC_E_NOT_INITIALIZED);
    fresh->Release();

    // Twenty pools fill the service's slots.
    std::vector<IBufferPool*> pools;
    // Creation takes the lowest free slot, so the ids come out as 0 to 19 in order and the next
    // creation finds none.
    for (int i = 0; i < 20; ++i) {
        pools.push_back(createPool(1, 16));
        EXPECT_EQ(poolId(pools.back()), static_cast<DWORD>(i));
    }
    EXPECT_EQ(service_->CreateBufferPool(1, 16, &pool, nullptr, 0, 0), BUFSVC_E_NO_FREE_SLOT);
    // An open slot is handed out again without a reference.
    EXPECT_EQ(service_->GetBufferPool(3, &pool), S_OK);
    EXPECT_EQ(pool, pools[3]);
    // Every pool reaches zero with one Release, slot 3 included, which shows that the lookup above
    // added nothing.
    for (IBufferPool* p : pools) EXPECT_EQ(p->Release(), 0u);
}

// Two service objects in one process each build their own pool object, yet handles, contents and
// reference counts live in the shared memory and so are valid through both.
TEST_F(BufferPools, AnotherServiceObjectOpensThePoolAndSharesItsBuffers) {
    IBufferPool* pool = createPool(8, 100);  // 100 % 4 == 0; 101 below is sized from the records
    IBufferService* other = createService();
    ASSERT_NE(other, nullptr);
    IBufferPool* opened = nullptr;
    ASSERT_EQ(other->GetBufferPool(0, &opened), S_OK);
    ASSERT_NE(opened, pool);
    DWORD h = kNone;
    ASSERT_EQ(allocate(pool, 250, &h), S_OK);
    const auto data = pattern(250, 9);
    ASSERT_EQ(pool->WriteBuffer(h, data.data(), 250), S_OK);
    std::vector<BYTE> out(250);
    DWORD read = 0;
    ASSERT_EQ(opened->ReadBuffer(out.data(), 250, h, &read), S_OK);
    EXPECT_EQ(out, data);
    // The buffer is released through the other pool object, and the creator must then see its
    // handle as no longer allocated.
    EXPECT_EQ(opened->ReleaseBuffer(h), S_OK);
    EXPECT_EQ(pool->ReleaseBuffer(h), BUFSVC_E_NOT_ALLOCATED);
    EXPECT_EQ(opened->Release(), 0u);
    other->Release();
    EXPECT_EQ(pool->Release(), 0u);

    // Block sizes that leave 1 when divided by 4 need more than the usual
    // formula: creator and opener size them alike.
    pool = createPool(40, 101);
    RawPool raw(0);
    // With blocks of 256 bytes a record has 292 - 256 = 36 bytes besides the data. Here 101 is
    // rounded up to 104, which gives 140 a record and 908 + 160 + 5600 + 16 + 80 = 6764 in all.
    EXPECT_EQ(raw.size(), 908u + 4 * 40 + 40 * 140 + 16 + 80);
    other = createService();
    ASSERT_EQ(other->GetBufferPool(0, &opened), S_OK);
    // 40 * 101 = 4040 bytes fill every block to its last byte. If creator and opener placed the
    // records differently, the contents read through the other object would not match.
    ASSERT_EQ(allocate(opened, 4040, &h), S_OK);
    const auto all = pattern(4040, 4);
    EXPECT_EQ(opened->WriteBuffer(h, all.data(), 4040), S_OK);
    out.assign(4040, 0);
    EXPECT_EQ(pool->ReadBuffer(out.data(), 4040, h, &read), S_OK);
    EXPECT_EQ(out, all);
    opened->Release();
    other->Release();
    pool->Release();
}

// The marks are 5 and 2: the event is reset when the free count falls to 2 and set when it rises
// above 5. In between it keeps its state.
TEST_F(BufferPools, SpaceEventFollowsTheMarks) {
    // The event must exist before the pool is created. It is a manual-reset event, so the polls in
    // isSet do not consume the signal.
    HANDLE space = CreateEventW(nullptr, TRUE, FALSE, u"PoolSpace");
    ASSERT_NE(space, nullptr);
    IBufferPool* pool = createPool(10, 256, u"PoolSpace", 5, 2);
    ASSERT_NE(pool, nullptr);
    // The marks follow the event name, which takes 260 characters of two bytes from 384, and 384 +
    // 520 = 904.
    EXPECT_EQ(RawPool(0).u16(904), 5);
    EXPECT_EQ(RawPool(0).u16(906), 2);
    const auto isSet = [&] { return WaitForSingleObject(space, 0) == WAIT_OBJECT_0; };
    DWORD h[10];
    // The event is set by hand so that the reset at the low mark can be seen. Nothing has crossed
    // a mark yet.
    SetEvent(space);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(allocate(pool, 1, &h[i]), S_OK);  // free 3
    EXPECT_TRUE(isSet());
    ASSERT_EQ(allocate(pool, 1, &h[7]), S_OK);  // 3 -> 2
    EXPECT_FALSE(isSet());
    // The count climbs from 2 to exactly 5 here, which is not above the high mark, so the event
    // must stay reset.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pool->ReleaseBuffer(h[i]), S_OK);  // free 5
    EXPECT_FALSE(isSet());
    ASSERT_EQ(pool->ReleaseBuffer(h[3]), S_OK);  // 5 -> 6
    EXPECT_TRUE(isSet());

    // Another process's view opens the same event by the stored name.
    IBufferService* other = createService();
    IBufferPool* opened = nullptr;
    ASSERT_EQ(other->GetBufferPool(0, &opened), S_OK);
    DWORD more[4];
    // These allocations go through the opener alone, so the reset shows that it reads the marks
    // from the header and holds the creator's event.
    for (DWORD& x : more) ASSERT_EQ(allocate(opened, 1, &x), S_OK);  // 6 -> 2
    EXPECT_FALSE(isSet());
    opened->Release();
    other->Release();
    pool->Release();
    CloseHandle(space);
}

// A waiter's event is named TVRBS and the pool's counter in hexadecimal. Even with time-out 0 a
// full pool goes through this naming, so the test needs no second thread.
TEST_F(BufferPools, WaiterNamesInUseAreSkipped) {
    IBufferPool* pool = createPool(1, 256);
    DWORD h = kNone;
    ASSERT_EQ(allocate(pool, 1, &h), S_OK);
    // Another pool's waiter holds the name this pool's counter gives next.
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, u"TVRBS0");
    DWORD none = 0;
    EXPECT_EQ(allocate(pool, 1, &none, 0), BUFSVC_E_NO_SPACE);
    // The counter moved past the taken 0 and the used 1, so the next name to be tried is 2.
    EXPECT_EQ(RawPool(0).u32(380), 2u);
    // With ten names in a row taken the allocation gives up.
    std::vector<HANDLE> names;
    // Counter values 2 to 11 give the names ending in 2 to 9, a and b, exactly the ten that the
    // next allocation tries.
    for (unsigned i = 2; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "TVRBS%x", i);
        names.push_back(CreateEventW(nullptr, TRUE, FALSE, str::fromUtf8(name).c_str()));
    }
    EXPECT_EQ(allocate(pool, 1, &none, 0), BUFSVC_E_WAITER_NAME_TAKEN);
    // Giving up on a name must not leave a registered waiter behind.
    EXPECT_EQ(RawPool(0).waiters(), 0u);
    for (HANDLE e : names) CloseHandle(e);
    CloseHandle(taken);
    pool->Release();
}

// A damaged shared header is refused by an opener, and a pool damaged
// after it was opened answers every operation with a pool status.
TEST_F(BufferPools, DamagedPoolsAnswerWithAStatus) {
    struct Case {
        const char* what;
        std::function<void(RawPool&)> damage;
        // True for damage to the fields an opener checks. Damage to the queue, the records or the
        // waiter count passes the opening and is met only by the operations.
        bool openFails;
    };
    // The fixed offsets suit the pool of 8 blocks of 256 bytes created below; the tail guard, for
    // one, is at 286 only for that block size. In the loop case every link points to block 0, so
    // following the chain never reaches an end.
    const Case cases[] = {
        {"N of 0", [](RawPool& r) { r.set16(0, 0); }, true},
        {"B beyond the mapping", [](RawPool& r) { r.set32(4, 100000); }, true},
        {"N beyond the mapping", [](RawPool& r) { r.set16(0, 5000); }, true},
        {"queue offset moved", [](RawPool& r) { r.set32(12, 0xFFFFFFF0); }, true},
        {"queue count above N", [](RawPool& r) { r.set16(r.queue() + 12, 50); }, false},
        {"queue head outside", [](RawPool& r) { r.set32(r.queue(), 4000); }, false},
        {"record offset outside", [](RawPool& r) { for (int i = 0; i < 8; ++i) r.set32(908 + 4 * i, 0x7FFFFFF0); }, false},
        {"head guards damaged", [](RawPool& r) { for (int i = 0; i < 8; ++i) r.set16(r.record(i) + 22, 0); }, false},
        {"tail guards damaged", [](RawPool& r) { for (int i = 0; i < 8; ++i) r.set16(r.record(i) + 286, 1); }, false},
        {"chain loops", [](RawPool& r) { for (int i = 0; i < 8; ++i) r.set16(r.record(i) + 16, 0); }, false},
        {"waiter count above 10", [](RawPool& r) { r.set32(16, 11); }, false},
        {"space event name unterminated", [](RawPool& r) { for (int i = 0; i < 260; ++i) r.set16(384 + 2 * i, 'x'); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IBufferPool* pool = createPool(8, 256);
        ASSERT_NE(pool, nullptr);
        DWORD held = kNone;
        // The buffer is allocated before the damage, so the operations below have a live chain of
        // three blocks to walk through.
        ASSERT_EQ(allocate(pool, 600, &held), S_OK);  // a chain of 0, 1, 2
        {
            RawPool raw(0);
            c.damage(raw);
        }
        IBufferService* other = createService();
        IBufferPool* opened = nullptr;
        // The opener comes after the damage, so it judges the altered header, while the creator's
        // pool object was built from the intact one.
        const HRESULT open = other->GetBufferPool(0, &opened);
        if (c.openFails) {
            EXPECT_EQ(open, BUFSVC_E_DAMAGED);
            EXPECT_EQ(opened, nullptr);
        } else {
            EXPECT_EQ(open, S_OK);
        }
        // The creator's view, and the opener's when it opened, answer
        // every operation with success or a pool status.
        for (IBufferPool* p : {pool, opened}) {
            if (p == nullptr) continue;
            // Only the upper half of the status is compared. 0xC132001B passes as a pool status,
            // while a general error such as E_INVALIDARG, 0x80070057, does not.
            const auto status = [](HRESULT hr) {
                EXPECT_TRUE(hr == S_OK || (static_cast<DWORD>(hr) & 0xFFFF0000) == 0xC1320000) << std::hex << hr;
            };
            const auto data = pattern(600, 5);
            std::vector<BYTE> out(2000);
            DWORD h = 0, read = 0, length = 0;
            WORD refs = 0;
            status(p->WriteBuffer(held, data.data(), 600));
            status(p->ReadBuffer(out.data(), 2000, held, &read));
            // Whatever length the damaged records suggest, the reported count must stay within the
            // 2000 bytes offered.
            EXPECT_LE(read, 2000u);
            status(p->QueryBuffer(held, &length, &refs));
            status(p->AllocateBuffer(300, &h, 0));
            // 3000 bytes need 12 blocks and the pool has 8, so on an intact pool this request
            // would register as a waiter and time out. That takes it through the waiter table,
            // which one of the cases damages.
            status(p->AllocateBuffer(3000, &h, 10));
            status(p->AddRefBuffer(held));
            status(p->ReleaseBuffer(held));
            // One added reference and two releases would free an intact buffer. When the opener's
            // turn comes the handle may be free already, and the refusal it then gets is an
            // accepted pool status.
            status(p->ReleaseBuffer(held));
        }
        if (opened != nullptr) opened->Release();
        other->Release();
        // Closing must work on a damaged pool too, because the next case creates its own pool and
        // looks at it under id 0.
        EXPECT_EQ(pool->Release(), 0u);
    }
}

}  // namespace
}  // namespace tvr::comserver::test
