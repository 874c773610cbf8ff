// The symbology decoders of the compact decoder, as the driver calls them:
// one line, the shared state, the output label.
#pragma once

#include "element_stream.h"
#include "label.h"

namespace zel {

using DecoderFn = ZelStatus (*)(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);

ZelStatus Code39Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus EanUpcDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus Code128Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus TwoOfFiveDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus CodabarDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus Code93Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus Code11Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus MsiDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);
ZelStatus PlesseyDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label);

// The element widths of a Code 128 value (0 to 106, bar first), as the
// decoder's table holds them.
std::string_view Code128Pattern(std::uint8_t value);

// Full ASCII of Code 39 and Code 93: a shift ('$', '%', '/' or '+') and a
// letter A to Z give one byte; -1 for any other letter.
int FullAsciiPair(char shift, char letter);

// Back to the state after loading (ZelLoadDefaults).
void Code128Reset();
// The driver clears the ISBT line counter when another decoder than the
// first of the list wins.
void Code128ClearLineCounter();
std::uint16_t Code128LineCounter();

// Puts the symbology-identifier prefix in front of a label: nothing in
// mode 0, the record's own text in mode 1, aim (such as "]C1") in mode 2.
void ApplyIdentifier(ZelLabel& label, std::size_t recordOffset, std::string_view aim);

}  // namespace zel
