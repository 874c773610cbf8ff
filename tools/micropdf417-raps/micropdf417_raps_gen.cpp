// Derives the MicroPDF417 row address patterns from zint symbols. zint
// picks the variant from the data length and the column count; the variant
// gives the RAP number of every row in each RAP column (first left RAP,
// centre and right offsets), so each RAP seen is attributed to its number.
// A number seen with two patterns, a pattern seen for two numbers, or a
// variant that does not appear stops the run.
//
// Usage: micropdf417_raps_gen OUTPUT.cpp
// Writes the side and centre RAP tables as element widths in modules, in
// RAP number order.
#include "stacked/micropdf417.h"
#include "stacked_lines.h"
#include "usage.h"

#include <zint.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

using Rap = std::array<int, 6>;

// Element widths of the 10 modules of a row from `first`; bar first.
bool rapAt(const scanline::ModuleMatrix& m, int row, int first, Rap& out) {
    if (!m.bar(row, first)) return false;
    out = {};
    int e = 0;
    for (int i = 0; i < 10; ++i) {
        if (i > 0 && m.bar(row, first + i) != m.bar(row, first + i - 1) && ++e >= 6) return false;
        ++out[static_cast<std::size_t>(e)];
    }
    return e == 5 && !m.bar(row, first + 9);
}

int wrap(int n) { return (n - 1) % 52 + 1; }

}  // namespace

constexpr const char* kUsage = "usage: micropdf417_raps_gen OUTPUT.cpp\n";

int main(int argc, char** argv) {
    if (argc >= 2 && tvr::tools::isHelpOption(argv[1])) return tvr::tools::printHelp(kUsage);
    if (argc >= 2 && argv[1][0] == '-') return tvr::tools::unknownOption(kUsage, argv[1]);
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::array<Rap, 53> side{}, centre{};
    std::array<bool, 53> sideSeen{}, centreSeen{};
    std::set<std::pair<int, int>> variantsSeen;
    bool fault = false;
    auto note = [&](std::array<Rap, 53>& table, std::array<bool, 53>& seen, int number, const Rap& rap) {
        if (seen[number] && table[number] != rap) {
            std::fprintf(stderr, "RAP %d seen with two patterns\n", number);
            fault = true;
        }
        table[number] = rap;
        seen[number] = true;
    };
    for (int columns = 1; columns <= 4; ++columns) {
        for (int length = 1; length <= 400; ++length) {
            const std::string digits(static_cast<std::size_t>(length), '7');
            scanline::ZintStackedOptions o;
            o.option2 = columns;
            const auto m = scanline::ZintStackedMatrix(BARCODE_MICROPDF417, digits, o);
            if (!m) break;
            // Past the capacity of the column count zint widens the symbol.
            if (m->width != (columns == 1 ? 38 : columns == 2 ? 55 : columns == 3 ? 82 : 99)) break;
            const qdx::MicroPdfVariant* v = nullptr;
            for (const auto& candidate : qdx::MicroPdfVariantTable)
                if (candidate.columns == columns && candidate.rows == m->rows) v = &candidate;
            if (v == nullptr) {
                std::fprintf(stderr, "no variant %d x %d (length %d, width %d)\n", columns, m->rows, length, m->width);
                return 1;
            }
            if (!variantsSeen.insert({columns, m->rows}).second) continue;
            // Module of each RAP column: left at 0, centre after one (3
            // columns) or two (4 columns) codewords, right after all of them.
            const int centreAt = columns == 3 ? 27 : columns == 4 ? 44 : -1;
            const int rightAt = 10 + 17 * columns + (centreAt >= 0 ? 10 : 0);
            if (m->width != rightAt + 11) {
                std::fprintf(stderr, "%d x %d: width %d\n", columns, m->rows, m->width);
                return 1;
            }
            for (int r = 0; r < m->rows; ++r) {
                Rap rap;
                const int left = wrap(v->firstLeftRap + r);
                const int right = wrap(v->firstLeftRap + static_cast<int>(qdx::MicroPdfRightOffset(*v)) + r);
                if (!rapAt(*m, r, 0, rap)) return std::fprintf(stderr, "bad left RAP\n"), 1;
                note(side, sideSeen, left, rap);
                if (!rapAt(*m, r, rightAt, rap)) return std::fprintf(stderr, "bad right RAP\n"), 1;
                note(side, sideSeen, right, rap);
                if (centreAt >= 0) {
                    if (!rapAt(*m, r, centreAt, rap)) return std::fprintf(stderr, "bad centre RAP\n"), 1;
                    note(centre, centreSeen, wrap(v->firstLeftRap + v->centreOffset + r), rap);
                }
            }
        }
    }
    if (variantsSeen.size() != qdx::kMicroPdfVariantCount) {
        std::fprintf(stderr, "%zu variants seen\n", variantsSeen.size());
        fault = true;
    }
    std::set<Rap> distinctSide, distinctCentre;
    for (int n = 1; n <= 52; ++n) {
        if (!sideSeen[n] || !centreSeen[n]) {
            std::fprintf(stderr, "RAP %d not seen\n", n);
            fault = true;
        }
        distinctSide.insert(side[n]);
        distinctCentre.insert(centre[n]);
    }
    if (distinctSide.size() != 52 || distinctCentre.size() != 52) {
        std::fprintf(stderr, "RAP patterns not distinct\n");
        fault = true;
    }
    if (fault) return 1;
    FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) return 1;
    std::fprintf(f,
                 "// The MicroPDF417 row address patterns 1 to 52 as element widths in\n"
                 "// modules, bar first: the left and right RAPs and the centre RAPs.\n"
                 "// Generated by tools/micropdf417-raps from zint symbols of every variant.\n"
                 "#include \"stacked/micropdf417_raps.h\"\n\nnamespace qdx {\n\n");
    auto write = [&](const char* name, const std::array<Rap, 53>& table) {
        std::fprintf(f, "const std::array<MicroPdfRapWidths, 52> %s{{\n", name);
        for (int n = 1; n <= 52; ++n) {
            const Rap& r = table[n];
            std::fprintf(f, "    {%d, %d, %d, %d, %d, %d},%s", r[0], r[1], r[2], r[3], r[4], r[5],
                         n % 4 == 0 ? "\n" : "");
        }
        std::fprintf(f, "}};\n\n");
    };
    write("kMicroPdfSideRaps", side);
    write("kMicroPdfCentreRaps", centre);
    std::fprintf(f, "}  // namespace qdx\n");
    std::fclose(f);
    return 0;
}
