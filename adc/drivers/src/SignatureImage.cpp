/*
 * Adjusts 8-bit grey pixels in place, either down to a few even levels or brighter for a dark
 * scene.
 */
#include "SignatureImage.h"

#include <algorithm>

namespace tvr::drv {

void ReduceSignatureLevels(std::span<std::uint8_t> pixels, std::uint32_t bitsPerPixel) {
    if (pixels.empty() || bitsPerPixel == 0 || bitsPerPixel > 7) return;
    const std::uint32_t levels = 1u << bitsPerPixel;
    const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    const std::uint32_t low = *lo;
    // With pixels from 10 to 210 and 2 bits, step is 50 and unit 64: pixel 120 gives k = 2 and
    // becomes 128, while 210 reaches 4, is capped at 3 and becomes 192.
    const std::uint32_t step = (*hi - low) / levels;
    const std::uint32_t unit = 256 / levels;
    for (std::uint8_t& p : pixels) {
        const std::uint32_t above = p - low;
        // Thresholds step, 2 x step, ... reached, at most levels - 1 (a zero
        // step is reached by every pixel).
        const std::uint32_t k = step == 0 ? levels - 1 : std::min(above / step, levels - 1);
        p = static_cast<std::uint8_t>(unit * k);
    }
}

void BrightenSignature(std::span<std::uint8_t> pixels, std::uint8_t light) {
    if (light > 64) return;
    // Light up to 32 multiplies by 4, 33 to 64 by 2; a pixel of 70 at light 20 would be 280 and is
    // capped at 255.
    const std::uint32_t shift = light <= 32 ? 2 : 1;
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, p << shift));
}

}  // namespace tvr::drv
