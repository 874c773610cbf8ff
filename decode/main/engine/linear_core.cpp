// Dispatch of one element line to the symbology decoders, and the resets.
#include "engine/linear_core.h"

#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_imager.h"
#include "engine/output_stage.h"
#include "engine/setup_blocks.h"
#include "engine/utilities.h"
#include "linear/code11.h"
#include "linear/code128.h"
#include "linear/code93.h"
#include "linear/codabar.h"
#include "linear/code25.h"
#include "linear/code39.h"
#include "linear/code39_alt.h"
#include "linear/code_ean.h"
#include "linear/code_msi.h"
#include "linear/code_plessey.h"
#include "linear/code_telepen.h"
#include "stacked/codablock.h"
#include "stacked/micropdf417.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/rss.h"

#include <algorithm>
#include <utility>

namespace qdx {

CurrentLabelRecord CurrentLabel;
CharBuffer DecodedChars{};
std::uint16_t LinearDecodeError = kErrNoLabel;
std::uint8_t ProgrammingLabelCounter = 0;
std::uint32_t LabelModuleCount = 0;

namespace {

using DecodeFn = std::uint16_t (*)(CharBuffer& buffer);
using ModuleFn = void (*)();

// Decoders of mask bits 0..14, in dispatch order; symbologies whose module
// is not part of this build have no entry.
constexpr std::array<DecodeFn, 15> kBackwardDecoders{
    Code39Decode, CodeEanDecode, Code128Decode,       CodabarDecode, Code25IntDecode, Code25SDecode, Code25MDecode,  // bits 0-6
    Code11Decode, CodeMsiDecode, CodePlsDecode, Code93Decode, CodeTlpDecode,                   // bits 7-11
    CodeRss14Decode, CodeRssLimitedDecode, CodeRssExpandedDecode,  // bits 12-14
};
constexpr DecodeFn kForwardDecoder = Code93Decode;  // Code 93 reads forward passes

constexpr std::array<ModuleFn, 14> kResetOrder{Code39Reset, Code93Reset, CodabarReset,  [] { CodeEanReset(); }, Code128Reset, Code128ConcatReset, Code25IntReset,
                                              Code25SReset, Code25MReset, Code11Reset, CodeMsiReset,
                                              CodePlsReset, CodeTlpReset, CodePdfReset};
constexpr std::array<ModuleFn, 9> kStartLineOrder{Code39StartLine, Code93StartLine, CodabarStartLine, CodeEanStartLine, Code25IntStartLine,
                                                  Code11StartLine, CodeMsiStartLine, CodePlsStartLine,
                                                  CodeTlpStartLine};

constexpr std::size_t kCode128MinLength = 4;

std::uint16_t runPass(bool forward) {
    const int start = Stream.cursor;
    for (std::size_t bit = 0; bit < kBackwardDecoders.size(); ++bit) {
        const DecodeFn decode = forward ? (bit == 10 ? kForwardDecoder : nullptr) : kBackwardDecoders[bit];
        if (decode == nullptr || !(MaskState.activeMask & (1u << bit))) continue;
        Stream.cursor = start;
        Stream.out = 0;
        if (const std::uint16_t r = decode(DecodedChars)) return r;
    }
    LinearDecodeError = kErrNoLabel;
    return 0;
}

}  // namespace

std::uint16_t LabelText(std::span<std::uint8_t, kCharBufferSize> out) {
    const auto& l = CurrentLabel;
    std::uint16_t n = 0;
    if (l.text) {
        const std::uint16_t n = std::min<std::uint16_t>(l.length, kCharBufferSize);
        std::copy_n(l.text, n, out.begin());
        return n;
    }
    for (int i = 0; i < l.length; ++i) {
        const int at = l.data + i * l.direction;
        if (at < 0 || at >= kCharBufferSize) break;
        out[n++] = DecodedChars[static_cast<std::size_t>(at)];
    }
    return n;
}

bool LabelStore(std::span<const std::uint8_t> text) {
    auto& l = CurrentLabel;
    const int n = static_cast<int>(text.size());
    if (n > kCharBufferLast) return false;
    int data = l.data;
    if (l.direction >= 0) {
        if (data < 0 || data + n > kCharBufferSize) data = 0;
        for (int i = 0; i < n; ++i) DecodedChars[static_cast<std::size_t>(data + i)] = text[i];
    } else {
        if (data >= kCharBufferSize) data = kCharBufferSize - 1;
        if (data - (n - 1) < 0) data = n - 1;
        for (int i = 0; i < n; ++i) DecodedChars[static_cast<std::size_t>(data - i)] = text[i];
    }
    l.data = data;
    l.length = static_cast<std::uint16_t>(n);
    return true;
}

std::uint16_t DecodeStackedFirst() {
    if ((MaskState.activeMask & kMaskPdf417) && CodePdfDecode()) return 1;
    if ((MaskState.activeMask & kMaskMicroPdf417) && CodePdfMicroDecode()) return 1;
    return 0;
}

std::uint16_t Code39AltPass() {
    // Only lines cut with edge-strength classes carry the raw profile.
    const LinearParameterSet* set = LinearImager.current;
    if (set == nullptr || !(set->flags & 4)) return 0;
    if (!(MaskState.activeMask & kMaskCode39) || !BlockBit(BlockId::Code39, 2)) return 0;
    const std::uint16_t r = Code39AltDecode(DecodedChars);
    if (r) DebugTrace("Succes Kelta\r\n");
    return r;
}

std::uint8_t DecodeLinearSymbols() {
    if (!ScanPassInit()) {
        CurrentLabel.symbology = kSymNone;
        return 0;
    }
    if (++ProgrammingLabelCounter > 21) ProgrammingLabelCounter = 10;
    CurrentLabel.symbology = 1;
    LinearDecodeError = kErrNoLabel;
    const std::uint8_t savedMinLength = BlockByte(BlockId::Code128, kCode128MinLength);
    // After a reader-programming label the next decodes (and then every
    // 12th) read short Code 128 labels.
    if (ProgrammingLabelCounter <= 10) SetBlockByte(BlockId::Code128, kCode128MinLength, 2);

    std::uint16_t result = 0;
    while (result == 0 && ScanPassBackward()) result = runPass(false);
    if (result == 0 && (MaskState.activeMask & kMaskCode93)) {
        while (result == 0 && ScanPassForward()) result = runPass(true);
    }
    SetBlockByte(BlockId::Code128, kCode128MinLength, savedMinLength);

    if (LinearDecodeError != kErrNone && LinearDecodeError != kErrReducedMargin) return 0;
    CurrentLabel.decodeState = static_cast<std::uint8_t>(result & 0xFF);
    if (CurrentLabel.symbology == kSymCode128 && CurrentLabel.kind == kKindProgramming) ProgrammingLabelCounter = 0;
    return 1;
}

void CodablockFollowUp() {
    auto& l = CurrentLabel;
    if (l.symbology == kSymCode39) {
        // Code 39 may be running only as the row decoder of Codablock A.
        if (!BlockBit(BlockId::Code39, 0)) l.decodeState = 0;
        if (BlockBit(BlockId::CodeCdb, 0)) CodeCdbDecodeA();
    } else if (l.symbology == kSymCode128) {
        if (!BlockBit(BlockId::Code128, 8)) l.decodeState = 0;
        if (BlockBit(BlockId::CodeCdb, 1)) CodeCdbDecodeF();
    }
}

std::uint8_t RunLinearDecoders() {
    Stream.out = 0;
    Stream.charBufferEnd = kCharBufferLast;
    if (CurrentInputKind != kInputImage) RefreshActiveSymbologyMask();
    std::uint8_t result = DecodeStackedFirst() ? 1 : 0;
    if (!result) result = DecodeLinearSymbols();
    if (!result && CurrentInputKind == kInputRawLinear) result = Code39AltPass() ? 1 : 0;
    auto& l = CurrentLabel;
    if (l.rowSymbology == 0) l.rowSymbology = l.symbology;
    if (l.decodeState != 0 && l.kind != kKindProgramming) CodablockFollowUp();
    if (Stream.flags & kFlagFromEnd) std::swap(l.start, l.end);
    // A symbol read from its start towards the line start has its start at
    // the higher position; positions are reported in line order.
    if (l.start > l.end) std::swap(l.start, l.end);
    l.rowSymbology = l.symbology;
    return result;
}

void StartLineAll() {
    CurrentLabel = CurrentLabelRecord{};
    for (ModuleFn f : kStartLineOrder) f();
}

void ResetMultiScanState() {
    ResetRereadHistory();
    RssResetMultiScan();
    CodeCdbReset();
    PdfReInit();
    MicroPdfReInit();
}

void ResetDecoderState() {
    Stream.charBufferEnd = kCharBufferLast;
    ScanPass.marginRatio = 3;
    ScanPass.spreadLimit = 6;
    ScanPass.pairs = 3;
    ScanPass.minLineElements = 19;
    ScanPass.minElements = 28;
    ResetMultiScanState();
    StartLineAll();
    MaskState = SymbologyMaskState{};
    ResetRereadHistory();
    BuildSymbologyEnableMask();
    SetActiveSymbologyMask(0xFFFFFFFFu);
}

void ResetAllModules() {
    for (ModuleFn f : kResetOrder) f();
    ResetDecoderState();
}

void ResetDecoders() {
    MaskState = SymbologyMaskState{};
    for (ModuleFn f : kResetOrder) f();
    if (BlockBit(BlockId::CodeRss, 0) || BlockBit(BlockId::CodeRss, 2)) {
        ScanPass.spreadLimit = 9;
        ScanPass.minElements = 23;
    }
    BuildSymbologyEnableMask();
    SetActiveSymbologyMask(0xFFFFFFFFu);
}

}  // namespace qdx
