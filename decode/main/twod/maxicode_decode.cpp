#include "twod/maxicode_image.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_probes.h"
#include "image/region_widen.h"
#include "twod/decode_2d.h"
#include "twod/maxicode.h"

#include <algorithm>
#include <memory>

namespace qdx {

namespace {

using Buffer = std::array<std::uint8_t, kMaxicodeBufferBytes>;

// Samples G0..G3 and decodes; true when the message is in Message2D.
bool sampleAndDecode(Buffer& buffer) {
    const auto& g = MaxicodeState.grid;
    if (!MaxicodeSampleGrid(g[0], g[1], g[2], g[3])) return false;
    MaxicodeReadCodewords(buffer);
    return MaxicodeRsCorrect(buffer) != 0 && MaxicodeDecodeMessage(buffer) != 0;
}

// Step 11: the corners refined in turn, checked, sampled again.
bool refinedAttempt(Buffer& buffer) {
    if (MaxicodeState.steep) return false;
    auto& g = MaxicodeState.grid;
    g[0] = MaxicodeRefineCorner(g[3], g[0], g[1]);
    g[1] = MaxicodeRefineCorner(g[0], g[1], g[2]);
    g[2] = MaxicodeRefineCorner(g[1], g[2], g[3]);
    g[3] = MaxicodeRefineCorner(g[2], g[3], g[0]);
    if (CheckQuadrilateral(g[0], g[1], g[2], g[3]) == 0) return false;
    return sampleAndDecode(buffer);
}

// A binarised-image point in caller pixels.
GeoPoint toPixels(const GeoPoint& p) {
    const std::int32_t d = RegionZoomed ? 4 : 2;
    return {p.x / d + RegionOrigin.x, p.y / d + RegionOrigin.y};
}

std::uint32_t succeed() {
    const auto& g = MaxicodeState.grid;
    LabelCorners corners;
    corners.p[0] = toPixels(g[0]);
    corners.p[1] = toPixels(g[1]);
    corners.p[2] = toPixels(g[3]);
    corners.p[3] = toPixels(g[2]);
    if (Label2D != nullptr) WriteLabelCorners(Label2D, corners);
    LabelModuleCount = 30;
    return 1;
}

// The symbol's extent, the estimated corners moved a quarter further out
// from the centre, does not lie inside the binarised image: on a region of
// the caller's image the region becomes wide enough to hold it. True when
// the working image changed.
bool widenedToSymbol() {
    if (!TwoDRegionActive()) return false;
    const auto& s = MaxicodeState;
    std::int64_t x0 = s.centre.x, y0 = s.centre.y, x1 = x0, y1 = y0;
    for (const GeoPoint& e : s.estimated) {
        const std::int64_t x = s.centre.x + (std::int64_t{e.x} - s.centre.x) * 5 / 4;
        const std::int64_t y = s.centre.y + (std::int64_t{e.y} - s.centre.y) * 5 / 4;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    if (x0 >= 1 && y0 >= 1 && x1 < BinaryImage.width - 1 && y1 < BinaryImage.height - 1) return false;
    const std::int64_t d = RegionZoomed ? 4 : 2;
    auto pixel = [d](std::int64_t v, std::int32_t origin) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>((v < 0 ? v - d + 1 : v) / d + origin, -1, 1 << 16));
    };
    return WidenTwoDRegion(pixel(x0, RegionOrigin.x), pixel(y0, RegionOrigin.y), pixel(x1, RegionOrigin.x) + 1,
                           pixel(y1, RegionOrigin.y) + 1);
}

// One decode of the binarised image; with `mayWiden` a symbol cut by the
// region's border asks for a wider region (*widened) instead.
std::uint32_t decodeBinaryImage(bool mayWiden, bool* widened) {
    auto& s = MaxicodeState;
    s.steep = false;
    if (!MaxicodeFindRingCandidates() || !MaxicodeSelectBullseye()) return 0;
    auto buffer = std::make_unique<Buffer>();

    if (MaxicodeRingPoints(0) < 5 && MaxicodeRingPoints(1) < 5) return 0;
    std::int32_t xs[8], ys[8];
    for (int k = 0; k < s.ringPointCount; ++k) {
        xs[k] = s.ringPoints[static_cast<std::size_t>(k)].x;
        ys[k] = s.ringPoints[static_cast<std::size_t>(k)].y;
    }
    double fit[5];
    if (!MaxicodeFitEllipse(xs, ys, s.ringPointCount, fit, 18)) return 0;
    const MaxicodeEllipse e = MaxicodeEllipseOf(fit[0], fit[1], fit[2]);
    const double lo = std::min(e.a, e.b), hi = std::max(e.a, e.b);
    if (lo <= 0) return 0;
    s.steep = hi / lo > 1.3;

    const std::int32_t omega = MaxicodeFindOrientation(e.a, e.b, fit[2], false);
    if (mayWiden && widenedToSymbol()) {
        *widened = true;
        return 0;
    }
    if (MaxicodeGridFromSides()) {
        if (sampleAndDecode(*buffer) || refinedAttempt(*buffer)) return succeed();
    }
    MaxicodeCornersFromOrientation(omega, e.a, e.b, fit[2], true);
    if (!MaxicodeGridFromSides()) return 0;
    if (sampleAndDecode(*buffer) || refinedAttempt(*buffer)) return succeed();
    return 0;
}

}  // namespace

std::uint32_t MaxicodeDecode() {
    bool widened = false;
    const std::uint32_t r = decodeBinaryImage(true, &widened);
    return widened ? decodeBinaryImage(false, &widened) : r;
}

}  // namespace qdx
