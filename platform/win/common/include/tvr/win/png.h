// PNG files of pixels (libpng): captures, goldens, contact sheets. Pixels
// are written as 8-bit RGB; any PNG is read back as 8-bit RGB (alpha
// dropped, grey widened).
#pragma once

#include "tvr/win/pixels.h"

#include <optional>
#include <string>

namespace tvr::win {

// False with `error` (when not null) set when the file cannot be written
// or the pixels are no picture (no bits, a side of 0 or below, a stride
// shorter than a row).
bool writePng(const std::string& path, const Pixels& pixels, std::string* error);
std::optional<Image> readPng(const std::string& path, std::string* error);

}  // namespace tvr::win
