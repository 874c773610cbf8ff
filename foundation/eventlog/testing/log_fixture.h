// A fresh device root and a freshly loaded event log for each test: loading
// the module sets the log up in that root, freeing it drops the process's
// named objects again (as at the end of a boot, when no other process holds
// them).
#pragma once

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tvr::evtlog::test {

// Copies the four bytes out rather than casting the pointer, because payload fields are picked
// from a BYTE array at arbitrary offsets. The value comes out in host byte order.
inline std::uint32_t le32(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    // The module is freed before the platform server is stopped. root_ is a member, so the device
    // root is destroyed only after this has run and is still there for both steps.
    void TearDown() override {
        unload();
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // Left to the test instead of SetUp, so that a test can first write registry values or create
    // named objects that the module finds while loading.
    void load() {
        module_ = LoadLibraryW(u"TVREventLog.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    // Clearing the handle makes a second call do nothing, so TearDown can follow a test that has
    // already unloaded.
    void unload() {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = nullptr;
    }
    void reload() {
        unload();
        load();
    }

    // Opens the key or creates it when absent, so values can be stored before the module was ever
    // loaded. The caller closes the handle.
    static HKEY logKey() {
        HKEY key = nullptr;
        DWORD disposition = 0;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, EVTLOG_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition);
        return key;
    }
    static void setRegistryValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = logKey();
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::vector<BYTE> registryValue(const char16_t* name, DWORD* type = nullptr) {
        HKEY key = logKey();
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD t = 0;
        const LONG r = RegQueryValueExW(key, name, nullptr, &t, data.data(), &size);
        RegCloseKey(key);
        if (type != nullptr) *type = t;
        // On input size was the buffer's capacity, now it is the stored length. A failed query,
        // including a value over 4096 bytes, gives an empty vector.
        data.resize(r == ERROR_SUCCESS ? size : 0);
        return data;
    }

    // Every record from the cursor on, with the statuses on the way.
    struct Read {
        std::vector<EvtLogReadRecord> records;
        std::vector<DWORD> statuses;
    };
    // The cursor moves on in the caller's variable, so a second call returns only what was logged
    // in between. Statuses such as an overrun are kept and the walk continues; the guard ends a
    // walk that never reaches the end.
    Read readAll(LONG& cursor) {
        Read out;
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            const DWORD status = TVRGetEvent(&r, &cursor);
            out.statuses.push_back(status);
            if (status == EVTLOG_I_NO_RECORD) break;
            if (status == EVTLOG_S_OK) out.records.push_back(r);
        }
        return out;
    }
    std::vector<EvtLogReadRecord> readFromStart() {
        LONG cursor = -1;
        return readAll(cursor).records;
    }
    static std::string text(const EvtLogReadRecord& r) {
        // A message record has no event code, so its text starts at 8, where the other kinds hold
        // their code.
        const std::size_t at = r.type == EVTLOG_RECORD_MESSAGE ? 8 : 12;
        return std::string(reinterpret_cast<const char*>(r.payload + at));
    }
    static std::uint32_t code(const EvtLogReadRecord& r) { return le32(r.payload + 8); }

    tvr::plat::testing::ScopedDeviceRoot root_;
    HMODULE module_ = nullptr;
};

}  // namespace tvr::evtlog::test
