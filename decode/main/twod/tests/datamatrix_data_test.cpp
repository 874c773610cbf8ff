// The data codewords of Data Matrix: crafted codeword streams for each
// encodation and its edges, and symbols of zint and dmtxwrite for the
// forms where this decoder departs from a literal reading of the reader
// it replaces, with ZXingReader reading the same symbols.
#include "dtm_peers.h"

#include "engine/setup_blocks.h"
#include "twod/datamatrix_data.h"
#include "twod/datamatrix_grid.h"
#include "twod/message_2d.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// Base 256 randomising of the codeword at 0-based position p.
int Randomised(int p, int v) { return (v + (149 * (p + 1)) % 255 + 1) % 256; }

// The outcome of one decode: whether the stream was accepted, the message bytes, and the AIM
// modifier. A modifier of 0 is what the table below expects for a stream with no leading FNC1.
struct Decoded {
    bool ok = false;
    std::string bytes;
    char modifier = 0;
};

// Runs one stream through the decoder's shared Message2D state. Message2DStart has to come first,
// as it names the buffer and limit that CodeDtmDecodeData writes under. The buffer is static and
// reused, so the bytes are copied out and a result stays valid after the next call.
Decoded DecodeCodewords(const std::vector<std::uint16_t>& cw) {
    static std::array<std::uint8_t, 2100> buffer;
    Message2DStart(buffer.data(), kMessage2DMax);
    Decoded d;
    d.ok = CodeDtmDecodeData(cw);
    // Copied by length, not as a C string, because a message may contain NUL: codewords 1, 66, 128
    // give three bytes, the first of them 0.
    d.bytes.assign(reinterpret_cast<const char*>(buffer.data()), Message2D.length);
    d.modifier = Message2D.aimModifier;
    return d;
}

// A Base 256 field of `n` bytes from position `at` of the stream: the latch
// is at at - 1.
std::vector<std::uint16_t> Base256Field(int at, const std::string& bytes, bool zeroLength = false) {
    // The randomising depends on the position, so a field built for `at` decodes correctly just
    // there. The cases pass 1, the position after a single latch codeword at 0.
    std::vector<std::uint16_t> out;
    const int n = static_cast<int>(bytes.size());
    int p = at;
    if (zeroLength) {
        // A length of 0 stands for a field that runs to the end of the stream, so nothing may be
        // joined after it.
        out.push_back(static_cast<std::uint16_t>(Randomised(p++, 0)));
    } else if (n < 250) {
        // For three bytes at position 1 the offset is 149 * 2 % 255 + 1 = 44, so the length
        // codeword is 47.
        out.push_back(static_cast<std::uint16_t>(Randomised(p++, n)));
    } else {
        // From 250 bytes on the length takes two codewords, and the data starts one position
        // later. For 300 bytes they are 250 and 50 before randomising, read back as (250 - 249) *
        // 250 + 50.
        out.push_back(static_cast<std::uint16_t>(Randomised(p++, n / 250 + 249)));
        out.push_back(static_cast<std::uint16_t>(Randomised(p++, n % 250)));
    }
    // The cast to an unsigned byte comes before the arithmetic: where char is signed, a byte above
    // 0x7F would be negative and could leave a negative remainder, which is no codeword.
    for (char c : bytes) out.push_back(static_cast<std::uint16_t>(Randomised(p++, static_cast<std::uint8_t>(c))));
    return out;
}

// A C40, Text or X12 pair of three values.
std::vector<std::uint16_t> Pair(int u1, int u2, int u3) {
    // The values are 0 to 39. For example 14, 15, 16 give 22400 + 600 + 16 + 1 = 23017, the
    // codewords 89 and 233 ("ABC" in C40). The largest triple, three 39s, gives 64000, or 250 and
    // 0.
    const int v = 1600 * u1 + 40 * u2 + u3 + 1;
    return {static_cast<std::uint16_t>(v / 256), static_cast<std::uint16_t>(v % 256)};
}

// Nothing is randomised again here, so a Base 256 field in `b` must have been built for the
// position where `a` ends.
std::vector<std::uint16_t> Join(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected strings with an embedded NUL carry an explicit length, which a plain literal would
// lose. Literals are split after a hex escape where the next character is itself a hex digit, as
// the escape would otherwise swallow it.
TEST(DataMatrixData, CraftedCodewordStreams) {
    const std::string b300(300, 'x');
    struct Case {
        const char* name;
        std::vector<std::uint16_t> codewords;
        std::optional<std::string> bytes;  // nullopt: the stream is refused
        char modifier = 0;
    } cases[] = {
        {"ASCII 1 and 128 are NUL and DEL", {1, 66, 128}, std::string("\0A\x7F", 3)},
        {"digit pairs", {130, 229, 142}, "009912"},
        {"pad ends the data", {66, 129, 67, 68}, "A"},
        {"FNC1 first marks GS1, later separates", {232, 50, 232, 51}, "1\x1D" "2", '2'},
        {"FNC1 after a structured-append header is first", {233, 18, 1, 2, 232, 66}, "A", '2'},
        {"Upper Shift", {235, 98, 66}, "\xE1" "A"},
        {"Upper Shift before digits", {235, 130}, std::nullopt},
        {"Upper Shift at the end", {66, 235}, std::nullopt},
        {"structured append takes three codewords", {233, 1, 2, 3, 66}, "A"},
        {"structured append cut short", {66, 233, 1}, std::nullopt},
        {"ECI of one codeword", {241, 4, 66}, "A"},
        {"ECI of two codewords", {241, 130, 1, 66}, "A"},
        {"ECI of three codewords", {241, 200, 1, 2, 66}, "A"},
        {"ECI without its designator", {66, 241}, std::nullopt},
        {"macro 05", {236, 66}, "[)>\x1E" "05\x1D" "A\x1E\x04"},
        {"macro 06", {237, 130}, "[)>\x1E" "06\x1D" "00\x1E\x04"},
        {"reader programming and 242 to 255 add nothing", {234, 66, 242, 255}, "A"},
        {"every codeword 255", std::vector<std::uint16_t>(40, 255), ""},
        {"C40 triple", {230, 89, 233}, "ABC"},
        {"C40 pair 64000 is three 39s", {230, 250, 0}, "ZZZ"},
        {"C40 pair past 64000", {230, 250, 1}, std::nullopt},
        {"C40 last codeword is ASCII", {230, 89, 233, 66}, "ABCA"},
        {"C40 unlatch", {230, 89, 233, 254, 66}, "ABCA"},
        {"C40 Shift 1", Join(Join({230}, Pair(0, 0, 0)), Pair(0, 2, 3)), std::string("\0\0c", 3)},
        {"C40 Shift 2 FNC1 is GS", Join({230}, Pair(1, 27, 3)), "\x1D" " "},
        {"C40 Upper Shift raises the next character", Join({230}, Pair(1, 30, 14)), "\xC1"},
        {"C40 Upper Shift over a shift", Join(Join({230}, Pair(1, 30, 0)), Pair(1, 3, 14)), "\x81" " A"},
        {"C40 Shift 3", Join(Join({230}, Pair(2, 0, 2)), Pair(31, 1, 0)), "\x60" "\x7F" "!"},
        {"C40 Shift 2 value 28", {230, 10, 164}, std::nullopt},
        {"C40 Shift 3 value 32", {230, 17, 132}, std::nullopt},
        {"Text basic set", {239, 89, 233}, "abc"},
        {"Text Shift 3", {239, 16, 188}, "{ "},
        {"Text Upper Shift", {239, 10, 255}, "\xE1"},
        {"latch in the last codeword", {66, 230}, "A"},
        {"X12", {238, 0, 43}, "\r*>"},
        {"X12 unlatch", {238, 0, 43, 254, 66}, "\r*>A"},
        {"X12 value 40", {238, 250, 1}, std::nullopt},
        {"EDIFACT with unlatch last", {240, 4, 32, 223, 66}, "ABCA"},
        {"EDIFACT unlatch as the second value", {240, 5, 240, 66}, "AA"},
        {"EDIFACT unlatch first", {240, 124, 66}, "A"},
        {"EDIFACT two codewords left are ASCII", {240, 66, 67}, "AB"},
        {"Base 256 length 3", Join(Join({231}, Base256Field(1, "xyz")), {66}), "xyzA"},
        {"Base 256 length 0 runs to the end", Join({231}, Base256Field(1, "to the end", true)), "to the end"},
        {"Base 256 two-codeword length", Join({231}, Base256Field(1, b300)), b300},
        {"Base 256 field past the data", {231, static_cast<std::uint16_t>(Randomised(1, 5)), 1, 2}, std::nullopt},
        {"Base 256 length cut short", {231, static_cast<std::uint16_t>(Randomised(1, 251))}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeCodewords(c.codewords);
        EXPECT_EQ(d.ok, c.bytes.has_value());
        // For a refused stream just the refusal is checked; what was written before it is left
        // open.
        if (c.bytes) {
            EXPECT_EQ(d.bytes, *c.bytes);
            EXPECT_EQ(d.modifier, c.modifier);
        }
    }
}

// The offset runs from 1 to 255, so the larger values wrap past 256: at position 0 it is 150, and
// 110 becomes 260 % 256 = 4. The inverse has to undo that wrap as well.
TEST(DataMatrixData, UnrandomisingInvertsTheRandomising) {
    for (int p = 0; p < 1558; p += 7)
        for (int v = 0; v < 256; v += 5)
            ASSERT_EQ(CodeDtmUnrandomize(p, static_cast<std::uint8_t>(Randomised(p, v))), v) << p;
}

// A message past 1999 bytes is cut there; a full area ends in overflow.
TEST(DataMatrixData, MessageLimits) {
    // Codeword 142 is the digit pair "12", so 1050 of them make 2100 digits, more than the message
    // limit.
    std::vector<std::uint16_t> cw(1050, 130 + 12);
    EXPECT_EQ(DecodeCodewords(cw).bytes.size(), kMessage2DMax);
    // One byte more than the limit of 8 given below, so that a digit written past the limit would
    // show in small[8].
    std::array<std::uint8_t, 9> small{};
    Message2DStart(small.data(), 8);
    // Overflow is no refusal: decoding still returns true, and the cut shows in Message2D.overflow
    // alone.
    EXPECT_TRUE(CodeDtmDecodeData(cw));
    EXPECT_EQ(Message2D.length, 8u);
    EXPECT_TRUE(Message2D.overflow);
    EXPECT_EQ(small[8], 0);
}

// Symbols of the outside generators whose reading departs from a literal
// one: the bytes and the AIM identifier, and ZXingReader on the same
// symbol where it defines the same output.
TEST(DataMatrixData, GeneratorFixturesAgreeWithZxing) {
    REQUIRE_PEER("zint");
    REQUIRE_PEER("dmtxwrite");
    REQUIRE_PEER("ZXingReader");
    ScratchDir dir;
    // UTF-8 input. The cases expect one byte per accented letter under ECI 3 and Upper Shift
    // (0xE9, 0xE8), but the two-byte forms unchanged under ECI 26.
    const std::string latin = "caf\xC3\xA9 cr\xC3\xA8me";
    std::string b300;
    // As 37 is odd, the first 256 bytes take each value once, NUL included, and 300 bytes need the
    // two-codeword length.
    for (int i = 0; i < 300; ++i) b300 += static_cast<char>((i * 37 + 11) % 256);
    struct Case {
        const char* name;
        std::string generator;  // "zint OPTIONS" or "dmtxwrite OPTIONS"
        std::string input;
        std::string bytes;
        std::string aim;
        bool zxingBytes = true;  // ZXingReader gives the same bytes
    } cases[] = {
        {"GS1", "zint --gs1", "[01]09501101530003[10]AB-123[21]XYZ", "010950110153000310AB-123\x1D" "21XYZ", "]d2"},
        {"ECI 3", "zint --eci=3", latin, "caf\xE9 cr\xE8me", "]d1", false},
        {"ECI 26", "zint --eci=26", latin, latin, "]d1", false},
        {"structured append", "zint --structapp=1,2", "first of two", "first of two", "]d1"},
        {"Latin-1 by Upper Shift", "zint", latin, "caf\xE9 cr\xE8me", "]d1"},
        {"Base 256 of 300 bytes", "dmtxwrite -e 8", b300, b300, "]d1"},
        {"C40 with shifted characters", "dmtxwrite -e c", "AB!c-d\x01Z", "AB!c-d\x01Z", "]d1"},
        {"Text with shifted characters", "dmtxwrite -e t", "ab!C-D\x01z{", "ab!C-D\x01z{", "]d1"},
        {"macro 05", "zint", "[)>\x1E" "05\x1D" "Macro\x1E\x04", "[)>\x1E" "05\x1D" "Macro\x1E\x04", "]d1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in", c.input);
        const std::string png = dir.path("symbol.png");
        // The generator's first word picks the command form. substr(4) drops "zint" and keeps the
        // options with their leading space, so they can be spliced in after the fixed ones.
        const bool zint = c.generator.rfind("zint", 0) == 0;
        // The symbol is generated twice, as text for this decoder and as an image for ZXingReader.
        // Both runs must share the options that shape the symbol, or the two readers would be
        // compared on different symbols.
        const std::string text =
            RunPeer(zint ? "zint -b 71 --square --dump " + c.generator.substr(4) + " -i " + in
                         : c.generator + " -p " + in).out;
        RunPeer(zint ? "zint -b 71 --square --scale=4 --whitesp=4 --vwhitesp=4 " + c.generator.substr(4) + " -i " +
                           in + " -o " + png
                     : c.generator + " -d 4 -m 16 " + in + " -o " + png);
        ModuleGrid mapping;
        std::string error;
        ASSERT_TRUE(MappingFromText(text, mapping, error)) << error << "\n" << text;
        // CodeDtmDecodeGrid takes no arguments: the mapping and the message buffer must both be
        // set up before it is called.
        LoadDtmMapping(mapping);
        std::array<std::uint8_t, 2100> buffer{};
        Message2DStart(buffer.data(), kMessage2DMax);
        ASSERT_EQ(CodeDtmDecodeGrid(), 1);
        const std::string bytes(reinterpret_cast<const char*>(buffer.data()), Message2D.length);
        EXPECT_EQ(bytes, c.bytes);
        // A modifier of 0 reads as '1', giving "]d1"; the GS1 symbol, with FNC1 first, sets '2'
        // and gives "]d2".
        EXPECT_EQ(std::string("]d") + (Message2D.aimModifier ? Message2D.aimModifier : '1'), c.aim);
        const ZxingRead z = ZxingReads(png);
        // The two ECI cases skip this comparison, identifier included.
        if (c.zxingBytes) {
            EXPECT_EQ(z.bytes, bytes);
            EXPECT_EQ(z.identifier, c.aim);
        }
    }
}

}  // namespace
}  // namespace qdx::testing
