// Maxicode symbols of zint read from their printed module matrices: every
// mode, the code sets and the numeric shift, random data round trips, the
// correction capacity of the three blocks and crafted codeword streams.
#include "dtm_peers.h"

#include "common/reed_solomon.h"
#include "engine/setup_blocks.h"
#include "twod/maxicode.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using Buffer = std::array<std::uint8_t, kMaxicodeBufferBytes>;

// Checks the Maxicode decoder from the module matrix onward, with no image involved. Symbols
// printed by zint are loaded into ModuleMatrix, turned from 1 dark to 0 dark, and decoded whole.
// Codewords built here go to MaxicodeRsCorrect, or past it straight to MaxicodeDecodeMessage, so a
// failure can be placed in the module sequence, the correction or the reading of the message. The
// decoders write through the global Message2D, so each read first points it at a local area and
// detaches it before returning.
void LoadMaxicode(const ModuleGrid& symbol) {
    ModuleMatrixClear();
    for (int r = 0; r < symbol.rows; ++r)
        for (int c = 0; c < symbol.columns; ++c) ModuleMatrixSet(r, c, symbol.at(r, c) ? 0 : 1);
}

ModuleGrid ZintSymbol(const std::string& options, const std::string& data, const ScratchDir& dir) {
    // The data travels in a file, so control bytes and quotes in it do not meet the shell. The
    // options do pass through the shell, hence the quotes around some primary messages.
    const PeerRun run = RunPeer("zint -b 57 --dump " + options + " -i '" + dir.file("input", data) + "'");
    ModuleGrid grid;
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so after a parse failure the
    // caller goes on with whatever the grid holds.
    EXPECT_TRUE(testbench::ParseMaxicodeText(run.out, grid, error)) << options << ": " << error;
    return grid;
}

// bytes holds what was appended even when ok is false, so tests can also check that a refused
// message left nothing.
struct GridRead {
    bool ok = false;
    std::string bytes;
    char modifier = 0;
};
GridRead DecodeLoaded() {
    std::vector<std::uint8_t> area(2000);
    Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
    // Clears the count so that the check after decoding covers this symbol alone: zero refused
    // calls means that no module outside the matrix was asked for.
    ResetModuleMatrixRefusedCalls();
    GridRead r;
    r.ok = MaxicodeDecodeGrid() == 1;
    EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u);
    r.bytes.assign(reinterpret_cast<char*>(area.data()), Message2D.length);
    r.modifier = Message2D.aimModifier;
    // The area dies with this function, so Message2D must let go of it; the length and modifier
    // are read before the restart.
    Message2DStart(nullptr, 0);
    return r;
}
GridRead DecodeSymbol(const ModuleGrid& symbol) {
    LoadMaxicode(symbol);
    return DecodeLoaded();
}

// Takes the codewords as already corrected, so a test can try any message without computing check
// codewords.
GridRead DecodeMessage(const Buffer& buffer) {
    std::vector<std::uint8_t> area(2000);
    Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
    GridRead r;
    r.ok = MaxicodeDecodeMessage(buffer) == 1;
    r.bytes.assign(reinterpret_cast<char*>(area.data()), Message2D.length);
    r.modifier = Message2D.aimModifier;
    Message2DStart(nullptr, 0);
    return r;
}

// Check codewords of a block over GF(64) (x^6 + x + 1, roots a^1..a^n),
// highest power first as the symbol holds them.
std::vector<std::uint8_t> Parity(const std::vector<std::uint8_t>& data, unsigned n) {
    const RsField& f = RsGf64Maxicode();
    std::vector<unsigned> g{1};
    // Builds the generator as the product of (x + a^i), highest power first. With a = 2, {1, 2}
    // after the first round becomes {1, 6, 8}: 2 xor 4 in the middle, 2 times 4 at the end.
    for (unsigned i = 1; i <= n; ++i) {
        std::vector<unsigned> next(g.size() + 1, 0);
        for (std::size_t j = 0; j < g.size(); ++j) {
            next[j] ^= g[j];
            next[j + 1] ^= f.mul(g[j], f.exp(i));
        }
        g = next;
    }
    // Long division done as a shift register: rem holds the remainder so far, and after the last
    // data codeword it is the parity.
    std::vector<unsigned> rem(n, 0);
    for (std::uint8_t d : data) {
        // The generator's leading coefficient is 1, so it just cancels the term shifted out; the
        // loop applies g[1] to g[n] alone.
        const unsigned factor = d ^ rem[0];
        rem.erase(rem.begin());
        rem.push_back(0);
        for (unsigned j = 0; j < n; ++j) rem[j] ^= f.mul(factor, g[j + 1]);
    }
    return {rem.begin(), rem.end()};
}

// A symbol's 144 codewords from its message codewords: 10 primary and 84
// (68 in mode 5) secondary.
Buffer Encode(const std::vector<std::uint8_t>& message) {
    // The message must hold at least the ten primary codewords; a shorter secondary part is padded
    // below.
    Buffer b{};
    // The mode sits in the low four bits of the first codeword. Mode 5 trades data for correction:
    // 68 + 56 and 84 + 40 both fill the 124 secondary codewords.
    const bool enhanced = (message[0] & 15) == 5;
    const std::size_t data = enhanced ? 68 : 84, check = enhanced ? 56 : 40;
    std::vector<std::uint8_t> primary(message.begin(), message.begin() + 10);
    const auto pp = Parity(primary, 10);
    std::copy(primary.begin(), primary.end(), b.begin());
    std::copy(pp.begin(), pp.end(), b.begin() + 10);
    std::vector<std::uint8_t> halves[2];
    // Data codewords alternate between the halves, and 33, the pad, takes the place of those the
    // message does not give.
    for (std::size_t i = 0; i < data; ++i) halves[i % 2].push_back(i + 10 < message.size() ? message[i + 10] : 33);
    for (int h = 0; h < 2; ++h) {
        const auto p = Parity(halves[h], static_cast<unsigned>(check / 2));
        halves[h].insert(halves[h].end(), p.begin(), p.end());
        // Each half has 62 codewords, 42 + 20 or 34 + 28. The first goes to b[20], b[22] and so
        // on, the second to b[21] up to b[143], so the check codewords are interleaved like the
        // data.
        for (std::size_t i = 0; i < halves[h].size(); ++i) b[20 + 2 * i + static_cast<std::size_t>(h)] = halves[h][i];
    }
    return b;
}

class MaxicodeGrid : public ::testing::Test {
protected:
    void SetUp() override { SetBlockWord(BlockId::Maxicode, 0, 1); }
};

TEST_F(MaxicodeGrid, ModuleSequenceNamesEveryBitOnce) {
    std::vector<int> seen(865, 0);
    for (int r = 0; r < kMaxicodeRows; ++r)
        for (int c = 0; c < kMaxicodeColumns; ++c) {
            // Values 1 to 864 number the bits of the 144 six-bit codewords; 0 and -1 name no bit
            // and are not counted.
            const int b = MaxicodeModuleSequence[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            ASSERT_GE(b, -1);
            ASSERT_LE(b, 864);
            if (b > 0) ++seen[static_cast<std::size_t>(b)];
            // Odd rows have one module fewer, so their last column must carry no bit.
            if (r % 2 == 1 && c == 29) {
                EXPECT_EQ(b, 0);
            }
        }
    // A bit seen twice would leave another one unseen, so both kinds of table error show here.
    for (int b = 1; b <= 864; ++b) EXPECT_EQ(seen[static_cast<std::size_t>(b)], 1) << "bit " << b;
}

// zint's symbols of every mode, and what they must read.
TEST_F(MaxicodeGrid, ZintModesAndCodeSets) {
    REQUIRE_PEER("zint");
    const ScratchDir dir;
    // Modes 2 and 3 put postal code, country and service before the text, each closed by \x1D, and
    // report modifier '1'. Numeric postal codes keep their leading zeros, and those of mode 3 are
    // filled with spaces to six characters. An ECI leaves nothing in the bytes, and mode 6
    // succeeds with an empty message. The literals are split after \x1D because a hex escape would
    // swallow the digits that follow.
    struct Case {
        const char* options;
        std::string data, expected;
        char modifier;
    };
    const Case cases[] = {
        {"--mode=2 --primary=123456789840001", "ABC", "123456789\x1D" "840\x1D" "001\x1D" "ABC", '1'},
        {"--mode=2 --primary=021340840001", "ABC", "021340\x1D" "840\x1D" "001\x1D" "ABC", '1'},
        {"--mode=2 --primary=00123056001", "x", "00123\x1D" "056\x1D" "001\x1D" "x", '1'},
        {"--mode=3 --primary='B1050 056999'", "Data", "B1050 \x1D" "056\x1D" "999\x1D" "Data", '1'},
        {"--mode=3 --primary='B105 056999'", "ABC", "B105  \x1D" "056\x1D" "999\x1D" "ABC", '1'},
        {"--mode=4", "Hello World, mixed Case text!", "Hello World, mixed Case text!", '0'},
        {"--mode=4", "1234567890123456789012345678", "1234567890123456789012345678", '0'},
        {"--mode=4", "A012345678b987654321c", "A012345678b987654321c", '0'},
        {"--mode=4 --binary", "\xC0\xC1\xC2\xC3 caf\xE9 \xE0\xE1\xE2\xE3\xE4 \x80\x81\x8A\x95\x9F\xA0\xFF",
         "\xC0\xC1\xC2\xC3 caf\xE9 \xE0\xE1\xE2\xE3\xE4 \x80\x81\x8A\x95\x9F\xA0\xFF", '0'},
        {"--mode=4 --binary", std::string("\x01\x02\x03\x04\x05\x1B\x1F\x7F\r\x1C\x1D\x1E" "A", 13),
         std::string("\x01\x02\x03\x04\x05\x1B\x1F\x7F\r\x1C\x1D\x1E" "A", 13), '0'},
        {"--mode=4", "aaaaAAb aaaaAAAb `{}~", "aaaaAAb aaaaAAAb `{}~", '0'},
        {"--mode=4 --eci=7", "AB", "AB", '0'},
        {"--mode=4 --eci=100000", "AB", "AB", '0'},
        {"--mode=5", "Enhanced error correction", "Enhanced error correction", '0'},
        {"--mode=6", "PROGRAM", "", '0'},
    };
    for (const Case& c : cases) {
        const GridRead r = DecodeSymbol(ZintSymbol(c.options, c.data, dir));
        EXPECT_TRUE(r.ok) << c.options << " " << c.data;
        EXPECT_EQ(r.bytes, c.expected) << c.options << " " << c.data;
        EXPECT_EQ(r.modifier, c.modifier) << c.options;
    }
}

// Random bytes of every value 1 to 255 in modes 4 and 5: a wrong module
// sequence or code-set entry fails at once.
TEST_F(MaxicodeGrid, RandomDataRoundTrips) {
    REQUIRE_PEER("zint");
    const ScratchDir dir;
    // The fixed seed gives the same symbols on every run, so a failing number k can be repeated.
    std::mt19937 rng(30);
    for (int k = 0; k < 40; ++k) {
        const bool enhanced = k % 4 == 3;
        std::string data;
        // Mode 5 has less room for data, so its lengths stop at 29 bytes where mode 4 goes to 39.
        const int length = 10 + static_cast<int>(rng() % (enhanced ? 20 : 30));
        for (int i = 0; i < length; ++i) {
            // Mixing arbitrary bytes, small letters and digits makes the encoder change code sets
            // inside a symbol.
            const int kind = static_cast<int>(rng() % 3);
            data += static_cast<char>(kind == 0 ? 1 + rng() % 255 : kind == 1 ? 'a' + rng() % 26 : '0' + rng() % 10);
        }
        const GridRead r = DecodeSymbol(ZintSymbol(enhanced ? "--mode=5 --binary" : "--mode=4 --binary", data, dir));
        EXPECT_TRUE(r.ok) << "symbol " << k;
        EXPECT_EQ(r.bytes, data) << "symbol " << k;
    }
}

// zint's symbols seen by ZXingReader give the same text and identifier.
TEST_F(MaxicodeGrid, ZxingReadsTheSameSymbols) {
    REQUIRE_PEER("zint");
    REQUIRE_PEER("ZXingReader");
    const ScratchDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"--mode=2 --primary=123456789840001", "ABC"},
        {"--mode=3 --primary='B1050 056999'", "Data"},
        {"--mode=4", "Plain text 12345"},
        {"--mode=5", "Enhanced"},
    };
    for (const auto& [options, data] : cases) {
        const std::string png = dir.path("symbol.png");
        // The symbol is made twice from the same options, as a picture for ZXingReader and below
        // as text for this decoder. Here the data is on the command line, so it must contain no
        // single quote.
        ASSERT_EQ(RunPeer(std::string("zint -b 57 ") + options + " -o '" + png + "' -d '" + data + "'").exitCode, 0);
        const ZxingRead z = ZxingReads(png, "MaxiCode");
        const GridRead r = DecodeSymbol(ZintSymbol(options, data, dir));
        EXPECT_EQ(r.bytes, z.bytes) << options;
        EXPECT_EQ(std::string("]U") + r.modifier, z.identifier) << options;
    }
}

// Wrong codewords up to each block's limit are corrected, one more is not.
TEST_F(MaxicodeGrid, CorrectionUpToTheLimitOfEachBlock) {
    // A full message of each kind, mode codeword first: 10 + 84 = 94 codewords, and 10 + 68 = 78
    // for mode 5.
    std::vector<std::uint8_t> standard{4}, enhanced{5};
    for (int i = 1; i < 94; ++i) standard.push_back(static_cast<std::uint8_t>(1 + i % 26));
    for (int i = 1; i < 78; ++i) enhanced.push_back(static_cast<std::uint8_t>(1 + i % 26));
    std::mt19937 rng(16023);
    struct Case {
        const std::vector<std::uint8_t>* message;
        int block;  // 0 primary, 1 even half, 2 odd half
        int errors;
        bool corrected;
    };
    // Each limit is half the block's check codewords: 5 of 10 in the primary block, 10 of 20 in a
    // standard half, 14 of 28 in an enhanced half.
    const Case cases[] = {
        {&standard, 0, 5, true},  {&standard, 0, 6, false}, {&standard, 1, 10, true}, {&standard, 1, 11, false},
        {&standard, 2, 10, true}, {&standard, 2, 11, false}, {&enhanced, 1, 14, true}, {&enhanced, 1, 15, false},
        {&enhanced, 2, 14, true}, {&enhanced, 2, 15, false},
    };
    for (const Case& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            const Buffer clean = Encode(*c.message);
            Buffer b = clean;
            std::vector<std::size_t> positions;
            if (c.block == 0) {
                for (std::size_t i = 0; i < 20; ++i) positions.push_back(i);
            } else {
                // The halves are interleaved from b[20] on, so block 1 takes the even positions
                // and block 2 the odd ones.
                for (std::size_t i = 20 + static_cast<std::size_t>(c.block - 1); i < 144; i += 2) positions.push_back(i);
            }
            std::shuffle(positions.begin(), positions.end(), rng);
            // The positions are distinct and the xor value is 1 to 63, so exactly the wanted
            // number of codewords is wrong and each still has six bits.
            for (int e = 0; e < c.errors; ++e)
                b[positions[static_cast<std::size_t>(e)]] ^= static_cast<std::uint8_t>(1 + rng() % 63);
            const bool ok = MaxicodeRsCorrect(b) == 1;
            const std::size_t data = (*c.message)[0] == 5 ? 78 : 94;
            // The comparison runs straight on from the primary data, so a corrected buffer must
            // hold the message codewords in one row, with the ten primary check codewords closed
            // up.
            const bool same = std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(data), c.message->begin());
            if (c.corrected) {
                EXPECT_TRUE(ok && same) << "block " << c.block << " errors " << c.errors << " trial " << trial;
            } else {
                // Past the limit the correction may fail or settle on another valid block; the one
                // outcome ruled out is success with the original message.
                EXPECT_FALSE(ok && same) << "block " << c.block << " errors " << c.errors << " trial " << trial;
            }
        }
    }
}

// Clean blocks of modes 1 and 7 give nothing; so does a damaged primary
// block under clean secondary halves.
TEST_F(MaxicodeGrid, ModesOutsideTwoToSixGiveNoLabel) {
    for (std::uint8_t mode : {1, 7, 0, 15}) {
        std::vector<std::uint8_t> message{mode};
        for (int i = 1; i < 94; ++i) message.push_back(1);
        Buffer b = Encode(message);
        // All blocks are free of errors, so the mode alone causes the refusal.
        EXPECT_EQ(MaxicodeRsCorrect(b), 0) << "mode " << int(mode);
    }
    std::vector<std::uint8_t> message{4};
    for (int i = 1; i < 94; ++i) message.push_back(1);
    Buffer b = Encode(message);
    // Six errors, one over the limit of five, all within the primary check codewords b[10] to
    // b[19]. The message itself is untouched and must still be refused.
    for (std::size_t i = 11; i < 17; ++i) b[i] ^= 0x15;
    EXPECT_EQ(MaxicodeRsCorrect(b), 0);
}

// Crafted message codewords (after correction).
TEST_F(MaxicodeGrid, CraftedMessages) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> cw;  // from cw[0]; the rest is pad
        bool ok;
        std::string expected;
    };
    // Mode 2, postal code 1234 in a field of length 4, country 56, service 1.
    auto mode2 = [](std::uint32_t postal, int length, std::uint32_t country, std::uint32_t service) {
        // Fields are packed low bits first across codeword borders. Postal code 1234 gives 2 | 2
        // << 4 = 34, then 52, then 4; length 4 puts its upper bits, 1, in cw[6]; country 56 puts
        // 14 in cw[7]. The closing 1, 2, 3 read as "ABC".
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(2 | (postal & 3) << 4), static_cast<std::uint8_t>(postal >> 2 & 63),
            static_cast<std::uint8_t>(postal >> 8 & 63), static_cast<std::uint8_t>(postal >> 14 & 63),
            static_cast<std::uint8_t>(postal >> 20 & 63),
            static_cast<std::uint8_t>((postal >> 26 & 15) | (length & 3) << 4),
            static_cast<std::uint8_t>((length >> 2 & 15) | (country & 3) << 4), static_cast<std::uint8_t>(country >> 2 & 63),
            static_cast<std::uint8_t>((country >> 8 & 3) | (service & 15) << 2), static_cast<std::uint8_t>(service >> 4),
            1, 2, 3};
    };
    // Mode 3: the six set A values A1B2C3 spread over cw[0..6].
    auto mode3 = [](const std::array<std::uint8_t, 6>& v) {
        std::vector<std::uint8_t> cw(10, 0);
        cw[0] = 3;
        // Neighbouring characters share a codeword, hence the |=. The last value, 51, puts 51 >> 2
        // = 12 in cw[1] and its low bits 3 in the upper part of cw[0], which becomes 3 | 48 = 51
        // with the mode still intact.
        for (int k = 0; k < 6; ++k) {  // character k from cw[6 - k] and cw[5 - k]
            cw[static_cast<std::size_t>(6 - k)] |= static_cast<std::uint8_t>(v[static_cast<std::size_t>(k)] >> 2);
            cw[static_cast<std::size_t>(5 - k)] |= static_cast<std::uint8_t>((v[static_cast<std::size_t>(k)] & 3) << 4);
        }
        // A pad right after the primary codewords, so the label ends with the last separator.
        cw.push_back(33);
        return cw;
    };
    // Text in each message codeword after the mode, 93 and 77 of them, with no pad inside the data
    // area.
    std::vector<std::uint8_t> full4{4}, full5{5};
    for (int i = 0; i < 93; ++i) full4.push_back(1);
    for (int i = 0; i < 77; ++i) full5.push_back(2);
    std::vector<std::uint8_t> cutShort(94, 1);
    // The numeric shift at 90 needs five codewords and only 91 to 93 follow. The 89 before it are
    // kept, and the last three must not be read as letters.
    cutShort[0] = 4, cutShort[90] = 31;
    // In the numeric case 0, 47, 6, 5, 14 join as six-bit digits to 12345678, written with nine
    // digits as 012345678. Postal code 1234 cannot fit a field of length 3, and length 12 fits the
    // four-bit field but is over nine, so both are refused. Codeword 63 latches to B from A and
    // back to A from B; 56 and 57 shift two and three characters to A.
    const Case cases[] = {
        {"mode 2 fields", mode2(1234, 4, 56, 1), true, "1234\x1D" "056\x1D" "001\x1D" "ABC"},
        {"mode 2 leading zeros", mode2(1234, 6, 56, 1), true, "001234\x1D" "056\x1D" "001\x1D" "ABC"},
        {"mode 2 length too short", mode2(1234, 3, 56, 1), false, ""},
        {"mode 2 length above nine", mode2(1234, 12, 56, 1), false, ""},
        {"mode 3 postal code", mode3({1, 49, 2, 50, 3, 51}), true, "A1B2C3\x1D" "000\x1D" "000\x1D"},
        {"latch B and back", {4, 1, 63, 1, 2, 63, 1, 2, 33}, true, "AabAB"},
        {"zero is CR in A and the grave accent in B", {4, 0, 63, 0, 33}, true, "\r`"},
        {"shift B, two and three shift A", {4, 59, 1, 1, 63, 56, 2, 3, 4, 57, 5, 6, 7, 8}, true, "aABCdEFGh"},
        {"shift C and latch C", {4, 60, 0, 1, 60, 60, 33, 48, 58, 1}, true, "\xC0" "A\xDC\x80" "A"},
        {"shift D, E and latch E", {4, 61, 0, 62, 1, 62, 62, 30, 32, 58, 2}, true, "\xE0\x01\x1B\x1C" "B"},
        {"numeric shift", {4, 31, 0, 47, 6, 5, 14, 1}, true, "012345678A"},
        {"numeric shift cut short", cutShort, true, std::string(89, 'A')},
        {"eci of two codewords", {4, 27, 47, 40, 1}, true, "A"},
        {"pads of set B end the message", {4, 63, 1, 55, 2}, true, "a"},
        {"mode 4 without a pad", full4, true, std::string(93, 'A')},
        {"mode 5 without a pad", full5, true, std::string(77, 'B')},
        {"mode 6", {6, 1, 2, 3}, true, ""},
        {"mode 1", {1, 1, 2, 3}, false, ""},
    };
    for (const Case& c : cases) {
        Buffer b{};
        // Codewords a case does not give are pads, so a short message ends where its list does.
        std::fill(b.begin(), b.begin() + 144, std::uint8_t{33});
        std::copy(c.cw.begin(), c.cw.end(), b.begin());
        const GridRead r = DecodeMessage(b);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.bytes, c.expected) << c.name;
    }
}

// Random matrices and random buffers: no label or a clean one, never a
// module outside the matrix.
TEST_F(MaxicodeGrid, RandomMatricesAndBuffers) {
    std::mt19937 rng(57);
    for (int k = 0; k < 200; ++k) {
        ModuleMatrixClear();
        for (int r = 0; r < kMaxicodeRows; ++r)
            for (int c = 0; c < kMaxicodeColumns; ++c) ModuleMatrixSet(r, c, static_cast<int>(rng() & 1));
        const GridRead r = DecodeLoaded();
        if (r.ok) {
            EXPECT_LE(r.bytes.size(), 93u);
        }
        Buffer b{};
        // Whole bytes, so values above 63 occur that no six-bit codeword can have, and the decoder
        // has to bear them.
        for (auto& v : b) v = static_cast<std::uint8_t>(rng());
        const GridRead m = DecodeMessage(b);
        // Holds for refused messages too. 93 codewords follow the mode, and a numeric shift gives
        // nine digits, so 837 bytes bounds the output with room to spare in the area of 2000.
        EXPECT_LE(m.bytes.size(), 93u * 9);
    }
}

}  // namespace
}  // namespace qdx::testing
