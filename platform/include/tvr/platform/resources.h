// Resources a module carries: a string table and a type library, compiled
// into the module and found through exports of their own (a module defines
// them with TVR_STRING_TABLE and TVR_TYPE_LIBRARY at namespace scope).
#pragma once

#include "tvr/platform/module.h"

#include <iterator>

inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

namespace tvr::plat {

struct StringResource {
    UINT id;
    const char16_t* text;
};

// The type library text of a module (its description in IDL), or null with
// ERROR_RESOURCE_TYPE_NOT_FOUND when it carries none (or the handle is bad).
const char* moduleTypeLibrary(HMODULE module);

}  // namespace tvr::plat

// String id of the module (null: the main program) into buffer, whose size
// counts characters with the terminating zero; a longer string is cut to
// fit. Returns the characters copied; 0 with ERROR_RESOURCE_NAME_NOT_FOUND
// for an id the table lacks, ERROR_RESOURCE_TYPE_NOT_FOUND for a module
// without a string table, ERROR_INVALID_PARAMETER for no buffer.
int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int size);

#define TVR_STRING_TABLE(entries)                                                           \
    TVR_EXPORT const ::tvr::plat::StringResource* TvrStringTable(DWORD* count) {            \
        *count = static_cast<DWORD>(std::size(entries));                                     \
        return entries;                                                                      \
    }

#define TVR_TYPE_LIBRARY(text) \
    TVR_EXPORT const char* TvrTypeLibrary() { return text; }
