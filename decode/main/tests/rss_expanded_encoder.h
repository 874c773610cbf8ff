// A second RSS Expanded encoder, written from ISO/IEC 24724 apart from the
// decoder, for the encodation choices zint never makes: the caller names
// every step (the method's compressed fields, each latch, each character
// and the mode it is written in), the encoder only checks that the step is
// legal in the current mode, pads, sizes the symbol, computes the check
// character and lays the characters out around their finders.
#pragma once

#include "scanline_bench.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qdx::testing::rssexp {

enum class Mode { Numeric, Alpha, Iso };

class Encoder {
public:
    // The encodation methods by their leading bits after the linkage flag.
    // Methods with a length field get it filled in by Finish.
    static Encoder General() { return Encoder("00XX", ""); }
    static Encoder Ai01(const std::string& gtin13) {
        Encoder e("1XX", "01" + gtin13 + CheckDigit(gtin13));
        e.Bits(static_cast<unsigned>(gtin13[0] - '0'), 4);
        e.Gtin12(gtin13.substr(1));
        return e;
    }
    // AI 01 with indicator 9 and AI 3103 (weight to 32767) or 3202/3203.
    static Encoder Weight(bool pounds, const std::string& gtin12, unsigned weight) {
        const std::string gtin = "9" + gtin12;
        std::string ai;
        if (!pounds) ai = "3103" + Zero(weight, 6);
        else if (weight <= 9999) ai = "3202" + Zero(weight, 6);
        else ai = "3203" + Zero(weight - 10000, 6);
        Encoder e(pounds ? "0101" : "0100", "01" + gtin + CheckDigit(gtin) + ai);
        e.Gtin12(gtin12);
        e.Bits(weight, 15);
        e.fixedLength_ = 6;
        return e;
    }
    // AI 01 (indicator 9) with AI 392x, or 393x and an ISO 4217 currency;
    // the price follows as general-purpose digits.
    static Encoder Price(const std::string& gtin12, unsigned decimals, int currency = -1) {
        const std::string gtin = "9" + gtin12;
        std::string ai = (currency < 0 ? "392" : "393") + std::to_string(decimals);
        if (currency >= 0) ai += Zero(static_cast<unsigned>(currency), 3);
        Encoder e(currency < 0 ? "01100XX" : "01101XX", "01" + gtin + CheckDigit(gtin) + ai);
        e.Gtin12(gtin12);
        e.Bits(decimals, 2);
        if (currency >= 0) e.Bits(static_cast<unsigned>(currency), 10);
        return e;
    }
    // 0111abc: AI 01 (indicator 9), 310x (c = 0) or 320x (c = 1) with its
    // decimal digit, and the date AI 11 + 2 x ab (date 38400 = no date).
    static Encoder WeightDate(unsigned ab, unsigned c, const std::string& gtin12, unsigned decimal, unsigned weight,
                              unsigned date) {
        const std::string gtin = "9" + gtin12;
        std::string text = "01" + gtin + CheckDigit(gtin) + (c ? "320" : "310") + std::to_string(decimal) +
                           Zero(weight, 6);
        if (date < 38400)
            text += std::to_string(11 + 2 * ab) + Zero(date / 384, 2) + Zero(date % 384 / 32 + 1, 2) +
                    Zero(date % 32, 2);
        std::string head = "0111";
        head += static_cast<char>('0' + (ab >> 1));
        head += static_cast<char>('0' + (ab & 1));
        head += static_cast<char>('0' + c);
        Encoder e(head, text);
        e.Gtin12(gtin12);
        e.Bits(decimal * 100000 + weight, 20);
        e.Bits(date, 16);
        e.fixedLength_ = 8;
        return e;
    }

    Mode mode() const { return mode_; }

    // Numeric mode: digit pairs, '#' standing for FNC1 on either side.
    Encoder& Num(const std::string& pairs) {
        Need(Mode::Numeric, "digit pairs");
        if (pairs.size() % 2) throw std::logic_error("digit pairs come two by two");
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            Bits(11 * NumValue(pairs[i]) + NumValue(pairs[i + 1]) + 8, 7);
            Text(pairs[i]);
            Text(pairs[i + 1]);
        }
        return *this;
    }
    // The closing single digit in four bits; legal only where fewer than
    // seven bits are left before the symbol's last character ends.
    Encoder& NumLast(char digit) {
        Need(Mode::Numeric, "closing digit");
        Bits(static_cast<unsigned>(digit - '0') + 1, 4);
        Text(digit);
        closed_ = true;
        return *this;
    }
    Encoder& Latch(Mode to) {
        if (to == mode_) throw std::logic_error("latch to the current mode");
        if (mode_ == Mode::Numeric) {
            if (to != Mode::Alpha) throw std::logic_error("numeric latches only to alphanumeric");
            Bits(0, 4);
        } else if (to == Mode::Numeric) {
            Bits(0, 3);
        } else {
            Bits(4, 5);  // alphanumeric <-> ISO/IEC 646
        }
        mode_ = to;
        return *this;
    }
    // Alphanumeric or ISO/IEC 646 characters in the current mode; '#' is
    // FNC1, after which the encoder is in numeric mode.
    Encoder& Chars(const std::string& chars) {
        if (mode_ == Mode::Numeric) throw std::logic_error("characters need alphanumeric or ISO/IEC 646 mode");
        for (char ch : chars) {
            if (ch == '#') {
                Bits(15, 5);
                Text(ch);
                mode_ = Mode::Numeric;
                fnc1OutsideNumeric_ = true;
                continue;
            }
            if (ch >= '0' && ch <= '9') {
                Bits(static_cast<unsigned>(ch - '0') + 5, 5);
            } else if (ch >= 'A' && ch <= 'Z') {
                if (mode_ == Mode::Alpha) Bits(static_cast<unsigned>(ch - 'A') + 32, 6);
                else Bits(static_cast<unsigned>(ch - 'A') + 64, 7);
            } else if (mode_ == Mode::Iso && ch >= 'a' && ch <= 'z') {
                Bits(static_cast<unsigned>(ch - 'a') + 90, 7);
            } else if (mode_ == Mode::Alpha) {
                static const std::string kAlphaPunct = "*,-./";
                const auto at = kAlphaPunct.find(ch);
                if (at == std::string::npos) throw std::logic_error(std::string("not alphanumeric: ") + ch);
                Bits(58 + static_cast<unsigned>(at), 6);
            } else {
                static const std::string kIsoPunct = "!\"%&'()*+,-./:;<=>?_ ";
                const auto at = kIsoPunct.find(ch);
                if (at == std::string::npos) throw std::logic_error(std::string("not ISO/IEC 646: ") + ch);
                Bits(232 + static_cast<unsigned>(at), 8);
            }
            Text(ch);
        }
        return *this;
    }
    // Raw bits, for forms outside the standard that some encoders write.
    Encoder& Raw(unsigned value, int count) {
        Bits(value, count);
        return *this;
    }

    struct Symbol {
        std::vector<std::uint16_t> values;  // symbol characters, check first
        std::string bits;                   // the data bits, linkage flag first
        std::string text;                   // the element string, FNC1 as GS
        bool fnc1OutsideNumeric = false;    // an FNC1 in alphanumeric or ISO/IEC 646 mode
    };
    // Pads the data to whole characters (at least three), fills the length
    // field and computes the check character.
    Symbol Finish() const {
        std::string bits = bits_;
        int chars = static_cast<int>(bits.size() + 11) / 12;
        if (chars < 3) chars = 3;
        if (chars > 21) throw std::logic_error("more than 21 data characters");
        std::string pad;
        if (mode_ == Mode::Numeric && !closed_) pad = "0000";
        while (pad.size() < 12) pad += "00100";
        bits += pad.substr(0, static_cast<std::size_t>(chars * 12) - bits.size());
        const int n = chars + 1;
        if (fixedLength_ && n != fixedLength_) throw std::logic_error("fixed-length method of the wrong size");
        if (const auto at = bits.find('X'); at != std::string::npos) {
            bits[at] = n % 2 ? '1' : '0';
            bits[at + 1] = n > 14 ? '1' : '0';
        }
        Symbol s;
        s.bits = bits;
        s.text = text_;
        s.fnc1OutsideNumeric = fnc1OutsideNumeric_;
        if (!s.text.empty() && s.text.back() == '\x1d') s.text.pop_back();
        std::vector<std::uint16_t> data;
        for (int k = 0; k < chars; ++k) data.push_back(static_cast<std::uint16_t>(std::stoul(bits.substr(12 * k, 12), nullptr, 2)));
        // Data character k (1 based) sits in the slot its finder names; the
        // slot s >= 1 weighs 3^(8(s - 1) + i) for its i-th element.
        const auto& seq = Sequence(n);
        unsigned sum = 0;
        for (int k = 1; k < n; ++k) {
            const int slot = 2 * seq[static_cast<std::size_t>(k / 2)] + k % 2;
            const auto w = CharWidths(data[static_cast<std::size_t>(k - 1)]);
            unsigned weight = 1;
            for (int e = 0; e < 8 * (slot - 1); ++e) weight = weight * 3 % 211;
            for (int e = 0; e < 8; ++e) {
                sum += weight * w[static_cast<std::size_t>(e)];
                weight = weight * 3 % 211;
            }
        }
        s.values.push_back(static_cast<std::uint16_t>(211 * (n - 4) + sum % 211));
        s.values.insert(s.values.end(), data.begin(), data.end());
        return s;
    }

    // The finder codes (A1 = 0, A2 = 1, B1 = 2, ...) of a symbol of n
    // characters, check character included.
    static const std::vector<int>& Sequence(int n) {
        static const std::vector<std::vector<int>> kSequences{
            {0, 1},
            {0, 3, 2},
            {0, 5, 2, 7},
            {0, 9, 2, 7, 4},
            {0, 9, 2, 7, 6, 11},
            {0, 9, 2, 7, 8, 11, 10},
            {0, 1, 2, 3, 4, 5, 6, 7},
            {0, 1, 2, 3, 4, 5, 6, 9, 8},
            {0, 1, 2, 3, 4, 5, 6, 9, 10, 11},
            {0, 1, 2, 3, 4, 7, 6, 9, 8, 11, 10},
        };
        return kSequences.at(static_cast<std::size_t>(n <= 4 ? 0 : (n - 3) / 2));
    }

    // The eight widths of a character value in character order (odd
    // elements first of each pair).
    static std::array<int, 8> CharWidths(unsigned value) {
        struct Group {
            unsigned base, oddModules, evenModules, oddWidest, evenWidest, evenCount;
        };
        static constexpr Group kGroups[] = {{0, 12, 5, 7, 2, 4},
                                            {348, 10, 7, 5, 4, 20},
                                            {1388, 8, 9, 4, 5, 52},
                                            {2948, 6, 11, 3, 6, 104},
                                            {3988, 4, 13, 1, 8, 204}};
        int g = 4;
        while (g > 0 && value < kGroups[g].base) --g;
        const Group& gr = kGroups[g];
        const unsigned v = value - gr.base;
        const auto odd = Widths(static_cast<int>(v / gr.evenCount), static_cast<int>(gr.oddModules), 4,
                                static_cast<int>(gr.oddWidest), false);
        const auto even = Widths(static_cast<int>(v % gr.evenCount), static_cast<int>(gr.evenModules), 4,
                                 static_cast<int>(gr.evenWidest), true);
        std::array<int, 8> w{};
        for (int i = 0; i < 4; ++i) {
            w[static_cast<std::size_t>(2 * i)] = odd[static_cast<std::size_t>(i)];
            w[static_cast<std::size_t>(2 * i + 1)] = even[static_cast<std::size_t>(i)];
        }
        return w;
    }

    // The rows of the symbol as module runs that start and end with a bar:
    // pairsPerRow pairs a row (0: one row). Every character keeps the
    // colours it has in a one-row symbol, so a row can be read either way.
    static std::vector<scanline::ModuleRuns> Rows(const Symbol& s, int pairsPerRow = 0) {
        static constexpr int kFinders[6][5] = {{1, 8, 4, 1, 1}, {3, 6, 4, 1, 1}, {3, 4, 6, 1, 1},
                                               {3, 2, 8, 1, 1}, {2, 6, 5, 1, 1}, {2, 2, 9, 1, 1}};
        const int n = static_cast<int>(s.values.size());
        const auto& seq = Sequence(n);
        const int pairs = (n + 1) / 2;
        if (pairsPerRow <= 0) pairsPerRow = pairs;
        std::vector<scanline::ModuleRuns> rows;
        // Element colours run on from the left guard's bar of a one-row
        // symbol: the first element of pair p is a space when p is even.
        for (int first = 0; first < pairs; first += pairsPerRow) {
            std::vector<int> elements;
            bool firstIsBar = first % 2 == 1;
            for (int p = first; p < std::min(pairs, first + pairsPerRow); ++p) {
                const auto before = CharWidths(s.values[static_cast<std::size_t>(2 * p)]);
                elements.insert(elements.end(), before.begin(), before.end());
                const int code = seq[static_cast<std::size_t>(p)];
                const int* f = kFinders[code / 2];
                for (int e = 0; e < 5; ++e) elements.push_back(code % 2 ? f[4 - e] : f[e]);
                if (2 * p + 1 < n) {
                    const auto after = CharWidths(s.values[static_cast<std::size_t>(2 * p + 1)]);
                    elements.insert(elements.end(), after.rbegin(), after.rend());
                }
            }
            const bool lastIsBar = firstIsBar == (elements.size() % 2 == 1);
            // Guards of one module; a guard space at either end is quiet zone.
            scanline::ModuleRuns runs;
            if (firstIsBar) runs = {1, 1};
            else runs = {1};
            runs.insert(runs.end(), elements.begin(), elements.end());
            if (lastIsBar) runs.push_back(1), runs.push_back(1);
            else runs.push_back(1);
            rows.push_back(runs);
        }
        return rows;
    }

private:
    Encoder(const std::string& header, const std::string& text) : bits_("0" + header), text_(text) {}

    static std::string Zero(unsigned v, int digits) {
        std::string s = std::to_string(v);
        while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
        return s;
    }
    static char CheckDigit(const std::string& digits13) {
        int sum = 0;
        for (std::size_t i = 0; i < digits13.size(); ++i)
            sum += (digits13[i] - '0') * ((digits13.size() - i) % 2 ? 3 : 1);
        return static_cast<char>('0' + (10 - sum % 10) % 10);
    }
    static unsigned NumValue(char ch) { return ch == '#' ? 10u : static_cast<unsigned>(ch - '0'); }

    void Need(Mode m, const char* what) const {
        if (mode_ != m) throw std::logic_error(std::string(what) + " in the wrong mode");
        if (closed_) throw std::logic_error("data after the closing digit");
    }
    void Gtin12(const std::string& digits12) {
        for (int g = 0; g < 4; ++g) Bits(static_cast<unsigned>(std::stoi(digits12.substr(3 * g, 3))), 10);
    }
    void Bits(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_ += (value >> i) & 1 ? '1' : '0';
    }
    void Text(char ch) { text_ += ch == '#' ? '\x1d' : ch; }

    // The standard's width generator: the widths of value among the sets of
    // `elements` widths over n modules, none wider than maxWidth and, unless
    // noNarrow, at least one of width 1.
    static int Combins(int n, int r) {
        if (r < 0 || n < r) return 0;
        long long v = 1;
        for (int i = 1; i <= r; ++i) v = v * (n - r + i) / i;
        return static_cast<int>(v);
    }
    static std::array<int, 4> Widths(int val, int n, int elements, int maxWidth, bool noNarrow) {
        std::array<int, 4> widths{};
        int narrowMask = 0, bar = 0, subVal = 0;
        for (bar = 0; bar < elements - 1; ++bar) {
            int elmWidth = 1;
            for (narrowMask |= 1 << bar;; ++elmWidth, narrowMask &= ~(1 << bar)) {
                subVal = Combins(n - elmWidth - 1, elements - bar - 2);
                if (!noNarrow && !narrowMask && n - elmWidth - (elements - bar - 1) >= elements - bar - 1)
                    subVal -= Combins(n - elmWidth - (elements - bar), elements - bar - 2);
                if (elements - bar - 1 > 1) {
                    int lessVal = 0;
                    for (int mxw = n - elmWidth - (elements - bar - 2); mxw > maxWidth; --mxw)
                        lessVal += Combins(n - elmWidth - mxw - 1, elements - bar - 3);
                    subVal -= lessVal * (elements - 1 - bar);
                } else if (n - elmWidth > maxWidth) {
                    --subVal;
                }
                val -= subVal;
                if (val < 0) break;
            }
            val += subVal;
            n -= elmWidth;
            widths[static_cast<std::size_t>(bar)] = elmWidth;
        }
        widths[static_cast<std::size_t>(bar)] = n;
        return widths;
    }

    std::string bits_;
    std::string text_;
    Mode mode_ = Mode::Numeric;
    bool closed_ = false;
    bool fnc1OutsideNumeric_ = false;
    int fixedLength_ = 0;  // symbol characters of a fixed-length method
};

}  // namespace qdx::testing::rssexp
