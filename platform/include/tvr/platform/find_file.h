// File searches over the device's files: a folder path and a name pattern
// in which "*" stands for any run of characters and "?" for one, matched
// without regard to case.
#pragma once

#include "tvr/platform/file.h"
#include "tvr/platform/types.h"

#include <cstddef>
#include <string_view>

inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::size_t MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    char16_t cFileName[MAX_PATH];
};

// The first entry of the folder whose name matches, or INVALID_HANDLE_VALUE
// with ERROR_FILE_NOT_FOUND (nothing matches), ERROR_PATH_NOT_FOUND (no
// such folder) or ERROR_INVALID_PARAMETER. Entries are given in name order;
// names too long for cFileName are passed over.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
// The next match; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

namespace tvr::plat {
// Whether `name` matches the pattern's "*" and "?" without regard to case.
bool matchesWildcard(std::u16string_view pattern, std::u16string_view name);
}  // namespace tvr::plat
