// The extended form of Code 93 after its checks: shift runs, the header,
// escapes as "\" and six digits, and the numeric (base 48), byte and
// double-byte (base 43) compactions.
#include "code93_extended.h"

#include "decoders.h"
#include "settings.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace zel {

namespace {

// The index of a character here is its check value, so the order is fixed: 'A' at index 10 has the
// value 10, and '%' closes the list at 42.
constexpr std::string_view kCharacters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// The identifier modifier at the index of the feature bits.
constexpr std::string_view kModifiers = "0122345568997ABBCDEEFGHHIJKKLMNN";
// These bits lie above the header position, which header() adds as 1 to 3, so the feature sum
// stays within 0 to 15 as an index into kModifiers. A header at position 2 plus an escape gives 2
// + 8 = 10, and the modifier there is '9'.
constexpr unsigned kFeatureDoubleByte = 4, kFeatureEscape = 8;

bool isShift(std::uint8_t c) { return c >= kC93ShiftPlus && c <= kC93ShiftDollar; }
// Whatever is not one of the three named shifts comes out as '+', so callers test isShift first.
char shiftOf(std::uint8_t c) {
    return c == kC93ShiftDollar ? '$' : c == kC93ShiftPercent ? '%' : c == kC93ShiftSlash ? '/' : '+';
}

// The interpreted text as 16-bit positions.
class Output {
public:
    bool put(std::uint16_t c) {
        if (n_ >= chars_.size()) return false;
        chars_[n_++] = c;
        return true;
    }
    // The cast through an unsigned byte keeps characters above 127 from being sign-extended into
    // the high half. On a full buffer the part already written stays, and the caller gives up the
    // whole text.
    bool putText(std::string_view s) {
        for (char c : s)
            if (!put(static_cast<std::uint8_t>(c))) return false;
        return true;
    }
    void clear() { n_ = 0; }
    std::size_t size() const { return n_; }
    std::uint16_t operator[](std::size_t i) const { return chars_[i]; }

private:
    std::array<std::uint16_t, kLabelCapacity> chars_{};
    std::size_t n_ = 0;
};

// One buffer serves every call: Walk::run fills it and InterpretCode93Extended reads it
// afterwards, so two interpretations must not overlap.
Output gOutput;

// The width is a minimum: shorter numbers get leading zeros, longer ones would not be cut, so
// callers bound the value first.
std::string digits(unsigned long value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*lu", width, value);
    return buffer;
}

// Makes one pass over the text with i_ as the cursor. Every handler moves i_ past what it consumed
// and returns false on an invalid sequence or a full buffer, which run() turns into kNoLabel. It
// keeps a reference to the label, so the label must outlive it.
class Walk {
public:
    explicit Walk(const ZelLabel& text) : text_(text), n_(static_cast<std::size_t>(text.length)) {}

    ZelStatus run() {
        gOutput.clear();
        while (i_ < n_) {
            const std::uint8_t c = at(i_);
            bool ok = true;
            // The named bytes are tested before the catch-all at kC93Escape and above, which
            // leaves that test to refuse kC93Sixth and higher bytes.
            if (isShift(c)) ok = shift(c);
            else if (c == kC93Header) ok = header();
            else if (c == kC93Escape) ok = escape();
            else if (c == kC93Numeric) ok = numeric();
            else if (c == kC93Byte) ok = bytes(false);
            else if (c == kC93DoubleByte) ok = bytes(true);
            else if (c >= kC93Escape) ok = false;
            else ok = put(c), ++i_;
            if (!ok) return kNoLabel;
        }
        return kDecoded;
    }

    unsigned features = 0;
    std::array<std::uint8_t, 2> headerBytes{};
    std::size_t headerCount = 0;
    bool twoByte = false;

private:
    std::uint8_t at(std::size_t i) const { return text_.text[i]; }
    // Past the end this gives -1, so lookahead in the handlers needs no length check of its own
    // and truncated sequences are refused.
    int value(std::size_t i) const { return i < n_ ? Code93Value(at(i)) : -1; }
    bool put(std::uint16_t c) { return gOutput.put(c); }

    // A shift with a letter is one character; with a digit n it shifts the
    // next n + 3 characters, with a value v of 36 to 46 the next v - 23 (a
    // repeated shift character inside the run is dropped).
    bool shift(std::uint8_t c) {
        const int next = value(i_ + 1);
        if (next >= 10 && next <= 35) {
            i_ += 2;
            return put(static_cast<std::uint16_t>(FullAsciiPair(shiftOf(c), static_cast<char>(at(i_ - 1)))));
        }
        int run = 0;
        // Digits cover runs of 3 to 12 and the values 36 to 46 runs of 13 to 23, so the two ranges
        // join without overlap. A shift byte can itself be the length: ($) has the value 43 and
        // gives 20.
        if (next >= 0 && next <= 9) run = next + 3;
        else if (next >= 36 && next <= 46) run = next - 23;
        else return false;
        i_ += 2;
        while (run > 0) {
            if (i_ >= n_) return false;
            // A repeated shift does not count against the run, so the run still needs its full
            // number of shifted characters.
            if (at(i_) == c) {
                ++i_;
                continue;
            }
            const int b = FullAsciiPair(shiftOf(c), static_cast<char>(at(i_)));
            if (b < 0 || !put(static_cast<std::uint16_t>(b))) return false;
            ++i_;
            --run;
        }
        return true;
    }

    // The first header character at position p <= 3 moves the p - 1
    // characters before it into the header; a second one there is skipped;
    // any later one is the group separator.
    bool header() {
        const std::size_t p = i_ + 1;
        ++i_;
        if (p <= 3) {
            if (headerSeen_) return true;
            headerSeen_ = true;
            // With p at most 3 this is at most 2, the size of headerBytes. The raw text bytes are
            // kept, and the output is cleared because run() has already interpreted them as text.
            // "AB" before the header gives position 3 and two header bytes.
            headerCount = p - 1;
            for (std::size_t k = 0; k < headerCount; ++k) headerBytes[k] = at(k);
            gOutput.clear();
            features |= static_cast<unsigned>(p);
            return true;
        }
        return put(0x1D);
    }

    // The first value selects the length of the sequence, and each longer form starts where the
    // shorter one leaves off: 0 to 43 in one value, then from 44, 96 and 2800. The values 45, 1, 2
    // give 52 + 2 + 96 = 150, written as "\000150". Even with 51 first and 52 in the other places
    // the number is 849204, so six digits suffice.
    bool escape() {
        const int v = value(i_ + 1);
        unsigned long number = 0;
        std::size_t used = 0;
        if (v < 0) return false;
        if (v < 44) {
            number = static_cast<unsigned long>(v);
            used = 1;
        } else if (v == 44) {
            const int d = value(i_ + 2);
            if (d < 0) return false;
            number = static_cast<unsigned long>(d) + 44;
            used = 2;
        } else if (v == 45) {
            const int d = value(i_ + 2), f = value(i_ + 3);
            if (d < 0 || f < 0) return false;
            number = 52ul * static_cast<unsigned long>(d) + static_cast<unsigned long>(f) + 96;
            used = 3;
        } else if (v <= 51) {
            const int d = value(i_ + 2), f = value(i_ + 3), g = value(i_ + 4);
            if (d < 0 || f < 0 || g < 0) return false;
            number = 52ul * (2704ul * static_cast<unsigned long>(v - 46) + 52ul * static_cast<unsigned long>(d) +
                             static_cast<unsigned long>(f)) +
                     static_cast<unsigned long>(g) + 2800;
            used = 4;
        } else {
            return false;
        }
        i_ += 1 + used;
        features |= kFeatureEscape;
        return put('\\') && gOutput.putText(digits(number, 6));
    }

    // Values 0 to 47 three at a time as base 48: below 100000 five digits,
    // else four of N - 100000; two left give three digits of 48a + b.
    bool numeric() {
        ++i_;
        std::array<int, 3> group{};
        std::size_t k = 0;
        // Called for each full group and once more at the end with what is left; a single leftover
        // value is refused. The values 1, 2, 3 give 2304 + 96 + 3 = 2403, written "02403", while
        // 45, 0, 0 give 103680, written "3680".
        auto flush = [&]() {
            if (k == 3) {
                const unsigned long N = 2304ul * static_cast<unsigned long>(group[0]) +
                                        48ul * static_cast<unsigned long>(group[1]) + static_cast<unsigned long>(group[2]);
                if (N < 100000) return gOutput.putText(digits(N, 5));
                return N - 100000 <= 9999 && gOutput.putText(digits(N - 100000, 4));
            }
            if (k == 2) {
                const unsigned long N = 48ul * static_cast<unsigned long>(group[0]) + static_cast<unsigned long>(group[1]);
                return N <= 999 && gOutput.putText(digits(N, 3));
            }
            return k == 0;
        };
        while (i_ < n_ && at(i_) != kC93Numeric) {
            const int v = value(i_);
            // Here the shifts and the escape are plain data with values 43 to 47. A character
            // beyond that ends the run without a closing mark and stays for run() to interpret.
            if (v < 0 || v > 47) break;
            group[k++] = v;
            ++i_;
            if (k == 3) {
                if (!flush()) return false;
                k = 0;
            }
        }
        if (i_ < n_ && at(i_) == kC93Numeric) ++i_;
        return flush();
    }

    // Values 0 to 42 three at a time as base 43, or a shift and a letter
    // for that full ASCII character plus 128. Byte form: up to 65535 two
    // bytes, then 4, 3 and 2 digits; double-byte form: one 16-bit
    // character, and ($) with a digit that digit.
    bool bytes(bool doubleByte) {
        const std::uint8_t mark = doubleByte ? kC93DoubleByte : kC93Byte;
        ++i_;
        if (doubleByte) {
            features |= kFeatureDoubleByte;
            twoByte = true;
        }
        while (i_ < n_ && at(i_) != mark) {
            const std::uint8_t c = at(i_);
            const int v = value(i_);
            if (isShift(c)) {
                const int next = value(i_ + 1);
                if (doubleByte && c == kC93ShiftDollar && next >= 0 && next <= 9) {
                    if (!put(static_cast<std::uint16_t>('0' + next))) return false;
                } else {
                    // The range test on next also proves that the character after the shift exists
                    // before it is read.
                    const int b = next >= 10 && next <= 35 ? FullAsciiPair(shiftOf(c), static_cast<char>(at(i_ + 1))) : -1;
                    if (b < 0 || !put(static_cast<std::uint16_t>(b + 128))) return false;
                }
                i_ += 2;
                continue;
            }
            // A mode or header character ends the run without its mark and is left for run(),
            // whereas an incomplete or invalid group of three below fails the whole text.
            if (v < 0 || v > 42) break;
            const int b = value(i_ + 1), d = value(i_ + 2);
            if (b < 0 || b > 42 || d < 0 || d > 42) return false;
            const unsigned long N = 1849ul * static_cast<unsigned long>(v) + 43ul * static_cast<unsigned long>(b) +
                                    static_cast<unsigned long>(d);
            i_ += 3;
            // Stays false for N above 76635 in byte form and above 65535 in double-byte form. The
            // values 35, 20, 10 give 64715 + 860 + 10 = 65585, which in byte form is 49 above
            // 65536 and so becomes "0049".
            bool ok = false;
            if (doubleByte) ok = N <= 0xFFFF && put(static_cast<std::uint16_t>(N));
            else if (N <= 0xFFFF) ok = put(static_cast<std::uint16_t>(N >> 8)) && put(static_cast<std::uint16_t>(N & 0xFF));
            else if (N <= 75535) ok = gOutput.putText(digits(N - 65536, 4));
            else if (N <= 76535) ok = gOutput.putText(digits(N - 75536, 3));
            else if (N <= 76635) ok = gOutput.putText(digits(N - 76536, 2));
            if (!ok) return false;
        }
        if (i_ < n_ && at(i_) == mark) ++i_;
        return true;
    }

    const ZelLabel& text_;
    std::size_t n_;
    std::size_t i_ = 0;
    bool headerSeen_ = false;
};

}  // namespace

int Code93Value(std::uint8_t c) {
    const auto at = kCharacters.find(static_cast<char>(c));
    if (c != 0 && at != std::string_view::npos) return static_cast<int>(at);
    // The shift bytes rise from plus to dollar while their values fall from 46 to 43, so they are
    // listed one by one; the bytes from kC93Escape on rise together with their values.
    switch (c) {
    case kC93ShiftDollar: return 43;
    case kC93ShiftPercent: return 44;
    case kC93ShiftSlash: return 45;
    case kC93ShiftPlus: return 46;
    default: return c >= kC93Escape && c <= kC93Sixth ? 47 + (c - kC93Escape) : -1;
    }
}

ZelStatus InterpretCode93Extended(const ZelLabel& text, ZelLabel& out) {
    Walk walk(text);
    if (walk.run() != kDecoded) return kNoLabel;
    std::string aim = "]i";
    aim += kModifiers[walk.features % kModifiers.size()];
    for (std::size_t k = 0; k < walk.headerCount; ++k) aim += static_cast<char>(walk.headerBytes[k]);
    // out is the driver's label: only its text starts again.
    out.length = 0;
    out.text[0] = 0;
    ApplyIdentifier(out, IdRecordOffset(IdRecord::Code93), aim);
    const int prefix = out.length;
    // Checked before any text is written, as the loop below stores into out.high by index. On
    // kTooLong, out holds just the prefix.
    if (prefix + static_cast<int>(gOutput.size()) > out.capacity) return kTooLong;
    for (int i = 0; i < prefix; ++i) out.high[static_cast<std::size_t>(i)] = 0;
    for (std::size_t i = 0; i < gOutput.size(); ++i) {
        // The high byte goes in at the current length before LabelAppend adds the low byte there.
        // It is written for one-byte text too, as a double-byte run puts the whole label in
        // two-byte form.
        out.high[static_cast<std::size_t>(out.length)] = static_cast<std::uint8_t>(gOutput[i] >> 8);
        LabelAppend(out, static_cast<std::uint8_t>(gOutput[i]));
    }
    if (walk.twoByte) out.form = OutputForm::TwoByte;
    return kDecoded;
}

}  // namespace zel
