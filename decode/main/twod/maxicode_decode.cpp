#include "twod/maxicode_image.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_probes.h"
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

}  // namespace

std::uint32_t MaxicodeDecode() {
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
    if (MaxicodeGridFromSides()) {
        if (sampleAndDecode(*buffer) || refinedAttempt(*buffer)) return succeed();
    }
    MaxicodeCornersFromOrientation(omega, e.a, e.b, fit[2], true);
    if (!MaxicodeGridFromSides()) return 0;
    if (sampleAndDecode(*buffer) || refinedAttempt(*buffer)) return succeed();
    return 0;
}

}  // namespace qdx
