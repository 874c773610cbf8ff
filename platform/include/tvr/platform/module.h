// Loadable modules by their device names ("QDXDecodeCE.dll",
// "\Windows\TVRKVZPALdebug.DLL"): the name's file part, without regard to
// case and with ".dll" standing for ".so", is looked up in <install>/lib
// (also under a "lib" prefix); a path elsewhere in the device file system is
// loaded from there. Exports are plain C names.
#pragma once

#include "tvr/platform/types.h"

// Marks a plain C export of a module (modules build with hidden visibility).
#ifndef TVR_EXPORT
#define TVR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
// Export by name; a decorated C++ name ("?Fn@@...") is looked up by its
// plain part. Sets ERROR_PROC_NOT_FOUND when missing.
FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Device-style file name of a module ("\Windows\QDXDecodeCE.dll"); null for
// the main program. Returns the length written, 0 on error; truncates with
// ERROR_INSUFFICIENT_BUFFER like the device does.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR name);

namespace tvr::plat {

// Reasons passed to a module's attach/detach hook.
enum class ModuleEvent { ProcessAttach = 1, ProcessDetach = 0 };
using ModuleHook = void (*)(HMODULE self, ModuleEvent event);

// Registers the hook of the module that contains the calling code; run at
// load (attach, after static initialisation) and at unload (detach). Use
// TVR_MODULE_HOOK(fn) at namespace scope in the module. The hook runs when
// the module is loaded through LoadLibraryW and its load count goes from 0
// to 1, and again (detach) when FreeLibrary brings the count back to 0. An
// attach hook that throws fails the load with ERROR_DLL_INIT_FAILED.
void registerModuleHook(const void* addressInModule, ModuleHook hook);

}  // namespace tvr::plat

#define TVR_MODULE_HOOK(fn)                                                         \
    namespace {                                                                     \
    [[maybe_unused]] const bool tvr_module_hook_registered_ =                       \
        (::tvr::plat::registerModuleHook(reinterpret_cast<const void*>(&fn), fn), true); \
    }
