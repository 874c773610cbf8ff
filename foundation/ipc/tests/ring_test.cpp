// The shared header and the byte ring over in-process memory: the byte
// layout, wrapping at every offset, refusing spoiled headers and rolling a
// cut-short write back.
#include "mailbox_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace tvr::ipc {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& m, std::size_t at) {
    return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}
void setLe32(std::vector<std::uint8_t>& m, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

struct Memory {
    explicit Memory(std::size_t ringBytes) : m(shm::kHeaderSize + ringBytes, 0xEE), ring({m.data(), m.size()}) {
        ring.initialise();
    }
    std::vector<std::uint8_t> m;
    MailboxRing ring;

    std::vector<std::uint8_t> take() {
        std::vector<std::uint8_t> out(ring.oldestLength());
        ring.removeOldest(out);
        return out;
    }
};

TEST(MailboxRing, HeaderIsLittleEndianAtFixedOffsets) {
    EXPECT_EQ(shm::totalSize(1024, 5), 28u + 5 * 1028);
    Memory mem(5140);
    EXPECT_EQ(le32(mem.m, 0), 0u);
    EXPECT_EQ(le32(mem.m, 4), 0u);
    EXPECT_EQ(le32(mem.m, 8), 0u);
    EXPECT_EQ(le32(mem.m, 12), 5140u);
    EXPECT_EQ(le32(mem.m, 16), 5140u);
    EXPECT_EQ(le32(mem.m, 20), 0u);
    EXPECT_EQ(le32(mem.m, 24), 0u);

    const auto msg = bytes(300, 1);
    mem.ring.append(msg);
    EXPECT_EQ(le32(mem.m, 4), 304u);
    EXPECT_EQ(le32(mem.m, 8), 304u);
    EXPECT_EQ(le32(mem.m, 12), 5140u - 304);
    EXPECT_EQ(le32(mem.m, 20), 1u);
    EXPECT_EQ(le32(mem.m, 28), 300u);  // the message's length word, then its bytes
    EXPECT_EQ(std::memcmp(mem.m.data() + 32, msg.data(), msg.size()), 0);
    mem.ring.markClosed();
    EXPECT_EQ(le32(mem.m, 24), 1u);
    EXPECT_TRUE(mem.ring.headerSound());
}

// Every start offset of a small ring: the length word and the bytes wrap
// at each possible place and come back whole.
TEST(MailboxRing, MessagesWrapAtEveryByte) {
    constexpr std::size_t kRing = 23;
    for (std::size_t start = 0; start < kRing; ++start) {
        for (std::size_t length : {1u, 5u, 12u, 19u}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " length " << length);
            Memory mem(kRing);
            // The offsets where a long-running ring would have left them.
            setLe32(mem.m, shm::kReadOffset, static_cast<std::uint32_t>(start));
            setLe32(mem.m, shm::kWriteOffset, static_cast<std::uint32_t>(start));
            ASSERT_TRUE(mem.ring.headerSound());

            const auto msg = bytes(length, static_cast<std::uint8_t>(start));
            ASSERT_TRUE(mem.ring.fits(length));
            mem.ring.append(msg);
            ASSERT_TRUE(mem.ring.headerSound());
            EXPECT_EQ(mem.ring.messageCount(), 1u);
            EXPECT_EQ(mem.take(), msg);
            EXPECT_TRUE(mem.ring.headerSound());
            EXPECT_EQ(mem.ring.messageCount(), 0u);
            EXPECT_EQ(mem.ring.bytesFree(), kRing);
        }
    }
}

TEST(MailboxRing, FillsExactlyAndKeepsOrder) {
    Memory mem(3 * 14);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(bytes(10, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(mem.ring.fits(10));
        mem.ring.append(sent.back());
    }
    EXPECT_FALSE(mem.ring.fits(1));
    EXPECT_EQ(mem.ring.bytesFree(), 0u);
    EXPECT_TRUE(mem.ring.headerSound());
    // Round and round: the offsets keep moving past the end.
    for (int i = 3; i < 40; ++i) {
        EXPECT_EQ(mem.take(), sent.front());
        sent.erase(sent.begin());
        sent.push_back(bytes(10, static_cast<std::uint8_t>(i)));
        mem.ring.append(sent.back());
        ASSERT_TRUE(mem.ring.headerSound());
    }
}

// Each field spoiled in turn: the header is refused, never trusted.
TEST(MailboxRing, SpoiledHeadersAreRefused) {
    struct Case {
        const char* what;
        std::size_t field;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"read offset beyond the ring", shm::kReadOffset, 100},
        {"write offset out of step", shm::kWriteOffset, 3},
        {"more used than the ring", shm::kBytesUsed, 101},
        {"free and used disagree", shm::kBytesFree, 50},
        {"capacity larger than the mapping", shm::kCapacity, 0x7FFFFFFF},
        {"capacity smaller than the mapping", shm::kCapacity, 60},
        {"more messages than bytes", shm::kMessageCount, 9},
        {"no messages but bytes used", shm::kMessageCount, 0},
        {"closed flag not a flag", shm::kClosed, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Memory mem(100);
        mem.ring.append(bytes(20, 3));
        ASSERT_TRUE(mem.ring.headerSound());
        setLe32(mem.m, c.field, c.value);
        EXPECT_FALSE(mem.ring.headerSound());
    }
    // A length word that claims more than the ring holds reads as no message.
    Memory mem(100);
    mem.ring.append(bytes(20, 3));
    setLe32(mem.m, shm::kHeaderSize, 90);
    EXPECT_TRUE(mem.ring.headerSound());
    EXPECT_EQ(mem.ring.oldestLength(), 0u);
    setLe32(mem.m, shm::kHeaderSize, 0);
    EXPECT_EQ(mem.ring.oldestLength(), 0u);
}

// A writer that died part-way through the header: each torn state rolls
// back to the messages already counted, which stay readable.
TEST(MailboxRing, RepairRollsBackATornWrite) {
    for (int fieldsWritten = 0; fieldsWritten <= 3; ++fieldsWritten) {
        SCOPED_TRACE(fieldsWritten);
        Memory mem(200);
        const auto kept = bytes(30, 9);
        mem.ring.append(kept);
        // Copy of a second message's length and bytes, then some of
        // write offset, used and free: the count is never reached.
        std::vector<std::uint8_t> before = mem.m;
        mem.ring.append(bytes(40, 1));
        std::vector<std::uint8_t> torn = before;
        std::memcpy(torn.data() + shm::kHeaderSize, mem.m.data() + shm::kHeaderSize, 200);
        const std::size_t fields[] = {shm::kWriteOffset, shm::kBytesUsed, shm::kBytesFree};
        for (int f = 0; f < fieldsWritten; ++f) setLe32(torn, fields[f], le32(mem.m, fields[f]));
        mem.m = torn;
        MailboxRing ring({mem.m.data(), mem.m.size()});
        EXPECT_EQ(ring.repair(), fieldsWritten != 0);
        ASSERT_TRUE(ring.headerSound());
        EXPECT_EQ(ring.messageCount(), 1u);
        std::vector<std::uint8_t> out(ring.oldestLength());
        ring.removeOldest(out);
        EXPECT_EQ(out, kept);
    }
}

TEST(MailboxRing, RepairEmptiesARingBeyondSaving) {
    Memory mem(100);
    mem.ring.append(bytes(20, 3));
    mem.ring.markClosed();
    setLe32(mem.m, shm::kHeaderSize, 500);  // the length word of the only message
    setLe32(mem.m, shm::kCapacity, 12345);
    EXPECT_TRUE(mem.ring.repair());
    EXPECT_TRUE(mem.ring.headerSound());
    EXPECT_EQ(mem.ring.messageCount(), 0u);
    EXPECT_EQ(mem.ring.bytesFree(), 100u);
    EXPECT_TRUE(mem.ring.closed());
    EXPECT_FALSE(mem.ring.repair());
}

}  // namespace
}  // namespace tvr::ipc
