// A check of UTF-8 text, apart from the conversions in strings.h (which
// put U+FFFD where the text is not well-formed).
#pragma once

#include <string_view>

namespace tvr::str {

// True when every byte belongs to a well-formed UTF-8 character (RFC 3629:
// no overlong forms, no surrogates, nothing past U+10FFFF).
bool wellFormedUtf8(std::string_view s);

}  // namespace tvr::str
