// Binarisation of the working image for the 2D decoders: every pixel
// becomes four light/dark points of a grid twice as fine, against a
// threshold halfway between the local smoothed level and the image's
// reference level (the mean grey level at strong edges).
#pragma once

#include "image/pixel_loops.h"

#include <cstdint>
#include <span>

namespace qdx {

// Bits of one 2 x 2-coded pixel (set = light): the points (2x, 2y),
// (2x + 1, 2y), (2x, 2y + 1) and (2x + 1, 2y + 1).
enum BinaryCode : std::uint8_t { kCode00 = 1, kCode01 = 2, kCode10 = 4, kCode11 = 8 };

// Bytes the work buffer needs for an image: the smoothed rows are written
// four rows down.
inline constexpr std::size_t BinariseBufferBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height + 4);
}

// Codes every pixel of `image` into `buffer` (BinariseBufferBytes of the
// image at least; row-major, the width as stride). The threshold uses
// `referenceLevel` lowered by `offset`. Rows whose vertical taps reach
// outside the image take the nearest row's smoothed values, so the whole
// image is coded. False (nothing written) when the buffer is too small or
// the image is empty.
bool BinarizeImage2x2(const GreyView& image, std::span<std::uint8_t> buffer, std::int32_t referenceLevel,
                      std::int32_t offset);

// The reference level of an image as the edge analysis measures it with
// its step of 4: the mean of the 3 x 3-smoothed cell values at cells with
// a strong gradient; 128 when there is none.
std::int32_t MeasureEdgeMeanLevel(const GreyView& image);

}  // namespace qdx
