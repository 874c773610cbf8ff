// Preparation of a grey image for the expensive decoders: the most active
// region on a coarse grid, its 2x enlargement for small symbols, and the
// straight edge pieces of the working image with the mean grey level at
// strong edges.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// Pixels of the caller's image; FindCodeRegion gives right and bottom
// inclusive.
struct CodeRegion {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const CodeRegion&) const = default;
};

// The activity grid: 20 x 20 cells stored column by column (cell (c, r) at
// c * 20 + r). A 640 x 480 frame has cells of 32 x 24 pixels; other frames
// divide into 20 x 20 cells in the same way.
inline constexpr int kGridCells = 20;
using ActivityGrid = std::array<std::uint32_t, kGridCells * kGridCells>;

// Region of weak activity that spreads over most of the frame: the middle
// quarter is taken instead.
inline constexpr std::uint32_t kWeakActivity = 699;

// 1 with a region, 0 when the image has none (no activity at all, or a
// frame too small for the grid).
std::uint8_t FindCodeRegion(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                            ActivityGrid& grid, CodeRegion* out);

// The cell rectangle (left, top, right, bottom) around a non-zero seed.
void GrowRegion(int seedRow, int seedColumn, const ActivityGrid& grid, std::array<int, 4>& out);

// Writes the region [left, right) x [top, bottom) of an image of the given
// stride enlarged 2x: (2w) x (2h) bytes, stride 2w. False (nothing written)
// when the region is empty, lies outside the image or does not fit.
bool ZoomRegion2x(std::span<std::uint8_t> destination, const std::uint8_t* pixels, std::int32_t stride,
                  std::int32_t imageHeight, std::int32_t left, std::int32_t top, std::int32_t right,
                  std::int32_t bottom);

// One straight edge piece in working-image pixels; all zero ends a list.
struct EdgePiece {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const EdgePiece&) const = default;
};
inline constexpr std::size_t kMaxEdgePieces = 1024;

// Direction code of a cell that is not an edge, and of a join refused.
inline constexpr std::uint8_t kNoEdge = 63;
std::uint8_t EdgeDirectionCode(std::int32_t dx, std::int32_t dy);
std::uint8_t EdgeLink(std::uint8_t a, std::uint8_t b);  // EdgeLinkTable[a * 64 + b]
extern const std::array<std::uint8_t, 64 * 64> EdgeLinkTable;

struct EdgeAnalysisResult {
    std::int32_t count = 0;      // records written
    std::int32_t meanLevel = 128;  // grey level at strong edges
};

// Edge pieces of a working image with cells of `step` (4 or 2) pixels. The
// work buffer holds the cell maps; `pieces` gets the records and, when
// fewer than its size minus one were found, an all-zero record after them.
// A work buffer too small for the maps gives no pieces and level 128.
EdgeAnalysisResult EdgeAnalysis(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, int step,
                                std::span<std::uint8_t> work, std::span<EdgePiece> pieces);

// Bytes of work buffer EdgeAnalysis needs for an image.
std::size_t EdgeAnalysisWorkBytes(std::int32_t width, std::int32_t height, int step);

}  // namespace qdx
