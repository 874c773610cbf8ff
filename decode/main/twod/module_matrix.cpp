#include "twod/module_matrix.h"

namespace qdx {

std::array<std::uint8_t, kModuleMatrixSide * kModuleMatrixSide / 8> ModuleMatrix{};

namespace {
std::uint32_t gRefused = 0;

bool InMatrix(int row, int column) {
    const bool inside = row >= 0 && row < kModuleMatrixSide && column >= 0 && column < kModuleMatrixSide;
    if (!inside) ++gRefused;
    return inside;
}
}  // namespace

int ModuleMatrixGet(int row, int column) {
    if (!InMatrix(row, column)) return 0;
    const int bit = row * kModuleMatrixSide + column;
    return (ModuleMatrix[bit >> 3] >> (bit & 7)) & 1;
}

void ModuleMatrixSet(int row, int column, int value) {
    if (!InMatrix(row, column)) return;
    const int bit = row * kModuleMatrixSide + column;
    const auto mask = static_cast<std::uint8_t>(1u << (bit & 7));
    if (value != 0)
        ModuleMatrix[bit >> 3] |= mask;
    else
        ModuleMatrix[bit >> 3] &= static_cast<std::uint8_t>(~mask);
}

void ModuleMatrixClear() { ModuleMatrix.fill(0); }

std::uint32_t ModuleMatrixRefusedCalls() { return gRefused; }
void ResetModuleMatrixRefusedCalls() { gRefused = 0; }

}  // namespace qdx
