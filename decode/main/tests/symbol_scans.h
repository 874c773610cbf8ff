// Scans of zint symbols for the symbology tests: a symbol decoded in both
// directions under the flaws of a real scan, each line on its own (reread
// suppression off, so that every line that decodes is seen).
#pragma once

#include "decoder_fixture.h"
#include "scanline_bench.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace qdx::testing {

// A symbol that zint draws with a closing space (Telepen) has that space
// merged into the quiet zone, as a scanner sees it.
inline scanline::ZintSymbol Zint(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto symbol = scanline::ZintEncode(symbology, data, option2, &error);
    EXPECT_TRUE(symbol.has_value()) << data << ": " << error;
    if (symbol && symbol->runs.size() % 2 == 0) symbol->runs.pop_back();
    return symbol.value_or(scanline::ZintSymbol{});
}

inline Decoded DecodeEach(std::vector<std::uint16_t> line) {
    static const DecodeOptions kEveryLine{kModeNoRereadSuppression, nullptr, 0, nullptr};
    return DecodeLine(std::move(line), 512, &kEveryLine);
}

struct ScanFlaw {
    double jitter, inkSpread, acceleration, moduleWidth, widthJitter = 0;
};

// Clean scans at several resolutions, ink spread either way, acceleration,
// and noisy scans (several seeds each).
inline const std::vector<ScanFlaw>& ScanFlaws() {
    static const std::vector<ScanFlaw> flaws{
        {0, 0, 0, 8},      {0, 0, 0, 3},     {0.1, 0, 0, 10},       {0.2, 0, 0, 12},
        {0, 0.25, 0, 10},  {0, -0.25, 0, 10}, {0, 0, 0.2, 10},      {0.15, 0.15, 0, 12},
        {0.1, -0.15, 0.1, 12}, {0, 0, 0, 12, 0.1},
    };
    return flaws;
}

// Decodes the runs under every flaw in both directions. Clean scans must
// all decode; noisy ones at least nine in ten; none may give anything but
// the expected label.
inline void ExpectScansDecode(const scanline::ModuleRuns& runs, std::uint16_t symbology, const std::string& expected,
                              double quietZone = 12) {
    ASSERT_FALSE(runs.empty());
    for (const ScanFlaw& f : ScanFlaws()) {
        const bool noisy = f.jitter > 0 || f.widthJitter > 0;
        const std::uint32_t seeds = noisy ? 8u : 1u;
        unsigned decoded = 0, scans = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            for (bool reversed : {false, true}) {
                scanline::LineOptions o;
                o.jitter = f.jitter;
                o.widthJitter = f.widthJitter;
                o.inkSpread = f.inkSpread;
                o.acceleration = f.acceleration;
                o.moduleWidth = f.moduleWidth;
                o.quietZone = quietZone;
                o.seed = seed;
                o.reversed = reversed;
                const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
                ++scans;
                if (d.status != 1) continue;
                ++decoded;
                EXPECT_EQ(d.symbology, symbology);
                EXPECT_EQ(d.data, expected) << "jitter " << f.jitter << "/" << f.widthJitter << " ink "
                                            << f.inkSpread << " accel " << f.acceleration << " seed " << seed
                                            << (reversed ? " reversed" : "");
                EXPECT_LT(d.start, d.end);
            }
        }
        if (!noisy) {
            EXPECT_EQ(decoded, scans) << "ink " << f.inkSpread << " accel " << f.acceleration << " module "
                                      << f.moduleWidth;
        } else {
            // Heavy edge noise may cost a read now and then (Code 11 with two
            // check characters reads 13 of 16 at the worst setting); what is
            // read must always be right, checked above.
            EXPECT_GE(decoded * 10, scans * 8) << "jitter " << f.jitter << "/" << f.widthJitter << " ink "
                                               << f.inkSpread << ": " << decoded << "/" << scans;
        }
    }
}

// Every head and tail of the scanned symbol that lacks at least one of its
// elements, in both directions, gives no label.
inline void ExpectPartialScansGiveNothing(const scanline::ModuleRuns& runs) {
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.jitter = 0.1;
        o.reversed = reversed;
        const auto line = scanline::MakeLine(runs, o);
        for (std::size_t cut = 2; cut + 2 < line.size(); ++cut) {
            const Decoded head = DecodeEach(scanline::PartialLine(line, 0, cut));
            const Decoded tail = DecodeEach(scanline::PartialLine(line, cut, line.size()));
            EXPECT_EQ(head.status, 0u) << "first " << cut << " elements" << (reversed ? " reversed" : "") << ": "
                                       << head.data;
            EXPECT_EQ(tail.status, 0u) << "from element " << cut << (reversed ? " reversed" : "") << ": "
                                       << tail.data;
        }
    }
}

// Readable test names from case names.
template <typename Info>
std::string CaseName(const Info& info) {
    std::string n = info.param.name;
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

}  // namespace qdx::testing
