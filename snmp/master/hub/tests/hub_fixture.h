// A private device root with the agent's settings at their defaults, and
// helpers to write registry values as the device tools do.
#pragma once

#include "snmphub_config.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace snmphub_test {

inline std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The ASSERT macros return from this helper only, so a failed write marks the test as failed while
// its caller runs on.
inline void setValue(const std::u16string& key, const std::u16string& name, DWORD type,
                     const std::vector<std::uint8_t>& data) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, 0, nullptr, &h, &disposition), 0);
    ASSERT_EQ(RegSetValueExW(h, name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                             static_cast<DWORD>(data.size())),
              0);
    RegCloseKey(h);
}

// The terminator counts as data: getValue gives it back too, so an expected text must be built
// with it.
inline std::vector<std::uint8_t> bytes(std::string_view s, bool zero = true) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    if (zero) b.push_back(0);
    return b;
}

// Least significant byte first, as a REG_DWORD is stored: 162 becomes A2 00 00 00.
inline std::vector<std::uint8_t> dword(DWORD v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

inline std::vector<std::uint8_t> wideText(std::string_view s) {
    std::vector<std::uint8_t> b;
    for (char c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// Asks for the size first and then for the data. A missing key or value gives nullopt, a value
// without data an empty vector.
inline std::optional<std::vector<std::uint8_t>> getValue(const std::u16string& key, const std::u16string& name,
                                                         DWORD* type = nullptr) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &h) != 0) return std::nullopt;
    DWORD t = 0, size = 0;
    if (RegQueryValueExW(h, name.c_str(), nullptr, &t, nullptr, &size) != 0) {
        RegCloseKey(h);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(size);
    RegQueryValueExW(h, name.c_str(), nullptr, &t, data.empty() ? nullptr : data.data(), &size);
    RegCloseKey(h);
    if (type != nullptr) *type = t;
    return data;
}

inline const std::u16string kSecurity = u"SOFTWARE\\Travenor\\SNMP\\SECURITY";
inline const std::u16string kSystem = u"SOFTWARE\\Travenor\\SNMP\\SYSTEM";
inline const std::u16string kTraps = u"SOFTWARE\\Travenor\\SNMP\\TRAPS";

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings outlive a single test, so each one starts by resetting them; the private
        // root already exists, being a member.
        snmpmstr::ResetSettings();
        snmpmstr::SetAuthFailureSender([this] { ++authTraps; });
        snmpmstr::SetContextLookup({});
    }
    // The sender set in SetUp captures this fixture and must be gone before the fixture is.
    void TearDown() override { snmpmstr::SetAuthFailureSender({}); }

    tvr::plat::testing::ScopedDeviceRoot root;
    int authTraps = 0;
};

}  // namespace snmphub_test
