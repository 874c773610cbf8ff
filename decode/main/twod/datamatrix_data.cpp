/*
 * Turns a Data Matrix codeword stream into message characters with a small state machine. run()
 * starts in ASCII, and while codewords remain it hands control to the handler of the current mode.
 * The handlers share the read position and the pending shifts, and append to the global Message2D
 * as they go. Latches are read only in ASCII, and every other mode falls back to ASCII, so a
 * change between two other modes passes through it. Characters appended before a failure are not
 * taken back here.
 */
#include "twod/datamatrix_data.h"

#include "twod/message_2d.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace qdx {
namespace {

enum class Mode { Ascii, C40, Text, X12, Edifact, Base256 };

constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kRs = 0x1E;
constexpr std::uint8_t kEot = 0x04;

// Shift 2 of C40 and Text: values 0 to 26 are these; 27 is FNC1 and 30
// Upper Shift.
constexpr std::string_view kShift2Chars = "!\"#$%&'()*+,-./:;<=>?@[\\]^_";
constexpr std::uint8_t kShift2Fnc1 = 27;
constexpr std::uint8_t kShift2UpperShift = 30;

// Good for one run() only, since the position, mode and flags are not reset.
class DataReader {
public:
    explicit DataReader(std::span<const std::uint16_t> data) : cw_(data) {}

    bool run() {
        // A leading structured-append header does not move FNC1 out of the
        // first position.
        std::size_t first = 0;
        // The header is the codeword 233 and three more, so the first message codeword is then at
        // index 4.
        if (!cw_.empty() && byte(0) == 233) first = 4;
        // Each handler can count on at least one codeword. It either consumes something or drops
        // to ASCII, which consumes at least one, so the loop ends. A pad sets ended_, and what
        // follows it is not read.
        while (i_ < cw_.size() && !ended_) {
            bool ok = false;
            switch (mode_) {
            case Mode::Ascii: ok = ascii(i_ == first); break;
            case Mode::C40:
            case Mode::Text: ok = c40Text(); break;
            case Mode::X12: ok = x12(); break;
            case Mode::Edifact: ok = edifact(); break;
            case Mode::Base256: ok = base256(); break;
            }
            if (!ok) return false;
        }
        // An Upper Shift with no character after it makes the stream malformed.
        if (upperShift_) return false;
        if (macro_) {
            Message2DAppend(kRs);
            Message2DAppend(kEot);
        }
        return true;
    }

private:
    // The index is not checked, so callers test left() first.
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(cw_[i] & 0xFF); }
    std::size_t left() const { return cw_.size() - i_; }

    // A character of the message, raised by 128 after an Upper Shift.
    void put(std::uint32_t c) {
        if (upperShift_) {
            c += 128;
            upperShift_ = false;
        }
        Message2DAppend(static_cast<std::uint8_t>(c));
    }

    bool ascii(bool firstPosition) {
        // The position moves on before the switch, so left() below counts only the codewords after
        // v.
        const std::uint8_t v = byte(i_++);
        if (v >= 1 && v <= 128) {
            put(v - 1u);
            return true;
        }
        // One codeword holds two digits: 142 gives 12, appended as '1' and '2'. They bypass put(),
        // so a pending Upper Shift is refused instead of being carried past them.
        if (v >= 130 && v <= 229) {
            if (upperShift_) return false;
            Message2DAppend(static_cast<std::uint8_t>('0' + (v - 130) / 10));
            Message2DAppend(static_cast<std::uint8_t>('0' + (v - 130) % 10));
            return true;
        }
        // After an Upper Shift only 1 to 128 is accepted, so none is pending when a latch enters
        // another mode.
        if (upperShift_) return false;
        switch (v) {
        case 129: ended_ = true; return true;  // pad
        case 230: mode_ = Mode::C40; return true;
        case 231: mode_ = Mode::Base256; return true;
        case 238: mode_ = Mode::X12; return true;
        case 239: mode_ = Mode::Text; return true;
        case 240: mode_ = Mode::Edifact; return true;
        case 232:  // FNC1: GS1 data in the first position, a separator elsewhere
            if (firstPosition)
                Message2D.aimModifier = '2';
            else
                Message2DAppend(kGs);
            return true;
        case 233:  // structured append: symbol sequence and file identifier
            if (left() < 3) return false;
            i_ += 3;
            return true;
        case 235: upperShift_ = true; return true;
        case 236:
        case 237:
            Message2DAppendString("[)>\x1E");
            // The digits stand in a string of their own, because directly after \x1E they would be
            // read as part of the hex escape.
            Message2DAppendString(v == 236 ? "05" : "06");
            Message2DAppend(kGs);
            // The closing RS and EOT must follow the whole message, so run() adds them at the end.
            macro_ = true;
            return true;
        case 241: return eci();
        default: return true;  // 0, 234 (reader programming), 242 to 255
        }
    }

    // An ECI designator of one to three codewords; the data bytes after it
    // stand as they are.
    bool eci() {
        if (left() == 0) return false;
        const std::uint8_t c1 = byte(i_);
        // The first codeword alone gives the length: up to 127 one, 128 to 191 two, above that
        // three. It is not consumed yet, so left() still counts it. The designator is skipped
        // without changing the output.
        const std::size_t n = c1 <= 127 ? 1 : c1 <= 191 ? 2 : 3;
        if (c1 == 0 || left() < n) return false;
        i_ += n;
        return true;
    }

    // Three values of a C40, Text or X12 pair; false for a pair value past
    // the 40 x 40 x 40 range.
    bool triple(std::array<std::uint8_t, 3>& u) {
        // Needs two codewords, which pairFieldEnds() has made sure of. For example 89, 191 gives
        // 22974, which splits into 14, 14, 14, "AAA" in C40. The pair 0, 0 wraps to a huge
        // unsigned value and fails the range test.
        const std::uint32_t v = byte(i_) * 256u + byte(i_ + 1) - 1u;
        i_ += 2;
        if (v >= 64000) return false;
        u = {static_cast<std::uint8_t>(v / 1600), static_cast<std::uint8_t>(v / 40 % 40),
             static_cast<std::uint8_t>(v % 40)};
        return true;
    }

    // The unlatch 254, or a single codeword left (read as ASCII), end a
    // C40, Text or X12 field: true when one of them did.
    bool pairFieldEnds() {
        // Tested before the count, so that a 254 in last place is consumed as the unlatch. Any
        // other last codeword stays unread for ascii().
        if (byte(i_) == 254) {
            ++i_;
        } else if (left() != 1) {
            return false;
        }
        mode_ = Mode::Ascii;
        return true;
    }

    bool c40Text() {
        if (pairFieldEnds()) return true;
        std::array<std::uint8_t, 3> u{};
        if (!triple(u)) return false;
        for (std::uint8_t value : u)
            if (!c40TextValue(value)) return false;
        return true;
    }

    bool c40TextValue(std::uint8_t v) {
        const bool text = mode_ == Mode::Text;
        // A shift covers one value, so it is cleared before use. It is kept in a member because
        // the value it applies to may be the first of the next triple.
        const int shift = shift_;
        shift_ = 0;
        switch (shift) {
        case 0:
            if (v <= 2) {
                shift_ = v + 1;
            } else if (v == 3) {
                put(' ');
            } else if (v <= 13) {
                put('0' + (v - 4u));
            } else {
                put((text ? 'a' : 'A') + (v - 14u));
            }
            return true;
        case 1: put(v); return true;
        case 2:
            if (v < kShift2Chars.size()) {
                put(static_cast<std::uint8_t>(kShift2Chars[v]));
            } else if (v == kShift2Fnc1) {
                put(kGs);
            } else if (v == kShift2UpperShift) {
                // Stays pending through further shift values until put() uses it.
                upperShift_ = true;
            } else {
                return false;
            }
            return true;
        default:
            if (!text) {
                if (v > 31) return false;
                put(96u + v);
            } else if (v == 0) {
                put('`');
            } else if (v <= 26) {
                put('A' + (v - 1u));
            } else if (v <= 31) {
                put(std::array<std::uint8_t, 5>{'{', '|', '}', '~', 127}[v - 27u]);
            } else {
                return false;
            }
            return true;
        }
    }

    bool x12() {
        if (pairFieldEnds()) return true;
        std::array<std::uint8_t, 3> u{};
        if (!triple(u)) return false;
        for (std::uint8_t v : u) {
            if (v == 0) {
                put('\r');
            } else if (v == 1) {
                put('*');
            } else if (v == 2) {
                put('>');
            } else if (v == 3) {
                put(' ');
            } else if (v <= 13) {
                put('0' + (v - 4u));
            } else {
                put('A' + (v - 14u));
            }
        }
        return true;
    }

    bool edifact() {
        // Comes before the count below, so that an unlatch among the last two codewords is
        // consumed; ASCII would read 124 as '{'.
        if (byte(i_) >> 2 == 31) {  // unlatch in the first value
            ++i_;
            mode_ = Mode::Ascii;
            return true;
        }
        // Fewer than three codewords left close the field in ASCII.
        if (left() < 3) {
            mode_ = Mode::Ascii;
            return true;
        }
        // Three codewords hold four 6-bit values, highest first: 4, 32, 196 gives 1, 2, 3, 4,
        // which is "ABCD".
        const std::uint32_t bits = byte(i_) << 16 | byte(i_ + 1) << 8 | byte(i_ + 2);
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t v = bits >> (18 - 6 * k) & 0x3F;
            if (v == 31) {
                // ASCII resumes with the codeword after the one in which the
                // unlatch ends.
                i_ += static_cast<std::size_t>(k == 0 ? 1 : k == 1 ? 2 : 3);
                mode_ = Mode::Ascii;
                return true;
            }
            put(v < 32 ? v + 64 : v);
        }
        i_ += 3;
        return true;
    }

    bool base256() {
        // The length is randomised like the data, by its index in the whole stream, so each
        // codeword must be decoded before i_ moves on.
        std::size_t length = CodeDtmUnrandomize(static_cast<std::int32_t>(i_), byte(i_));
        ++i_;
        // Zero means the field runs to the end of the data.
        if (length == 0) {
            length = left();
        } else if (length >= 250) {
            if (left() == 0) return false;
            // A two-codeword length: 250 then 50 gives 1 * 250 + 50 = 300.
            length = (length - 249) * 250 + CodeDtmUnrandomize(static_cast<std::int32_t>(i_), byte(i_));
            ++i_;
        }
        if (length > left()) return false;
        for (std::size_t k = 0; k < length; ++k, ++i_)
            put(CodeDtmUnrandomize(static_cast<std::int32_t>(i_), byte(i_)));
        mode_ = Mode::Ascii;
        return true;
    }

    // A view, not a copy: the codewords must outlive the reader.
    std::span<const std::uint16_t> cw_;
    std::size_t i_ = 0;
    Mode mode_ = Mode::Ascii;
    int shift_ = 0;  // C40 and Text: 0 none, 1 to 3 Shift 1 to 3
    bool upperShift_ = false;
    bool macro_ = false;
    bool ended_ = false;
};

}  // namespace

bool CodeDtmDecodeData(std::span<const std::uint16_t> data) { return DataReader(data).run(); }

std::uint8_t CodeDtmUnrandomize(std::int32_t position, std::uint8_t value) {
    // r lies in 1 to 255, so adding 256 once brings a negative difference back into range. At
    // position 0, r is 150 and the value 100 gives -50, hence 206.
    const int r = (149 * (position + 1)) % 255 + 1;
    const int v = value - r;
    return static_cast<std::uint8_t>(v < 0 ? v + 256 : v);
}

}  // namespace qdx
