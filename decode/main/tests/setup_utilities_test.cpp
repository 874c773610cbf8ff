// The shared small routines: decimal formatting, byte packing of string
// items, and the diagnostic formatter.
#include "engine/utilities.h"

#include "tvr/platform/debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace qdx {
namespace {

// The number is padded with zeros to the given count of digits and then terminated. The 'x'
// filling and the reuse of the buffer expose a missing terminator: without one, "00042" would run
// on into the digits of the call before.
TEST(SetupUtilitiesTest, FormatDecimal64PadsAndTerminates) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    FormatDecimal64(1234567890123ull, buffer, 13);
    EXPECT_STREQ(buffer, "1234567890123");
    FormatDecimal64(42, buffer, 5);
    EXPECT_STREQ(buffer, "00042");
    FormatDecimal64(0, buffer, 1);
    EXPECT_STREQ(buffer, "0");
}

// 'B' is 0x42 and '7' is 0x37, giving 0x4237. The odd third character fills only the high half of
// its word, so 0x2222 becomes 0x5122.
TEST(SetupUtilitiesTest, PackingPutsTheFirstCharacterHigh) {
    const std::uint8_t text[] = {'B', '7', 'Q'};
    std::uint16_t words[2] = {0x1111, 0x2222};
    PackBytesToWords(text, words, 3);
    EXPECT_EQ(words[0], 0x4237);
    EXPECT_EQ(words[1], 0x5122) << "the low half of the last word is kept";
    std::uint8_t back[3] = {};
    UnpackWordsToBytes(words, back, 3);
    EXPECT_EQ(std::string(back, back + 3), "B7Q");
}

TEST(SetupUtilitiesTest, DebugPrintConversions) {
    const struct {
        const char* expected;
        void (*print)();
    } cases[] = {
        {"a=7 b=-12 c=65535", [] { DebugPrint("a=%d b=%d c=%u", 7, -12, 0xFFFF); }},
        {"[  42][0042][-0042]", [] { DebugPrint("[%4d][%04d][%05d]", 42, 42, -42); }},
        {"FFFF 17 10 123456789", [] { DebugPrint("%x %o %X %l", 0xFFFF, 15, 16, 123456789); }},
        {"-2000000000", [] { DebugPrint("%l", -2000000000); }},
        {"On Off", [] { DebugPrint("%b%b", 5, 0); }},
        {"Z text q", [] { DebugPrint("%c %s %q", 'Z', "text"); }},
        {"cut", [] { DebugPrint("cut%"); }},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so its text holds that case's output alone.
        tvr::plat::DebugCapture capture;
        c.print();
        const std::u16string got = capture.text();
        EXPECT_EQ(std::string(got.begin(), got.end()), c.expected);
    }
}

}  // namespace
}  // namespace qdx
