// The composed device screen: every shown top-level window's surface, in
// z-order, on a plain desktop colour, as whoever reads the screen (tools,
// the viewer, tests) sees it. Each process paints only its own windows'
// surfaces, and a surface is published only when its thread has finished
// painting, so a capture never shows half a repaint.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/platform/window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvr::win {

// The desktop under the windows (R, G, B).
inline constexpr std::uint8_t kDesktopRgb[3] = {0x00, 0x80, 0x80};

struct CaptureOptions {
    std::optional<RECT> rect;  // screen coordinates (default: the screen)
    HWND window = nullptr;     // instead: this window's rectangle
    // The caret as the device's blink shows it at this tick; without it the
    // caret is drawn steady on, as tools and tests want it.
    bool blink = false;
};

struct ScreenCapture {
    RECT area{};  // what was captured, screen coordinates
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width * height pixels, R, G, B, row-major
    // The simulated display's backlight: metadata, never in the pixels.
    bool backlightOn = true;
    std::uint32_t backlightLevel = 0;
    // Surfaces left out (damaged, unreadable), one line each; each also
    // went to the debug output.
    std::vector<std::string> skipped;

    const std::uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// Null with `error` set when the area is empty or off the screen, or the
// window does not exist.
std::optional<ScreenCapture> captureScreen(const CaptureOptions& options = {}, std::string* error = nullptr);

// Point-sampled enlargement, `scale` 1 to 16.
ScreenCapture scaleCapture(const ScreenCapture& capture, int scale);

}  // namespace tvr::win
