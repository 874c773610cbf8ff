#include "linear/code93.h"

#include "common/reed_solomon.h"
#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/setup_blocks.h"
#include "engine/utilities.h"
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

// Module flags.
enum Flag : std::uint16_t {
    kFormBits = 0x0003,
    kForwardPart = 0x0004,  // a forward-pass part is being read
    kNoStitch = 0x0040,     // the first part is kept; no label from backward passes
};

struct ModuleState {
    std::uint16_t flags = 0;
    bool haveFirst = false;
    Code93Part firstPart;
} State;

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

// Widths of a line cut with edge-strength classes carry them in bits 10-15.
std::uint32_t elementWidth(int index) {
    const std::uint16_t w = Stream.width(index);
    const auto* set = LinearImager.current;
    return LinearImager.rawInput && set && (set->flags & 4) ? w & 0x3FFu : w;
}

// Reads the six elements first, first + step, ... in this order. Returns
// the value or -1, and the character width.
int readChar(int first, int step, std::uint32_t& width) {
    const auto& s = Stream;
    const int last = first + 5 * step;
    if (std::min(first, last) < 0 || std::max(first, last) >= s.count) return -1;
    std::array<std::uint32_t, 6> e{};
    width = 0;
    for (int k = 0; k < 6; ++k) {
        e[static_cast<std::size_t>(k)] = elementWidth(first + k * step);
        width += e[static_cast<std::size_t>(k)];
    }
    if (width == 0) return -1;
    std::uint32_t key = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint64_t t = ((std::uint64_t{e[k]} + e[k + 1]) * 18 + width) / (2 * std::uint64_t{width});
        if (t < 2 || t > 7) return -1;
        key = key * 16 + static_cast<std::uint32_t>(t);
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
            } else if (x == 48) {
                // A numeric run is part of the k values: it must use some
                // values and end within them.
                const int used = numeric(j);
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

bool Code93RsCorrect(std::span<std::uint8_t> c, std::span<const std::size_t> erasures) {
    const std::size_t n = c.size();
    // Positions must have distinct locators 2^k; at most 4 of the six check
    // values may go to erasures and errors (2 each), so that two are left
    // to tell a corrected word from a wrong one.
    if (n < 7 || n > 52 || erasures.size() > 4) return false;
    const RsCode code{&RsGf53(), 6, 1, 2, RsOrder::LowestFirst};
    return RsDecode(code, c, erasures).ok();
}

bool Code93RsCorrect(std::span<std::uint8_t> c) { return Code93RsCorrect(c, {}); }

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
        // Values that were never read (255) are erasures.
        std::array<std::size_t, 6> erasures{};
        std::size_t f = 0;
        for (std::size_t k = 0; k < c.size(); ++k) {
            if (c[k] != kUnread) continue;
            if (f == erasures.size()) return t;
            erasures[f++] = k;
            c[k] = 0;
        }
        if (!Code93RsCorrect(c, std::span<const std::size_t>(erasures.data(), f))) return t;
        data.assign(c.begin() + 6, c.end());
        for (std::size_t k = 0; k + 1 < data.size(); ++k) {
            if (data[k] == 52) {
                t.lengthIndicator = data[k + 1];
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

int Code93FindLength(const Code93Part& p) {
    if (p.count < 5) return -1;
    const bool fromStart = p.values[0] == kExtendedStartStop;
    for (int i = 4; i < p.count; ++i) {
        if (p.values[static_cast<std::size_t>(i)] != 52) continue;
        if (fromStart) return i + 1 < p.count ? p.values[static_cast<std::size_t>(i + 1)] : -1;
        return p.values[static_cast<std::size_t>(i - 1)];
    }
    return -1;
}

std::uint16_t Code93PartsComplete(const Code93Part& first, const Code93Part* second, int& expected) {
    expected = Code93FindLength(first);
    if (expected < 0 && second) expected = Code93FindLength(*second);
    const int have = first.count + (second ? second->count : 0);
    if (expected >= 0) return have >= expected + (second ? 6 : 5) ? 1 : 0;
    if (!second) return 0;
    // Without a length indicator the unread characters are counted from
    // the width of the line between the parts.
    // The first part was read down the line, the second up it; the unread
    // elements lie between them.
    const int lo = second->next, hi = first.next;
    if (first.first <= second->first || hi < lo - 1) return 0;
    std::uint32_t between = 0;
    for (int i = lo; i <= hi; ++i) between += elementWidth(i);
    const std::uint32_t mean = (first.lastWidth + second->lastWidth) / 2;
    const int missing = RoundDiv(between, mean);
    if (missing > 4) return 0;
    expected = have + missing - 10;
    return expected > 0 ? 1 : 0;
}

int Code93AssembleParts(const Code93Part& first, const Code93Part* second, int expected,
                        std::span<std::uint8_t, kMaxChars + 1> whole) {
    const int total = expected + 10;
    if (expected <= 0 || total > kMaxChars + 1) return 0;
    // Symbol order: the part read from the start as read, then the unread
    // values, then the part read from the end turned round.
    const Code93Part* fromStart = first.mirrored ? second : &first;
    const Code93Part* fromEnd = first.mirrored ? &first : second;
    if (second && (fromStart == nullptr || fromEnd == nullptr)) return 0;  // both from one end
    const int head = fromStart ? fromStart->count : 0, tail = fromEnd ? fromEnd->count : 0;
    // A lone part is closed by the character it implies at the other end.
    const int closing = second ? 0 : 1;
    if (head + tail + closing > total) return 0;
    std::fill(whole.begin(), whole.begin() + total, kUnread);
    for (int i = 0; i < head; ++i) whole[static_cast<std::size_t>(i)] = fromStart->values[static_cast<std::size_t>(i)];
    for (int i = 0; i < tail; ++i)
        whole[static_cast<std::size_t>(total - 1 - i)] = fromEnd->values[static_cast<std::size_t>(i)];
    if (!second) {
        if (fromStart) whole[static_cast<std::size_t>(total - 1)] = kStartStop;
        else whole[0] = kExtendedStartStop;
    }
    return total;
}

namespace {

enum ReadResult : std::uint16_t { kReadNothing = 0, kReadRecognised = 1, kReadPartial = 2, kReadComplete = 3 };

struct ReadAttempt {
    std::uint16_t error = 2;
    Code93Part part;
    int margin = 0;  // the trailing margin element of a complete read
};

// Reads a symbol from the cursor in the pass direction (step -1 backwards,
// +1 forwards), from its start (its start character first) or mirrored
// (from its end: a termination bar, then the stop character).
ReadAttempt readSymbol(int c, int step, bool mirrored) {
    ReadAttempt r;
    Code93Part& p = r.part;
    p.mirrored = mirrored;
    p.first = c;
    std::uint32_t w = 0;
    int at = mirrored ? c + step : c;
    auto readAt = [&](int from, std::uint32_t& width) {
        return mirrored ? readChar(from + 5 * step, -step, width) : readChar(from, step, width);
    };
    const int first = readAt(at, w);
    if (first != kStartStop && first != kExtendedStartStop) return r;
    if (mirrored) {
        // The termination bar with the stop character's last five elements
        // reads as 51 behind the stop 54 (a one-module bar) and as 42 behind
        // the stop 53 (a two-module bar).
        std::uint32_t leadWidth = 0;
        const int lead = readChar(c, step, leadWidth);
        if (lead != (first == kStartStop ? 51 : 42)) return r;
    }
    // Leading margin against the narrow elements of the first character.
    const std::uint32_t factor = step < 0 ? 5 : 3;
    const std::uint32_t lead = elementWidth(c - step);
    if (lead < factor * (w / 9) && lead < factor * elementWidth(c + step)) {
        r.error = 3;
        return r;
    }
    p.values[static_cast<std::size_t>(p.count++)] = static_cast<std::uint8_t>(first);
    at += 6 * step;
    std::uint32_t prevWidth = w;
    int last = -1;
    while (p.count <= kMaxChars) {
        std::uint32_t cw = 0;
        const int v = readAt(at, cw);
        if (v < 0 || cw <= prevWidth - prevWidth / 4 || cw >= prevWidth + prevWidth / 4) break;
        p.values[static_cast<std::size_t>(p.count++)] = static_cast<std::uint8_t>(v);
        at += 6 * step;
        prevWidth = cw;
        if (v >= kExtendedStartStop) {
            last = v;
            break;
        }
    }
    p.lastWidth = prevWidth;
    p.next = at;
    if (last < 0) {
        r.error = 5;
        return r;
    }
    r.margin = at;
    if (!mirrored) {
        // The termination bar: one module behind the stop 54, measured
        // against the stop's third element, and visibly not one module
        // (two) behind the stop 53, measured against its fifth.
        if (at < 0 || at >= Stream.count) {
            r.error = 10;
            return r;
        }
        const std::uint32_t bar = elementWidth(at);
        const std::uint32_t ref = elementWidth(at - (last == kStartStop ? 4 : 2) * step);
        const std::uint32_t diff = bar > ref ? bar - ref : ref - bar;
        const bool good = last == kStartStop ? 2 * diff <= ref : 2 * diff > ref;
        if (!good) {
            r.error = 10;
            return r;
        }
        r.margin = at + step;
    }
    r.error = p.count < 5 ? kErrNoLabel : 0;
    return r;
}

// Form bits of a read: the start decides bit 1, the stop bit 0.
unsigned formOf(const Code93Part& p, bool complete) {
    const std::uint8_t a = p.values[0];
    const std::uint8_t b = complete ? p.values[static_cast<std::size_t>(p.count - 1)] : kStartStop;
    const std::uint8_t start = p.mirrored ? b : a, stop = p.mirrored ? a : b;
    if (!complete && p.mirrored) return stop == kExtendedStartStop ? 1u : 0u;
    return (start == kExtendedStartStop ? 2u : 0u) | (stop == kExtendedStartStop ? 1u : 0u);
}

// A part that may belong to the error-correcting form: read from its
// start 53 or from its stop 54.
bool joinable(const Code93Part& p) {
    return p.values[0] == (p.mirrored ? kStartStop : kExtendedStartStop);
}

// Code93ReadPart: a complete read, a part for stitching, a symbol that was
// recognised but not read, or nothing.
std::uint16_t readPart(int c, int step, std::uint16_t minimum, ReadAttempt& out) {
    const int available = step < 0 ? c + 1 : Stream.count - c;
    if (available < minimum) {
        LinearDecodeError = kErrNoLabel;
        return kReadNothing;
    }
    // The two ways can look alike over the first elements, so both are tried.
    ReadAttempt normal = readSymbol(c, step, false);
    ReadAttempt mirrored = normal.error == 0 ? ReadAttempt{} : readSymbol(c, step, true);
    const ReadAttempt* pick = &normal;
    if (normal.error != 0) {
        if (mirrored.error == 0) pick = &mirrored;
        else if (mirrored.error == 5 && (normal.error != 5 || mirrored.part.count > normal.part.count)) pick = &mirrored;
        else if (normal.error == 2 && mirrored.error != 2) pick = &mirrored;
    }
    out = *pick;
    const Code93Part& p = out.part;
    if (out.error == 0) {
        State.flags = static_cast<std::uint16_t>((State.flags & ~kFormBits) | formOf(p, true));
        return kReadComplete;
    }
    LinearDecodeError = out.error;
    if (out.error == 5 && p.count >= 3) {
        // After a first part that cannot be joined the other end is only
        // recognised.
        if (step > 0 && State.haveFirst && !joinable(State.firstPart)) return kReadRecognised;
        const unsigned form = formOf(p, false);
        State.flags = static_cast<std::uint16_t>((State.flags & ~kFormBits) | form);
        return form == 0 || form == 2 ? kReadPartial : kReadRecognised;
    }
    return out.error == kErrNoLabel ? kReadRecognised : kReadNothing;
}

// Element index range [lo, hi] that a part covers.
void partExtent(const Code93Part& p, int& lo, int& hi) {
    const int endElement = p.next + (p.first > p.next ? 1 : -1);
    lo = std::min(p.first, endElement);
    hi = std::max(p.first, endElement);
}

}  // namespace

std::uint16_t Code93Decode(CharBuffer& buffer) {
    auto& s = Stream;
    auto& l = CurrentLabel;
    l.extraRedundancy = 0;
    l.kind = kKindOrdinary;
    LinearDecodeError = kErrNone;
    const int c = s.cursor;
    const bool forward = ScanPass.passDirection == 1;
    if (!forward && (State.flags & kNoStitch)) return failed(kErrNoLabel);
    const int step = forward ? 1 : -1;
    if (forward) State.flags |= kForwardPart;
    else State.flags &= static_cast<std::uint16_t>(~kFormBits);

    ReadAttempt read;
    const std::uint16_t r = readPart(c, step, forward ? 0 : Code93MinElements(), read);
    if (r == kReadNothing) return 0;
    if (r == kReadRecognised) return failed(5, 1);

    // The symbol in symbol order (start first).
    std::array<std::uint8_t, kMaxChars + 1> values{};
    int count = 0, lo = 0, hi = 0;
    bool joined = false, reduced = false;
    int expected = -1;
    if (r == kReadPartial) {
        const Code93Part* second = nullptr;
        if (!forward) {
            State.firstPart = read.part;
            State.haveFirst = true;
        } else if (State.haveFirst) {
            second = &read.part;
            if (!joinable(State.firstPart) || !joinable(read.part) || State.firstPart.mirrored == read.part.mirrored)
                return failed(5, 1);
        } else {
            State.firstPart = read.part;  // a lone part from the forward pass
        }
        const Code93Part& first = State.firstPart;
        if (!joinable(first) || !Code93PartsComplete(first, second, expected)) {
            if (forward) return failed(5, 1);
            // Kept for the forward passes; other decoders may read the line.
            State.flags |= kNoStitch;
            return failed(5, 0);
        }
        count = Code93AssembleParts(first, second, expected, values);
        if (count == 0) return failed(5, 1);
        State.flags = static_cast<std::uint16_t>((State.flags & ~kFormBits) | 2u);
        joined = true;
        partExtent(first, lo, hi);
        if (second) {
            int lo2 = 0, hi2 = 0;
            partExtent(*second, lo2, hi2);
            lo = std::min(lo, lo2);
            hi = std::max(hi, hi2);
        }
    } else {
        const Code93Part& p = read.part;
        count = p.count;
        DebugPrint("Taille: %02d,  ", count);
        for (int i = 0; i < count; ++i) DebugPrint("%02x ", p.values[static_cast<std::size_t>(i)]);
        DebugPrint("\r\n");
        for (int i = 0; i < count; ++i)
            values[static_cast<std::size_t>(i)] = p.values[static_cast<std::size_t>(p.mirrored ? count - 1 - i : i)];
        const unsigned form = State.flags & kFormBits;
        const int margin = read.margin;
        const bool inLine = margin >= 0 && margin < s.count;
        const std::uint32_t trailing = inLine ? elementWidth(margin) : 0xFFFF;
        const std::uint32_t lastElement = elementWidth(margin - step);
        reduced = form != 2 && trailing < 3 * lastElement;
        if (trailing < 2 * lastElement && form != 2) return failed(4, 1);
        lo = std::min(c, margin - step);
        hi = std::max(c, margin - step);
    }
    const unsigned form = State.flags & kFormBits;

    l.symbology = kSymCode93;
    const Code93Text text =
        Code93Interpret(std::span<const std::uint8_t>(values.data() + 1, static_cast<std::size_t>(count - 2)), form);
    if (!text.valid) return failed(6);
    // A joined symbol must carry the length it was joined to.
    if (joined && text.lengthIndicator != expected) return failed(6);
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
    ClaimLabel({.symbology = kSymCode93,
                .format = Code93Format,
                .startElement = lo,
                .endElement = hi,
                .kind = text.wide ? kKindWide : kKindOrdinary});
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
