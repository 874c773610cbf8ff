// RSS Expanded (DataBar Expanded and Expanded Stacked): character pairs
// around finders, joined from any number of lines in slots named after
// their finder, then the bit string decoded into the element string.
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "stacked/rss.h"
#include "stacked/rss_tables.h"

#include <array>
#include <cstdio>
#include <string>

namespace qdx {

namespace {

constexpr int kSlots = 24;
std::array<RssCharSlot, kSlots> gExp;
// The line (counted over the lines that stored characters) that last read
// each slot: a reading in a slot that the check character does not count
// holds the label back while lines keep renewing it, and is dropped once
// kStaleLines lines have passed without it.
std::array<std::uint32_t, kSlots> gSeenLine{};
std::uint32_t gLine = 0;
constexpr std::uint32_t kStaleLines = 8;

std::uint16_t failed(std::uint16_t error) {
    LinearDecodeError = error;
    return 0;
}

// Value and checksum contribution of the character in slot from its eight
// widths in character order.
bool RssExpReadChar(const std::uint8_t* w, int slot, std::uint16_t& value, std::uint8_t& checksum) {
    const RssOddEven split = RssSplitOddEven(w, 4);
    const RssElementSet& odd = split.odd;
    if (odd.total % 2 || odd.total < 4 || odd.total > 12 || !odd.narrow) return false;
    const auto& g = rss::kExpandedGroups[static_cast<std::size_t>((12 - odd.total) / 2)];
    std::uint32_t v = 0;
    if (!RssGroupValue(split, g, RssSet::Odd, RssSet::Even, v)) return false;
    value = static_cast<std::uint16_t>(v);
    unsigned sum = 0;
    if (slot > 0)
        for (int i = 0; i < 8; ++i)
            sum += rss::PowerOf3(static_cast<unsigned>(8 * (slot - 1) + i), rss::kExpandedModulus) * w[i];
    checksum = static_cast<std::uint8_t>(sum % rss::kExpandedModulus);
    return true;
}

void RssExpStoreChar(RssCharSlot& slot, std::uint16_t value, std::uint8_t checksum, std::uint8_t finder) {
    RssStoreChar(slot, value, checksum, finder, 3, true);
}

// The slot of symbol character k (k >= 2) in a symbol of sequence row r.
int slotOf(int row, int k) {
    return 2 * rss::kRssFinderSequenceTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(k / 2)] + k % 2;
}

int symbolLength() { return gExp[0].primary / 211 + 4; }

bool RssExpComplete() {
    if (gExp[0].primary == 0xFFFF || gExp[1].primary == 0xFFFF) return false;
    const int n = symbolLength();
    const int row = (n - 3) / 2;
    // More than 22 characters has no finder sequence: never complete.
    if (n > 22 || row > 9) return false;
    unsigned sum = gExp[1].checksum;
    std::array<bool, kSlots> counted{};
    counted[0] = counted[1] = true;
    for (int k = 2; k < n; ++k) {
        const int at = slotOf(row, k);
        const auto& s = gExp[static_cast<std::size_t>(at)];
        if (s.primary == 0xFFFF) return false;
        sum += s.checksum;
        counted[static_cast<std::size_t>(at)] = true;
    }
    // Characters seen beside finders that this symbol length does not
    // have: either the check character was misread as a shorter (or other)
    // symbol, or a finder was misread. Recent ones keep the symbol from
    // completing; the data would be cut short or mixed.
    bool foreign = false;
    for (std::size_t at = 0; at < kSlots; ++at) {
        if (counted[at] || gExp[at].primary == 0xFFFF) continue;
        if (gLine - gSeenLine[at] >= kStaleLines) gExp[at] = RssCharSlot{};
        else foreign = true;
    }
    if (foreign) return false;
    return sum % 211 == gExp[0].primary % 211u;
}

struct Reader {
    const RssBits& bits;
    int at, end;
    int left() const { return end - at; }
    std::uint32_t peek(int n) const { return RssReadBits(bits, at, n); }
    std::uint32_t take(int n) {
        const std::uint32_t v = n > 16 ? (RssReadBits(bits, at, n - 16) << 16) | RssReadBits(bits, at + n - 16, 16)
                                       : RssReadBits(bits, at, n);
        at += n;
        return v;
    }
};

// Whether the bits from the reader's position on are the padding that
// follows data ending in numeric mode: 0000, then 00100 repeated.
bool onlyNumericPadding(const Reader& r) {
    for (int i = 0; i < r.left(); ++i) {
        const bool one = i >= 4 && (i - 4) % 5 == 2;
        if (RssReadBits(r.bits, r.at + i, 1) != (one ? 1u : 0u)) return false;
    }
    return true;
}

// An FNC1 in alphanumeric or ISO/IEC 646 mode returns to numeric mode by
// itself; some encoders write a numeric latch (000) after it all the same.
// Right after an FNC1 an AI's digits follow, never a latch to
// alphanumeric, so 0000 there (other than padding) is that stray latch.
void skipStrayNumericLatch(Reader& r) {
    if (r.left() >= 7 && r.peek(7) < 8 && !onlyNumericPadding(r)) r.take(3);
}

constexpr char kIso646Punct[] = {'!', '"', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.',
                                 '/', ':', ';', '<', '=', '>', '?', '_', ' ', '^', '~', '~'};

}  // namespace

bool RssExpGeneralPurpose(const RssBits& bits, int from, int to, std::string& out) {
    enum class Mode { Numeric, Alpha, Iso } mode = Mode::Numeric;
    Reader r{bits, from, to};
    constexpr char kGs = 0x1D;
    while (r.left() > 0) {
        if (mode == Mode::Numeric) {
            if (r.left() >= 7) {
                const std::uint32_t v = r.peek(7);
                if (v < 8) {
                    r.take(4);
                    mode = Mode::Alpha;
                    continue;
                }
                r.take(7);
                const std::uint32_t a = (v - 8) / 11, b = (v - 8) % 11;
                out += a == 10 ? kGs : static_cast<char>('0' + a);
                out += b == 10 ? kGs : static_cast<char>('0' + b);
            } else if (r.left() >= 4) {
                const std::uint32_t v = r.take(4);
                if (v >= 1 && v <= 10) out += static_cast<char>(v + 47);
                break;
            } else {
                break;
            }
        } else if (mode == Mode::Alpha) {
            if (r.left() >= 6) {
                if (r.peek(3) == 0) {
                    r.take(3);
                    mode = Mode::Numeric;
                    continue;
                }
                if (r.peek(5) == 4) {
                    r.take(5);
                    mode = Mode::Iso;
                    continue;
                }
                const std::uint32_t v = r.peek(6);
                if (v < 32) {
                    const std::uint32_t u = r.take(5);
                    if (u == 15) {
                        out += kGs;
                        mode = Mode::Numeric;
                        skipStrayNumericLatch(r);
                    } else {
                        out += static_cast<char>(u + 43);
                    }
                } else if (v < 58) {
                    r.take(6);
                    out += static_cast<char>('A' + (v - 32));
                } else {
                    r.take(6);
                    const char c = "*,-./^"[v - 58];
                    out += c;
                    if (c == '^') mode = Mode::Numeric;
                }
            } else if (r.left() == 5) {
                const std::uint32_t v = r.take(5);
                if (v >= 5) out += static_cast<char>(v + 43);
                break;
            } else {
                break;
            }
        } else {
            // A closing digit after ISO/IEC 646 data is a numeric latch and
            // one 4-bit digit: 7 bits.
            if (r.left() >= 7 && r.peek(3) == 0) {
                r.take(3);
                mode = Mode::Numeric;
                continue;
            }
            if (r.left() >= 8) {
                if (r.peek(3) == 0) {
                    r.take(3);
                    mode = Mode::Numeric;
                    continue;
                }
                if (r.peek(5) == 4) {
                    r.take(5);
                    mode = Mode::Alpha;
                    continue;
                }
                const std::uint32_t v = r.peek(8);
                if (v < 128) {
                    const std::uint32_t u = r.take(5);
                    if (u == 15) {
                        out += kGs;
                        mode = Mode::Numeric;
                        skipStrayNumericLatch(r);
                    } else {
                        out += static_cast<char>(u + 43);
                    }
                } else if (v < 180) {
                    r.take(7);
                    out += static_cast<char>((v >> 1) + 1);
                } else if (v < 232) {
                    r.take(7);
                    out += static_cast<char>((v >> 1) + 7);
                } else {
                    r.take(8);
                    const char c = kIso646Punct[v - 232];
                    if (c == '~') return false;
                    out += c;
                    if (c == '^') mode = Mode::Numeric;
                }
            } else if (r.left() == 7 && r.peek(7) >= 64) {
                const std::uint32_t v = r.take(7);
                if (v <= 89) out += static_cast<char>(v + 1);
                else if (v <= 115) out += static_cast<char>(v + 7);
                break;
            } else if (r.left() >= 5) {
                // Also with 7 bits left: a 5-bit character and padding.
                const std::uint32_t v = r.take(5);
                if (v >= 5 && v <= 62) out += static_cast<char>(v + 43);
                break;
            } else {
                break;
            }
        }
    }
    if (!out.empty() && out.back() == kGs) out.pop_back();
    return true;
}

namespace {

// "01", the indicator digit, the 12 digits of four 10-bit groups and the
// check digit over all thirteen.
bool writeGtin(Reader& r, char indicator, std::string& out) {
    std::uint8_t digits[15];
    digits[0] = static_cast<std::uint8_t>(indicator);
    for (int g = 0; g < 4; ++g) {
        const std::uint32_t v = r.take(10);
        if (v > 999) return false;
        digits[1 + 3 * g] = static_cast<std::uint8_t>('0' + v / 100);
        digits[2 + 3 * g] = static_cast<std::uint8_t>('0' + v / 10 % 10);
        digits[3 + 3 * g] = static_cast<std::uint8_t>('0' + v % 10);
    }
    RssAppendCheckDigit(digits);
    out += "01";
    out.append(reinterpret_cast<const char*>(digits), 14);
    return true;
}

std::string fmt(const char* format, unsigned a, unsigned long b = 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

}  // namespace

bool RssExpDecodeFields(const RssBits& bits, int count, int method, std::string& out) {
    Reader r{bits, 0, count};
    auto need = [&](int n) { return r.left() >= n; };
    int from = 0;
    switch (method) {
    case 0:  // general-purpose data only
        break;
    case 1:  // AI 01
        if (!need(44)) return false;
        {
            const std::uint32_t indicator = r.take(4);
            if (indicator > 9 || !writeGtin(r, static_cast<char>('0' + indicator), out)) return false;
        }
        from = 44;
        break;
    case 4:  // 0100: AI 01 + 3103
    case 5:  // 0101: AI 01 + 3202/3203
        if (!need(55) || !writeGtin(r, '9', out)) return false;
        {
            const std::uint32_t weight = r.take(15);
            if (method == 4) out += fmt("%04u%06lu", 3103, weight);
            else if (weight > 9999) out += fmt("%04u%06lu", 3203, weight - 10000);
            else out += fmt("%04u%06lu", 3202, weight);
        }
        from = 55;
        break;
    case 12:  // 01100: AI 01 + 392x
    case 13:  // 01101: AI 01 + 393x
        if (!need(method == 12 ? 42 : 52) || !writeGtin(r, '9', out)) return false;
        {
            const std::uint32_t decimals = r.take(2);
            if (method == 12) {
                out += fmt("%04u", 3920 + decimals);
                from = 42;
            } else {
                out += fmt("%04u", 3930 + decimals);
                out += fmt("%03u", r.take(10));
                from = 52;
            }
        }
        break;
    default:  // 0111abc: weight and date
        if (method < 56 || method > 63 || !need(76) || !writeGtin(r, '9', out)) return false;
        {
            const unsigned ab = static_cast<unsigned>(method >> 1) & 3, c = static_cast<unsigned>(method) & 1;
            const std::uint32_t weight = r.take(20);
            out += fmt("%04u%06lu", (c ? 3200u : 3100u) + weight / 100000, weight % 100000);
            const std::uint32_t date = r.take(16);
            if (date < 38400) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%02u%02u%02u%02u", 11 + 2 * ab, date / 384, date % 384 / 32 + 1,
                              date % 32);
                out += buf;
            }
        }
        from = 76;
        break;
    }
    return RssExpGeneralPurpose(bits, from, count, out);
}

bool RssExpDecodeData(CharBuffer& buffer) {
    const int n = symbolLength();
    const int row = (n - 3) / 2;
    const std::uint16_t first = gExp[1].primary;
    auto bit = [&](int i) { return (first >> (11 - i)) & 1u; };
    int method, header;
    bool lengthField = false;
    if (bit(1)) {
        method = 1, header = 4, lengthField = true;
    } else if (!bit(2)) {
        method = 0, header = 5, lengthField = true;
    } else if (!bit(3)) {
        method = bit(4) ? 5 : 4, header = 5;
        if (n != 6) return false;
    } else if (!bit(4)) {
        method = bit(5) ? 13 : 12, header = 8;
        lengthField = true;
    } else {
        method = 56 + static_cast<int>((first >> 4) & 7), header = 8;
        if (n != 8) return false;
    }
    if (lengthField) {
        const int at = header - 2;
        if (static_cast<int>(bit(at)) != n % 2 || static_cast<bool>(bit(at + 1)) != (n > 14)) return false;
    }
    RssBits bits;
    int count = 0;
    RssWriteBits(bits, count, 12 - header, first & ((1u << (12 - header)) - 1));
    count += 12 - header;
    for (int k = 2; k < n; ++k) {
        RssWriteBits(bits, count, 12, gExp[static_cast<std::size_t>(slotOf(row, k))].primary);
        count += 12;
    }
    std::string out;
    if (!RssExpDecodeFields(bits, count, method, out)) return false;
    if (out.size() > static_cast<std::size_t>(kCharBufferLast - 1)) return false;
    for (std::size_t i = 0; i < out.size(); ++i) buffer[i] = static_cast<std::uint8_t>(out[i]);
    buffer[out.size()] = 0;
    auto& l = CurrentLabel;
    l.length = static_cast<std::uint16_t>(out.size());
    l.suppressed = bit(0) ? 1 : 0;
    return true;
}

void RssExpReset() {
    gExp.fill(RssCharSlot{});
    gSeenLine.fill(0);
    gLine = 0;
}

void RssResetMultiScan() {
    CodeRssReset();
    RssExpReset();
}

std::uint16_t CodeRssExpandedDecode(CharBuffer& buffer) {
    auto& s = Stream;
    s.flags = 0;
    const int c = s.cursor;
    if (c + 2 < 23) return failed(1);
    if (RssElementPolarity(c) != 1) return failed(2);

    int f0 = -1;
    std::uint8_t value = 255, orientation = 0;
    for (int offset : {1, 2, 9, 10}) {
        std::uint8_t o = 0;
        const std::uint8_t v = RssReadFinder(c - offset, RssFinderKind::Expanded, &o);
        if (v == 255) continue;
        if (offset == 2 && o != 0) continue;
        f0 = c - offset;
        value = v;
        orientation = o;
        break;
    }
    if (f0 < 0) return failed(2);
    // Finders with bars at their ends are the mirrored ones (A2, B2, ...);
    // with the orientation that gives the line's direction.
    const bool reversed = (RssElementPolarity(f0) == 1) != (orientation == 0);

    int read = 0, lastFinder = f0;
    for (int k = 0; k <= 10; ++k) {
        const int f = f0 - 21 * k;
        if (f - 4 < 0) break;
        if (k > 0) {
            value = RssReadFinder(f, RssFinderKind::Expanded, &orientation);
            if (value == 255) break;
            if (((RssElementPolarity(f) == 1) != (orientation == 0)) != reversed) break;
        }
        lastFinder = f;
        const bool mirrored = RssElementPolarity(f) == 1;
        const int code = 2 * value + (mirrored ? 1 : 0);
        // The character before the finder in symbol order lies towards
        // lower indices on a forward line.
        for (bool high : {true, false}) {
            const int near = high ? f + 1 : f - 5, step = high ? 1 : -1;
            const int far = near + 7 * step;
            if (far < 0 || far > c - 1) continue;
            const bool before = high == reversed;
            const int slot = 2 * code + (before ? 0 : 1);
            // Non-mirrored finders have their wide end towards the character
            // before them.
            const bool wideSide = before != mirrored;
            std::uint8_t w[8];
            std::uint16_t v = 0;
            std::uint8_t sum = 0;
            if (!RssCharWidths(near, step, 8, 17, wideSide ? rss::ExpandedAnchor(value) : 1, c, w) ||
                !RssExpReadChar(w, slot, v, sum))
                return failed(5);
            if (read == 0) ++gLine;
            RssExpStoreChar(gExp[static_cast<std::size_t>(slot)], v, sum, value);
            gSeenLine[static_cast<std::size_t>(slot)] = gLine;
            ++read;
        }
    }
    if (read < 2) return failed(5);

    auto& l = CurrentLabel;
    l.start = ElementPosition(c);
    l.end = ElementPosition(std::max(lastFinder - 13, 0));
    if (!RssExpComplete()) {
        RestrictSymbologyMask(kMaskRssExpanded, 500, RssExpReset, 1000);
        l.decodeState = 2;
        l.multiLineId = kSymRssExpanded;
        l.symbology = kSymRssExpanded;
        LinearDecodeError = 11;
        return 1;
    }
    if (!RssExpDecodeData(buffer)) {
        RssExpReset();
        return failed(7);
    }
    l.data = 0;
    l.direction = 1;
    l.symbology = kSymRssExpanded;
    l.kind = kKindOrdinary;
    l.format = CodeRssFormat;
    l.reportMask = kMaskRssExpanded;
    LinearDecodeError = kErrNone;
    RssExpReset();
    return 1;
}

}  // namespace qdx
