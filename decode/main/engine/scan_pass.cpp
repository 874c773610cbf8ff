// Scan passes: place the element cursor at candidate margins of the line,
// backwards from its end (every decoder) and forwards from its start.
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"

#include <algorithm>

namespace qdx {

ScanPassState ScanPass;

namespace {

constexpr std::uint16_t kUnbounded = 0xFFFF;

struct Extremes {
    std::uint16_t widest = 0, narrowest = kUnbounded;
    int widestAt = -1, narrowestAt = -1;
    // Integer division: with a limit of 4, widths 19 and 4 give 4 and pass, 20 and 4 give 5 and
    // fail. A zero or unbounded width fails at once.
    bool passes(std::uint8_t spread) const {
        return widest < kUnbounded && narrowest != 0 && widest / narrowest <= spread;
    }
};

enum class MarginResult { Accept, Resume, EndPasses };

// Margin test from candidate m; step is -1 backwards, +1 forwards. On a
// refusal `resume` is the next candidate.
MarginResult testMargin(int m, int step, int& resume) {
    const auto& s = Stream;
    const std::uint16_t margin = s.width(m);
    if (margin != kUnbounded) {
        const std::uint16_t a = s.width(m + step), b = s.width(m + 2 * step);
        const std::uint16_t low = std::min(a, b);
        if (low == 0 || margin < low || margin / low < ScanPass.marginRatio) {
            // A zero width on the way forward ends the passes; backwards the same finding just
            // moves on to the next candidate.
            if (step > 0 && low == 0) return MarginResult::EndPasses;
            resume = m + step;
            return MarginResult::Resume;
        }
    }
    Extremes colour[2];
    for (int i = 0; i < 2 * ScanPass.pairs; ++i) {
        const int at = m + step * (i + 1);
        const std::uint16_t w = s.width(at);
        // Elements alternate in colour, so each colour is judged by its own spread; the strict
        // comparisons keep the occurrence nearest the margin on a tie.
        Extremes& e = colour[i % 2];
        if (e.widestAt < 0 || w > e.widest) {
            e.widest = w;
            e.widestAt = at;
        }
        if (e.narrowestAt < 0 || w < e.narrowest) {
            e.narrowest = w;
            e.narrowestAt = at;
        }
    }
    const bool passA = colour[0].passes(ScanPass.spreadLimit);
    const bool passB = colour[1].passes(ScanPass.spreadLimit);
    if (passA && passB) return MarginResult::Accept;
    if (step > 0 && (colour[0].narrowest == 0 || colour[1].narrowest == 0)) return MarginResult::EndPasses;
    auto distance = [m](int at) { return at > m ? at - m : m - at; };
    const Extremes* deciding = nullptr;
    if (!passA && !passB) {
        deciding = distance(colour[0].widestAt) <= distance(colour[1].widestAt) ? &colour[0] : &colour[1];
    } else {
        deciding = passA ? &colour[1] : &colour[0];
    }
    // If the wide element comes first, it may itself be a margin and is tried next; otherwise the
    // search resumes just past the narrow one. Backwards from 20, widest at 17 and narrowest at 15
    // resume at 17; swapped, they resume at 16.
    resume = distance(deciding->widestAt) < distance(deciding->narrowestAt) ? deciding->widestAt
                                                                              : deciding->narrowestAt + step;
    return MarginResult::Resume;
}

}  // namespace

void ScanPassReset() {
    ScanPass.backCursor = Stream.count;
    ScanPass.fwdCursor = Stream.count;
}

// Must run before the passes of a new line, as it takes cursors and limits from Stream.count. With
// 60 elements and a minimum of 20, backward candidates run from 59 down to 19 and forward ones
// from 0 to 39. A line that is too short returns 0 and leaves the old cursors.
std::uint8_t ScanPassInit() {
    const int count = Stream.count;
    if (count < ScanPass.minLineElements) return 0;
    ScanPass.backCursor = count - 1;
    ScanPass.backLimit = ScanPass.minElements - 1;
    ScanPass.fwdCursor = 0;
    ScanPass.fwdLimit = count - 1 - ScanPass.minElements;
    return 1;
}

// A call resumes where the last one stopped, so it can be repeated until it returns 0. On success
// Stream.cursor stands on the element just inside the margin.
std::uint8_t ScanPassBackward() {
    const std::uint16_t minMargin = BlockWord(BlockId::ReservedRecCde, 0);
    auto& p = ScanPass;
    while (p.backCursor >= p.backLimit && p.backCursor >= 0) {
        const int m = p.backCursor;
        if (Stream.width(m) < minMargin) {
            --p.backCursor;
            continue;
        }
        int resume = m - 1;
        if (testMargin(m, -1, resume) == MarginResult::Accept) {
            p.backCursor = m - 1;
            p.passDirection = 0;
            ++p.passCount;
            Stream.cursor = p.backCursor;
            return 1;
        }
        p.backCursor = std::min(resume, m - 1);
    }
    return 0;
}

std::uint8_t ScanPassForward() {
    const std::uint16_t minMargin = BlockWord(BlockId::ReservedRecCde, 0);
    auto& p = ScanPass;
    while (p.fwdCursor <= p.fwdLimit && p.fwdCursor < Stream.count) {
        const int m = p.fwdCursor;
        if (Stream.width(m) < minMargin) {
            ++p.fwdCursor;
            continue;
        }
        int resume = m + 1;
        const MarginResult r = testMargin(m, +1, resume);
        if (r == MarginResult::EndPasses) {
            // Puts the cursor past the limit, so later calls also return 0 until ScanPassInit runs
            // again.
            p.fwdCursor = p.fwdLimit + 1;
            return 0;
        }
        if (r == MarginResult::Accept) {
            p.fwdCursor = m + 1;
            p.passDirection = 1;
            ++p.passCount;
            Stream.cursor = p.fwdCursor;
            return 1;
        }
        p.fwdCursor = std::max(resume, m + 1);
    }
    return 0;
}

// Tries one margin without moving the pass cursors, and without the minimum-width check that the
// two passes make first.
bool ScanPassAcceptsMargin(int m, int step) {
    if (m < 0 || m >= Stream.count) return false;
    int resume = m;
    return testMargin(m, step, resume) == MarginResult::Accept;
}

// Can lower the minimum but not raise it; backLimit and fwdLimit keep their values until the next
// ScanPassInit.
void LowerMinimumElements(std::uint16_t n) { ScanPass.minElements = std::min(ScanPass.minElements, n); }

}  // namespace qdx
