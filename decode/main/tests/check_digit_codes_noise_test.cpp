// Code 11, MSI, Plessey and Telepen all enabled over lines that hold no
// symbol, or a damaged one: random widths, zero and extreme widths.
#include "engine/linear_core.h"
#include "linear/code11.h"
#include "linear/code_msi.h"
#include "linear/code_plessey.h"
#include "linear/code_telepen.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <random>

namespace qdx::testing {
namespace {

class CheckDigitCodesNoiseTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        // The four enabled with their factory settings (a check digit for
        // Code 11 and MSI; MSI labels of six digits or more), Code 39 off.
        SetBlockWord(BlockId::Code39, 0, 0);
        for (BlockId b : {BlockId::Code11, BlockId::CodeMsi, BlockId::CodePls, BlockId::CodeTlp}) {
            SetBlockWord(b, 0, static_cast<std::uint16_t>(BlockWord(b, 0) | 1));
        }
        ResetDecoders();
    }
};

TEST_F(CheckDigitCodesNoiseTest, RandomLinesGiveNoLabel) {
    for (std::uint32_t seed = 1; seed <= 20000; ++seed) {
        const std::size_t count = 19 + seed % 300;
        const Decoded d = DecodeEach(scanline::RandomLine(seed, count, static_cast<std::uint16_t>(4 + seed % 97)));
        ASSERT_EQ(d.status, 0u) << "seed " << seed << ": " << d.data;
    }
}

// Lines of two or three widths, as a noisy scan of a symbol's region
// gives them.
TEST_F(CheckDigitCodesNoiseTest, RandomNarrowWideLinesGiveNoLabel) {
    std::mt19937 gen(7);
    for (int line = 0; line < 20000; ++line) {
        std::vector<std::uint16_t> widths(40 + gen() % 200);
        const std::uint16_t narrow = static_cast<std::uint16_t>(4 + gen() % 8);
        const unsigned wideFactor = 2 + gen() % 2;
        for (auto& w : widths) w = static_cast<std::uint16_t>(narrow * (gen() % 3 == 0 ? wideFactor : 1));
        widths.front() = widths.back() = static_cast<std::uint16_t>(narrow * 15);
        const Decoded d = DecodeEach(widths);
        ASSERT_EQ(d.status, 0u) << "line " << line << ": " << d.data;
    }
}

struct BadLine {
    const char* name;
    std::vector<std::uint16_t> widths;
};

std::vector<BadLine> BadLines() {
    std::vector<BadLine> lines;
    lines.push_back({"zeros", std::vector<std::uint16_t>(200, 0)});
    lines.push_back({"largest widths", std::vector<std::uint16_t>(200, 65535)});
    std::vector<std::uint16_t> alternating(300);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0 : 65535;
    lines.push_back({"zeros between margins", alternating});
    std::vector<std::uint16_t> ones(300, 1);
    ones.front() = ones.back() = 65535;
    lines.push_back({"ones between margins", ones});
    lines.push_back({"one element", {500}});
    lines.push_back({"long random line", scanline::RandomLine(3, 20000, 50)});
    return lines;
}

TEST_F(CheckDigitCodesNoiseTest, BadLinesAreRefusedOrGiveNothing) {
    for (const BadLine& l : BadLines()) {
        const Decoded d = DecodeEach(l.widths);
        EXPECT_EQ(d.status, 0u) << l.name << ": " << d.data;
    }
}

// Every element of each symbol in turn set to 0 and to 1: the line gives
// the symbol's own label or nothing. (A width of 65535 is a margin by
// definition and cuts the line in two.)
TEST_F(CheckDigitCodesNoiseTest, SymbolsWithOneBadWidthGiveNoOtherLabel) {
    struct Symbol {
        int symbology;
        std::string data;
        int option2;
        std::string expected;
    };
    const Symbol symbols[] = {
        {BARCODE_CODE11, "123-45", 1, "123-455"},
        {BARCODE_MSI_PLESSEY, "123456", 1, "1234566"},
        {BARCODE_PLESSEY, "12A34C", 0, "12A34C"},
        {BARCODE_TELEPEN, "Hello", 0, "Hello"},
    };
    for (const Symbol& s : symbols) {
        const auto line = scanline::MakeLine(Zint(s.symbology, s.data, s.option2).runs, {});
        for (std::size_t i = 0; i < line.size(); ++i) {
            for (std::uint16_t w : {0, 1}) {
                auto damaged = line;
                damaged[i] = w;
                const Decoded d = DecodeEach(damaged);
                if (d.status == 1) {
                    EXPECT_EQ(d.data, s.expected) << s.data << " element " << i << " = " << w;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qdx::testing
