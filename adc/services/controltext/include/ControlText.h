// The control-character text form: a text whose control characters are
// written as backslash escapes, so that a setting holding them can travel
// and be typed as printable text (the serial-port byte settings, the
// keyboard wedge's preamble and postamble).
//
// Read form: "\x" or "\X" and up to four hexadecimal digits give the
// character of that value (0 when no digit follows); \a \b \f \n \r \t \v
// give 7, 8, 12, 10, 13, 9, 11; any other character after a backslash
// stands for itself ("\\" is a backslash), and a backslash that ends the
// text is kept as it is.
//
// Written form: 32-126 other than the backslash as themselves, the
// backslash as "\\", 7-13 as their letters, every other character as "\x"
// and two hexadecimal digits, or four when the character is above 0xFF or
// the next character is itself a hexadecimal digit (so that the reader does
// not take it into the number). Every written text reads back to itself.
#pragma once

#include <string>
#include <string_view>

std::u16string EscapeControlText(std::u16string_view text);
std::u16string UnescapeControlText(std::u16string_view text);
