#include "linear/code93.h"

#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace qdx {

namespace {

using namespace code93;

// The published table (values 0-46), the extended characters 47-53 and
// the start/stop character 54, as module widths bar, space, ...
constexpr const char* kPatterns[55] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211", "111132", "111231", "113112",
    "113211", "114111", "411111", "213111", "111141",
};
constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Edge-to-edge key of a pattern: the five sums of neighbouring elements,
// which ink spread leaves unchanged.
constexpr std::uint32_t patternKey(const char* p) {
    std::uint32_t key = 0;
    for (int k = 0; k < 5; ++k) key = key * 16 + static_cast<std::uint32_t>((p[k] - '0') + (p[k + 1] - '0'));
    return key;
}

struct ModuleState {
    std::uint16_t flags = 0;
} State;

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

// Reads the six elements that start at element hi and go down; mirrored
// takes them in the opposite order. Returns the value or -1, and the width.
int readChar(int hi, bool mirrored, std::uint32_t& width) {
    const auto& s = Stream;
    if (hi - 5 < 0 || hi >= s.count) return -1;
    std::array<std::uint32_t, 6> e{};
    width = 0;
    for (int k = 0; k < 6; ++k) {
        e[static_cast<std::size_t>(k)] = s.width(mirrored ? hi - 5 + k : hi - k) & 0x3FF;
        width += e[static_cast<std::size_t>(k)];
    }
    if (width == 0) return -1;
    std::uint32_t key = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint32_t t = ((e[k] + e[k + 1]) * 18 + width) / (2 * width);
        if (t < 2 || t > 7) return -1;
        key = key * 16 + t;
    }
    for (int v = 0; v < 55; ++v) {
        if (patternKey(kPatterns[v]) == key) return v;
    }
    return -1;
}

// ---- interpretation -------------------------------------------------

struct Interpreter {
    std::span<const std::uint8_t> v;
    std::string out;
    unsigned modifier = 0;
    bool invalidShift = false;
    bool inEci = false;
    bool wideMode = false;
    bool structured = false;
    unsigned saPosition = 0, saTotal = 0, saFile = 0;

    void emit(char c) {
        out.push_back(c);
        if (c == '\\' && (modifier & 2) && !inEci) out.push_back(c);
    }
    void digits(std::uint32_t value, int n) {
        if (n > 9) return;
        char buf[10];
        for (int i = n - 1; i >= 0; --i) {
            buf[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < n; ++i) emit(buf[i]);
    }
    char shiftChar(std::uint8_t shift, std::uint8_t value) {
        if (value < 10 || value > 35) {
            invalidShift = true;
            return 0;
        }
        const int letter = value - 10;  // 0 = A
        switch (shift) {
        case 43: return static_cast<char>(1 + letter);
        case 44: {
            static constexpr char kPercent[] = "\x1b\x1c\x1d\x1e\x1f;<=>?[\\]^_{|}~\x7f\x00@`\x7f\x7f\x7f";
            return kPercent[letter];
        }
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
                if (x == shift) emit(y <= 42 ? Code93CharOf(y) : '?');
                else emit(shiftChar(x, y));
            } else if (x == 51) {
                fnc1();
            } else {
                out.resize(saved);
                return -1;
            }
        }
        return static_cast<int>(k + 1);
    }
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
    int numeric(std::size_t i) {
        std::size_t j = i + 1;
        std::vector<std::uint8_t> vals;
        std::vector<std::size_t> fnc;  // FNC1 before the group index
        while (j < v.size() && v[j] != 48 && v[j] != 49 && v[j] != 50 && v[j] != 52) {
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
            const std::uint32_t x = 2304u * vals[r] + 48u * vals[r + 1] + vals[r + 2];
            if (x < 100000) digits(x, 5);
            else digits(x - 100000, 4);
        }
        fncAt(r);
        if (vals.size() - r == 1) {
            const std::uint8_t a = vals[r];
            digits(a, a <= 9 ? 1 : 2);
        } else if (vals.size() - r == 2) {
            const std::uint32_t x = 48u * vals[r] + vals[r + 1];
            digits(x, x > 99 ? 3 : 2);
        }
        fncAt(vals.size());
        if (j < v.size() && v[j] == 48) ++j;
        return static_cast<int>(j - i - 1);
    }
    int byteMode(std::size_t i) {
        const std::uint8_t mode = v[i];
        if (mode == 50) wideMode = true;
        std::size_t j = i + 1;
        auto endsMode = [&](std::uint8_t x) { return x == 48 || x == 49 || x == 50; };
        while (j < v.size() && !endsMode(v[j])) {
            const std::uint8_t a = v[j];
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
            while (j + left < v.size() && left < 3 && !endsMode(v[j + left]) && v[j + left] != 51 &&
                   !(left > 0 && v[j + left] == 43))
                ++left;
            if (left == 3) {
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
        static constexpr unsigned kStart[7][2] = {{9, 10}, {7, 14}, {3, 17}, {8, 20}, {22, 23}, {19, 25}, {20, 27}};
        unsigned bound = kStart[vv - 45][0], n = kStart[vv - 45][1], before = bound;
        if (w <= bound) {
            total = n;
            position = w + 1;
            return;
        }
        while (w > bound) {
            before = bound;
            ++n;
            bound += n;
        }
        total = n;
        position = w - before;
    }
    int structuredAppend(std::size_t i, std::size_t dataCount) {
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
            i += 1 + static_cast<std::size_t>(used < 0 ? 0 : used);
        }
    }
};

}  // namespace

const char* Code93Pattern(std::uint8_t value) { return value < 55 ? kPatterns[value] : nullptr; }

char Code93CharOf(std::uint8_t value) { return value < 43 ? kChars[value] : 0; }

std::uint16_t Code93CheckSum(std::span<const std::uint8_t> values, unsigned modulus, unsigned addend) {
    if (values.size() < 2) return 0;
    const std::size_t n = values.size() - 2;  // data values before C and K
    unsigned c = 0, k = 0;
    for (std::size_t i = 0; i < n; ++i) c += values[n - 1 - i] * static_cast<unsigned>(i % 20 + 1);
    c %= modulus;
    k = c;  // weight 1
    for (std::size_t i = 0; i < n; ++i) k += values[n - 1 - i] * static_cast<unsigned>((i + 1) % 15 + 1);
    k = (k + addend) % modulus;
    return values[n] == c && values[n + 1] == k ? 1 : 0;
}

namespace {

constexpr unsigned kField = 53;
unsigned gfPow(unsigned b, unsigned e) {
    unsigned r = 1;
    b %= kField;
    while (e) {
        if (e & 1) r = r * b % kField;
        b = b * b % kField;
        e >>= 1;
    }
    return r;
}
unsigned gfInv(unsigned a) { return gfPow(a, kField - 2); }
unsigned gfSub(unsigned a, unsigned b) { return (a + kField - b % kField) % kField; }

}  // namespace

bool Code93RsCorrect(std::span<std::uint8_t> c) {
    const std::size_t n = c.size();
    if (n < 7 || n > 52) return false;  // positions must be distinct powers of 2
    std::array<unsigned, 7> s{};
    auto syndromes = [&] {
        bool zero = true;
        for (unsigned i = 1; i <= 6; ++i) {
            unsigned sum = 0;
            for (std::size_t k = 0; k < n; ++k) sum = (sum + c[k] % kField * gfPow(2, i * k)) % kField;
            s[i] = sum;
            zero = zero && sum == 0;
        }
        return zero;
    };
    for (auto& x : c) {
        if (x >= kField) return false;
    }
    if (syndromes()) return true;
    // One error: S(i) = Y X^i.
    if (s[1] != 0) {
        const unsigned x = s[2] * gfInv(s[1]) % kField;
        for (std::size_t k = 0; k < n; ++k) {
            if (gfPow(2, static_cast<unsigned>(k)) != x) continue;
            const unsigned y = s[1] * gfInv(x) % kField;
            const std::uint8_t saved = c[k];
            c[k] = static_cast<std::uint8_t>(gfSub(c[k], y));
            if (syndromes()) return true;
            c[k] = saved;
        }
    }
    // Two errors: the locator from S1..S4, its roots by search, the values
    // from S1 and S2, checked against all six syndromes.
    const unsigned det = gfSub(s[1] * s[3] % kField, s[2] * s[2] % kField);
    if (det == 0) return false;
    const unsigned l1 = gfSub(s[3] * s[2] % kField, s[1] * s[4] % kField) * gfInv(det) % kField;
    const unsigned l2 = gfSub(s[2] * s[4] % kField, s[3] * s[3] % kField) * gfInv(det) % kField;
    // Lambda(z) = 1 + l1 z + l2 z^2 with roots z = X^-1.
    std::array<std::size_t, 2> pos{};
    unsigned found = 0;
    for (std::size_t k = 0; k < n && found < 3; ++k) {
        const unsigned zi = gfInv(gfPow(2, static_cast<unsigned>(k)));
        if ((1 + l1 * zi + l2 * zi % kField * zi) % kField == 0) {
            if (found < 2) pos[found] = k;
            ++found;
        }
    }
    if (found != 2) return false;
    const unsigned x1 = gfPow(2, static_cast<unsigned>(pos[0])), x2 = gfPow(2, static_cast<unsigned>(pos[1]));
    // Y1 x1 + Y2 x2 = S1, Y1 x1^2 + Y2 x2^2 = S2.
    const unsigned d = gfSub(x1 * x2 % kField * x2 % kField, x2 * x1 % kField * x1 % kField);
    if (d == 0) return false;
    const unsigned y1 = gfSub(s[1] * x2 % kField * x2 % kField, s[2] * x2 % kField) * gfInv(d) % kField;
    const unsigned y2 = gfSub(s[2] * x1 % kField, s[1] * x1 % kField * x1 % kField) * gfInv(d) % kField;
    const std::uint8_t a = c[pos[0]], b = c[pos[1]];
    c[pos[0]] = static_cast<std::uint8_t>(gfSub(a, y1));
    c[pos[1]] = static_cast<std::uint8_t>(gfSub(b, y2));
    if (syndromes()) return true;
    c[pos[0]] = a;
    c[pos[1]] = b;
    return false;
}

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
        std::vector<std::uint8_t> c;
        for (std::size_t k = 0; k < 3; ++k) c.push_back(values[k]);
        for (std::size_t k = m - 3; k < m; ++k) c.push_back(values[k]);
        for (std::size_t k = 3; k + 3 < m; ++k) c.push_back(values[k]);
        if (!Code93RsCorrect(c)) return t;
        data.assign(c.begin() + 6, c.end());
        for (std::size_t k = 0; k + 1 < data.size(); ++k) {
            if (data[k] == 52) {
                data.erase(data.begin() + static_cast<std::ptrdiff_t>(k), data.begin() + static_cast<std::ptrdiff_t>(k) + 2);
                break;
            }
        }
    } else {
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
    for (const std::uint8_t x : data) {
        if (x == 50) modifier |= 4;
    }
    if (!data.empty()) {
        const std::uint8_t last = data.back();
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
    modifier = in.modifier;
    t.data = std::move(in.out);
    if (extra >= 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "(%02d)", extra);
        t.aimExtra = buf;
    } else if (in.structured) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02u%02u%02u", in.saPosition % 100, in.saTotal % 100, in.saFile % 100);
        t.aimExtra = buf;
    }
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

void Code93Reset() { State = ModuleState{}; }
void Code93StartLine() { State = ModuleState{}; }

std::uint16_t Code93MinElements() {
    const unsigned n = 6u * BlockByte(BlockId::Code93, kMinLength) + 26u;
    return static_cast<std::uint16_t>(std::max(n, 32u));
}

std::uint16_t Code93Decode(CharBuffer& buffer) {
    auto& s = Stream;
    auto& l = CurrentLabel;
    l.extraRedundancy = 0;
    l.kind = kKindOrdinary;
    LinearDecodeError = kErrNone;
    const int c = s.cursor;
    if (c + 1 < Code93MinElements()) return failed(kErrNoLabel);

    // A symbol is read from its start (its start character first) or from
    // its end (a termination bar, then the stop character mirrored). The
    // two can look alike over the first elements, so both are tried.
    std::array<std::uint8_t, kMaxChars + 1> read{};
    int count = 0, margin = 0;
    std::uint32_t prevWidth = 0;
    auto attempt = [&](bool mirrored) -> std::uint16_t {
        count = 0;
        std::uint32_t w = 0;
        int at = mirrored ? c - 1 : c;
        const int first = readChar(at, mirrored, w);
        if (first != kStartStop && first != kExtendedStartStop) return 2;
        if (mirrored) {
            const std::uint32_t bar = s.width(c) & 0x3FF;
            if (bar * 18 < w || bar * 18 > 3 * w) return 2;
        }
        // Leading margin against the narrow elements of the first character.
        if (s.width(c + 1) < 5u * (w / 9) && s.width(c + 1) < 5u * s.width(c - 1)) return 3;
        read[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(first);
        at -= 6;
        prevWidth = w;
        int last = -1;
        while (count <= kMaxChars) {
            std::uint32_t cw = 0;
            const int v = readChar(at, mirrored, cw);
            if (v < 0 || cw <= prevWidth - prevWidth / 4 || cw >= prevWidth + prevWidth / 4) break;
            read[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(v);
            at -= 6;
            prevWidth = cw;
            if (v >= kExtendedStartStop) {
                last = v;
                break;
            }
        }
        if (last < 0) return 5;
        margin = at;
        if (!mirrored) {
            // The termination bar: one module wide.
            const std::uint32_t bar = s.width(at) & 0x3FF;
            if (bar * 18 < prevWidth || bar * 18 > 3 * prevWidth) return 10;
            margin = at - 1;
        }
        return count < 5 ? kErrNoLabel : 0;
    };
    bool mirrored = false;
    std::uint16_t error = attempt(false);
    if (error != 0) {
        const std::uint16_t second = attempt(true);
        if (second == 0) mirrored = true;
        else if (second != 2) error = second;
    }
    if (error != 0 && !mirrored) return failed(error, error == 5 && count >= 5 ? 1 : 0);

    // Symbol order: start first.
    std::array<std::uint8_t, kMaxChars + 1> values{};
    for (int i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = read[static_cast<std::size_t>(mirrored ? count - 1 - i : i)];
    const std::uint8_t start = values[0], stop = values[static_cast<std::size_t>(count - 1)];
    const unsigned form = (start == kExtendedStartStop ? 2u : 0u) | (stop == kExtendedStartStop ? 1u : 0u);
    State.flags = static_cast<std::uint16_t>((State.flags & ~3u) | form);

    const std::uint32_t trailing = margin >= 0 ? s.width(margin) : 0xFFFF;
    const std::uint32_t lastElement = s.width(margin + 1) & 0x3FF;
    const bool reduced = form != 2 && trailing < 3 * lastElement;
    if (trailing < 2 * lastElement && form != 2) return failed(4, 1);

    l.symbology = kSymCode93;
    const Code93Text text =
        Code93Interpret(std::span<const std::uint8_t>(values.data() + 1, static_cast<std::size_t>(count - 2)), form);
    if (!text.valid) return failed(6);
    // Up to 255 values may produce more text than the character buffer
    // holds: such a label is refused. The raw values are kept behind the
    // text when they fit, for reread suppression.
    if (text.data.size() > static_cast<std::size_t>(kCharBufferLast)) return failed(5, 1);
    for (std::size_t i = 0; i < text.data.size(); ++i) buffer[i] = static_cast<std::uint8_t>(text.data[i]);
    const std::size_t raw = text.data.size();
    const bool rawFits = raw + static_cast<std::size_t>(count) <= static_cast<std::size_t>(kCharBufferLast);
    for (int i = 0; rawFits && i < count; ++i)
        buffer[raw + static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)];
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(text.data.size());
    l.rawData = static_cast<int>(raw);
    l.rawDirection = 1;
    l.rawLength = static_cast<std::uint16_t>(rawFits ? count : 0);

    unsigned index = text.modifierIndex;
    if (form != 0) index = index < 32 ? index + 1 : index - 7;
    l.aimLetter = 'G';
    l.aimModifier = static_cast<std::uint8_t>(Code93ModifierChar(index));
    l.aimExtraCount = static_cast<std::uint16_t>(std::min<std::size_t>(text.aimExtra.size(), 6));
    l.aimExtra = {};
    for (std::size_t i = 0; i < l.aimExtraCount; ++i) {
        const auto ch = static_cast<std::uint16_t>(static_cast<unsigned char>(text.aimExtra[i]));
        l.aimExtra[i / 2] = static_cast<std::uint16_t>(l.aimExtra[i / 2] | (i % 2 == 0 ? ch << 8 : ch));
    }
    l.kind = text.wide ? kKindWide : kKindOrdinary;
    l.format = Code93Format;
    l.start = ElementPosition(c);
    l.end = ElementPosition(margin + 1);
    LinearDecodeError = reduced ? kErrReducedMargin : kErrNone;
    return 1;
}

std::uint16_t Code93Format(std::uint16_t) {
    auto& l = CurrentLabel;
    if (l.symbology == kSymCode93 && !LabelLengthAtLeast(BlockByte(BlockId::Code93, kMinLength))) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    CopyIdString(BlockId::Code93, kIdString);
    return 1;
}

}  // namespace qdx
