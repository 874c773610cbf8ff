// The bit matrix into which every 2D decoder samples its modules: 180 x 180
// bits, row-major, the lowest-numbered bit of a byte in its least
// significant bit. 1 is a light module, 0 a dark one.
#pragma once

#include <array>
#include <cstdint>

namespace qdx {

inline constexpr int kModuleMatrixSide = 180;

extern std::array<std::uint8_t, kModuleMatrixSide * kModuleMatrixSide / 8> ModuleMatrix;

// A module outside 0..179 reads as 0 and is never written, so that a
// decoder's wrong grid size cannot reach past the matrix.
int ModuleMatrixGet(int row, int column);
void ModuleMatrixSet(int row, int column, int value);
void ModuleMatrixClear();

// Calls refused because their module lay outside the matrix, since the
// last reset (for tests: a decoder that keeps its symbol inside makes none).
std::uint32_t ModuleMatrixRefusedCalls();
void ResetModuleMatrixRefusedCalls();

}  // namespace qdx
