// --debug-png: the frame as the image path saw it, for a person to look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdxdecode {

// Decodes the grey frame once more with the decoder built into the tool
// (same registry key, same KWAL writes, a fresh image path as for the first
// frame) and writes an RGB PNG: the frame in grey, the region in green,
// the rows sampled before the region search in blue, the lines across the
// region in red and the line that read a label in yellow.
bool WriteDebugPng(const std::string& path, const std::uint8_t* pixels, long width, long height,
                   const std::u16string& key, const std::vector<std::vector<std::uint8_t>>& kwalWrites,
                   std::string& error);

}  // namespace qdxdecode
