// Code 93 data: the values between start and stop turned into text, with
// the full-ASCII shift pairs and the extended family's data modes.
#include "linear/code93.h"

#include "linear/label_chars.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace qdx {

namespace {

using namespace code93;

// Turns the values between start and stop into label text. Code93Interpret first checks or
// corrects the values and strips the check values, then presets modifier and hands the rest to an
// Interpreter. Its run walks the values from left to right: values below 43 become characters
// directly, and higher ones go to a handler that reports how many following values it used. The
// handlers share out, modifier and invalidShift, so the meaning of a value can depend on what was
// produced before it. Afterwards Code93Interpret reads these fields back to fill the Code93Text.
struct Interpreter {
    // Not owned: the values must outlive the interpreter and stay unchanged while it runs.
    std::span<const std::uint8_t> v;
    std::string out;
    // Bit flags whose sum becomes modifierIndex: 1 structured append, 2 a 47 with a value after
    // it, 4 a 50 in the data, 8 and 16 from fnc1, 32 a separately reported extra value. Bit 2 must
    // be set before run, because emit depends on it from the first character.
    unsigned modifier = 0;
    // Never cleared once set. Reading goes on to the end, but the label comes out with valid
    // false.
    bool invalidShift = false;
    bool inEci = false;
    bool wideMode = false;
    bool structured = false;
    unsigned saPosition = 0, saTotal = 0, saFile = 0;

    void emit(char c) {
        out.push_back(c);
        // With bit 2 set, a data backslash is doubled so that it differs from the single one eci
        // writes before its number; inEci suppresses the doubling there.
        if (c == '\\' && (modifier & 2) && !inEci) out.push_back(c);
    }
    // Writes exactly n digits with leading zeros, filled from the right: value 7 with n = 3 gives
    // "007". Nothing is written for n above 9, which keeps buf within bounds.
    void digits(std::uint32_t value, int n) {
        if (n > 9) return;
        char buf[10];
        for (int i = n - 1; i >= 0; --i) {
            buf[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < n; ++i) emit(buf[i]);
    }
    // Maps a shift value 43 to 46 and a letter value 10 to 35 to one character: 43 with 10 gives
    // character 1, 45 with 10 gives '!', 46 with 10 gives 'a'. A bad pair returns 0, which callers
    // still append; invalidShift is what rejects the label.
    char shiftChar(std::uint8_t shift, std::uint8_t value) {
        if (value < 10 || value > 35) {
            invalidShift = true;
            return 0;
        }
        const int letter = value - 10;  // 0 = A
        switch (shift) {
        case 43: return static_cast<char>(1 + letter);
        case 44: return static_cast<char>(letter < 23 ? kPercentShift[letter] : 0x7F);  // %X .. %Z: DEL
        case 45:
            if (letter <= 14) return static_cast<char>('!' + letter);
            if (letter == 25) return ':';
            invalidShift = true;
            return 0;
        default: return static_cast<char>('a' + letter);
        }
    }
    // Returns the number of values used after position i (the mode value
    // itself excluded), or -1 when none may be used.
    int shiftRun(std::size_t i) {
        const std::uint8_t shift = v[i];
        if (i + 1 >= v.size()) {
            invalidShift = true;
            return 0;
        }
        const std::uint8_t n = v[i + 1];
        if (n >= 10 && n <= 35) {
            emit(shiftChar(shift, n));
            return 1;
        }
        if (n >= 47) return -1;
        // A non-letter after the shift is a count, so one shift covers a whole run: 0 to 9 mean 3
        // to 12 values, 36 to 46 mean 13 to 23. Shorter runs need no count, as plain pairs cover
        // them.
        const std::size_t k = n <= 9 ? n + 3u : n - 23u;
        if (i + 2 + k > v.size()) return -1;
        const std::size_t saved = out.size();
        for (std::size_t j = i + 2; j < i + 2 + k; ++j) {
            const std::uint8_t x = v[j];
            if (x < 10 || (x >= 36 && x <= 42)) {
                emit(Code93CharOf(x));
            } else if (x <= 35) {
                emit(shiftChar(shift, x));
            } else if (x >= 43 && x <= 46) {
                if (j + 1 >= i + 2 + k) break;
                const std::uint8_t y = v[++j];
                // Inside the run its own shift value works the other way round: the next value is
                // taken unshifted. A different shift value applies to the one value after it.
                if (x == shift) emit(y <= 42 ? Code93CharOf(y) : '?');
                else emit(shiftChar(x, y));
            } else if (x == 51) {
                fnc1();
            } else if (x == 48) {
                // A numeric run is part of the k values: it must use some
                // values and end within them.
                const int used = numeric(j);
                // numeric reads to the end of v and knows nothing of k, so its last used value has
                // to be tested against the end of this run here.
                if (used <= 0 || j + static_cast<std::size_t>(used) >= i + 2 + k) {
                    out.resize(saved);
                    return -1;
                }
                j += static_cast<std::size_t>(used);
            } else {
                out.resize(saved);
                return -1;
            }
        }
        // The count value is included: a run of 5 returns 6, and run then moves on 7 places with
        // the shift itself.
        return static_cast<int>(k + 1);
    }
    // The effect depends on the text produced so far, not on the position among the values. With
    // nothing produced it sets a flag; after one letter or digit, or after two digits, it sets
    // another; elsewhere it becomes character 29. A single digit is padded to two, so "5" becomes
    // "05".
    void fnc1() {
        if (out.empty()) {
            modifier |= 16;
        } else if (out.size() == 1) {
            const char c = out[0];
            if (std::isalnum(static_cast<unsigned char>(c))) {
                modifier |= 8;
                if (c >= '0' && c <= '9') out.insert(out.begin(), '0');
            } else {
                out.push_back(29);
            }
        } else if (out.size() == 2 && std::isdigit(static_cast<unsigned char>(out[0])) &&
                   std::isdigit(static_cast<unsigned char>(out[1]))) {
            modifier |= 8;
        } else {
            out.push_back(29);
        }
    }
    // Collects values up to the next mode value, then converts them in groups of three. Fewer than
    // three give -1, and run then skips just the 48 and reads the rest as ordinary values.
    int numeric(std::size_t i) {
        std::size_t j = i + 1;
        std::vector<std::uint8_t> vals;
        std::vector<std::size_t> fnc;  // FNC1 before the group index
        while (j < v.size() && v[j] != 48 && v[j] != 49 && v[j] != 50 && v[j] != 52) {
            // A 51 takes no place in a group. It is stored with the number of values before it and
            // replayed by fncAt when the output reaches that group boundary.
            if (v[j] == 51) fnc.push_back(vals.size());
            else if (v[j] < 48) vals.push_back(v[j]);
            else break;
            ++j;
        }
        if (vals.size() < 3) return -1;
        std::size_t f = 0;
        auto fncAt = [&](std::size_t at) {
            while (f < fnc.size() && fnc[f] == at) {
                fnc1();
                ++f;
            }
        };
        std::size_t r = 0;
        for (; r + 3 <= vals.size(); r += 3) {
            fncAt(r);
            // Three values form a base-48 number. Below 100000 it stands for five digits: 5, 17, 9
            // give 11520 + 816 + 9 = "12345". From 100000 up the rest stands for four: 43, 45, 2
            // give 101234, so "1234".
            const std::uint32_t x = 2304u * vals[r] + 48u * vals[r + 1] + vals[r + 2];
            if (x < 100000) digits(x, 5);
            else digits(x - 100000, 4);
        }
        fncAt(r);
        // One or two values left over give one to three digits by size: 7 gives "7", 12 gives
        // "12", and the pair 2, 27 gives 96 + 27 = "123".
        if (vals.size() - r == 1) {
            const std::uint8_t a = vals[r];
            digits(a, a <= 9 ? 1 : 2);
        } else if (vals.size() - r == 2) {
            const std::uint32_t x = 48u * vals[r] + vals[r + 1];
            digits(x, x > 99 ? 3 : 2);
        }
        fncAt(vals.size());
        // A closing 48 belongs to this run and is used up. A 49, 50 or 52 is left in place for run
        // to handle as the next mode.
        if (j < v.size() && v[j] == 48) ++j;
        return static_cast<int>(j - i - 1);
    }
    int byteMode(std::size_t i) {
        const std::uint8_t mode = v[i];
        // Set by the first 50 and not cleared when the mode closes.
        if (mode == 50) wideMode = true;
        std::size_t j = i + 1;
        auto endsMode = [&](std::uint8_t x) { return x == 48 || x == 49 || x == 50; };
        while (j < v.size() && !endsMode(v[j])) {
            const std::uint8_t a = v[j];
            // Here 43 is not the usual shift: the next value plus 48 is the character code, so 43,
            // 17 gives 'A'.
            if (a == 43 && j + 1 < v.size() && !endsMode(v[j + 1])) {
                emit(static_cast<char>(v[j + 1] + 48));
                j += 2;
                continue;
            }
            if (a == 51) {
                out.push_back(29);
                ++j;
                continue;
            }
            std::size_t left = 0;
            // Counts the values that can form a group, at most three. A mode value, a 51 or a 43
            // after the first place ends it, since those are handled on their own.
            while (j + left < v.size() && left < 3 && !endsMode(v[j + left]) && v[j + left] != 51 &&
                   !(left > 0 && v[j + left] == 43))
                ++left;
            if (left == 3) {
                // Three values form a base-43 number. In mode 49 a number below 65536 is two
                // bytes: 9, 1, 22 give 16706, so "AB". The ranges above hold four, three or two
                // digits: 36, 4, 34 give 66770, so "1234".
                const std::uint32_t x = 1849u * v[j] + 43u * v[j + 1] + v[j + 2];
                if (x < 65536) {
                    if (mode == 49) out.push_back(static_cast<char>(x >> 8));
                    out.push_back(static_cast<char>(x & 0xFF));
                } else if (x < 75536) {
                    digits(x - 65536, 4);
                } else if (x < 76536) {
                    digits(x - 75536, 3);
                } else if (x < 76636) {
                    digits(x - 76536, 2);
                } else {
                    return -1;
                }
                j += 3;
            } else if (left == 1) {
                out.push_back(static_cast<char>((v[j] <= 42 ? Code93CharOf(v[j]) : 0) + 128));
                j += 1;
            } else if (left == 2) {
                // A shift pair stands for one character of the upper half.
                if (v[j] < 44 || v[j] > 46) return -1;
                // The helper just lends its shiftChar; its error flag has to be copied back or a
                // bad pair would go unnoticed.
                Interpreter sub;
                sub.v = v.subspan(j, 2);
                const char c = sub.shiftChar(v[j], v[j + 1]);
                if (sub.invalidShift) invalidShift = true;
                out.push_back(static_cast<char>(static_cast<unsigned char>(c) | 0x80));
                j += 2;
            } else {
                break;
            }
        }
        if (j < v.size() && v[j] == mode) ++j;
        return static_cast<int>(j - i - 1);
    }
    int eci(std::size_t i) {
        inEci = true;
        emit('\\');
        inEci = false;
        if (i + 1 >= v.size() || v[i + 1] == 52) return 0;
        const std::uint32_t x = v[i + 1];
        std::uint32_t value = 0;
        int used = 1;
        auto at = [&](std::size_t k) -> std::uint32_t { return k < v.size() ? v[k] : 0; };
        // The first value selects the length of the number, and each form starts where the shorter
        // one ends: 44, 0 is 44; 45, 0, 0 is 96; 46, 0, 0, 0 is 2800. The number is written with
        // six digits, so 26 gives "\000026".
        if (x <= 43) {
            value = x;
        } else if (x == 44) {
            value = 44 + at(i + 2);
            used = 2;
        } else if (x == 45) {
            value = 52 * at(i + 2) + at(i + 3) + 96;
            used = 3;
        } else {
            value = (((x - 46) * 52 + at(i + 2)) * 52 + at(i + 3)) * 52 + at(i + 4) + 2800;
            used = 4;
        }
        // at() supplies 0 past the end, so a cut-off number still gets a value; this test rejects
        // it before its digits are written.
        if (i + static_cast<std::size_t>(used) >= v.size()) return -1;
        inEci = true;
        digits(value, 6);
        inEci = false;
        return used;
    }
    static void appendPosition(unsigned vv, unsigned w, unsigned& position, unsigned& total) {
        if (vv == 0) {
            position = total = 1;
            return;
        }
        if (vv < 45) {
            // Positions are numbered through totals 2, 3, 4 and so on, each total n taking n
            // numbers: 1 and 2 are 1 and 2 of 2, 3 to 5 are 1 to 3 of 3, and 44 is 9 of 9.
            unsigned prev = 0, bound = 0, n = 1;
            while (vv > bound) {
                prev = bound;
                ++n;
                bound += n;
            }
            total = n;
            position = vv - prev;
            return;
        }
        // There are rows for vv 45 to 51 only, so the index needs vv within that range.
        static constexpr unsigned kStart[7][2] = {{9, 10}, {7, 14}, {3, 17}, {8, 20}, {22, 23}, {19, 25}, {20, 27}};
        unsigned bound = kStart[vv - 45][0], n = kStart[vv - 45][1], before = bound;
        if (w <= bound) {
            total = n;
            position = w + 1;
            return;
        }
        // Past the row's first bound each total n again takes n numbers: after 45, w = 10 is 1 of
        // 11 and w = 20 is 11 of 11.
        while (w > bound) {
            before = bound;
            ++n;
            bound += n;
        }
        total = n;
        position = w - before;
    }
    int structuredAppend(std::size_t i, std::size_t dataCount) {
        // Once text has been produced, or when the data is just three values long, 52 is no append
        // header: it is skipped together with the value after it.
        if (!out.empty() || dataCount == 3) return i + 1 < v.size() ? 1 : 0;
        if (i + 2 >= v.size()) return -1;
        const unsigned a = v[i + 1];
        std::size_t j = i + 2;
        unsigned w = 0;
        if (a > 44) {
            if (a == 52 || i + 3 >= v.size()) return -1;  // no starting bound for 52
            w = v[j++];
        }
        modifier |= 1;
        structured = true;
        appendPosition(a, w, saPosition, saTotal);
        saFile = v[j];
        return static_cast<int>(j - i);
    }
    void run() {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < n;) {
            const std::uint8_t x = v[i];
            int used = 0;
            if (x < 43) {
                emit(Code93CharOf(x));
                ++i;
                continue;
            }
            switch (x) {
            case 43: case 44: case 45: case 46: used = shiftRun(i); break;
            case 47: used = eci(i); break;
            case 48: used = numeric(i); break;
            case 49: case 50: used = byteMode(i); break;
            case 51: fnc1(); break;
            case 52: used = structuredAppend(i, n); break;
            default: invalidShift = true; break;
            }
            // A handler's -1 counts as nothing used: only the mode value is passed over and the
            // next value is read afresh. The added 1 guarantees progress.
            i += 1 + static_cast<std::size_t>(used < 0 ? 0 : used);
        }
    }
};

}  // namespace

char Code93ModifierChar(unsigned i) {
    if (i <= 9) return static_cast<char>('0' + i);
    if (i <= 35) return static_cast<char>('A' + (i - 10));
    // Several modifier flags together run past "m": the last character stands.
    return static_cast<char>('a' + (std::min(i, 48u) - 36));
}

Code93Text Code93Interpret(std::span<const std::uint8_t> values, unsigned form) {
    Code93Text t;
    std::vector<std::uint8_t> data;
    unsigned modifier = 0;
    int extra = -1;
    if (form == 2) {
        const std::size_t m = values.size();
        if (m < 8) return t;
        // The symbol carries three check values at each end, while Code93RsCorrect wants all six
        // in front. Ten values v0 to v9 are reordered to v0 v1 v2 v7 v8 v9, then v3 to v6.
        std::vector<std::uint8_t> c;
        for (std::size_t k = 0; k < 3; ++k) c.push_back(values[k]);
        for (std::size_t k = m - 3; k < m; ++k) c.push_back(values[k]);
        for (std::size_t k = 3; k + 3 < m; ++k) c.push_back(values[k]);
        // Values that were never read (255) are erasures.
        std::array<std::size_t, 6> erasures{};
        std::size_t f = 0;
        for (std::size_t k = 0; k < c.size(); ++k) {
            if (c[k] != kUnread) continue;
            // More than six unread values would overflow the array; the correction itself already
            // refuses more than four.
            if (f == erasures.size()) return t;
            erasures[f++] = k;
            c[k] = 0;
        }
        if (!Code93RsCorrect(c, std::span<const std::size_t>(erasures.data(), f))) return t;
        data.assign(c.begin() + 6, c.end());
        // The first 52 with a value after it is the length indicator. Both are removed so that run
        // does not take them for an append header.
        for (std::size_t k = 0; k + 1 < data.size(); ++k) {
            if (data[k] == 52) {
                t.lengthIndicator = data[k + 1];
                data.erase(data.begin() + static_cast<std::ptrdiff_t>(k), data.begin() + static_cast<std::ptrdiff_t>(k) + 2);
                break;
            }
        }
    } else {
        // At least one data value is needed besides the two check values.
        if (values.size() < 3) return t;
        if (form == 3) {
            extra = 43;
            modifier |= 32;
        }
        const unsigned modulus = form == 0 ? 47 : 53;
        if (!Code93CheckSum(values, modulus, form == 3 ? 1 : 0)) return t;
        data.assign(values.begin(), values.end() - 2);
    }
    for (std::size_t k = 0; k + 1 < data.size(); ++k) {
        if (data[k] == 47) modifier |= 2;
    }
    // Scanned before a trailing value is removed, so a 50 in last place counts too.
    for (const std::uint8_t x : data) {
        if (x == 50) modifier |= 4;
    }
    if (!data.empty()) {
        const std::uint8_t last = data.back();
        // In the extended forms a mode or shift value in last place has nothing to act on. It is
        // reported as extra, replacing the 43 preset for form 3, and removed, as a lone trailing
        // shift would otherwise make the label invalid. Form 0 has no such value.
        const bool trailing = ((form == 2 || form == 3) && last >= 43 && last <= 51) || (form == 1 && last >= 47 && last <= 51);
        if (trailing) {
            extra = last;
            modifier |= 32;
            data.pop_back();
        }
    }
    Interpreter in;
    in.v = data;
    in.modifier = modifier;
    in.run();
    // Read back because fnc1 and structuredAppend add flags during the run.
    modifier = in.modifier;
    t.data = std::move(in.out);
    // aimExtra holds one item, and the extra value takes precedence over the append data. Position
    // 2 of 3 in file 7 gives "020307".
    if (extra >= 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "(%02d)", extra);
        t.aimExtra = buf;
    } else if (in.structured) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02u%02u%02u", in.saPosition % 100, in.saTotal % 100, in.saFile % 100);
        t.aimExtra = buf;
    }
    // One 50 anywhere widens the whole text, including parts outside that mode, so that each unit
    // has two bytes: 'A' becomes 0x00 0x41.
    if (modifier & 4) {
        std::string wide;
        for (const char ch : t.data) {
            wide.push_back(0);
            wide.push_back(ch);
        }
        t.data = std::move(wide);
    }
    t.wide = in.wideMode;
    t.modifierIndex = static_cast<std::uint8_t>(modifier);
    t.valid = !in.invalidShift;
    return t;
}

}  // namespace qdx
