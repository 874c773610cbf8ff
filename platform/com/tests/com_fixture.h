// A fresh device root per test, registry helpers for the classes root, and
// the check that no test leaves a live object behind.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tvr::com::test {

// Gives each test a device root of its own, helpers that write and read registry values there, and
// a teardown that checks for leaked objects. The root is a member, so it exists before SetUp and
// is destroyed only after TearDown has stopped the platform server. A derived fixture that
// overrides SetUp has to call this one first. The setters all go through setValue, which reports
// the registry's own error code.
class ComFixture : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::useShortServerGrace(); }
    void TearDown() override {
        // An EXPECT rather than an ASSERT, so the modules are still freed and the server still
        // stopped when objects were left.
        EXPECT_EQ(debugLiveObjects(), 0) << "a test left live objects";
        CoFreeUnusedLibraries();
        EXPECT_TRUE(plat::testing::stopPlatformServer());
    }

    static LONG setValue(HKEY root, const std::u16string& key, const char16_t* name, DWORD type, const void* data,
                         DWORD size) {
        HKEY opened = nullptr;
        DWORD disposition = 0;
        // Creates the missing levels of the path too, so a test can write a nested key in one
        // call.
        LONG r = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, &disposition);
        if (r != ERROR_SUCCESS) return r;
        r = RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(opened);
        return r;
    }
    static LONG setText(HKEY root, const std::u16string& key, const char16_t* name, const std::u16string& text) {
        // The size is in bytes and includes the terminator: "name" is stored as (4 + 1) * 2 = 10
        // bytes.
        return setValue(root, key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }
    static LONG setDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value) {
        return setValue(root, key, name, REG_DWORD, &value, 4);
    }
    // A REG_SZ value, or nothing when missing or of another type.
    static std::optional<std::u16string> text(HKEY root, const std::u16string& key, const char16_t* name) {
        char16_t buffer[300] = {};
        // Holds back one character, 598 of 600 bytes, so the zeroed buffer stays terminated. A
        // longer value does not fit and also reads as nothing.
        DWORD size = sizeof(buffer) - 2;
        DWORD type = 0;
        if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, &type, buffer, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::u16string(buffer);
    }
    static bool keyExists(HKEY root, const std::u16string& key) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        RegCloseKey(opened);
        return true;
    }
    static DWORD subkeyCount(HKEY root) {
        DWORD subkeys = 0;
        RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        return subkeys;
    }
    static std::u16string clsidText(REFCLSID clsid) {
        // Room for the 38 characters of a braced class id and its terminator.
        char16_t buffer[40] = {};
        StringFromGUID2(clsid, buffer, 40);
        return buffer;
    }

    plat::testing::ScopedDeviceRoot root_;
};

// Calls an export of a loaded module that takes no argument.
inline HRESULT callExport(HMODULE module, const char* name) {
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, name));
    return fn != nullptr ? fn() : E_NOTIMPL;
}

}  // namespace tvr::com::test
