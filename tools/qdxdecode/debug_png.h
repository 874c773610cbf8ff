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
// `corners`, when not null, are the label's eight geometry values (P0
// top-left, P1 top-right, P2 bottom-left, P3 bottom-right), drawn as its
// outline in magenta with a cross on P0.
bool WriteDebugPng(const std::string& path, const std::uint8_t* pixels, long width, long height,
                   const QdxDecodeTrace& trace, bool label, const std::uint16_t* corners, std::string& error);

}  // namespace qdxdecode
