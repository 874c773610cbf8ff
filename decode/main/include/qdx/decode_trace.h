// The trace of the image path for a person to look at: the region of the
// last grey frame (when one was found) and every line sampled, in caller
// pixels. Tools turn it on before a decode and read it afterwards through
// the library's exports, which are not among the drivers' thirteen.
#pragma once

#include <cstdint>

inline constexpr int kQdxTraceMaxLines = 256;

// What the image path did with the last frame.
struct QdxDecodeTrace {
    std::uint32_t found;                         // 1 when a region was found
    std::int32_t left, top, right, bottom;       // the region, inclusive
    std::uint32_t zoomed;                        // 1 when the region was read enlarged
    std::int32_t firstRegionLine;                // the first line sampled inside the region, or -1
    std::int32_t lineCount;                      // lines sampled while tracing was on
    std::int32_t lines[kQdxTraceMaxLines][4];    // x0, y0, x1, y1 of each
    std::uint32_t labelModuleCount;              // modules across the last label decoded
};

extern "C" {
// SetDecodeTrace(1) records every line sampled from the next decode on;
// SetDecodeTrace(0) stops it. Returns 0.
using SetDecodeTraceFn = std::uint32_t (*)(std::uint32_t on);
// Copies the trace of the last decode into `out` (of `bytes` bytes, at
// least sizeof(QdxDecodeTrace)). Returns 0, or 1 for a missing or short buffer.
using GetDecodeTraceFn = std::uint32_t (*)(QdxDecodeTrace* out, std::uint32_t bytes);
}
