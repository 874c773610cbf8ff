// The ring over in-process memory: geometry, record walk, wrap, overrun,
// clear, and the reader's answers to half-written and oversized records.
#include "le.h"
#include "records.h"
#include "ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tvr::evtlog {
namespace {

using namespace ring_layout;

// Backing store is a vector of 32-bit words, so the shared words that the ring reads and writes
// are aligned. The size is rounded up with a spare word, while `bytes` keeps the exact size that
// layOut() and attach() are told.
struct Memory {
    explicit Memory(std::uint32_t queueSize) : words((queueSize + kOverhead + 3) / 4 + 1, 0), bytes(queueSize + kOverhead) {}
    void* base() { return words.data(); }
    std::vector<std::uint32_t> words;
    std::size_t bytes;
};

struct RingFixture : ::testing::Test {
    // Calling this again within a test replaces the memory and lays the same `ring` out on it. A
    // failed assertion here only leaves make(), not the calling test, and the ring then stays
    // unpublished.
    void make(std::uint32_t queueSize) {
        memory = std::make_unique<Memory>(queueSize);
        ASSERT_TRUE(ring.layOut(memory->base(), memory->bytes, queueSize));
        ring.publish();
    }
    // The tests find `code` again at payload offset 8 and `p1` at offset 12; each event record
    // takes four slots.
    bool appendEvent(std::uint32_t code, std::uint32_t p1 = 0) {
        Payload p;
        eventRecord(p, 1, 2, code, p1, 0);
        return ring.append(p.type, p.bytes.data(), p.length);
    }
    std::uint32_t u32(std::size_t offset) { return shared32(memory->base(), offset).load(); }
    std::unique_ptr<Memory> memory;
    Ring ring;
    EvtLogReadRecord record{};
};

TEST_F(RingFixture, GeometryFollowsQueueSize) {
    struct Case {
        std::uint32_t queueSize, slots, limit;
    };
    // A slot is 8 bytes and the count is rounded down to a power of two: 40000 / 8 = 5000 gives
    // 4096, 100 / 8 = 12 gives 8, and 7 bytes give none. The record limit follows the slot count
    // until it stops at 8192.
    for (const Case c : {Case{32768, 4096, 4096}, Case{40000, 4096, 4096}, Case{131072, 16384, 8192},
                         Case{100, 8, 8}, Case{7, 0, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.queueSize);
        make(c.queueSize);
        EXPECT_EQ(u32(kSlotCount), c.slots);
        EXPECT_EQ(u32(kRecordLimit), c.limit);
        EXPECT_EQ(u32(kWriteIndex), 0u);
        EXPECT_EQ(u32(kReadStart), 0u);
        Ring other;
        EXPECT_TRUE(other.attach(memory->base(), memory->bytes));
        EXPECT_EQ(other.slotCount(), c.slots);
    }
}

TEST_F(RingFixture, AttachRefusesUnmarkedOrMisfitRing) {
    memory = std::make_unique<Memory>(4096);
    ASSERT_TRUE(ring.layOut(memory->base(), memory->bytes, 4096));
    Ring other;
    EXPECT_FALSE(other.attach(memory->base(), memory->bytes)) << "no mark yet";
    ring.publish();
    EXPECT_TRUE(other.attach(memory->base(), memory->bytes));
    EXPECT_FALSE(other.attach(memory->base(), 1024)) << "geometry larger than the memory";
    // 100 slots would fit in this memory, which was laid out for 512, so only the power-of-two
    // rule can refuse them.
    shared32(memory->base(), kSlotCount).store(100);
    EXPECT_FALSE(other.attach(memory->base(), memory->bytes)) << "slot count not a power of two";
}

TEST_F(RingFixture, RecordsComeBackInOrderAndThenNothing) {
    make(4096);
    for (std::uint32_t k = 0; k < 5; ++k) ASSERT_TRUE(appendEvent(0xC1030000 + k, k));
    // A cursor of -1 asks for the start of the readable records; after that each successful read
    // leaves it on the next header.
    LONG cursor = -1;
    for (std::uint32_t k = 0; k < 5; ++k) {
        ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
        EXPECT_EQ(record.type, EVTLOG_RECORD_EVENT);
        EXPECT_EQ(loadLe32(record.payload + 8), 0xC1030000 + k);
        EXPECT_EQ(loadLe32(record.payload + 12), k);
        EXPECT_EQ(cursor, static_cast<LONG>((k + 1) * 4)) << "1 header + 3 payload slots";
    }
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_I_NO_RECORD);
    EXPECT_EQ(cursor, 20);
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_I_NO_RECORD) << "the cursor stays at the write index";
    EXPECT_EQ(cursor, 20);
}

TEST_F(RingFixture, RecordSplitAtTheEndOfTheDataAreaComesBackWhole) {
    make(256);  // 32 slots
    Payload p;
    // 12 bytes before the text and 104 characters make 116, which needs 15 slots of 8 bytes.
    textRecord(p, 7, 8, 0x43EB0000, std::string(104, 'x'));  // 1 + 15 slots
    LONG cursor = -1;
    // Reading after each append keeps the reader from being lapped, as two of these records
    // already fill the ring.
    for (int k = 0; k < 3; ++k) {  // slots 0..47: the third one wraps to the start
        ASSERT_TRUE(ring.append(p.type, p.bytes.data(), p.length));
        ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
    }
    ASSERT_TRUE(appendEvent(1));  // 48..51
    ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
    std::string text(104, 'y');
    // The header is at 52, so payload slots 53..63 end the data area and 64..67 continue at its
    // start. Character 100 is payload byte 112, in slot 67, so the marker shows that the second
    // piece was joined at the right place.
    text[100] = 'E';
    textRecord(p, 7, 8, 0x43EB0001, text);
    ASSERT_TRUE(ring.append(p.type, p.bytes.data(), p.length));  // 52..67: the payload crosses the end
    ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
    EXPECT_EQ(cursor, 68);
    EXPECT_EQ(loadLe32(record.payload + 8), 0x43EB0001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.payload + 12)), text);
}

TEST_F(RingFixture, OverrunIsReportedOnceThenOldestIntactRecord) {
    make(256);  // 32 slots; event records take 4
    // 20 records use 80 slots and the ring keeps the last 32, so reading resumes at slot 48, the
    // header of record 48 / 4 = 12. Records 0 to 11 are lost.
    for (std::uint32_t k = 0; k < 20; ++k) ASSERT_TRUE(appendEvent(0x1000 + k, k));
    LONG cursor = -1;
    // The overrun read delivers no record; it only moves the cursor, and the next call returns the
    // data.
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_W_OVERRUN);
    EXPECT_EQ(cursor, 80 - 32) << "the oldest intact record";
    ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
    EXPECT_EQ(loadLe32(record.payload + 12), 12u);
    for (std::uint32_t k = 13; k < 20; ++k) {
        ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
        EXPECT_EQ(loadLe32(record.payload + 12), k);
    }
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_I_NO_RECORD);
}

TEST_F(RingFixture, OverrunWhileScanningFindsTheNextHeader) {
    make(256);
    Payload p;
    textRecord(p, 0, 0, 1, std::string(40, 'a'));  // 1 + 7 slots: headers at 0, 8, 16, ...
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(ring.append(p.type, p.bytes.data(), p.length));
    ASSERT_TRUE(appendEvent(0x77));  // 40..43
    LONG cursor = 0;  // overwritten: oldest slot 44 - 32 = 12 is a payload slot
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_W_OVERRUN);
    // Slots 12 to 15 are the tail of the record at 8, whose header is gone, so the scan moves on
    // to the header at 16.
    EXPECT_EQ(cursor, 16);
    ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
    EXPECT_EQ(record.type, EVTLOG_RECORD_TEXT);
}

TEST_F(RingFixture, FreeRunningIndexWrapsPast32Bits) {
    make(256);
    // Both indexes start 16 slots before the 32-bit wrap, as if the ring had long been in use. Six
    // records take 24 slots, which leaves the write index at 24 - 16 = 8 and still fits in 32
    // slots without an overrun.
    shared32(memory->base(), kWriteIndex).store(0xFFFFFFF0u);
    shared32(memory->base(), kReadStart).store(0xFFFFFFF0u);
    for (std::uint32_t k = 0; k < 6; ++k) ASSERT_TRUE(appendEvent(0x2000 + k, k));
    EXPECT_EQ(ring.writeIndex(), 8u);
    LONG cursor = -1;
    // As a signed LONG the cursor runs through -12, -8 and -4 to 0, so negative values other than
    // -1 must count as positions.
    for (std::uint32_t k = 0; k < 6; ++k) {
        ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK) << k;
        EXPECT_EQ(loadLe32(record.payload + 12), k);
    }
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_I_NO_RECORD);
    EXPECT_EQ(cursor, 8);
}

TEST_F(RingFixture, BogusCursorAheadOfTheWriterResyncs) {
    make(256);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(appendEvent(5));
    // Only 12 slots were written, so 5000 is a position the writer has not reached. The reader
    // gets the overrun status instead of waiting there, and its cursor is moved to a record it can
    // read.
    LONG cursor = 5000;
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_W_OVERRUN);
    ASSERT_EQ(ring.read(record, cursor), EVTLOG_S_OK);
}

TEST_F(RingFixture, ClearHidesOldRecordsFromNewReadersOnly) {
    make(4096);
    ASSERT_TRUE(appendEvent(1));
    ASSERT_TRUE(appendEvent(2));
    LONG old = 0;
    // clear() returns the write index, two records of four slots, and leaves the data in place.
    // That is why the explicit cursor 0 can still read the first record below.
    EXPECT_EQ(ring.clear(), 8u);
    LONG fresh = -1;
    EXPECT_EQ(ring.read(record, fresh), EVTLOG_I_NO_RECORD);
    ASSERT_EQ(ring.read(record, old), EVTLOG_S_OK);
    EXPECT_EQ(loadLe32(record.payload + 8), 1u);
    ASSERT_TRUE(appendEvent(3));
    // Set back to -1 to act as another new reader, which must start at the record appended after
    // the clear.
    fresh = -1;
    ASSERT_EQ(ring.read(record, fresh), EVTLOG_S_OK);
    EXPECT_EQ(loadLe32(record.payload + 8), 3u);
}

TEST_F(RingFixture, RecordsThatDoNotFitAreDropped) {
    make(128);  // 16 slots: at most 15 per record
    Payload p;
    textRecord(p, 0, 0, 1, std::string(120, 'z'));  // 1 + 17 slots
    EXPECT_FALSE(ring.append(p.type, p.bytes.data(), p.length));
    // A refused record must reserve no slots, or readers would meet a gap that nobody fills.
    EXPECT_EQ(ring.writeIndex(), 0u);
    EXPECT_TRUE(appendEvent(9));
    make(7);
    EXPECT_FALSE(appendEvent(9)) << "no slots at all";
}

TEST_F(RingFixture, HalfWrittenRecordReadsAsNothingNew) {
    make(4096);
    ASSERT_TRUE(appendEvent(1));
    // A writer that reserved its slots and wrote only the sequence so far.
    shared32(memory->base(), kWriteIndex).fetch_add(4);
    // Slot 4 begins with its header word, still zero here, followed by the sequence word, which
    // holds the slot's own index.
    shared32(memory->base(), kData + 4 * 8 + 4).store(4);
    LONG cursor = 4;
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_I_NO_RECORD);
    // The cursor must stay on the unfinished record so that a later read can pick it up once its
    // header is written.
    EXPECT_EQ(cursor, 4);
    // A stale header from an older lap beside the new sequence is no record either.
    shared32(memory->base(), kData + 4 * 8).store(0xFFEB0014u);  // a valid pair for length 20 type 0
    // The header word is valid by itself now, so only the sequence word gives it away: 4096 bytes
    // are 512 slots, and 4 - 512 is the same slot one lap earlier.
    shared32(memory->base(), kData + 4 * 8 + 4).store(4 - 512);
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_I_NO_RECORD);
}

TEST_F(RingFixture, OversizedRecordReportsItsLengthAndKeepsTheCursor) {
    make(4096);
    // A foreign writer's record of 200 bytes (header only matters here).
    const std::uint32_t lt = 200;
    // The upper half of the header word is the complement of the lower half: 200 is 0x00C8, its
    // complement 0xFF37, and the word 0xFF3700C8.
    shared32(memory->base(), kData).store(lt | ((~lt & 0xFFFFu) << 16));
    shared32(memory->base(), kData + 4).store(0);
    // One header slot and 200 / 8 = 25 payload slots.
    shared32(memory->base(), kWriteIndex).store(1 + 25);
    LONG cursor = 0;
    EXPECT_EQ(ring.read(record, cursor), EVTLOG_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(cursor, 0);
    // With this status `type` carries the length of the record that did not fit, not a record
    // type.
    EXPECT_EQ(record.type, 200u);
}

TEST_F(RingFixture, HookFlagIsTheSharedWord) {
    make(4096);
    EXPECT_FALSE(ring.hooked());
    ring.setHooked(true);
    // Read from the memory directly, since other Ring objects attached to it share this word.
    EXPECT_EQ(u32(kHookFlag), 1u);
    ring.setHooked(false);
    EXPECT_EQ(u32(kHookFlag), 0u);
}

}  // namespace
}  // namespace tvr::evtlog
