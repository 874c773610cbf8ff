// Text helpers of the value classes: new NUL-terminated wide arrays, and
// decimal digits appended to a growing text.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tvr::snmp {

// A new array holding `text` and a terminating 0.
std::unique_ptr<char16_t[]> newWideText(std::u16string_view text);

// Appends the decimal digits of `value` (no sign, no leading zeros);
// `minDigits` pads with leading zeros.
void appendDecimal(std::u16string& out, std::uint64_t value, int minDigits = 1);
// Appends "-" and the digits of a negative value, else the digits.
void appendSigned(std::u16string& out, std::int64_t value);

}  // namespace tvr::snmp
