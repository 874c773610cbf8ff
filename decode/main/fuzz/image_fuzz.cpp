// libFuzzer target for the grey-image path: any frame size the caller
// describes (also beyond what the path takes), any pixels, any result size,
// through the image path's own region stage or one that hands the whole
// frame to the binarisation.
//
// Input: bytes 0-1 width, 2-3 height (little-endian, modulo 660 and 500,
// or 1400 with flag bit 4), 4-5 result bytes, byte 6 flags (bit 0
// whole-frame region, bit 1 only QR Code, bit 2 region search off, bit 3
// Code 39 off, bit 4 large frames, bit 5 JPEG); the rest are pixels,
// repeated over the frame. The frame buffer is exactly width x height
// bytes, so that any read beyond it shows. With bit 5 the rest is a JPEG
// file instead, read as qdxdecode reads one (truncated and lying headers
// included) and reduced to fit a frame; width and height are unused.
#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/code128.h"
#include "image/image_driver.h"
#include "raw_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

qdx::RegionStageResult wholeFrame(bool) { return qdx::RegionStageResult::kRegionReady; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        return qdx::Initialize(nullptr, &matched) == 0;
    }();
    if (!initialised || size < 7) return 0;
    static const std::vector<std::uint8_t> factory(qdx::SetupBlock(qdx::BlockId::Code39).begin(),
                                                   qdx::SetupBlock(qdx::BlockId::Code39).end());

    const std::uint8_t flags = data[6];
    // Mostly frames of the engine's size, which run fast; bit 4 lets them
    // grow past the largest frame taken.
    const bool large = flags & 16;
    const std::uint32_t width = qdx::readLe16(data) % (large ? 1400 : 660);
    const std::uint32_t height = qdx::readLe16(data + 2) % (large ? 1400 : 500);
    const std::uint32_t resultBytes = qdx::readLe16(data + 4);
    static const auto ownRegionStage = qdx::ImageHooks().regionStage;
    qdx::ImageHooks().regionStage = flags & 1 ? wholeFrame : ownRegionStage;
    qdx::SetBlockWord(qdx::BlockId::CodeQr, 0, flags & 2 ? 1 : 0);
    // Code 128 on with FNC1 as GS and "]C1" in the data, or off.
    constexpr std::uint16_t kCode128On = qdx::code128::kEnable | qdx::code128::kC1InData | 0x1D;
    qdx::SetBlockWord(qdx::BlockId::Code128, 0, flags & 2 ? 0 : kCode128On);
    qdx::SetBlockByte(qdx::BlockId::ImagerParameters, 0, flags & 4 ? 0 : 1);
    qdx::SetBlockWord(qdx::BlockId::Code39, 0, flags & 8 ? 0 : factory[0] | factory[1] << 8);
    qdx::ResetDecoders();

    const std::size_t payload = size - 7;
    std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::unique_ptr<std::uint8_t[]> frame;
    std::uint32_t frameWidth = width, frameHeight = height;
    if (flags & 32) {
        qdxdecode::GreyImage image;
        std::string error;
        // At most 4 M pixels, so that a run stays fast.
        if (!qdxdecode::ReadJpeg(data + 7, payload, image, error, 1L << 22)) return 0;
        qdxdecode::ReduceToFrame(image, qdx::kMaxFrameWidth, qdx::kMaxFrameHeight);
        frameWidth = static_cast<std::uint32_t>(image.width);
        frameHeight = static_cast<std::uint32_t>(image.height);
        pixels = image.pixels.size();
        frame = std::make_unique<std::uint8_t[]>(pixels ? pixels : 1);
        std::copy(image.pixels.begin(), image.pixels.end(), frame.get());
    } else {
        frame = std::make_unique<std::uint8_t[]>(pixels ? pixels : 1);
        for (std::size_t i = 0; i < pixels; ++i) frame[i] = payload ? data[7 + i % payload] : 0;
    }

    RawDesc in{};
    in.pRawData = frame.get();
    in.nWidth = static_cast<std::uint16_t>(frameWidth);
    in.nHeight = static_cast<std::uint16_t>(frameHeight);
    in.rawBufferFormat = qdx::kFormatGreyImage;
    auto result = std::make_unique<std::uint8_t[]>(resultBytes ? resultBytes : 1);
    const std::uint8_t restart = 0;
    qdx::DecodeBuffer(&in, result.get(), resultBytes, nullptr, &restart, nullptr);
    return 0;
}
