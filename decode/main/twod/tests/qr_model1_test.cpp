// Model 1 symbols, which no packaged generator makes: fixtures built here
// from the Model 1 block table and module order (stages 1 to 7 written
// out as coordinate lists), with the Model 1 format mask 0x2825.
#include "qr_image_render.h"
#include "qr_test_encoder.h"

#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_format.h"
#include "twod/qr_grid.h"
#include "twod/qr_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qdx::testing {
namespace {

using Module = std::pair<int, int>;  // row, column

// The modules of codewords 1 on, in order, for a side n.
std::vector<Module> Model1Order(int n) {
    std::vector<Module> o;
    // Codeword 0 fills rows n-3 and n-4 of the last two columns, so this starts just above it.
    // Runs of four rows alternate between taken and skipped: for n = 37, rows 32-29, 24-21 and
    // 16-13 are taken, giving three codewords; for n = 21, only rows 16-13.
    for (int r = n - 5; r >= 13; --r)
        if ((n - 1 - r) / 4 % 2 == 1) o.insert(o.end(), {{r, n - 1}, {r, n - 2}});
    for (int r = 12; r >= 9; --r) o.insert(o.end(), {{r, n - 1}, {r, n - 2}});
    for (int r = n - 1; r >= 9; --r) o.insert(o.end(), {{r, n - 3}, {r, n - 4}});
    for (int r = n - 1; r > 8; r -= 2)
        for (int row : {r, r - 1})
            for (int c : {n - 5, n - 6, n - 7, n - 8}) o.push_back({row, c});
    // Walks a four-column strip upwards, two rows to a codeword, and can reach row 0 because these
    // columns lie between the upper finders.
    auto group = [&](int c, int start) {
        for (int r = start; r >= 1; r -= 2) {
            // Row 6 holds the timing pattern, so the pair that would start there moves up to rows
            // 5 and 4.
            const int top = r == 6 ? 5 : r;
            for (int row : {top, top - 1})
                for (int k = 0; k < 4; ++k) o.push_back({row, c - k});
            // Carries the shift into the loop variable, so the next pairs are 3,2 and 1,0; without
            // it row 4 would be listed twice.
            r = top;
        }
    };
    for (int c = n - 9; c > 12; c -= 4) group(c, (n - c - 1) / 4 % 2 == 0 ? n - 3 : n - 1);
    group(12, n - 1);
    // Column pairs 8-7, 5-4, 3-2 and 1-0 step over timing column 6, and rows n-9 to 9 keep clear
    // of the finders on the left.
    for (int c : {8, 5, 3, 1})
        for (int r = n - 9; r - 3 > 8; r -= 4)
            for (int k = 0; k < 4; ++k) o.insert(o.end(), {{r - k, c}, {r - k, c - 1}});
    return o;
}

// A Model 1 symbol (1 dark) of `codewords` (codeword 0 the 4-bit mode).
std::vector<std::uint8_t> Model1Symbol(int version, int levelBits, int mask, const std::vector<std::uint8_t>& codewords) {
    const int n = 17 + 4 * version;
    std::vector<std::uint8_t> dark(static_cast<std::size_t>(n * n), 0);
    // Data modules are masked here as they are written; `put` below writes format bits without the
    // data mask.
    auto set = [&](int r, int c, int bit) {
        dark[static_cast<std::size_t>(r * n + c)] = static_cast<std::uint8_t>(bit ^ (QrMaskCondition(mask, r, c) ? 1 : 0));
    };
    // Only the low four bits are drawn, though the parity is computed over the whole byte, so
    // callers keep the high bits zero.
    const int cw0 = codewords[0] & 0xF;
    set(n - 3, n - 1, cw0 >> 3 & 1);
    set(n - 3, n - 2, cw0 >> 2 & 1);
    set(n - 4, n - 1, cw0 >> 1 & 1);
    set(n - 4, n - 2, cw0 & 1);
    const std::vector<Module> order = Model1Order(n);
    // This check doesn't stop the test, so the loop below is bounded by both sizes. Version 1 has
    // 26 codewords and needs 25 x 8 = 200 listed modules.
    EXPECT_EQ(order.size(), 8 * (codewords.size() - 1)) << "version " << version;
    for (std::size_t i = 0; i < order.size() && i / 8 + 1 < codewords.size(); ++i)
        set(order[i].first, order[i].second, codewords[i / 8 + 1] >> (7 - i % 8) & 1);
    // Format: level and mask, BCH parity, the Model 1 mask.
    unsigned value = static_cast<unsigned>(levelBits << 3 | mask) << 10;
    // Polynomial division: each set bit from 14 down to 10 is cancelled, leaving the ten parity
    // bits in `value`.
    for (int bit = 14; bit >= 10; --bit)
        if (value >> bit & 1u) value ^= 0x537u << (bit - 10);
    // With level bits 0 and mask 1, 0x400 leaves remainder 0x137; joined they give 0x537, and the
    // format mask turns that into 0x2D12.
    const unsigned f = ((static_cast<unsigned>(levelBits << 3 | mask) << 10) | value) ^ kQrModel1FormatMask;
    auto put = [&](int r, int c, int b) { dark[static_cast<std::size_t>(r * n + c)] = static_cast<std::uint8_t>(f >> b & 1); };
    // Stops at row 5 because row 6 is timing; bits 6 to 8 then turn the corner at (8, 8).
    for (int b = 0; b <= 5; ++b) put(b, 8, b);
    put(7, 8, 6);
    put(8, 8, 7);
    put(8, 7, 8);
    for (int b = 9; b <= 14; ++b) put(8, 14 - b, b);
    for (int b = 8; b <= 14; ++b) put(n - 15 + b, 8, b);
    for (int b = 0; b <= 6; ++b) put(8, n - 1 - b, b);
    return dark;
}

// Loads the symbol into the shared matrix and runs the grid decoder, which needs the side and the
// message buffer set first. The text is returned even on failure, so callers must look at `ok`.
std::string DecodeModel1(int version, const std::vector<std::uint8_t>& dark, bool* ok) {
    const int n = 17 + 4 * version;
    ModuleMatrixClear();
    // The matrix has the opposite polarity to the fixture: dark is stored as 0, light as 1.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ModuleMatrixSet(r, c, dark[static_cast<std::size_t>(r * n + c)] ? 0 : 1);
    QrMatrixSide = n;
    std::vector<std::uint8_t> area(600);
    Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
    *ok = CodeQrDecodeGrid() == 1;
    // On failure the model is compared with itself, so it is checked only after a successful
    // decode.
    EXPECT_EQ(QrDecodeState.model, *ok ? 1 : QrDecodeState.model);
    std::string out(reinterpret_cast<char*>(area.data()), Message2D.length);
    if (*ok) {
        EXPECT_EQ(Message2D.aimModifier, '0');
    }
    // Comes after the text is copied out, since `area` is local and ends with this call.
    Message2DStart(nullptr, 0);
    return out;
}

// The codewords of a version 1-M symbol holding "Model1": codeword 0 the
// byte mode, then the count and the bytes, terminator, pad, parity.
std::vector<std::uint8_t> Model1Version1Codewords() {
    std::vector<std::uint8_t> data{4};
    // Count and text take 56 bits; the terminator brings them to 60, so eight codewords are used
    // and seven pads fill up to 15. With codeword 0 that makes 16 data codewords, and parity
    // brings the total to 26.
    const std::vector<std::uint8_t> rest = QrBits().put(6, 8).put('M', 8).put('o', 8).put('d', 8).put('e', 8).put('l', 8).put('1', 8).codewords(15);
    data.insert(data.end(), rest.begin(), rest.end());
    std::vector<std::uint8_t> cw = data;
    const auto parity = QrParity(data, 10);
    cw.insert(cw.end(), parity.begin(), parity.end());
    return cw;
}

TEST(QrModel1, Version1MByteMessage) {
    const std::vector<std::uint8_t> cw = Model1Version1Codewords();
    for (int mask = 0; mask <= 7; ++mask) {
        bool ok = false;
        EXPECT_EQ(DecodeModel1(1, Model1Symbol(1, 0, mask, cw), &ok), "Model1") << "mask " << mask;
        EXPECT_TRUE(ok);
    }
    // Five wrong codewords (t = 5) correct; six do not.
    std::vector<std::uint8_t> damaged = cw;
    // The positions span data (1, 4, 9) and parity (16, 20). Each flips two bits but counts as one
    // wrong codeword.
    for (int k : {1, 4, 9, 16, 20}) damaged[static_cast<std::size_t>(k)] ^= 0x81;
    bool ok = false;
    EXPECT_EQ(DecodeModel1(1, Model1Symbol(1, 0, 2, damaged), &ok), "Model1");
    damaged[24] ^= 0x18;
    DecodeModel1(1, Model1Symbol(1, 0, 2, damaged), &ok);
    EXPECT_FALSE(ok);
}

TEST(QrModel1, Version5HTwoBlocksNotInterleaved) {
    // 2 x (67, 23): block data first, then each block's parity.
    std::vector<std::uint8_t> data{1};  // numeric
    // The first 12 is the digit count, the last is the group "012". The 45 codewords and the mode
    // codeword make 46, or 23 for each block.
    const std::vector<std::uint8_t> rest = QrBits().put(12, 10).put(123, 10).put(456, 10).put(789, 10).put(12, 10).codewords(45);
    data.insert(data.end(), rest.begin(), rest.end());
    std::vector<std::uint8_t> cw = data;
    for (int b = 0; b < 2; ++b) {
        // Codeword 0 counts as the first byte of the first block, so its parity covers the mode.
        const std::vector<std::uint8_t> block(data.begin() + 23 * b, data.begin() + 23 * b + 23);
        const auto parity = QrParity(block, 44);
        cw.insert(cw.end(), parity.begin(), parity.end());
    }
    ASSERT_EQ(cw.size(), 134u);
    bool ok = false;
    EXPECT_EQ(DecodeModel1(5, Model1Symbol(5, 2, 6, cw), &ok), "123456789012");
    EXPECT_TRUE(ok);
}


// The fixture with its finders, separators and timing patterns drawn in,
// as a grid for the image renderer.
testbench::ModuleGrid Model1Picture(int version, const std::vector<std::uint8_t>& dark) {
    const int n = 17 + 4 * version;
    // Separators need no drawing: `Model1Symbol` never writes those modules, so they keep their
    // initial light value.
    testbench::ModuleGrid g{n, n, dark};
    auto finder = [&](int r0, int c0) {
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 7; ++c) {
                const bool on = r == 0 || r == 6 || c == 0 || c == 6 || (r >= 2 && r <= 4 && c >= 2 && c <= 4);
                g.dark[static_cast<std::size_t>((r0 + r) * n + c0 + c)] = on ? 1 : 0;
            }
    };
    finder(0, 0);
    finder(0, n - 7);
    finder(n - 7, 0);
    // Even positions are dark, continuing the finder edges; for n = 21 the run is 8 to 12, with 8,
    // 10 and 12 dark.
    for (int k = 8; k <= n - 9; ++k) {
        g.dark[static_cast<std::size_t>(6 * n + k)] = k % 2 == 0 ? 1 : 0;
        g.dark[static_cast<std::size_t>(k * n + 6)] = k % 2 == 0 ? 1 : 0;
    }
    return g;
}

TEST(QrModel1, FixtureInAnImageIsSampledBitForBitAndDecodes) {
    const std::vector<std::uint8_t> cw = Model1Version1Codewords();
    for (const double angle : {0.0, 14.0, 90.0, 235.0}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const testbench::ModuleGrid g = Model1Picture(1, Model1Symbol(1, 0, 3, cw));
        const QrImage image = RenderQr(g, {9, angle, 0});
        image.load();
        // Sampling must succeed before the checks below, which read the state it leaves behind; a
        // failure here also ends the remaining angles.
        ASSERT_TRUE(SampleFromImage());
        EXPECT_EQ(QrDecodeState.model, 1);
        EXPECT_EQ(QrDecodeState.version, 1);
        EXPECT_EQ(SampledMismatches(g), 0);
        std::vector<std::uint8_t> area(600);
        Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
        // Decodes the modules just sampled from the image, so nothing is loaded by hand as in
        // `DecodeModel1`.
        EXPECT_EQ(CodeQrDecodeModules(), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data()), Message2D.length), "Model1");
        Message2DStart(nullptr, 0);
    }
}

}  // namespace
}  // namespace qdx::testing
