// PDF417 and MicroPDF417 data interpretation: the compaction modes, the
// function codewords of each symbology and the label identifiers.
#include "stacked/pdf417_data.h"

#include "engine/current_label.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qdx {

// Turns a corrected codeword list into message bytes and sets the identifiers of the resulting
// label. PdfInterpretCodewords works out which codewords carry data and hands them to a fresh
// Interpreter, whose loop sends values of 900 and up to function() and lower ones to the text,
// numeric or byte decoder of the current mode. PdfInterpret does this with the configured flags
// and leaves the result in PdfMessageBuffer. CodePdfFormat reads the emulation fields back from
// that buffer, so it has to run after the label's own interpretation and before another one
// overwrites it.
PdfMessage PdfMessageBuffer;

namespace {

constexpr std::uint8_t kGs = 0x1D, kRs = 0x1E, kEot = 0x04;
constexpr std::size_t kIdPdf417 = 2, kIdMicroPdf417 = 8;

// The order matters: isText() takes everything up to Punct as a text sub-mode, so a new mode that
// is not text belongs after Punct. Stopped is entered after a 920 and passes over data codewords
// without output.
enum class Mode : std::uint8_t { Alpha, Lower, Mixed, Punct, Numeric, Byte901, Byte924, Stopped };

constexpr bool isText(Mode m) { return m <= Mode::Punct; }

// Text compaction values 0..29 per sub-mode; 0 marks a latch or shift.
constexpr std::string_view kMixed = "0123456789&\r\t,:#-.$/+%*=^";
// The lengths back the bounds in textValue(): 25 characters in kMixed for v < 25, and 29 here for
// v < 29. Dropping a character would shift all later values and let the index run past the end.
constexpr std::string_view kPunct = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";

// Single use: run() starts from the constructor's cursor and nothing rewinds it. The codewords and
// the output message are only referenced, so both must outlive the object. begin is inclusive and
// end exclusive. Two ways of ending early are kept apart: halt_ alone keeps the bytes written so
// far, while reject_ or overflow_ makes the caller discard them.
class Interpreter {
public:
    Interpreter(std::span<const std::uint16_t> cw, std::size_t begin, std::size_t end, PdfSymbolKind kind,
                std::uint16_t flags, PdfMessage& out)
        : cw_(cw), i_(begin), begin_(begin), end_(end), kind_(kind), flags_(flags), out_(out) {}

    void run() {
        // The starting mode applies until the first latch: MicroPDF417 data opens in byte
        // compaction, PDF417 data in the upper-case text sub-mode.
        mode_ = micro() ? Mode::Byte901 : Mode::Alpha;
        while (i_ < end_ && !halt_) {
            const std::uint16_t c = cw_[i_];
            if (c >= 900) {
                function();
                continue;
            }
            if (mode_ == Mode::Stopped) {
                ++i_;
            } else if (isText(mode_)) {
                text(c);
                ++i_;
            } else if (mode_ == Mode::Numeric) {
                // numeric() and bytes() advance i_ themselves because they take groups. The
                // codeword here is below 900, so the run they measure has at least one member and
                // the loop moves on.
                numeric();
            } else {
                bytes();
            }
        }
        // A rejected message gets no trailer. One ended by halt_ alone still does, so a 916 or 917
        // header is closed with RS EOT even when a later codeword stopped the loop.
        if (reject_) return;
        if (micro() && macroHeader_) {
            put(kRs);
            put(kEot);
        }
        if (micro() && checkDigit_) appendCheckDigit();
    }

    bool reject_ = false;
    bool overflow_ = false;
    bool linked_ = false;
    bool emulation_ = false;
    std::uint8_t modifier_ = 0;

private:
    bool micro() const { return kind_ == PdfSymbolKind::MicroPdf417; }

    // At capacity the byte is dropped and the loop ends. Callers that are in the middle of a
    // string or group may keep calling, as each further call is refused in the same way.
    void put(std::uint8_t b) {
        if (out_.length >= kPdfMessageCapacity) {
            overflow_ = halt_ = true;
            return;
        }
        out_.bytes[out_.length++] = b;
    }
    void put(std::string_view s) {
        for (const char ch : s) put(static_cast<std::uint8_t>(ch));
    }
    // Fixed width with leading zeros, filled from the right: 17 with three digits gives "017".
    // Higher digits are lost if v is too wide, and t limits digits to 8.
    void putDecimal(unsigned v, int digits) {
        char t[8];
        for (int k = digits - 1; k >= 0; --k, v /= 10) t[k] = static_cast<char>('0' + v % 10);
        put(std::string_view(t, static_cast<std::size_t>(digits)));
    }
    void fail() { reject_ = halt_ = true; }

    // Codewords below 900 from i_ onwards, up to the next function codeword.
    std::size_t dataRun() const {
        std::size_t k = i_;
        while (k < end_ && cw_[k] < 900) ++k;
        return k - i_;
    }

    static bool inLatchRun(std::uint16_t c) { return c == 900 || c == 901 || c == 902 || c == 924; }

    void function() {
        // A run of latches (or of shifts) acts as its last member only.
        const std::uint16_t first = cw_[i_];
        // 900, 901, 902 and 924 form one family in both symbologies, so 901 902 acts as 902. The
        // shift family is 912 to 914 for PDF417, but only repeated 913 for MicroPDF417. Other
        // codewords never merge.
        auto sameRun = [&](std::uint16_t c) {
            if (inLatchRun(first)) return inLatchRun(c);
            if (micro()) return first == 913 && c == 913;
            return (first >= 912 && first <= 914) && (c >= 912 && c <= 914);
        };
        while (i_ + 1 < end_ && sameRun(cw_[i_ + 1])) ++i_;
        // Index of the run's last member, not its first. The position tests for 920 and for the
        // leading emulation codewords depend on it: a 905 behind a leading 900 sits at index 1 and
        // does not count as first.
        const std::size_t at = i_;
        const std::uint16_t c = cw_[i_++];
        switch (c) {
        case 900: latch(Mode::Alpha); return;
        case 901: latch(Mode::Byte901); return;
        case 902: saveMode(); mode_ = Mode::Numeric; return;
        case 924: latch(Mode::Byte924); return;
        case 913: byteShift(); return;
        case 920:
            if (at == 1) {  // the first data codeword after the length descriptor; MicroPDF417: the second
                linked_ = true;
                mode_ = Mode::Stopped;
            } else {
                fail();
            }
            return;
        default: break;
        }
        if (micro()) microFunction(c, at);
        else pdfFunction(c);
    }

    // A full latch drops both kinds of pending return, the one-character shift and the
    // one-codeword restore. Otherwise an old return would later override the new mode.
    void latch(Mode m) {
        mode_ = m;
        shiftPending_ = false;
        restore_ = false;
    }
    void saveMode() {
        // With a text shift still waiting for its character, mode_ is only the temporary sub-mode,
        // so the one to come back to is shiftReturn_.
        saved_ = shiftPending_ ? shiftReturn_ : mode_;
        shiftPending_ = false;
        restore_ = true;
    }

    // Emits exactly one byte and leaves the compaction mode as it was. A 913 with no data codeword
    // behind it ends the message but keeps what was decoded; a value of 256 or more rejects it
    // all.
    void byteShift() {
        if (i_ >= end_ || cw_[i_] >= 900) {
            halt_ = true;
            return;
        }
        const std::uint16_t v = cw_[i_++];
        if (v >= 256) {
            fail();
            return;
        }
        put(static_cast<std::uint8_t>(v));
        // A pending text shift is undone: its saved sub-mode returns.
        if (shiftPending_) {
            mode_ = shiftReturn_;
            shiftPending_ = false;
        }
    }

    void pdfFunction(std::uint16_t c) {
        switch (c) {
        case 912:
            // 912 holds for one codeword: text() puts the saved mode back after both of its
            // values. From Lower, 912 followed by 57 gives "B" (57 = 1 * 30 + 27), and the latch
            // in the second value is then overridden by the return to Lower.
            saveMode();
            mode_ = Mode::Alpha;
            return;
        case 922: put("\\922"); return;
        case 923: optionalField(); return;
        case 928: controlBlock(); return;
        default: halt_ = true; return;  // ECI, reader initialisation, reserved
        }
    }

    void controlBlock() {
        put("\\928");
        // The segment index needs two data codewords. Without them the message ends after the
        // "\928" already written.
        if (i_ + 2 > end_ || cw_[i_] >= 900 || cw_[i_ + 1] >= 900) {
            halt_ = true;
            return;
        }
        // Two base-900 digits: codewords 1 and 5 give 905, written as "00905". The pair can reach
        // 809999, so the remainder keeps it to five digits.
        const unsigned index = cw_[i_] * 900u + cw_[i_ + 1];
        i_ += 2;
        putDecimal(index % 100000, 5);
        // The file ID follows, one backslash and three digits per codeword, up to the next
        // function codeword, which run() then handles.
        while (i_ < end_ && cw_[i_] < 900 && !halt_) {
            put('\\');
            putDecimal(cw_[i_++], 3);
        }
    }

    void optionalField() {
        if (i_ >= end_ || cw_[i_] >= 900) {
            halt_ = true;
            return;
        }
        const std::uint16_t field = cw_[i_++];
        if (field >= 7) {
            halt_ = true;
            return;
        }
        // Fields 0 to 6 map to flag bits 4 to 10. With bit 8 set, field 4 is announced as
        // "\923\004" and its content is decoded by the normal loop.
        if (flags_ & (1u << (4 + field))) {
            put("\\923\\");
            putDecimal(field, 3);
            if (field == 0 || field == 3 || field == 4) {
                // A text field starts afresh; a restore left by an earlier
                // numeric field must not carry into it.
                latch(Mode::Alpha);
            } else {
                saveMode();
                mode_ = Mode::Numeric;
            }
            return;
        }
        // Hidden field: skip its codewords, latches included, up to the next
        // Macro codeword.
        while (i_ < end_ && cw_[i_] != 922 && cw_[i_] != 923) ++i_;
    }

    // Records only the modifier and clears pending returns; the caller picks the mode. As 906 and
    // 907 change nothing else, decoding goes on in the mode already active. A later emulation
    // codeword replaces the modifier.
    void emulate(std::uint8_t modifier) {
        emulation_ = true;
        modifier_ = modifier;
        shiftPending_ = false;
        restore_ = false;
    }

    void microFunction(std::uint16_t c, std::size_t at) {
        // begin_ is 0 for MicroPDF417, so this means the very first codeword of the symbol. Only
        // there does 905 supply "01" and request a check digit; elsewhere it writes a GS
        // separator.
        const bool first = at == begin_;
        switch (c) {
        case 903: emulate(3); put(kGs); mode_ = Mode::Alpha; return;
        case 904:
            emulate(3);
            put(kGs);
            mode_ = first ? Mode::Numeric : Mode::Mixed;
            return;
        case 905:
            emulate(3);
            if (first) {
                put("01");
                checkDigit_ = true;
            } else {
                put(kGs);
            }
            mode_ = Mode::Numeric;
            return;
        case 906:
        case 907: emulate(3); return;
        case 908: emulate(4); mode_ = Mode::Alpha; return;
        case 909: emulate(4); mode_ = Mode::Numeric; return;
        case 910: emulate(5); mode_ = Mode::Alpha; return;
        case 911: emulate(5); mode_ = Mode::Numeric; return;
        case 916:
        case 917:
            // Opens the "[)>" envelope with format 05 or 06; run() adds the matching RS EOT once
            // the data is finished.
            macroHeader_ = true;
            put("[)>");
            put(kRs);
            put(c == 916 ? "05" : "06");
            put(kGs);
            latch(c == 916 ? Mode::Numeric : Mode::Mixed);
            return;
        default: halt_ = true; return;
        }
    }

    // Two text values per codeword; a shifted character returns to the
    // sub-mode saved by the shift.
    void text(std::uint16_t c) {
        // c is below 900 here, so both values lie in 0 to 29. The second is read in whatever
        // sub-mode the first left, and a shift in the second value stays pending into the next
        // codeword.
        textValue(static_cast<std::uint8_t>(c / 30));
        textValue(static_cast<std::uint8_t>(c % 30));
        if (restore_) {
            restore_ = false;
            shiftPending_ = false;
            mode_ = saved_;
        }
    }

    void shift(Mode to) {
        // A shift arriving while another is pending keeps the first return point. Lower, shift to
        // Alpha, then shift to Punct goes back to Lower after the character, not to Alpha.
        if (!shiftPending_) shiftReturn_ = mode_;
        shiftPending_ = true;
        mode_ = to;
    }
    // Unlike latch(), this leaves restore_ alone, so a latch inside a codeword shifted by 912 does
    // not cancel the return after it.
    void textLatch(Mode to) {
        shiftPending_ = false;
        mode_ = to;
    }
    void character(char ch) {
        put(static_cast<std::uint8_t>(ch));
        if (shiftPending_) {
            shiftPending_ = false;
            mode_ = shiftReturn_;
        }
    }

    void textValue(std::uint8_t v) {
        switch (mode_) {
        case Mode::Alpha:
        case Mode::Lower:
            if (v < 26) character(static_cast<char>((mode_ == Mode::Alpha ? 'A' : 'a') + v));
            else if (v == 26) character(' ');
            else if (v == 27) mode_ == Mode::Alpha ? textLatch(Mode::Lower) : shift(Mode::Alpha);
            else if (v == 28) textLatch(Mode::Mixed);
            else shift(Mode::Punct);
            return;
        case Mode::Mixed:
            if (v < 25) character(kMixed[v]);
            else if (v == 25) textLatch(Mode::Punct);
            else if (v == 26) character(' ');
            else if (v == 27) textLatch(Mode::Lower);
            else if (v == 28) textLatch(Mode::Alpha);
            else shift(Mode::Punct);
            return;
        case Mode::Punct:
            if (v < 29) character(kPunct[v]);
            else textLatch(Mode::Alpha);
            return;
        default: return;
        }
    }

    // Groups of up to 15 codewords, base 900 to decimal; the leading digit
    // 1 of each group is not part of the data.
    void numeric() {
        // A longer run is taken 15 codewords at a time, each group being a number of its own; the
        // loop calls again for the rest.
        const std::size_t run = std::min<std::size_t>(dataRun(), 15);
        std::array<std::uint8_t, 48> digits{};  // little-endian decimal; 900^15 < 10^45
        std::size_t used = 1;
        for (std::size_t k = 0; k < run; ++k) {
            unsigned carry = cw_[i_ + k];
            for (std::size_t d = 0; d < used; ++d) {
                // Multiplies the number so far by 900 and adds the next codeword, digit by digit.
                // The carry stays at 899 or less, since 9 * 900 + 899 = 8999.
                const unsigned v = digits[d] * 900u + carry;
                digits[d] = static_cast<std::uint8_t>(v % 10);
                carry = v / 10;
            }
            while (carry) {
                digits[used++] = static_cast<std::uint8_t>(carry % 10);
                carry /= 10;
            }
        }
        i_ += run;
        std::size_t top = used;
        while (top > 0 && digits[top - 1] == 0) --top;
        if (top == 0) return;
        // Starts below the top digit, which skips the leading 1: codeword 123 is stored as 3, 2, 1
        // and yields "23". A value of one digit yields nothing.
        for (std::size_t d = top - 1; d-- > 0;) put(static_cast<std::uint8_t>('0' + digits[d]));
    }

    void bytes() {
        const std::size_t run = dataRun();
        if (mode_ == Mode::Byte924 && run < 5) {
            fail();
            return;
        }
        // Five codewords make six bytes. In 901 mode a group is taken only while at least six
        // codewords remain, so the last one to five are single bytes: seven codewords give 6 + 2 =
        // 8 bytes. In 924 mode every codeword must belong to a group of five, hence the rejection
        // of a shorter remainder above.
        if (run >= 6 || (mode_ == Mode::Byte924 && run >= 5)) {
            std::uint64_t v = 0;
            // 900^5 is about 5.9 * 10^14 against 2.8 * 10^14 for 2^48, so the test below can fail;
            // a first codeword of 430 or more always fails it.
            for (std::size_t k = 0; k < 5; ++k) v = v * 900 + cw_[i_ + k];
            // Five codewords reach past 2^48: such a group holds no six bytes.
            if (v >> 48) {
                fail();
                return;
            }
            i_ += 5;
            for (int k = 5; k >= 0; --k) put(static_cast<std::uint8_t>(v >> (8 * k)));
            return;
        }
        const std::uint16_t b = cw_[i_++];
        if (b >= 256) {
            fail();
            return;
        }
        put(static_cast<std::uint8_t>(b));
    }

    // Mod-10 check of the GTIN behind "01": weights 3 and 1 alternating from
    // the first data digit, over at most 13 digits.
    void appendCheckDigit() {
        unsigned sum = 0;
        // Index 2 skips the "01", and even indexes carry weight 3. For 1234567890123 the sum is
        // 109, giving check digit 1. The outer remainder turns 10 into 0 when the sum is a
        // multiple of ten.
        for (std::size_t k = 2; k < out_.length && k < 15; ++k) {
            const std::uint8_t ch = out_.bytes[k];
            if (ch < '0' || ch > '9') break;
            sum += (ch - '0') * ((k % 2 == 0) ? 3u : 1u);
        }
        put(static_cast<std::uint8_t>('0' + (10 - sum % 10) % 10));
    }

    std::span<const std::uint16_t> cw_;
    std::size_t i_, begin_, end_;
    PdfSymbolKind kind_;
    std::uint16_t flags_;
    PdfMessage& out_;
    // saved_ is the return point of a one-codeword shift and shiftReturn_ that of a one-character
    // shift. They are separate because a character shift can occur inside a codeword shifted by
    // 912.
    Mode mode_ = Mode::Alpha, saved_ = Mode::Alpha, shiftReturn_ = Mode::Alpha;
    bool shiftPending_ = false, restore_ = false, halt_ = false;
    bool macroHeader_ = false, checkDigit_ = false;
};

}  // namespace

void PdfInterpretCodewords(std::span<const std::uint16_t> codewords, std::size_t ecCount, PdfSymbolKind kind,
                           std::uint16_t flags, PdfMessage& out) {
    // Results of the previous call are cleared first, as the early returns below set only the
    // status. The byte array is not wiped, so only the first length bytes mean anything.
    out.length = 0;
    out.kind = kind;
    out.linked = false;
    out.emulation = false;
    out.emulationModifier = 0;
    // Also keeps the subtraction below from wrapping and guarantees that codewords[0] exists.
    if (ecCount >= codewords.size()) {
        out.status = PdfInterpretStatus::NoData;
        return;
    }
    const std::size_t dataCount = codewords.size() - ecCount;
    std::size_t begin = 0, end = dataCount;
    if (kind == PdfSymbolKind::Pdf417) {
        // The length descriptor counts itself, the data and the padding; it
        // must fit the codewords actually present.
        const std::uint16_t n = codewords[0];
        // With 20 codewords of which 8 are correction, 12 remain: a descriptor of 13 is refused,
        // and 10 limits the data to indexes 1 to 9. A descriptor of 1 leaves nothing and ends as
        // NoData.
        if (n == 0 || n > dataCount) {
            out.status = PdfInterpretStatus::BadLength;
            return;
        }
        begin = 1;
        end = n;
    }
    if (begin >= end) {
        out.status = PdfInterpretStatus::NoData;
        return;
    }
    Interpreter it(codewords, begin, end, kind, flags, out);
    it.run();
    out.linked = it.linked_;
    out.emulation = it.emulation_;
    out.emulationModifier = it.modifier_;
    if (it.reject_ || it.overflow_) {
        // Partial output is withdrawn, so a caller that looks only at the length sees no message.
        out.length = 0;
        out.status = it.overflow_ ? PdfInterpretStatus::Overflow : PdfInterpretStatus::Rejected;
        return;
    }
    out.status = out.length ? PdfInterpretStatus::Ok : PdfInterpretStatus::NoData;
}

std::uint16_t PdfInterpret(std::span<const std::uint16_t> codewords, std::size_t ecCount, PdfSymbolKind kind) {
    PdfInterpretCodewords(codewords, ecCount, kind, BlockWord(BlockId::CodePdf, 0), PdfMessageBuffer);
    return PdfMessageBuffer.length;
}

std::uint16_t CodePdfFormat(std::uint16_t) {
    auto& l = CurrentLabel;
    l.aimLetter = 'L';
    l.aimModifier = '0';
    if (l.symbology == kSymMicroPdf417) {
        const PdfMessage& m = PdfMessageBuffer;
        // The kind is checked as well because the buffer is shared by both symbologies. Labels
        // without emulation keep the "L0" set above.
        if (m.emulation && m.kind == PdfSymbolKind::MicroPdf417) {
            // Code 128 emulation: ]L3..]L5, or ]C1, ]C2, ]C0 as Code 128 reports them.
            if (BlockBit(BlockId::CodePdf, 11)) {
                l.aimLetter = 'C';
                l.aimModifier = m.emulationModifier == 3 ? '1' : m.emulationModifier == 4 ? '2' : '0';
            } else {
                l.aimModifier = static_cast<std::uint8_t>('0' + m.emulationModifier);
            }
        }
        CopyIdString(BlockId::CodePdf, kIdMicroPdf417);
    } else {
        CopyIdString(BlockId::CodePdf, kIdPdf417);
    }
    return 1;
}

}  // namespace qdx
