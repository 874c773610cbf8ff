// A grey frame through DecodeBuffer with the AIM format and the image driver
// as it stands (its threshold offset and zoom toggle move on per image): the
// number of labels and the first label's symbology, text and corners.
#pragma once

#include "frame_render.h"
#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "engine/decode_entry.h"
#include "image/geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qdx::testing {

struct GreyFrameRead {
    std::uint32_t labels = 0;
    std::uint16_t symbology = 0;
    std::string text;
    LabelCorners corners;
};

inline GreyFrameRead ReadGreyFrame(const std::uint8_t* pixels, int width, int height) {
    RawDesc in{};
    in.pRawData = const_cast<std::uint8_t*>(pixels);
    in.nWidth = static_cast<std::uint32_t>(width);
    in.nHeight = static_cast<std::uint32_t>(height);
    in.rawBufferFormat = kFormatGreyImage;
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    std::vector<std::uint8_t> result(8192, 0);
    GreyFrameRead r;
    if (DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &kEveryImage) !=
        kDecodeDone)
        return r;
    r.labels = readLe32(result.data() + result::kLabelCount);
    if (r.labels == 0) return r;
    const std::uint8_t* lab = result.data() + result::kLabel;
    r.symbology = readLe16(lab + label::kSymbology);
    r.text.assign(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength));
    r.corners = ReadLabelCorners(lab);
    return r;
}

inline GreyFrameRead ReadGreyFrame(const render::Frame& f) { return ReadGreyFrame(f.pixels.data(), f.width, f.height); }

}  // namespace qdx::testing
