// Class ids and ProgIDs in the classes root of the registry.
#include "com_internal.h"

#include "tvr/platform/com.h"
#include "tvr/platform/registry.h"

#include <cstring>

namespace tvr::com::detail {

// Turns class ids into registry keys under HKEY_CLASSES_ROOT and reads text back from them.
// ProgIDFromCLSID shows the whole path: the id becomes a CLSID\{...} key, the default value of its
// ProgID subkey is read, and the result is copied into task memory. Strings handed out through an
// LPOLESTR come from CoTaskMemAlloc, so the caller releases them with CoTaskMemFree.
std::optional<std::u16string> classesRootText(const std::u16string& key) {
    constexpr DWORD kMaxCharacters = 260;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
    char16_t text[kMaxCharacters + 1] = {};
    DWORD size = kMaxCharacters * sizeof(char16_t);
    DWORD type = REG_NONE;
    const LONG r = RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The size comes back in bytes: "ab" stored with its NUL reports 6, which gives length 3, and
    // the loop below cuts that to 2.
    std::size_t length = size / sizeof(char16_t);
    // Stored with or without its NUL, or with an odd byte at the end.
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == 0) length = i;
    return std::u16string(text, length);
}

std::u16string classKeyOf(REFCLSID clsid) {
    char16_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return u"CLSID\\" + std::u16string(text);
}

char16_t* taskMemoryCopy(std::u16string_view text) {
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

}  // namespace tvr::com::detail

using namespace tvr::com::detail;

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (text == nullptr) return E_INVALIDARG;
    char16_t braced[40] = {};
    StringFromGUID2(clsid, braced, 40);
    *text = taskMemoryCopy(braced);
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (progId == nullptr) return E_INVALIDARG;
    *progId = nullptr;
    const auto text = classesRootText(classKeyOf(clsid) + u"\\ProgID");
    // A missing key, a value that is not text and an empty text all end as "not registered", with
    // *progId already null.
    if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
    *progId = taskMemoryCopy(*text);
    return *progId != nullptr ? S_OK : E_OUTOFMEMORY;
}
