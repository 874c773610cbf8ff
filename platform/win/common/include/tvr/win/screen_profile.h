// The screen of the simulated device, from its description sim/device.ini:
// ScreenWidth and ScreenHeight (default 240 x 320), TaskbarHeight (taken
// off the bottom of the work area, default 0), LogPixels (default 96) and
// BitsPerPixel (default 16). A screen of 0 x 0 or beyond 4096 x 4096 (or
// any value that is no number in range) is refused: the defaults are kept
// and `problem` says why.
#pragma once

#include <string>

namespace tvr::win {

struct ScreenProfile {
    int width = 240;
    int height = 320;
    int taskbarHeight = 0;
    int logPixels = 96;
    int bitsPerPixel = 16;
    std::string problem;  // empty when the description was taken as it stands

    static constexpr int kMaxSide = 4096;
    // Read anew from the device root's description on every call.
    static ScreenProfile current();
};

}  // namespace tvr::win
