// QR Code decoding below the module matrix: the format BCH code, the
// version information table, block correction and interleaving, and the
// data segments, on codeword streams built in the test.
#include "qr_test_encoder.h"

#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/qr_blocks.h"
#include "twod/qr_data.h"
#include "twod/qr_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// The 32 format code words, by long division with x^10 + x^8 + x^5 + x^4 + x^2 + x + 1.
std::vector<std::uint16_t> FormatCodeWords() {
    std::vector<std::uint16_t> out;
    for (unsigned data = 0; data < 32; ++data) {
        // The five data bits start above ten zero bits. The division clears them from bit 14 down
        // and leaves ten check bits in r. For data 1, r is 0x400, bit 10 is set, and the XOR with
        // 0x537 leaves 0x137, so the code word is 0x537.
        unsigned r = data << 10;
        for (int bit = 14; bit >= 10; --bit)
            if (r >> bit & 1u) r ^= 0x537u << (bit - 10);
        // The remainder is below 0x400 and so cannot overlap the data bits. Words are pushed in
        // data order, so the index of a word is its five data bits, which the model test relies
        // on.
        out.push_back(static_cast<std::uint16_t>(data << 10 | r));
    }
    return out;
}

// Walks all 15-bit error patterns of weight 0 to 4 over the 32 words. Code words differ in at
// least 7 bits, so up to three errors leave the sent word the nearest one, while with four another
// word may be just three bits away.
TEST(QrFormat, EveryWordWithUpToThreeWrongBitsDecodesToItself) {
    int fourBitsFail = 0, fourBitsOther = 0;
    for (std::uint16_t word : FormatCodeWords()) {
        for (unsigned flips = 0; flips < 0x8000; ++flips) {
            const int wrong = std::popcount(flips);
            if (wrong > 4) continue;
            // CodeQrFormatBch corrects its argument in place, so each pattern works on a fresh
            // copy and word stays intact for the comparison.
            std::uint16_t w = static_cast<std::uint16_t>(word ^ flips);
            const bool ok = CodeQrFormatBch(&w) != 0;
            if (wrong <= 3) {
                ASSERT_TRUE(ok) << std::hex << word << " flips " << flips;
                ASSERT_EQ(w, word) << std::hex << word << " flips " << flips;
                continue;
            }
            // Four wrong bits never give the word back: they fail or lie
            // within 3 bits of another code word.
            ASSERT_TRUE(!ok || w != word);
            (ok ? fourBitsOther : fourBitsFail)++;
        }
    }
    // What four bits do, recorded: 32 x 1365 patterns.
    EXPECT_EQ(fourBitsFail + fourBitsOther, 32 * 1365);
    // The split between failures and wrong words is recorded, not fixed. The test only asks that
    // both outcomes occur, so a changed decoder shows up in the recorded numbers first.
    RecordProperty("four_bits_fail", fourBitsFail);
    RecordProperty("four_bits_other_word", fourBitsOther);
    EXPECT_GT(fourBitsOther, 0);
    EXPECT_GT(fourBitsFail, 0);
}

// The same format word is passed three times, each copy with its own damage. Two readable copies
// are enough, and the mask XORed over them tells Model 1 from Model 2.
TEST(QrFormat, ModelRuleTwoOfThreeWords) {
    const auto words = FormatCodeWords();
    const std::uint16_t value = words[0b11101];  // level Q (11), mask 5
    struct Case {
        const char* what;
        std::uint16_t mask;
        std::uint16_t bad1, bad2, bad3;  // flips of words 1 to 3
        bool decodes;
        int model;
    };
    const Case cases[] = {
        {"Model 2 clean", kQrModel2FormatMask, 0, 0, 0, true, 2},
        {"Model 1 clean", kQrModel1FormatMask, 0, 0, 0, true, 1},
        {"Model 2, word 1 beyond correction", kQrModel2FormatMask, 0x000F, 0, 0, true, 2},
        {"Model 2, words 1 and 2 beyond correction", kQrModel2FormatMask, 0x000F, 0x00F0, 0, false, 0},
        {"Model 1, word 3 beyond correction", kQrModel1FormatMask, 0, 0, 0x0F00, true, 1},
        {"Model 2, three bits wrong in each", kQrModel2FormatMask, 0x0007, 0x0070, 0x0700, true, 2},
    };
    for (const Case& c : cases) {
        // The state is cleared for each case, so that model, level and mask left by an earlier
        // case cannot satisfy the checks below.
        QrDecodeState = {};
        const auto w = static_cast<std::uint16_t>(value ^ c.mask);
        const bool ok = CodeQrFormatFromWords(static_cast<std::uint16_t>(w ^ c.bad1), static_cast<std::uint16_t>(w ^ c.bad2),
                                              static_cast<std::uint16_t>(w ^ c.bad3));
        EXPECT_EQ(ok, c.decodes) << c.what;
        // A refused format is judged by the return value alone; the model 0 in that row is a
        // filler and is not compared.
        if (!ok) continue;
        EXPECT_EQ(QrDecodeState.model, c.model) << c.what;
        EXPECT_EQ(QrDecodeState.level, 3) << c.what;
        EXPECT_EQ(QrDecodeState.mask, 5) << c.what;
    }
}

TEST(QrVersionInfo, TableRegeneratedAndMatchedWithTwoWrongBits) {
    for (int v = 7; v <= 40; ++v) {
        // Long division by x^12 + x^11 + x^10 + x^9 + x^8 + x^5 + x^2 + 1.
        std::uint32_t r = static_cast<std::uint32_t>(v) << 12;
        // For version 7, r starts as 0x7000. Bit 14 is the first one set, and XOR with 0x1F25 << 2
        // = 0x7C94 leaves 0x0C94 with bits 13 and 12 clear. The word is then 0x7000 | 0x0C94 =
        // 0x7C94.
        for (int bit = 17; bit >= 12; --bit)
            if (r >> bit & 1u) r ^= 0x1F25u << (bit - 12);
        EXPECT_EQ(QrVersionInfoWord(v), static_cast<std::uint32_t>(v) << 12 | r) << v;
    }
    EXPECT_EQ(QrVersionInfoWord(7), 0x07C94u);  // the standard's first entry
    EXPECT_EQ(QrVersionInfoWord(40), 0x28C69u);
    // Symbols below version 7 carry no version information, and the lookup answers 0 for them.
    EXPECT_EQ(QrVersionInfoWord(6), 0u);
    for (int v = 7; v <= 40; ++v) {
        const std::uint32_t w = QrVersionInfoWord(v);
        // An intact first block settles the version even though the second holds nothing useful.
        EXPECT_EQ(QrMatchVersionInfo(w, 0), v);
        // The first block has all 18 bits set and must match no version, so the answer has to come
        // from the second, with bits 17 and 0 flipped.
        EXPECT_EQ(QrMatchVersionInfo(0x3FFFF, w ^ 0x20001u), v) << "two wrong bits in block 2";
        // The version words lie at least 8 bits apart, so three errors could still be resolved,
        // but the matcher is held to a limit of two and reports 0 beyond it.
        EXPECT_EQ(QrMatchVersionInfo(w ^ 0x00103u, w ^ 0x30004u), 0) << "three wrong bits in each block";
    }
}

// The standard's "01234567" at 1-M.
const std::vector<std::uint8_t> kExampleData{16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17};
// Ten parity codewords follow the 16 data codewords, which lets a block of 26 recover from five
// wrong ones.
const std::vector<std::uint8_t> kExampleEcc{165, 36, 212, 193, 237, 54, 199, 135, 44, 85};

TEST(QrCorrection, TheStandardExampleAndItsCapacity) {
    // The test encoder is checked against the published parity first, because the later tests
    // build their streams with it.
    EXPECT_EQ(QrParity(kExampleData, 10), kExampleEcc);
    std::vector<std::uint8_t> block = kExampleData;
    block.insert(block.end(), kExampleEcc.begin(), kExampleEcc.end());
    std::vector<std::uint8_t> damaged = block;
    // Positions 0, 7 and 12 are data, 20 and 25 are parity. Errors in either part use up the same
    // capacity of five.
    for (int k : {0, 7, 12, 20, 25}) damaged[static_cast<std::size_t>(k)] ^= 0x5A;  // t = 5
    EXPECT_EQ(CodeQrRsCorrect(damaged, 16, 10), 1);
    EXPECT_EQ(Decode2DSuccess, 1);
    EXPECT_TRUE(std::equal(kExampleData.begin(), kExampleData.end(), damaged.begin()));
    EXPECT_EQ(damaged[20], block[20] ^ 0x5A) << "error-correction codewords are not written back";
    damaged = block;
    // Six errors exceed the capacity. The correction must then report failure in both the return
    // value and Decode2DSuccess, and leave the block as it received it.
    for (int k : {0, 3, 7, 12, 20, 25}) damaged[static_cast<std::size_t>(k)] ^= 0x33;  // t + 1
    const std::vector<std::uint8_t> before = damaged;
    EXPECT_EQ(CodeQrRsCorrect(damaged, 16, 10), 0);
    EXPECT_EQ(Decode2DSuccess, 0);
    EXPECT_EQ(damaged, before);

    // Message2D is shared state. It is saved here and put back at the end, so that it does not go
    // on describing the local area after the test returns.
    Message2DRecord kept = Message2D;
    std::vector<std::uint8_t> area(32);
    Message2DStart(area.data(), 32);
    // The codewords 16 and 32 open with the bits 0001 for numeric mode and 0000001000 for a count
    // of eight, and the digits follow in groups of three.
    EXPECT_EQ(CodeQrDecodeData(kExampleData, 2, 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data()), Message2D.length), "01234567");
    Message2D = kept;
}

// Builds a Model 2 codeword stream of a layout: block data from `data`,
// parity from the test encoder, interleaved as a symbol lays them out.
std::vector<std::uint8_t> Interleave(const QrBlockLayout& layout, const std::vector<std::uint8_t>& data) {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t at = 0;
    for (int b = 0; b < layout.blockCount(); ++b) {
        // Blocks are numbered through both groups, those of the first group before those of the
        // second, and each takes the next run of data codewords.
        const QrBlockGroup& g = b < layout.first.blocks ? layout.first : layout.second;
        blocks.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + g.data));
        at += g.data;
    }
    // Both groups share one parity length, so it is taken from the first. At 5-Q, 134 codewords
    // less 62 of data leave 72 for four blocks, 18 each.
    const int e = layout.first.total - layout.first.data;
    std::vector<std::uint8_t> out;
    // Codewords are taken column by column across the blocks. The loop runs to the longer data
    // length, and a block that has already ended is skipped.
    for (std::size_t j = 0; j < std::max(layout.first.data, layout.second.data); ++j)
        for (const auto& b : blocks)
            if (j < b.size()) out.push_back(b[j]);
    std::vector<std::vector<std::uint8_t>> parity;
    for (const auto& b : blocks) parity.push_back(QrParity(b, e));
    // Parity starts after the whole data part and is interleaved in the same way; all blocks have
    // equal parity, so none needs skipping.
    for (int j = 0; j < e; ++j)
        for (const auto& p : parity) out.push_back(p[static_cast<std::size_t>(j)]);
    return out;
}

TEST(QrCorrection, Version5QBlocksComeBackInOrder) {
    const QrBlockLayout& layout = *QrModel2Blocks(5, 3);
    ASSERT_EQ(layout.first.blocks, 2);
    ASSERT_EQ(layout.first.data, 15);
    ASSERT_EQ(layout.second.blocks, 2);
    ASSERT_EQ(layout.second.data, 16);
    std::vector<std::uint8_t> data(62);
    // Each data codeword holds its own index, so a value in the stream shows where it came from.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> stream = Interleave(layout, data);
    ASSERT_EQ(stream.size(), 134u);
    // Four blocks of at least 15 codewords fill positions 0 to 59. Position 60 is the sixteenth
    // codeword of the third block, which starts at 30, hence 45; the fourth block covers 46 to 61
    // and ends in 61.
    EXPECT_EQ(stream[60], 45) << "the longer blocks' last data codewords follow the interleaved ones";
    EXPECT_EQ(stream[61], 61);
    stream[60] ^= 0xFF;
    // The last codeword of the stream is parity of the fourth block, so this error lands in a
    // different block from the one before.
    stream[133] ^= 0x01;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(QrCorrectModel2Blocks(stream, layout, out));
    EXPECT_EQ(out, data);
}

TEST(QrCorrection, EveryLayoutCorrectsTAndRefusesTPlusOne) {
    // The fixed seed keeps the run repeatable. With t + 1 errors a damaged block can, for some
    // patterns, fall within reach of another code word, so fresh random data each run could give a
    // different outcome.
    std::mt19937 rng(28);
    for (int version = 1; version <= 14; ++version) {
        for (int level = 0; level < 4; ++level) {
            const QrBlockLayout& layout = *QrModel2Blocks(version, level);
            const int totals = layout.first.blocks * layout.first.total + layout.second.blocks * layout.second.total;
            ASSERT_EQ(totals, layout.totalCodewords) << version << "/" << level;
            ASSERT_EQ(layout.second.blocks == 0 || layout.second.total == layout.first.total + 1, true);
            std::vector<std::uint8_t> data(static_cast<std::size_t>(layout.dataCodewords()));
            for (auto& d : data) d = static_cast<std::uint8_t>(rng());
            const std::vector<std::uint8_t> clean = Interleave(layout, data);
            const int blocks = layout.blockCount();
            // Half the parity length, rounded down, is the number of wrong codewords a block can
            // recover: (26 - 16) / 2 = 5 at 1-M.
            const int t = (layout.first.total - layout.first.data) / 2;
            for (int extra = 0; extra <= 1; ++extra) {
                std::vector<std::uint8_t> stream = clean;
                // t (or t + 1) codewords of every block: every block's
                // first codewords sit at j x blocks + b.
                for (int b = 0; b < blocks; ++b)
                    for (int j = 0; j < t + extra; ++j)
                        stream[static_cast<std::size_t>(j * blocks + b)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                std::vector<std::uint8_t> out;
                const bool ok = QrCorrectModel2Blocks(stream, layout, out);
                // With one error too many in the blocks the whole correction must fail; the output
                // is compared only after success.
                EXPECT_EQ(ok, extra == 0) << "version " << version << " level " << level << " errors t+" << extra;
                if (ok) {
                    EXPECT_EQ(out, data);
                }
            }
        }
    }
}

// Data segments decoded into an area exactly as large as `capacity`.
struct Decoded {
    bool ok = false;
    std::string bytes;
    // The modifier stays 0 unless the data holds an FNC1 mode, which sets '3' for first position
    // or '5' for second.
    char modifier = 0;
};
// The area has exactly the given capacity, so a length above it would mean data beyond its end.
// Bytes are collected even when decoding fails, so that callers can inspect partial output.
Decoded DecodeStream(const std::vector<std::uint8_t>& cw, int version, std::uint32_t capacity = 64, int model = 2) {
    std::vector<std::uint8_t> area(capacity);
    Message2DStart(area.data(), capacity);
    Decoded d;
    d.ok = CodeQrDecodeData(cw, model, version) == 1;
    d.bytes.assign(reinterpret_cast<char*>(area.data()), Message2D.length);
    d.modifier = Message2D.aimModifier;
    // Detaches the shared record from the area, which is destroyed on return. This must come after
    // the length and modifier have been copied.
    Message2DStart(nullptr, 0);
    return d;
}

TEST(QrData, SegmentsAndTheModesThatEndedTheData) {
    struct Case {
        const char* what;
        QrBits bits;
        int version;
        bool ok;
        std::string bytes;
        char modifier;
    };
    // Each put gives a value and its bit width. Alphanumeric pairs are first x 45 + second, so AB
    // is 10 x 45 + 11 = 461. Kanji packs a Shift JIS pair into 13 bits: 0x935F - 0x8140 = 0x121F,
    // and 0x12 x 0xC0 + 0x1F = 0x0D9F. The largest valid pair is 44 x 45 + 44 = 2024, so 2025 must
    // fail.
    const std::vector<Case> cases = {
        {"4 digits read 10 + 4 bits", QrBits().put(1, 4).put(4, 10).put(123, 10).put(4, 4), 1, true, "1234", 0},
        {"5 digits read 10 + 7 bits", QrBits().put(1, 4).put(5, 10).put(123, 10).put(45, 7), 1, true, "12345", 0},
        {"12-bit count from version 10", QrBits().put(1, 4).put(2, 12).put(42, 7), 10, true, "42", 0},
        {"odd alphanumeric ends with 6 bits", QrBits().put(2, 4).put(3, 9).put(10 * 45 + 11, 11).put(36, 6), 1, true,
         "AB ", 0},
        {"16-bit byte count from version 10", QrBits().put(4, 4).put(2, 16).put('h', 8).put('i', 8), 10, true, "hi", 0},
        {"Kanji: 8-bit count, Shift JIS pairs", QrBits().put(8, 4).put(2, 8).put(0x0D9F, 13).put(0x1AAA, 13), 1, true,
         "\x93\x5f\xe4\xaa", 0},
        {"Kanji: 10-bit count from version 10", QrBits().put(8, 4).put(1, 10).put(0, 13), 10, true, "\x81\x40", 0},
        {"structured append skips its header",
         QrBits().put(3, 4).put(0x12, 8).put(0xAB, 8).put(4, 4).put(1, 8).put('Z', 8), 1, true, "Z", 0},
        {"FNC1 first: GS1, % is GS and %% is %",
         QrBits().put(5, 4).put(2, 4).put(6, 9).put(1 * 45 + 38, 11).put(10 * 45 + 38, 11).put(38 * 45 + 2, 11), 1, true,
         "1\x1d" "A%2", '3'},
        {"FNC1 second: the application indicator first", QrBits().put(9, 4).put(37, 8).put(4, 4).put(1, 8).put('x', 8), 1,
         true, "37x", '5'},
        {"FNC1 second: a letter indicator", QrBits().put(9, 4).put('a' + 100, 8).put(4, 4).put(1, 8).put('x', 8), 1, true,
         "ax", '5'},
        {"ECI designator consumed, bytes unchanged",
         QrBits().put(7, 4).put(26, 8).put(4, 4).put(2, 8).put(0xC3, 8).put(0xA9, 8), 1, true, "\xc3\xa9", 0},
        {"two-byte ECI designator", QrBits().put(7, 4).put(0x8000 | 900, 16).put(4, 4).put(1, 8).put('q', 8), 1, true,
         "q", 0},
        {"an unassigned mode fails", QrBits().put(4, 4).put(1, 8).put('a', 8).put(0xB, 4), 1, false, "a", 0},
        {"a numeric triple above 999 fails", QrBits().put(1, 4).put(3, 10).put(1000, 10), 1, false, "", 0},
        {"an alphanumeric pair above the set fails", QrBits().put(2, 4).put(2, 9).put(2025, 11), 1, false, "", 0},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeStream(c.bits.codewords(c.version >= 10 ? 40 : 16), c.version);
        EXPECT_EQ(d.ok, c.ok) << c.what;
        // Partial bytes of a failing stream are not compared, but the modifier is checked either
        // way.
        if (c.ok) {
            EXPECT_EQ(d.bytes, c.bytes) << c.what;
        }
        EXPECT_EQ(d.modifier, c.modifier) << c.what;
    }
}

TEST(QrData, CountsBeyondTheDataFailAndWriteNothingPastWhatIsHeld) {
    // A byte count of 65 535 in a version 10 stream of 12 codewords.
    const Decoded huge = DecodeStream(QrBits().put(4, 4).put(0xFFFF, 16).put('A', 8).codewords(12), 10, 8);
    EXPECT_FALSE(huge.ok);
    // One byte of real data follows the count, yet nothing may be delivered: the count is to be
    // refused before copying starts.
    EXPECT_TRUE(huge.bytes.empty());
    // The same through every mode and count width, into small areas.
    for (int mode : {1, 2, 4, 8}) {
        for (int version : {1, 10}) {
            // Sixteen one bits fill the count field at whichever width the mode and version use,
            // so the count read is the largest possible, for example 1023 digits at version 1, far
            // more than nine codewords hold.
            const Decoded d = DecodeStream(QrBits().put(static_cast<std::uint32_t>(mode), 4).put(0xFFFF, 16).codewords(9),
                                           version, 3);
            EXPECT_FALSE(d.ok) << mode << "/" << version;
            EXPECT_LE(d.bytes.size(), 3u);
        }
    }
    // Model 1: the mode indicator is codeword 0 itself.
    EXPECT_EQ(DecodeStream({4, 2, 'o', 'k', 0}, 1, 8, 1).bytes, "ok");
    EXPECT_EQ(DecodeStream({4, 2, 'o', 'k', 0}, 1, 8, 1).ok, true);
}

TEST(QrData, RandomStreamsStayInsideTheirArea) {
    std::mt19937 rng(2028);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> cw(1 + rng() % 120);
        for (auto& c : cw) c = static_cast<std::uint8_t>(rng());
        // Capacities run from 0 to 39, so empty areas are covered too. Success is not checked,
        // since random codewords may happen to form valid segments.
        const std::uint32_t capacity = rng() % 40;
        const Decoded d = DecodeStream(cw, 1 + static_cast<int>(rng() % 14), capacity, 1 + static_cast<int>(rng() % 2));
        ASSERT_LE(d.bytes.size(), capacity);
    }
}

}  // namespace
}  // namespace qdx::testing
