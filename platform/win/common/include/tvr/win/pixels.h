// A view of 24-bit pixels, shared by the GDI, the window surfaces and the
// PNG files of captures and goldens.
#pragma once

#include <cstdint>
#include <vector>

namespace tvr::win::gdi {

// A view of 24-bit pixels, row-major, 3 bytes a pixel in the order R, G, B.
struct Pixels {
    std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes a row
};

}  // namespace tvr::win::gdi

namespace tvr::win {

using gdi::Pixels;

// Pixels that own their bytes (rows of width * 3).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    Pixels view() { return Pixels{rgb.data(), width, height, width * 3}; }
};

}  // namespace tvr::win
