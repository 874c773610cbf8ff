// A server's type library in the classes root.
#include "tvr/platform/com_typelib.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/resources.h"

#include <string>

namespace tvr::com {
namespace {

// Writes and removes a type library's entries under TypeLib in HKEY_CLASSES_ROOT. Registration
// stores the help string, the module's path, the flags and the help folder below a key made of the
// library id and version, and it requires a module that contains a type library. Unregistration
// deletes that version's tree and then the id's own key if nothing else is under it.
bool setText(const std::u16string& key, const char16_t* text) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &opened, &disposition) != ERROR_SUCCESS)
        return false;
    const std::u16string value = text;
    const LONG r = RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(opened);
    return r == ERROR_SUCCESS;
}

std::u16string libraryKey(const TypeLibraryInfo& library) {
    char16_t libid[40] = {};
    StringFromGUID2(*library.libid, libid, 40);
    return std::u16string(u"TypeLib\\") + libid;
}

}  // namespace

HRESULT registerTypeLibrary(const TypeLibraryInfo& library, HMODULE module) {
    char16_t path[260] = {};
    // GetModuleFileNameW would answer a null handle with the path of the process's executable, so
    // null becomes length 0 and is refused below, as is a truncated path of length 260.
    const DWORD length = module != nullptr ? GetModuleFileNameW(module, path, 260) : 0;
    if (length == 0 || length >= 260 || plat::moduleTypeLibrary(module) == nullptr) return E_INVALIDARG;
    std::u16string folder(path, length);
    // Cuts at the last backslash and drops it: C:\a\b.dll gives C:\a, and a path without a
    // backslash gives an empty folder.
    folder.resize(folder.find_last_of(u'\\') == std::u16string::npos ? 0 : folder.find_last_of(u'\\'));
    const std::u16string key = libraryKey(library) + u"\\" + library.version;
    const bool ok = setText(key, library.helpString) && setText(key + u"\\0\\win32", path) &&
                    setText(key + u"\\FLAGS", u"0") && setText(key + u"\\HELPDIR", folder.c_str());
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT unregisterTypeLibrary(const TypeLibraryInfo& library) {
    const std::u16string key = libraryKey(library);
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, (key + u"\\" + library.version).c_str());
    // A version that was already gone is no error, and the parent key still gets its check.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
    // The library's key goes once no other version is left in it.
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return S_OK;
    DWORD subkeys = 0;
    r = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    RegCloseKey(opened);
    if (r == ERROR_SUCCESS && subkeys == 0) RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
}

}  // namespace tvr::com
