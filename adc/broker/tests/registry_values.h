// Registry fixtures for the broker's tests and benchmarks: a value set
// under HKLM, the key created when missing.
#pragma once

#include "tvr/platform/registry.h"

#include <string>

namespace broker::test {

inline LONG setRegValue(const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) != 0)
        return 1;
    const LONG r = RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
    return r;
}
inline LONG setRegText(const std::u16string& key, const char16_t* name, const std::u16string& text) {
    return setRegValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}
inline LONG setRegDword(const std::u16string& key, const char16_t* name, DWORD v) {
    return setRegValue(key, name, REG_DWORD, &v, 4);
}

}  // namespace broker::test
