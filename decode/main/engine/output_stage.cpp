/*
 * Decides whether the label just decoded is reported, builds the prefix put before its text, and
 * answers monitor commands about the last line. SuppressReread drops leftover rows of a multi-line
 * symbol, then sets an add-on aside and lets RereadCheck judge by elapsed time and number of
 * matching reads. RereadHistory carries that memory from line to line, so labels must be passed in
 * scan order. The monitor works on its own copy of the widths, which MonitorRecordLine must fill
 * before a dump is asked for.
 */
#include "engine/output_stage.h"

#include "engine/current_label.h"
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/setup_blocks.h"
#include "stacked/pdf417_matrix.h"
#include "engine/utilities.h"
#include "linear/code128.h"

#include "tvr/platform/clock.h"

#include <algorithm>
#include <array>
#include <vector>
#include <cstring>

namespace qdx {

RereadHistoryRecord RereadHistory;

namespace {

// Characters sit two to a word, high byte first: for the word 0x4142, index 0 gives 0x41 and index
// 1 gives 0x42.
std::uint8_t packedChar(const std::uint16_t* words, std::size_t i) {
    const std::uint16_t w = words[i / 2];
    return static_cast<std::uint8_t>(i % 2 == 0 ? w >> 8 : w & 0xFF);
}

// DecSecurity layout.
constexpr std::size_t kRereadTime = 0;
constexpr std::size_t kNewLabelTime = 2;
constexpr std::size_t kRedundancy = 4;

// Bitwise CRC-16 with the reflected polynomial 0xA001 and a start value of 0, so an empty text
// gives 0.
std::uint16_t crc16Arc(std::span<const std::uint8_t> text) {
    std::uint16_t crc = 0;
    for (std::uint8_t c : text) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// Reads that a label of this symbology needs when no redundancy is set.
std::uint16_t defaultReads(std::uint8_t symbology) {
    switch (symbology) {
    case kSymCode39: {
        const unsigned mode = (BlockWord(BlockId::Code39, 0) >> 6) & 3;
        return mode == 0 || mode == 3 ? 2 : 1;
    }
    case kSymInterleaved25:
    case kSymStandard25:
    case kSymMatrix25:
    case kSymCodabar:
    case kSymMsi:
    case kSymCode11:
    case kSymTelepen: return 2;
    default: return 1;
    }
}

// Monitor state: flags, the one-byte capture area, and the line decoded last.
struct MonitorState {
    std::uint16_t flags = 0;
    std::uint8_t captureByte = 0;
    const std::uint8_t* captureBegin = nullptr;
    const std::uint8_t* captureEnd = nullptr;
    std::uint16_t count = 0;
    std::uint16_t polarity = 0;
    // Sized for the largest 16-bit count, so MonitorRecordLine can copy a line of 65535 widths
    // without a bound check.
    std::array<std::uint16_t, 0xFFFF> widths{};
};
MonitorState gMonitor;

}  // namespace

PrefixMode MessageFormatMode() {
    return static_cast<PrefixMode>(BlockWord(BlockId::MsgFmt, 0) & 0x3);
}

std::uint16_t LabelPrefixLength() {
    const auto& l = CurrentLabel;
    if (l.kind == kKindProgramming) return 0;
    switch (MessageFormatMode()) {
    case PrefixMode::AimIdentifier:
        // At most 9 bytes: ']', letter, modifier and up to six extra characters, so an extra count
        // of 8 still gives 3 + 6. A letter of '0' means no prefix.
        return l.aimLetter != '0' ? static_cast<std::uint16_t>(3 + std::min<std::uint16_t>(l.aimExtraCount, 6)) : 0;
    case PrefixMode::IdentifierString: return std::min<std::uint16_t>(l.idLength, 4);
    default: return 0;
    }
}

// Writes the whole prefix or nothing: a destination that is too short gives 0, the same answer as
// having no prefix.
std::uint16_t WriteLabelPrefix(std::span<std::uint8_t> destination) {
    const auto& l = CurrentLabel;
    const std::uint16_t n = LabelPrefixLength();
    if (n == 0 || destination.size() < n) return 0;
    if (MessageFormatMode() == PrefixMode::AimIdentifier) {
        destination[0] = ']';
        destination[1] = l.aimLetter;
        destination[2] = l.aimModifier;
        for (std::size_t i = 0; i + 3 < n; ++i) destination[3 + i] = packedChar(l.aimExtra.data(), i);
    } else {
        for (std::size_t i = 0; i < n; ++i) destination[i] = packedChar(l.idString.data(), i);
    }
    return n;
}

// Condenses the text into two 16-bit values, so that RereadCheck can compare labels without
// storing their text. From 20 characters on, both are nested running sums that wrap at 65536 and
// depend on order as well as content; shorter texts use a CRC for b. An empty text gives 0 and 0.
void LabelSignature(std::uint16_t* a, std::uint16_t* b) {
    std::array<std::uint8_t, kCharBufferSize> text{};
    const std::uint16_t n = LabelText(text);
    std::uint16_t run = n ? text[0] : 0, sa = run, sb = run;
    if (n >= 20) {
        for (std::uint16_t i = 1; i < n; ++i) {
            run = static_cast<std::uint16_t>(run + text[i]);
            sa = static_cast<std::uint16_t>(sa + run);
            sb = static_cast<std::uint16_t>(sb + sa);
        }
    } else {
        for (std::uint16_t i = 0; i < n; ++i) {
            run = static_cast<std::uint16_t>(run + text[i]);
            sa = static_cast<std::uint16_t>(sa + run);
        }
        sb = crc16Arc(std::span<const std::uint8_t>(text.data(), n));
    }
    *a = sa;
    *b = sb;
}

namespace {
// Cleared at the start of both RereadCheck and SuppressReread, so a pass that skips the check
// leaves no stale answer behind.
bool gWaitsForAddOn = false;
}  // namespace

bool LabelWaitsForAddOn() { return gWaitsForAddOn; }

std::uint16_t RereadCheck(std::uint16_t fullLength) {
    auto& h = RereadHistory;
    const auto& l = CurrentLabel;
    gWaitsForAddOn = false;
    switch (l.symbology) {
    case kSymCodablockA:
    case kSymCodablockF:
    case kSymPdf417:
    // These symbologies are reported at once, with no read count. Noting the symbology alone
    // breaks the match with the label accepted before, so that label is next judged by the
    // new-label time, not the reread time.
    case kSymMicroPdf417: h.accepted.symbology = l.symbology; return 1;
    default: break;
    }
    std::uint16_t a = 0, b = 0;
    LabelSignature(&a, &b);
    if (a == h.seen.sigA && b == h.seen.sigB && l.length == h.seen.length && l.symbology == h.seen.symbology) {
        if (fullLength == h.seenFullLength) {
            h.sameCount = std::min<std::uint16_t>(static_cast<std::uint16_t>(h.sameCount + 1), 255);
        } else {
            // Same label, but now with or without its add-on: counting restarts, so reads of the
            // two forms are not added together. Alternating full lengths of 13 and 15 keep the
            // count at 1.
            h.sameCount = 1;
            h.seenFullLength = fullLength;
        }
    } else {
        h.seen = {l.length, a, b, l.symbology};
        h.seenFullLength = fullLength;
        h.sameCount = 1;
    }

    const bool image = CurrentInputKind == kInputImage;
    std::uint16_t threshold = 0;
    if (!image) {
        const std::uint16_t rereadTime = BlockWord(BlockId::DecSecurity, kRereadTime);
        if (a == h.accepted.sigA && b == h.accepted.sigB && l.symbology == h.accepted.symbology &&
            l.length == h.accepted.length) {
            threshold = rereadTime;
            // Holding the scanner over the label keeps it withheld.
            if (ElapsedTicks16(h.lastAcceptTick) < rereadTime) {
                // With a reread time of 300, a label accepted at tick 1000 and seen at 1200 moves
                // the mark to 1200, so it stays withheld until it has been out of sight for 300
                // ticks.
                h.lastAcceptTick = GetTickCount();
                h.sameCount = 0;
            }
        } else {
            threshold = BlockWord(BlockId::DecSecurity, kNewLabelTime);
        }
    }

    // The symbology's own default applies only when the configured redundancy and the label's
    // extra sum to 0; a configured 1 therefore overrides a default of 2.
    std::uint16_t reads = static_cast<std::uint16_t>(BlockWord(BlockId::DecSecurity, kRedundancy) + l.extraRedundancy);
    if (reads == 0) reads = defaultReads(l.symbology);
    // Code 128 under concatenation: a label reported alone may be half of a
    // pair not yet seen whole, so it waits for three reads; a joined pair is
    // complete.
    if (l.symbology == kSymCode128Joined && (Code128State.flags & code128::kJoined) == 0)
        reads = std::max<std::uint16_t>(reads, 3);
    reads = std::max<std::uint16_t>(reads, 1);
    if (LinearDecodeError == kErrReducedMargin) ++reads;

    if ((threshold != 0 && ElapsedTicks16(h.lastAcceptTick) < threshold) || h.sameCount < reads) {
        // An image has no time limit, so here the read count alone withheld it. With redundancy 2
        // and an extra 3, reads is 5: at sameCount 2 the sum 2 + 3 reaches 5 and the flag is set,
        // at 1 it is not.
        gWaitsForAddOn = image && l.extraRedundancy != 0 && h.sameCount + l.extraRedundancy >= reads;
        return 0;
    }
    h.accepted = {l.length, a, b, l.symbology};
    // Off images, the next report must gather its reads afresh and the time limits count from
    // here. For an image the count is kept, so further identical reads can pass at once.
    if (!image) {
        h.sameCount = 0;
        h.lastAcceptTick = GetTickCount();
    }
    return 1;
}

void SuppressReread() {
    gWaitsForAddOn = false;
    auto& h = RereadHistory;
    auto& l = CurrentLabel;
    const std::uint16_t rereadTime = BlockWord(BlockId::DecSecurity, kRereadTime);
    if (h.invalidateMask != 0 && CurrentInputKind != kInputImage) {
        if (ElapsedTicks16(h.lastOutputTick) >= rereadTime) {
            h.invalidateMask = 0;
            DebugTrace("Reset RawDecodeToInvalidate\n");
        } else if (l.multiLineId != 0 && (SymbologyMaskBit(l.symbology) & h.invalidateMask)) {
            // A leftover row of the multi-line symbol just reported.
            l.decodeState = 0;
            // A dropped row restarts the window, so the remaining rows stay blocked while they
            // keep coming within the reread time.
            h.lastOutputTick = GetTickCount();
            RestrictSymbologyMask(0, 0, nullptr, 0);
        }
    }
    if (l.symbology != kSymNone && l.decodeState == 1) {
        RestrictSymbologyMask(0, 0, nullptr, 0);
        // A label read with and without its add-on counts as the same label.
        const std::uint8_t symbology = l.symbology;
        const std::uint16_t length = l.length;
        if (symbology >= 5 && symbology <= 12) {
            // Symbologies 5-8 lose two characters and 9-12 lose five, and both groups map to 1-4:
            // symbology 6 with length 15 and symbology 10 with length 18 both become symbology 2
            // with length 13.
            const std::uint16_t addOn = symbology <= 8 ? 2 : 5;
            l.symbology = static_cast<std::uint8_t>(symbology - (symbology <= 8 ? 4 : 8));
            l.length = length >= addOn ? static_cast<std::uint16_t>(length - addOn) : 0;
        }
        const std::uint16_t report = RereadCheck(length);
        l.symbology = symbology;
        l.length = length;
        if (!report) l.decodeState = 0;
    }
    if (l.decodeState == 1) {
        h.invalidateMask = l.reportMask;
        h.lastOutputTick = GetTickCount();
    }
}

void ResetRereadHistory() { RereadHistory = RereadHistoryRecord{}; }

void MonitorRecordLine(const std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity) {
    gMonitor.count = widths ? count : 0;
    gMonitor.polarity = polarity;
    if (gMonitor.count) std::memcpy(gMonitor.widths.data(), widths, gMonitor.count * sizeof(std::uint16_t));
}

void MonitorReset() {
    gMonitor.flags = 0;
    gMonitor.captureBegin = gMonitor.captureEnd = nullptr;
    gMonitor.count = 0;
}

std::uint16_t MonitorFlags() { return gMonitor.flags; }

// Dispatches on the first byte; the second is an argument that counts as 0 when absent. The return
// value is 0 on every path, so results travel through reply, and *replyBytes is written just by a
// successful 0x41.
std::uint16_t MonitorCommand(const std::uint8_t* command, std::uint32_t length, std::uint8_t* reply,
                             std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    if (command == nullptr || length == 0) return 0;
    const std::uint8_t second = length >= 2 ? command[1] : 0;
    auto& m = gMonitor;
    switch (command[0]) {
    case 0x40:
        m.flags &= static_cast<std::uint16_t>(~0x3u);
        m.captureBegin = m.captureEnd = nullptr;
        if (second != 0) {
            m.flags |= 0x1;
            m.captureBegin = &m.captureByte;
            m.captureEnd = &m.captureByte + 1;
        }
        return 0;
    case 0x41: {
        // Two bytes of count, two of polarity and two per width: 100 widths need 204 bytes. A
        // smaller reply is left untouched.
        const std::uint32_t bytes = 4u + 2u * m.count;
        if (reply == nullptr || replyCapacity < bytes) return 0;
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            reply[at] = static_cast<std::uint8_t>(v >> 8);
            reply[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
        };
        put16(0, m.count);
        put16(2, m.polarity);
        // A raw linear-imager line is dumped in sample units: the strength
        // classes that the front end keeps in bits 10-15 are cleared from
        // the line, and oversampling is divided out again.
        const LinearParameterSet* set = CurrentInputKind == kInputRawLinear ? LinearImager.current : nullptr;
        const bool withClasses = set != nullptr && set->flags == 4;
        const std::uint16_t factor = set != nullptr && set->oversampling > 1 ? set->oversampling : 1;
        for (std::uint16_t i = 0; i < m.count; ++i) {
            if (withClasses) m.widths[i] &= 0x3FF;
            put16(4u + 2u * i, factor > 1 ? RoundedDivide(m.widths[i], factor) : m.widths[i]);
        }
        // The count of what was written, header included.
        if (replyBytes) *replyBytes = bytes;
        return 0;
    }
    case 0x42:
        if (reply && replyCapacity) {
            std::memset(reply, 0, replyCapacity);
            // UTF-16 text, little-endian, NUL-terminated within the reply.
            std::vector<char16_t> text(replyCapacity / 2);
            // An odd capacity keeps its last byte at the zero written above; a capacity of 1 has
            // no room for text and skips the dump.
            if (!text.empty()) PdfDumpMatrix(text.data(), text.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                reply[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
                reply[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
            }
        }
        return 0;
    case 0x43:
        m.flags = static_cast<std::uint16_t>((m.flags & ~0x4u) | ((second & 1u) << 2));
        return 0;
    case 0x44:
        m.flags = static_cast<std::uint16_t>((m.flags & ~0x8u) | ((second & 1u) << 3));
        return 0;
    default: return 0;
    }
}

}  // namespace qdx
