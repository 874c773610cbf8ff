// File mappings backed by memory (INVALID_HANDLE_VALUE as the file): named
// ones are shared by every process of the device root. Opening an existing
// mapping, or creating one whose name exists, gives the whole existing size
// whatever size was asked. A mapping lives while a handle or a view of it
// is open in any process.
#pragma once

#include "tvr/platform/handle.h"  // CloseHandle, for every object here
#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>

using SIZE_T = std::size_t;

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD SEC_COMMIT = 0x08000000;

inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Only INVALID_HANDLE_VALUE is taken as `file`. A size of 0 or beyond the
// platform's limit fails (ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY).
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);

// bytes 0 maps from the offset to the end. The offset must be a multiple of
// the page size and lie within the mapping.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(const void* baseAddress);

namespace tvr::plat {
// Size in bytes of the mapping behind a handle (0 for other handles).
std::uint64_t mappingSize(HANDLE mapping);
}  // namespace tvr::plat
