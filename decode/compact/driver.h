// The decode driver: one line through the enabled decoders in list order,
// the first label winning; the decoder order list; loading the defaults.
#pragma once

#include "element_stream.h"
#include "label.h"

#include <cstdint>

namespace zel {

// Decodes one line. widths points at little-endian u16 values at any byte
// address; at most min(limit, 2048) are read, fewer when 0xFFFF comes
// first. On 502 textOut receives the label positions, a NUL and the
// decoder-number byte (two bytes per position, high first, in two-byte
// form; at most 2 x 2003 bytes).
ZelStatus ZelDecodeWidths(const std::uint8_t* widths, std::uint32_t limit, std::uint8_t* textOut);

// The label of the last line (decoder, length, form).
const ZelLabel& OutputLabel();
// The line as the decoders saw it.
const ZelElementStream& LineStream();

void ZelBuildDecoderOrder();
// Defaults into both settings blocks, decoder state and labels reset, the
// order rebuilt.
void ZelLoadDefaults();

// The reorder step after a success, on the list as it stands (rows
// 0 .. state.orderCount - 1; winner is a row index).
void ReorderAfterSuccess(ZelDecoderState& state, std::size_t winner);

}  // namespace zel
