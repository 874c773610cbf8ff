// The text of a "<FILE>" grid: a device file read as Windows-1252 text.
#pragma once

#include "tvr/platform/types.h"

#include <string>
#include <string_view>

namespace datagrid {

// Grid texts are short (the wedge's setting holds 250 characters); a
// bigger file is no grid file.
inline constexpr DWORD kMaxGridFileSize = 64 * 1024;

// S_OK with the widened text, or E_FAIL: an empty path, a device name
// ("COM1:"), a missing, empty, unreadable or oversized file, or one that
// holds a 0 byte (a binary).
HRESULT readGridFile(std::u16string_view path, std::u16string* text);

}  // namespace datagrid
