// Check-digit routines shared by several linear symbologies. Characters are
// addressed from data in steps of direction (+1 or -1) within the buffer.
#pragma once

#include "engine/current_label.h"

#include <cstdint>

namespace qdx {

// Character n (counted from 1) is the check digit over the six digits
// before it, weighted 2..7; (sum mod 11) mod 10 must equal it.
std::uint16_t CheckMod11Weighted(int data, std::uint16_t n, int direction);
// The last of n digits has weight 1; weights alternate 3, 1 backwards; the
// weighted sum must be a multiple of 10.
std::uint16_t CheckMod10Weight3(int data, std::uint16_t n, int direction);

}  // namespace qdx
