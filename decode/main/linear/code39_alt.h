// The raw-profile Code 39 reader: reads Code 39 from a linear-imager line
// cut with edge-strength classes, for blurred lines whose widths alone no
// longer tell wide elements from narrow ones.
#pragma once

#include "engine/current_label.h"

#include <cstdint>

namespace qdx {

// Reads a Code 39 symbol from the current line into the buffer and sets
// CurrentLabel; 1 on success, else 0 with LinearDecodeError 2.
std::uint16_t Code39AltDecode(CharBuffer& buffer);

}  // namespace qdx
