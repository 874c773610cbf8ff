// Helpers shared by the runtime's source files.
#pragma once

#include "tvr/platform/guid.h"

#include <optional>
#include <string>

namespace tvr::com::detail {

// The default value of HKCR\<key> when it is REG_SZ text of at most 260
// characters (terminated here whether or not it was stored with its NUL);
// nothing when the key is missing or the value is absent, of another type
// or longer.
std::optional<std::u16string> classesRootText(const std::u16string& key);

// "CLSID\{...}".
std::u16string classKeyOf(REFCLSID clsid);

// A copy of text in task memory, or null.
char16_t* taskMemoryCopy(std::u16string_view text);

}  // namespace tvr::com::detail
