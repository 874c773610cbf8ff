/*
 * Rebuilds the working image from the caller's image when a rectangle reaches past the current
 * region, then binarises it for the 2D decoders. The old region is worked out from RegionOrigin,
 * WorkingImage and RegionZoomed, which are replaced only once the new pixels are in the region
 * buffer. The flag set through SetTwoDRegionActive must be on, or the call changes nothing.
 */
#include "image/region_widen.h"

#include "image/binarise.h"
#include "image/geometry.h"
#include "image/image_driver.h"
#include "image/region_search.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace qdx {

namespace {

bool gActive = false;

}  // namespace

bool TwoDRegionActive() { return gActive; }
void SetTwoDRegionActive(bool active) { gActive = active; }

bool WidenTwoDRegion(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    if (!gActive || CallerImage.pixels == nullptr) return false;
    const std::int32_t scale = RegionZoomed ? 2 : 1;
    const std::int32_t oldLeft = RegionOrigin.x, oldTop = RegionOrigin.y;
    // The working size counts enlarged pixels, so a zoomed region is halved: origin 40 and width
    // 200 give a right edge at caller column 140.
    const std::int32_t oldRight = oldLeft + WorkingImage.width / scale, oldBottom = oldTop + WorkingImage.height / scale;
    // Whole groups of four pixels, as the region stage takes them.
    const std::int32_t l = std::max(0, std::min(left, oldLeft)) & ~3, t = std::max(0, std::min(top, oldTop)) & ~3;
    const std::int32_t r = std::min(CallerImage.width, std::max(right, oldRight));
    const std::int32_t b = std::min(CallerImage.height, std::max(bottom, oldBottom));
    if (l >= oldLeft && t >= oldTop && r <= oldRight && b <= oldBottom) return false;
    const std::int32_t w = r - l, h = b - t;
    if (w < 1 || h < 1) return false;

    std::span<std::uint8_t> buffer(ImageWork.region);
    // A copied region stays copied; an enlarged one drops to plain size when its pixels or their
    // binarised form no longer fit.
    bool zoomed = RegionZoomed != 0 &&
                  BinariseBufferBytes(2 * w, 2 * h) <= ImageWork.work.size() &&
                  ZoomRegion2x(buffer, CallerImage.pixels, CallerImage.width, CallerImage.height, l, t, r, b);
    if (!zoomed) {
        for (std::int32_t y = 0; y < h; ++y)
            std::memcpy(buffer.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                        CallerImage.pixels + static_cast<std::size_t>(t + y) * CallerImage.width + l,
                        static_cast<std::size_t>(w));
    }
    const std::int32_t ww = zoomed ? 2 * w : w, wh = zoomed ? 2 * h : h;
    WorkingImage = {buffer.data(), ww, wh};
    ImageWork.width = static_cast<std::uint16_t>(ww);
    ImageWork.height = static_cast<std::uint16_t>(wh);
    RegionOrigin = {static_cast<std::int16_t>(l), static_cast<std::int16_t>(t)};
    RegionZoomed = zoomed ? 1 : 0;
    const std::int32_t offset = zoomed ? ImageDriverState.thresholdOffset + 15 : ImageDriverState.thresholdOffset;
    // This overwrites the work buffer, so positions found in the earlier binary picture no longer
    // apply. On failure the result is still true, because the region has already changed, but no
    // binary image is left.
    if (!BinarizeImage2x2(WorkingImage, ImageWork.work, EdgeMeanLevel, offset)) {
        SetBinaryImage(nullptr, 0, 0, 0);
        return true;
    }
    SetBinaryImage(ImageWork.work.data(), 2 * ww, 2 * wh, 0);
    return true;
}

}  // namespace qdx
