#include "image/image_driver.h"

#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "engine/linear_core.h"
#include "engine/output_stage.h"
#include "engine/setup_blocks.h"
#include "image/geometry.h"
#include "image/grey_points.h"
#include "image/line_search.h"
#include "image/region_stage.h"
#include "image/region_widen.h"
#include "stacked/micropdf417.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/codablock.h"
#include "twod/decode_2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qdx {

ImageWorkArea ImageWork;
GreyView WorkingImage;
GreyView CallerImage;
RegionOriginRecord RegionOrigin;
std::uint8_t RegionZoomed = 0;
std::int32_t ImageLineCount = 0;
std::int32_t PdfPending = 0, StackedLineSeen = 0, PdfRowFull = 0, PdfRegionTries = 0;
std::array<std::int32_t, 4> LineLabelEnds{};
std::array<std::int32_t, 4> StackedLineEnds{};
std::int32_t EdgeSegmentCount = 0;
std::int32_t EdgeMeanLevel = 0;
ImageDriverStateRecord ImageDriverState;
std::int32_t LineDirectionFlag = 0;

namespace {

constexpr std::int32_t kMinLineSamples = 50;
constexpr std::int32_t kMinActivity = 400;
constexpr std::int32_t kTapSpacing = 2;
constexpr std::uint16_t kMinElementsForRetry = 20;

// The PDF417 assembly is reset and read through its own functions.
ImageStageHooks gHooks{
    .regionStage = RegionStage,
    .decode2D = Decode2DSymbols,
    .scanParallelLines = ScanParallelLines,
    .scanPdfSymbol = ScanPdfSymbol,
    .linearLabelOutline = RunLinearLabelOutline,
    .scanBarBand = ScanBarBand,
    .pdfResetScanRows = CodePdfResetScanRows,
    .pdfInitBuffers = CodePdfInitBuffers,
    .pdfSymbolColumns = [] { return static_cast<std::int32_t>(PdfSymbolColumns); },
    .clearPdfSymbolColumns = [] { PdfSymbolColumns = 0; },
    .pdfLineCodewords = [] { return static_cast<std::int32_t>(PdfLineCodewords); },
    .clearLineCodewords = PdfClearLineCodewords,
};
std::uint8_t* gResult = nullptr;
std::uint32_t gResultBytes = 0;
// Image lines never discard partial multi-scan symbols.
const std::uint8_t kNoRestart = 0;
std::int32_t gLineCounter = 0;  // modulo 3, across images
bool gNoRoom = false;
// The image whose reference level EdgeMeanLevel holds.
std::uint32_t gImageSerial = 0;
std::uint32_t gEdgeLevelSerial = 0;
SampleLine gSamples{};

std::uint32_t resultStatus() { return readLe32(gResult + result::kStatus); }
std::uint32_t resultLabels() { return readLe32(gResult + result::kLabelCount); }
std::uint32_t labelLength() { return readLe32(gResult + result::kLabel + label::kLength); }
void clearGeometry() { ClearLabelCorners(gResult + result::kLabel); }

// Whether a row of a stacked symbol has been read on a line of this image.
// Rows collected over earlier frames of a reading complete a symbol only
// while each frame shows more of it: an image with none ends the symbol.
bool gStackedRowsSeen = false;

bool lineReadStackedRow() {
    return MicroPdfState.lastItems != 0 || PdfLineCodewords != 0 || CurrentLabel.multiLineId != 0 ||
           CurrentLabel.decodeState == 2;
}

// A PDF417 or MicroPDF417 label that rows of earlier frames completed on a
// line of this image that holds none of it (the decode waits some lines
// after the last row).
bool completedByEarlierFrames() {
    if (gStackedRowsSeen || resultLabels() == 0 || lineReadStackedRow()) return false;
    const std::uint16_t symbology = readLe16(gResult + result::kLabel + label::kSymbology);
    return symbology == kSymPdf417 || symbology == kSymMicroPdf417;
}

// An Interleaved 2 of 5 label read on a line of this frame, held while
// the frame's further lines are read. Its start pattern is four narrow
// elements, which every pair whose bars and spaces both end in two narrow
// elements also holds: a line that enters the symbol across its bars'
// ends, past such a pair, reads a start there with the ground beside the
// symbol for its quiet zone, and gives a label short of its first pairs.
// A later line of the frame that reads the same symbol longer, holding
// the held digits at a pair boundary, gives the label; anything else
// leaves the held one, which the frame then reports.
void afterLinearLabel();

struct HeldItf {
    bool held = false;
    bool restored = false;      // the result holds it again, corners and all
    std::uint32_t prefix = 0;   // identifier bytes in front of the digits
    std::array<std::uint8_t, label::kData + 64> record{};
};
HeldItf gItf;
// Whether LineLabelEnds were found on the line decoded last.
bool gLineEndsFresh = false;

std::uint32_t recordBytes() { return static_cast<std::uint32_t>(label::kData) + labelLength(); }

// Whether the label in the result is the held one read longer.
bool extendsHeldItf() {
    const std::uint8_t* now = gResult + result::kLabel + label::kData;
    const std::uint8_t* held = gItf.record.data() + label::kData;
    const std::uint32_t nowLength = labelLength(), heldLength = readLe32(gItf.record.data() + label::kLength);
    const std::uint32_t p = gItf.prefix;
    if (nowLength <= heldLength || heldLength < p || std::memcmp(now, held, p) != 0) return false;
    const std::uint32_t digits = heldLength - p;
    for (std::uint32_t at = p; at + digits <= nowLength; at += 2) {
        if (std::memcmp(now + at, held + p, digits) == 0) return true;
    }
    return false;
}

void restoreHeldItf() {
    std::memcpy(gResult + result::kLabel, gItf.record.data(),
                label::kData + readLe32(gItf.record.data() + label::kLength));
    writeLe32(gResult + result::kLabelCount, 1);
    writeLe32(gResult + result::kStatus, kStatusLabel);
    gItf.held = false;
    gItf.restored = true;
}

// The grey level at a point: its mean with its four neighbours, within
// the working image.
std::int32_t greyAt(std::int32_t x, std::int32_t y) {
    const auto at = [](std::int32_t px, std::int32_t py) {
        const GreyView& v = WorkingImage;
        return grey::Grey(v, {std::clamp(px, 0, v.width - 1), std::clamp(py, 0, v.height - 1)});
    };
    return (at(x, y) * 4 + at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 8;
}

// Whether the quiet zones of the Interleaved 2 of 5 label just read stay
// clear beside the line as well: four modules to either side of it, from
// two to eight modules past each end, the grey level varies by less than
// half the symbol's contrast on the line. A line through the bars' ends
// has the symbol beside its false quiet zone.
bool itfQuietZonesClear() {
    if (!gLineEndsFresh || WorkingImage.pixels == nullptr) return true;
    const double sx = LineLabelEnds[0], sy = LineLabelEnds[1], ex = LineLabelEnds[2], ey = LineLabelEnds[3];
    const double length = std::hypot(ex - sx, ey - sy);
    const std::uint32_t digits = labelLength() > gItf.prefix ? labelLength() - gItf.prefix : 0;
    if (digits < 2 || length < 1) return true;
    // Wide elements of three modules: nine modules a digit, nine for the
    // start and stop patterns.
    const double module = length / (9.0 * digits + 9.0);
    const double ux = (ex - sx) / length, uy = (ey - sy) / length;
    const auto grey = [](double x, double y) {
        return greyAt(static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y)));
    };
    std::int32_t low = 255, high = 0;
    for (int k = 0; k <= 64; ++k) {
        const std::int32_t g = grey(sx + (ex - sx) * k / 64, sy + (ey - sy) * k / 64);
        low = std::min(low, g);
        high = std::max(high, g);
    }
    const std::int32_t contrast = high - low;
    const double step = std::max(0.5, module / 2);
    for (const double end : {0.0, 1.0}) {
        const double px = end == 0.0 ? sx : ex, py = end == 0.0 ? sy : ey, out = end == 0.0 ? -1.0 : 1.0;
        for (const double side : {-4.0, 4.0}) {
            std::int32_t lo = 255, hi = 0;
            for (double t = 2 * module; t <= 8 * module; t += step) {
                const double x = px + out * t * ux - side * module * uy, y = py + out * t * uy + side * module * ux;
                if (x < 0 || y < 0 || x > WorkingImage.width - 1 || y > WorkingImage.height - 1) continue;
                const std::int32_t g = grey(x, y);
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
            if (hi > lo && 2 * (hi - lo) > contrast) return false;
        }
    }
    return true;
}

// A line's result after the rule above: 0 while an Interleaved 2 of 5
// label is held and the frame's lines go on.
std::int32_t settleItf(std::int32_t r) {
    if (r <= 0 || gNoRoom || resultLabels() == 0) return r;
    const std::uint16_t symbology = readLe16(gResult + result::kLabel + label::kSymbology);
    if (gItf.held) {
        if (symbology == kSymInterleaved25 && extendsHeldItf()) {
            gItf.held = false;
            return r;
        }
        const std::uint32_t heldBytes = label::kData + readLe32(gItf.record.data() + label::kLength);
        if (symbology == kSymInterleaved25 && recordBytes() == heldBytes &&
            std::memcmp(gResult + result::kLabel + label::kData, gItf.record.data() + label::kData,
                        heldBytes - label::kData) == 0) {
            // The same read again: the lines go on.
            writeLe32(gResult + result::kLabelCount, 0);
            writeLe32(gResult + result::kStatus, kStatusNothing);
            return 0;
        }
        restoreHeldItf();
        return static_cast<std::int32_t>(labelLength());
    }
    if (symbology != kSymInterleaved25 || recordBytes() > gItf.record.size()) return r;
    gItf.prefix = LabelPrefixLength();
    if (itfQuietZonesClear()) return r;
    // Its corners come from this line, outlined before later lines move on.
    afterLinearLabel();
    std::memcpy(gItf.record.data(), gResult + result::kLabel, recordBytes());
    gItf.held = true;
    writeLe32(gResult + result::kLabelCount, 0);
    writeLe32(gResult + result::kStatus, kStatusNothing);
    return 0;
}

// One element line through the decode entry's width path; true when it
// gave a label or a stacked symbol in progress.
bool decodeElementLine(std::uint8_t polarity) {
    // The widths are read, not changed, by a decode: a second one sees the
    // same line.
    MicroPdfState.lastItems = 0;
    std::uint16_t r = DecodeWidthsInput(ImageElementLine.data(), ImageElementCount, polarity, gResult,
                                        gResultBytes, &kNoRestart);
    if (r != kDecodeNoRoom && completedByEarlierFrames()) {
        // That symbol is finished and not this frame's: the line is read
        // again for what it holds itself.
        r = DecodeWidthsInput(ImageElementLine.data(), ImageElementCount, polarity, gResult, gResultBytes,
                              &kNoRestart);
    }
    if (lineReadStackedRow()) gStackedRowsSeen = true;
    if (r == kDecodeNoRoom) gNoRoom = true;
    const std::uint32_t status = resultStatus();
    return !gNoRoom && (resultLabels() != 0 || status == kStatusPartial || status == kStatusPartialProgress);
}

// The label's start and end, from interpolated samples back to line
// samples; the line's result.
std::int32_t finishLine(std::int32_t scale, std::int32_t* start, std::int32_t* end) {
    const std::uint8_t* lab = gResult + result::kLabel;
    *start = (scale / 2 + readLe16(lab + label::kStartX)) / scale;
    *end = (scale / 2 + readLe16(lab + label::kEndX)) / scale;
    if (resultLabels() != 0) return static_cast<std::int32_t>(labelLength());
    if (readLe16(lab + label::kSymbology) == kSymPdf417) {
        return gHooks.pdfLineCodewords ? -gHooks.pdfLineCodewords() : 0;
    }
    return kLineStackedProgress;
}

std::int32_t pdfSymbolColumns() { return gHooks.pdfSymbolColumns ? gHooks.pdfSymbolColumns() : 0; }

// The stacked follow-up after a line that found part of a stacked symbol.
std::int32_t followUp(std::int32_t r, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    if (r == kLineStackedProgress) return gHooks.scanParallelLines ? gHooks.scanParallelLines(x0, y0, x1, y1) : 0;
    return gHooks.scanPdfSymbol ? gHooks.scanPdfSymbol(x0, y0, x1, y1) : 0;
}

void afterLinearLabel() {
    ImageDriverState.lastImage2D = 0;
    RunLabelOutline();
}

// The 2D stage on the selected region. Returns true when it ended the
// image (a label, or one that did not fit).
bool twoDimensionalStage() {
    auto& st = ImageDriverState;
    st.thresholdOffset = (st.thresholdOffset + 7) % 16;
    // The edge analysis may not have run on this image (it runs only for
    // the linear symbologies and Data Matrix): measure the level here
    // rather than binarise against another image's.
    if (gEdgeLevelSerial != gImageSerial) SetEdgeMeanLevel(MeasureEdgeMeanLevel(WorkingImage));
    const std::int32_t offset = RegionZoomed ? st.thresholdOffset + 15 : st.thresholdOffset;
    if (!BinarizeImage2x2(WorkingImage, ImageWork.work, EdgeMeanLevel, offset)) return false;
    if (!gHooks.decode2D) return false;
    const std::uint32_t capacity = gResultBytes - kResultReserve;
    SetTwoDRegionActive(true);
    const std::int32_t r = gHooks.decode2D(gResult + result::kLabel, capacity);
    SetTwoDRegionActive(false);
    if (r < 0 || static_cast<std::uint32_t>(r) > capacity) {
        writeLe32(gResult + result::kStatus, kStatusLabel);
        writeLe32(gResult + result::kLabelCount, 0);
        gNoRoom = true;
        return true;
    }
    if (r == 0) return false;
    writeLe32(gResult + result::kLabel + label::kLength, static_cast<std::uint32_t>(r));
    writeLe32(gResult + result::kLabel + label::kKind, kKindOrdinary);
    writeLe32(gResult + result::kLabelCount, 1);
    writeLe32(gResult + result::kStatus, kStatusLabel);
    st.lastImage2D = 1;
    if (RegionZoomed) st.zoomToggle = 1;
    return true;
}

std::uint32_t noRoom() {
    writeLe32(gResult + result::kStatus, kStatusLabel);
    writeLe32(gResult + result::kLabelCount, 0);
    return kDecodeNoRoom;
}

}  // namespace

ImageStageHooks& ImageHooks() { return gHooks; }

std::uint8_t* ImageResultLabel() { return gResult ? gResult + result::kLabel : nullptr; }

void SetEdgeMeanLevel(std::int32_t level) {
    EdgeMeanLevel = level;
    gEdgeLevelSerial = gImageSerial;
}

bool ImageSizeAccepted(std::uint32_t width, std::uint32_t height) {
    return width >= 1 && height >= 2 && width <= static_cast<std::uint32_t>(kMaxImageWidth) &&
           height <= static_cast<std::uint32_t>(kMaxImageHeight);
}

bool ImageLabelDidNotFit() { return gNoRoom; }

void ResetImageDriver() {
    ImageDriverState = {};
    LineDirectionFlag = 0;
    gLineCounter = 0;
    EdgeMeanLevel = 0;
    gEdgeLevelSerial = 0;
    gImageSerial = 0;
}

namespace {

std::uint32_t decodeFrame(const RawDesc* image, std::uint8_t* result, std::uint32_t resultBytes) {
    if (image == nullptr || result == nullptr || image->pRawData == nullptr || resultBytes < kResultReserve ||
        !ImageSizeAccepted(image->nWidth, image->nHeight)) {
        return kDecodeBadInput;
    }
    auto& st = ImageDriverState;
    gResult = result;
    gResultBytes = resultBytes;

    gNoRoom = false;
    ++gImageSerial;
    if (gImageSerial == 0) ++gImageSerial;
    writeLe32(result + result::kLabelCount, 0);
    RegionZoomed = 0;
    RegionOrigin = {};
    st.zoomToggle = st.zoomToggle == 0 ? 1 : 0;

    const bool linear = GetSymbologyEnableMask() != 0;
    const bool twoD =
        BlockBit(BlockId::CodeQr, 0) || BlockBit(BlockId::CodeDtm, 0) || BlockBit(BlockId::Maxicode, 0);

    const auto* pixels = static_cast<const std::uint8_t*>(image->pRawData);
    WorkingImage = {pixels, image->nWidth, image->nHeight};
    CallerImage = WorkingImage;
    ImageWork.width = image->nWidth;
    ImageWork.height = image->nHeight;
    ImageWork.callerPixels = pixels;
    PdfPending = 0;
    if (gHooks.clearPdfSymbolColumns) gHooks.clearPdfSymbolColumns();
    PdfRegionTries = 3;
    clearGeometry();
    // Line ends belong to the image and the working image they were found
    // on: a label completed by a line that gives none has no outline
    // unless an earlier line of this image gave its row's ends.
    LineLabelEnds = kNoLineEnds;

    if (st.multiScanCounter == 0) {
        if (gHooks.pdfResetScanRows) gHooks.pdfResetScanRows();
        if (gHooks.pdfInitBuffers) gHooks.pdfInitBuffers();
        CodeCdbReset();
    }
    st.multiScanCounter = (st.multiScanCounter + 1) % 8;
    ImageLineCount = 0;

    const std::int32_t w = WorkingImage.width, h = WorkingImage.height;
    SetActiveSymbologyMask(0x80000000u);
    std::int32_t r = DecodeImageLines(0, h / 2, w - 1, h / 2, kLineOrdinary);
    SetActiveSymbologyMask(0xFFFFFFFFu);
    if (gNoRoom) return noRoom();
    if (r > 0) {
        afterLinearLabel();
        return kDecodeDone;
    }

    if (linear && st.lastImage2D == 0) {
        r = FurtherImageLines();
        if (gNoRoom) return noRoom();
        if (r > 0) {
            afterLinearLabel();
            return kDecodeDone;
        }
    }

    if (BlockBit(BlockId::ImagerParameters, 0) && gHooks.regionStage) {
        const RegionStageResult region = gHooks.regionStage(linear);
        if (gNoRoom) return noRoom();
        if (region == RegionStageResult::kLinearLabel) {
            afterLinearLabel();
            if (!RegionZoomed) st.zoomToggle = 1;
            return kDecodeDone;
        }
        if (region == RegionStageResult::kRegionReady && twoD && PdfPending == 0 && !gItf.held &&
            twoDimensionalStage()) {
            return gNoRoom ? kDecodeNoRoom : kDecodeDone;
        }
    }

    writeLe32(result + result::kStatus, kStatusNothing);
    writeLe32(result + result::kLabelCount, 0);
    return kDecodeDone;
}

}  // namespace

std::uint32_t DecodeImage(const RawDesc* image, std::uint8_t* result, std::uint32_t resultBytes) {
    gStackedRowsSeen = false;
    ForgetHeldLabel();
    gItf = HeldItf{};
    std::uint32_t r = decodeFrame(image, result, resultBytes);
    // No line of the frame read the held Interleaved 2 of 5 label longer.
    if (r == kDecodeDone && gItf.held && resultLabels() == 0) restoreHeldItf();
    gItf = HeldItf{};
    if (r != kDecodeBadInput && !gStackedRowsSeen) DiscardPartialSymbols();
    // A label that waited for an add-on none of the frame's lines read
    // stands alone: the whole frame was its further reads.
    if (r == kDecodeDone && resultLabels() == 0 &&
        TakeHeldLabel(std::span<std::uint8_t>(result + result::kLabel, resultBytes - result::kLabel))) {
        writeLe32(result + result::kLabelCount, 1);
        writeLe32(result + result::kStatus, kStatusLabel);
    }
    ForgetHeldLabel();
    return r;
}

namespace {

std::int32_t decodeImageLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t mode) {
    ++ImageLineCount;
    gLineEndsFresh = false;
    if (gResult == nullptr || gNoRoom) return 0;
    if (mode == kLineCallerCoordinates &&
        (std::min(x0, x1) < 0 || std::max(x0, x1) >= WorkingImage.width)) {
        // A vertical line outside the image has no slope to clip along.
        if (x0 == x1) return 0;
        std::int32_t line[4];
        const auto slope = static_cast<std::int32_t>((static_cast<std::int64_t>(y1 - y0) << 10) / (x1 - x0));
        if (ClipLineThroughPoint((x0 + x1 + 1) >> 1, (y0 + y1 + 1) >> 1, slope, line)) {
            x0 = line[0];
            y0 = line[1];
            x1 = line[2];
            y1 = line[3];
        }
    }
    if (LineDirectionFlag == 0) {
        LineDirectionFlag = 1;
        std::swap(x0, x1);
        std::swap(y0, y1);
    } else {
        LineDirectionFlag = 0;
    }
    const std::int32_t n = SampleImageLine(WorkingImage, x0, y0, x1, y1, gSamples);
    if (gHooks.lineSampled) gHooks.lineSampled(x0, y0, x1, y1);
    std::int32_t start = 0, end = 0;
    const std::int32_t r = DecodeImageLine(gSamples.data(), n, &start, &end, mode);
    if (mode == kLineCallerCoordinates || r == 0) return r;

    StackedLineSeen = 0;
    PdfRowFull = 0;
    if (!(start > 0 && start < n && end > 0 && end < n)) return r;
    const bool pdfRow = r < 0 && r != kLineStackedProgress;
    if (pdfRow) {
        if (start <= end) {
            start += 4;
            end += 4;
        } else {
            start -= 4;
            end -= 4;
        }
        StackedLineSeen = 1;
        if (pdfSymbolColumns() == -r) PdfRowFull = 1;
    }
    const std::int64_t dx = x1 - x0, dy = y1 - y0;
    auto point = [&](std::int32_t i, std::int32_t* out) {
        out[0] = static_cast<std::int32_t>(x0 + i * dx / n);
        out[1] = static_cast<std::int32_t>(y0 + i * dy / n);
    };
    point(start, &LineLabelEnds[0]);
    point(end, &LineLabelEnds[2]);
    gLineEndsFresh = true;
    if (pdfRow) StackedLineEnds = LineLabelEnds;
    return r;
}

}  // namespace

std::int32_t DecodeImageLines(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t mode) {
    return settleItf(decodeImageLine(x0, y0, x1, y1, mode));
}

std::int32_t DecodeImageLine(const std::uint8_t* samples, std::int32_t count, std::int32_t* start, std::int32_t* end,
                             std::int32_t mode) {
    if (samples == nullptr || count < kMinLineSamples || gResult == nullptr) return 0;
    const std::span<const std::uint8_t> line(samples, static_cast<std::size_t>(std::min<std::int32_t>(
                                                          count, static_cast<std::int32_t>(kMaxLineSamples))));
    writeLe32(gResult + result::kLabelCount, 0);
    if (gHooks.clearLineCodewords) gHooks.clearLineCodewords();

    gLineCounter = (gLineCounter + 1) % 3;
    bool times4 = gLineCounter != 0;
    if (pdfSymbolColumns() >= 15) {
        gLineCounter = 1;
        times4 = true;
    }

    if (!times4) {
        if (Interpolate2x(line) < kMinActivity) return 0;
        if (decodeElementLine(ExtractElements(kTapSpacing))) return finishLine(2, start, end);
        if (gNoRoom || ImageElementCount <= kMinElementsForRetry) return 0;
        Smooth1x(line);
        if (decodeElementLine(ExtractElements(kTapSpacing))) return finishLine(1, start, end);
        return 0;
    }

    if (Interpolate4x(line) < kMinActivity) return 0;
    const std::uint8_t polarity = ExtractElements(kTapSpacing);
    if (decodeElementLine(polarity)) return finishLine(4, start, end);
    if (gNoRoom || ImageElementCount <= kMinElementsForRetry || mode != kLineOrdinary ||
        !BlockBit(BlockId::Code39, 0)) {
        return 0;
    }
    if (Code39BlurPass(kTapSpacing) == 0) return 0;
    SetActiveSymbologyMask(kMaskCode39);
    if (DecodeWidthsInput(ImageElementLine.data(), ImageElementCount, polarity, gResult, gResultBytes, &kNoRestart) ==
        kDecodeNoRoom) {
        gNoRoom = true;
    }
    SetActiveSymbologyMask(0xFFFFFFFFu);
    *start = 0;
    *end = 0;
    return !gNoRoom && resultLabels() != 0 ? static_cast<std::int32_t>(labelLength()) : 0;
}

std::int32_t FurtherImageLines() {
    const std::int32_t w = WorkingImage.width, h = WorkingImage.height;
    const bool regionSearch = BlockBit(BlockId::ImagerParameters, 0);
    std::int32_t increment = regionSearch ? 5 : 1;
    const std::int32_t growth = regionSearch ? 2 : 1;
    const std::int32_t limit = regionSearch ? h >> 2 : (h >> 1) - 1;
    if (limit < 1) return 0;
    bool followed = false;
    // One line and, once per call, the stacked follow-up it asks for.
    auto tryRow = [&](std::int32_t y) -> std::int32_t {
        std::int32_t r = DecodeImageLines(0, y, w - 1, y, kLineOrdinary);
        if (r > 0 || gNoRoom) return r;
        if (!followed && r < -2) {
            followed = true;
            r = followUp(r, 0, y, w - 1, y);
            if (r > 0) return r;
        }
        return 0;
    };
    for (std::int32_t offset = 0; offset < limit; offset += increment, increment += growth) {
        std::int32_t y = offset + (h >> 1);
        if (y < h) {
            LineDirectionFlag = LineDirectionFlag == 0 ? 1 : 0;
            const std::int32_t r = tryRow(y);
            if (r > 0) return r;
            if (gNoRoom) return 0;
        }
        y = (h >> 1) - offset - 1;
        if (y > 0) {
            const std::int32_t r = tryRow(y);
            if (r > 0) return r;
            if (gNoRoom) return 0;
        }
    }
    return 0;
}

std::int32_t ClipLineThroughPoint(std::int32_t x, std::int32_t y, std::int32_t slope, std::int32_t line[4]) {
    const std::int32_t w = WorkingImage.width, h = WorkingImage.height;
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    const std::int64_t s = slope;
    const std::int64_t b = (static_cast<std::int64_t>(y) << 10) - x * s;
    auto settle = [&](std::int64_t ex, std::int64_t row, std::int32_t* out) {
        if (row < 0 || row >= h) {
            row = row < 0 ? 0 : h - 1;
            ex = s != 0 ? ((row << 10) + s / 2 - b) / s : ex;
        }
        out[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(ex, 0, w - 1));
        out[1] = static_cast<std::int32_t>(row);
    };
    settle(0, (b + 512) >> 10, &line[0]);
    settle(w - 1, ((w - 1) * s + b + 512) >> 10, &line[2]);
    return 1;
}

void RunLabelOutline() {
    // A held label given back has the corners of the line that read it.
    if (PdfPending != 0 || gResult == nullptr || gItf.restored) return;
    // The line positions are not image points: the geometry holds only
    // what the outline writes.
    clearGeometry();
    if (gHooks.linearLabelOutline) gHooks.linearLabelOutline();
}

}  // namespace qdx
