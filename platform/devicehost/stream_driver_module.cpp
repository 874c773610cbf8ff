// Loading a stream driver through the platform's module loader.
#include "stream_driver_module.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"

namespace tvr::devhost {

// Loads a driver library and looks up its entry points by prefix, keeping handle and table
// together: load fills both, unload clears both, and the destructor unloads whatever is left.
DriverModule::~DriverModule() { unload(); }

DWORD DriverModule::load(std::u16string_view dll, std::u16string_view prefix) {
    const std::u16string name(dll);
    module_ = LoadLibraryW(name.c_str());
    if (module_ == nullptr) {
        const DWORD e = GetLastError();
        // A zero last error would read as success to the caller, so it is replaced.
        return e != ERROR_SUCCESS ? e : ERROR_MOD_NOT_FOUND;
    }
    const std::string p = str::toUtf8(prefix);
    // Prefix "TST" and suffix "_Init" look up TST_Init; a missing export leaves a null entry, so
    // callers test the optional ones before use.
    auto find = [&](const char* suffix) {
        return GetProcAddress(module_, (p + suffix).c_str());
    };
    entries_.init = reinterpret_cast<PFN_XXX_Init>(find("_Init"));
    entries_.deinit = reinterpret_cast<PFN_XXX_Deinit>(find("_Deinit"));
    entries_.open = reinterpret_cast<PFN_XXX_Open>(find("_Open"));
    entries_.close = reinterpret_cast<PFN_XXX_Close>(find("_Close"));
    entries_.read = reinterpret_cast<PFN_XXX_Read>(find("_Read"));
    entries_.write = reinterpret_cast<PFN_XXX_Write>(find("_Write"));
    entries_.seek = reinterpret_cast<PFN_XXX_Seek>(find("_Seek"));
    entries_.ioControl = reinterpret_cast<PFN_XXX_IOControl>(find("_IOControl"));
    entries_.powerDown = reinterpret_cast<PFN_XXX_PowerDown>(find("_PowerDown"));
    entries_.powerUp = reinterpret_cast<PFN_XXX_PowerUp>(find("_PowerUp"));
    if (entries_.init == nullptr || entries_.deinit == nullptr) {
        unload();
        return ERROR_PROC_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

void DriverModule::unload(bool keepLoaded) {
    // With keepLoaded the handle is forgotten, not freed, so the destructor's own unload finds
    // null and the code stays mapped.
    if (module_ != nullptr && !keepLoaded) FreeLibrary(module_);
    module_ = nullptr;
    entries_ = DriverEntries{};
}

}  // namespace tvr::devhost
