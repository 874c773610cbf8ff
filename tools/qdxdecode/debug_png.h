// --debug-png: the frame as the image path saw it, for a person to look at.
#pragma once

#include "qdx/decode_trace.h"

#include <cstdint>
#include <string>

namespace qdxdecode {

// Writes an RGB PNG of the grey frame with the decoder's trace of its
// decode drawn on it: the region in green, the rows sampled before the
// region search in blue, the lines across the region in red and, when the
// decode read a label, the line that read it in yellow.
bool WriteDebugPng(const std::string& path, const std::uint8_t* pixels, long width, long height,
                   const QdxDecodeTrace& trace, bool label, std::string& error);

}  // namespace qdxdecode
