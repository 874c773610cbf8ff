// Registration of a server's type library in the classes root, as a
// server's DllRegisterServer does beside its classes:
// HKCR\TypeLib\{libid}\<version> holds the help string, with "0\win32"
// naming the module that carries the library, FLAGS "0" and HELPDIR the
// module's folder.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"

inline constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);

namespace tvr::com {

struct TypeLibraryInfo {
    const GUID* libid;
    const char16_t* version;     // "1.0"
    const char16_t* helpString;  // "TapWedgeDh 1.0 Type Library"
};

// S_OK, E_INVALIDARG for a module without a file name or a library without
// one carried in it, or TYPE_E_REGISTRYACCESS when a key cannot be written.
HRESULT registerTypeLibrary(const TypeLibraryInfo& library, HMODULE module);
// Removes the version key, and the library's key once no version is left;
// keys already gone are no failure.
HRESULT unregisterTypeLibrary(const TypeLibraryInfo& library);

}  // namespace tvr::com
