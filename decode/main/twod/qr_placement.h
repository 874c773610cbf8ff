// QR Code module placement: the map of the function modules that codeword
// extraction skips (alignment patterns, version information), the
// alignment pattern positions, unmasking, and the module order of Model 2
// and Model 1 symbols.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

inline constexpr int kQrMaxSide = 177;  // version 40

// One byte a module, row-major with kQrMaxSide to a row; 1 marks a module
// of an alignment pattern or a version information block.
extern std::array<std::uint8_t, kQrMaxSide * kQrMaxSide> QrFunctionMap;

// The QrFunctionMap entry; 0 outside the symbol's area.
std::uint8_t QrIsFunctionModule(int row, int column);

// The alignment pattern row and column positions of a version 1 to 40
// (empty for version 1 and outside 1 to 40).
std::span<const std::uint8_t> QrAlignmentPositions(int version);

// Clears QrFunctionMap and marks the version's alignment patterns (those
// overlapping a finder excepted) and, from version 7, its version blocks.
void QrMarkFunctionModules(int version);

// True when `mask` (0 to 7) inverts module (row, column).
bool QrMaskCondition(int mask, int row, int column);

// Rewrites the N x N modules of ModuleMatrix from light = 1 to data bits
// (1 for a data 1) under the mask; Model 1 keeps its bottom-right 2 x 2.
void QrUnmaskMatrix(int n, int mask, int model);

// The data modules of an unmasked Model 2 symbol in placement order,
// packed most significant first into `out` (zeroed first). Returns the
// number of bits placed (those beyond the buffer are counted, not stored).
std::int32_t QrPlaceModel2(int n, std::span<std::uint8_t> out);

// The same for Model 1: codeword 0 the four-bit mode indicator, the
// remaining bits from codeword 1 on. Returns the bits placed, codeword 0's
// four included.
std::int32_t QrPlaceModel1(int n, std::span<std::uint8_t> out);

}  // namespace qdx
