/*
 * Walks the corrected data codewords as one bit stream and appends the decoded characters to
 * Message2D. CodeQrDecodeData builds a DataReader, whose loop reads a four-bit mode and hands it
 * to the matching segment method until a terminator, the end of the data or an error. The segment
 * methods share one BitReader position, so each must consume exactly its own bits for the next
 * mode to be found. FNC1 state is kept in the reader and affects the alphanumeric segments that
 * follow it.
 */
#include "twod/qr_data.h"

#include "twod/message_2d.h"

#include <string_view>

namespace qdx {
namespace {

// A character's index is its encoded value, 0 to 44, so the order must not change.
constexpr std::string_view kAlphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
constexpr std::uint8_t kGs = 0x1D;

enum Mode : std::uint32_t {
    kTerminator = 0x0,
    kNumeric = 0x1,
    kAlphanumeric = 0x2,
    kStructuredAppend = 0x3,
    kByte = 0x4,
    kFnc1First = 0x5,
    kEci = 0x7,
    kKanji = 0x8,
    kFnc1Second = 0x9,
};

// Reads bits from the most significant end of each byte. read() makes no bounds check of its own,
// so left() has to be consulted first.
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> data, std::size_t firstBit) : data_(data), bit_(firstBit) {}
    // The comparison keeps the subtraction from wrapping when the start bit lies past the data, as
    // with an empty Model 1 span.
    std::size_t left() const { return data_.size() * 8 > bit_ ? data_.size() * 8 - bit_ : 0; }
    // The next n bits (n <= 24); the caller has checked left().
    std::uint32_t read(int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k, ++bit_) v = v << 1 | (data_[bit_ >> 3] >> (7 - (bit_ & 7)) & 1u);
        return v;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t bit_;
};

class DataReader {
public:
    DataReader(std::span<const std::uint8_t> data, int model, int version)
        : in_(data, model == 1 ? 8 : 0), small_(version <= 9) {
        // In Model 1 the first mode is the low half of byte 0 and the high half is skipped. It is
        // held in pending_ while the bit reader starts at byte 1. Empty data has no such byte and
        // ends the run at once, which counts as success.
        if (model == 1 && !data.empty()) pending_ = data[0] & 0xFu;
        else if (model == 1) ended_ = true;
    }

    bool run() {
        while (!ended_) {
            std::uint32_t mode = 0;
            if (pending_ >= 0) {
                mode = static_cast<std::uint32_t>(pending_);
                pending_ = -1;
            } else {
                if (in_.left() < 4) break;  // a terminator cut short
                mode = in_.read(4);
            }
            if (!segment(mode)) return false;
            if (in_.left() == 0) break;
        }
        return true;
    }

private:
    bool segment(std::uint32_t mode) {
        switch (mode) {
        case kTerminator: ended_ = true; return true;
        case kNumeric: return numeric();
        case kAlphanumeric: return alphanumeric();
        case kByte: return bytes();
        case kKanji: return kanji();
        case kStructuredAppend:
            // Index, count and parity; the message is this symbol's part.
            if (in_.left() < 16) return false;
            in_.read(16);
            return true;
        case kFnc1First:
            gs1_ = true;
            // The modifier is set only while it is 0, so the first FNC1 mode of the symbol decides
            // it.
            if (Message2D.aimModifier == 0) Message2D.aimModifier = '3';
            return true;
        case kFnc1Second: {
            if (in_.left() < 8) return false;
            const std::uint32_t indicator = in_.read(8);
            gs1_ = true;
            if (Message2D.aimModifier == 0) Message2D.aimModifier = '5';
            // Values below 100 are two digits, so 37 appends "37"; from 100 up the value is a
            // character raised by 100, so 165 appends "A".
            if (indicator < 100) {
                Message2DAppend(static_cast<std::uint8_t>('0' + indicator / 10));
                Message2DAppend(static_cast<std::uint8_t>('0' + indicator % 10));
            } else {
                Message2DAppend(static_cast<std::uint8_t>(indicator - 100));
            }
            return true;
        }
        case kEci: return eci();
        default: return false;
        }
    }

    // The count field of a segment; false when the field is cut.
    bool count(int smallBits, int largeBits, std::uint32_t& n) {
        // Versions up to 9 use the shorter count field. A wrong width would shift every later bit.
        const int bits = small_ ? smallBits : largeBits;
        if (in_.left() < static_cast<std::size_t>(bits)) return false;
        n = in_.read(bits);
        return true;
    }

    bool numeric() {
        std::uint32_t n = 0;
        if (!count(10, 12, n)) return false;
        // Groups of three digits in 10 bits, a rest of two in 7 or one in 4.
        while (n > 0) {
            const int digits = n >= 3 ? 3 : static_cast<int>(n);
            const int bits = digits == 3 ? 10 : digits == 2 ? 7 : 4;
            if (in_.left() < static_cast<std::size_t>(bits)) return false;
            const std::uint32_t v = in_.read(bits);
            // Ten bits can hold up to 1023, so values that are not three digits are refused; the
            // shorter groups likewise. Five digits 12345 arrive as 123 in 10 bits and 45 in 7.
            if (v >= (digits == 3 ? 1000u : digits == 2 ? 100u : 10u)) return false;
            if (digits == 3) Message2DAppend(static_cast<std::uint8_t>('0' + v / 100));
            if (digits >= 2) Message2DAppend(static_cast<std::uint8_t>('0' + v / 10 % 10));
            Message2DAppend(static_cast<std::uint8_t>('0' + v % 10));
            n -= static_cast<std::uint32_t>(digits);
        }
        return true;
    }

    // An alphanumeric character; with FNC1 "%" stands for GS and "%%" for "%".
    void alphanumericChar(std::uint32_t v) {
        const char c = kAlphanumericSet[v];
        if (gs1_ && c == '%') {
            if (percent_) {
                Message2DAppend('%');
                percent_ = false;
            } else {
                // The first "%" is only remembered, because the next character decides its
                // meaning: "A%B" gives A, GS, B, while "A%%B" gives A, %, B.
                percent_ = true;
            }
            return;
        }
        flushPercent();
        Message2DAppend(static_cast<std::uint8_t>(c));
    }
    void flushPercent() {
        if (!percent_) return;
        Message2DAppend(kGs);
        percent_ = false;
    }

    bool alphanumeric() {
        std::uint32_t n = 0;
        if (!count(9, 11, n)) return false;
        while (n > 0) {
            const bool pair = n >= 2;
            const int bits = pair ? 11 : 6;
            if (in_.left() < static_cast<std::size_t>(bits)) return false;
            const std::uint32_t v = in_.read(bits);
            // Also keeps both indexes inside the 45-character set. A pair is first * 45 + second:
            // 462 gives 10 and 12, "AC".
            if (v >= (pair ? 45u * 45u : 45u)) return false;
            if (pair) alphanumericChar(v / 45);
            alphanumericChar(v % 45);
            n -= pair ? 2 : 1;
        }
        // A "%" at the end of the segment has no partner and becomes GS here, so it cannot pair
        // with one in a later segment.
        flushPercent();
        return true;
    }

    bool bytes() {
        std::uint32_t n = 0;
        if (!count(8, 16, n)) return false;
        // The whole length is checked up front, so a cut segment appends nothing, whereas the
        // digit and alphanumeric loops may already have appended some characters.
        if (in_.left() < 8u * n) return false;
        for (; n > 0; --n) Message2DAppend(static_cast<std::uint8_t>(in_.read(8)));
        return true;
    }

    // Each 13-bit value is a Shift JIS double byte: value / 0xC0 and
    // value % 0xC0, raised by 0x8140 below 0x1F00 and by 0xC140 above.
    bool kanji() {
        std::uint32_t n = 0;
        if (!count(8, 10, n)) return false;
        if (in_.left() < 13u * n) return false;
        for (; n > 0; --n) {
            const std::uint32_t v = in_.read(13);
            // For example 0xD9F splits into 0x12 and 0x1F, and 0x121F + 0x8140 gives 0x935F;
            // 0x1AAA becomes 0x236A and, with 0xC140, 0xE4AA.
            std::uint32_t c = (v / 0xC0) << 8 | (v % 0xC0);
            c += c < 0x1F00 ? 0x8140 : 0xC140;
            Message2DAppend(static_cast<std::uint8_t>(c >> 8));
            Message2DAppend(static_cast<std::uint8_t>(c & 0xFF));
        }
        return true;
    }

    // A designator of one, two or three bytes; the data after it is
    // passed on unchanged.
    bool eci() {
        if (in_.left() < 8) return false;
        const std::uint32_t first = in_.read(8);
        // The leading bits give the length: 0 for one byte, 10 for two, 110 for three; 111 is
        // refused. The designator's value is dropped.
        const int more = (first & 0x80) == 0 ? 0 : (first & 0xC0) == 0x80 ? 8 : (first & 0xE0) == 0xC0 ? 16 : -1;
        if (more < 0 || in_.left() < static_cast<std::size_t>(more)) return false;
        if (more > 0) in_.read(more);
        return true;
    }

    BitReader in_;
    bool small_;
    bool gs1_ = false;
    bool percent_ = false;
    bool ended_ = false;
    int pending_ = -1;
};

}  // namespace

// Appends to whatever Message2D already holds. A return of 0 may leave a partial message and an
// AIM modifier behind, so the caller must discard the attempt.
std::int32_t CodeQrDecodeData(std::span<const std::uint8_t> data, int model, int version) {
    if (version < 1 || version > 14) return 0;
    DataReader reader(data, model, version);
    return reader.run() ? 1 : 0;
}

}  // namespace qdx
