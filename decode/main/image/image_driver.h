// The grey-image decode driver: decides, image by image, how much work to
// spend and in which order. First the middle row for the linear and
// stacked symbologies, then further rows over the image, then the region
// stage, and last the binarisation of the region for the 2D decoders. It
// stops at the first stage that yields a label.
//
// Stages that other components provide are reached through
// ImageStageHooks; a hook left empty skips its stage:
// - regionStage: the region search, the copy or 2x enlargement of the
//   region into ImageWork.region (setting WorkingImage, ImageWork.width and
//   .height, RegionOrigin and RegionZoomed), the edge analysis with the
//   edge-step counter of ImageDriverState and the lines across the edges
//   (through DecodeImageLines). Its result tells the driver whether a
//   region was selected and whether a linear label was read across it;
//   the driver then runs the after-decode step and the zoom-toggle update
//   itself. An edge analysis that measures the reference level stores it
//   with SetEdgeMeanLevel, so that the binarisation knows it belongs to
//   the image at hand.
// - decode2D: the 2D dispatcher over the 2 x 2-coded work buffer.
// - scanParallelLines, scanPdfSymbol, linearLabelOutline: the follow-up
//   searches for stacked symbols and the outline of a linear label.
// - the PDF417 hooks: assembly resets and the counts of the row reader.
#pragma once

#include "qdx/decoder_interface.h"
#include "image/binarise.h"
#include "image/pixel_loops.h"

#include <array>
#include <cstdint>

namespace qdx {

// Per-image work area; the buffers are sized for the largest frame taken.
struct EdgeRecord {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
inline constexpr std::size_t kMaxEdgeRecords = 1024;
inline constexpr std::size_t kImageWorkBytes = BinariseBufferBytes(kMaxImageWidth, kMaxImageHeight);

struct ImageWorkArea {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::array<std::uint8_t, kImageWorkBytes> work{};
    std::array<std::uint8_t, kImageWorkBytes> region{};
    std::array<EdgeRecord, kMaxEdgeRecords + 1> edgeList{};
    const std::uint8_t* callerPixels = nullptr;
};
extern ImageWorkArea ImageWork;

extern GreyView WorkingImage;
extern GreyView CallerImage;
struct RegionOriginRecord {
    std::int16_t x = 0, y = 0;
};
extern RegionOriginRecord RegionOrigin;
extern std::uint8_t RegionZoomed;
extern std::int32_t ImageLineCount;
// No follow-up search (region stage, stacked search, bar band) starts once
// an image has had this many lines.
inline constexpr std::int32_t kFollowUpLineLimit = 500;
extern std::int32_t PdfPending, StackedLineSeen, PdfRowFull, PdfRegionTries;
// The label's ends on the last line that gave them (WorkingImage pixels),
// kNoLineEnds until a line of this image on this working image does.
extern std::array<std::int32_t, 4> LineLabelEnds;
inline constexpr std::array<std::int32_t, 4> kNoLineEnds{-1, -1, -1, -1};
extern std::array<std::int32_t, 4> StackedLineEnds;
extern std::int32_t EdgeSegmentCount;
extern std::int32_t EdgeMeanLevel;
void SetEdgeMeanLevel(std::int32_t level);

struct ImageDriverStateRecord {
    std::int32_t multiScanCounter = 0;  // 0..7; 0 starts with no partial stacked symbol
    std::int32_t edgeStepCounter = 0;   // 0..4
    std::int32_t thresholdOffset = 0;   // 0..15, advanced by 7 per binarisation
    std::uint8_t lastImage2D = 0;
    std::uint8_t zoomToggle = 0;
};
extern ImageDriverStateRecord ImageDriverState;
extern std::int32_t LineDirectionFlag;

enum class RegionStageResult { kNoRegion, kRegionReady, kLinearLabel };

struct ImageStageHooks {
    RegionStageResult (*regionStage)(bool linear) = nullptr;
    // Fills the 2D label of the result's LabelRecord at `label` (symbology,
    // corners, prefix and data in its data area of `capacity` bytes) and
    // returns its length, 0 for none, or -1 when it does not fit; the
    // driver writes length, kind, count and status.
    std::int32_t (*decode2D)(std::uint8_t* label, std::uint32_t capacity) = nullptr;
    std::int32_t (*scanParallelLines)(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) = nullptr;
    std::int32_t (*scanPdfSymbol)(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) = nullptr;
    void (*linearLabelOutline)() = nullptr;
    // Lines along a region's band of bars when no line across its edge
    // pieces read a label.
    std::int32_t (*scanBarBand)() = nullptr;
    void (*pdfResetScanRows)() = nullptr;
    void (*pdfInitBuffers)() = nullptr;
    std::int32_t (*pdfSymbolColumns)() = nullptr;
    void (*clearPdfSymbolColumns)() = nullptr;
    // PDF417 codewords read on the last line; the clear runs before
    // every line.
    std::int32_t (*pdfLineCodewords)() = nullptr;
    void (*clearLineCodewords)() = nullptr;
    // Told of every line sampled, in WorkingImage pixels (for tracing).
    void (*lineSampled)(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) = nullptr;
};
ImageStageHooks& ImageHooks();

// Frames the image path takes: 1 to kMaxImageWidth columns and 2 to
// kMaxImageHeight rows.
bool ImageSizeAccepted(std::uint32_t width, std::uint32_t height);

// Decodes one grey image into the caller's result of resultBytes bytes
// (at least the record header). Returns 0, or kDecodeNoRoom when a label
// was found that does not fit (status 1, nLabels 0).
std::uint32_t DecodeImage(const RawDesc* image, std::uint8_t* result, std::uint32_t resultBytes);

// Line results: > 0 a label of that many bytes; 0 nothing; -255 a stacked
// symbol other than PDF417 in progress; other -k: a PDF417 symbol in
// progress with k codewords read on this line.
inline constexpr std::int32_t kLineStackedProgress = -255;
enum LineMode : std::int32_t { kLineOrdinary = 0, kLineFollowUp = 1, kLineCallerCoordinates = 2 };
std::int32_t DecodeImageLines(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t mode);
std::int32_t DecodeImageLine(const std::uint8_t* samples, std::int32_t count, std::int32_t* start, std::int32_t* end,
                             std::int32_t mode);
std::int32_t FurtherImageLines();
// 1 with the line through (x, y) at slope s (1/1024) across WorkingImage
// in `line`; 0 when the point lies outside.
std::int32_t ClipLineThroughPoint(std::int32_t x, std::int32_t y, std::int32_t slope, std::int32_t line[4]);
// The after-decode step of a linear label read on an image line.
void RunLabelOutline();
// The LabelRecord of the result of the image in hand (nullptr before the
// first image), where the outline writes its corners.
std::uint8_t* ImageResultLabel();
// True once a label of this image did not fit the caller's result: the
// stages stop and the image reports kDecodeNoRoom.
bool ImageLabelDidNotFit();

// The state the driver has when the library is loaded; also the start of
// a new reading (a restart byte set by the caller), so that the first
// frame of a trigger pull is read as the first frame after loading.
void ResetImageDriver();

}  // namespace qdx
