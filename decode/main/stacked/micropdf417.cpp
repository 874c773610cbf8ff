// MicroPDF417 row reading and variant identification. A row is framed by
// row address patterns (RAPs); the variant is learnt from the RAP numbers
// over several lines, each candidate variant losing a life for every line
// that contradicts it. Once it is known, rows are placed into the shared
// codeword matrix and decoded with all error-correction codewords.
#include "stacked/micropdf417.h"

#include "engine/current_label.h"
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "stacked/micropdf417_raps.h"
#include "stacked/pdf417_data.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/pdf417_patterns.h"

#include <algorithm>

namespace qdx {

const std::array<MicroPdfVariant, kMicroPdfVariantCount> MicroPdfVariantTable{{
    {1, 14, 7, 8, 0},   {1, 17, 7, 36, 0},  {1, 20, 8, 19, 0},  {1, 11, 7, 1, 8},   {1, 24, 8, 9, 8},
    {1, 28, 8, 25, 8},  {2, 8, 8, 1, 0},    {2, 14, 9, 8, 0},   {2, 17, 10, 36, 0}, {2, 20, 11, 19, 0},
    {2, 11, 9, 1, 8},   {2, 23, 13, 9, 8},  {2, 26, 15, 27, 8}, {3, 6, 12, 1, 0},   {3, 8, 14, 7, 0},
    {3, 10, 16, 15, 0}, {3, 12, 18, 25, 0}, {3, 15, 21, 37, 0}, {3, 26, 32, 1, 8},  {3, 32, 38, 21, 8},
    {3, 20, 26, 1, 16}, {3, 38, 44, 15, 16}, {3, 44, 50, 1, 24}, {4, 6, 12, 1, 0},  {4, 8, 14, 7, 0},
    {4, 10, 16, 15, 0}, {4, 12, 18, 25, 0}, {4, 15, 21, 37, 0}, {4, 26, 32, 1, 8},  {4, 32, 38, 21, 8},
    {4, 20, 26, 1, 16}, {4, 38, 44, 15, 16}, {4, 44, 50, 1, 24}, {4, 4, 8, 47, 24},
}};

MicroPdfStateRecord MicroPdfState;

namespace {

auto& gMicro = MicroPdfState;

constexpr std::uint16_t kRapItem = 0x8000;  // line-record item holding a RAP number
constexpr std::uint8_t kCentreRap = 128;    // centre RAPs are reported as 128 + number
constexpr std::uint8_t kNoClass = 127;
constexpr std::uint16_t kMinLineElements = 16;

std::uint8_t wrap52(int n) { return static_cast<std::uint8_t>((n - 1 + 52 * 4) % 52 + 1); }

bool isBar(int element) { return ((element & 1) == 0) == (Stream.polarity != 0); }

bool inLine(int element) { return element >= PdfReader.low && element <= PdfReader.high; }

// Widths of k elements from the reader's position in symbol order (left to
// right), whatever the reading direction; false past the line bounds.
bool patternWidths(int k, std::array<std::uint32_t, 8>& w, std::uint32_t& total, bool fromLeft) {
    const int pos = PdfReader.pos, step = PdfReader.step;
    if (!inLine(pos) || !inLine(pos + (k - 1) * step)) return false;
    total = 0;
    for (int j = 0; j < k; ++j) {
        const std::uint32_t v = Stream.width(pos + j * step);
        w[static_cast<std::size_t>(fromLeft ? j : k - 1 - j)] = v;
        total += v;
    }
    return total > 0;
}

// Five adjacent-pair sums over 10 modules: bar growth cancels out.
std::array<std::uint8_t, 5> rapKey(const std::array<std::uint32_t, 8>& w, std::uint32_t total) {
    std::array<std::uint8_t, 5> key{};
    for (int j = 0; j < 5; ++j) key[j] = static_cast<std::uint8_t>(((w[j] + w[j + 1]) * 20 + total) / (2 * total));
    return key;
}

std::uint8_t findRapKey(const std::array<MicroPdfRapWidths, 52>& table, const std::array<std::uint8_t, 5>& key) {
    for (std::size_t n = 0; n < table.size(); ++n) {
        const auto& p = table[n];
        bool same = true;
        for (int j = 0; j < 5 && same; ++j) same = p[j] + p[j + 1] == key[j];
        if (same) return static_cast<std::uint8_t>(n + 1);
    }
    return 0;
}

// Which row address patterns a read accepts.
enum class RapKind : std::uint8_t { Side, Centre, Either };

// A side RAP's number, or 128 + a centre RAP's number, or 0. Advances the
// reader past it on success.
std::uint8_t MicroPdfReadRap(RapKind kind, bool fromLeft, bool checkWidth) {
    std::array<std::uint32_t, 8> w{};
    std::uint32_t total = 0;
    if (!patternWidths(6, w, total, fromLeft)) return 0;
    if (checkWidth && PdfReader.codewordWidth) {
        // A RAP is 10 of a codeword's 17 modules wide.
        const std::uint32_t expected = PdfReader.codewordWidth * 10 / 17;
        const std::uint32_t tolerance = (expected + 2) / 4;
        if (total + tolerance < expected || total > expected + tolerance) return 0;
    }
    const auto key = rapKey(w, total);
    std::uint8_t n = 0;
    if (kind != RapKind::Centre) n = findRapKey(kMicroPdfSideRaps, key);
    if (n == 0 && kind != RapKind::Side) {
        n = findRapKey(kMicroPdfCentreRaps, key);
        if (n) n = static_cast<std::uint8_t>(n + kCentreRap);
    }
    if (n) PdfReader.pos += 6 * PdfReader.step;
    return n;
}

bool readCodeword(std::uint16_t& out) {
    std::uint16_t v = 0;
    if (!PdfReadCodeword(v)) return false;
    out = v;
    return true;
}

}  // namespace

std::uint8_t MicroPdfRapDistance(int d) {
    if (d < -2) d += 52;
    static constexpr std::uint8_t kClasses[] = {0, 8, 16, 24, 32, 48};
    for (const std::uint8_t c : kClasses)
        if (d >= c - 2 && d <= c + 2) return c;
    return kNoClass;
}

namespace {

struct Search {
    bool found = false;
    bool fromLeft = false;
    std::uint8_t rap = 0;
    std::uint16_t codeword = 0;
    int at = 0;  // the element where the RAP begins, on the outside
};

// The first side RAP of the line and the codeword beside it. On success
// the reader stands after that codeword, reading inward.
Search MicroPdfFindRap(PdfSearchSide side) {
    Search s;
    int a = PdfReader.low, b = PdfReader.high;
    if (b - a + 1 < kMinLineElements) return s;
    auto candidate = [](int p, int step) {
        for (int j = 0; j < 3; ++j) {
            const std::uint16_t v = Stream.width(p + j * step);
            if (!inLine(p + j * step) || v < PdfReader.minElement || v > PdfReader.maxElement) return false;
        }
        return true;
    };
    auto tryAt = [&](int p, int step) {
        if (!candidate(p, step)) return false;
        // A left RAP begins with a bar; a right RAP read from the right
        // begins with its last space.
        const bool fromLeft = isBar(p);
        PdfReader.pos = p;
        PdfReader.step = step;
        PdfReader.codewordWidth = 0;
        std::array<std::uint32_t, 8> w{};
        std::uint32_t total = 0;
        if (!patternWidths(6, w, total, fromLeft)) return false;
        const std::uint8_t n = findRapKey(kMicroPdfSideRaps, rapKey(w, total));
        if (n == 0) return false;
        PdfReader.pos = p + 6 * step;
        PdfReader.codewordWidth = total * 17 / 10;
        PdfReader.startPattern = fromLeft;
        std::uint16_t cw = 0;
        if (!readCodeword(cw)) return false;
        if (fromLeft) {
            if ((n - 1) % 3 != PdfClusterOf(cw)) return false;
        } else {
            // The one-module stop bar beyond the right RAP.
            const int beyond = p - step;
            if (!inLine(beyond) || Stream.width(beyond) * 170 >= PdfReader.codewordWidth * 15) return false;
        }
        s = {true, fromLeft, n, cw, p};
        return true;
    };
    while (a <= b) {
        if (side != PdfSearchSide::LineEnd && tryAt(a, +1)) return s;
        if (side != PdfSearchSide::LineStart && tryAt(b, -1)) return s;
        ++a;
        --b;
    }
    return {};
}

struct Part {
    std::array<std::uint16_t, kPdfLineSlots> items{};
    int count = 0;
    bool endToEnd = false;
    void add(std::uint16_t v) {
        if (count < kPdfLineSlots) items[static_cast<std::size_t>(count++)] = v;
    }
};

void noteRap(std::uint8_t n, bool fromLeft, bool farSide) {
    if (n >= kCentreRap) gMicro.lineCentre = static_cast<std::uint8_t>(n - kCentreRap);
    else if (fromLeft != farSide) gMicro.lineLeft = n;
    else gMicro.lineRight = n;
}

// The rest of a part as the row layout of the known variant prescribes,
// seen from the side it is read from.
void MicroPdfReadRowByVariant(Part& part, bool fromLeft, int columns) {
    enum Step : std::uint8_t { Cw, Centre, Far };
    static constexpr Step k1[] = {Far};
    static constexpr Step k2[] = {Cw, Far};
    static constexpr Step k3Left[] = {Centre, Cw, Cw, Far};
    static constexpr Step k3Right[] = {Cw, Centre, Cw, Far};
    static constexpr Step k4[] = {Cw, Centre, Cw, Cw, Far};
    std::span<const Step> steps = columns == 1   ? std::span<const Step>(k1)
                                  : columns == 2 ? std::span<const Step>(k2)
                                  : columns == 3 ? (fromLeft ? std::span<const Step>(k3Left) : std::span<const Step>(k3Right))
                                                 : std::span<const Step>(k4);
    for (const Step s : steps) {
        if (s == Cw) {
            std::uint16_t cw = 0;
            if (!readCodeword(cw)) return;
            part.add(cw);
        } else {
            const std::uint8_t n = MicroPdfReadRap(s == Centre ? RapKind::Centre : RapKind::Side, fromLeft, true);
            if (n == 0) return;
            noteRap(n, fromLeft, true);
            if (s == Far) part.add(static_cast<std::uint16_t>(kRapItem | n));
        }
    }
    part.endToEnd = true;
}

// The column count from what follows the first
// codeword, while the variant is unknown. A RAP right after it is tried
// first: a tilted line crossing a centre RAP into the next row can pass a
// centre RAP and part of a codeword off as one codeword, while a RAP
// confirmed by a following codeword is hardly ever a misread.
void MicroPdfExploreRow(Part& part, bool fromLeft) {
    auto sideClass = [&](std::uint8_t far) {
        const int left = fromLeft ? gMicro.lineLeft : far, right = fromLeft ? far : gMicro.lineRight;
        return MicroPdfRapDistance(right - left);
    };
    auto farSide = [&](std::uint8_t n, std::uint8_t columns) {
        noteRap(n, fromLeft, true);
        part.add(static_cast<std::uint16_t>(kRapItem | n));
        part.endToEnd = true;
        gMicro.columnsSeen = columns;
    };
    const int at = PdfReader.pos;
    const std::uint32_t width = PdfReader.codewordWidth;
    std::uint16_t cw = 0;
    std::uint8_t n = MicroPdfReadRap(RapKind::Either, fromLeft, true);
    if (n != 0 && n < kCentreRap && sideClass(n) < 9) {
        farSide(n, 1);
        return;
    }
    if (n >= kCentreRap && fromLeft && MicroPdfRapDistance(n - kCentreRap - gMicro.lineLeft) < 25 && readCodeword(cw)) {
        gMicro.lineCentre = static_cast<std::uint8_t>(n - kCentreRap);
        part.add(cw);
        gMicro.columnsSeen = 3;
        if (readCodeword(cw)) part.add(cw);
        return;
    }
    PdfReader.pos = at;
    PdfReader.codewordWidth = width;
    if (!readCodeword(cw)) return;
    part.add(cw);
    n = MicroPdfReadRap(RapKind::Either, fromLeft, true);
    if (n == 0) return;
    if (n < kCentreRap) {
        if (sideClass(n) < 9) farSide(n, 2);
        return;
    }
    const std::uint8_t c = static_cast<std::uint8_t>(n - kCentreRap);
    gMicro.lineCentre = c;
    if (fromLeft && MicroPdfRapDistance(c - gMicro.lineLeft) < 25) gMicro.columnsSeen = 4;
}

// Columns of the row layout: the known variant's, else those seen.
int layoutColumns() { return gMicro.variantKnown ? MicroPdfVariantTable[gMicro.variant].columns : gMicro.columnsSeen; }

}  // namespace

std::uint16_t MicroPdfReadRow() {
    PdfLineRecord& rec = gMicro.line;
    rec = {};
    gMicro.lineLeft = gMicro.lineCentre = gMicro.lineRight = 0;
    gMicro.rowStart = gMicro.rowEnd = 0;
    const int low = PdfReader.low, high = PdfReader.high;
    const Search first = MicroPdfFindRap(PdfSearchSide::BothEnds);
    if (!first.found) return 0;
    const int firstStep = PdfReader.step;
    Part part;
    part.add(static_cast<std::uint16_t>(kRapItem | first.rap));
    part.add(first.codeword);
    noteRap(first.rap, first.fromLeft, false);
    gMicro.firstCodeword = first.codeword;
    if (gMicro.variantKnown) MicroPdfReadRowByVariant(part, first.fromLeft, layoutColumns());
    else MicroPdfExploreRow(part, first.fromLeft);
    const bool lineEnd = !inLine(PdfReader.pos);
    if (part.endToEnd) {
        // The outer elements: the left RAP's first bar and the stop bar
        // beyond the right RAP. Read from the left the first RAP begins
        // with that bar, from the right with its last space, beside the
        // stop bar; past the far RAP the reader stands on the stop bar
        // (reading from the left) or beyond the left RAP's first bar.
        const int step = firstStep > 0 ? 1 : -1;
        const int near = first.fromLeft ? first.at : first.at - step;
        const int far = first.fromLeft ? PdfReader.pos : PdfReader.pos - step;
        gMicro.rowStart = ElementPosition(step > 0 ? near - 1 : near);
        gMicro.rowEnd = ElementPosition(step > 0 ? far : far - 1);
    }
    for (int i = 0; i < part.count; ++i) rec.slots[static_cast<std::size_t>(i)] = part.items[static_cast<std::size_t>(i)];
    rec.firstCount = static_cast<std::uint16_t>(part.count);
    rec.flags = static_cast<std::uint16_t>((firstStep > 0 ? kPdfFirstForward : 0) | (first.fromLeft ? kPdfFirstFromStart : 0) |
                                           (part.endToEnd ? kPdfEndToEnd : 0) | (lineEnd ? kPdfLineEnd : 0));

    const int columns = layoutColumns();
    if (part.endToEnd || lineEnd || columns < 3 || part.count >= columns) return rec.firstCount;

    // Second part from the other end of the line, up to where the first stopped.
    const int reached = PdfReader.pos;
    if (firstStep > 0) {
        PdfReader.low = reached;
        PdfReader.high = high;
    } else {
        PdfReader.low = low;
        PdfReader.high = reached;
    }
    const Search second = MicroPdfFindRap(firstStep > 0 ? PdfSearchSide::LineEnd : PdfSearchSide::LineStart);
    if (second.found && second.fromLeft != first.fromLeft) {
        Part back;
        back.add(static_cast<std::uint16_t>(kRapItem | second.rap));
        back.add(second.codeword);
        noteRap(second.rap, second.fromLeft, false);
        // A three-column row read first from the right has only one
        // codeword between the left RAP and the centre RAP.
        const bool oneCodeword = columns == 3 && !first.fromLeft;
        std::uint16_t cw = 0;
        if (!oneCodeword && readCodeword(cw)) back.add(cw);
        const int room = kPdfLineSlots - rec.firstCount;
        const int n = std::min(back.count, room);
        for (int i = 0; i < n; ++i) rec.slots[static_cast<std::size_t>(kPdfLineSlots - 1 - i)] = back.items[static_cast<std::size_t>(i)];
        rec.secondCount = static_cast<std::uint16_t>(n);
        rec.flags |= static_cast<std::uint16_t>((PdfReader.step > 0 ? kPdfSecondForward : 0) |
                                                (second.fromLeft ? kPdfSecondFromStart : 0));
    }
    PdfReader.low = low;
    PdfReader.high = high;
    return static_cast<std::uint16_t>(rec.firstCount + rec.secondCount);
}

namespace {

bool inColumn(std::uint8_t rap, const MicroPdfVariant& v, unsigned offset) {
    const int start = wrap52(v.firstLeftRap + static_cast<int>(offset));
    return rap >= 1 && rap <= 52 && (rap - start + 52) % 52 < v.rows;
}

// MicroPdfFilterVariants over one line's evidence.
bool contradicts(const MicroPdfVariant& v) {
    const unsigned centre = v.centreOffset, right = MicroPdfRightOffset(v);
    const bool hasCentre = v.columns >= 3;
    const std::uint8_t l = gMicro.lineLeft, c = gMicro.lineCentre, r = gMicro.lineRight;
    if (c && !hasCentre) return true;
    if (l && !inColumn(l, v, 0)) return true;
    if (c && !inColumn(c, v, centre)) return true;
    if (r && !inColumn(r, v, right)) return true;
    if (l && r && gMicro.columnsSeen) {
        std::uint8_t cls = MicroPdfRapDistance(r - l);
        if (cls != kNoClass) {
            if (v.columns >= 3) cls = static_cast<std::uint8_t>(cls / 2);
            if (cls != centre) return true;
        }
    }
    if (l && c) {
        const std::uint8_t cls = MicroPdfRapDistance(c - l);
        if (cls < 25 && cls != centre) return true;
    }
    if (c && r) {
        const std::uint8_t cls = MicroPdfRapDistance(r - c);
        if (cls < 25 && cls != centre) return true;
    }
    return gMicro.columnsSeen && gMicro.columnsSeen != v.columns;
}

void narrowVariants() {
    int kept = 0;
    for (int i = 0; i < gMicro.candidateCount; ++i) {
        MicroPdfCandidate cand = gMicro.candidates[static_cast<std::size_t>(i)];
        if (contradicts(MicroPdfVariantTable[cand.variant]) && --cand.lives == 0) continue;
        gMicro.candidates[static_cast<std::size_t>(kept++)] = cand;
    }
    gMicro.candidateCount = static_cast<std::uint8_t>(kept);
    if (kept == 0) {
        gMicro.finished = true;
        return;
    }
    if (kept == 1 && gMicro.columnsSeen) {
        const std::uint8_t v = gMicro.candidates[0].variant;
        if (MicroPdfVariantTable[v].columns == gMicro.columnsSeen) {
            gMicro.variant = v;
            gMicro.variantKnown = true;
        } else {
            gMicro.finished = true;
        }
    }
}

void initMatrix() {
    const MicroPdfVariant& v = MicroPdfVariantTable[gMicro.variant];
    PdfState.nc = static_cast<std::uint16_t>(v.columns + 2);
    PdfState.nl = v.rows;
    gMicro.ecCount = v.ecCount;
    PdfState.unsettledCells = static_cast<std::uint16_t>(v.columns * v.rows);
    PdfState.maxUnsettled = static_cast<std::uint16_t>(v.ecCount - 3);
    PdfClearMatrix();
    gMicro.matrixInit = true;
    gMicro.confidence = 10;
}

struct Marker {
    bool ok = false;
    int row = 0;  // 0-based
    int cluster = 0;
};

Marker marker(std::uint8_t rap, unsigned offset) {
    const MicroPdfVariant& v = MicroPdfVariantTable[gMicro.variant];
    if (!inColumn(rap, v, offset)) return {};
    const int start = wrap52(v.firstLeftRap + static_cast<int>(offset));
    // The row's cluster follows the left RAP, which never wraps past 52.
    const int row = (rap - start + 52) % 52;
    return {true, row, (v.firstLeftRap - 1 + row) % 3};
}

// MicroPdfCheckRowRaps.
bool checkRowRaps() {
    const MicroPdfVariant& v = MicroPdfVariantTable[gMicro.variant];
    if (gMicro.lineLeft && !marker(gMicro.lineLeft, 0).ok) return false;
    if (gMicro.lineCentre && (v.columns < 3 || !marker(gMicro.lineCentre, v.centreOffset).ok)) return false;
    if (gMicro.lineRight && !marker(gMicro.lineRight, MicroPdfRightOffset(v)).ok) return false;
    if (gMicro.lineLeft && gMicro.lineRight && MicroPdfRapDistance(gMicro.lineRight - gMicro.lineLeft) != MicroPdfRightOffset(v)) return false;
    return true;
}

// One part into the matrix: anchor RAP at items[0], codewords after it.
void placePart(std::span<const std::uint16_t> items, bool left, std::uint16_t nextAtEnd) {
    const MicroPdfVariant& v = MicroPdfVariantTable[gMicro.variant];
    const std::uint8_t rap = static_cast<std::uint8_t>(items[0] & 0x7F);
    const Marker mk = marker(rap, left ? 0 : MicroPdfRightOffset(v));
    if (!mk.ok || items.size() < 2) return;
    std::array<std::uint16_t, kPdfLineSlots> cws{};
    cws[0] = PdfTableValue(0, mk.cluster);
    std::size_t n = 1;
    for (std::size_t i = 1; i < items.size() && !(items[i] & kRapItem); ++i) cws[n++] = items[i];
    const int column = left ? 1 : v.columns;
    PdfPlaceCodewords(std::span<const std::uint16_t>(cws.data(), n), mk.row, mk.cluster, column, left ? 1 : -1, nextAtEnd);
}

void placeRow() {
    if (!checkRowRaps()) {
        gMicro.confidence = static_cast<std::uint16_t>(gMicro.confidence >= 2 ? gMicro.confidence - 2 : 0);
        if (gMicro.confidence < 1) gMicro.finished = true;
        return;
    }
    gMicro.confidence = std::min<std::uint16_t>(static_cast<std::uint16_t>(gMicro.confidence + 1), 60);
    const PdfLineRecord& rec = gMicro.line;
    const std::span<const std::uint16_t> first(rec.slots.data(), rec.firstCount);
    const bool firstLeft = rec.flags & kPdfFirstFromStart;
    if (rec.secondCount) {
        placePart(first, firstLeft, kPdfSkippedCodeword);
        std::array<std::uint16_t, kPdfLineSlots> back{};
        for (int i = 0; i < rec.secondCount; ++i) back[static_cast<std::size_t>(i)] = rec.second(i);
        placePart(std::span<const std::uint16_t>(back.data(), rec.secondCount), (rec.flags & kPdfSecondFromStart) != 0,
                  kPdfSkippedCodeword);
        return;
    }
    const int count = rec.firstCount;
    if (count >= 3 && (first[static_cast<std::size_t>(count - 1)] & kRapItem)) {
        // Both side RAPs: each half from its own RAP, with the real next
        // neighbour as context at the cut.
        const int codewords = count - 2;
        const int fromFirst = codewords - codewords / 2;
        placePart(first.first(static_cast<std::size_t>(1 + fromFirst)), firstLeft,
                  fromFirst < codewords ? first[static_cast<std::size_t>(1 + fromFirst)] : kPdfSkippedCodeword);
        if (codewords / 2 > 0) {
            std::array<std::uint16_t, kPdfLineSlots> back{};
            back[0] = first[static_cast<std::size_t>(count - 1)];
            for (int i = 0; i < codewords / 2; ++i) back[static_cast<std::size_t>(1 + i)] = first[static_cast<std::size_t>(count - 2 - i)];
            placePart(std::span<const std::uint16_t>(back.data(), static_cast<std::size_t>(1 + codewords / 2)), !firstLeft,
                      first[static_cast<std::size_t>(count - 2 - codewords / 2)]);
        }
        return;
    }
    placePart(first, firstLeft, kPdfSkippedCodeword);
}

void storePending() {
    if (gMicro.pendingCount >= kPdfMaxPendingLines) return;
    gMicro.pending[gMicro.pendingCount++] = {gMicro.lineLeft, gMicro.lineCentre, gMicro.lineRight, gMicro.line};
}

}  // namespace

void MicroPdfResetVariants() {
    for (std::size_t i = 0; i < kMicroPdfVariantCount; ++i) gMicro.candidates[i] = {static_cast<std::uint8_t>(i), 5};
    gMicro.candidateCount = kMicroPdfVariantCount;
}

namespace {

void forgetSymbol() {
    PdfReader.minElement = 2;
    PdfReader.maxElement = 32767;
    gMicro.columnsSeen = 0;
    gMicro.finished = gMicro.variantKnown = gMicro.matrixInit = false;
    MicroPdfResetVariants();
    gMicro.pendingCount = 0;
    gMicro.ecCount = 0;
    gMicro.countdown = kMicroPdfCountdown;
}

}  // namespace

void MicroPdfReInit() {
    const bool held = gMicro.matrixInit;
    forgetSymbol();
    // The shared matrix state is reset only while no PDF417 symbol is in
    // assembly: MicroPDF417 never takes the matrix from one.
    if (!(PdfState.stateWord & kPdfMatrixInitialised)) {
        if (held) {
            PdfState.nc = 32;
            PdfState.nl = 90;
        }
        PdfState.stateWord &= static_cast<std::uint16_t>(~kPdfNewData);
    }
}

void CodePdfResetScanRows() {
    MicroPdfReInit();
    PdfState.stateWord = 0;
}

int MicroPdfScanStep() {
    // One symbol is assembled at a time: a PDF417 symbol holds the matrix,
    // and one that took it over ends the MicroPDF417 symbol.
    if (PdfState.stateWord & kPdfMatrixInitialised) {
        if (gMicro.matrixInit || gMicro.pendingCount) forgetSymbol();
        gMicro.lastItems = 0;
        return 1;
    }
    if (gMicro.finished) MicroPdfReInit();
    PdfReaderBegin();
    const std::uint16_t items = MicroPdfReadRow();
    gMicro.lastItems = items;
    int result = 1;
    if (items > 0) {
        if (items > 2 && !gMicro.variantKnown) narrowVariants();
        if (!gMicro.matrixInit && !gMicro.finished) {
            RestrictSymbologyMask(0, 0, MicroPdfReInit, 1000);
            if (gMicro.variantKnown) initMatrix();
        }
        if (gMicro.matrixInit && !gMicro.finished) {
            const std::uint16_t before = PdfState.unsettledCells;
            placeRow();
            if (!gMicro.finished) {
                CurrentLabel.decodeState = 2;
                CurrentLabel.symbology = kSymMicroPdf417;
                RestrictSymbologyMask(kMaskMicroPdf417, 500, MicroPdfReInit, 1000);
                if (PdfState.unsettledCells < before) {
                    gMicro.countdown = kMicroPdfCountdown;
                    CurrentLabel.progressFlag = 1;
                }
                // A row read whole gives the label's ends for its outline.
                CurrentLabel.start = gMicro.rowStart;
                CurrentLabel.end = gMicro.rowEnd;
            }
        } else if (!gMicro.matrixInit && items > 2) {
            storePending();
        }
        result = -1;
    } else if (gMicro.matrixInit && gMicro.pendingCount > 0) {
        for (int k = 0; k < 10 && gMicro.pendingCount > 0 && !gMicro.finished; ++k) {
            const MicroPdfPendingLine& p = gMicro.pending[--gMicro.pendingCount];
            gMicro.lineLeft = p.left;
            gMicro.lineCentre = p.centre;
            gMicro.lineRight = p.right;
            gMicro.line = p.record;
            placeRow();
        }
        result = -1;
    }
    if (gMicro.matrixInit && !gMicro.finished) {
        if (gMicro.countdown != 0) {
            --gMicro.countdown;
        } else if (PdfState.stateWord & kPdfNewData) {
            PdfState.stateWord &= static_cast<std::uint16_t>(~kPdfNewData);
            gMicro.countdown = kMicroPdfCountdown;
            if (PdfTryDecode(gMicro.ecCount, 0)) {
                gMicro.finished = true;
                auto& l = CurrentLabel;
                l.decodeState = 1;
                l.direction = 1;
                l.symbology = kSymMicroPdf417;
                l.reportMask = kMaskMicroPdf417;
                l.kind = 1;
                // The row this line read, when it read one whole: the
                // label's ends for its outline.
                l.start = items > 0 ? gMicro.rowStart : 0;
                l.end = items > 0 ? gMicro.rowEnd : 0;
                result = 0;
            }
        }
    }
    return result;
}

std::uint16_t CodePdfMicroDecode() {
    const int step = MicroPdfScanStep();
    auto& l = CurrentLabel;
    if (step < 0) {
        l.multiLineId = kSymMicroPdf417;
        if (!gMicro.variantKnown) return 0;
        SetFixedParameterSet(true);
        return 1;
    }
    if (step > 0) return 0;
    SetFixedParameterSet(false);
    const std::uint16_t length = PdfInterpret(PdfCorrectedCodewords(), gMicro.ecCount, PdfSymbolKind::MicroPdf417);
    if (length == 0) {
        l.decodeState = 0;
        gMicro.finished = true;
        return 0;
    }
    l.text = PdfMessageBuffer.bytes.data();
    l.data = 0;
    l.direction = 1;
    l.length = length;
    l.symbology = kSymMicroPdf417;
    l.decodeState = 1;
    l.kind = 1;
    l.format = CodePdfFormat;
    l.reportMask = kMaskMicroPdf417;
    l.suppressed = PdfMessageBuffer.linked ? 1 : 0;
    return 1;
}

}  // namespace qdx
