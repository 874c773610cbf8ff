// No misreads: random lines, lines of symbologies the compact decoder does
// not read, and cuts of the ones it does, all with every decoder on.
// ZEL_MISREAD_LINES sets the number of lines; TVR_LONG_TESTS (any value
// but "bounded") runs 100 000 of each kind, the bounded run 5 000.
#include "symbol_sweep.h"

#include <zint.h>

#include <cstdlib>
#include <random>

namespace zel::testing {
namespace {

std::uint32_t LineCount() {
    if (const char* v = std::getenv("ZEL_MISREAD_LINES")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n > 0) return static_cast<std::uint32_t>(n);
    }
    if (const char* v = std::getenv("TVR_LONG_TESTS"); v && *v && std::string(v) != "bounded") return 100000;
    return 5000;
}

// A scan of line i: 3 to 20 units per module, ink spread up to
// maxSpread tenths of a module, jitter up to 15 %, either direction.
scanline::LineOptions ScanOptions(std::mt19937& gen, std::uint32_t i, int maxSpread) {
    scanline::LineOptions o;
    o.moduleWidth = 3 + gen() % 18;
    o.inkSpread = (static_cast<int>(gen() % static_cast<unsigned>(2 * maxSpread + 1)) - maxSpread) / 10.0;
    o.jitter = (gen() % 16) / 100.0;
    o.seed = i;
    o.reversed = gen() % 2;
    return o;
}

class MisreadTest : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x43, 0x40, 1, 0x40, 0x40, 1, 0x41, 0x40, 1, 0x4A, 0x40, 1, 0x46, 0x40, 1, 0x47, 0x40, 1});
    }
};

TEST_F(MisreadTest, RandomLinesGiveNoLabel) {
    const std::uint32_t lines = LineCount();
    std::mt19937 gen(2026);
    for (std::uint32_t seed = 0; seed < lines; ++seed) {
        const std::size_t count = 10 + gen() % 600;
        const auto maxWidth = static_cast<std::uint16_t>(2 + gen() % 120);
        const auto line = scanline::RandomLine(seed, count, maxWidth);
        const Decoded d = DecodeLine(line);
        ASSERT_NE(d.status, kDecoded) << "seed " << seed << " count " << count << " max " << maxWidth << ": " << d;
    }
}

TEST_F(MisreadTest, OtherSymbologiesGiveNoLabel) {
    struct Other {
        int symbology;
        const char* data;
    };
    const Other others[] = {
        {BARCODE_C25IND, "123456"},
        {BARCODE_TELEPEN, "TELEPEN"},   {BARCODE_DBAR_OMN, "1234567890123"},
        {BARCODE_DBAR_LTD, "1234567890123"}, {BARCODE_C25MATRIX, "123456"}, {BARCODE_PHARMA, "12345"},
        {BARCODE_C25LOGIC, "123456"},    {BARCODE_KOREAPOST, "123456"},  {BARCODE_CHANNEL, "12345"},
        {BARCODE_DBAR_EXP, "[01]12345678901231"},
    };
    const std::uint32_t lines = LineCount();
    std::mt19937 gen(93);
    for (std::uint32_t i = 0; i < lines; ++i) {
        const Other& o = others[i % std::size(others)];
        auto line = scanline::MakeLine(Runs(o.symbology, o.data), ScanOptions(gen, i, 4));
        if (gen() % 3 == 0) {
            const std::size_t first = gen() % line.size();
            line = scanline::PartialLine(line, first, 1 + gen() % (line.size() - first));
        }
        const Decoded d = DecodeLine(line);
        ASSERT_NE(d.status, kDecoded) << o.data << " line " << i << ": " << d;
    }
}

TEST_F(MisreadTest, CutsOfReadSymbolsGiveTheirTextOrNothing) {
    struct Own {
        int symbology;
        const char* data;
        std::vector<std::string> allowed;  // texts a cut may give
        double quietZone = 12;             // modules
    };
    const Own own[] = {
        {BARCODE_CODE39, "MISREAD-39", {"MISREAD-39"}},
        {BARCODE_CODE128, "Misread 128", {"Misread 128"}},
        {BARCODE_EANX, "5901234123457", {"5901234123457"}},
        {BARCODE_EANX, "5901234123457+12345", {"590123412345712345", "5901234123457"}},
        {BARCODE_UPCE, "0123456", {"01234565"}},
        {BARCODE_EANX, "9638507", {"96385074"}},
        {BARCODE_C25INTER, "1234567890", {"1234567890"}},
        {BARCODE_CODABAR, "A40156B", {"A40156B"}},
        {BARCODE_CODE93, "CODE93 TEST", {"CODE93 TEST"}},
        {BARCODE_CODE11, "12345-6", {"12345-634"}},
        // zint's MSI without check digit of a text that ends in its own.
        {BARCODE_MSI_PLESSEY, "12345674", {"1234567"}, 30},
        {BARCODE_PLESSEY, "12345ABC", {"12345ABC"}, 20},
    };
    const std::uint32_t lines = LineCount();
    std::mt19937 gen(39);
    for (std::uint32_t i = 0; i < lines; ++i) {
        const Own& o = own[i % std::size(own)];
        scanline::LineOptions options = ScanOptions(gen, i, 3);
        options.quietZone = o.quietZone;
        const auto full = scanline::MakeLine(Runs(o.symbology, o.data), options);
        const std::size_t first = gen() % full.size();
        const auto line = scanline::PartialLine(full, first, 1 + gen() % (full.size() - first));
        const Decoded d = DecodeLine(line);
        if (d.status != kDecoded) continue;
        ASSERT_NE(std::find(o.allowed.begin(), o.allowed.end(), d.text), o.allowed.end())
            << o.data << " line " << i << " elements " << first << "+" << line.size() << ": " << d;
    }
}

// Every cut of a Code 93 line between two element edges, with a wide quiet
// zone at both cuts (the line ran past the cut bars' ends): MSI's lenient
// rules took such cuts for digits whose check digit held ("0", "54800").
TEST_F(MisreadTest, CodeNinetyThreeCutsWithQuietZonesGiveNoOtherLabel) {
    constexpr std::uint16_t kUnits = 8;            // per module
    constexpr std::uint16_t kQuiet = 30 * kUnits;  // past the cut
    for (const char* data : {"TVR 93", "CODE93", "12345", "A-1 B"}) {
        const scanline::ModuleRuns runs = Runs(BARCODE_CODE93, data);
        for (std::size_t first = 0; first < runs.size(); first += 2) {
            for (std::size_t end = first + 9; end <= runs.size(); end += 2) {
                std::vector<std::uint16_t> line{kQuiet};
                for (std::size_t k = first; k < end; ++k) line.push_back(static_cast<std::uint16_t>(runs[k] * kUnits));
                line.push_back(kQuiet);
                const Decoded d = DecodeLine(line);
                if (d.status != kDecoded) continue;
                EXPECT_EQ(d.text, data) << "elements " << first << " to " << end << ": " << d;
            }
        }
    }
}

}  // namespace
}  // namespace zel::testing
