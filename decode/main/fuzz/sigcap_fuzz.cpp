// libFuzzer target for the signature capture: any request, any label
// corners and extent, any module count, image size and output size. The
// image and the output buffer are exactly as large as described, so that
// any read or write beyond them shows.
//
// Input: bytes 0-19 SigCapParams as the imager driver passes them; 20-35
// the label's eight corner values and 36-39 its extent (LabelRecord
// layout); 40-41 width and 42-43 height (modulo 700 and 520); 44-47 the
// output capacity (modulo 1 MB); 48 the output format; 49-50 the module
// count (modulo 600); 51 the input format (modulo 4); the rest are pixels,
// repeated over the image.
#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "image/sig_capture.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 52) return 0;
    SigCapParams params;
    std::memcpy(&params, data, sizeof params);
    std::uint8_t label[48] = {};
    std::memcpy(label + qdx::label::kGeometry, data + 20, 16);
    std::memcpy(label + qdx::label::kExtent, data + 36, 4);
    const std::uint32_t width = qdx::readLe16(data + 40) % 700, height = qdx::readLe16(data + 42) % 520;
    const std::uint32_t capacity = qdx::readLe32(data + 44) % (1u << 20);
    qdx::LabelModuleCount = qdx::readLe16(data + 49) % 600;

    const std::size_t payload = size - 52;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    auto frame = std::make_unique<std::uint8_t[]>(pixels ? pixels : 1);
    for (std::size_t i = 0; i < pixels; ++i) frame[i] = payload ? data[52 + i % payload] : 0;
    RawDesc in{};
    in.pRawData = frame.get();
    in.nWidth = static_cast<std::uint16_t>(width);
    in.nHeight = static_cast<std::uint16_t>(height);
    in.rawBufferFormat = data[51] % 4;

    std::vector<std::uint8_t> buffer(capacity);
    SigCapImage out{data[48], capacity, capacity ? buffer.data() : nullptr, 0, 0};
    qdx::SngCapture(&in, label, &out, &params);
    return 0;
}
