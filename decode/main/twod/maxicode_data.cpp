/*
 * Turns a sampled Maxicode matrix into message text. Modules become six-bit codewords,
 * Reed-Solomon correction repairs them and closes the gap left by the check codewords, and the
 * mode in the low four bits of codeword 0 selects the message layout. The stages share one buffer
 * and must run in that order, because the message stage relies on the compacted layout.
 */
#include "twod/maxicode.h"

#include "common/reed_solomon.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qdx {

namespace {

constexpr std::uint8_t kGs = 0x1D;

// Corrects one block of `data` data and `check` check codewords in place
// (HighestFirst: the first codeword is the highest power of x).
bool correctBlock(std::span<std::uint8_t> block, unsigned check) {
    const RsCode code{&RsGf64Maxicode(), check, 1, 0, RsOrder::HighestFirst};
    return RsDecode(code, block).ok();
}

// Sets 0 to 4 stand for A to E; 0 takes the default branch.
const std::array<std::int32_t, 64>& codeSet(int set) {
    switch (set) {
    case 1: return MaxicodeCodeSetB;
    case 2: return MaxicodeCodeSetC;
    case 3: return MaxicodeCodeSetD;
    case 4: return MaxicodeCodeSetE;
    default: return MaxicodeCodeSetA;
    }
}

// The character stream of one message run, starting in code set A.
class MessageReader {
public:
    explicit MessageReader(std::span<const std::uint8_t> run) : run_(run) {}

    void run() {
        while (i_ < run_.size()) {
            // A shift is used up before its codeword is looked up, so a two-character shift to A
            // from latched B reads two codewords in A (count 2, 1, 0) and then falls back to B.
            const int set = shiftCount_ > 0 ? shiftSet_ : latched_;
            if (shiftCount_ > 0) --shiftCount_;
            const std::int32_t entry = codeSet(set)[run_[i_++] & 63];
            if (entry < 256) {
                Message2DAppend(static_cast<std::uint8_t>(entry));
                continue;
            }
            // Ending here keeps the characters already appended, and the message still counts as
            // decoded.
            if (!function(entry)) return;
        }
    }

private:
    // False when the message ends here.
    bool function(std::int32_t entry) {
        using C = MaxicodeCode;
        switch (entry) {
        case C::kPad: return false;
        case C::kShiftA: return shift(0, 1);
        case C::kTwoShiftA: return shift(0, 2);
        case C::kThreeShiftA: return shift(0, 3);
        case C::kShiftB: return shift(1, 1);
        case C::kShiftC: return shift(2, 1);
        case C::kShiftD: return shift(3, 1);
        case C::kShiftE: return shift(4, 1);
        case C::kLatchA: return latch(0);
        case C::kLatchB: return latch(1);
        case C::kLatchC: return latch(2);
        case C::kLatchD: return latch(3);
        case C::kLatchE: return latch(4);
        case C::kNumericShift: return numeric();
        case C::kEci: return eci();
        default: return false;
        }
    }

    bool shift(int set, int count) {
        shiftSet_ = set;
        shiftCount_ = count;
        return true;
    }

    // Clearing the count ends a running shift, so the new set applies from the very next codeword.
    bool latch(int set) {
        latched_ = set;
        shiftCount_ = 0;
        return true;
    }

    // Nine digits in the 30 bits of the next five codewords.
    bool numeric() {
        // i_ never passes the run's size, so the unsigned subtraction cannot wrap.
        if (run_.size() - i_ < 5) return false;
        std::uint32_t v = 0;
        // The first codeword is the most significant: 0, 0, 0, 1, 2 give 1 * 64 + 2 = 66, written
        // as 000000066.
        for (int k = 0; k < 5; ++k) v = v << 6 | (run_[i_++] & 63u);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(v));
        Message2DAppendString(digits);
        return true;
    }

    // A designator of one to four codewords, told by the first one's
    // leading bits; the characters after it stand as they are.
    bool eci() {
        if (i_ >= run_.size()) return false;
        const std::uint8_t first = run_[i_] & 63;
        // A first codeword of 0x25 means two codewords to skip; 0x3C and above fit no length and
        // end the message, as does a designator cut off by the end of the run.
        const std::size_t n = first < 0x20 ? 1 : first < 0x30 ? 2 : first < 0x38 ? 3 : first < 0x3C ? 4 : 0;
        if (n == 0 || run_.size() - i_ < n) return false;
        i_ += n;
        return true;
    }

    // Only a view: the caller's buffer must outlive the reader.
    std::span<const std::uint8_t> run_;
    std::size_t i_ = 0;
    int latched_ = 0;
    int shiftSet_ = 0;
    int shiftCount_ = 0;
};

void appendThreeDigits(std::uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(v % 1000));
    Message2DAppendString(text);
}

// The postal code of a mode-2 symbol, written with as many digits as its
// length field gives; false when the field contradicts the number.
bool numericPostalCode(std::span<const std::uint8_t> cw) {
    // Thirty bits, 4 + 4 * 6 + 2: the low four bits of codeword 5 come first and the top two of
    // codeword 0 last, whose other four bits are the mode.
    const std::uint32_t number = (cw[5] & 0x0Fu) << 26 | static_cast<std::uint32_t>(cw[4]) << 20 |
                                 static_cast<std::uint32_t>(cw[3]) << 14 | static_cast<std::uint32_t>(cw[2]) << 8 |
                                 static_cast<std::uint32_t>(cw[1]) << 2 | cw[0] >> 4;
    // Six bits across two codewords: cw[6] = 2 and cw[5] = 0x10 give 8 + 1 = 9.
    const int length = (cw[6] & 0x0F) << 2 | cw[5] >> 4;
    char text[16];
    const int digits = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
    // Checked before anything is appended, so a refusal leaves no partial text. The number 1234
    // with length 5 becomes 01234, with length 3 it is refused; zero prints as one digit, so
    // length 0 is refused too.
    if (length < digits || length > 9) return false;
    for (int k = digits; k < length; ++k) Message2DAppend('0');
    Message2DAppendString(text);
    return true;
}

// Six characters of six bits, the first in the highest codewords: each joins the low four bits of
// codeword k to the top two of codeword k - 1.
void alphanumericPostalCode(std::span<const std::uint8_t> cw) {
    for (int k = 6; k >= 1; --k) {
        const int v = ((cw[static_cast<std::size_t>(k)] & 0x0F) << 2) | cw[static_cast<std::size_t>(k - 1)] >> 4;
        Message2DAppend(static_cast<std::uint8_t>(MaxicodeCodeSetA[static_cast<std::size_t>(v)] & 0xFF));
    }
}

}  // namespace

void MaxicodeReadCodewords(std::span<std::uint8_t, kMaxicodeBufferBytes> buffer) {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    for (int r = 0; r < kMaxicodeRows; ++r) {
        const int columns = r % 2 == 0 ? kMaxicodeColumns : kMaxicodeColumns - 1;
        for (int c = 0; c < columns; ++c) {
            const std::int32_t b = MaxicodeModuleSequence[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            // A light module needs no write because the buffer was zeroed. Bit number 8, for
            // example, sets 0x10 in codeword 1.
            if (b <= 0 || ModuleMatrixGet(r, c) != 0) continue;
            buffer[static_cast<std::size_t>((b - 1) / 6)] |= static_cast<std::uint8_t>(1u << (5 - (b - 1) % 6));
        }
    }
}

std::int32_t MaxicodeRsCorrect(std::span<std::uint8_t, kMaxicodeBufferBytes> buffer) {
    for (std::size_t i = 0; i < kMaxicodeCodewords; ++i) buffer[i] &= 63;
    std::array<std::uint8_t, 20> primary{};
    // Correction works on a copy, so a failed primary block leaves the buffer's codewords as they
    // were read.
    std::copy_n(buffer.begin(), primary.size(), primary.begin());
    const bool primaryOk = correctBlock(primary, 10);
    if (primaryOk) std::copy_n(primary.begin(), 10, buffer.begin());

    // Read only after the primary correction, since the mode decides how the secondary codewords
    // divide into data and check.
    const int mode = buffer[0] & 15;
    if (mode < 2 || mode > 6) return 0;
    const std::size_t data = mode == 5 ? 68 : 84, check = mode == 5 ? 56 : 40;
    std::array<std::array<std::uint8_t, 62>, 2> halves{};
    const std::size_t half = (data + check) / 2;
    // Both layouts total 124 codewords, 62 a block, filling positions 20 to 143. Even offsets go
    // to the first block and odd ones to the second: buffer[23] lands in halves[1][1].
    for (std::size_t i = 0; i < data + check; ++i) halves[i % 2][i / 2] = buffer[20 + i];
    bool secondaryOk = true;
    for (auto& h : halves)
        if (!correctBlock(std::span<std::uint8_t>(h.data(), half), static_cast<unsigned>(check / 2))) secondaryOk = false;
    if (!primaryOk || !secondaryOk) return 0;
    // Overwrites the ten primary check codewords, re-interleaving the data in its original order;
    // the blocks are copies, so the overlap does no harm.
    for (std::size_t i = 0; i < data; ++i) buffer[10 + i] = halves[i % 2][i / 2];
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(10 + data), buffer.end(), std::uint8_t{0});
    return 1;
}

std::int32_t MaxicodeDecodeMessage(std::span<const std::uint8_t, kMaxicodeBufferBytes> buffer) {
    Message2DDiscard();
    const int mode = buffer[0] & 15;
    std::span<const std::uint8_t> run;
    switch (mode) {
    case 2:
    case 3:
        if (mode == 2) {
            if (!numericPostalCode(buffer)) return 0;
        } else {
            alphanumericPostalCode(buffer);
        }
        Message2DAppend(kGs);
        // The country code's ten bits: parts 3, 18 and 0 give 768 + 72 = 840. The class of service
        // follows in the same way from codewords 8 and 9.
        appendThreeDigits(((buffer[8] & 3u) << 8) | static_cast<std::uint32_t>(buffer[7]) << 2 | buffer[6] >> 4);
        Message2DAppend(kGs);
        appendThreeDigits(static_cast<std::uint32_t>(buffer[9]) << 4 | buffer[8] >> 2);
        Message2DAppend(kGs);
        run = buffer.subspan(10, 84);
        Message2D.aimModifier = '1';
        break;
    // The message starts right after the mode codeword: 9 primary codewords plus 84 secondary make
    // 93, or plus 68 make 77 in mode 5.
    case 4: run = buffer.subspan(1, 93); Message2D.aimModifier = '0'; break;
    case 5: run = buffer.subspan(1, 77); Message2D.aimModifier = '0'; break;
    // Mode 6 (reader programming) reports no characters.
    case 6: Message2D.aimModifier = '0'; break;
    default: return 0;
    }
    MessageReader(run).run();
    return 1;
}

std::int32_t MaxicodeDecodeGrid() {
    std::array<std::uint8_t, kMaxicodeBufferBytes> buffer{};
    MaxicodeReadCodewords(buffer);
    // Stopping here leaves Message2D untouched, as only the message stage empties it.
    if (MaxicodeRsCorrect(buffer) == 0) return 0;
    return MaxicodeDecodeMessage(buffer);
}

}  // namespace qdx
