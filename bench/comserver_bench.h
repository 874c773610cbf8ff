// TVRComServer loaded into a benchmark and registered in its device root,
// for as long as the object lives.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"

class RegisteredComServer {
public:
    RegisteredComServer() : module_(LoadLibraryW(u"TVRComServer.dll")) {
        auto registerServer =
            module_ != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module_, "DllRegisterServer")) : nullptr;
        registered_ = registerServer != nullptr && SUCCEEDED(registerServer());
    }
    ~RegisteredComServer() {
        if (module_ != nullptr) FreeLibrary(module_);
        CoFreeUnusedLibraries();
    }
    RegisteredComServer(const RegisteredComServer&) = delete;
    RegisteredComServer& operator=(const RegisteredComServer&) = delete;

    bool registered() const { return registered_; }

private:
    HMODULE module_;
    bool registered_ = false;
};
