// Driver and active keys through the platform registry.
#include "driver_registry.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <cstdio>

namespace tvr::devhost {
namespace {

// Turns a driver key into a DriverKey and records an activation as a numbered key under
// Drivers\Active, below HKEY_LOCAL_MACHINE. Driver key paths lose their leading separators first,
// so "\Drivers\Test\TST" and "Drivers\Test\TST" reach the same key and are stored in one form. A
// failed read or create gives an empty result and a code in *error, which stays untouched on
// success. The path createActiveKey returns is what deleteActiveKey takes back.
std::u16string withoutLeadingSlash(std::u16string_view path) {
    while (!path.empty() && (path.front() == u'\\' || path.front() == u'/')) path.remove_prefix(1);
    return std::u16string(path);
}

// Closes the key on every way out of a function, early error returns included. Copying is barred
// because two owners would close one HKEY twice.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For one open or create call per object; a second would overwrite the handle without closing
    // the first.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A REG_SZ value of at most 260 characters; nothing when missing.
std::optional<std::u16string> readString(HKEY key, const char16_t* name, DWORD* error) {
    char16_t buf[261] = {};
    DWORD type = 0;
    DWORD size = sizeof buf - sizeof(char16_t);
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc != ERROR_SUCCESS) {
        *error = static_cast<DWORD>(rc);
        return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        *error = ERROR_DATATYPE_MISMATCH;
        return std::nullopt;
    }
    // size comes back in bytes: "TST" stored with its terminator gives 8 / 2 = 4 characters, and
    // the loop drops the last. A value stored without a terminator passes as well.
    std::u16string s(buf, size / sizeof(char16_t));
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

}  // namespace

std::optional<DriverKey> readDriverKey(std::u16string_view keyPath, DWORD* error) {
    Key key;
    const std::u16string path = withoutLeadingSlash(keyPath);
    if (const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out());
        rc != ERROR_SUCCESS) {
        *error = static_cast<DWORD>(rc);
        return std::nullopt;
    }
    DriverKey out;
    auto dll = readString(key.get(), u"Dll", error);
    if (!dll) return std::nullopt;
    auto prefix = readString(key.get(), u"Prefix", error);
    if (!prefix) return std::nullopt;
    out.dll = *dll;
    out.prefix = *prefix;
    // Index is optional: when it is missing, or not a REG_DWORD of full size, out.index stays
    // empty and the read still succeeds.
    DWORD index = 0, type = 0, size = sizeof index;
    if (RegQueryValueExW(key.get(), u"Index", nullptr, &type, reinterpret_cast<BYTE*>(&index), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof index)
        out.index = index;
    return out;
}

std::u16string createActiveKey(unsigned number, std::u16string_view driverKey, std::u16string_view deviceName,
                               const std::vector<ActiveValue>& values, DWORD* error) {
    // Two digits at least: 7 gives Drivers\Active\07, 100 gives Drivers\Active\100.
    const std::u16string path = str::format(u"Drivers\\Active\\%02u", number);
    // A key left by a host that died is replaced.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    Key key;
    DWORD disposition = 0;
    if (const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                        key.out(), &disposition);
        rc != ERROR_SUCCESS) {
        *error = static_cast<DWORD>(rc);
        return {};
    }
    // The byte count includes the terminator, so "TST1:" is written as 6 * 2 = 12 bytes.
    auto setString = [&](const char16_t* name, std::u16string_view value) {
        const std::u16string v(value);
        return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    };
    LONG rc = setString(u"Key", withoutLeadingSlash(driverKey));
    if (rc == ERROR_SUCCESS) rc = setString(u"Name", deviceName);
    for (const auto& v : values) {
        if (rc != ERROR_SUCCESS) break;
        rc = RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    }
    if (rc != ERROR_SUCCESS) {
        *error = static_cast<DWORD>(rc);
        return {};
    }
    return path;
}

void deleteActiveKey(std::u16string_view activeKey) {
    // A failed createActiveKey returns an empty path, which may be passed here without effect.
    if (activeKey.empty()) return;
    const std::u16string path(activeKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

}  // namespace tvr::devhost
