/*
 * Takes one capture, checks it, sends it down the path for its format and fills the caller's
 * result record. Element widths go straight to DecodeWidthsInput, a raw line is first turned into
 * widths, and a grey image goes to DecodeImage. The line decoders leave their outcome in
 * CurrentLabel, from which DecodeElementWidths derives the status and the label record. A label of
 * the programming kind is then applied to the setup blocks, which are saved before the call
 * returns. The input kind, options mode and held label are module state, so calls must not
 * overlap.
 */
#include "engine/decode_entry.h"

#include "qdx/byte_order.h"
#include "engine/config_labels.h"
#include "engine/current_label.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/output_stage.h"
#include "engine/setup_blocks.h"
#include "engine/setup_store.h"
#include "image/pixel_loops.h"
#include "engine/utilities.h"
#include "image/image_driver.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qdx {

static_assert(kMaxFrameWidth == kMaxImageWidth && kMaxFrameHeight == kMaxImageHeight,
              "the public frame limits are the image path's");

// Set to kInputNone at the start of a call and to the real kind once the input has passed its
// checks, so input refused by those checks leaves kInputNone behind.
std::uint8_t CurrentInputKind = kInputNone;
std::uint8_t CurrentOptionsMode = kModePlain;

namespace {

std::uint16_t gFormatFlag = 1;
KwalReplyBuffer* gReplyBuffer = nullptr;
// Starts at -1, which matches neither flag value, so the first status report is traced.
int gLastNewlineFlag = -1;

void writeLabelIdentity(std::span<std::uint8_t> label) {
    writeLe16(label.data() + label::kSymbology, CurrentLabel.symbology);
    writeLe16(label.data() + label::kStartX, CurrentLabel.start);
    writeLe16(label.data() + label::kEndX, CurrentLabel.end);
}

// 1 written, 0 does not fit.
int writeLabelRecord(std::span<std::uint8_t> label, std::uint16_t capacity) {
    const auto& l = CurrentLabel;
    const std::uint32_t prefix = LabelPrefixLength();
    // The length must fit both the capacity the caller stated and the span really passed; the
    // prefix counts towards both, as it does in the stored length.
    if (prefix + l.length > capacity || label::kData + prefix + l.length > label.size()) return 0;
    std::uint8_t* data = label.data() + label::kData;
    WriteLabelPrefix(std::span<std::uint8_t>(data, prefix));
    for (std::uint32_t i = 0; i < l.length; ++i) {
        if (l.text) {
            data[prefix + i] = l.text[i];
            continue;
        }
        // A label stored in reverse has direction -1: data 9 and length 3 read places 9, 8 and 7.
        // A place outside the buffer gives a zero byte instead of a stray read.
        const int at = l.data + static_cast<int>(i) * l.direction;
        data[prefix + i] = at >= 0 && at < kCharBufferSize ? DecodedChars[static_cast<std::size_t>(at)] : 0;
    }
    writeLe32(label.data() + label::kLength, prefix + l.length);
    writeLe32(label.data() + label::kKind, l.kind);
    writeLabelIdentity(label);
    return 1;
}

// New-line flag of the linear status record.
std::uint8_t newlineFlag() {
    // The first word of the block can force the flag: 1 gives 0 and 2 gives 1. With another value
    // the flag is 1 only while a restriction is active and its mask is not empty.
    switch (readLe32(SetupBlock(BlockId::LinearImager).data())) {
    case 1: return 0;
    case 2: return 1;
    default: return RestrictionActive() && MaskState.activeMask != 0 ? 1 : 0;
    }
}

void reportLinearStatus(const DecodeOptions& options) {
    if (options.statusBuffer == nullptr || options.statusCapacity < 2) return;
    const std::uint8_t flag = newlineFlag();
    options.statusBuffer[0] = '@';
    options.statusBuffer[1] = flag;
    // DecodeBuffer clears the count before it calls this, so the sum is the number of bytes
    // written for this call.
    if (options.statusBytes) *options.statusBytes += 2;
    if (flag != gLastNewlineFlag) {
        DebugTrace("Newline selected: %d\r\n", flag);
        gLastNewlineFlag = flag;
    }
}


std::array<std::uint16_t, kLinearMaxElements> gLinearWidths{};

// An EAN/UPC label with room for an add-on and its prefix.
std::array<std::uint8_t, label::kData + 128> gHeldLabel{};
// Guards gHeldLabel, whose contents count only while this is set. The first label held stays until
// it is taken or forgotten; later lines do not replace it.
bool gLabelHeld = false;

std::uint16_t decodeLinearImagerInput(std::uint8_t* result, std::uint32_t resultBytes, const std::uint8_t* restart) {
    std::uint16_t count = 0, firstElementFlag = 0;
    LinearImagerToWidths(gLinearWidths, count, firstElementFlag);
    return DecodeWidthsInput(gLinearWidths.data(), count, static_cast<std::uint8_t>(firstElementFlag), result,
                             resultBytes, restart);
}

}  // namespace

// Needs resultBytes of at least kResultReserve, because the capacity comes from an unsigned
// subtraction that would wrap below it. DecodeBuffer turns smaller buffers away before it gets
// here.
std::uint16_t DecodeWidthsInput(std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity,
                                std::uint8_t* result, std::uint32_t resultBytes, const std::uint8_t* restart) {
    writeLe32(result + result::kLabelCount, 0);
    writeLe32(result + result::kStatus, kStatusNothing);
    if (restart && *restart) ResetMultiScanState();
    // Larger buffers than a 16-bit capacity can use are simply not filled.
    const auto capacity = static_cast<std::uint16_t>(std::min<std::uint32_t>(resultBytes - kResultReserve, 0xFFFF));
    std::uint32_t status = kStatusNothing;
    const std::uint16_t r = DecodeElementWidths(
        widths, count, polarity, std::span<std::uint8_t>(result + result::kLabel, resultBytes - result::kLabel),
        capacity, &status);
    writeLe32(result + result::kStatus, status);
    if (status == kStatusPartial || status == kStatusPartialProgress) {
        writeLe16(result + result::kProgress, CurrentLabel.progress);
    }
    // A label that did not fit keeps its kStatusLabel status but leaves the count at 0, so a
    // caller must not read the record on the strength of the status alone.
    if (r == 0 && status == kStatusLabel) writeLe32(result + result::kLabelCount, 1);
    return r;
}

// The order matters: the line is recorded and the stream set up before the decoders run, the
// format function has its say before the length is measured, and the reread filter comes after the
// size check.
std::uint16_t DecodeElementWidths(std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity,
                                  std::span<std::uint8_t> label, std::uint16_t capacity, std::uint32_t* status) {
    gFormatFlag = 1;
    MonitorRecordLine(widths, count, polarity);
    ElementStreamBegin(widths, count, polarity);
    *status = kStatusNothing;
    RunLinearDecoders();
    auto& l = CurrentLabel;
    if (l.decodeState == 1 && l.length != 0 && l.format) {
        // A format function that returns 0 drops the label; the status is still kStatusNothing at
        // this point and the reread filter is not run.
        if (l.format(gFormatFlag) == 0) return 0;
    }
    if (l.decodeState == 1 && LabelPrefixLength() + std::uint32_t{l.length} > capacity) {
        // Reported before the reread filter sees it, so that the caller can
        // read it again with a larger buffer.
        *status = kStatusLabel;
        return kDecodeNoRoom;
    }
    if (CurrentOptionsMode != kModeNoRereadSuppression) SuppressReread();
    // Done before the suppressed mark is acted on, so a label marked as a reread can still be held
    // for the frame. One that does not fit gHeldLabel is not held.
    if (CurrentInputKind == kInputImage && LabelWaitsForAddOn() && !gLabelHeld) {
        gLabelHeld = writeLabelRecord(gHeldLabel, static_cast<std::uint16_t>(gHeldLabel.size() - label::kData)) != 0;
    }
    if (l.suppressed) l.decodeState = 0;
    if (l.decodeState == 1) {
        *status = kStatusLabel;
    } else if (l.decodeState == 2) {
        *status = l.progressFlag ? kStatusPartialProgress : kStatusPartial;
        // A partial symbol gets its symbology and positions but no text or length.
        if (label.size() >= label::kData) writeLabelIdentity(label);
    }
    if (l.decodeState == 1) return writeLabelRecord(label, capacity) ? std::uint16_t{0} : std::uint16_t{kDecodeNoRoom};
    return 0;
}

void ForgetHeldLabel() { gLabelHeld = false; }

bool TakeHeldLabel(std::span<std::uint8_t> label) {
    if (!gLabelHeld) return false;
    // Cleared before the size check, so a label too long for the destination is given up and a
    // second call returns false.
    gLabelHeld = false;
    const std::uint32_t length = readLe32(gHeldLabel.data() + label::kLength);
    if (label::kData + length > label.size()) return false;
    std::memcpy(label.data(), gHeldLabel.data(), label::kData + length);
    return true;
}

// Checks run from cheap to costly, and the input kind is set just before decoding because
// DecodeElementWidths depends on it. A nonzero code from a decode path is returned as it is,
// without status bytes or configuration handling.
std::uint32_t DecodeBuffer(const RawDesc* input, std::uint8_t* result, std::uint32_t resultBytes,
                           KwalReplyBuffer* reply, const std::uint8_t* restart, const DecodeOptions* options) {
    if (input == nullptr || result == nullptr) return kDecodeBadInput;
    gReplyBuffer = reply;
    SetKwalReplyBuffer(reply);
    if (reply) {
        reply->used = 0;
        reply->status = 0;
    }
    // A buffer below the record header gets only the fields that fit.
    const bool headerFits = resultBytes >= kResultReserve;
    if (resultBytes >= result::kStatus + 4) writeLe32(result + result::kStatus, kStatusNothing);
    CurrentInputKind = kInputNone;
    CurrentOptionsMode = options ? static_cast<std::uint8_t>(options->mode) : std::uint8_t{kModePlain};

    const std::uint32_t format = input->rawBufferFormat;
    // An image needs two rows or more and both line formats need exactly one; other combinations
    // are refused.
    const bool image = format == kFormatGreyImage && input->nHeight >= 2;
    const bool rawLine = format == kFormatRawLinear && input->nHeight == 1;
    const bool widthLine = format == kFormatElementWidths && input->nHeight == 1;
    if (!image && !rawLine && !widthLine) return kDecodeBadInput;
    if (input->pRawData == nullptr && input->nWidth != 0) return kDecodeBadInput;
    // The record header must fit before anything is decoded into it.
    if (!headerFits) {
        if (resultBytes >= result::kLabelCount + 4) writeLe32(result + result::kLabelCount, 0);
        return kDecodeNoRoom;
    }

    std::uint16_t r = 0;
    if (!rawLine) SetLinearInputActive(0);
    if (widthLine) {
        // The data is read as 16-bit values, so an odd address is refused before the cast pointer
        // is used.
        if (reinterpret_cast<std::uintptr_t>(input->pRawData) % alignof(std::uint16_t) != 0) return kDecodeBadInput;
        CurrentInputKind = kInputWidths;
        r = DecodeWidthsInput(static_cast<std::uint16_t*>(input->pRawData), input->nWidth, input->polarity, result,
                              resultBytes, restart);
    } else if (rawLine) {
        if (reinterpret_cast<std::uintptr_t>(input->pRawData) % alignof(std::uint16_t) != 0) return kDecodeBadInput;
        // Oversampling doubles a line: longer lines than the work lines
        // hold are refused rather than cut.
        if (!PrepareLinearImagerLine(static_cast<const std::uint16_t*>(input->pRawData), input->nWidth))
            return kDecodeBadInput;
        CurrentInputKind = kInputRawLinear;
        SetLinearInputActive(1);
        r = decodeLinearImagerInput(result, resultBytes, restart);
        // The family chosen after this line cuts the next one.
        SetLinearParameterFamily(newlineFlag());
    } else {
        // Frames larger than the image path's buffers are refused, not
        // read past their end.
        if (!ImageSizeAccepted(input->nWidth, input->nHeight)) return kDecodeBadInput;
        CurrentInputKind = kInputImage;
        // A new reading: nothing collected or varied over earlier frames
        // carries into this one.
        if (restart && *restart) {
            ResetMultiScanState();
            ResetImageDriver();
        }
        r = static_cast<std::uint16_t>(DecodeImage(input, result, resultBytes));
    }
    // Leaving here keeps a label that was not fully delivered from changing the setup.
    if (r != 0) return r;

    if (options) {
        // Cleared whenever options are given, so a call that reports no line status leaves 0
        // instead of an old count.
        if (options->statusBytes) *options->statusBytes = 0;
        if ((CurrentInputKind == kInputWidths || CurrentInputKind == kInputRawLinear) &&
            options->mode == kModeLinearStatus) {
            reportLinearStatus(*options);
        }
    }

    if (readLe32(result + result::kLabelCount) != 0 &&
        readLe32(result + result::kLabel + label::kKind) == kKindProgramming) {
        switch (CheckConfigurationLabel(result, resultBytes)) {
        case 1:
            // The call gets the result record to work on and may change it, so the kind is read
            // again; the applied status is written only if the record is still a programming
            // label.
            if (readLe32(result + result::kLabel + label::kKind) == kKindProgramming) {
                writeLe32(result + result::kStatus, kStatusConfigApplied);
            }
            break;
        case 2: writeLe32(result + result::kStatus, kStatusConfigProtected); break;
        case 3: writeLe32(result + result::kStatus, kStatusConfigFailed); break;
        default: break;
        }
        // Saving and resetting follow a refused or failed label too. The decoders are reset before
        // the save result is tested, so a failed save does not leave them in their earlier state.
        const std::uint32_t saved = SaveSetupBlocks();
        ResetDecoders();
        if (saved != 0) return kDecodeSaveFailed;
    }
    return kDecodeDone;
}

void InitEngine() {
    ResetAllModules();
    LinearImagerInit();
    gFormatFlag = 1;
    ResetRereadHistory();
    MonitorReset();
}

std::int32_t Initialize(const char16_t* keyPath, std::uint8_t* versionMatched) {
    return InitializeFromRegistry(keyPath, versionMatched);
}

}  // namespace qdx
