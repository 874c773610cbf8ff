/*
 * Cuts an area placed relative to a decoded label out of an image and straightens it into the
 * caller's buffer, in grey or in black and white. SngCapture turns the request into two rectangles
 * on one grid, the label's and the area's, and SngMapArea samples the image through the mapping
 * that takes the label rectangle onto the label's corners. For black and white the sampled picture
 * is then binarised at the mean level SngMapArea has just set, so sampling must come first.
 * LabelModuleCount must still belong to the label passed in.
 */
#include "image/sig_capture.h"

#include "qdx/byte_order.h"
#include "engine/linear_core.h"
#include "image/binarise.h"
#include "image/image_driver.h"

#include <algorithm>
#include <limits>

namespace qdx {

namespace {

// Grid coordinates are signed 16-bit: a request whose sizes or offsets
// leave that range is refused rather than wrapped.
bool Fits16(std::int64_t v) { return v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max(); }

// Both rectangles share one grid, so the mapping fitted to the label also holds for the area.
struct Placement {
    GridRect label, area;
};

// The label's rectangle and the area on one axis. `offset` is the area's
// offset from the label's centre, `half` half the label's size.
void PlaceAxis(std::int64_t offset, std::int64_t size, std::int64_t half, std::int64_t span, std::int64_t* labelLow,
               std::int64_t* labelHigh, std::int64_t* areaLow, std::int64_t* areaHigh) {
    // The origin is chosen so that the area starts at 0 or above. With size 100 and half 50, an
    // offset of 20 puts the label at 0 to 100 and the area at 70; an offset of -80 puts the area
    // at 0 and the label at 30 to 130.
    if (offset >= 0) {
        *labelLow = 0;
        *labelHigh = size;
        *areaLow = offset + half;
    } else {
        *labelLow = -(half + offset);
        *labelHigh = half - offset;
        *areaLow = 0;
    }
    *areaHigh = *areaLow + span;
}

void WriteSize(SigCapImage* out, std::int64_t columns, std::int64_t rows) {
    out->columns = static_cast<std::uint16_t>(columns);
    out->rows = static_cast<std::uint16_t>(rows);
}

// The coded picture as 0 and 255; the extra bytes after the picture (one
// row and one column more, as the imager driver reads them) repeat its
// last row and column.
void BlackAndWhite(std::uint8_t* buffer, std::int32_t columns, std::int32_t rows) {
    // The codes come from the work buffer, one byte a pixel, so the grey picture in the caller's
    // buffer can be overwritten in place.
    const std::uint8_t* codes = ImageWork.work.data();
    const std::size_t picture = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    auto bw = [](std::uint8_t code) -> std::uint8_t { return (code & kCode00) ? 255 : 0; };
    for (std::size_t k = 0; k < picture; ++k) buffer[k] = bw(codes[k]);
    const std::size_t lastRow = picture - static_cast<std::size_t>(columns);
    for (std::int32_t c = 0; c < columns; ++c) buffer[picture + static_cast<std::size_t>(c)] = buffer[lastRow + static_cast<std::size_t>(c)];
    // The extra column is stored in one run after the extra row, which leaves the picture's stride
    // unchanged. A 4 x 3 picture takes bytes 0 to 11, its extra row 12 to 15 and its extra column
    // 16 to 19, the last byte repeating the bottom right corner.
    for (std::int32_t r = 0; r <= rows; ++r) {
        const std::int32_t from = std::min(r, rows - 1);
        buffer[picture + static_cast<std::size_t>(columns) + static_cast<std::size_t>(r)] =
            buffer[static_cast<std::size_t>(from) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(columns - 1)];
    }
}

}  // namespace

// Returns 1 when the area was sampled with few enough points outside the image, else 0. Points
// outside leave their bytes in `out` as they were, so the buffer may be partly filled on 0.
int SngMapArea(const GreyView& image, const LabelCorners& corners, std::uint8_t* out, const GridRect& labelRect,
               const GridRect& area) {
    const GeoPoint quad[4] = {corners.p[0], corners.p[1], corners.p[3], corners.p[2]};
    QuadMapping m;
    if (RectToQuadMapping(labelRect.left, labelRect.top, labelRect.right, labelRect.bottom, quad, &m) < 0) return 0;
    const std::int32_t columns = area.right - area.left, rows = area.bottom - area.top;
    const std::int32_t w = image.pixels ? image.width : 0, h = image.pixels ? image.height : 0;
    std::int64_t sum = 0, count = 0, outside = 0;
    // Grid coordinates are 16-bit: with small coefficients the 64-bit form
    // gives the same points faster.
    const bool fast = QuadMappingFits64(m);
    for (std::int32_t v = area.top; v < area.bottom; ++v) {
        std::uint8_t* row = out + static_cast<std::size_t>(v - area.top) * static_cast<std::size_t>(columns);
        for (std::int32_t u = area.left; u < area.right; ++u) {
            std::int32_t x16 = 0, y16 = 0;
            if (fast ? !MapPointSixteenths64(m, u, v, &x16, &y16) : !MapPointSixteenths(m, u, v, &x16, &y16)) continue;
            const std::int32_t x = x16 / 16, y = y16 / 16;
            // The sixteenths are tested for sign because division truncates: -5 / 16 would pass as
            // column 0. The last column and row are refused since the blend below reads the next
            // pixel in both directions.
            if (x16 < 0 || y16 < 0 || x >= w - 1 || y >= h - 1) {
                ++outside;
                continue;
            }
            // Sixteenths are rounded to weights of 0 to 8 eighths. For x16 = 39 the column is 2
            // and the remainder 7 gives wx = 4, so neighbours of 100 and 200 blend to 150. The two
            // weightings multiply to 64, which the shift by 6 removes, with 32 added to round.
            const std::int32_t wx = ((x16 & 15) + 1) >> 1, wy = ((y16 & 15) + 1) >> 1;
            const std::uint8_t* p = image.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x;
            const std::int32_t top = (8 - wx) * p[0] + wx * p[1];
            const std::int32_t bottom = (8 - wx) * p[image.width] + wx * p[image.width + 1];
            const std::int32_t value = (top * (8 - wy) + bottom * wy + 32) >> 6;
            row[u - area.left] = static_cast<std::uint8_t>(value);
            sum += value;
            ++count;
        }
    }
    if (count > 0) SetEdgeMeanLevel(static_cast<std::int32_t>(sum / count));
    // One point in a hundred may fall outside: a 300 x 100 area allows 300, and an area under 100
    // points allows none.
    return outside <= static_cast<std::int64_t>(columns) * rows / 100 ? 1 : 0;
}

std::uint32_t SngCapture(const RawDesc* image, const std::uint8_t* label, SigCapImage* out,
                         const SigCapParams* params) {
    if (image == nullptr) return kSigCapBadFormat;
    if (image->rawBufferFormat == kFormatElementWidths) return kSigCapNoLabel;
    if (image->rawBufferFormat != kFormatGreyImage && image->rawBufferFormat != kFormatRawLinear) return kSigCapBadFormat;
    const std::int64_t modules = LabelModuleCount;
    if (modules < 1) return kSigCapNoLabel;
    if (label == nullptr || out == nullptr || params == nullptr) return kSigCapBadFormat;

    // Scale: the area reaches 2 modules before and 4 beyond the box asked
    // for, in each direction.
    const std::int64_t r = params->Resolution;
    // With a Resolution, a module is that many grid units: 4 units and 50 modules make a label 200
    // wide. Otherwise the label's extent is shared among its modules, multiplying before dividing
    // to keep the fraction: extent 250, 100 modules and XOffset 10 give x = 20, where a module
    // size cut to 2 would give 16.
    std::int64_t lw, lh, x, y, cw, ch;
    if (r != 0) {
        lw = r * modules;
        lh = r * params->Ratio;
        x = r * (params->XOffset - 2);
        y = r * (params->YOffset - 2);
        cw = r * (params->SCWidth + 6);
        ch = r * (params->SCHeight + 6);
    } else {
        const std::int64_t e = readLe32(label + label::kExtent) & 0xFFFF;
        lw = e;
        lh = e * params->Ratio / modules;
        x = e * (params->XOffset - 2) / modules;
        y = e * (params->YOffset - 2) / modules;
        cw = e * (params->SCWidth + 6) / modules;
        ch = e * (params->SCHeight + 6) / modules;
    }
    if (params->RefPosition > 4) return kSigCapNoLabel;
    const std::int64_t hw = (lw + 1) / 2, hh = (lh + 1) / 2;
    // PlaceAxis measures from the label's centre, so offsets taken from a corner are moved by half
    // the label: 1 is top left, 2 top right, 3 bottom right, 4 bottom left, and 0 is the centre
    // itself.
    switch (params->RefPosition) {
        case 1: x -= hw, y -= hh; break;
        case 2: x += hw, y -= hh; break;
        case 3: x += hw, y += hh; break;
        case 4: x -= hw, y += hh; break;
        default: break;
    }
    Placement at;
    std::int64_t ll, lr, lt, lb, al, ar, atop, ab;
    PlaceAxis(x, lw, hw, cw, &ll, &lr, &al, &ar);
    PlaceAxis(y, lh, hh, ch, &lt, &lb, &atop, &ab);
    for (std::int64_t v : {lw, lh, x, y, cw, ch, ll, lr, lt, lb, al, ar, atop, ab})
        if (!Fits16(v)) return kSigCapNoRoom;
    at.label = {static_cast<std::int32_t>(ll), static_cast<std::int32_t>(lt), static_cast<std::int32_t>(lr),
                static_cast<std::int32_t>(lb)};
    at.area = {static_cast<std::int32_t>(al), static_cast<std::int32_t>(atop), static_cast<std::int32_t>(ar),
               static_cast<std::int32_t>(ab)};
    const std::int64_t columns = cw, rows = ch;
    if (columns <= 0 || rows <= 0) {
        WriteSize(out, 0, 0);
        return kSigCapOutside;
    }
    // A null buffer counts as no room. The spare row and column are required for grey output too:
    // 144 x 90 needs 145 * 91 = 13195 bytes.
    const std::int64_t capacity = out->buffer != nullptr ? out->nMaxBytes : 0;
    if ((columns + 1) * (rows + 1) > capacity) return kSigCapNoRoom;
    const bool blackWhite = out->format == kSigCapBlackWhite;
    // The coded picture is made in the work buffer, sized for the largest
    // frame: a request beyond it is refused, whatever the caller's buffer.
    if (blackWhite && BinariseBufferBytes(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows)) >
                          kImageWorkBytes) {
        return kSigCapNoRoom;
    }

    // A raw linear-imager line has no picture: every point falls outside.
    GreyView grey;
    if (image->rawBufferFormat == kFormatGreyImage && image->pRawData != nullptr && image->nWidth >= 2 &&
        image->nHeight >= 2) {
        grey = {static_cast<const std::uint8_t*>(image->pRawData), image->nWidth, image->nHeight};
    }
    const int mapped = SngMapArea(grey, ReadLabelCorners(label), out->buffer, at.label, at.area);
    WriteSize(out, columns, rows);
    if (!mapped) return kSigCapOutside;
    if (blackWhite) {
        ImageWork.width = static_cast<std::uint16_t>(columns);
        ImageWork.height = static_cast<std::uint16_t>(rows);
        const GreyView picture{out->buffer, static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows)};
        // The codes go to the shared work buffer, replacing any binarised picture held there.
        if (!BinarizeImage2x2(picture, ImageWork.work, EdgeMeanLevel, 15)) return kSigCapNoRoom;
        BlackAndWhite(out->buffer, static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows));
    }
    return kSigCapDone;
}

}  // namespace qdx
