// Value builders and key helpers shared by the registry tests.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace tvr::plat::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes sz(std::u16string_view s) {
    Bytes out((s.size() + 1) * 2, 0);
    std::memcpy(out.data(), s.data(), s.size() * 2);
    return out;
}

inline Bytes multiSz(std::initializer_list<std::u16string_view> items) {
    std::u16string all;
    for (auto item : items) {
        all += item;
        all += u'\0';
    }
    all += u'\0';
    Bytes out(all.size() * 2);
    std::memcpy(out.data(), all.data(), out.size());
    return out;
}

inline Bytes dword(DWORD v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// A typed value for tables of cases.
struct TypedValue {
    const char16_t* name;
    DWORD type;
    Bytes data;
};

// One of every type, with edge contents (empty data, non-ASCII text,
// bytes over 0x7F, an empty multi-string member).
inline std::vector<TypedValue> valuesOfEveryType() {
    return {
        {u"None", REG_NONE, {}},
        {u"Text", REG_SZ, sz(u"Gr\u00fc\u00dfe \u20ac \U0001F600")},
        {u"", REG_SZ, sz(u"the default value")},
        {u"Expand", REG_EXPAND_SZ, sz(u"%ROOT%\\Windows")},
        {u"Binary", REG_BINARY, Bytes{0x00, 0xFF, 0x80, 0x7F, 0x01}},
        {u"EmptyBinary", REG_BINARY, {}},
        {u"Number", REG_DWORD, dword(0xDEADBEEF)},
        {u"Multi", REG_MULTI_SZ, multiSz({u"one", u"", u"dr\u00e9i"})},
    };
}

inline HKEY createKey(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

inline LONG setValue(HKEY key, const TypedValue& v) {
    return RegSetValueExW(key, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

// Reads a value whole; the type goes to *type.
inline LONG readValue(HKEY key, const char16_t* name, DWORD* type, Bytes& data) {
    DWORD size = 0;
    LONG r = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    data.assign(size, 0);
    r = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    data.resize(size);
    return r;
}

}  // namespace tvr::plat::test
