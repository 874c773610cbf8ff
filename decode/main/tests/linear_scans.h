// Scans of zint symbols for the EAN/UPC and 2 of 5 tests: one symbol under
// the flaws of a real scan in both directions, partial scans, random lines,
// and the same symbols read by zbarimg from PNG files made by zint.
#pragma once

#include "decoder_fixture.h"
#include "scanline_bench.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qdx::testing {

inline scanline::ZintSymbol ZintSymbolOf(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto symbol = scanline::ZintEncode(symbology, data, option2, &error);
    EXPECT_TRUE(symbol.has_value()) << data << ": " << error;
    return symbol.value_or(scanline::ZintSymbol{});
}

struct LineFlaw {
    double jitter, inkSpread, acceleration, moduleWidth, widthJitter = 0;
};

inline const std::vector<LineFlaw>& LineFlaws() {
    static const std::vector<LineFlaw> flaws{
        {0, 0, 0, 8},      {0, 0, 0, 3},      {0.1, 0, 0, 10},    {0.2, 0, 0, 12},       {0, 0.3, 0, 10},
        {0, -0.3, 0, 10},  {0, 0, 0.3, 10},   {0.15, 0.15, 0, 12}, {0.1, -0.2, 0.2, 12}, {0, 0, 0, 12, 0.1},
    };
    return flaws;
}

// Every clean scan decodes, nine in ten noisy scans do, and no scan gives
// anything but the expected label (prefix included) and symbology.
// A scan that misses an optional add-on may give `alone`, the label without
// it; that is no misread, but it does not count as decoded.
inline void ExpectScansDecode(const scanline::ModuleRuns& runs, std::uint16_t symbology, const std::string& expected,
                              const std::string& name, const std::string& alone = "") {
    ASSERT_FALSE(runs.empty()) << name;
    for (const LineFlaw& f : LineFlaws()) {
        const bool noisy = f.jitter > 0 || f.widthJitter > 0;
        const std::uint32_t seeds = noisy ? 10u : 1u;
        unsigned decoded = 0, scans = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            for (bool reversed : {false, true}) {
                scanline::LineOptions o;
                o.jitter = f.jitter;
                o.widthJitter = f.widthJitter;
                o.inkSpread = f.inkSpread;
                o.acceleration = f.acceleration;
                o.moduleWidth = f.moduleWidth;
                o.seed = seed;
                o.reversed = reversed;
                const Decoded d = DecodeLine(scanline::MakeLine(runs, o));
                ++scans;
                if (d.status != 1 || (!alone.empty() && alone != expected && d.data == alone)) continue;
                ++decoded;
                EXPECT_EQ(d.symbology, symbology) << name << " seed " << seed << (reversed ? " reversed" : "");
                EXPECT_EQ(d.data, expected) << name << " jitter " << f.jitter << " ink " << f.inkSpread << " seed "
                                            << seed << (reversed ? " reversed" : "");
                EXPECT_LE(d.start, d.end);
            }
        }
        if (!noisy) EXPECT_EQ(decoded, scans) << name << " ink " << f.inkSpread << " accel " << f.acceleration
                                              << " module " << f.moduleWidth;
        else EXPECT_GE(decoded * 10, scans * 9) << name << " jitter " << f.jitter << "/" << f.widthJitter << ": "
                                                 << decoded << "/" << scans;
    }
}

// Every cut of a jittered line in both directions gives no label (or only
// `alone`, the label read without its add-on, when the cut took that). A
// cut that takes at most `edge` elements off one end of the line leaves
// every character of a symbol whose reader does not test that end's guard:
// it may give `whole`, the complete label.
inline void ExpectPartialScansGiveNothing(const scanline::ModuleRuns& runs, const std::string& name,
                                          const std::string& alone = "", const std::string& whole = "",
                                          std::size_t edge = 0) {
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.jitter = 0.1;
        o.reversed = reversed;
        const auto line = scanline::MakeLine(runs, o);
        // The first and last elements are the quiet zones: cutting inside
        // the symbol starts at one element in.
        for (std::size_t cut = 2; cut + 1 < line.size(); ++cut) {
            const Decoded head = DecodeLine(scanline::PartialLine(line, 0, cut));
            const Decoded tail = DecodeLine(scanline::PartialLine(line, cut, line.size()));
            const bool headWhole = !whole.empty() && line.size() - cut <= edge && head.data == whole;
            const bool tailWhole = !whole.empty() && cut <= edge && tail.data == whole;
            const bool headAlone = (!alone.empty() && head.data == alone) || headWhole;
            const bool tailAlone = (!alone.empty() && tail.data == alone) || tailWhole;
            EXPECT_TRUE(head.status == 0 || headAlone) << name << " first " << cut << " elements: " << head.data;
            EXPECT_TRUE(tail.status == 0 || tailAlone) << name << " from element " << cut << ": " << tail.data;
        }
    }
}

// Lines a long run tries: QDX_MISREAD_LINES; else twenty times the bounded
// count when TVR_LONG_TESTS asks for long runs (any value but "bounded");
// else the bounded count.
inline std::uint32_t MisreadRunLines(std::uint32_t bounded) {
    if (const char* v = std::getenv("QDX_MISREAD_LINES")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n > 0) return static_cast<std::uint32_t>(n);
    }
    if (const char* v = std::getenv("TVR_LONG_TESTS"); v && *v && std::string(v) != "bounded") return 20 * bounded;
    return bounded;
}

// A symbol for the misread runs and the labels a cut of it may rightly
// give (a main symbol whose add-on was cut off).
struct CutSymbol {
    scanline::ModuleRuns runs;
    std::vector<std::string> allowed;
};

// Random lines and random cuts of the symbols' lines under noise: no
// random line gives a label, and no cut gives one it may not.
inline void ExpectNoMisread(const std::vector<CutSymbol>& symbols, std::uint32_t lines) {
    for (std::uint32_t seed = 1; seed <= lines; ++seed) {
        std::vector<std::uint16_t> line;
        const CutSymbol* symbol = nullptr;
        if (seed % 10 == 4) {
            // Extreme widths: zero, one and the largest, mixed.
            static constexpr std::uint16_t kExtremes[] = {0, 1, 2, 3, 65534, 65535};
            line = scanline::RandomLine(seed, 19 + seed % 200, 6);
            for (auto& w : line) w = kExtremes[w % 6];
        } else if (seed % 2 == 0 || symbols.empty()) {
            line = scanline::RandomLine(seed, 19 + seed % 200, static_cast<std::uint16_t>(4 + seed % 60));
        } else {
            scanline::LineOptions o;
            o.jitter = 0.25;
            o.seed = seed;
            o.reversed = (seed / 2) % 2 == 1;
            symbol = &symbols[(seed / 4) % symbols.size()];
            const auto full = scanline::MakeLine(symbol->runs, o);
            const std::size_t first = seed % full.size();
            const std::size_t count = 1 + (seed / 7) % (full.size() - first);
            line = scanline::PartialLine(full, first, count);
            if (first == 0 && count == full.size()) continue;
        }
        const Decoded d = DecodeLine(line);
        if (d.status == 0) continue;
        const bool allowed =
            symbol && std::find(symbol->allowed.begin(), symbol->allowed.end(), d.data) != symbol->allowed.end();
        ASSERT_TRUE(allowed) << "line " << seed << ": " << d.data;
    }
}

// What zbarimg reads from the PNG that the zint program draws of data;
// empty when it reads nothing. The caller checks that the programs are
// there (TVR_REQUIRE_PROGRAMS).

inline std::string ZbarReadsZintPng(int symbology, const std::string& data, const std::string& zbarConfig = "") {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qdx-peer-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path png = dir / "symbol.png";
    const fs::path out = dir / "zbar.txt";
    // Test data only: digits and '+', no shell characters.
    for (char c : data) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+')) return "bad test data";
    }
    const std::string zint = "zint -b " + std::to_string(symbology) + " --scale=3 -o " + png.string() + " -d '" +
                             data + "' >/dev/null 2>&1";
    if (std::system(zint.c_str()) != 0) return "zint failed";
    const std::string zbar = "zbarimg -q --raw " + zbarConfig + " " + png.string() + " > " + out.string() + " 2>/dev/null";
    std::system(zbar.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    fs::remove_all(dir);
    return s;
}

}  // namespace qdx::testing
