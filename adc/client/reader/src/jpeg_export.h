// The image-to-JPEG export behind TVR_ImageSpecToJpeg (TVRImageJpeg.h).
#pragma once

#include "TVRImageJpeg.h"

#include <array>
#include <cstdint>

namespace k7p {

int imageSpecToJpeg(const void* source, DWORD sourceSize, void* target, DWORD* targetSize, DWORD flags,
                    int quality);

// The grey curve for 8-bit images: round(255 x (v / 255)^0.45).
const std::array<std::uint8_t, 256>& greyCurve();

// The header of an image record as the export reads it.
inline constexpr std::uint32_t kImageRecordHeader = 28;

}  // namespace k7p
