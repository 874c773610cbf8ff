// MicroPDF417 from zint symbols of all 34 variants, read by the decoder from
// sweeps of tilted lines in both directions: the RAP tables proven over the
// corpus, variant identification, partial lines, damaged cells up to and
// beyond the correction capacity, and lines that are no symbol.
#include "pdf417_codeword_text.h"
#include "pdf417_ec_encode.h"
#include "pdf417_scans.h"

#include "engine/kwal.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "stacked/micropdf417.h"
#include "stacked/micropdf417_raps.h"
#include "stacked/pdf417_data.h"
#include "stacked/pdf417_ec.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/pdf417_patterns.h"

#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace qdx::testing {
namespace {

// Module at which each data column's codeword starts, per column count.
int CodewordModule(int columns, int column) {
    static constexpr int kAt[4][4] = {{10}, {10, 27}, {10, 37, 54}, {10, 27, 54, 71}};
    return kAt[columns - 1][column];
}

int RapModule(int columns, int which) {  // 0 left, 1 centre, 2 right
    if (which == 0) return 0;
    if (which == 1) return columns == 3 ? 27 : 44;
    return 10 + 17 * columns + (columns >= 3 ? 10 : 0);
}

struct VariantSymbol {
    int variant = -1;
    std::string data;
    scanline::ModuleMatrix matrix;
};

int Columns(const scanline::ModuleMatrix& m) {
    switch (m.width) {
    case 38: return 1;
    case 55: return 2;
    case 82: return 3;
    case 99: return 4;
    default: return 0;
    }
}

// One zint symbol of every variant: zint picks the variant from the data
// length for a given column count. The data mixes text, digits and bytes.
const std::vector<VariantSymbol>& Corpus() {
    static const std::vector<VariantSymbol> corpus = [] {
        std::vector<VariantSymbol> out(kMicroPdfVariantCount);
        const std::string pattern = "Micro PDF417 0123456789 \xE9t\xE9 ";
        for (int columns = 1; columns <= 4; ++columns) {
            for (int length = 1; length <= 400; ++length) {
                std::string data;
                for (int i = 0; i < length; ++i) data += pattern[static_cast<std::size_t>(i) % pattern.size()];
                scanline::ZintStackedOptions o;
                o.option2 = columns;
                const auto m = scanline::ZintStackedMatrix(BARCODE_MICROPDF417, data, o);
                if (!m || Columns(*m) != columns) break;
                for (std::size_t v = 0; v < kMicroPdfVariantCount; ++v) {
                    const auto& var = MicroPdfVariantTable[v];
                    if (var.columns == columns && var.rows == m->rows && out[v].variant < 0) out[v] = {int(v), data, *m};
                }
            }
        }
        return out;
    }();
    return corpus;
}

int Wrap(int n) { return (n - 1) % 52 + 1; }

std::array<std::uint8_t, 6> RapAt(const scanline::ModuleMatrix& m, int row, int first) {
    std::array<std::uint8_t, 6> w{};
    int e = 0;
    for (int i = 0; i < 10; ++i) {
        if (i > 0 && m.bar(row, first + i) != m.bar(row, first + i - 1)) ++e;
        if (e < 6) ++w[static_cast<std::size_t>(e)];
    }
    return w;
}

TEST(MicroPdf417Tables, RapPatternsRoundTripOverEveryVariant) {
    // Structure: ten modules, bar first, distinct pair sums over both tables
    // (the reader finds a RAP by them).
    std::set<std::array<int, 5>> keys;
    for (const auto* table : {&kMicroPdfSideRaps, &kMicroPdfCentreRaps}) {
        for (const auto& r : *table) {
            int total = 0;
            std::array<int, 5> key{};
            for (int j = 0; j < 6; ++j) {
                EXPECT_GE(r[j], 1);
                total += r[j];
                if (j < 5) key[j] = r[j] + r[j + 1];
            }
            EXPECT_EQ(total, 10);
            keys.insert(key);
        }
    }
    EXPECT_EQ(keys.size(), 104u);

    std::set<int> sideSeen, centreSeen;
    for (const VariantSymbol& s : Corpus()) {
        ASSERT_GE(s.variant, 0) << "a variant zint did not produce";
        const MicroPdfVariant& v = MicroPdfVariantTable[static_cast<std::size_t>(s.variant)];
        SCOPED_TRACE(::testing::Message() << int(v.columns) << "x" << int(v.rows));
        ASSERT_EQ(s.matrix.rows, v.rows);
        for (int r = 0; r < v.rows; ++r) {
            const int left = Wrap(v.firstLeftRap + r);
            const int right = Wrap(v.firstLeftRap + static_cast<int>(MicroPdfRightOffset(v)) + r);
            EXPECT_EQ(RapAt(s.matrix, r, RapModule(v.columns, 0)), kMicroPdfSideRaps[left - 1]) << "row " << r;
            EXPECT_EQ(RapAt(s.matrix, r, RapModule(v.columns, 2)), kMicroPdfSideRaps[right - 1]) << "row " << r;
            sideSeen.insert(left);
            sideSeen.insert(right);
            if (v.columns >= 3) {
                const int centre = Wrap(v.firstLeftRap + v.centreOffset + r);
                EXPECT_EQ(RapAt(s.matrix, r, RapModule(v.columns, 1)), kMicroPdfCentreRaps[centre - 1]) << "row " << r;
                centreSeen.insert(centre);
            }
        }
    }
    EXPECT_EQ(sideSeen.size(), 52u);
    EXPECT_EQ(centreSeen.size(), 52u);
}

TEST(MicroPdf417Tables, RapDistanceClasses) {
    const std::pair<int, int> cases[] = {{0, 0},   {2, 0},   {-2, 0},  {3, 127}, {5, 127}, {6, 8},  {10, 8},
                                         {-44, 8}, {16, 16}, {24, 24}, {-28, 24}, {32, 32}, {48, 48}, {-4, 48}, {-3, 48},
                                         {40, 127}, {51, 127}, {-7, 127}};
    for (const auto& [d, cls] : cases) EXPECT_EQ(MicroPdfRapDistance(d), cls) << d;
}

class MicroPdf417Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        SetBlockWord(BlockId::CodePdf, 0, 0x0003);  // PDF417 runs first on every line
        ResetDecoders();
    }
};

struct SweepCase {
    const char* name;
    Sweep sweep;
};

TEST_F(MicroPdf417Test, EveryVariantFromTiltedLinesInBothDirections) {
    std::printf("lines needed per variant (level / down over two rows / up over one row per 33 modules):\n");
    for (const VariantSymbol& s : Corpus()) {
        ASSERT_GE(s.variant, 0);
        const MicroPdfVariant& v = MicroPdfVariantTable[static_cast<std::size_t>(s.variant)];
        // The steepest line still holds a RAP and a codeword (27 modules)
        // within one row: three rows over the widest symbols.
        const SweepCase sweeps[] = {
            {"level", Sweep{0.0, true, 0.5}},
            {"down over two rows", Sweep{1.4, true, 0.45}},
            {"steep upwards", Sweep{-s.matrix.width / 33.0, true, 0.4}},
        };
        std::string needed;
        for (const SweepCase& c : sweeps) {
            SCOPED_TRACE(::testing::Message() << int(v.columns) << "x" << int(v.rows) << " " << c.name);
            ResetMultiScanState();
            const auto lines = SweepLines(s.matrix, c.sweep);
            const SymbolRead r = FeedUntilLabel(lines, 3000);
            EXPECT_TRUE(r.decoded);
            EXPECT_EQ(r.symbology, kSymMicroPdf417);
            EXPECT_EQ(r.data, s.data);
            needed += " " + std::to_string(r.lines);
        }
        std::printf("  %dx%d:%s\n", v.columns, v.rows, needed.c_str());
        RecordProperty(std::to_string(v.columns) + "x" + std::to_string(v.rows), needed);
    }
}

// Lines that stop inside the symbol, from the left and from the right in
// turn; three- and four-column rows join the two parts.
TEST_F(MicroPdf417Test, PartialLinesFromEitherEnd) {
    for (const VariantSymbol& s : Corpus()) {
        const MicroPdfVariant& v = MicroPdfVariantTable[static_cast<std::size_t>(s.variant)];
        if (v.columns < 3 || v.rows > 12) continue;
        SCOPED_TRACE(::testing::Message() << int(v.columns) << "x" << int(v.rows));
        ResetMultiScanState();
        auto left = SweepLines(s.matrix, Sweep{0.8, true, 0.5, 0.0, 0.7});
        const auto right = SweepLines(s.matrix, Sweep{-0.8, true, 0.5, 0.3, 1.0});
        std::vector<scanline::StackedLine> lines;
        for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
            if (i < left.size()) lines.push_back(left[i]);
            if (i < right.size()) lines.push_back(right[i]);
        }
        const SymbolRead r = FeedUntilLabel(lines, 3000);
        EXPECT_TRUE(r.decoded);
        EXPECT_EQ(r.data, s.data);
    }
}

// Random codeword cells replaced by other patterns: up to the capacity the
// symbol decodes to its data; well beyond it nothing is reported.
TEST_F(MicroPdf417Test, DamagedCellsUpToCapacityAndBeyond) {
    std::mt19937 rng(24728);
    for (int index = 0; index < static_cast<int>(kMicroPdfVariantCount); ++index) {
        const VariantSymbol& s = Corpus()[static_cast<std::size_t>(index)];
        const MicroPdfVariant& v = MicroPdfVariantTable[static_cast<std::size_t>(index)];
        const int cells = v.columns * v.rows;
        const int within = (v.ecCount - 3) / 2;
        const int beyond = std::min(cells, v.ecCount + 2);
        for (const int damaged : {within, beyond}) {
            SCOPED_TRACE(::testing::Message() << int(v.columns) << "x" << int(v.rows) << ", " << damaged << " cells");
            scanline::ModuleMatrix m = s.matrix;
            std::vector<int> order(static_cast<std::size_t>(cells));
            for (int i = 0; i < cells; ++i) order[static_cast<std::size_t>(i)] = i;
            std::shuffle(order.begin(), order.end(), rng);
            for (int k = 0; k < damaged; ++k) {
                const int cell = order[static_cast<std::size_t>(k)];
                scanline::DamageModules(m, cell / v.columns, CodewordModule(v.columns, cell % v.columns), 17,
                                        static_cast<std::uint32_t>(rng()));
            }
            ResetMultiScanState();
            const SymbolRead r = FeedUntilLabel(SweepLines(m, Sweep{0.0, true, 0.5}), 600);
            if (damaged == within) {
                EXPECT_TRUE(r.decoded);
                EXPECT_EQ(r.data, s.data);
            } else {
                EXPECT_FALSE(r.decoded) << r.data;
            }
        }
    }
}

// The CodePdf items through KWAL: the enable, the identifier string and the
// AIM identifier reach the decoded label; refused values leave it alone.
TEST_F(MicroPdf417Test, SettingsThroughKwal) {
    const VariantSymbol& s = Corpus()[6];  // 2x8
    const auto lines = SweepLines(s.matrix, Sweep{0.0, true, 0.5});
    auto kwal = [](std::vector<std::uint8_t> command) {
        std::uint8_t reply[16];
        std::uint32_t bytes = 0;
        EXPECT_EQ(ProcessKwalCommands(command.data(), static_cast<std::uint32_t>(command.size()), reply, sizeof reply,
                                      &bytes, KwalMode::SetupWrite),
                  0);
        // A refused item is reported in the reply: its status, group and function.
        return bytes >= 3 ? reply[0] : 0;
    };
    struct Row {
        const char* name;
        std::vector<std::uint8_t> command;
        std::uint16_t status;
        std::uint16_t messageFormat;
        bool decoded;
        std::string prefix;
    } const rows[] = {
        {"MicroPDF417 off, PDF417 on", {0x4C, 0x42, 0x00}, 0, 0, false, ""},
        {"MicroPDF417 on", {0x4C, 0x42, 0x01}, 0, 0, true, ""},
        {"AIM identifier", {0x4C, 0x45, 0x00}, 0, 2, true, "]L0"},
        {"identifier string", {0x4C, 0xC1, 0x00, 0x02, 'M', 'P'}, 0, 1, true, "MP"},
        {"PDF417 identifier does not apply", {0x4C, 0xC0, 0x00, 0x01, 'Q'}, 0, 1, true, "MP"},
        {"flags bit 2 takes 0 only", {0x4C, 0x41, 0x01}, 131, 1, true, "MP"},
        {"unknown function", {0x4C, 0x77, 0x00}, 130, 1, true, "MP"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kwal(r.command), r.status);
        SetBlockWord(BlockId::MsgFmt, 0, r.messageFormat);
        ResetMultiScanState();
        const SymbolRead read = FeedUntilLabel(lines, 300);
        EXPECT_EQ(read.decoded, r.decoded);
        if (r.decoded) {
            EXPECT_EQ(read.data, r.prefix + s.data);
        }
    }
}

// A symbol of chosen data codewords in one variant: padded with 900, the
// error correction appended, drawn from the RAP and codeword patterns.
scanline::ModuleMatrix DrawMicro(std::size_t variant, std::vector<std::uint16_t> words) {
    const MicroPdfVariant& v = MicroPdfVariantTable[variant];
    const std::size_t total = std::size_t{v.columns} * v.rows, dataCount = total - v.ecCount;
    EXPECT_LE(words.size(), dataCount);
    words.resize(dataCount, 900);
    std::vector<std::uint16_t> ec(v.ecCount);
    EXPECT_TRUE(PdfEcEncode(words, ec));
    words.insert(words.end(), ec.begin(), ec.end());
    scanline::ModuleMatrix m;
    m.rows = v.rows;
    for (int r = 0; r < v.rows; ++r) {
        std::vector<std::uint8_t> row;
        auto put = [&row](const auto& widths) {
            bool bar = true;
            for (const auto w : widths) {
                row.insert(row.end(), w, bar ? 1 : 0);
                bar = !bar;
            }
        };
        const int cluster = (v.firstLeftRap - 1 + r) % 3;
        auto codeword = [&](int c) { put(*PdfCodewordWidths(cluster, words[static_cast<std::size_t>(r * v.columns + c)])); };
        put(kMicroPdfSideRaps[static_cast<std::size_t>(Wrap(v.firstLeftRap + r) - 1)]);
        for (int c = 0; c < v.columns; ++c) {
            if (c == (v.columns == 3 ? 1 : 2) && v.columns >= 3)
                put(kMicroPdfCentreRaps[static_cast<std::size_t>(Wrap(v.firstLeftRap + v.centreOffset + r) - 1)]);
            codeword(c);
        }
        put(kMicroPdfSideRaps[static_cast<std::size_t>(Wrap(v.firstLeftRap + static_cast<int>(MicroPdfRightOffset(v)) + r) - 1)]);
        row.push_back(1);  // stop bar
        m.width = static_cast<int>(row.size());
        m.cells.push_back(row);
    }
    return m;
}

// Symbols of codewords zint does not write: Code 128 emulation, the Macro
// header, AI 01 with its check digit and a linked component.
TEST_F(MicroPdf417Test, ChosenCodewordsEndToEnd) {
    // The drawing matches zint's symbols in everything but the codewords.
    const VariantSymbol& ref = Corpus()[15];
    const auto drawn = DrawMicro(15, {1});
    ASSERT_EQ(drawn.width, ref.matrix.width);
    ASSERT_EQ(drawn.rows, ref.matrix.rows);
    for (int r = 0; r < drawn.rows; ++r) EXPECT_EQ(RapAt(drawn, r, 0), RapAt(ref.matrix, r, 0));

    UseAimPrefix();
    struct Row {
        const char* name;
        std::vector<std::uint16_t> words;
        std::uint16_t flags;
        bool reported;
        std::string expected;
    } const rows[] = {
        {"903: GS, ]L3", {903, TextPair(0, 1)}, 0x0003, true, "]L3\x1D" "AB"},
        {"903 reported as Code 128", {903, TextPair(0, 1)}, 0x0803, true, "]C1\x1D" "AB"},
        {"908 reported as Code 128", {908, TextPair(0, 1)}, 0x0803, true, "]C2AB"},
        {"911", {911, 11}, 0x0003, true, "]L51"},
        {"905: AI 01 and the check digit",
         [] {
             std::vector<std::uint16_t> w{905};
             const auto n = NumericCodewords("0950110153000");
             w.insert(w.end(), n.begin(), n.end());
             return w;
         }(),
         0x0003, true, "]L30109501101530003"},
        {"916: Macro header and trailer",
         [] {
             std::vector<std::uint16_t> w{916};
             const auto n = NumericCodewords("123");
             w.insert(w.end(), n.begin(), n.end());
             return w;
         }(),
         0x0003, true, "]L0[)>\x1E" "05\x1D" "123\x1E\x04"},
        {"920 second: a linked component, withheld", {900, 920, 900, TextPair(0, 1)}, 0x0003, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetBlockWord(BlockId::CodePdf, 0, r.flags);
        ResetDecoders();
        const auto m = DrawMicro(15, r.words);  // 3x10
        const SymbolRead read = FeedUntilLabel(SweepLines(m, Sweep{0.0, true, 0.5}), 300);
        EXPECT_EQ(read.decoded, r.reported);
        EXPECT_EQ(read.data, r.expected);
        if (!r.reported) {
            // Decoded all the same, and withheld as a linked component.
            EXPECT_TRUE(PdfMessageBuffer.linked);
            EXPECT_EQ(std::string(PdfMessageBuffer.bytes.begin(), PdfMessageBuffer.bytes.begin() + PdfMessageBuffer.length), "AB");
        }
    }
}

// A PDF417 and a MicroPDF417 symbol scanned in turn: the shared matrix holds
// one symbol at a time. A PDF417 symbol taking the matrix ends the
// MicroPDF417 one; while it is assembled MicroPDF417 lines leave it alone;
// afterwards the MicroPDF417 symbol is read afresh.
TEST_F(MicroPdf417Test, OneSymbolAtATimeBesidePdf417) {
    scanline::ZintStackedOptions o;
    o.option2 = 3;
    const std::string pdfData = "PDF417 BESIDE MICRO 12345";
    const auto pdfLines = SweepLines(ZintPdf(pdfData, o), Sweep{0.0, true, 0.5});
    const VariantSymbol& micro = Corpus()[15];
    const auto microLines = SweepLines(micro.matrix, Sweep{0.0, true, 0.5});
    ResetMultiScanState();
    auto feed = [](const scanline::StackedLine& line) { return DecodeLine(line.widths, 8192, nullptr, line.firstIsBar); };
    std::size_t m = 0, p = 0;
    while (!MicroPdfState.matrixInit && m < 200) EXPECT_EQ(feed(microLines[m++ % microLines.size()]).nLabels, 0u);
    ASSERT_TRUE(MicroPdfState.matrixInit);
    while (!(PdfState.stateWord & kPdfMatrixInitialised) && p < 200) EXPECT_EQ(feed(pdfLines[p++ % pdfLines.size()]).nLabels, 0u);
    ASSERT_TRUE(PdfState.stateWord & kPdfMatrixInitialised);

    std::map<std::uint16_t, std::string> labels;
    for (int i = 0; i < 3000 && labels.size() < 2; ++i) {
        const bool pdfDone = labels.count(kSymPdf417) != 0;
        const auto& line = (i % 2 == 0 || pdfDone) ? microLines[m++ % microLines.size()] : pdfLines[p++ % pdfLines.size()];
        const Decoded d = feed(line);
        if (!pdfDone) {
            EXPECT_FALSE(MicroPdfState.matrixInit);
            EXPECT_EQ(MicroPdfState.pendingCount, 0);
        }
        if (d.nLabels == 1) {
            EXPECT_EQ(labels.count(d.symbology), 0u);
            labels[d.symbology] = d.data;
        }
    }
    EXPECT_EQ(labels[kSymPdf417], pdfData);
    EXPECT_EQ(labels[kSymMicroPdf417], micro.data);
}

TEST_F(MicroPdf417Test, VariantLearntBeforeTheMatrixIsFilled) {
    const VariantSymbol& s = Corpus()[20];  // 3x20
    ResetMultiScanState();
    scanline::TiltedLineOptions o;
    o.startRow = 4.5;
    const auto line = scanline::TiltedLine(s.matrix, o);
    // One line names the row but not the variant: nothing is reported, the
    // line waits.
    const Decoded d = DecodeLine(line.widths, 512, nullptr, line.firstIsBar);
    EXPECT_EQ(d.nLabels, 0u);
    EXPECT_FALSE(MicroPdfState.variantKnown);
    EXPECT_EQ(MicroPdfState.pendingCount, 1);
    EXPECT_EQ(MicroPdfState.candidateCount, kMicroPdfVariantCount);
    EXPECT_EQ(MicroPdfState.columnsSeen, 3);
    // Every other variant is contradicted by this row, but each survives
    // four contradictions: the fifth line leaves 3x20 alone.
    for (int k = 2; k <= 5; ++k) {
        DecodeLine(line.widths, 512, nullptr, line.firstIsBar);
        EXPECT_EQ(MicroPdfState.variantKnown, k == 5) << k;
        EXPECT_EQ(MicroPdfState.candidateCount, k == 5 ? 1 : kMicroPdfVariantCount) << k;
    }
    EXPECT_EQ(MicroPdfState.variant, 20);
    EXPECT_TRUE(MicroPdfState.matrixInit);
}

TEST_F(MicroPdf417Test, LinesThatAreNoSymbolGiveNothing) {
    std::mt19937 rng(7);
    std::vector<std::vector<std::uint16_t>> lines = {
        {},
        {10, 10, 10},
        std::vector<std::uint16_t>(15, 20),
        std::vector<std::uint16_t>(400, 0),
        std::vector<std::uint16_t>(400, 65535),
    };
    for (int k = 0; k < 200; ++k) {
        std::vector<std::uint16_t> w(static_cast<std::size_t>(rng() % 300 + 1));
        for (auto& x : w) x = static_cast<std::uint16_t>(rng() % (k % 2 ? 65536 : 60));
        lines.push_back(w);
    }
    // A real row cut to pieces.
    const auto row = scanline::TiltedLine(Corpus()[32].matrix, {});
    for (std::size_t cut = 1; cut < row.widths.size(); cut += 7)
        lines.emplace_back(row.widths.begin(), row.widths.begin() + static_cast<long>(cut));
    ResetMultiScanState();
    for (const auto& w : lines) {
        const Decoded d = DecodeLine(w, 512, nullptr, static_cast<std::uint8_t>(w.size() % 2));
        EXPECT_NE(d.symbology, kSymMicroPdf417);
    }
}

}  // namespace
}  // namespace qdx::testing
