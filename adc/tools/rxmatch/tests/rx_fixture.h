// RxMatch registered in a fresh device root and one Rxg created through
// the registry, as the grid filter creates it.
#pragma once

#include "com_fixture.h"

#include "IRxg.h"

#include <string>

namespace rxmatch::test {

class RxFixture : public tvr::com::test::ComFixture {
protected:
    void SetUp() override {
        ComFixture::SetUp();
        module_ = LoadLibraryW(u"RxMatch.dll");
        ASSERT_NE(module_, nullptr);
        ASSERT_EQ(tvr::com::test::callExport(module_, "DllRegisterServer"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Rxg, nullptr, CLSCTX_INPROC_SERVER, IID_IRxg, reinterpret_cast<void**>(&rx_)),
                  S_OK);
    }
    void TearDown() override {
        if (rx_ != nullptr) rx_->Release();
        if (module_ != nullptr) FreeLibrary(module_);
        ComFixture::TearDown();
    }

    HRESULT match(const std::u16string& s) { return rx_->Match(s.data(), static_cast<DWORD>(s.size())); }
    // The output of format, or the failure status as text.
    std::u16string format(const std::u16string& s, const std::u16string& pattern, DWORD size = 200) {
        std::u16string out(size + 1, u'#');
        DWORD length = 0;
        const HRESULT hr = rx_->FormatOutputString(s.c_str(), pattern.c_str(), out.data(), size, &length);
        if (hr != S_OK) return u"failed";
        EXPECT_EQ(out[length], 0);
        return out.substr(0, length);
    }

    HMODULE module_ = nullptr;
    IRxg* rx_ = nullptr;
};

}  // namespace rxmatch::test
