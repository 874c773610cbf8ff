#include "linear/code_ean.h"

#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/check_digits.h"

#include <array>
#include <cstdlib>
#include <string>

namespace qdx {

std::uint8_t CodeEanMinElements = 1;

namespace {

using namespace ean;

// Module widths of number set A, space first. Set C has the same widths
// bar first; set B is set A mirrored.
constexpr std::array<std::array<int, 4>, 10> kSetA{{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1},
                                                    {1, 1, 3, 2}, {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2},
                                                    {1, 2, 1, 3}, {3, 1, 1, 2}}};

// Set-B pattern of the six left-hand digits (leftmost in bit 5) that
// carries the thirteenth digit.
constexpr std::array<std::uint8_t, 10> kLeadingDigitParity{0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
                                                           0b011001, 0b011100, 0b010101, 0b010110, 0b011010};
// UPC-E set-B pattern by check digit, number system 0 (system 1 is the
// complement).
constexpr std::array<std::uint8_t, 10> kUpcEParity{0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
                                                   0b100110, 0b100011, 0b101010, 0b101001, 0b100101};
// 5-digit add-on set-B pattern by check value.
constexpr std::array<std::uint8_t, 10> kAddOn5Parity{0b11000, 0b10100, 0b10010, 0b10001, 0b01100,
                                                     0b00110, 0b00011, 0b01010, 0b01001, 0b00101};

constexpr char kIsbnCheck[] = "0X987654321";

std::uint16_t flags() { return BlockWord(BlockId::CodeEan, kFlags); }
std::uint8_t flags2() { return BlockByte(BlockId::CodeEan, kFlags2); }

// The elements of one symbol in the order they are printed, whichever way
// the scan crossed it.
struct SymbolView {
    int origin = 0;  // line index of the symbol's first element
    int step = -1;   // line index step per element
    bool has(int k) const {
        const int i = origin + k * step;
        return i >= 0 && i < Stream.count;
    }
    std::int32_t at(int k) const { return has(k) ? Stream.width(origin + k * step) : 0; }
    std::int32_t sum(int k, int n) const {
        std::int32_t s = 0;
        for (int i = 0; i < n; ++i) s += at(k + i);
        return s;
    }
};

struct Digit {
    int value = -1;
    bool setB = false;
};

// One digit of 7 modules over elements k..k+3. Similar-edge distances
// decide (they do not move with ink spread); the element widths separate
// the pairs whose edges agree (1/7, 2/8).
Digit readDigit(const SymbolView& v, int k, bool allowB) {
    std::array<std::int32_t, 4> w{};
    for (int i = 0; i < 4; ++i) {
        if (!v.has(k + i)) return {};
        w[static_cast<std::size_t>(i)] = v.at(k + i);
    }
    const std::int32_t t = w[0] + w[1] + w[2] + w[3];
    if (t <= 0) return {};
    Digit best;
    std::int64_t bestError = -1;
    for (int set = 0; set < (allowB ? 2 : 1); ++set) {
        for (int d = 0; d < 10; ++d) {
            std::array<int, 4> p = kSetA[static_cast<std::size_t>(d)];
            if (set == 1) p = {p[3], p[2], p[1], p[0]};
            bool edgesFit = true;
            for (int e = 0; e < 3 && edgesFit; ++e) {
                const std::int64_t measured = 7 * std::int64_t{w[e] + w[e + 1]};
                const std::int64_t expected = std::int64_t{p[e] + p[e + 1]} * t;
                edgesFit = 2 * std::llabs(measured - expected) < t;
            }
            if (!edgesFit) continue;
            std::int64_t error = 0;
            for (int e = 0; e < 4; ++e) error += std::llabs(7 * std::int64_t{w[e]} - std::int64_t{p[e]} * t);
            if (bestError < 0 || error < bestError) {
                bestError = error;
                best = {d, set == 1};
            }
        }
    }
    return best;
}

// Elements k..k+n-1 are guard elements of the given module counts; module
// is taken over `unit` (widths of 7 modules, a neighbouring digit).
bool guardFits(const SymbolView& v, int k, std::initializer_list<int> modules, std::int32_t unit) {
    if (unit <= 0) return false;
    const int* m = modules.begin();
    const int n = static_cast<int>(modules.size());
    for (int i = 0; i < n; ++i) {
        if (!v.has(k + i) || v.at(k + i) <= 0) return false;
    }
    for (int i = 0; i + 1 < n; ++i) {
        const std::int64_t measured = 7 * std::int64_t{v.at(k + i) + v.at(k + i + 1)};
        const std::int64_t expected = std::int64_t{m[i] + m[i + 1]} * unit;
        if (2 * std::llabs(measured - expected) >= unit) return false;
    }
    return true;
}

// Quiet zone at element k: present and at least 5 modules of `moduleX7`
// (the width of 7 modules).
bool quietAt(const SymbolView& v, int k, std::int32_t sevenModules) {
    return v.has(k) && 7 * std::int64_t{v.at(k)} >= 5 * std::int64_t{sevenModules};
}

enum class Shape { Ean13, Ean8, UpcE };

struct Read {
    std::uint8_t symbology = 0;
    std::string text;
    int elements = 0;     // of the main symbol
    SymbolView view;
    int digitsRead = 0;
    std::uint16_t error = 0;
};

constexpr int kStructureElements[3] = {59, 43, 33};
constexpr int kStructureModules[3] = {95, 67, 51};

// Reads one structure in one orientation. On failure r.error says why.
bool readShape(Shape shape, bool fromEnd, Read& r) {
    const int n = kStructureElements[static_cast<int>(shape)];
    const int c = Stream.cursor;
    if (c + 1 < n) {
        r.error = 1;
        return false;
    }
    SymbolView v;
    if (fromEnd) {
        v.origin = c - n + 1;
        v.step = 1;
    } else {
        v.origin = c;
        v.step = -1;
    }
    const std::int32_t total = v.sum(0, n);
    const std::int32_t seven = static_cast<std::int32_t>(7 * std::int64_t{total} / kStructureModules[static_cast<int>(shape)]);
    if (!quietAt(v, -1, seven) || !quietAt(v, n, seven)) {
        r.error = v.has(-1) && v.has(n) ? 3 : 4;
        return false;
    }
    const int halfDigits = shape == Shape::Ean8 ? 4 : 6;
    std::array<Digit, 12> d{};
    int read = 0;
    for (int i = 0; i < halfDigits; ++i) {
        d[static_cast<std::size_t>(i)] = readDigit(v, 3 + 4 * i, shape != Shape::Ean8);
        if (d[static_cast<std::size_t>(i)].value < 0) break;
        ++read;
    }
    r.digitsRead = read;
    if (read < halfDigits) {
        r.error = read == 0 ? 2 : 5;
        return false;
    }
    if (!guardFits(v, 0, {1, 1, 1}, v.sum(3, 4))) {
        r.error = 2;
        return false;
    }
    const int centre = 3 + 4 * halfDigits;
    const std::int32_t lastLeft = v.sum(centre - 4, 4);
    if (shape == Shape::UpcE) {
        if (!guardFits(v, centre, {1, 1, 1, 1, 1, 1}, lastLeft)) {
            r.error = 4;
            return false;
        }
        int pattern = 0;
        for (int i = 0; i < 6; ++i) pattern = (pattern << 1) | (d[static_cast<std::size_t>(i)].setB ? 1 : 0);
        if (__builtin_popcount(static_cast<unsigned>(pattern)) != 3) {
            r.error = 7;
            return false;
        }
        const bool system0 = pattern & 0x20;
        if (!system0 && !(flags2() & kUpcENumberSystem1)) {
            r.error = 9;
            return false;
        }
        int check = -1;
        for (int k = 0; k < 10; ++k) {
            const int p = system0 ? kUpcEParity[static_cast<std::size_t>(k)] : (~kUpcEParity[static_cast<std::size_t>(k)] & 0x3F);
            if (p == pattern) check = k;
        }
        if (check < 0) {
            r.error = 7;
            return false;
        }
        r.text.assign(1, system0 ? '0' : '1');
        for (int i = 0; i < 6; ++i) r.text += static_cast<char>('0' + d[static_cast<std::size_t>(i)].value);
        r.text += static_cast<char>('0' + check);
        r.symbology = kSymUpcE;
    } else {
        if (!guardFits(v, centre, {1, 1, 1, 1, 1}, lastLeft)) {
            r.error = 2;
            return false;
        }
        for (int i = 0; i < halfDigits; ++i) {
            Digit& digit = d[static_cast<std::size_t>(halfDigits + i)];
            digit = readDigit(v, centre + 5 + 4 * i, false);
            if (digit.value < 0) {
                r.error = 5;
                return false;
            }
            ++r.digitsRead;
        }
        if (!guardFits(v, n - 3, {1, 1, 1}, v.sum(n - 7, 4))) {
            r.error = 4;
            return false;
        }
        int pattern = 0;
        for (int i = 0; i < halfDigits; ++i) pattern = (pattern << 1) | (d[static_cast<std::size_t>(i)].setB ? 1 : 0);
        r.text.clear();
        if (shape == Shape::Ean13) {
            int leading = -1;
            for (int k = 0; k < 10; ++k) {
                if (kLeadingDigitParity[static_cast<std::size_t>(k)] == pattern) leading = k;
            }
            if (leading < 0) {
                r.error = 9;
                return false;
            }
            r.text += static_cast<char>('0' + leading);
            r.symbology = leading == 0 ? kSymUpcA : kSymEan13;
        } else {
            if (pattern != 0) {
                r.error = 9;
                return false;
            }
            r.symbology = kSymEan8;
        }
        for (int i = 0; i < 2 * halfDigits; ++i) r.text += static_cast<char>('0' + d[static_cast<std::size_t>(i)].value);
        for (std::size_t i = 0; i < r.text.size(); ++i) DecodedChars[i] = static_cast<std::uint8_t>(r.text[i]);
        if (!CheckMod10Weight3(0, static_cast<std::uint16_t>(r.text.size()), 1)) {
            r.error = 7;
            return false;
        }
    }
    r.elements = n;
    r.view = v;
    r.error = 0;
    return true;
}

struct AddOn {
    std::string digits;
    bool partial = false;  // a guard and digits were read, but no whole add-on
};

bool readAddOnOf(const SymbolView& v, int first, int count, std::string& out) {
    std::array<Digit, 5> d{};
    for (int i = 0; i < count; ++i) {
        d[static_cast<std::size_t>(i)] = readDigit(v, first + 3 + 6 * i, true);
        if (d[static_cast<std::size_t>(i)].value < 0) return false;
        if (i + 1 < count && !guardFits(v, first + 7 + 6 * i, {1, 1}, v.sum(first + 3 + 6 * i, 4))) return false;
    }
    const int elements = 3 + 4 * count + 2 * (count - 1);
    if (!quietAt(v, first + elements, v.sum(first + elements - 4, 4))) return false;
    int pattern = 0;
    for (int i = 0; i < count; ++i) pattern = (pattern << 1) | (d[static_cast<std::size_t>(i)].setB ? 1 : 0);
    int value = 0;
    for (int i = 0; i < count; ++i) value = value * 10 + d[static_cast<std::size_t>(i)].value;
    if (count == 2) {
        if (pattern != (value & 3)) return false;
    } else {
        const int check = (3 * (d[0].value + d[2].value + d[4].value) + 9 * (d[1].value + d[3].value)) % 10;
        if (pattern != kAddOn5Parity[static_cast<std::size_t>(check)]) return false;
    }
    out.clear();
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + d[static_cast<std::size_t>(i)].value);
    return true;
}

// The add-on printed to the right of the symbol, past one space.
AddOn readAddOn(const Read& r) {
    AddOn a;
    const SymbolView& v = r.view;
    const int first = r.elements + 1;
    const Digit firstDigit = readDigit(v, first + 3, true);
    if (firstDigit.value < 0 || !guardFits(v, first, {1, 1, 2}, v.sum(first + 3, 4))) return a;
    const std::uint16_t f = flags();
    if ((f & kAddOn5) && readAddOnOf(v, first, 5, a.digits)) return a;
    if ((f & kAddOn2) && readAddOnOf(v, first, 2, a.digits)) return a;
    a.partial = true;
    return a;
}

void storeText(const std::string& text) {
    for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(kCharBufferLast); ++i) {
        DecodedChars[i] = static_cast<std::uint8_t>(text[i]);
    }
    auto& l = CurrentLabel;
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(text.size());
}

std::string labelString() {
    std::array<std::uint8_t, kCharBufferSize> text{};
    const std::uint16_t n = LabelText(text);
    return std::string(reinterpret_cast<const char*>(text.data()), n);
}

void copyIdString(std::size_t offset) {
    auto& l = CurrentLabel;
    l.idLength = std::min<std::uint16_t>(BlockWord(BlockId::CodeEan, offset), 4);
    l.idString[0] = BlockWord(BlockId::CodeEan, offset + 2);
    l.idString[1] = BlockWord(BlockId::CodeEan, offset + 4);
}

}  // namespace


std::uint8_t CodeEanReset() {
    const std::uint16_t f = flags();
    if (f & kUpcE) CodeEanMinElements = 34;
    else if (f & kEan8) CodeEanMinElements = 44;
    else if (f & (kEan13 | kUpcA)) CodeEanMinElements = 57;
    else CodeEanMinElements = 1;
    return CodeEanMinElements;
}

void CodeEanStartLine() {}

bool CodeEanExpandUpcE(const std::uint8_t* e, std::uint8_t* out) {
    const auto d = [e](int i) { return e[i]; };
    std::string body;  // the ten digits between number system and check
    const std::uint8_t last = d(6);
    if (last <= '2') body = {char(d(1)), char(d(2)), char(last), '0', '0', '0', '0', char(d(3)), char(d(4)), char(d(5))};
    else if (last == '3') body = {char(d(1)), char(d(2)), char(d(3)), '0', '0', '0', '0', '0', char(d(4)), char(d(5))};
    else if (last == '4') body = {char(d(1)), char(d(2)), char(d(3)), char(d(4)), '0', '0', '0', '0', '0', char(d(5))};
    else body = {char(d(1)), char(d(2)), char(d(3)), char(d(4)), char(d(5)), '0', '0', '0', '0', char(last)};
    const std::string full = std::string("0") + char(d(0)) + body + char(d(7));
    int sum = 0;
    for (int i = 0; i < 13; ++i) {
        const int v = full[static_cast<std::size_t>(12 - i)] - '0';
        if (v < 0 || v > 9) return false;
        sum += v * (i % 2 == 0 ? 1 : 3);
    }
    for (int i = 0; i < 13; ++i) out[i] = static_cast<std::uint8_t>(full[static_cast<std::size_t>(i)]);
    return sum % 10 == 0;
}

std::uint16_t CodeEanToIsbn() {
    std::string t = labelString();
    // Only the 978 prefix has an ISBN-10 form; 979 numbers are ISBN-13 only.
    if (t.size() != 13 || t.compare(0, 3, "978") != 0) return 0;
    int s = 0;
    for (int i = 0; i < 9; ++i) s += (t[static_cast<std::size_t>(3 + i)] - '0') * (10 - i);
    std::string isbn = t.substr(3, 9);
    isbn += kIsbnCheck[s % 11];
    storeText(isbn);
    CurrentLabel.symbology = kSymIsbn;
    return 1;
}

std::uint16_t CodeEanDecode(CharBuffer&) {
    auto& l = CurrentLabel;
    LinearDecodeError = kErrNone;
    const std::uint16_t f = flags();
    const std::uint8_t f2 = flags2();
    if (Stream.cursor + 1 < CodeEanMinElements) {
        LinearDecodeError = 1;
        return 0;
    }
    Read r;
    bool found = false;
    int mostDigits = 0;
    std::uint16_t lastError = 5;
    const bool wants[3] = {(f & (kEan13 | kUpcA)) != 0, (f & kEan8) != 0, (f & kUpcE) != 0};
    for (int shape = 0; shape < 3 && !found; ++shape) {
        if (!wants[shape]) continue;
        for (bool fromEnd : {false, true}) {
            Read attempt;
            if (readShape(static_cast<Shape>(shape), fromEnd, attempt)) {
                r = attempt;
                found = true;
                break;
            }
            if (attempt.digitsRead > mostDigits) {
                mostDigits = attempt.digitsRead;
                lastError = attempt.error;
            }
        }
    }
    const int passCursor = Stream.cursor;
    if (!found) {
        // A scan that starts at an add-on meets the symbol's end past the
        // add-on and its space: the symbol is read from there, so that the
        // pass cannot be left to decoders that would take the add-on.
        for (const int addOnElements : {31, 13}) {
            const int symbolEnd = passCursor - addOnElements - 1;
            if (found || symbolEnd + 1 < CodeEanMinElements) continue;
            Stream.cursor = symbolEnd;
            for (int shape = 0; shape < 3 && !found; ++shape) {
                Read attempt;
                if (wants[shape] && readShape(static_cast<Shape>(shape), true, attempt) &&
                    guardFits(attempt.view, attempt.elements + 1, {1, 1, 2}, attempt.view.sum(attempt.elements + 4, 4))) {
                    r = attempt;
                    found = true;
                }
            }
            if (!found) Stream.cursor = passCursor;
        }
    }
    if (!found) {
        // A symbol whose characters all read but that failed its checks
        // claims the line.
        LinearDecodeError = mostDigits >= 6 && lastError == 7 ? 7 : 5;
        return mostDigits >= 6 && lastError == 7 ? 1 : 0;
    }
    const bool variantOn = (r.symbology == kSymEan13 && (f & kEan13)) || (r.symbology == kSymUpcA && (f & kUpcA)) ||
                           (r.symbology == kSymEan8 && (f & kEan8)) || (r.symbology == kSymUpcE && (f & kUpcE));
    if (!variantOn) {
        LinearDecodeError = 9;
        return 1;
    }

    l.kind = kKindOrdinary;
    l.format = CodeEanFormat;
    l.extraRedundancy = 0;
    l.symbology = r.symbology;
    storeText(r.text);
    l.start = ElementPosition(passCursor);
    l.end = ElementPosition(Stream.cursor - r.elements + 1);
    Stream.cursor -= r.elements;

    const bool fourteen = f2 & kFourteenDigits;
    bool required = (f & kAddOnRequired) != 0 ||
                    (r.symbology == kSymEan13 && (f & kAddOn5) && (r.text.rfind("378", 0) == 0 || r.text.rfind("379", 0) == 0));
    if (l.symbology == kSymUpcE) {
        std::array<std::uint8_t, 13> full{};
        std::array<std::uint8_t, 8> e{};
        for (int i = 0; i < 8; ++i) e[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(r.text[static_cast<std::size_t>(i)]);
        if (!CodeEanExpandUpcE(e.data(), full.data())) {
            LinearDecodeError = 9;
            return 1;
        }
        if ((f & kUpcEExpanded) || fourteen) {
            storeText(std::string(full.begin(), full.end()));
            l.symbology = kSymUpcA;
        }
    }
    if (l.symbology == kSymEan8 && ((f & kEan8AsEan13) || fourteen)) {
        storeText("00000" + labelString());
        l.symbology = kSymEan13;
    }
    if (l.symbology == kSymUpcA && ((f & kUpcAAsEan13) || fourteen)) l.symbology = kSymEan13;

    bool addOnFound = false;
    if ((f & (kAddOn2 | kAddOn5)) && !fourteen) {
        const AddOn a = readAddOn(r);
        if (a.digits.empty()) {
            if (required || a.partial) {
                LinearDecodeError = 5;
                return 1;
            }
            l.extraRedundancy = BlockByte(BlockId::CodeEan, kExtraReads);
        } else {
            storeText(labelString() + a.digits);
            l.symbology = static_cast<std::uint8_t>(l.symbology + (a.digits.size() == 2 ? 4 : 8));
            addOnFound = true;
        }
    }
    // An ISBN with an add-on stays EAN-13: no other form names such a label.
    if (l.symbology == kSymEan13 && !addOnFound && (f2 & kIsbn) && !fourteen) CodeEanToIsbn();

    if (l.symbology >= kSymEan13 && l.symbology <= kSymUpcE) {
        static constexpr std::uint32_t kModules[5] = {0, 95, 67, 95, 50};
        LabelModuleCount = kModules[l.symbology];
    }
    LinearDecodeError = kErrNone;
    return 1;
}

std::uint16_t CodeEanFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t f = flags();
    const bool fourteen = flags2() & kFourteenDigits;
    std::string t = labelString();
    const std::uint8_t s = l.symbology;
    if (s == kSymEan13 && fourteen) t.insert(t.begin(), '0');
    const int base = s >= 1 && s <= 12 ? (s - 1) % 4 + 1 : 0;
    const std::size_t addOn = s >= 5 && s <= 8 ? 2 : (s >= 9 && s <= 12 ? 5 : 0);
    if (flag && !fourteen && base != 0 && t.size() > addOn) {
        std::string main = t.substr(0, t.size() - addOn);
        const std::string tail = t.substr(t.size() - addOn);
        switch (base) {
        case kSymEan13:
            if (!(f & kSendEan13Check) && !main.empty()) main.pop_back();
            break;
        case kSymEan8:
            if (!(f & kSendEan8Check) && !main.empty()) main.pop_back();
            break;
        case kSymUpcA:
            if (!main.empty()) main.erase(0, 1);
            if (!(f & kSendUpcANumberSystem) && !main.empty()) main.erase(0, 1);
            if (!(f & kSendUpcACheck) && !main.empty()) main.pop_back();
            break;
        case kSymUpcE:
            if (!(f & kSendUpcENumberSystem) && !main.empty()) main.erase(0, 1);
            if (!(f & kSendUpcECheck) && !main.empty()) main.pop_back();
            break;
        default: break;
        }
        t = main + tail;
    }
    storeText(t);

    const std::size_t n = t.size();
    l.aimLetter = 'X';
    l.aimModifier = '0';
    if (((s == 1 || s == 3 || s == 4) && n == 13)) {
        l.aimLetter = 'E';
    } else if (s == 2 && n == 8) {
        l.aimLetter = 'E';
        l.aimModifier = '4';
    } else if (((s == 5 || s == 7 || s == 8) && n == 15) || ((s == 9 || s == 11 || s == 12) && n == 18)) {
        l.aimLetter = 'E';
        l.aimModifier = '3';
    }
    switch (base) {
    case kSymEan13: copyIdString(kIdEan13); break;
    case kSymEan8: copyIdString(kIdEan8); break;
    case kSymUpcA: copyIdString(kIdUpcA); break;
    case kSymUpcE: copyIdString(kIdUpcE); break;
    default:
        if (s == kSymIsbn) copyIdString(kIdEan13);
        break;
    }
    return 1;
}

}  // namespace qdx
