// The stream-driver access classes and the handler's choice among them.
#include "StreamDriverAccess.h"

#include "OnboardDecodeDH.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"

#include <cstring>
#include <string>

using namespace onboard;

namespace {

// Used for log text only. A null name gives an empty string, and a long one is cut to 260 UTF-16
// units before conversion.
std::string narrowName(LPCWSTR name) {
    if (name == nullptr) return {};
    std::u16string_view s(name);
    if (s.size() > 260) s = s.substr(0, 260);
    return tvr::str::toUtf8(s);
}

// The driver's stream prefix: the first three characters of its device name.
std::u16string prefixOf(LPCWSTR name) {
    // Selects the registry key of the driver: a name such as "ABC1:" gives "ABC". A shorter name
    // is used whole, and null gives an empty prefix.
    std::u16string s = name != nullptr ? std::u16string(name) : std::u16string();
    return s.substr(0, s.size() < 3 ? s.size() : 3);
}

// The slots hold untyped addresses, so the type named at the call must match the slot. A mismatch
// compiles without complaint and calls the driver with the wrong signature.
template <typename Fn>
Fn entry(void* p) {
    return reinterpret_cast<Fn>(p);
}

}  // namespace

// The leading "xxx" stands for the driver's three-character prefix, which
// CDirectAccessDriver::CreateFile puts in its place by skipping three characters. Each row names
// its slot, so the order of the rows does not matter, but each name must keep that three-character
// start.
const std::array<StreamEntryPoint, kEntryCount> kStreamEntryPoints = {{
    {kEntryInit, "xxx_Init"},
    {kEntryClose, "xxx_Close"},
    {kEntryDeinit, "xxx_Deinit"},
    {kEntryIOControl, "xxx_IOControl"},
    {kEntryOpen, "xxx_Open"},
    {kEntryRead, "xxx_Read"},
    {kEntryWrite, "xxx_Write"},
}};

// --- CNativeDriver -------------------------------------------------------

CNativeDriver::~CNativeDriver() { CNativeDriver::CloseHandle(); }

// Returns a copy so that the I/O calls below do not hold lock_ while they block. Otherwise
// CloseHandle could not get the lock to end a waiting read.
HANDLE CNativeDriver::handle() const {
    std::lock_guard guard(lock_);
    return file_;
}

bool CNativeDriver::IsOpen() const { return handle() != INVALID_HANDLE_VALUE; }

BOOL CNativeDriver::CreateFile(LPCWSTR name) {
    const std::string text = narrowName(name);
    TVRLogString(kLogInfo, "CNativeDriver::CreateFile entry for %s", text.c_str());
    BOOL ok = TRUE;
    std::lock_guard guard(lock_);
    // An object that is already open reports success and keeps its handle, even when the name
    // differs. The lock covers both test and open, so two callers cannot each open the device and
    // lose one handle.
    if (file_ == INVALID_HANDLE_VALUE) {
        // A share mode of 0 asks for exclusive use, and OPEN_EXISTING opens only a device that is
        // already there. The absence of such a device is what sends OpenDevice on to its other
        // ways.
        HANDLE h = name != nullptr ? ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : INVALID_HANDLE_VALUE;
        if (h == INVALID_HANDLE_VALUE) {
            TVRLogString(kLogInfo, "CNativeDriver CreateFile Err: 0x%x", GetLastError());
            ok = FALSE;
        } else {
            file_ = h;
        }
    } else {
        TVRLogString(kLogInfo, "CNativeDriver %s already opened", text.c_str());
    }
    TVRLogString(kLogInfo, "CNativeDriver::CreateFile Success: %d", ok);
    return ok;
}

BOOL CNativeDriver::ReadFile(void* buffer, DWORD size, DWORD* read) {
    return ::ReadFile(handle(), buffer, size, read, nullptr);
}

BOOL CNativeDriver::WriteFile(const void* buffer, DWORD size, DWORD* written) {
    return ::WriteFile(handle(), buffer, size, written, nullptr);
}

BOOL CNativeDriver::DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    return ::DeviceIoControl(handle(), code, in, inSize, out, outSize, returned, nullptr);
}

// The handle is swapped out under the lock, so just one of several callers closes it and a
// repeated call does nothing. Later reads and writes get INVALID_HANDLE_VALUE and fail.
BOOL CNativeDriver::CloseHandle() {
    HANDLE h = INVALID_HANDLE_VALUE;
    {
        std::lock_guard guard(lock_);
        std::swap(h, file_);
    }
    // Closing the device handle ends a read that waits on it.
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return TRUE;
}

// The qualified call keeps to the base class version. In a CActivateDeviceDriver this closes the
// file but leaves the activation in place for its own CloseHandle.
void CNativeDriver::Interrupt() { CNativeDriver::CloseHandle(); }

// --- CActivateDeviceDriver -------------------------------------------------

CActivateDeviceDriver::~CActivateDeviceDriver() { CActivateDeviceDriver::CloseHandle(); }

BOOL CActivateDeviceDriver::CreateFile(LPCWSTR name) {
    TVRLogString(kLogInfo, "CActivateDriver::CreateFile entry for %s", narrowName(name).c_str());
    // One activation per object: a second would overwrite the handle, and the first could then no
    // longer be deactivated.
    if (activation_ != nullptr) return FALSE;
    const std::u16string key = u"\\Drivers\\Travenor\\" + prefixOf(name);
    BOOL ok = FALSE;
    HANDLE activation = ActivateDevice(key.c_str(), 1);
    if (activation != nullptr) {
        activation_ = activation;
        ok = CNativeDriver::CreateFile(name);
        // An activation without a usable file is undone at once, so a failed open does not leave
        // the device active, and the object can be tried again.
        if (!ok) {
            DeactivateDevice(activation_);
            activation_ = nullptr;
        }
    } else {
        TVRLogString(kLogInfo, "OBD DH: Unable to activate HKLM%ls. Err: 0x%x", key.c_str(), GetLastError());
    }
    TVRLogString(kLogInfo, "CActivateDeviceDriver::CreateFile Success: %d", ok);
    return ok;
}

BOOL CActivateDeviceDriver::CloseHandle() {
    // The file goes first, since it belongs to the device that the next step deactivates.
    CNativeDriver::CloseHandle();
    if (activation_ != nullptr) {
        DeactivateDevice(activation_);
        activation_ = nullptr;
    }
    return TRUE;
}

// --- CDirectAccessDriver ---------------------------------------------------

CDirectAccessDriver::~CDirectAccessDriver() { CloseHandle(); }

bool CDirectAccessDriver::AnySlotSet() const {
    for (void* s : slots_)
        if (s != nullptr) return true;
    return false;
}

void CDirectAccessDriver::unload() {
    // The slots hold addresses inside the library, so they are cleared before it is freed. The
    // null tests in the I/O methods depend on this.
    slots_.fill(nullptr);
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
}

// Loads the driver's library into this process and calls its entry points directly. The name
// selects the registry key, "Dll" there gives the library and "Prefix" the names of the exports.
// All seven entry points must resolve before Init and then Open are called; a failure in either
// unloads the library again.
BOOL CDirectAccessDriver::CreateFile(LPCWSTR name) {
    TVRLogString(kLogInfo, "CDirectAccessDriver::CreateFile entry for %s", narrowName(name).c_str());
    if (module_ != nullptr) return FALSE;  // one driver per access object
    const std::u16string key = u"\\Software\\Travenor\\Drivers\\" + prefixOf(name);
    CRegistry reg;
    reg.SetThrowMode(false);
    if (reg.Open(HKEY_LOCAL_MACHINE, key.c_str()) != 0) {
        TVRLogString(kLogInfo, "CDirectAccessDriver: Unable to open HKLM%ls", key.c_str());
        TVRLogString(kLogInfo, "CDirectAccessDriver::CreateFile Success: %d", FALSE);
        return FALSE;
    }
    BOOL ok = FALSE;
    char16_t dll[261] = {}, prefix[261] = {};
    bool haveDll = false, havePrefix = false;
    if (reg.QueryValue(u"Dll", dll, 261, &haveDll) == 0 && haveDll && dll[0] != 0) module_ = LoadLibraryW(dll);
    // If the prefix is absent or shorter than three characters, ok stays FALSE and the library
    // stays loaded until CloseHandle, which the destructor calls.
    if (module_ != nullptr && reg.QueryValue(u"Prefix", prefix, 261, &havePrefix) == 0 && havePrefix &&
        std::u16string_view(prefix).size() >= 3) {
        ok = TRUE;
        const std::string pre = tvr::str::toUtf8(std::u16string_view(prefix, 3));
        for (const StreamEntryPoint& row : kStreamEntryPoints) {
            // With the prefix "ABC" the row "xxx_Init" becomes "ABC" + "_Init", that is
            // "ABC_Init".
            const std::string fn = pre + (row.nameTemplate + 3);
            FARPROC p = GetProcAddress(module_, fn.c_str());
            if (p == nullptr) {
                TVRLogString(kLogError, "GetProcAddress( %s ) failed 0x%08x", fn.c_str(), GetLastError());
                ok = FALSE;
                break;
            }
            TVRLogString(kLogInfo, "GetProcAddress( %s ) success", fn.c_str());
            slots_[row.slot] = reinterpret_cast<void*>(p);
        }
    }
    if (ok) {
        device_ = entry<PFN_XXX_Init>(slots_[kEntryInit])(key.c_str(), nullptr);
        if (device_ != 0) {
            TVRLogString(kLogSuccess, "xxx_Init Successful");
            open_ = entry<PFN_XXX_Open>(slots_[kEntryOpen])(device_, 0, 0);
            if (open_ == 0) {
                // A driver that refuses the open is not used: its device
                // context goes and the library with it.
                TVRLogString(kLogError, "xxx_Open Error: %d", 0);
                entry<PFN_XXX_Deinit>(slots_[kEntryDeinit])(device_);
                // Cleared so that a later CloseHandle does not deinitialize the same context
                // twice.
                device_ = 0;
                ok = FALSE;
            }
        } else {
            TVRLogString(kLogError, "xxx_Init Error: %d", 0);
            ok = FALSE;
        }
        if (!ok) unload();
    }
    TVRLogString(kLogInfo, "CDirectAccessDriver::CreateFile Success: %d", ok);
    return ok;
}

// A result of 0 bytes counts as success with *read at 0, which the handler's read loop treats as
// nothing received and waits. Only STREAM_DRIVER_FAILURE becomes FALSE, and it must not reach the
// caller as a length.
BOOL CDirectAccessDriver::ReadFile(void* buffer, DWORD size, DWORD* read) {
    if (slots_[kEntryRead] == nullptr || open_ == 0) return FALSE;
    const DWORD n = entry<PFN_XXX_Read>(slots_[kEntryRead])(open_, buffer, size);
    // The entry point's failure value is no byte count.
    if (n == STREAM_DRIVER_FAILURE) {
        if (read != nullptr) *read = 0;
        return FALSE;
    }
    if (read != nullptr) *read = n;
    return TRUE;
}

BOOL CDirectAccessDriver::WriteFile(const void* buffer, DWORD size, DWORD* written) {
    if (slots_[kEntryWrite] == nullptr || open_ == 0) return FALSE;
    const DWORD n = entry<PFN_XXX_Write>(slots_[kEntryWrite])(open_, buffer, size);
    if (n == STREAM_DRIVER_FAILURE) {
        if (written != nullptr) *written = 0;
        return FALSE;
    }
    if (written != nullptr) *written = n;
    return TRUE;
}

BOOL CDirectAccessDriver::DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                                          DWORD* returned) {
    if (slots_[kEntryIOControl] == nullptr || open_ == 0) return FALSE;
    // The entry point's own BOOL is passed on, with no failure value to translate as in the read
    // and write calls.
    return entry<PFN_XXX_IOControl>(slots_[kEntryIOControl])(open_, code, static_cast<const BYTE*>(in), inSize,
                                                             static_cast<BYTE*>(out), outSize, returned);
}

void CDirectAccessDriver::Interrupt() {
    // The exchange alone lets only one caller close the context. The lock adds that a CloseHandle
    // on another thread waits until xxx_Close has returned, before it goes on to Deinit and frees
    // the library whose code is running.
    std::lock_guard guard(closeLock_);
    const DRIVER_CONTEXT open = open_.exchange(0);
    if (open != 0 && slots_[kEntryClose] != nullptr) entry<PFN_XXX_Close>(slots_[kEntryClose])(open);
}

BOOL CDirectAccessDriver::CloseHandle() {
    if (module_ == nullptr) return TRUE;
    // The order is the reverse of CreateFile: close the open context, deinitialize the device,
    // then free the library, since both calls run code inside it.
    Interrupt();
    if (device_ != 0 && slots_[kEntryDeinit] != nullptr) entry<PFN_XXX_Deinit>(slots_[kEntryDeinit])(device_);
    device_ = 0;
    unload();
    return TRUE;
}

// --- OpenDevice ------------------------------------------------------------

namespace {

template <typename Access>
DriverRef tryAccess(LPCWSTR name) {
    auto* access = new Access;
    if (!access->CreateFile(name)) {
        delete access;
        return nullptr;
    }
    // The deleter casts back to the concrete type, so that class's CloseHandle and destructor run
    // when the last reference goes. A thread that still holds a reference during a read thus keeps
    // the driver from being unloaded under it.
    return DriverRef(access, [](CStreamDriverAccess* a) {
        auto* concrete = static_cast<Access*>(a);
        concrete->CloseHandle();
        delete concrete;
    });
}

}  // namespace

// Tries only the open by name, so it gives null while no device is there and never loads or
// activates a driver itself. CKWALDH::reopenAfterHostEnd depends on that.
DriverRef OpenHostedDevice(LPCWSTR name) { return tryAccess<CNativeDriver>(name); }

// Goes from the least intrusive way to the most: open a device that is already present, then load
// its library into this process, then activate it. The first success wins, each failed attempt
// cleans up before the next, and the result is null when all three fail.
DriverRef OpenDevice(LPCWSTR name) {
    TVRLogString(kLogInfo, "OBD OpenDevice Entry: %ls ", name != nullptr ? name : u"");
    if (DriverRef d = tryAccess<CNativeDriver>(name)) return d;
    if (DriverRef d = tryAccess<CDirectAccessDriver>(name)) return d;
    return tryAccess<CActivateDeviceDriver>(name);
}
