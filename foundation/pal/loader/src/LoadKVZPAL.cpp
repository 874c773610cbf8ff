#include "LoadKVZPAL.h"

#include "TVREventLog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

#include <atomic>
#include <mutex>

namespace {

constexpr DWORD kLogDebugBuild = 0x812E0001;
constexpr DWORD kLogNoLibrary = 0xC12E003A;
constexpr DWORD kLogNoFunction = 0xC12E003B;
constexpr char16_t kDebugName[] = u"TVRKVZPALdebug.DLL";
constexpr char16_t kReleaseName[] = u"TVRKVZPAL.DLL";

// One per module that links the loader. Threads of a host (its sub-agents'
// request threads beside its start-up) may make the first call at once: the
// library is loaded by one of them, and a load that failed is tried again.
std::atomic<HMODULE> g_library{nullptr};
std::mutex g_loading;

HMODULE palLibrary() {
    if (HMODULE loaded = g_library.load(std::memory_order_acquire)) return loaded;
    std::lock_guard hold(g_loading);
    HMODULE library = g_library.load(std::memory_order_relaxed);
    if (library != nullptr) return library;
    library = LoadLibraryW(kDebugName);
    if (library != nullptr) TVRLogString(kLogDebugBuild, "Warning: Loading %ls", kDebugName);
    else library = LoadLibraryW(kReleaseName);
    g_library.store(library, std::memory_order_release);
    return library;
}

}  // namespace

HRESULT LoadKVZPAL(LPCWSTR functionName, FARPROC* function) {
    const HMODULE library = palLibrary();
    if (library == nullptr) {
        TVRLogString(kLogNoLibrary, "LoadKVZPAL failed on %ls", kReleaseName);
        return E_NOTIMPL;
    }
    if (functionName == nullptr || function == nullptr) return E_NOTIMPL;
    const FARPROC found = GetProcAddressW(library, functionName);
    if (found == nullptr) {
        TVRLogString(kLogNoFunction, "LoadKVZPAL failed on %ls", functionName);
        return E_NOTIMPL;
    }
    *function = found;
    return 0;
}

void BindPalBeepFunctions(PalBeepTable& table) {
    LoadKVZPAL(u"PALBEEPGoodRead", &table.goodRead);
    LoadKVZPAL(u"PALBEEPKeyClick", &table.keyClick);
    LoadKVZPAL(u"PALBEEPChangeConfig", &table.changeConfig);
    LoadKVZPAL(u"PALBEEPBadRead", &table.badRead);
}
