// A fresh device root with the XML DOM registered, a document to parse with,
// and registry helpers for the rule store's keys.
#pragma once

#include "StatLampStore.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <string>

namespace tvr::statuslight::test {

inline std::u16string operator""_u(const char* s, std::size_t n) { return str::fromUtf8(std::string_view(s, n)); }

// Every test gets its own device root, so the XML DOM is registered anew in SetUp() before a
// document can be created by its class id. TearDown() undoes this in reverse, and root_ is
// destroyed only after it.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::useShortServerGrace();
        dom_ = LoadLibraryW(u"tvrxmldom.dll");
        ASSERT_NE(dom_, nullptr);
        auto reg = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(dom_, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_XMLDOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(&doc_)),
                  S_OK);
    }
    void TearDown() override {
        // The document goes first: its code lives in the library, and it would count as a live
        // object below. The null checks matter because TearDown() also runs when SetUp() stopped
        // early.
        if (doc_ != nullptr) doc_->Release();
        if (dom_ != nullptr) {
            // Fails a test that left a reference to any DOM object unreleased.
            EXPECT_EQ(com::debugLiveObjects(dom_), 0);
            FreeLibrary(dom_);
        }
        EXPECT_TRUE(plat::testing::stopPlatformServer());
    }

    static std::u16string slp(std::u16string_view sub) { return std::u16string(kSlpKeyPath) + u"\\" + std::u16string(sub); }

    // Creates the key if it is missing and returns the first error, 0 on success. size is in
    // bytes.
    static LONG setValue(const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        DWORD d = 0;
        LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &d);
        if (r != 0) return r;
        r = RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(k);
        return r;
    }
    static LONG setText(const std::u16string& key, const char16_t* name, const std::u16string& text) {
        // Two bytes per unit, terminator included: "FALSE" takes (5 + 1) * 2 = 12.
        return setValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }
    static LONG setDword(const std::u16string& key, const char16_t* name, DWORD v) {
        return setValue(key, name, REG_DWORD, &v, 4);
    }
    static std::u16string text(const std::u16string& key, const char16_t* name) {
        char16_t buf[512] = {};
        DWORD size = sizeof(buf) - 2;
        DWORD type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, &type, buf, &size) != 0) return u"<none>";
        return buf;
    }

    static SlpRuleRecord rule(std::u16string app, std::u16string name, std::u16string value = u"FALSE") {
        return {std::move(app), std::move(name), SlpRuleKind::Boolean, std::u16string(kBooleanType), std::move(value), {}};
    }
    // In a state record the value field carries the light. The tests leave it empty in ordered
    // lists, as the manager takes the light from the state list.
    static SlpRuleRecord state(std::u16string name, std::u16string light) {
        return {std::u16string(kSystemLightApplication), std::move(name), SlpRuleKind::StateChange,
                std::u16string(kStateChangeType), std::move(light), {}};
    }

    plat::testing::ScopedDeviceRoot root_;
    HMODULE dom_ = nullptr;
    IXMLDOMDocument* doc_ = nullptr;
};

}  // namespace tvr::statuslight::test
