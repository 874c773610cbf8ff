// Byte layouts of the four record payloads and their cuts.
#include "le.h"
#include "records.h"

#include "TVREventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tvr::evtlog {
namespace {

// Five little-endian 32-bit fields make up the 20 bytes, with the code at offset 8 and the two
// parameters at 12 and 16.
TEST(Records, EventCarriesCodeAndParameters) {
    Payload p;
    eventRecord(p, 0x11223344, 0x55, 0xC1030000, 7, 0xFFFFFFFF);
    EXPECT_EQ(p.type, EVTLOG_RECORD_EVENT);
    ASSERT_EQ(p.length, 20u);
    EXPECT_EQ(loadLe32(p.bytes.data()), 0x11223344u);
    EXPECT_EQ(loadLe32(p.bytes.data() + 4), 0x55u);
    EXPECT_EQ(loadLe32(p.bytes.data() + 8), 0xC1030000u);
    EXPECT_EQ(loadLe32(p.bytes.data() + 12), 7u);
    EXPECT_EQ(loadLe32(p.bytes.data() + 16), 0xFFFFFFFFu);
}

// The length is 12 bytes of header plus the text and its NUL: 5 characters give 18, and 127 give
// the largest payload, 140. A longer text keeps its first 119 characters followed by "...\n", 123
// in all, yet the length stays 140, so the bytes left over must be zero.
TEST(Records, TextIsKeptWholeUpTo127CharactersAndCutBeyond) {
    struct Case {
        std::size_t chars;
        std::uint32_t length;
        std::size_t keptChars;
        bool cut;
    };
    for (const Case c : {Case{0, 13, 0, false}, Case{5, 18, 5, false}, Case{127, 140, 127, false},
                         Case{128, 140, 123, true}, Case{500, 140, 123, true}}) {
        SCOPED_TRACE(c.chars);
        std::string text(c.chars, 'a');
        // A repeating alphabet rather than a single letter, so that a cut in the wrong place
        // changes the text.
        for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + k % 26);
        Payload p;
        // Dirties the payload first; bytes that textRecord counts in the length but does not write
        // would show up as 0xEE.
        p.bytes.fill(0xEE);
        textRecord(p, 1, 2, 0x43EB0000, text);
        EXPECT_EQ(p.type, EVTLOG_RECORD_TEXT);
        ASSERT_EQ(p.length, c.length);
        EXPECT_EQ(loadLe32(p.bytes.data() + 8), 0x43EB0000u);
        const char* stored = reinterpret_cast<const char*>(p.bytes.data() + 12);
        const std::string expected = c.cut ? text.substr(0, 119) + "...\n" : text;
        EXPECT_EQ(std::string(stored), expected);
        // Nothing but zeros after the NUL, up to the end of the payload.
        EXPECT_TRUE(std::all_of(p.bytes.begin() + 12 + expected.size(), p.bytes.begin() + p.length,
                                [](std::uint8_t b) { return b == 0; }));
    }
}

// A 32-byte header (count at 12, item size at 14, cut flag at 15, tag at 16) comes before at most
// 128 bytes of data. The stored count covers whole items only, though the data is filled to the
// limit: 100 items of 3 bytes store 128 bytes but count 42, which is 126 bytes, and one item of
// 300 bytes counts as 0. Exactly 32 x 4 = 128 bytes is not a cut.
TEST(Records, BinaryCutsTo128BytesAndKeepsWholeItems) {
    struct Case {
        std::uint16_t count, itemSize, storedCount;
        std::uint8_t truncated;
        std::uint32_t dataBytes;
    };
    for (const Case c : {Case{10, 1, 10, 0, 10}, Case{32, 4, 32, 0, 128}, Case{100, 4, 32, 1, 128},
                         Case{100, 3, 42, 1, 128}, Case{0, 0, 0, 0, 0}, Case{1, 300, 0, 1, 128}}) {
        SCOPED_TRACE(std::to_string(c.count) + "x" + std::to_string(c.itemSize));
        std::string data(std::size_t{c.count} * c.itemSize, '\0');
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k);
        Payload p;
        binaryRecord(p, 1, 2, 0x812E0001, c.count, c.itemSize, data.data(), "tag");
        EXPECT_EQ(p.type, EVTLOG_RECORD_BINARY);
        ASSERT_EQ(p.length, 32 + c.dataBytes);
        EXPECT_EQ(loadLe32(p.bytes.data() + 8), 0x812E0001u);
        EXPECT_EQ(loadLe16(p.bytes.data() + 12), c.storedCount);
        // The item size has a single byte in the record, so 300 is stored as its low byte, 44.
        EXPECT_EQ(p.bytes[14], static_cast<std::uint8_t>(c.itemSize));
        EXPECT_EQ(p.bytes[15], c.truncated);
        EXPECT_STREQ(reinterpret_cast<const char*>(p.bytes.data() + 16), "tag");
        EXPECT_EQ(0, std::memcmp(p.bytes.data() + 32, data.data(), c.dataBytes));
    }
}

// The tag field is 16 bytes including its NUL, which leaves 15 characters.
TEST(Records, BinaryTagIsCutTo15CharactersOrZeroWithoutOne) {
    Payload p;
    binaryRecord(p, 0, 0, 1, 1, 1, "x", "0123456789abcdefXYZ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes.data() + 16)), "0123456789abcde");
    // The payload still holds the tag of the call before, so the zeros prove that a null tag
    // clears the field and does not just skip it.
    binaryRecord(p, 0, 0, 1, 1, 1, "x", nullptr);
    EXPECT_TRUE(std::all_of(p.bytes.begin() + 16, p.bytes.begin() + 32, [](std::uint8_t b) { return b == 0; }));
}

// Without a code the text starts at offset 8, not 12. The length is those 8 bytes, 20 characters
// and the NUL, 29 in all.
TEST(Records, MessageHasNoCode) {
    Payload p;
    messageRecord(p, 9, 10, "TVREventLog started\n");
    EXPECT_EQ(p.type, EVTLOG_RECORD_MESSAGE);
    EXPECT_EQ(p.length, 9u + 20u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.bytes.data() + 8), "TVREventLog started\n");
}

}  // namespace
}  // namespace tvr::evtlog
