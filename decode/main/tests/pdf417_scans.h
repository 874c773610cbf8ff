// Helpers of the PDF417 tests: zint symbols as module matrices, sweeps of
// tilted lines over them, and the decoder fed line after line.
#pragma once

#include "decoder_fixture.h"
#include "stacked/pdf417_matrix.h"
#include "stacked_lines.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qdx::testing {

struct Sweep {
    double rowsCrossed = 0.0;  // rows one line climbs over the symbol's width
    bool bothDirections = true;
    double rowStep = 0.5;      // between the lines' starting heights, in rows
    double from = 0.0, to = 1.0;
    double jitter = 0.0;
    std::uint32_t seed = 1;
};

// Lines over the whole height of the symbol, alternately in each direction;
// each later pass starts its lines a third of a step lower, so that every
// row is met at several heights.
inline std::vector<scanline::StackedLine> SweepLines(const scanline::ModuleMatrix& m, const Sweep& s) {
    std::vector<scanline::StackedLine> lines;
    const double slope = m.width ? s.rowsCrossed / m.width : 0.0;
    const double top = 0.25 - std::max(s.rowsCrossed, 0.0);
    const double bottom = m.rows + std::max(-s.rowsCrossed, 0.0);
    int n = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (double y = top + pass * s.rowStep / 3; y < bottom; y += s.rowStep, ++n) {
            scanline::TiltedLineOptions o;
            o.startRow = y;
            o.slope = slope;
            o.from = s.from;
            o.to = s.to;
            o.reversed = s.bothDirections && (n % 2 == 1);
            o.jitter = s.jitter;
            o.seed = s.seed + static_cast<std::uint32_t>(n);
            lines.push_back(scanline::TiltedLine(m, o));
        }
    }
    return lines;
}

struct SymbolRead {
    bool decoded = false;
    int lines = 0;         // lines fed until the label came
    std::uint16_t symbology = 0;
    std::uint16_t start = 0, end = 0;
    std::string data;
    int partialReports = 0;
};

// Feeds the lines in turn (starting again at the first) until a label is
// reported or maxLines lines were fed.
inline SymbolRead FeedUntilLabel(const std::vector<scanline::StackedLine>& lines, int maxLines) {
    SymbolRead r;
    if (lines.empty()) return r;
    for (int i = 0; i < maxLines; ++i) {
        const auto& line = lines[static_cast<std::size_t>(i) % lines.size()];
        const Decoded d = DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
        ++r.lines;
        if (d.status == kStatusPartial || d.status == kStatusPartialProgress) ++r.partialReports;
        if (d.nLabels == 1) {
            r.decoded = true;
            r.symbology = d.symbology;
            r.start = d.start;
            r.end = d.end;
            r.data = d.data;
            return r;
        }
    }
    return r;
}

// The codeword-matrix dump, for failure messages.
inline std::string MatrixDump() {
    std::vector<char16_t> text(16384);
    PdfDumpMatrix(text.data(), text.size());
    std::string out;
    for (char16_t c : text) {
        if (c == 0) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

inline scanline::ModuleMatrix ZintPdf(const std::string& data, const scanline::ZintStackedOptions& o,
                                      int symbology = BARCODE_PDF417) {
    std::string error;
    auto m = scanline::ZintStackedMatrix(symbology, data, o, &error);
    EXPECT_TRUE(m) << error;
    return m ? *m : scanline::ModuleMatrix{};
}

}  // namespace qdx::testing
