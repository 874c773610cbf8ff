// Data Matrix ECC 200 from mapping matrices of dmtxwrite and zint symbols:
// the placement against dmtxwrite's codeword listing, every decoded size
// in every encodation, the sizes refused, and error correction up to the
// limit of each block and one past it.
#include "dtm_peers.h"

#include "twod/datamatrix_grid.h"
#include "twod/datamatrix_symbols.h"
#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {



// Error correction of ECC 200 written apart from the decoder: the
// remainder of the data over the generator with roots a^1 .. a^e in
// GF(256) of x^8 + x^5 + x^3 + x^2 + 1.
std::vector<int> EccOf(const std::vector<int>& data, int e) {
    auto mul = [](int a, int b) {
        int p = 0;
        for (; b; b >>= 1, a = (a << 1) ^ ((a & 0x80) ? 0x12D : 0))
            if (b & 1) p ^= a;
        return p & 0xFF;
    };
    std::vector<int> g{1};
    int root = 1;
    for (int k = 1; k <= e; ++k) {
        root = mul(root, 2);
        std::vector<int> next(g.size() + 1, 0);
        for (std::size_t i = 0; i < g.size(); ++i) {
            next[i] ^= g[i];
            next[i + 1] ^= mul(g[i], root);
        }
        g = next;
    }
    std::vector<int> rem(static_cast<std::size_t>(e), 0);
    for (int d : data) {
        const int f = d ^ rem[0];
        rem.erase(rem.begin());
        rem.push_back(0);
        for (int i = 0; i < e; ++i) rem[static_cast<std::size_t>(i)] ^= mul(f, g[static_cast<std::size_t>(i + 1)]);
    }
    return rem;
}

class DataMatrixGrid : public ::testing::Test {
protected:
    void SetUp() override {
        buffer_.fill(0xEE);
        Message2DStart(buffer_.data(), kMessage2DMax);
        ResetModuleMatrixRefusedCalls();
    }
    void TearDown() override { EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u); }

    // Decodes the symbol a generator printed; its message, or nullopt.
    std::optional<std::string> decodeText(const std::string& text) {
        ModuleGrid mapping;
        std::string error;
        if (!MappingFromText(text, mapping, error)) {
            ADD_FAILURE() << error << "\n" << text;
            return std::nullopt;
        }
        return decodeMapping(mapping);
    }
    std::optional<std::string> decodeMapping(const ModuleGrid& mapping) {
        LoadDtmMapping(mapping);
        Message2DStart(buffer_.data(), kMessage2DMax);
        if (CodeDtmDecodeGrid() != 1) return std::nullopt;
        EXPECT_EQ(Decode2DSuccess, 1);
        return std::string(reinterpret_cast<const char*>(buffer_.data()), Message2D.length);
    }

    std::array<std::uint8_t, 2048> buffer_{};
};

TEST_F(DataMatrixGrid, TheStandardsExampleEncodesAndDecodes) {
    EXPECT_EQ(EccOf({142, 164, 186}, 5), (std::vector<int>{114, 25, 5, 88, 102}));
    REQUIRE_PEER("dmtxwrite");
    ScratchDir dir;
    const std::string in = dir.file("in", "123456");
    EXPECT_EQ(DmtxListing(RunPeer("dmtxwrite -c -s 10x10 " + in).out),
              (std::vector<int>{142, 164, 186, 114, 25, 5, 88, 102}));
    const std::string art = RunPeer("dmtxwrite -p -s 10x10 " + in).out;
    EXPECT_EQ(decodeText(art), "123456");
    const std::vector<std::uint16_t> placed(DtmCodewords.begin(), DtmCodewords.begin() + 8);
    EXPECT_EQ(placed, (std::vector<std::uint16_t>{142, 164, 186, 114, 25, 5, 88, 102}));
}

// The correction of one block corrects the data codewords and leaves the
// error-correction codewords as they came; the small blocks keep one
// error of margin.
TEST_F(DataMatrixGrid, BlockCorrectionContract) {
    const std::vector<int> data{142, 164, 186};
    const std::vector<int> ecc = EccOf(data, 5);
    std::vector<std::uint16_t> block{142, 164, 186};
    block.insert(block.end(), ecc.begin(), ecc.end());
    const std::vector<std::uint16_t> clean = block;
    EXPECT_EQ(CodeDtmRsCorrect(block, 3, 5), 1);
    EXPECT_EQ(block, clean);
    block[1] ^= 0x5A;
    EXPECT_EQ(CodeDtmRsCorrect(block, 3, 5), 1);
    EXPECT_EQ(block, clean);
    block[4] ^= 0x11;
    EXPECT_EQ(CodeDtmRsCorrect(block, 3, 5), 1);
    EXPECT_EQ(block[4], clean[4] ^ 0x11);
    block = clean;
    block[0] ^= 1;
    block[6] ^= 2;
    EXPECT_EQ(CodeDtmRsCorrect(block, 3, 5), 0);
    // 18 error-correction codewords correct 9 errors.
    std::vector<int> data22(22);
    for (int i = 0; i < 22; ++i) data22[static_cast<std::size_t>(i)] = i * 11 + 3;
    std::vector<std::uint16_t> big(data22.begin(), data22.end());
    for (int v : EccOf(data22, 18)) big.push_back(static_cast<std::uint16_t>(v));
    const std::vector<std::uint16_t> bigClean = big;
    for (int k = 0; k < 9; ++k) big[static_cast<std::size_t>(k * 2)] ^= 0x80;
    EXPECT_EQ(CodeDtmRsCorrect(big, 22, 18), 1);
    EXPECT_EQ(big, bigClean);
    EXPECT_EQ(CodeDtmRsCorrect(std::span(big.data(), 3), 1, 1), 0);
}

// Text for an encodation that fills about half of the data codewords.
std::string SampleText(char encodation, int dataCodewords, int seed) {
    static const std::string kAlphabet[] = {
        "Data Matrix 0123456789 ~!", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ", "abcdefghijklmnopqrstuvwxyz0123456789 ",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 *>", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;?=", ""};
    const std::string encodings = "actxe8";
    const auto& alphabet = kAlphabet[encodings.find(encodation)];
    const int n = std::max(3, dataCodewords / 2);
    std::string s;
    for (int i = 0; i < n; ++i) {
        const int k = (i * 7 + seed * 13 + i / 3) % 251;
        s += alphabet.empty() ? static_cast<char>(k) : alphabet[static_cast<std::size_t>(k) % alphabet.size()];
    }
    return s;
}

// Every decoded size in each of dmtxwrite's encodations: the placement
// gives dmtxwrite's codewords one by one and the message is the input.
// One case an encodation, so that the cases spread over the processors.
class DataMatrixEncodation : public DataMatrixGrid, public ::testing::WithParamInterface<char> {};

TEST_P(DataMatrixEncodation, EverySquareSizeInEveryEncodation) {
    REQUIRE_PEER("dmtxwrite");
    ScratchDir dir;
    for (const DtmSymbolSize& size : DtmSymbolSizes()) {
        {
            const char e = GetParam();
            const std::string text = SampleText(e, size.dataCodewords, size.symbol);
            const std::string in = dir.file("in", text);
            const std::string dims = std::to_string(size.symbol) + "x" + std::to_string(size.symbol);
            const std::string options = std::string(" -e ") + e + " -s " + dims + " " + in;
            SCOPED_TRACE(dims + " -e " + e);
            const PeerRun listed = RunPeer("dmtxwrite -c" + options);
            // An EDIFACT triple does not fit the three data codewords of 10 x 10.
            if (listed.exitCode != 0 && size.dataCodewords < 5) continue;
            const std::vector<int> listing = DmtxListing(listed.out);
            ASSERT_EQ(listing.size(), static_cast<std::size_t>(size.dataCodewords + size.eccCodewords));
            EXPECT_EQ(decodeText(RunPeer("dmtxwrite -p" + options).out), text);
            const std::vector<int> placed(DtmCodewords.begin(), DtmCodewords.begin() + static_cast<std::ptrdiff_t>(listing.size()));
            EXPECT_EQ(placed, listing);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodations, DataMatrixEncodation, ::testing::Values('a', 'c', 't', 'x', 'e', '8'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             switch (info.param) {
                             case 'a': return std::string("Ascii");
                             case 'c': return std::string("C40");
                             case 't': return std::string("Text");
                             case 'x': return std::string("X12");
                             case 'e': return std::string("Edifact");
                             default: return std::string("Base256");
                             }
                         });

// zint's symbols of every size, and ZXingReader reading the same symbols.
TEST_F(DataMatrixGrid, EverySquareSizeOfZint) {
    REQUIRE_PEER("zint");
    REQUIRE_PEER("ZXingReader");
    ScratchDir dir;
    int version = 1;
    for (const DtmSymbolSize& size : DtmSymbolSizes()) {
        const std::string text = SampleText('a', size.dataCodewords, version);
        const std::string in = dir.file("in", text);
        SCOPED_TRACE(size.symbol);
        const std::string options = " -b 71 --vers=" + std::to_string(version++) + " -i " + in;
        const PeerRun z = RunPeer("zint --dump" + options);
        ASSERT_EQ(z.exitCode, 0);
        EXPECT_EQ(decodeText(z.out), text);
        const std::string png = dir.path("symbol.png");
        RunPeer("zint --scale=3 --whitesp=4 --vwhitesp=4 -o " + png + options);
        EXPECT_EQ(ZxingReads(png).bytes, text);
    }
}

// The modules read back from dmtxwrite's images (the module size and
// margin known) are the modules of its text art, and decode.
TEST_F(DataMatrixGrid, ModulesReadFromRenderedImages) {
    REQUIRE_PEER("dmtxwrite");
    REQUIRE_PEER("convert");
    ScratchDir dir;
    constexpr int kModule = 5, kMargin = 10;
    for (const char* dims : {"10x10", "26x26", "52x52", "104x104", "120x120"}) {
        SCOPED_TRACE(dims);
        std::string text = dims;
        text.erase(text.find('x'), 1);
        const std::string in = dir.file("in", text);
        const std::string png = dir.path("symbol.png"), pgm = dir.path("symbol.pgm");
        RunPeer(std::string("dmtxwrite -s ") + dims + " -d " + std::to_string(kModule) + " -m " +
                std::to_string(kMargin) + " -o " + png + " " + in);
        RunPeer("convert " + png + " -colorspace gray " + pgm);
        std::ifstream image(pgm, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxval = 0;
        image >> magic >> width >> height >> maxval;
        image.get();
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height));
        image.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        ASSERT_TRUE(magic == "P5" && maxval == 255 && image) << pgm;
        ModuleGrid symbol;
        symbol.rows = (height - 2 * kMargin) / kModule;
        symbol.columns = (width - 2 * kMargin) / kModule;
        symbol.dark.resize(static_cast<std::size_t>(symbol.rows * symbol.columns));
        for (int r = 0; r < symbol.rows; ++r)
            for (int c = 0; c < symbol.columns; ++c) {
                const int x = kMargin + c * kModule + kModule / 2, y = kMargin + r * kModule + kModule / 2;
                symbol.dark[static_cast<std::size_t>(r * symbol.columns + c)] =
                    pixels[static_cast<std::size_t>(y * width + x)] < 128;
            }
        ModuleGrid art;
        std::string error;
        ASSERT_TRUE(testbench::ParseSymbolText(RunPeer(std::string("dmtxwrite -p -s ") + dims + " " + in).out, art, error))
            << error;
        EXPECT_EQ(symbol.rows, art.rows);
        EXPECT_EQ(symbol.dark, art.dark);
        ModuleGrid mapping;
        ASSERT_TRUE(testbench::DtmMappingMatrix(symbol, mapping, error)) << error;
        EXPECT_EQ(decodeMapping(mapping), text);
    }
}

// 132 x 132, 144 x 144 and the rectangles are read as far as their
// mapping matrix and refused there.
TEST_F(DataMatrixGrid, LargestAndRectangularSymbolsAreRefused) {
    REQUIRE_PEER("dmtxwrite");
    ScratchDir dir;
    const std::string in = dir.file("in", "AB");
    for (const char* dims : {"132x132", "144x144", "8x18", "8x32", "12x26", "12x36", "16x36", "16x48"}) {
        SCOPED_TRACE(dims);
        const PeerRun art = RunPeer(std::string("dmtxwrite -p -s ") + dims + " " + in);
        ASSERT_EQ(art.exitCode, 0);
        EXPECT_EQ(decodeText(art.out), std::nullopt);
        EXPECT_EQ(Decode2DSuccess, 0);
    }
}

TEST_F(DataMatrixGrid, SizeSnapping) {
    struct Case {
        std::int32_t rows, columns, mapping, rowsAfter;
    } cases[] = {
        {8, 8, 8, 8},       {9, 9, 10, 10},      {9, 3, 10, 10},  {26, 26, 28, 28}, {25, 25, 24, 24},
        {100, 101, 96, 96}, {102, 102, 108, 108}, {8, 10, 0, 8},   {0, 8, 0, 0},     {4, 4, 0, 4},
        {7, 7, 0, 7},       {133, 133, 0, 133},   {120, 120, 0, 120}, {126, 126, 0, 132}, {4, 8, 0, 4},
    };
    for (const Case& c : cases) {
        std::int32_t rows = c.rows, columns = c.columns;
        EXPECT_EQ(DtmSnapMatrixSize(&rows, &columns), c.mapping) << c.rows << " x " << c.columns;
        EXPECT_EQ(rows, c.rowsAfter) << c.rows << " x " << c.columns;
    }
}

// Inverts every module of codeword `index`, an error in that codeword.
void DamageCodeword(ModuleGrid& mapping, int index) {
    const auto placement = DtmPlacement(mapping.rows);
    for (std::size_t k = 0; k < placement.size(); ++k)
        if (placement[k] / 10 == index + 1) mapping.dark[k] ^= 1;
}

TEST_F(DataMatrixGrid, CodewordErrorsUpToTheLimitOfEachBlock) {
    REQUIRE_PEER("dmtxwrite");
    ScratchDir dir;
    struct Case {
        int symbol;
        int limit;  // errors per block corrected
    } cases[] = {{10, 1}, {12, 2}, {20, 9}, {26, 14}, {52, 21}, {72, 18}, {120, 34}};
    for (const Case& c : cases) {
        const DtmSymbolSize* size = nullptr;
        for (const DtmSymbolSize& s : DtmSymbolSizes())
            if (s.symbol == c.symbol) size = &s;
        ASSERT_NE(size, nullptr);
        const std::string text = SampleText('a', size->dataCodewords, 3);
        const std::string dims = std::to_string(c.symbol) + "x" + std::to_string(c.symbol);
        ModuleGrid clean;
        std::string error;
        ASSERT_TRUE(MappingFromText(RunPeer("dmtxwrite -p -s " + dims + " " + dir.file("in", text)).out, clean, error));
        const int blocks = size->blocks;
        const int perBlock = (size->dataCodewords + size->eccCodewords) / blocks;
        // Distinct places spread over the block, data and error correction.
        auto spread = [&](int k) { return k * perBlock / (c.limit + 1); };
        for (int block = 0; block < blocks; ++block) {
            SCOPED_TRACE(dims + " block " + std::to_string(block));
            ModuleGrid damaged = clean;
            for (int k = 0; k < c.limit; ++k) DamageCodeword(damaged, block + spread(k) * blocks);
            EXPECT_EQ(decodeMapping(damaged), text);
            DamageCodeword(damaged, block + spread(c.limit) * blocks);
            EXPECT_EQ(decodeMapping(damaged), std::nullopt);
        }
        // The limit in every block at once still decodes.
        ModuleGrid everywhere = clean;
        for (int block = 0; block < blocks; ++block)
            for (int k = 0; k < c.limit; ++k) DamageCodeword(everywhere, block + spread(k) * blocks);
        EXPECT_EQ(decodeMapping(everywhere), text) << dims;
    }
}

// Random matrices of every size up to the whole module matrix, and
// decoded sizes whose codewords are all 255: no label, and no module read
// outside the matrix.
TEST_F(DataMatrixGrid, RandomAndSaturatedMatricesGiveNoLabel) {
    std::mt19937 random(26);
    for (int trial = 0; trial < 400; ++trial) {
        ModuleGrid m;
        m.rows = static_cast<int>(random() % 181);
        m.columns = trial % 3 == 0 ? m.rows : static_cast<int>(random() % 181);
        m.dark.resize(static_cast<std::size_t>(m.rows * m.columns));
        for (auto& v : m.dark) v = random() & 1;
        EXPECT_EQ(decodeMapping(m), std::nullopt) << m.rows << " x " << m.columns;
    }
    for (const DtmSymbolSize& size : DtmSymbolSizes()) {
        ModuleGrid m;
        m.rows = m.columns = size.mapping;
        m.dark.assign(static_cast<std::size_t>(m.rows * m.columns), 1);
        EXPECT_EQ(decodeMapping(m), std::nullopt) << size.symbol;
    }
}

}  // namespace
}  // namespace qdx::testing
