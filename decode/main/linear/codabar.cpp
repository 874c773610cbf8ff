/*
 * Reads Codabar symbols from a line of element widths, checks them and prepares the text to be
 * sent. A read runs backwards from the stream cursor, seven elements and a gap at a time, works
 * out the reading direction from the first character and returns the characters in symbol order.
 * They are then stored as the current label, alone or joined with a second symbol, and claimed
 * with the formatter, which applies the length rules and the transmission options. Results travel
 * through shared state: the stream, the current label, LinearDecodeError and the module's own
 * State, which has to be reset before use so that its minimums match the options.
 */
#include "linear/codabar.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace qdx {

namespace {

using namespace codabar;

// The published patterns: seven elements bar, space, ..., "1" wide.
struct Pattern {
    char c;
    std::string_view elements;
};
// The digits, '-' and '$' have one wide bar and one wide space, ':', '/', '.' and '+' three wide
// bars and no wide space, 'a' to 'd' one wide bar and two wide spaces. The classifier tests these
// counts before it looks a pattern up.
constexpr Pattern kPatterns[] = {
    {'0', "0000011"}, {'1', "0000110"}, {'2', "0001001"}, {'3', "1100000"}, {'4', "0010010"},
    {'5', "1000010"}, {'6', "0100001"}, {'7', "0100100"}, {'8', "0110000"}, {'9', "1001000"},
    {'-', "0001100"}, {'$', "0011000"}, {':', "1000101"}, {'/', "1010001"}, {'.', "1010100"},
    {'+', "0010101"}, {'a', "0011010"}, {'b', "0101001"}, {'c', "0001011"}, {'d', "0001110"},
};

// A read that fails after this many characters still returns 1, so the line counts as claimed.
constexpr std::uint16_t kClaimCount = 6;

struct ModuleState {
    // The low two bits are 2 after a join under rule 1 and 3 under rule 2, and choose the aim
    // fields in CodabarFormat. Bit 4 marks inserted library blanks.
    std::uint16_t state = 0;
    // The shortest label: three characters of seven elements, two gaps and the trailing margin
    // make 24.
    std::uint16_t minElements = 24;
    std::uint16_t minChars = 3;
    bool fromEnd = false;
    int first = 0, last = 0;  // element indices of the label's ends
    std::uint16_t narrowSpace = 0;
} State;

std::uint16_t options() { return BlockWord(BlockId::Codabar, kOptions); }

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

bool isStartStop(std::uint8_t c) { return c >= 'a' && c <= 'd'; }

// Values run on from the digits: '-' is 10, '+' is 15, and 'a' to 'd' are 16 to 19. Returns -1 for
// a character outside the set.
int checkValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    constexpr std::string_view kOthers = "-$:/.+abcd";
    const auto at = kOthers.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(10 + at);
}

// Classifies the seven elements (symbol order) with thresholds of their own.
// Returns the character or 0; narrowSpace out.
char classify(const std::array<std::uint32_t, 7>& e, std::uint32_t& narrowSpace, int& reason) {
    std::uint32_t nb = 0xFFFFFFFF, wb = 0, ns = 0xFFFFFFFF, ws = 0;
    for (int i = 0; i < 7; i += 2) nb = std::min(nb, e[i]), wb = std::max(wb, e[i]);
    for (int i = 1; i < 7; i += 2) ns = std::min(ns, e[i]), ws = std::max(ws, e[i]);
    reason = 1;
    // Ratios are in sixteenths: the widest bar must be 1.25 to 6 times the narrowest. With a
    // narrowest bar of 10, widths 13 to 60 pass.
    if (nb == 0 || ns == 0 || wb * 16 > 96 * nb || wb * 16 < 20 * nb) return 0;
    // The midpoint, rounded up: bars of 10 and 25 give a cut of 18, and a bar equal to the cut
    // counts as wide.
    const std::uint32_t barCut = wb - (wb - nb) / 2;
    int wideBars = 0;
    for (int i = 0; i < 7; i += 2) wideBars += e[i] >= barCut ? 1 : 0;
    if (wideBars != 1 && wideBars != 3) return 0;
    std::uint32_t spaceCut;
    reason = 2;
    if (wideBars == 1) {
        spaceCut = ws - (ws - ns) / 2;
        int wideSpaces = 0;
        for (int i = 1; i < 7; i += 2) wideSpaces += e[i] >= spaceCut ? 1 : 0;
        if (wideSpaces != 1 && wideSpaces != 2) return 0;
        narrowSpace = ns;
        if (ws * 16 > 96 * ns || ws * 16 < 20 * ns) return 0;
    } else {
        // With three wide bars the spaces must all be narrow, so they have to be nearly equal: for
        // a widest space of 12 the narrowest must be at least 9. The cut is then set above the
        // widest, so that none reads as wide.
        if (ws - ws / 4 > ns) return 0;
        spaceCut = ws + 1;
        narrowSpace = (ws + ns) / 2;
    }
    reason = 3;
    if (nb * 16 > 56 * ns) return 0;
    reason = 4;
    char bits[8] = {};
    for (int i = 0; i < 7; ++i) bits[i] = e[i] >= (i % 2 == 0 ? barCut : spaceCut) ? '1' : '0';
    const std::string_view key(bits, 7);
    for (const Pattern& p : kPatterns) {
        if (p.elements == key) return p.c;
    }
    // Correct counts do not guarantee a character: one wide bar with one or two wide spaces allows
    // 24 layouts, and the table holds 16 of them.
    return 0;
}

// Reads one label backwards from the cursor into buffer from index base.
// Returns characters read in symbol order via out.
struct LabelRead {
    std::vector<std::uint8_t> chars;  // symbol order
    int first = 0, last = 0;          // element index of the highest and lowest element
    // Can be 1 while chars is empty, when a long read failed; callers must test chars to know
    // whether there is a label.
    std::uint16_t result = 0;
};

// Expects the cursor on the outermost bar, with the margin one element above it, and leaves the
// cursor where it is. Failure returns empty chars with the reason in LinearDecodeError; a label
// may still come with kErrReducedMargin.
LabelRead readLabel() {
    LabelRead r;
    const auto& s = Stream;
    const int c = s.cursor;
    LinearDecodeError = kErrNone;
    if (c + 1 < State.minElements) {
        LowerMinimumElements(State.minElements);
        LinearDecodeError = kErrNoLabel;
        return r;
    }
    auto element = [&](int at) -> std::uint32_t { return s.width(at) & 0x3FF; };
    const std::uint32_t margin = s.width(c + 1);
    // Element c - 7 is the first gap. In 'a' to 'd' the middle space is wide and one of the outer
    // two is narrow, so the smaller of the outer two gives a narrow space before the direction is
    // known. The minimum of 24 elements keeps these indices inside the line.
    if (margin < 2 * element(c - 7) || margin < 4 * std::min(element(c - 1), element(c - 5))) {
        LinearDecodeError = 3;
        return r;
    }
    std::vector<std::uint8_t> read;
    bool fromEnd = false;
    int at = c;
    std::uint32_t prevWidth = 0, narrowSpace = 0, lastGap = 0;
    bool stopped = false;
    std::uint16_t error = 0;
    while (read.size() < 255) {
        if (at - 6 < 0) {
            error = 5;
            break;
        }
        std::array<std::uint32_t, 7> e{};
        std::uint32_t width = 0;
        for (int k = 0; k < 7; ++k) {
            const std::uint32_t w = element(at - k);
            // Once the direction is known to be from the end, the elements are filled in reverse,
            // so classify sees symbol order.
            e[static_cast<std::size_t>(fromEnd ? 6 - k : k)] = w;
            width += w;
        }
        // A character must be more than 3/4 and less than 5/4 as wide as the one before: after 80,
        // widths 61 to 99 pass.
        if (!read.empty() && (width * 4 <= prevWidth * 3 || width * 4 >= prevWidth * 5)) {
            error = 5;
            break;
        }
        int reason = 0;
        std::uint32_t ns = 0;
        char ch = classify(e, ns, reason);
        // None of the patterns for 'a' to 'd' is in the table when reversed, so the first
        // character settles the direction for the whole read.
        if (read.empty() && !(ch >= 'a' && ch <= 'd')) {
            // The stop character seen from the symbol's end.
            std::reverse(e.begin(), e.end());
            ch = classify(e, ns, reason);
            if (!(ch >= 'a' && ch <= 'd')) {
                LinearDecodeError = 2;
                return r;
            }
            fromEnd = true;
        }
        if (ch == 0) {
            error = 5;
            break;
        }
        read.push_back(static_cast<std::uint8_t>(ch));
        prevWidth = std::min<std::uint32_t>(width, 65535);
        narrowSpace = ns;
        at -= 7;
        if (read.size() > 1 && isStartStop(static_cast<std::uint8_t>(ch))) {
            stopped = true;
            break;
        }
        // The gap: at most one character width; wider is the trailing margin.
        const std::uint32_t gap = s.width(at);
        if (gap > width) {
            error = 10;
            break;
        }
        lastGap = gap;
        --at;
    }
    const std::uint16_t claim = read.size() >= kClaimCount ? 1 : 0;
    if (!stopped) {
        // Reaching the cap of 255 characters without a stop leaves error at 0 and is reported as
        // 10.
        LinearDecodeError = error ? error : 10;
        r.result = claim;
        return r;
    }
    if (read.size() < 3 || read.size() < State.minChars) {
        LinearDecodeError = kErrNoLabel;
        return r;
    }
    const std::uint32_t trailing = at >= 0 ? s.width(at) : 0;
    // With a last gap of 5 and narrow spaces of 3, a margin below 12 fails and one of 12 to 23 is
    // accepted as reduced.
    if (trailing < 2 * lastGap || trailing < 4 * narrowSpace) {
        LinearDecodeError = 4;
        r.result = claim;
        return r;
    }
    // A margin below eight narrow spaces is read, as a reduced margin.
    if (trailing < 8 * narrowSpace) LinearDecodeError = kErrReducedMargin;
    if (fromEnd) std::reverse(read.begin(), read.end());
    State.narrowSpace = static_cast<std::uint16_t>(narrowSpace);
    r.chars = std::move(read);
    r.first = c;
    r.last = at + 1;
    r.result = 1;
    State.fromEnd = fromEnd;
    return r;
}

// The modulo-16 check of one label read in a concatenation.
bool checkOk(const std::vector<std::uint8_t>& chars) {
    int sum = 0;
    for (const std::uint8_t c : chars) {
        const int v = checkValue(c);
        if (v < 0) return false;
        sum += v;
    }
    return chars.size() >= 3 && sum % 16 == 0;
}

// Lengths include the start, stop and check characters, because CodabarFormat tests them before it
// removes any. The library form takes precedence over the discrete lengths; otherwise kLength1 is
// a minimum, and 0 means no limit.
bool lengthOk(std::size_t n) {
    const std::uint16_t o = options();
    if (o & kLibrary) return n == 16;
    if (o & kDiscrete) {
        return n == BlockByte(BlockId::Codabar, kLength1) || n == BlockByte(BlockId::Codabar, kLength2) ||
               n == BlockByte(BlockId::Codabar, kLength3);
    }
    const std::uint8_t m = BlockByte(BlockId::Codabar, kLength1);
    return m == 0 || n >= m;
}

// The characters are already in symbol order, so the label starts at 0 with direction 1 whichever
// way it was scanned. Anything beyond kCharBufferLast is cut off.
void storeLabel(const std::vector<std::uint8_t>& chars, CharBuffer& buffer) {
    auto& l = CurrentLabel;
    const std::size_t n = std::min<std::size_t>(chars.size(), kCharBufferLast);
    std::copy_n(chars.begin(), n, buffer.begin());
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(n);
}

}  // namespace

// The length options raise the minimums only without concatenation, since a symbol to be joined
// may be shorter than the final label. Each character counts as eight elements, gap included:
// discrete lengths 10, 0 and 6 give 48 elements and 6 characters.
void CodabarMinimums(std::uint16_t& minElements, std::uint16_t& minChars) {
    const std::uint16_t o = options();
    if (concatenation(o) == 0) {
        unsigned m = BlockByte(BlockId::Codabar, kLength1);
        if (o & kDiscrete) {
            m = 0;
            for (std::size_t at : {kLength1, kLength2, kLength3}) {
                const unsigned v = BlockByte(BlockId::Codabar, at);
                if (v != 0 && (m == 0 || v < m)) m = v;
            }
        }
        if (o & kLibrary) {
            minElements = 128;
            minChars = 16;
            return;
        }
        if (m > 3) {
            minElements = static_cast<std::uint16_t>(8 * m);
            minChars = static_cast<std::uint16_t>(m);
            return;
        }
    }
    minElements = 24;
    minChars = 3;
}

// The minimums are kept in State from here on, so changed length options reach readLabel only
// after another reset.
void CodabarReset() {
    State = ModuleState{};
    CodabarMinimums(State.minElements, State.minChars);
}

void CodabarStartLine() {
    State.state = 0;
    State.first = State.last = 0;
}

// The sum includes the start and stop characters: "a15-a" gives 16+1+5+10+16 = 48, a multiple of
// 16, so it passes.
std::uint16_t CodabarCheckDigit() {
    const auto& l = CurrentLabel;
    if (l.length < 3) return 0;
    int sum = 0;
    for (int i = 0; i < l.length; ++i) {
        const int v = checkValue(LabelCharAt(l.data, i, l.direction));
        if (v < 0) return 0;
        sum += v;
    }
    return sum % 16 == 0 ? 1 : 0;
}

std::uint16_t CodabarDecodeLabel(CharBuffer& buffer) {
    LabelRead r = readLabel();
    if (r.chars.empty()) return r.result;
    const std::uint16_t error = LinearDecodeError;
    storeLabel(r.chars, buffer);
    // A wrong check character still returns 1 with kErrRejected: the line is claimed, but no label
    // is.
    if ((options() & kVerifyCheck) && !CodabarCheckDigit()) {
        LinearDecodeError = kErrRejected;
        return 1;
    }
    LinearDecodeError = error;
    ClaimLabel({.symbology = kSymCodabar, .format = CodabarFormat, .startElement = r.first, .endElement = r.last});
    State.first = r.first;
    State.last = r.last;
    return 1;
}

std::uint16_t CodabarDecode(CharBuffer& buffer) {
    CurrentLabel.kind = kKindOrdinary;
    CodabarStartLine();
    const std::uint16_t o = options();
    const unsigned concat = concatenation(o);
    if (concat == 0) return CodabarDecodeLabel(buffer);

    LabelRead first = readLabel();
    if (first.chars.empty() || (LinearDecodeError != kErrNone && LinearDecodeError != kErrReducedMargin)) {
        return failed(LinearDecodeError ? LinearDecodeError : 5);
    }
    const bool verify = (o & kVerifyCheck) != 0;
    if (verify && !checkOk(first.chars)) return failed(kErrRejected);
    // Has to be saved now, because a successful second read overwrites State.fromEnd.
    const bool firstFromEnd = State.fromEnd;
    // A further margin below the first label starts the second one.
    ScanPass.backCursor = first.last - 1;
    LabelRead second;
    if (ScanPassBackward()) second = readLabel();
    const bool haveSecond = !second.chars.empty() && (LinearDecodeError == kErrNone || LinearDecodeError == kErrReducedMargin);
    if (haveSecond && verify && !checkOk(second.chars)) return failed(5);
    if (!haveSecond) {
        // Mode 1 insists on two symbols; the other concatenation modes accept the first one alone,
        // with the cursor put back to its start.
        if (concat == 1) return failed(5);
        LinearDecodeError = kErrNone;
        Stream.cursor = first.first;
        storeLabel(first.chars, buffer);
    } else {
        // In symbol order the label nearer the line start comes first.
        // Read from the symbols' end, the first label read is the right one.
        const auto& left = firstFromEnd ? second.chars : first.chars;
        const auto& right = firstFromEnd ? first.chars : second.chars;
        const std::uint8_t a = left.back(), b = right.front();
        const unsigned rule = joinRule(o);
        // Rule 1 wants the left stop equal to the right start, rule 2 wants both to be 'd', and
        // other values join without a condition.
        if ((rule == 1 || rule == 2) && a != b) return failed(5);
        if (rule == 2 && a != 'd') return failed(5);
        State.state = rule == 1 ? 2 : rule == 2 ? 3 : 0;
        // The two inner start/stop characters drop out: "a12b" and "b34a" become "a1234a".
        std::vector<std::uint8_t> joined(left.begin(), left.end() - 1);
        joined.insert(joined.end(), right.begin() + 1, right.end());
        if (joined.size() > kCharBufferLast) return failed(5);
        storeLabel(joined, buffer);
        LinearDecodeError = kErrNone;
    }
    const int lo = haveSecond ? std::min(first.last, second.last) : first.last;
    const int hi = haveSecond ? std::max(first.first, second.first) : first.first;
    ClaimLabel({.symbology = kSymCodabar, .format = CodabarFormat, .startElement = hi, .endElement = lo});
    return 1;
}

// A zero flag leaves the text as it is and sets just the aim fields and the id string. The length
// test applies only while the label's symbology is still Codabar.
std::uint16_t CodabarFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t o = options();
    if (l.symbology == kSymCodabar && !lengthOk(l.length)) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    std::uint8_t text[kCharBufferSize];
    std::uint16_t n = LabelText(std::span<std::uint8_t, kCharBufferSize>(text, kCharBufferSize));
    const unsigned mode = startStopMode(o);
    const bool verified = (o & kVerifyCheck) != 0, send = (o & kSendCheck) != 0;
    if (flag && n >= 2) {
        std::vector<std::uint8_t> t(text, text + n);
        if (o & kLibrary) {
            // Blanks before label positions 2, 6 and 11, from the last so
            // that earlier positions stay put.
            for (std::size_t p : {11u, 6u, 2u}) {
                if (p <= t.size()) t.insert(t.begin() + static_cast<std::ptrdiff_t>(p), ' ');
            }
            State.state |= 4;
        }
        // The check character stands just before the stop. This is computed after the blanks are
        // inserted, and again in mode 0, where it has become the last character.
        std::size_t checkAt = t.size() >= 2 ? t.size() - 2 : 0;
        switch (mode) {
        case 0:
            t.erase(t.end() - 1);
            t.erase(t.begin());
            checkAt = t.empty() ? 0 : t.size() - 1;
            break;
        // Clearing bit 0x20 turns 'a' to 'd' into capitals.
        case 2: t.front() &= 0xDF, t.back() &= 0xDF; break;
        case 3: {
            constexpr std::string_view kStops = "tn*e";
            const std::uint8_t c = t.back();
            if (c >= 'a' && c <= 'd') t.back() = static_cast<std::uint8_t>(kStops[c - 'a']);
            break;
        }
        case 4:
            // The sum wraps at 256: 'a' is 97, and 97 + 176 = 273 leaves 17, so 'a' to 'd' become
            // the control codes DC1 to DC4.
            t.front() = static_cast<std::uint8_t>(t.front() + 176);
            t.back() = static_cast<std::uint8_t>(t.back() + 176);
            break;
        default: break;
        }
        if (verified && !send && !t.empty()) t.erase(t.begin() + static_cast<std::ptrdiff_t>(checkAt));
        LabelStore(t);
    }
    l.aimLetter = 'F';
    l.aimModifier = '0';
    if (verified) l.aimModifier = send ? '2' : '4';
    if ((State.state & 3) == 2) l.aimLetter = 'X', l.aimModifier = '0';
    if ((State.state & 3) == 3) l.aimModifier = '1';
    // Must come last: the library form or any start/stop mode but 0 overrides the check and join
    // settings above.
    if ((o & kLibrary) || mode != 0) l.aimLetter = 'X', l.aimModifier = '0';
    CopyIdString(BlockId::Codabar, kIdString);
    return 1;
}

}  // namespace qdx
