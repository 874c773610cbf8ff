// PALKEY: the keypad type in the keyboard driver's registry value, with the
// driver's change event.
#include "pal_log.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"

#include <mutex>

using namespace tvr::pal;

namespace {

constexpr DWORD kKeypadFacility = PAL_FAC_KEY;
constexpr char16_t kKeybdKey[] = u"HARDWARE\\DEVICEMAP\\KEYBD";
constexpr DWORD kMaxType = 24;
constexpr DWORD kEventMissing = 1003;
constexpr DWORD kBadArguments = 160;  // the system error for bad arguments

DWORD KeypadSetKT(DWORD type) {
    if (type > kMaxType) {
        SetLastError(kBadArguments);
        return kBadArguments;
    }
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeybdKey, 0, KEY_ALL_ACCESS, &key);
    if (e != ERROR_SUCCESS) {
        debugOut("ERROR: OpenDeviceKey: RegOpenKeyEx(HLM\\HARDWARE\\DEVICEMAP\\KEYBD) returned %d!!!r\n", e);
        return static_cast<DWORD>(e);
    }
    e = RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) {
        debugOut("ERROR %d returned when attempting to set'Type' at registry key HLM\\HARDWARE\\DEVICEMAP\\KEYBD\r\n", e);
        return static_cast<DWORD>(e);
    }
    // Creating would answer "already exists" when the driver listens.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"KeypadTypeEvent");
    if (event == nullptr) {
        const DWORD err = GetLastError();
        debugOut("ERROR: Cannnot access Keyboard overlay change event!\r\n");
        return err;
    }
    DWORD result = 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        debugOut("ERROR: Keyboard overlay change event n'exist pas!\r\n");
        SetLastError(kEventMissing);
        result = kEventMissing;
    } else if (!SetEvent(event)) {
        result = GetLastError();
        debugOut("ERROR: Cannot set keyboard event (Error %d)!\r\n", result);
    }
    CloseHandle(event);
    return result;
}

// The keyboard key stays open between reads of the type: opening it again
// for every read costs a second round trip to the registry. A key handle
// names its key by path, so a read through it sees the key as it is now;
// any read through it that is not a plain DWORD answer goes the full way
// (open, read), which reports and logs the failure as before.
struct OpenKeybdKey {
    std::mutex mutex;
    HKEY key = nullptr;

    ~OpenKeybdKey() {
        if (key != nullptr) RegCloseKey(key);  // the module is unloaded
    }
    bool read(DWORD& value) {
        std::lock_guard lock(mutex);
        if (key == nullptr) return false;
        DWORD kind = 0, size = sizeof value;
        const LONG e = RegQueryValueExW(key, u"Type", nullptr, &kind, reinterpret_cast<BYTE*>(&value), &size);
        return e == ERROR_SUCCESS && kind == REG_DWORD && size == sizeof value;
    }
    // Keeps `opened` for the next read; closes it when one is kept already.
    void keep(HKEY opened) {
        std::lock_guard lock(mutex);
        if (key == nullptr) {
            key = opened;
            return;
        }
        RegCloseKey(opened);
    }
    void close() {
        std::lock_guard lock(mutex);
        if (key != nullptr) RegCloseKey(key);
        key = nullptr;
    }
};

OpenKeybdKey& keybdKey() {
    static OpenKeybdKey open;
    return open;
}

}  // namespace

TVR_PAL_API HRESULT PALKEYInit() { return keyFacility().init([] { return HRESULT{0}; }); }
TVR_PAL_API HRESULT PALKEYTerm() {
    return keyFacility().term([] {
        keybdKey().close();
        return HRESULT{0};
    });
}

TVR_PAL_API HRESULT PALKEYSetType(DWORD type) {
    PAL_VERIFY_INIT(keyFacility());
    const DWORD e = KeypadSetKT(type);
    if (e == 0) return 0;
    PalLogMessage(true, palInfoCode(kKeypadFacility), "PALKEYSetType::SetType - ERROR 0x%x=KeypadSetKT()\r\n", e);
    return static_cast<HRESULT>(e | 0x83ED0000u);
}

// A failed read answers 0 with the caller's value unchanged, as callers
// expect; the failure is logged.
TVR_PAL_API HRESULT PALKEYGetType(DWORD* type) {
    if (type == nullptr) return palStatus(kKeypadFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(keyFacility());
    PalLogMessage(false, palInfoCode(kKeypadFacility), "PALKEYGetType - ENTRY\r\n");
    DWORD value = 0;
    if (keybdKey().read(value)) {
        *type = value;
        return 0;
    }
    keybdKey().close();
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeybdKey, 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS) {
        debugOut("ERROR: OpenDeviceKey: RegOpenKeyEx(HLM\\HARDWARE\\DEVICEMAP\\KEYBD) returned %d!!!r\n", e);
        PalLogMessage(false, palErrorCode(kKeypadFacility), "PALKEYGetType - ERROR opening the keyboard key: %d\r\n", e);
        return 0;
    }
    DWORD kind = 0, size = sizeof value;
    e = RegQueryValueExW(key, u"Type", nullptr, &kind, reinterpret_cast<BYTE*>(&value), &size);
    if (e != ERROR_SUCCESS || kind != REG_DWORD || size != sizeof value) {
        RegCloseKey(key);
        debugOut("ERROR: No value 'Type' at registry key HLM\\HARDWARE\\DEVICEMAP\\KEYBD\r\n");
        PalLogMessage(false, palErrorCode(kKeypadFacility), "PALKEYGetType - ERROR reading 'Type': %d\r\n", e);
        return 0;
    }
    keybdKey().keep(key);
    *type = value;
    return 0;
}

TVR_PAL_API HRESULT PALKEYCapsLockOn() {
    PAL_VERIFY_INIT(keyFacility());
    return 0;
}

TVR_PAL_API HRESULT PALKEYCapsLockOff() {
    PAL_VERIFY_INIT(keyFacility());
    return 0;
}

TVR_PAL_API HRESULT PALKEYInitRecordScanButton() { return 0; }
TVR_PAL_API HRESULT PALKEYGetRecordScanButton() { return 0; }
