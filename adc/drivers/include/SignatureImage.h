// The signature image: the request and reply layout shared by the imager's
// control code, the decode container and the engine wrappers, and the
// container's final touch on the pixels (fewer grey levels, or a brighter
// picture taken in poor light).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tvr::drv {

// The image record: a 28-byte header and the pixels, in one buffer owned by
// the caller. A signature request is nine u32 words over the same start.
struct TVR_IMAGE_SPEC {
    std::uint32_t headerSize;    // 32, set by the caller
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bitsPerPixel;  // 8
    std::uint16_t reserved14;
    std::uint32_t four;          // 4
    std::uint32_t imageBytes;    // pixel bytes that follow
    std::uint32_t capacity;      // room for pixels, set by the caller
    std::uint8_t pixels[4];      // from offset 28; the caller's buffer is longer
};
static_assert(offsetof(TVR_IMAGE_SPEC, bitsPerPixel) == 12 && offsetof(TVR_IMAGE_SPEC, four) == 16);
static_assert(offsetof(TVR_IMAGE_SPEC, imageBytes) == 20 && offsetof(TVR_IMAGE_SPEC, capacity) == 24);
static_assert(offsetof(TVR_IMAGE_SPEC, pixels) == 28);

inline constexpr std::uint32_t kImageHeaderBytes = 28;
inline constexpr std::uint32_t kSignatureRequestBytes = 36;
inline constexpr std::uint32_t kSigInvalidRequest = 0xC3E80011;
inline constexpr std::uint32_t kSigBufferTooSmall = 0xC3E80014;
inline constexpr std::uint32_t kSigRequestMagic = 0x4F;

// Request word i (0 to 8) of a request of kSignatureRequestBytes.
inline std::uint32_t SignatureRequestWord(const TVR_IMAGE_SPEC* request, std::uint32_t i) {
    std::uint32_t w = 0;
    std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(request) + 4 * i, 4);
    return w;
}

// SigCapBPP 1 to 7: 2^bpp levels spread from the darkest to the brightest
// pixel of the picture, each written as a multiple of 256 / levels.
void ReduceSignatureLevels(std::span<std::uint8_t> pixels, std::uint32_t bitsPerPixel);
// SigCapGain: a picture taken at light 64 or less is doubled, at 32 or less
// quadrupled, capped at 255.
void BrightenSignature(std::span<std::uint8_t> pixels, std::uint8_t light);

}  // namespace tvr::drv
