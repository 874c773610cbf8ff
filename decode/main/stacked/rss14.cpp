// RSS-14 (DataBar Omnidirectional, Truncated, Stacked and Stacked
// Omnidirectional): two halves of two characters around a finder each,
// joined over lines by per-character votes when a line sees only one half.
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/label_chars.h"
#include "stacked/rss.h"
#include "stacked/rss_tables.h"

#include <array>

namespace qdx {

namespace {

// Decodes an RSS-14 symbol from the stream cursor towards lower element indices. It finds a finder
// behind the guard, reads the character on each side of it and, where the line continues across
// the centre, reads the other half too. Every character read also votes in slots that persist
// between calls, so halves seen on different lines can be joined. A line holding both halves is
// decoded from its own readings; otherwise the slots supply the values once they have enough
// votes. The checksum must then match the finder pair, and either outcome of that check empties
// the slots.
enum Slot : int { kLeftOuter = 0, kLeftInner = 1, kRightOuter = 2, kRightInner = 3 };

// Indexed by Slot. A call that fails with kErrChar leaves the votes gathered so far in place.
std::array<RssCharSlot, 4> gSlots;

// Set together with a return value of 1, whereas the errors below go through failed() and return
// 0.
constexpr std::uint16_t kErrInProgress = 11;
constexpr std::uint16_t kErrShort = 1;
constexpr std::uint16_t kErrNoFinder = 2;
constexpr std::uint16_t kErrChar = 5;
constexpr std::uint16_t kErrChecksum = 7;

std::uint16_t failed(std::uint16_t error) {
    LinearDecodeError = error;
    return 0;
}

struct CharRead {
    std::uint16_t value = 0;
    std::uint8_t checksum = 0;
};

// Expects the widths in character order, with the element next to the finder last.
bool Rss14ReadChar(const std::uint8_t* w, int slot, CharRead& out) {
    const bool outer = slot == kLeftOuter || slot == kRightOuter;
    const RssOddEven split = RssSplitOddEven(w, 4);
    const RssElementSet &odd = split.odd, &even = split.even;
    // Outside characters are selected by the odd set, inside ones by the
    // even set; the selecting set is valued without the one-module rule.
    const rss::CharGroup* g = nullptr;
    if (outer) {
        // The odd total picks the group: 12 modules give index 0, 10 give 1 and 4 give 4, so these
        // tests must precede the table access. The even set needs a one-module element because
        // RssValue numbers only such sets for it.
        if (odd.total % 2 || odd.total < 4 || odd.total > 12 || !even.narrow) return false;
        g = &rss::kOutsideGroups[static_cast<std::size_t>((12 - odd.total) / 2)];
    } else {
        // The same with the roles exchanged: an even total of 10 gives index 0 and 4 gives index
        // 3.
        if (even.total % 2 || even.total < 4 || even.total > 10 || !odd.narrow) return false;
        g = &rss::kInsideGroups[static_cast<std::size_t>((10 - even.total) / 2)];
    }
    const RssSet selecting = outer ? RssSet::Odd : RssSet::Even;
    std::uint32_t value = 0;
    if (!RssGroupValue(split, *g, selecting, selecting, value)) return false;
    unsigned sum = 0;
    // The slot number fixes the weights: slot 0 uses powers 0 to 7 and slot 3 powers 24 to 31, so
    // renumbering Slot would break the checksum.
    for (int i = 0; i < 8; ++i) sum += rss::PowerOf3(static_cast<unsigned>(8 * slot + i), rss::kRss14Modulus) * w[i];
    out.value = static_cast<std::uint16_t>(value);
    out.checksum = static_cast<std::uint8_t>(sum % rss::kRss14Modulus);
    return true;
}

struct HalfRead {
    std::uint8_t finder = 255;
    CharRead outer, inner;
    int farEnd = 0;  // lowest index of the half's characters
};

// Reads the two characters beside the finder whose cursor-side end is at f;
// the finder's colour tells the half (the left finder has spaces at both
// ends), its orientation which character lies on the cursor side.
bool readHalf(int f, std::uint8_t finder, std::uint8_t orientation, int windowEnd, bool left, HalfRead& half) {
    const int outerSlot = left ? kLeftOuter : kRightOuter, innerSlot = left ? kLeftInner : kRightInner;
    const bool outerHigh = orientation == 0;
    std::uint8_t w[8];
    CharRead reads[2];
    // The cursor side first.
    for (int side = 0; side < 2; ++side) {
        const bool high = side == 0;
        const bool isOuter = high == outerHigh;
        // The finder fills f - 4 to f, so one character covers f + 1 to f + 8 and the other f - 5
        // to f - 12. near is the element touching the finder in both cases.
        const int near = high ? f + 1 : f - 5, step = high ? 1 : -1;
        // The inner character touches the finder's narrow end, which is one module wide; the width
        // at the outer end depends on the finder value.
        if (!RssCharWidths(near, step, 8, isOuter ? 16 : 15, isOuter ? rss::Rss14Anchor(finder) : 1, windowEnd, w))
            return false;
        if (!Rss14ReadChar(w, isOuter ? outerSlot : innerSlot, reads[isOuter ? 0 : 1])) return false;
        // The vote is cast at once, so the first character counts even when the second one cannot
        // be read.
        Rss14StoreChar(gSlots[static_cast<std::size_t>(isOuter ? outerSlot : innerSlot)], reads[isOuter ? 0 : 1].value,
                       reads[isOuter ? 0 : 1].checksum, finder);
    }
    half.finder = finder;
    half.outer = reads[0];
    half.inner = reads[1];
    half.farEnd = f - 12;
    return true;
}

// Both characters of a half must have been read beside the same finder value, or characters of
// different symbols could be combined.
bool completeByVotes() {
    for (const auto& s : gSlots)
        if (s.primary == 0xFFFF || s.votes < 2) return false;
    return gSlots[kLeftOuter].primaryFinder == gSlots[kLeftInner].primaryFinder &&
           gSlots[kRightOuter].primaryFinder == gSlots[kRightInner].primaryFinder;
}

void clearSlots() { gSlots.fill(RssCharSlot{}); }

}  // namespace

const RssCharSlot* Rss14Slots() { return gSlots.data(); }

void CodeRssReset() { clearSlots(); }

std::uint16_t CodeRss14Decode(CharBuffer& buffer) {
    auto& s = Stream;
    s.flags = 0;
    const int c = s.cursor;
    // Half a symbol takes 22 elements: a guard bar, 8 for a character, 5 for the finder and 8
    // more, so the cursor must be at least 21.
    if (c + 2 < 23) return failed(kErrShort);
    if (RssElementPolarity(c) != 1) return failed(kErrNoFinder);

    int f = -1;
    std::uint8_t finder = 255, orientation = 0;
    // Colours alternate, so 9 elements below a bar lies a space, the end of a left finder, and 10
    // below lies a bar, the end of a right one. The right half has one more guard element before
    // its character.
    for (int offset : {9, 10}) {
        const int at = c - offset;
        std::uint8_t o = 0;
        const std::uint8_t v = RssReadFinder(at, RssFinderKind::Rss14, &o);
        if (v == 255 || RssElementPolarity(at) != (offset == 9 ? 0 : 1)) continue;
        f = at;
        finder = v;
        orientation = o;
        break;
    }
    if (f < 0) return failed(kErrNoFinder);

    const bool firstLeft = RssElementPolarity(f) == 0;
    HalfRead halves[2];  // [0] left, [1] right
    bool have[2] = {false, false};
    if (!readHalf(f, finder, orientation, c, firstLeft, halves[firstLeft ? 0 : 1])) return failed(kErrChar);
    have[firstLeft ? 0 : 1] = true;
    int farEnd = halves[firstLeft ? 0 : 1].farEnd;

    // Read from its outside, the half continues across the symbol's centre
    // to the other half's finder.
    const int f2 = f - 21;
    // The 21 elements are this finder's 5 and the two inner characters' 8 each. The second half
    // reaches down to f2 - 12, and one guard element must follow it.
    if (orientation == 0 && f2 - 13 >= 0) {
        std::uint8_t o2 = 0;
        const std::uint8_t v2 = RssReadFinder(f2, RssFinderKind::Rss14, &o2);
        if (v2 != 255 && o2 == 1 && RssElementPolarity(f2) != RssElementPolarity(f)) {
            if (!readHalf(f2, v2, o2, c, !firstLeft, halves[firstLeft ? 1 : 0])) return failed(kErrChar);
            have[firstLeft ? 1 : 0] = true;
            farEnd = halves[firstLeft ? 1 : 0].farEnd;
        }
    }
    const bool bothInLine = have[0] && have[1];
    auto& l = CurrentLabel;
    const int farGuard = std::max(farEnd - 1, 0);
    if (!bothInLine && !completeByVotes()) {
        RestrictSymbologyMask(kMaskRss14, 500, clearSlots, 1000);
        l.decodeState = 2;
        l.multiLineId = kSymRss14;
        l.symbology = kSymRss14;
        l.start = ElementPosition(c);
        l.end = ElementPosition(farGuard);
        LinearDecodeError = kErrInProgress;
        return 1;
    }

    // A whole symbol in this line is checked on its own readings.
    std::uint16_t values[4];
    unsigned sum = 0;
    std::uint8_t leftFinder, rightFinder;
    if (bothInLine) {
        values[kLeftOuter] = halves[0].outer.value;
        values[kLeftInner] = halves[0].inner.value;
        values[kRightOuter] = halves[1].outer.value;
        values[kRightInner] = halves[1].inner.value;
        sum = halves[0].outer.checksum + halves[0].inner.checksum + halves[1].outer.checksum + halves[1].inner.checksum;
        leftFinder = halves[0].finder;
        rightFinder = halves[1].finder;
    } else {
        for (int i = 0; i < 4; ++i) {
            values[i] = gSlots[static_cast<std::size_t>(i)].primary;
            // A slot's checksum belongs to its primary value, so the two can be used together.
            sum += gSlots[static_cast<std::size_t>(i)].checksum;
        }
        leftFinder = gSlots[kLeftOuter].primaryFinder;
        rightFinder = gSlots[kRightOuter].primaryFinder;
    }
    int k = 9 * leftFinder + rightFinder;
    // Finder pairs 8 and 72 are refused and the numbers above them close up, so the expected sums
    // run from 0 to 78 without a gap. Left 3 and right 5 give k = 32 and an expected sum of 31.
    if (k == 8 || k == 72 || static_cast<int>(sum % rss::kRss14Modulus) != (k > 72 ? k - 2 : k > 8 ? k - 1 : k)) {
        clearSlots();
        return failed(kErrChecksum);
    }
    const std::uint64_t left = 1597ull * values[kLeftOuter] + values[kLeftInner];
    const std::uint64_t right = 1597ull * values[kRightOuter] + values[kRightInner];
    // 4537077 is 2841 x 1597, the number of values a half can take; the product needs 64 bits.
    std::uint64_t value = left * 4537077ull + right;
    clearSlots();
    // The 14th digit is only the linkage flag: it is never written.
    constexpr std::uint64_t kLinked = 10000000000000ull;
    if (value >= 2 * kLinked) return failed(kErrChecksum);
    const bool linked = value >= kLinked;
    if (linked) value -= kLinked;

    buffer[0] = '0';
    buffer[1] = '1';
    // Fills 13 digits from the last to the first, leading zeros included; the check digit then
    // goes to buffer[15] and the NUL to buffer[16].
    for (int i = 14; i >= 2; --i) {
        buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('0' + value % 10);
        value /= 10;
    }
    RssAppendCheckDigit(buffer.data() + 2);
    l.data = 0;
    l.direction = 1;
    l.length = 16;
    l.symbology = kSymRss14;
    l.kind = kKindOrdinary;
    l.format = CodeRssFormat;
    l.reportMask = kMaskRss14;
    l.suppressed = linked ? 1 : 0;
    l.start = ElementPosition(c);
    l.end = ElementPosition(farGuard);
    LinearDecodeError = kErrNone;
    return 1;
}

std::uint16_t CodeRssFormat(std::uint16_t) {
    auto& l = CurrentLabel;
    l.aimLetter = 'e';
    l.aimModifier = '0';
    // A symbology other than Limited or Expanded gets the RSS-14 identifier.
    const std::size_t offset = l.symbology == kSymRssLimited    ? rss::kIdLimited
                               : l.symbology == kSymRssExpanded ? rss::kIdExpanded
                                                                : rss::kIdRss14;
    CopyIdString(BlockId::CodeRss, offset);
    return 1;
}

}  // namespace qdx
