// A stream driver's shared object and its entry points.
#pragma once

#include "tvr/platform/stream_driver.h"
#include "tvr/platform/types.h"

#include <string>

namespace tvr::devhost {

struct DriverEntries {
    PFN_XXX_Init init = nullptr;
    PFN_XXX_Deinit deinit = nullptr;
    PFN_XXX_Open open = nullptr;
    PFN_XXX_Close close = nullptr;
    PFN_XXX_Read read = nullptr;
    PFN_XXX_Write write = nullptr;
    PFN_XXX_Seek seek = nullptr;
    PFN_XXX_IOControl ioControl = nullptr;
    PFN_XXX_PowerDown powerDown = nullptr;
    PFN_XXX_PowerUp powerUp = nullptr;
};

class DriverModule {
public:
    DriverModule() = default;
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // Loads the library and finds "<prefix>_Init" and the others. Init and
    // Deinit are required (ERROR_PROC_NOT_FOUND); others may be missing.
    DWORD load(std::u16string_view dll, std::u16string_view prefix);
    // Unloads (also done by the destructor). keepLoaded leaves the code
    // mapped for calls that never returned.
    void unload(bool keepLoaded = false);

    const DriverEntries& entries() const { return entries_; }

private:
    HMODULE module_ = nullptr;
    DriverEntries entries_;
};

}  // namespace tvr::devhost
