// A second, independent Code 93 encoder for the decoder tests: symbols in
// every start/stop form (the published one with its modulo-47 checks, the
// two modulo-53 check forms and the Reed-Solomon form) with data in any of
// the data modes, as module runs for the scan-line bench. Written apart from
// the decoder so that both do not share a misreading of the symbology.
#pragma once

#include "scanline_bench.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qdx::testing::code93ref {

using Values = std::vector<int>;

// Character values with a role of their own.
inline constexpr int kShiftDollar = 43, kShiftPercent = 44, kShiftSlash = 45, kShiftPlus = 46;
inline constexpr int kEci = 47, kNumeric = 48, kByte = 49, kByte16 = 50, kFnc1 = 51, kAppend = 52;
inline constexpr int kExtendedStartStop = 53, kStartStop = 54;

// Module widths (bar, space, bar, space, bar, space) of the values 0 to 54.
inline constexpr std::array<std::array<int, 6>, 55> kPatterns{{
    {1, 3, 1, 1, 1, 2}, {1, 1, 1, 2, 1, 3}, {1, 1, 1, 3, 1, 2}, {1, 1, 1, 4, 1, 1}, {1, 2, 1, 1, 1, 3},  // 0-4
    {1, 2, 1, 2, 1, 2}, {1, 2, 1, 3, 1, 1}, {1, 1, 1, 1, 1, 4}, {1, 3, 1, 2, 1, 1}, {1, 4, 1, 1, 1, 1},  // 5-9
    {2, 1, 1, 1, 1, 3}, {2, 1, 1, 2, 1, 2}, {2, 1, 1, 3, 1, 1}, {2, 2, 1, 1, 1, 2}, {2, 2, 1, 2, 1, 1},  // A-E
    {2, 3, 1, 1, 1, 1}, {1, 1, 2, 1, 1, 3}, {1, 1, 2, 2, 1, 2}, {1, 1, 2, 3, 1, 1}, {1, 2, 2, 1, 1, 2},  // F-J
    {1, 3, 2, 1, 1, 1}, {1, 1, 1, 1, 2, 3}, {1, 1, 1, 2, 2, 2}, {1, 1, 1, 3, 2, 1}, {1, 2, 1, 1, 2, 2},  // K-O
    {1, 3, 1, 1, 2, 1}, {2, 1, 2, 1, 1, 2}, {2, 1, 2, 2, 1, 1}, {2, 1, 1, 1, 2, 2}, {2, 1, 1, 2, 2, 1},  // P-T
    {2, 2, 1, 1, 2, 1}, {2, 2, 2, 1, 1, 1}, {1, 1, 2, 1, 2, 2}, {1, 1, 2, 2, 2, 1}, {1, 2, 2, 1, 2, 1},  // U-Y
    {1, 2, 3, 1, 1, 1}, {1, 2, 1, 1, 3, 1}, {3, 1, 1, 1, 1, 2}, {3, 1, 1, 2, 1, 1}, {3, 2, 1, 1, 1, 1},  // Z - . sp $
    {1, 1, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 1}, {2, 1, 1, 1, 3, 1},                                         // / + %
    {1, 2, 1, 2, 2, 1}, {3, 1, 2, 1, 1, 1}, {3, 1, 1, 1, 2, 1}, {1, 2, 2, 2, 1, 1},                     // shifts
    {1, 1, 1, 1, 3, 2}, {1, 1, 1, 2, 3, 1}, {1, 1, 3, 1, 1, 2}, {1, 1, 3, 2, 1, 1}, {1, 1, 4, 1, 1, 1},  // 47-51
    {4, 1, 1, 1, 1, 1}, {2, 1, 3, 1, 1, 1}, {1, 1, 1, 1, 4, 1},                                         // 52-54
}};

// Damaged characters that no matcher can read. Every 9-module pattern of six
// elements has the edge distances of some character (212121 those of
// 121212), so a damaged character is drawn a third narrower or wider than
// the others, which ends a read; narrow and wide alternate so that a run of
// them keeps the width of as many characters.
inline constexpr std::array<int, 6> kUnreadableNarrow{1, 1, 1, 1, 1, 1};
inline constexpr std::array<int, 6> kUnreadableWide{2, 2, 2, 2, 2, 2};

inline constexpr std::string_view kPlainChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Start and stop characters of a form: 0 the published symbol, 1 the
// modulo-53 checks, 2 Reed-Solomon, 3 modulo 53 with the addend 1.
enum class Form { Published = 0, Mod53 = 1, ReedSolomon = 2, Mod53Plus1 = 3 };

inline int StartOf(Form f) { return (f == Form::ReedSolomon || f == Form::Mod53Plus1) ? kExtendedStartStop : kStartStop; }
inline int StopOf(Form f) { return (f == Form::Mod53 || f == Form::Mod53Plus1) ? kExtendedStartStop : kStartStop; }

[[noreturn]] inline void Refuse(const std::string& why) { throw std::invalid_argument("code93ref: " + why); }

// Values of text in the plain character set.
inline Values Plain(std::string_view text) {
    Values v;
    for (char ch : text) {
        const auto at = kPlainChars.find(ch);
        if (at == std::string_view::npos) Refuse(std::string("not a plain character: ") + ch);
        v.push_back(static_cast<int>(at));
    }
    return v;
}

inline int Letter(char upper) { return 10 + (upper - 'A'); }

// The published full-ASCII pair of one character (or its plain value).
inline Values FullAsciiChar(unsigned char c) {
    if (c >= 128) Refuse("not ASCII");
    const auto plain = kPlainChars.find(static_cast<char>(c));
    if (plain != std::string_view::npos) return {static_cast<int>(plain)};
    if (c == 0) return {kShiftPercent, Letter('U')};
    if (c <= 26) return {kShiftDollar, Letter(static_cast<char>('A' + c - 1))};
    if (c <= 31) return {kShiftPercent, Letter(static_cast<char>('A' + c - 27))};
    if (c >= 33 && c <= 44) return {kShiftSlash, Letter(static_cast<char>('A' + c - 33))};
    if (c == ':') return {kShiftSlash, Letter('Z')};
    if (c >= 59 && c <= 63) return {kShiftPercent, Letter(static_cast<char>('F' + c - 59))};
    if (c == '@') return {kShiftPercent, Letter('V')};
    if (c >= 91 && c <= 95) return {kShiftPercent, Letter(static_cast<char>('K' + c - 91))};
    if (c == '`') return {kShiftPercent, Letter('W')};
    if (c >= 'a' && c <= 'z') return {kShiftPlus, Letter(static_cast<char>(c - 32))};
    return {kShiftPercent, Letter(static_cast<char>('P' + c - 123))};  // { | } ~ DEL
}

inline Values FullAscii(std::string_view text) {
    Values v;
    for (char ch : text) {
        const Values pair = FullAsciiChar(static_cast<unsigned char>(ch));
        v.insert(v.end(), pair.begin(), pair.end());
    }
    return v;
}

// A shift run: the shift character, the run-length value for the count of
// values that follow, then those values.
inline Values ShiftRun(int shift, const Values& run) {
    const int k = static_cast<int>(run.size());
    int lengthValue;
    if (k >= 3 && k <= 12) lengthValue = k - 3;
    else if (k >= 13 && k <= 23) lengthValue = k + 23;
    else Refuse("a shift run holds 3 to 23 values");
    Values v{shift, lengthValue};
    v.insert(v.end(), run.begin(), run.end());
    return v;
}

// Numeric mode over a digit string: groups of five digits (four for a last
// group of four) in value triples, a last one to three digits in one or two
// values, closed by a numeric-mode value when `close` is set.
inline Values Numeric(std::string_view digits, bool close) {
    for (char ch : digits) {
        if (ch < '0' || ch > '9') Refuse("numeric mode takes digits");
    }
    auto triple = [](long v, Values& out) {
        out.push_back(static_cast<int>(v / 2304));
        out.push_back(static_cast<int>(v / 48 % 48));
        out.push_back(static_cast<int>(v % 48));
    };
    Values v{kNumeric};
    std::size_t at = 0;
    while (digits.size() - at >= 4) {
        const std::size_t n = digits.size() - at >= 5 ? 5 : 4;
        const long group = std::stol(std::string(digits.substr(at, n)));
        triple(n == 5 ? group : 100000 + group, v);
        at += n;
    }
    const std::string rest(digits.substr(at));
    if (rest.size() == 1) {
        v.push_back(rest[0] - '0');
    } else if (rest.size() == 2) {
        const int n = std::stoi(rest);
        v.push_back(n / 48);
        v.push_back(n % 48);
    } else if (rest.size() == 3) {
        // Three digits come from a pair above 99: 012 is written as 1012.
        const int n = std::stoi(rest) + (rest[0] == '0' ? 1000 : 0);
        v.push_back(n / 48);
        v.push_back(n % 48);
    }
    if (close) v.push_back(kNumeric);
    return v;
}

// One byte-mode triple of the value v (below 79507).
inline Values ByteTriple(long v) {
    return {static_cast<int>(v / 1849), static_cast<int>(v / 43 % 43), static_cast<int>(v % 43)};
}

// Byte mode (mode 49, or 50 for 16-bit output) over bytes taken in pairs,
// an odd last byte from 48 to 100 as the 43 pair; closed by the mode value
// when `close` is set. Mode 50 writes one character per pair (its low byte).
inline Values Bytes(int mode, std::string_view bytes, bool close) {
    Values v{mode};
    std::size_t at = 0;
    if (mode == kByte16) {
        for (; at < bytes.size(); ++at) {
            const Values t = ByteTriple(static_cast<unsigned char>(bytes[at]));
            v.insert(v.end(), t.begin(), t.end());
        }
    } else {
        for (; at + 1 < bytes.size(); at += 2) {
            const long pair = static_cast<unsigned char>(bytes[at]) * 256L + static_cast<unsigned char>(bytes[at + 1]);
            const Values t = ByteTriple(pair);
            v.insert(v.end(), t.begin(), t.end());
        }
        if (at < bytes.size()) {
            const int c = static_cast<unsigned char>(bytes[at]);
            if (c < 48 || c > 100) Refuse("an odd last byte must lie in 48..100");
            v.push_back(43);
            v.push_back(c - 48);
        }
    }
    if (close) v.push_back(mode);
    return v;
}

// An ECI escape for the assignment number n.
inline Values Eci(long n) {
    if (n < 0) Refuse("negative ECI");
    if (n <= 43) return {kEci, static_cast<int>(n)};
    if (n <= 96) return {kEci, 44, static_cast<int>(n - 44)};
    if (n < 2800) return {kEci, 45, static_cast<int>((n - 96) / 52), static_cast<int>((n - 96) % 52)};
    const long r = n - 2800;
    const long high = r / (52 * 52 * 52);
    if (high > 5) Refuse("ECI too large");
    return {kEci, static_cast<int>(46 + high), static_cast<int>(r / 2704 % 52), static_cast<int>(r / 52 % 52),
            static_cast<int>(r % 52)};
}

// A structured-append header for position of total (total 2 to 9) and the
// file id.
inline Values Append(int position, int total, int fileId) {
    if (total < 2 || total > 9 || position < 1 || position > total) Refuse("append position");
    int bound = 0;  // b(total - 1)
    for (int n = 2; n < total; ++n) bound += n;
    return {kAppend, bound + position, fileId};
}

inline Values Join(std::initializer_list<Values> parts) {
    Values v;
    for (const Values& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Weighted check value over values, weights 1..maxWeight repeating from the
// right.
inline int WeightedCheck(const Values& values, int maxWeight, int modulus, int addend) {
    long sum = 0;
    int weight = 1;
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        sum += static_cast<long>(*it) * weight;
        weight = weight == maxWeight ? 1 : weight + 1;
    }
    return static_cast<int>((sum + addend) % modulus);
}

// Reed-Solomon over the integers modulo 53 with the generator roots 2^1 to
// 2^6: the six check values of a codeword whose data (length indicator
// included) sit at positions 6 and up.
inline constexpr int kField = 53;

inline int FieldPow(int base, int e) {
    long r = 1, b = base % kField;
    for (; e > 0; e >>= 1) {
        if (e & 1) r = r * b % kField;
        b = b * b % kField;
    }
    return static_cast<int>(r);
}

inline std::array<int, 6> ReedSolomonChecks(const Values& data) {
    // g(x) = (x - 2)(x - 4)...(x - 2^6), lowest coefficient first.
    std::vector<int> g{1};
    for (int i = 1; i <= 6; ++i) {
        const int root = FieldPow(2, i);
        std::vector<int> next(g.size() + 1, 0);
        for (std::size_t k = 0; k < g.size(); ++k) {
            next[k + 1] = (next[k + 1] + g[k]) % kField;
            next[k] = (next[k] + kField - root * g[k] % kField) % kField;
        }
        g = next;
    }
    // Remainder of x^6 d(x) by g(x), by long division from the top.
    std::vector<int> r(data.size() + 6, 0);
    for (std::size_t j = 0; j < data.size(); ++j) r[6 + j] = data[j] % kField;
    for (std::size_t top = r.size() - 1; top >= 6; --top) {
        const int q = r[top];
        if (q != 0) {
            for (std::size_t k = 0; k <= 6; ++k) r[top - 6 + k] = (r[top - 6 + k] + kField - q * g[k] % kField) % kField;
        }
    }
    std::array<int, 6> checks{};
    for (int k = 0; k < 6; ++k) checks[static_cast<std::size_t>(k)] = (kField - r[static_cast<std::size_t>(k)]) % kField;
    return checks;
}

// Syndrome i of a codeword given in codeword order (checks first).
inline int Syndrome(const Values& codeword, int i) {
    long s = 0;
    for (std::size_t k = 0; k < codeword.size(); ++k) s += static_cast<long>(codeword[k]) * FieldPow(2, i * static_cast<int>(k));
    return static_cast<int>(s % kField);
}

// The values of a whole symbol, start and stop included, for data values
// 0..52 in the given form. `checkAdjust` is added to the last check value
// (modulo its range) to make a symbol whose check is wrong.
inline Values SymbolValues(Form form, const Values& data, int checkAdjust = 0) {
    for (int d : data) {
        if (d < 0 || d > 52) Refuse("data values are 0..52");
    }
    Values v{StartOf(form)};
    if (form == Form::ReedSolomon) {
        Values payload{kAppend, static_cast<int>(data.size())};
        payload.insert(payload.end(), data.begin(), data.end());
        if (payload.size() + 6 > 52) Refuse("too long for the Reed-Solomon form");
        auto checks = ReedSolomonChecks(payload);
        checks[5] = (checks[5] + checkAdjust) % kField;
        v.insert(v.end(), checks.begin(), checks.begin() + 3);
        v.insert(v.end(), payload.begin(), payload.end());
        v.insert(v.end(), checks.begin() + 3, checks.end());
    } else {
        const int modulus = form == Form::Published ? 47 : 53;
        const int addend = form == Form::Mod53Plus1 ? 1 : 0;
        Values body = data;
        body.push_back(WeightedCheck(body, 20, modulus, 0));
        body.push_back((WeightedCheck(body, 15, modulus, addend) + checkAdjust) % modulus);
        v.insert(v.end(), body.begin(), body.end());
    }
    v.push_back(StopOf(form));
    return v;
}

// Module runs of a symbol's values, first a bar, with the termination bar
// behind the stop character: one module after the published stop, two after
// the extended one (the reader tells the two stops apart by it).
struct Damage {
    std::size_t index;   // symbol value index (0 is the start character)
    int replacement;     // -1: unreadable; else the value printed there instead
};

inline scanline::ModuleRuns Runs(const Values& symbol, const std::vector<Damage>& damage = {}) {
    scanline::ModuleRuns runs;
    int damaged = 0;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        int value = symbol[i];
        bool unreadable = false;
        for (const Damage& d : damage) {
            if (d.index == i) {
                unreadable = d.replacement < 0;
                value = d.replacement;
            }
        }
        const auto& p = !unreadable ? kPatterns.at(static_cast<std::size_t>(value))
                        : damaged++ % 2 == 0 ? kUnreadableNarrow : kUnreadableWide;
        runs.insert(runs.end(), p.begin(), p.end());
    }
    runs.push_back(symbol.back() == kExtendedStartStop ? 2 : 1);
    return runs;
}

inline scanline::ModuleRuns Encode(Form form, const Values& data, const std::vector<Damage>& damage = {}) {
    return Runs(SymbolValues(form, data), damage);
}

}  // namespace qdx::testing::code93ref
