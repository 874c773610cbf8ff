// Dispatch of one element line to the symbology decoders, and the resets.
#include "engine/linear_core.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/output_stage.h"
#include "engine/setup_blocks.h"
#include "engine/symbology_module.h"
#include "engine/utilities.h"

#include <algorithm>
#include <utility>

namespace qdx {

CurrentLabelRecord CurrentLabel;
CharBuffer DecodedChars{};
std::uint16_t LinearDecodeError = kErrNoLabel;
std::uint8_t ProgrammingLabelCounter = 0;
std::uint32_t LabelModuleCount = 0;

namespace {

constexpr std::size_t kCode128MinLength = 4;

// Offers one margin to the enabled decoders in table order, and the first non-zero result wins. A
// failed attempt can leave the cursor and output position moved, so both are put back before each
// try.
std::uint16_t runPass(bool forward) {
    const int start = Stream.cursor;
    for (const LineDecoder& d : Modules().lineDecoders) {
        const DecodeFn decode = forward ? d.forward : d.backward;
        if (decode == nullptr || !(MaskState.activeMask & d.maskBit)) continue;
        Stream.cursor = start;
        Stream.out = 0;
        if (const std::uint16_t r = decode(DecodedChars)) return r;
    }
    // Replaces whatever error a failed decoder left behind, so that a stale code cannot pass the
    // check at the end of DecodeLinearSymbols.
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
    // With data 5, length 3 and direction -1 this reads positions 5, 4, 3. Running off either end
    // of the buffer stops the copy, so the count returned can be below l.length.
    for (int i = 0; i < l.length; ++i) {
        const int at = l.data + i * l.direction;
        if (at < 0 || at >= kCharBufferSize) break;
        out[n++] = DecodedChars[static_cast<std::size_t>(at)];
    }
    return n;
}

// Writes in the label's own reading direction, so the loop over DecodedChars in LabelText gets the
// characters back in order. A text that is too long returns false before anything changes.
bool LabelStore(std::span<const std::uint8_t> text) {
    auto& l = CurrentLabel;
    const int n = static_cast<int>(text.size());
    if (n > kCharBufferLast) return false;
    int data = l.data;
    if (l.direction >= 0) {
        if (data < 0 || data + n > kCharBufferSize) data = 0;
        for (int i = 0; i < n; ++i) DecodedChars[static_cast<std::size_t>(data + i)] = text[i];
    } else {
        // Reading downwards needs n - 1 positions below the start: with data 3 and six characters
        // the start moves to 5 and the text fills 5 down to 0.
        if (data >= kCharBufferSize) data = kCharBufferSize - 1;
        if (data - (n - 1) < 0) data = n - 1;
        for (int i = 0; i < n; ++i) DecodedChars[static_cast<std::size_t>(data - i)] = text[i];
    }
    l.data = data;
    l.length = static_cast<std::uint16_t>(n);
    return true;
}

std::uint8_t DecodeLinearSymbols() {
    if (!ScanPassInit()) {
        CurrentLabel.symbology = kSymNone;
        return 0;
    }
    // Counts 1 to 10 use the short length and 11 to 21 the configured one. Going from 21 back to
    // 10 makes a cycle of twelve calls with one short try.
    if (++ProgrammingLabelCounter > 21) ProgrammingLabelCounter = 10;
    CurrentLabel.symbology = 1;
    LinearDecodeError = kErrNoLabel;
    // The setting is changed in the shared block for the passes only, so it must be put back
    // before the returns further down.
    const std::uint8_t savedMinLength = BlockByte(BlockId::Code128, kCode128MinLength);
    // After a reader-programming label the next decodes (and then every
    // 12th) read short Code 128 labels.
    if (ProgrammingLabelCounter <= 10) SetBlockByte(BlockId::Code128, kCode128MinLength, 2);

    std::uint16_t result = 0;
    while (result == 0 && ScanPassBackward()) result = runPass(false);
    // Forward passes need Code 93 active, but runPass then offers them to each active decoder that
    // has a forward function.
    if (result == 0 && (MaskState.activeMask & kMaskCode93)) {
        while (result == 0 && ScanPassForward()) result = runPass(true);
    }
    SetBlockByte(BlockId::Code128, kCode128MinLength, savedMinLength);

    // With no result the error is still kErrNoLabel, so this also ends a line where nothing was
    // found. A decoder has to set one of these two codes for its label to count.
    if (LinearDecodeError != kErrNone && LinearDecodeError != kErrReducedMargin) return 0;
    CurrentLabel.decodeState = static_cast<std::uint8_t>(result & 0xFF);
    if (CurrentLabel.symbology == kSymCode128 && CurrentLabel.kind == kKindProgramming) ProgrammingLabelCounter = 0;
    return 1;
}

std::uint8_t RunLinearDecoders() {
    Stream.out = 0;
    Stream.charBufferEnd = kCharBufferLast;
    if (CurrentInputKind != kInputImage) RefreshActiveSymbologyMask();
    const SymbologyModules& modules = Modules();
    std::uint8_t result = modules.stackedFirst() ? 1 : 0;
    if (!result) result = DecodeLinearSymbols();
    if (!result && CurrentInputKind == kInputRawLinear) result = modules.rawProfilePass() ? 1 : 0;
    auto& l = CurrentLabel;
    // Gives rowFollowUp a filled row symbology; the later assignment picks up any change the
    // follow-up makes to the symbology.
    if (l.rowSymbology == 0) l.rowSymbology = l.symbology;
    if (l.decodeState != 0 && l.kind != kKindProgramming) modules.rowFollowUp();
    if (Stream.flags & kFlagFromEnd) std::swap(l.start, l.end);
    // A symbol read from its start towards the line start has its start at
    // the higher position; positions are reported in line order.
    if (l.start > l.end) std::swap(l.start, l.end);
    l.rowSymbology = l.symbology;
    return result;
}

void StartLineAll() {
    CurrentLabel = CurrentLabelRecord{};
    for (ModuleFn f : Modules().startLines) f();
}

void DiscardPartialSymbols() {
    for (ModuleFn f : Modules().multiScanResets) f();
}

void ResetMultiScanState() {
    ResetRereadHistory();
    DiscardPartialSymbols();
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
    // Drops a running restriction without calling its expiryAction. The enable mask is zero from
    // here on, so it has to be rebuilt before the all-ones value selects it as the active mask.
    MaskState = SymbologyMaskState{};
    ResetRereadHistory();
    BuildSymbologyEnableMask();
    SetActiveSymbologyMask(0xFFFFFFFFu);
}

void ResetAllModules() {
    for (ModuleFn f : Modules().resets) f();
    ResetDecoderState();
}

void ResetDecoders() {
    MaskState = SymbologyMaskState{};
    for (ModuleFn f : Modules().resets) f();
    // Either CodeRss bit loosens the pass limits to 9 and 23, against the 6 and 28 of
    // ResetDecoderState. This follows the module resets so that they cannot overwrite it.
    if (BlockBit(BlockId::CodeRss, 0) || BlockBit(BlockId::CodeRss, 2)) {
        ScanPass.spreadLimit = 9;
        ScanPass.minElements = 23;
    }
    BuildSymbologyEnableMask();
    SetActiveSymbologyMask(0xFFFFFFFFu);
}

}  // namespace qdx
