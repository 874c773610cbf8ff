// Resources a module carries: the .res blob its .rc files were compiled
// into (tvr_add_resources in CMake), found through the module handle, and
// a type library (TVR_TYPE_LIBRARY at namespace scope in the module).
//
// A resource's type and name are each a number (MAKEINTRESOURCEW) or a
// string; strings match without regard to case, and "#123" stands for the
// number 123. FindResourceW takes the language-neutral resource first, then
// US English (1033), then the first of any other language. Every read is
// bounded by the blob's size and the resource's: a blob that does not walk
// cleanly to its end is refused whole.
#pragma once

#include "tvr/platform/module.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

// A found resource: the place of its header in the module's blob.
struct HRSRC__;
using HRSRC = HRSRC__*;

// Numbers in the place of a type or name: values below 0x10000.
inline LPWSTR MAKEINTRESOURCEW(std::uintptr_t id) { return reinterpret_cast<LPWSTR>(id & 0xFFFFu); }
inline bool IS_INTRESOURCE(const void* name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_DLGINCLUDE MAKEINTRESOURCEW(17)
#define RT_PLUGPLAY MAKEINTRESOURCEW(19)
#define RT_VXD MAKEINTRESOURCEW(20)
#define RT_ANICURSOR MAKEINTRESOURCEW(21)
#define RT_ANIICON MAKEINTRESOURCEW(22)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

inline constexpr WORD LANG_NEUTRAL = 0;
inline constexpr WORD kLanguageUsEnglish = 1033;

// The resource named `name` of type `type` in the module (null: the main
// program). Null when it is missing: ERROR_RESOURCE_TYPE_NOT_FOUND when the
// module has no resource of the type (or no resources at all, or a blob
// that does not walk: ERROR_INVALID_DATA), ERROR_RESOURCE_NAME_NOT_FOUND
// when none of the type has the name; ERROR_INVALID_HANDLE for a handle the
// loader does not know; ERROR_INVALID_PARAMETER for a null type or name.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// As FindResourceW, in one language: LANG_NEUTRAL picks as FindResourceW
// does, any other language only itself (ERROR_RESOURCE_LANG_NOT_FOUND).
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
// The resource's bytes (read-only, for as long as the module is loaded);
// null with ERROR_INVALID_HANDLE for a resource not of this module.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The resource's size in bytes; 0 with ERROR_INVALID_HANDLE as above.
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The bytes of a loaded resource (LoadResource's answer as it is).
void* LockResource(HGLOBAL loaded);

// String id of the module (null: the main program) from its RT_STRING
// blocks (block id / 16 + 1, entry id % 16) into buffer, whose size counts
// characters with the terminating zero; a longer string is cut to fit.
// Returns the characters copied. With size 0 the string is not copied: a
// read-only pointer to it in the module (not zero-terminated) is written
// into *buffer, as a pointer, and its length returned. 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND for an id the tables lack (or an empty
// string), ERROR_RESOURCE_TYPE_NOT_FOUND for a module without string
// tables, ERROR_INVALID_PARAMETER for no buffer or a negative size.
int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int size);

namespace tvr::plat {

// A resource type or name as a .res blob gives it: a number or a string.
struct ResourceName {
    bool isId = false;
    WORD id = 0;
    std::u16string name;
    bool operator==(const ResourceName&) const = default;
};

// One resource of a blob, with every field of its header. `data` views the
// blob it was read from.
struct ResourceEntry {
    ResourceName type, name;
    WORD language = 0, memoryFlags = 0;
    DWORD dataVersion = 0, version = 0, characteristics = 0;
    std::span<const std::uint8_t> data;
    std::size_t headerOffset = 0;  // of the entry's header in the blob
};

// Walks a .res blob (the empty 32-byte entry first, then every resource;
// empty entries, as between concatenated blobs, are skipped). nullopt with
// the reason in *error (may be null) when a size runs past the blob's end,
// a header is smaller than a header or not a whole number of DWORDs, or
// a name lacks its terminator.
std::optional<std::vector<ResourceEntry>> parseResources(std::span<const std::uint8_t> blob, std::string* error);

// The resources of a module (null: the main program); empty when it has
// none. ERROR_INVALID_HANDLE, ERROR_INVALID_DATA as for FindResourceW.
std::vector<ResourceEntry> resourceEntries(HMODULE module);

// The module's blob as embedded (empty when it has none).
std::span<const std::uint8_t> resourceBlob(HMODULE module);

// The strings of one RT_STRING block: 16 of them (empty for absent ids),
// nullopt when a length runs past the block.
std::optional<std::vector<std::u16string>> parseStringBlock(std::span<const std::uint8_t> block);

// The type library text of a module (its description in IDL), or null with
// ERROR_RESOURCE_TYPE_NOT_FOUND when it carries none (or the handle is bad).
const char* moduleTypeLibrary(HMODULE module);

}  // namespace tvr::plat

#define TVR_TYPE_LIBRARY(text) \
    TVR_EXPORT const char* TvrTypeLibrary() { return text; }
