// Lines along a band of bars: a flat tilted PDF417 may leave a region
// that holds only its middle, neither end pattern, so that no line across
// the region's edge pieces reads a codeword. The dark pixels of such a
// region lie in a long thin band along the symbol's rows; lines along the
// band's long axis, laid across the caller's whole image, cross the end
// patterns and read the rows.
#include "image/line_search.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "stacked/pdf417_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qdx {

namespace {

// A band: at least this many dark pixels counted (every other pixel of
// every other row), its length at least 5 times its width and 64 pixels.
constexpr std::int64_t kMinDarkSamples = 100;
constexpr double kMinLengthToWidth = 5.0;
constexpr double kMinBandLength = 64.0;
// Lines 3 caller pixels apart across the band, at most this many.
constexpr std::int32_t kLineSpacing = 3;
constexpr std::int32_t kMaxBandLines = 9;
// Bands steeper than 8 in 1 are read along upright lines.
constexpr double kMaxSlope = 8.0;

bool IsPdfRowCount(std::int32_t r) { return r < -2 && r != kLineStackedProgress; }

}  // namespace

bool FindBarBand(const GreyView& image, BarBand* band) {
    if (image.pixels == nullptr || image.width < 2 || image.height < 2) return false;
    // The threshold halfway between the darkest sample and the mean: the
    // light ground around a symbol's bars holds the mean up.
    std::int64_t sum = 0, samples = 0;
    std::int32_t darkest = 255;
    for (std::int32_t y = 0; y < image.height; y += 2) {
        const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.width;
        for (std::int32_t x = 0; x < image.width; x += 2) {
            sum += row[x];
            darkest = std::min<std::int32_t>(darkest, row[x]);
        }
        samples += (image.width + 1) / 2;
    }
    const auto mean = static_cast<std::int32_t>(sum / samples);
    const std::int32_t t = (mean + darkest) / 2;
    if (mean - darkest < 32) return false;
    std::int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::int32_t y = 0; y < image.height; y += 2) {
        const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.width;
        for (std::int32_t x = 0; x < image.width; x += 2) {
            if (row[x] > t) continue;
            ++n;
            sx += x;
            sy += y;
            sxx += static_cast<std::int64_t>(x) * x;
            syy += static_cast<std::int64_t>(y) * y;
            sxy += static_cast<std::int64_t>(x) * y;
        }
    }
    if (n < kMinDarkSamples) return false;
    const double mx = static_cast<double>(sx) / n, my = static_cast<double>(sy) / n;
    const double a = static_cast<double>(sxx) / n - mx * mx, c = static_cast<double>(syy) / n - my * my;
    const double b = static_cast<double>(sxy) / n - mx * my;
    const double half = (a + c) / 2, root = std::sqrt((a - c) * (a - c) / 4 + b * b);
    const double major = half + root, minor = std::max(half - root, 0.0);
    // A uniform band of length L has a variance of L^2 / 12 along it.
    const double length = std::sqrt(12 * major), width = std::sqrt(12 * minor);
    if (length < kMinBandLength || length < kMinLengthToWidth * width) return false;
    const double angle = std::atan2(2 * b, a - c) / 2;
    *band = BarBand{mx, my, std::cos(angle), std::sin(angle), length, width};
    return true;
}

std::int32_t ScanBarBand() {
    if (WorkingImage.pixels == CallerImage.pixels || ImageLabelDidNotFit() || ImageLineCount >= kFollowUpLineLimit ||
        (GetSymbologyEnableMask() & kMaskPdf417) == 0) {
        return 0;
    }
    BarBand band;
    if (!FindBarBand(WorkingImage, &band)) return 0;
    const double scale = RegionZoomed ? 0.5 : 1.0;
    const double cx = band.x * scale + RegionOrigin.x, cy = band.y * scale + RegionOrigin.y;
    const double width = band.width * scale;
    const bool upright = std::abs(band.uy) > kMaxSlope * std::abs(band.ux);
    const auto slope = upright ? 0 : static_cast<std::int32_t>(std::lround(band.uy / band.ux * 1024));

    const GreyView region = WorkingImage;
    const auto labelEnds = LineLabelEnds;
    const auto stackedEnds = StackedLineEnds;
    WorkingImage = CallerImage;
    SetActiveSymbologyMask(kMaskPdf417);
    std::int32_t r = 0;
    bool searched = false;
    for (std::int32_t k = 0; k < kMaxBandLines && !ImageLabelDidNotFit(); ++k) {
        // 0, +1, -1, +2, -2, ... spacings from the axis.
        const std::int32_t offset = (k + 1) / 2 * (k % 2 == 1 ? 1 : -1) * kLineSpacing;
        if (2 * std::abs(offset) > width + kLineSpacing) break;
        const auto x = static_cast<std::int32_t>(std::lround(cx - band.uy * offset));
        const auto y = static_cast<std::int32_t>(std::lround(cy + band.ux * offset));
        if (x < 0 || y < 0 || x >= CallerImage.width || y >= CallerImage.height) continue;
        std::int32_t line[4] = {x, 0, x, CallerImage.height - 1};
        if (!upright && !ClipLineThroughPoint(x, y, slope, line)) continue;
        r = DecodeImageLines(line[0], line[1], line[2], line[3], kLineFollowUp);
        if (r > 0) break;
        if (IsPdfRowCount(r)) {
            searched = true;
            r = SearchPdfSymbolOnCallerImage(line);
            break;
        }
        r = 0;
    }
    SetActiveSymbologyMask(0xFFFFFFFFu);
    WorkingImage = region;
    LineLabelEnds = labelEnds;
    StackedLineEnds = stackedEnds;
    if (r > 0) return r;
    if (searched && PdfSymbolColumns != 0) PdfPending = 1;
    return 0;
}

}  // namespace qdx
