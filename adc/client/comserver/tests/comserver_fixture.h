// TVRComServer loaded into the test process and registered in a fresh
// device root.
#pragma once

#include "com_fixture.h"

#include "TVRComServer.h"

namespace tvr::comserver::test {

// Loads the server module for each test, looks up two of its exports and checks at the end that no
// object outlived the test. Registration is left to the test, which must call registerServer
// before it creates anything through the registry.
class ComServerFixture : public com::test::ComFixture {
protected:
    void SetUp() override {
        ComFixture::SetUp();
        module_ = LoadLibraryW(u"TVRComServer.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
        getClassObject_ = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module_, "DllGetClassObject"));
        canUnloadNow_ = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module_, "DllCanUnloadNow"));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
    }
    void TearDown() override {
        // A test that gives up its own load sets module_ to null, which skips both the object
        // count and a second FreeLibrary.
        if (module_ != nullptr) {
            EXPECT_EQ(com::debugLiveObjects(module_), 0);
            FreeLibrary(module_);
        }
        ComFixture::TearDown();
    }

    HRESULT registerServer() { return com::test::callExport(module_, "DllRegisterServer"); }
    HRESULT unregisterServer() { return com::test::callExport(module_, "DllUnregisterServer"); }

    // A ConfigProperty created through the registry.
    IConfigProperty* createConfigProperty() {
        IConfigProperty* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ConfigProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        // The caller owns this reference and must release it before TearDown counts the live
        // objects.
        return object;
    }

    HMODULE module_ = nullptr;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
};

}  // namespace tvr::comserver::test
