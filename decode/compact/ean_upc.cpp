// EAN/UPC, decoder number 6: the line cut into regions at wide spaces,
// UPC-A, EAN-13, EAN-8 and UPC-E (number system 0) read with module
// rounding corrected for ink spread, and two- or five-digit add-ons.
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zel {

namespace {

using namespace field;

struct DigitRow {
    std::uint16_t key;  // module counts of the four elements, first element first
    std::uint8_t digit;
    bool evenParity;    // set B
};
// Set A (odd parity) and set B (even parity) of the published standard.
constexpr DigitRow kDigits[] = {
    {0x3211, 0, false}, {0x2221, 1, false}, {0x2122, 2, false}, {0x1411, 3, false}, {0x1132, 4, false},
    {0x1231, 5, false}, {0x1114, 6, false}, {0x1312, 7, false}, {0x1213, 8, false}, {0x3112, 9, false},
    {0x1123, 0, true},  {0x1222, 1, true},  {0x2212, 2, true},  {0x1141, 3, true},  {0x2311, 4, true},
    {0x1321, 5, true},  {0x4111, 6, true},  {0x2131, 7, true},  {0x3121, 8, true},  {0x2113, 9, true},
};

// Parity patterns, first digit most significant, 1 = even parity.
constexpr std::uint8_t kEan13First[10] = {0, 11, 13, 14, 19, 25, 28, 21, 22, 26};
constexpr std::uint8_t kEan13FirstMirrored[10] = {0, 52, 44, 28, 50, 38, 14, 42, 26, 22};
constexpr std::uint8_t kUpcECheck[10] = {56, 52, 50, 49, 44, 38, 35, 42, 41, 37};
constexpr std::uint8_t kUpcECheckMirrored[10] = {7, 11, 19, 35, 13, 25, 49, 21, 37, 41};
constexpr std::uint8_t kFiveDigitCheck[10] = {24, 20, 18, 17, 12, 6, 3, 10, 9, 5};
constexpr std::uint8_t kFiveDigitCheckMirrored[10] = {3, 5, 9, 17, 6, 12, 24, 10, 18, 20};

constexpr std::size_t kMaxRegions = 20;

struct Region {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t size() const { return last - first + 1; }
};

enum class LongMode { None, Ean13, UpcA };
enum class UpcEMode { Off, Plain, Expand };
enum class AddOnMode { Off, Optional, Required, Two, Five };

struct Modes {
    LongMode longLabel;
    UpcEMode upcE;
    AddOnMode addOn;
};

int findPattern(const std::uint8_t (&table)[10], std::uint32_t bits) {
    for (int i = 0; i < 10; ++i)
        if (table[i] == bits) return i;
    return -1;
}

// The state of one main label or add-on being read.
struct Reader {
    ZelDecoderState& st;
    ZelElementStream& s;
    std::uint32_t regionStart;
    std::int32_t spread = 0;  // 1/256 module, bars wider when positive
    int direction = 0;        // 0 open, 1 forward, 2 mirrored
    std::uint32_t parityBits = 0;
    std::uint32_t lastDigitWidth = 0;
};

// Reads one digit at the cursor; its colour counts from the region start
// (a bar). 502 with the digit, else the failure.
ZelStatus readDigit(Reader& r, std::uint8_t& digit) {
    const std::uint32_t first = r.s.cursor;
    const ZelStatus read = ReadCharacter(r.st, r.s, 4);
    if (read != kDecoded) return read;
    if (CheckCharacterRatio(r.st, 416) != kDecoded) return kWidthRatio;
    const std::uint64_t width = r.st.characterWidth;
    const std::uint64_t module = std::max<std::uint64_t>(256, 256 * width / 7);
    std::uint32_t key = 0, barModules = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const bool bar = (first - r.regionStart + i) % 2 == 0;
        std::int64_t v = static_cast<std::int64_t>(static_cast<std::uint64_t>(r.st.elements[i]) * 65536 / module);
        v += bar ? -r.spread : r.spread;
        std::int64_t m = v <= 0 ? 0 : v / 256 + (v % 256 > 128 ? 1 : 0);
        if (m > 15) return kNoCharacter;
        key = key << 4 | static_cast<std::uint32_t>(m);
        if (bar) barModules += static_cast<std::uint32_t>(m);
    }
    const auto row = std::find_if(std::begin(kDigits), std::end(kDigits), [key](const DigitRow& d) { return d.key == key; });
    if (row == std::end(kDigits)) return kNoCharacter;
    const std::uint32_t parity = (barModules + 1) % 2;
    if (r.direction == 0) r.direction = parity == 0 ? 1 : 2;
    r.parityBits = r.parityBits << 1 | parity;
    r.st.previousWidth = r.st.characterWidth;
    r.lastDigitWidth = r.st.characterWidth;
    digit = row->digit;
    return kDecoded;
}

// A guard of n elements at the cursor whose neighbouring pairs each sum to
// at most limit (3.5 modules). With narrowOnly each element also stays
// within 2 modules (4/7 of the limit).
ZelStatus readGuard(Reader& r, std::uint32_t n, std::uint64_t limit, bool narrowOnly = false) {
    const ZelStatus read = ReadCharacter(r.st, r.s, n);
    if (read != kDecoded) return read;
    for (std::uint32_t i = 0; i + 1 < n; ++i)
        if (static_cast<std::uint64_t>(r.st.elements[i]) + r.st.elements[i + 1] > limit) return kGuardTooWide;
    if (narrowOnly)
        for (std::uint32_t i = 0; i < n; ++i)
            if (7 * static_cast<std::uint64_t>(r.st.elements[i]) > 4 * limit) return kGuardTooWide;
    return kDecoded;
}

// The ink spread from the five guard elements (space bar space bar space)
// at index, without moving the cursor.
ZelStatus measureInkSpread(Reader& r, std::uint32_t index) {
    if (index + 5 > r.s.end) return kLineEnded;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < 5; ++i) sum += r.s.widths[index + i];
    if (sum == 0) return kInkSpread;
    // The two bars against two mean elements, without rounding the mean
    // first: at a few units per module that rounding alone is a quarter
    // module.
    const std::int64_t bars = static_cast<std::int64_t>(r.s.widths[index + 1]) + r.s.widths[index + 3];
    const std::int64_t spread = 256 * 5 * bars / (2 * static_cast<std::int64_t>(sum)) - 256;
    if (std::llabs(spread) >= 128) return kInkSpread;
    r.spread = static_cast<std::int32_t>(spread);
    return kDecoded;
}

// Opens a region: cursor on its first element, merge thresholds from the
// first moduleElements elements (moduleCount modules); returns the limit
// of two neighbouring guard elements (3.5 modules).
std::uint64_t openRegion(Reader& r, std::uint32_t moduleElements, std::uint32_t moduleCount) {
    StreamSeek(r.s, r.regionStart);
    const std::uint64_t sum = StreamSum(r.s, moduleElements);
    // With the 7 elements of 10 modules: L = 7 x S7 / 20, space merge 7 x S7 / 160.
    const std::uint64_t limit = 35 * sum / (10 * moduleCount);
    r.s.mergeAfterSpace = static_cast<std::uint16_t>(std::min<std::uint64_t>(35 * sum / (80 * moduleCount), 0xFFFF));
    r.s.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint64_t>(limit / 8, 0xFFFF));
    return limit;
}

void appendDigit(ZelLabel& label, std::uint8_t d) { LabelAppend(label, static_cast<std::uint8_t>('0' + d)); }

bool checkSumOk(const ZelLabel& label, std::span<const std::uint8_t> weights) {
    return LabelWeightedSum(label, weights) % 10 == 0;
}

constexpr std::uint8_t kWeights31[] = {3, 1};
constexpr std::uint8_t kWeights13[] = {1, 3};

// UPC-A, EAN-13 (n = 6) and EAN-8 (n = 4). label receives the digits.
ZelStatus decodeLong(Reader& r, std::uint32_t n, bool ean13Mode, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    const std::uint64_t limit = openRegion(r, 7, 10);
    ZelStatus st = readGuard(r, 3, limit);
    if (st != kDecoded) return st;
    r.st.previousWidth = r.st.characterWidth * 7 / 3;
    st = measureInkSpread(r, r.regionStart + 3 + 4 * n);
    if (st != kDecoded) return st;
    const std::uint32_t allOnes = (1u << n) - 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t d = 0;
        if ((st = readDigit(r, d)) != kDecoded) return st;
        appendDigit(label, d);
    }
    const bool upcAAsEan13 = cfg[kUpcAAsEan13] == '1';
    int first = -1;
    if (r.direction == 1) {
        if (ean13Mode) {
            first = findPattern(kEan13First, r.parityBits);
            if (first < 0) return kPatternMismatch;
        } else if (r.parityBits != 0) {
            return kPatternMismatch;
        }
    } else if (r.parityBits != allOnes) {
        return kPatternMismatch;
    }
    if ((st = readGuard(r, 5, r.lastDigitWidth / 2)) != kDecoded) return st;
    r.parityBits = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t d = 0;
        if ((st = readDigit(r, d)) != kDecoded) return st;
        appendDigit(label, d);
    }
    if (r.direction == 2) {
        if (ean13Mode) {
            first = findPattern(kEan13FirstMirrored, r.parityBits);
            if (first < 0) return kPatternMismatch;
        } else if (r.parityBits != 0) {
            return kPatternMismatch;
        }
        LabelReverse(label);
    }
    if ((st = readGuard(r, 3, r.lastDigitWidth / 2)) != kDecoded) return st;
    if (first > 0 || (first == 0 && upcAAsEan13)) LabelInsert(label, static_cast<std::uint8_t>('0' + first), 1);
    const bool thirteen = label.length == 13;
    if (!checkSumOk(label, thirteen ? std::span<const std::uint8_t>(kWeights13) : std::span<const std::uint8_t>(kWeights31)))
        return kCheckFailed;
    if (cfg[kEanCheckSend] == '0') LabelDelete(label, label.length, 1);
    if (cfg[kNumberSystemSend] == '0') LabelDelete(label, 1, thirteen ? 2 : 1);
    return kDecoded;
}

// UPC-E weights by the sixth digit.
std::span<const std::uint8_t> upcEWeights(std::uint8_t d6) {
    static constexpr std::uint8_t low[] = {1, 3, 3, 1, 3, 1};
    static constexpr std::uint8_t three[] = {1, 3, 1, 1, 3, 0};
    static constexpr std::uint8_t four[] = {1, 3, 1, 3, 3, 0};
    static constexpr std::uint8_t high[] = {1, 3, 1, 3, 1, 3};
    if (d6 <= 2) return low;
    if (d6 == 3) return three;
    if (d6 == 4) return four;
    return high;
}

// UPC-E in one direction; digits receives the six digits in symbol order,
// check the check digit. Its guards must be narrow as well: six digits
// and a parity pattern are little structure, and guards bounded by pairs
// alone let one random line in 100 000 through.
ZelStatus decodeUpcEOnce(Reader& r, int direction, ZelLabel& digits, int& check) {
    LabelReset(digits);
    r.direction = direction;
    r.parityBits = 0;
    ZelStatus st = kDecoded;
    if (direction == 1) {
        const std::uint64_t limit = openRegion(r, 7, 10);
        if ((st = readGuard(r, 3, limit, true)) != kDecoded) return st;
        r.st.previousWidth = r.st.characterWidth * 7 / 3;
        if ((st = measureInkSpread(r, r.regionStart + 27)) != kDecoded) return st;
    } else {
        // The six-element end guard and the first digit: 13 modules.
        const std::uint64_t limit = openRegion(r, 10, 13);
        if ((st = readGuard(r, 6, limit, true)) != kDecoded) return st;
        r.st.previousWidth = r.st.characterWidth * 7 / 6;
        if ((st = measureInkSpread(r, r.regionStart + 1)) != kDecoded) return st;
    }
    for (int i = 0; i < 6; ++i) {
        std::uint8_t d = 0;
        if ((st = readDigit(r, d)) != kDecoded) return st;
        appendDigit(digits, d);
    }
    if ((st = readGuard(r, direction == 1 ? 6 : 3, r.lastDigitWidth / 2, true)) != kDecoded) return st;
    check = findPattern(direction == 1 ? kUpcECheck : kUpcECheckMirrored, r.parityBits);
    if (check < 0) return kPatternMismatch;
    if (direction == 2) LabelReverse(digits);
    const std::uint16_t sum = LabelWeightedSum(digits, upcEWeights(static_cast<std::uint8_t>(digits.text[5] - '0')));
    if ((sum + check) % 10 != 0) return kCheckFailed;
    return kDecoded;
}

ZelStatus decodeUpcE(Reader& r, UpcEMode mode, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    static ZelLabel digits;
    int check = 0;
    ZelStatus st = decodeUpcEOnce(r, 1, digits, check);
    if (st != kDecoded) st = decodeUpcEOnce(r, 2, digits, check);
    if (st != kDecoded) return st;
    const std::string_view d = digits.view();
    if (mode == UpcEMode::Expand) {
        const char d6 = d[5];
        std::string_view zeros = "00000";
        std::array<char, 10> x{};
        auto put = [&, n = std::size_t{0}](std::string_view part) mutable {
            for (char c : part) x[n++] = c;
        };
        if (d6 <= '2') { put(d.substr(0, 2)); put(d.substr(5, 1)); put(zeros.substr(0, 4)); put(d.substr(2, 3)); }
        else if (d6 == '3') { put(d.substr(0, 3)); put(zeros); put(d.substr(3, 2)); }
        else if (d6 == '4') { put(d.substr(0, 4)); put(zeros); put(d.substr(4, 1)); }
        else { put(d.substr(0, 5)); put(zeros.substr(0, 4)); put(d.substr(5, 1)); }
        LabelAppendText(label, std::string_view(x.data(), x.size()));
    } else {
        LabelAppendText(label, d);
    }
    if (cfg[kEanCheckSend] != '0') LabelAppend(label, static_cast<std::uint8_t>('0' + check));
    if (cfg[kNumberSystemSend] == '1') {
        LabelInsert(label, '0', 1);
        if (mode == UpcEMode::Expand && cfg[kUpcAAsEan13] == '1') LabelInsert(label, '0', 1);
    }
    return kDecoded;
}

// The add-on guard (bar, space, bar) against a module of span / modules:
// bar and space at most 2.5 modules, space and bar at most 3.5, the second
// bar at least one. Compared without rounding the module first.
bool addOnGuardFits(std::uint64_t bar1, std::uint64_t space, std::uint64_t bar2, std::uint64_t span,
                    std::uint64_t modules) {
    return 2 * modules * (bar1 + space) <= 5 * span && 2 * modules * (space + bar2) <= 7 * span &&
           modules * bar2 >= span;
}

// An add-on in the given region, read in the main label's direction.
ZelStatus decodeAddOn(Reader& r, const Region& region, int direction, ZelLabel& label) {
    LabelReset(label);
    const std::uint32_t count = region.size() < 31 ? 2 : 5;
    r.regionStart = region.first;
    r.direction = direction;
    r.parityBits = 0;
    std::array<std::uint8_t, 5> d{};
    ZelStatus st = kDecoded;
    if (direction == 1) {
        StreamSeek(r.s, region.first);
        // The module is S7 / 11 (guard and first digit).
        const std::uint64_t s7 = StreamSum(r.s, 7);
        if ((st = ReadCharacter(r.st, r.s, 3)) != kDecoded) return st;
        const auto& g = r.st.elements;
        if (!addOnGuardFits(g[0], g[1], g[2], s7, 11)) return kGuardTooWide;
        r.st.previousWidth = static_cast<std::uint32_t>(7 * s7 / 11);
        if ((st = readDigit(r, d[0])) != kDecoded) return st;
    } else {
        // The first digit read is the add-on's last one, a few elements in.
        st = kNoCharacter;
        for (std::uint32_t offset = 0; region.first + offset + 5 <= region.last; offset += 2) {
            StreamSeek(r.s, region.first + offset);
            r.st.previousWidth = StreamSum(r.s, 4);
            r.parityBits = 0;
            if ((st = readDigit(r, d[0])) == kDecoded) break;
        }
        if (st != kDecoded) return st;
    }
    for (std::uint32_t i = 1; i < count; ++i) {
        if ((st = ReadCharacter(r.st, r.s, 2)) != kDecoded) return st;
        const std::uint64_t separator = static_cast<std::uint64_t>(r.st.elements[0]) + r.st.elements[1];
        if (2 * 7 * separator > 5 * static_cast<std::uint64_t>(r.lastDigitWidth)) return kGuardTooWide;
        if ((st = readDigit(r, d[i])) != kDecoded) return st;
    }
    if (direction == 2) {
        // The module is the last digit's width / 7.
        const std::uint64_t width = r.lastDigitWidth;
        if ((st = ReadCharacter(r.st, r.s, 3)) != kDecoded) return st;
        const auto& g = r.st.elements;  // mirrored: second bar, space, first bar
        if (!addOnGuardFits(g[2], g[1], g[0], width, 7)) return kGuardTooWide;
        std::reverse(d.begin(), d.begin() + count);
    }
    if (count == 2) {
        std::uint32_t bits = r.parityBits;
        if (direction == 2) bits = (bits & 1) << 1 | (bits >> 1 & 1);
        if ((10u * d[0] + d[1]) % 4 != bits) return kPatternMismatch;
    } else {
        const int check = findPattern(direction == 1 ? kFiveDigitCheck : kFiveDigitCheckMirrored, r.parityBits);
        if (check < 0) return kPatternMismatch;
        if ((3 * (d[0] + d[2] + d[4]) + 9 * (d[1] + d[3])) % 10 != check) return kCheckFailed;
    }
    for (std::uint32_t i = 0; i < count; ++i) appendDigit(label, d[i]);
    return kDecoded;
}

Modes deriveModes() {
    ZelSettings& cfg = WorkingSettings();
    Modes m{};
    m.longLabel = cfg[kEan13Enable] == 1 ? LongMode::Ean13 : cfg[kUpcAEnable] == 1 ? LongMode::UpcA : LongMode::None;
    m.upcE = cfg[kUpcEEnable] != 1                                         ? UpcEMode::Off
             : cfg[kUpcEMode] == '2' || cfg[kFourteenDigits] != 0 ? UpcEMode::Expand
                                                                           : UpcEMode::Plain;
    const bool two = cfg[kTwoDigitAddOn] == 1, five = cfg[kFiveDigitAddOn] == 1;
    m.addOn = cfg[kAddOnsEnable] == 0 ? AddOnMode::Off
              : two && five           ? AddOnMode::Required
              : two                   ? AddOnMode::Two
              : five                  ? AddOnMode::Five
                                      : AddOnMode::Optional;
    cfg[kLongLabelMode] = m.longLabel == LongMode::Ean13 ? '1' : m.longLabel == LongMode::UpcA ? '2' : '0';
    cfg[kAddOnMode] = static_cast<std::uint8_t>('0' + static_cast<int>(m.addOn));
    return m;
}

// Cuts the line at elements that are much wider than the guard-sized
// group next to them.
std::size_t segmentLine(const ZelElementStream& s, std::array<Region, kMaxRegions>& regions) {
    const std::uint32_t elements = s.count - 1u;  // before the end marker
    if (elements == 0) return 0;
    std::size_t n = 0;
    std::uint32_t start = 0;
    std::int64_t lastSeparator = -1;
    auto separate = [&](std::uint32_t k) {
        if (static_cast<std::int64_t>(k) == lastSeparator || n >= kMaxRegions) return;
        lastSeparator = k;
        if (k > start) regions[n++] = {start, k - 1};
        start = k + 1;
    };
    if (elements >= 14) {
        for (std::uint32_t j = 1; j + 12 < s.count; ++j) {
            const std::uint64_t sum = static_cast<std::uint64_t>(s.widths[j]) + 2ull * s.widths[j + 1] + s.widths[j + 2];
            const std::uint64_t limit = sum + sum / 4;
            if (s.widths[j - 1] >= limit) {
                separate(j - 1);
            } else if (s.widths[j + 3] >= limit) {
                separate(j + 3);
                j += 2;
            }
        }
    }
    if (start <= elements - 1 && n < kMaxRegions) regions[n++] = {start, elements - 1};
    return n;
}

ZelLabel gAddOn;

// The add-on after a main label; status of the whole label.
ZelStatus attachAddOn(Reader& r, const std::array<Region, kMaxRegions>& regions, std::size_t regionCount,
                      std::size_t index, AddOnMode mode, ZelLabel& label, bool& appended) {
    appended = false;
    if (mode == AddOnMode::Off) return kDecoded;
    const int direction = r.direction;
    const std::int64_t other = static_cast<std::int64_t>(index) + (direction == 1 ? 1 : -1);
    ZelStatus st = kNoLabel;
    if (other >= 0 && other < static_cast<std::int64_t>(regionCount) &&
        regions[static_cast<std::size_t>(other)].size() > 10) {
        st = decodeAddOn(r, regions[static_cast<std::size_t>(other)], direction, gAddOn);
    }
    const bool ok = st == kDecoded;
    switch (mode) {
    case AddOnMode::Optional:
        if (!ok) return st == kPatternMismatch || st == kCheckFailed ? st : kDecoded;
        break;
    case AddOnMode::Required: if (!ok) return kNoLabel; break;
    case AddOnMode::Two: if (!ok || gAddOn.length != 2) return kNoLabel; break;
    case AddOnMode::Five: if (!ok || gAddOn.length != 5) return kNoLabel; break;
    case AddOnMode::Off: break;
    }
    LabelAppendLabel(label, gAddOn);
    appended = true;
    return kDecoded;
}

}  // namespace

ZelStatus EanUpcDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    const Modes modes = deriveModes();
    std::array<Region, kMaxRegions> regions{};
    const std::size_t regionCount = segmentLine(stream, regions);
    if (regionCount == 0) return kNoStart;
    const bool ean8On = cfg[kEan8Enable] == '1';
    ZelStatus status = kNoLabel;
    for (std::size_t i = 0; i < regionCount; ++i) {
        const std::uint32_t size = regions[i].size();
        LabelReset(label);
        Reader r{state, stream, regions[i].first};
        bool ean8 = false;
        if (size <= 32) {
            status = kRegionTooShort;
            continue;
        }
        if (size <= 42 || (size <= 58 && !ean8On)) {
            status = modes.upcE == UpcEMode::Off ? kNoLabel : decodeUpcE(r, modes.upcE, label);
        } else if (size <= 58) {
            ean8 = true;
            status = decodeLong(r, 4, false, label);
        } else {
            status = modes.longLabel == LongMode::None
                         ? kNoLabel
                         : decodeLong(r, 6, modes.longLabel == LongMode::Ean13, label);
        }
        if (status != kDecoded) continue;
        bool appended = false;
        if (cfg[kFourteenDigits] != 0) {
            while (label.length < 14) LabelInsert(label, '0', 1);
        } else {
            status = attachAddOn(r, regions, regionCount, i, modes.addOn, label, appended);
            if (status != kDecoded) return status;
        }
        ApplyIdentifier(label, IdRecordOffset(IdRecord::EanUpc), appended ? "]E3" : ean8 ? "]E4" : "]E0");
        return kDecoded;
    }
    return status;
}

}  // namespace zel
