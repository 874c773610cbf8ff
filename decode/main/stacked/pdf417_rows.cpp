#include "stacked/pdf417_rows.h"

#include "engine/element_stream.h"
#include "stacked/pdf417_patterns.h"

#include <algorithm>

namespace qdx {

PdfLineRecord PdfLine;
PdfReaderState PdfReader;
std::uint16_t PdfLineCodewords = 0;

namespace {

constexpr int kMinLineElements = 24;
// A pattern must leave this many elements towards the other end.
constexpr int kMinElementsAfterPattern = 16;
constexpr int kMaxSkipsInARow = 3;

std::uint16_t elementWidth(int index) { return Stream.width(index); }

// The 8 elements from `at` in steps of `step`, in reading order; false when
// they leave [low, high].
bool takeElements(int at, int step, int low, int high, std::array<std::uint32_t, 8>& out, std::uint32_t& total) {
    total = 0;
    for (int i = 0; i < 8; ++i) {
        const int e = at + i * step;
        if (e < low || e > high) return false;
        out[static_cast<std::size_t>(i)] = elementWidth(e);
        total += out[static_cast<std::size_t>(i)];
    }
    return total != 0;
}

// Pair-sum key of 8 widths normalised over 17 modules (halves round up).
std::uint32_t pairKey(const std::array<std::uint32_t, 8>& w, std::uint32_t total) {
    std::uint32_t key = 0;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        const std::uint32_t sum = (2 * (w[i] + w[i + 1]) * kPdfPatternModules + total) / (2 * total);
        if (sum > 15) return 0;
        key = (key << 4) | sum;
    }
    return key;
}

// The widths in symbol order (left to right): a part read from the stop
// pattern reads the symbol right to left.
std::array<std::uint32_t, 8> symbolOrder(std::array<std::uint32_t, 8> w, bool fromStart) {
    if (!fromStart) std::reverse(w.begin(), w.end());
    return w;
}

std::uint32_t keyOf(const PdfWidths& w) { return PdfPatternKey(w); }

bool inElementRange(const std::array<std::uint32_t, 8>& w) {
    return std::all_of(w.begin(), w.end(), [](std::uint32_t v) {
        return v >= PdfReader.minElement && v <= PdfReader.maxElement;
    });
}

// A start (true) or stop (false) pattern read from outside at `at`.
std::optional<bool> patternAt(int at, int step, int low, int high, std::uint32_t& total) {
    std::array<std::uint32_t, 8> w{};
    if (!takeElements(at, step, low, high, w, total) || !inElementRange(w)) return std::nullopt;
    if (pairKey(w, total) == keyOf(kPdfStartWidths)) return true;
    // The stop pattern met from outside: read it back to front.
    if (pairKey(symbolOrder(w, false), total) == keyOf(kPdfStopWidths)) return false;
    return std::nullopt;
}

bool withinWidth(std::uint32_t total) {
    const std::uint32_t w = PdfReader.codewordWidth;
    const std::uint32_t tolerance = (w + 2) / 4;
    return total + tolerance >= w && total <= w + tolerance;
}

// The elements at the reading position form the opposite guard pattern.
bool oppositePatternAhead() {
    auto& r = PdfReader;
    std::array<std::uint32_t, 8> w{};
    std::uint32_t total = 0;
    if (!takeElements(r.pos, r.step, r.low, r.high, w, total) || !withinWidth(total)) return false;
    const auto key = pairKey(symbolOrder(w, r.startPattern), total);
    return key == keyOf(r.startPattern ? kPdfStopWidths : kPdfStartWidths);
}

void setWidthEstimate(std::uint32_t total) {
    PdfReader.codewordWidth = total;
    PdfReader.skipTolerance = total * 7 / (4 * kPdfPatternModules);
}

// Reads one part inward from the pattern just found into the slots from
// `first` in steps of `slotStep`; returns the codewords stored.
std::uint16_t readPart(int first, int slotStep, std::uint16_t limit, bool& endToEnd, bool& lineEnd) {
    auto& r = PdfReader;
    endToEnd = false;
    lineEnd = false;
    if (limit == 0) return 0;
    std::uint16_t n = 0;
    auto store = [&](std::uint16_t v) {
        PdfLine.slots[static_cast<std::size_t>(first + slotStep * n)] = v;
        ++n;
    };
    std::uint16_t indicator = 0;
    if (!PdfReadCodeword(indicator) || PdfCodewordOf(indicator) >= 900) return 0;
    store(indicator);
    int skipsInARow = 0;
    while (n < limit) {
        std::uint16_t v = 0;
        if (PdfReadCodeword(v)) {
            store(v);
            skipsInARow = 0;
            continue;
        }
        if (oppositePatternAhead()) {
            endToEnd = true;
            break;
        }
        if (r.pos + 7 * r.step < r.low || r.pos + 7 * r.step > r.high) {
            lineEnd = true;
            break;
        }
        std::uint16_t skipped = 0;
        if (!r.skipping || skipsInARow >= kMaxSkipsInARow) break;
        if (!PdfSkipUnreadable(skipped)) {
            lineEnd = true;
            break;
        }
        ++skipsInARow;
        for (std::uint16_t i = 0; i < skipped && n < limit; ++i) store(kPdfSkippedCodeword);
    }
    // A part that filled every slot it may take and stands before the far
    // pattern crossed the whole row: its end position is known.
    if (n >= limit && !endToEnd && !lineEnd && oppositePatternAhead()) endToEnd = true;
    // A part may end on codewords passed unread; they carry nothing.
    while (n > 1 && PdfLine.slots[static_cast<std::size_t>(first + slotStep * (n - 1))] == kPdfSkippedCodeword) --n;
    return n;
}

}  // namespace

void PdfReaderBegin() {
    auto& r = PdfReader;
    r.low = 0;
    r.high = static_cast<int>(Stream.count) - 1;
    r.pos = 0;
    r.step = 1;
    r.codewordWidth = 0;
    r.skipTolerance = 0;
    r.minElement = 2;
    r.maxElement = 32767;
}

bool PdfFindStartStop(PdfSearchSide side) {
    auto& r = PdfReader;
    if (r.high - r.low + 1 < kMinLineElements) return false;
    int front = r.low, back = r.high;
    bool fromFront = side != PdfSearchSide::LineEnd;
    while (front <= back) {
        const int at = fromFront ? front : back;
        const int step = fromFront ? 1 : -1;
        std::uint32_t total = 0;
        const int low = fromFront ? r.low : front;
        const int high = fromFront ? back : r.high;
        if (const auto start = patternAt(at, step, low, high, total)) {
            const int next = at + 8 * step;
            const int remaining = fromFront ? back - next + 1 : next - front + 1;
            if (remaining >= kMinElementsAfterPattern) {
                // The stretch searched from the other end lies outside the row.
                r.low = fromFront ? next : front;
                r.high = fromFront ? back : next;
                r.pos = next;
                r.step = step;
                r.startPattern = *start;
                setWidthEstimate(total);
                return true;
            }
        }
        if (fromFront) ++front;
        else --back;
        if (side == PdfSearchSide::BothEnds) fromFront = !fromFront;
    }
    return false;
}

bool PdfReadCodeword(std::uint16_t& out) {
    auto& r = PdfReader;
    std::array<std::uint32_t, 8> w{};
    std::uint32_t total = 0;
    if (!takeElements(r.pos, r.step, r.low, r.high, w, total) || !withinWidth(total)) return false;
    const auto found = PdfLookupKey(pairKey(symbolOrder(w, r.startPattern), total));
    if (!found) return false;
    out = PdfTableValue(found->value, found->cluster);
    r.pos += 8 * r.step;
    r.codewordWidth = total;
    return true;
}

bool PdfSkipUnreadable(std::uint16_t& count) {
    auto& r = PdfReader;
    count = 0;
    const std::uint32_t w = r.codewordWidth;
    if (w == 0) return false;
    std::uint32_t sum = 0;
    for (int at = r.pos;; at += 2 * r.step) {
        const int partner = at + r.step;
        if (at < r.low || at > r.high || partner < r.low || partner > r.high) return false;
        sum += elementWidth(at) + std::uint32_t{elementWidth(partner)};
        const std::uint32_t k = (sum + w / 2) / w;
        if (k >= 1 && (sum >= k * w ? sum - k * w : k * w - sum) <= r.skipTolerance) {
            count = static_cast<std::uint16_t>(std::min<std::uint32_t>(k, kPdfLineSlots));
            r.pos = partner + r.step;
            return true;
        }
        // Past any slot the row could hold.
        if (k > kPdfLineSlots) return false;
    }
}

std::uint16_t PdfReadRow(std::uint16_t maxCodewords, bool skipping) {
    PdfLine = PdfLineRecord{};
    auto& r = PdfReader;
    r.maxCodewords = std::min<std::uint16_t>(maxCodewords, kPdfLineSlots);
    r.skipping = skipping;
    r.rowStart = r.rowEnd = 0;
    const int lineLow = r.low, lineHigh = r.high;
    if (!PdfFindStartStop(PdfSearchSide::BothEnds)) return 0;

    const bool forward = r.step > 0;
    const bool fromStart = r.startPattern;
    if (forward) PdfLine.flags |= kPdfFirstForward;
    if (fromStart) PdfLine.flags |= kPdfFirstFromStart;
    const std::uint16_t firstPosition = ElementPosition(r.pos - (forward ? 1 : 0));
    bool endToEnd = false, lineEnd = false;
    PdfLine.firstCount = readPart(0, 1, r.maxCodewords, endToEnd, lineEnd);
    if (endToEnd) PdfLine.flags |= kPdfEndToEnd;
    if (lineEnd) PdfLine.flags |= kPdfLineEnd;
    std::uint16_t lastPosition = ElementPosition(r.pos - (forward ? 1 : 0));
    if (endToEnd || lineEnd || PdfLine.firstCount >= r.maxCodewords) {
        if (endToEnd && PdfLine.firstCount) {
            r.rowStart = firstPosition;
            r.rowEnd = lastPosition;
        }
        return PdfLine.firstCount;
    }

    // The second part: from the other end of the line towards the first.
    const int readUpTo = r.pos;
    r.low = forward ? readUpTo : lineLow;
    r.high = forward ? lineHigh : readUpTo;
    if (PdfFindStartStop(forward ? PdfSearchSide::LineEnd : PdfSearchSide::LineStart) && r.startPattern != fromStart) {
        if (r.step > 0) PdfLine.flags |= kPdfSecondForward;
        if (r.startPattern) PdfLine.flags |= kPdfSecondFromStart;
        const std::uint16_t secondPosition = ElementPosition(r.pos - (r.step > 0 ? 1 : 0));
        const auto limit = static_cast<std::uint16_t>(r.maxCodewords - PdfLine.firstCount);
        bool e2 = false, l2 = false;
        PdfLine.secondCount = readPart(kPdfLineSlots - 1, -1, limit, e2, l2);
        if (PdfLine.secondCount && PdfLine.firstCount) {
            r.rowStart = firstPosition;
            r.rowEnd = secondPosition;
        }
    }
    return static_cast<std::uint16_t>(PdfLine.firstCount + PdfLine.secondCount);
}

}  // namespace qdx
