// The registry as the device host sees it: driver keys and active keys.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvr::devhost {

struct DriverKey {
    std::u16string dll;
    std::u16string prefix;
    std::optional<DWORD> index;
};

struct ActiveValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
};

// Reads `Dll`, `Prefix` and `Index` of a key under HKEY_LOCAL_MACHINE (a
// leading backslash is allowed). On failure returns nothing and sets *error
// to the registry's answer (ERROR_FILE_NOT_FOUND for a missing key or value).
std::optional<DriverKey> readDriverKey(std::u16string_view keyPath, DWORD* error);

// Writes "Drivers\Active\<nn>" with the values "Key" (driver key), "Name"
// (device name) and the caller's values; returns its path or empty on
// failure (*error set).
std::u16string createActiveKey(unsigned number, std::u16string_view driverKey, std::u16string_view deviceName,
                               const std::vector<ActiveValue>& values, DWORD* error);
void deleteActiveKey(std::u16string_view activeKey);

}  // namespace tvr::devhost
