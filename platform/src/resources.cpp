// A module's string table and type library, through the exports its
// TVR_STRING_TABLE and TVR_TYPE_LIBRARY define.
#include "tvr/platform/resources.h"

#include "tvr/platform/errors.h"

namespace {

using StringTableFn = const tvr::plat::StringResource* (*)(DWORD*);
using TypeLibraryFn = const char* (*)();

}  // namespace

int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = 0;
    const auto table = reinterpret_cast<StringTableFn>(GetProcAddress(module, "TvrStringTable"));
    if (table == nullptr) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    DWORD count = 0;
    const tvr::plat::StringResource* entries = table(&count);
    for (DWORD i = 0; i < count; ++i) {
        if (entries[i].id != id || entries[i].text == nullptr) continue;
        int n = 0;
        while (entries[i].text[n] != 0 && n < size - 1) {
            buffer[n] = entries[i].text[n];
            ++n;
        }
        buffer[n] = 0;
        return n;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

namespace tvr::plat {

const char* moduleTypeLibrary(HMODULE module) {
    const auto library = reinterpret_cast<TypeLibraryFn>(GetProcAddress(module, "TvrTypeLibrary"));
    const char* text = library != nullptr ? library() : nullptr;
    if (text == nullptr) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return text;
}

}  // namespace tvr::plat
