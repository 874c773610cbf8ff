// The image transfer: a picture of an area given in modules of the last
// decoded symbol, relative to its centre, cut from the image that symbol
// came from and turned upright. The module size is the symbol's height in
// pixels over the height in modules the caller gives (the ratio).
#include "kit_state.h"

#include <algorithm>
#include <cmath>

namespace oem {
namespace {

// Pictures above this many pixels are refused (16 MB).
constexpr std::uint64_t kMaxPicturePixels = 16u << 20;

struct Axes {
    double ux, uy;  // reading direction
    double vx, vy;  // down the symbol
};

Axes AxesOf(zbar_orientation_t o) {
    switch (o) {
    case ZBAR_ORIENT_RIGHT: return {0, 1, -1, 0};
    case ZBAR_ORIENT_DOWN: return {-1, 0, 0, -1};
    case ZBAR_ORIENT_LEFT: return {0, -1, 1, 0};
    default: return {1, 0, 0, 1};
    }
}

}  // namespace

Status CutPicture(KitState& s, const std::uint32_t block[kXferWords]) {
    s.havePicture = false;
    s.picture.clear();
    if (!s.haveSymbol || s.image.empty()) return kNoImage;
    const std::uint32_t ratio = block[kXferRatio], res = block[kXferResolution];
    const auto x = static_cast<std::int32_t>(block[kXferX]), y = static_cast<std::int32_t>(block[kXferY]);
    const std::uint64_t columns = static_cast<std::uint64_t>(res) * block[kXferWidth];
    const std::uint64_t rows = static_cast<std::uint64_t>(res) * block[kXferHeight];
    if (ratio == 0 || columns == 0 || rows == 0 || columns > 0xFFFF || rows > 0xFFFF ||
        columns * rows > kMaxPicturePixels)
        return kBadArgument;
    const double module = s.symbol.height / ratio;
    if (!(module > 0)) return kNoImage;
    const Axes a = AxesOf(s.symbol.orientation);
    s.picture.resize(static_cast<std::size_t>(columns * rows));
    const double step = 1.0 / res;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const double mv = y + (static_cast<double>(r) + 0.5) * step;
        for (std::uint64_t c = 0; c < columns; ++c) {
            const double mu = x + (static_cast<double>(c) + 0.5) * step;
            const double px = s.symbol.centreX + (mu * a.ux + mv * a.vx) * module;
            const double py = s.symbol.centreY + (mu * a.uy + mv * a.vy) * module;
            const long ix = std::lround(std::floor(px)), iy = std::lround(std::floor(py));
            std::uint8_t v = 255;  // outside the image reads as white paper
            if (ix >= 0 && iy >= 0 && ix < static_cast<long>(s.imageWidth) && iy < static_cast<long>(s.imageHeight))
                v = s.image[static_cast<std::size_t>(iy) * s.imageWidth + static_cast<std::size_t>(ix)];
            s.picture[static_cast<std::size_t>(r * columns + c)] = v;
        }
    }
    if (block[kXferFormat] == 0) {
        // Black and white: split at the middle of the picture's grey range.
        const auto [lo, hi] = std::minmax_element(s.picture.begin(), s.picture.end());
        const int mid = (*lo + *hi + 1) / 2;
        for (auto& p : s.picture) p = p >= mid ? 255 : 0;
    }
    s.havePicture = true;
    return kOk;
}

}  // namespace oem
