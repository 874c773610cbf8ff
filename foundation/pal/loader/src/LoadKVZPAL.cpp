#include "LoadKVZPAL.h"

#include "TVREventLog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"

namespace {

constexpr DWORD kLogDebugBuild = 0x812E0001;
constexpr DWORD kLogNoLibrary = 0xC12E003A;
constexpr DWORD kLogNoFunction = 0xC12E003B;
constexpr char16_t kDebugName[] = u"TVRKVZPALdebug.DLL";
constexpr char16_t kReleaseName[] = u"TVRKVZPAL.DLL";

HMODULE g_library = nullptr;  // one per module that links the loader

}  // namespace

HRESULT LoadKVZPAL(LPCWSTR functionName, FARPROC* function) {
    if (g_library == nullptr) {
        g_library = LoadLibraryW(kDebugName);
        if (g_library != nullptr) TVRLogString(kLogDebugBuild, "Warning: Loading %ls", kDebugName);
        else g_library = LoadLibraryW(kReleaseName);
    }
    if (g_library == nullptr) {
        TVRLogString(kLogNoLibrary, "LoadKVZPAL failed on %ls", kReleaseName);
        return E_NOTIMPL;
    }
    if (functionName == nullptr || function == nullptr) return E_NOTIMPL;
    const FARPROC found = GetProcAddressW(g_library, functionName);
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
