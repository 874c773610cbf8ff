/*
 * Holds the shared module matrix and the count of refused accesses, which clearing the matrix
 * leaves as it is.
 */
#include "twod/module_matrix.h"

namespace qdx {

std::array<std::uint8_t, kModuleMatrixSide * kModuleMatrixSide / 8> ModuleMatrix{};

namespace {
std::uint32_t gRefused = 0;
}  // namespace

void RefuseModuleMatrixCall() { ++gRefused; }

void ModuleMatrixClear() { ModuleMatrix.fill(0); }

std::uint32_t ModuleMatrixRefusedCalls() { return gRefused; }
void ResetModuleMatrixRefusedCalls() { gRefused = 0; }

}  // namespace qdx
