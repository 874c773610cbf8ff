#include "image/region_stage.h"

#include "engine/setup_blocks.h"
#include "image/region_search.h"

#include <algorithm>
#include <cstring>

namespace qdx {

namespace {

ActivityGrid gGrid{};
std::array<EdgePiece, kMaxEdgePieces + 1> gPieces{};
RegionTrace gTrace;

// Small regions (at most 120 x 160) are always enlarged; medium ones with
// fewer than 240 rows on images where the zoom toggle allows it.
constexpr std::int64_t kAlwaysZoomArea = 19200;
constexpr std::int64_t kMaxZoomArea = 57600;
constexpr std::int32_t kMaxZoomRows = 240;
// Lines across at most about 64 pieces.
constexpr std::int32_t kLinesAcrossPieces = 64;

void TraceLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    // The first line of an image starts its trace.
    if (ImageLineCount == 1) gTrace = RegionTrace{};
    if (gTrace.lineCount >= RegionTrace::kMaxLines) return;
    const std::int32_t scale = RegionZoomed ? 2 : 1;
    std::int32_t* out = gTrace.lines[gTrace.lineCount++];
    const std::int32_t line[4] = {x0, y0, x1, y1};
    for (int i = 0; i < 4; ++i) out[i] = line[i] / scale + (i % 2 == 0 ? RegionOrigin.x : RegionOrigin.y);
}

std::int32_t RowOf(std::int64_t fixed) { return static_cast<std::int32_t>((fixed + 512) >> 10); }

}  // namespace

bool EnlargeRegion(std::int32_t w, std::int32_t h, std::uint8_t& zoomToggle) {
    const std::int64_t area = static_cast<std::int64_t>(w) * h;
    if (area <= kAlwaysZoomArea) zoomToggle = 1;
    return zoomToggle != 0 && area <= kMaxZoomArea && h < kMaxZoomRows;
}

void InstallRegionStage() { ImageHooks().regionStage = RegionStage; }

const RegionTrace& LastRegionTrace() { return gTrace; }

void SetLineTrace(bool on) { ImageHooks().lineSampled = on ? TraceLine : nullptr; }

void LineAcrossSegment(const std::int32_t seg[4], std::int32_t line[4]) {
    const std::int64_t x0 = seg[0], y0 = seg[1], x1 = seg[2], y1 = seg[3];
    const std::int32_t w = WorkingImage.width, h = WorkingImage.height;
    auto keep = [&](std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
        // Both ends inside the working image: the sampler takes no others.
        line[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(ax, 0, w - 1));
        line[1] = static_cast<std::int32_t>(std::clamp<std::int64_t>(ay, 0, h - 1));
        line[2] = static_cast<std::int32_t>(std::clamp<std::int64_t>(bx, 0, w - 1));
        line[3] = static_cast<std::int32_t>(std::clamp<std::int64_t>(by, 0, h - 1));
    };
    if (x0 == x1 && y0 == y1) return keep(x0, y0, x1, y1);
    if (x0 == x1) return keep(0, (y0 + y1) >> 1, w - 1, (y0 + y1) >> 1);
    if (y0 == y1) return keep((x0 + x1) >> 1, 0, (x0 + x1) >> 1, h - 1);
    std::int64_t s = ((x0 - x1) << 10) / (y1 - y0);
    // A nearly upright piece has a slope that truncates to 0: read across
    // it along its middle row, as for an upright one.
    if (s == 0) return keep(0, (y0 + y1) >> 1, w - 1, (y0 + y1) >> 1);
    if (s > 920 && s < 1140) s = 1024;
    if (s < -920 && s > -1140) s = -1024;
    const std::int64_t b = ((y0 + y1) << 9) - ((x0 + x1) * s) / 2;
    auto columnAtRow = [&](std::int64_t row) { return ((row << 10) + s / 2 - b) / s; };
    std::int64_t sx = 0, sy = RowOf(b);
    std::int64_t ex = w - 1, ey = RowOf(b + s * (w - 1));
    if (sy < 0 || sy >= h) {
        sy = sy < 0 ? 0 : h - 1;
        sx = columnAtRow(sy);
    }
    if (ey < 0) {
        ex = columnAtRow(0);
        ey = 0;
    } else if (ey >= h) {
        ey = h - 1;
        ex = columnAtRow(ey);
    }
    keep(sx, sy, ex, ey);
}

std::int32_t LinesAcrossRegion() {
    const std::int32_t n = std::min<std::int32_t>(EdgeSegmentCount, static_cast<std::int32_t>(kMaxEdgeRecords));
    if (n < 1) return 0;
    const std::int32_t stride = n / kLinesAcrossPieces + 1;
    const std::int32_t h = WorkingImage.height;
    for (std::int32_t k = 0; k < n; k += stride) {
        const EdgeRecord& e = ImageWork.edgeList[static_cast<std::size_t>(k)];
        const std::int32_t segment[4] = {e.x0, e.y0, e.x1, e.y1};
        std::int32_t line[4];
        LineAcrossSegment(segment, line);
        std::int32_t r = DecodeImageLines(line[0], line[1], line[2], line[3], kLineOrdinary);
        if (r > 0 || ImageLabelDidNotFit()) return r > 0 ? r : 0;
        const std::int32_t middle = (line[1] + line[3]) / 2;
        if (r < -2 && ImageLineCount < kFollowUpLineLimit && middle > h / 4 && middle < 3 * h / 4) {
            const auto& hooks = ImageHooks();
            auto* follow = r == kLineStackedProgress ? hooks.scanParallelLines : hooks.scanPdfSymbol;
            r = follow ? follow(line[0], line[1], line[2], line[3]) : 0;
            if (r > 0) return r;
        }
    }
    return 0;
}

RegionStageResult RegionStage(bool linear) {
    gTrace.found = false;
    gTrace.firstRegionLine = -1;
    CodeRegion region;
    if (!FindCodeRegion(WorkingImage.pixels, WorkingImage.width, WorkingImage.height, gGrid, &region))
        return RegionStageResult::kNoRegion;

    // Whole groups of four pixels; the ends never pass the frame.
    const std::int32_t left = region.left & 0xFFC, top = region.top & 0xFFC;
    const std::int32_t right = std::min((region.right + 2) & 0xFFC, WorkingImage.width);
    const std::int32_t bottom = std::min((region.bottom + 2) & 0xFFC, WorkingImage.height);
    std::int32_t w = right - left, h = bottom - top;
    if (w < 1 || h < 1) return RegionStageResult::kNoRegion;
    RegionOrigin = {static_cast<std::int16_t>(left), static_cast<std::int16_t>(top)};
    auto& st = ImageDriverState;
    const GreyView caller = WorkingImage;
    std::span<std::uint8_t> buffer(ImageWork.region);
    if (EnlargeRegion(w, h, st.zoomToggle) &&
        ZoomRegion2x(buffer, caller.pixels, caller.width, caller.height, left, top, right, bottom)) {
        RegionZoomed = 1;
        w *= 2;
        h *= 2;
    } else {
        for (std::int32_t y = 0; y < h; ++y)
            std::memcpy(buffer.data() + static_cast<std::size_t>(y) * w,
                        caller.pixels + static_cast<std::size_t>(top + y) * caller.width + left, static_cast<std::size_t>(w));
    }
    WorkingImage = {buffer.data(), w, h};
    LineLabelEnds = kNoLineEnds;
    ImageWork.width = static_cast<std::uint16_t>(w);
    ImageWork.height = static_cast<std::uint16_t>(h);
    gTrace.found = true;
    gTrace.left = left;
    gTrace.top = top;
    gTrace.right = right - 1;
    gTrace.bottom = bottom - 1;
    gTrace.zoomed = RegionZoomed != 0;
    gTrace.firstRegionLine = gTrace.lineCount;

    if (linear || BlockBit(BlockId::CodeDtm, 0)) {
        st.edgeStepCounter = (st.edgeStepCounter + 1) % 5;
        const int step = st.edgeStepCounter == 0 && RegionZoomed == 0 ? 2 : 4;
        const EdgeAnalysisResult edges =
            EdgeAnalysis(WorkingImage.pixels, w, h, step, std::span(ImageWork.work), gPieces);
        EdgeSegmentCount = edges.count;
        SetEdgeMeanLevel(edges.meanLevel);
        const auto count = static_cast<std::size_t>(edges.count);
        for (std::size_t i = 0; i < count; ++i)
            ImageWork.edgeList[i] = EdgeRecord{gPieces[i].x0, gPieces[i].y0, gPieces[i].x1, gPieces[i].y1};
        // A full list has no closing record.
        if (count < kMaxEdgeRecords) ImageWork.edgeList[count] = EdgeRecord{};
        // Lines across however few pieces there are: a flat stacked symbol
        // has only its start and stop bars running its whole height and
        // may give fewer than 5 pieces, and those are the lines that find
        // its rows when it is tilted.
        if (linear && EdgeSegmentCount > 0 && LinesAcrossRegion() > 0) return RegionStageResult::kLinearLabel;
        // A region that cuts a flat symbol may hold neither of its end
        // patterns: lines along its band of bars reach them.
        const auto band = ImageHooks().scanBarBand;
        if (linear && band && band() > 0) return RegionStageResult::kLinearLabel;
    }
    return RegionStageResult::kRegionReady;
}

}  // namespace qdx
