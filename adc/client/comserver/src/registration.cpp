// Registration: the class key with InprocServer32, ProgID and
// VersionIndependentProgID, then both ProgID keys, through CRegistry.
#include "registration.h"

#include "class_table.h"
#include "module_events.h"
#include "module_state.h"

#include "CRegistry.h"

#include <string>

namespace tvrcom {
namespace {

// Counts the terminating NUL, so the longest path that passes the check below has 259 characters.
constexpr DWORD kPathCapacity = 260;

std::u16string modulePath() {
    char16_t path[kPathCapacity] = {};
    const DWORD length = GetModuleFileNameW(moduleHandle(), path, kPathCapacity);
    // A path cut to the buffer is no path either.
    if (length == 0 || length >= kPathCapacity) {
        // The last error is read before another call can replace it, and travels as the
        // exception's single argument.
        const std::uintptr_t error = GetLastError();
        RaiseException(COMSRV_E_MODULE_PATH, 0, 1, &error);
    }
    return path;
}

// Failure leaves by an exception, so a row can end half written: nothing here takes back the keys
// set before it.
void registerRow(const ClassTableEntry& row) {
    const std::u16string path = modulePath();
    // The braced text form of a class id is 38 characters and a NUL, so 40 holds it.
    char16_t clsid[40] = {};
    CRegistry::ClsidToString(row.clsid, clsid, 40);
    const std::u16string classKey = u"CLSID\\" + std::u16string(clsid);

    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, row.name);
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, classKey.c_str(), u"InprocServer32", path.c_str());
    // ThreadingModel is a named value of InprocServer32 and not a subkey, so it is set through an
    // opened key. The Open must come after the call above, which writes that key.
    CRegistry inproc;
    inproc.Open(HKEY_CLASSES_ROOT, (classKey + u"\\InprocServer32").c_str());
    inproc.SetValue(u"ThreadingModel", u"Both");
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, classKey.c_str(), u"ProgID", row.progId);
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, classKey.c_str(), u"VersionIndependentProgID",
                              row.versionIndependentProgId);

    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, row.versionIndependentProgId, nullptr, row.name);
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, row.versionIndependentProgId, u"CLSID", clsid);
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, row.versionIndependentProgId, u"CurVer", row.progId);

    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, row.progId, nullptr, row.name);
    CRegistry::SetKeyAndValue(HKEY_CLASSES_ROOT, row.progId, u"CLSID", clsid);
}

// A missing key counts as deleted, so unregistering twice, or after a partial registration, does
// not fail for that reason.
bool deleted(LPCWSTR key) {
    const LONG r = CRegistry::DeleteKeyTree(HKEY_CLASSES_ROOT, key);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

void unregisterRow(const ClassTableEntry& row) {
    char16_t clsid[40] = {};
    CRegistry::ClsidToString(row.clsid, clsid, 40);
    const std::u16string classKey = u"CLSID\\" + std::u16string(clsid);
    // Each key is tried even when one before it could not be removed.
    const bool a = deleted(classKey.c_str());
    const bool b = deleted(row.versionIndependentProgId);
    const bool c = deleted(row.progId);
    if (!(a && b && c)) RaiseException(static_cast<DWORD>(SELFREG_E_CLASS), 0, 0, nullptr);
}

// Each step runs in its own guardedCall, so a failure in one row only clears allOk. With three
// rows of which the second fails, the first and third are still processed and the result is
// SELFREG_E_CLASS; an empty table would give S_OK.
template <typename Step>
HRESULT everyRow(Step step) {
    bool allOk = true;
    for (const ClassTableEntry& row : kClassTable)
        if (FAILED(guardedCall([&] {
                // The steps return nothing and report failure by raising, so coming back from one
                // means success.
                step(row);
                return S_OK;
            })))
            allOk = false;
    return allOk ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

HRESULT registerClasses() { return everyRow(registerRow); }

HRESULT unregisterClasses() { return everyRow(unregisterRow); }

}  // namespace tvrcom
