// The bit matrix into which every 2D decoder samples its modules: 180 x 180
// bits, row-major, the lowest-numbered bit of a byte in its least
// significant bit. 1 is a light module, 0 a dark one.
#pragma once

#include <array>
#include <cstdint>

namespace qdx {

inline constexpr int kModuleMatrixSide = 180;

extern std::array<std::uint8_t, kModuleMatrixSide * kModuleMatrixSide / 8> ModuleMatrix;

// Counts a call refused because its module lay outside the matrix.
void RefuseModuleMatrixCall();

// A module outside 0..179 reads as 0 and is never written, so that a
// decoder's wrong grid size cannot reach past the matrix. Inline: the
// samplers and the placement go through them for every module.
inline bool ModuleInMatrix(int row, int column) {
    if (static_cast<unsigned>(row) < static_cast<unsigned>(kModuleMatrixSide) &&
        static_cast<unsigned>(column) < static_cast<unsigned>(kModuleMatrixSide))
        return true;
    RefuseModuleMatrixCall();
    return false;
}
inline int ModuleMatrixGet(int row, int column) {
    if (!ModuleInMatrix(row, column)) return 0;
    const int bit = row * kModuleMatrixSide + column;
    return (ModuleMatrix[static_cast<std::size_t>(bit >> 3)] >> (bit & 7)) & 1;
}
inline void ModuleMatrixSet(int row, int column, int value) {
    if (!ModuleInMatrix(row, column)) return;
    const int bit = row * kModuleMatrixSide + column;
    const auto mask = static_cast<std::uint8_t>(1u << (bit & 7));
    std::uint8_t& byte = ModuleMatrix[static_cast<std::size_t>(bit >> 3)];
    byte = value != 0 ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}
void ModuleMatrixClear();

// Calls refused because their module lay outside the matrix, since the
// last reset (for tests: a decoder that keeps its symbol inside makes none).
std::uint32_t ModuleMatrixRefusedCalls();
void ResetModuleMatrixRefusedCalls();

}  // namespace qdx
