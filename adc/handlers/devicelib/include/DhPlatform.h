// The platform services of the device handlers: the hardware trigger of the
// handler's COM port, the read indication, the system I/O object, a DWORD
// setting with a default, and the port's registration with the scan-manager
// driver. Every platform function is looked up with LoadKVZPAL when it is
// needed; a missing library or function gives E_NOTIMPL and the service
// goes on without the platform effect.
#pragma once

#include "TVRKVZPAL.h"

#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <mutex>

namespace devicelib {

class DecodedTethTrigger {
public:
    // Reads the user's setting {0x70, 0x41} from the port's store and the
    // port's trigger state as found.
    DecodedTethTrigger(HANDLE readEvent, HwTriggerRecord record, LPCWSTR comPort, LPCWSTR baseKey, LPCWSTR subkey);

    HRESULT SetHwTrigger(DWORD fEnable, DWORD* changed = nullptr);
    HRESULT SaveHwTrigger(DWORD fEnable, DWORD* out = nullptr);
    HRESULT SetAndSaveHwTrigger(DWORD fEnable, DWORD* changed = nullptr);
    HRESULT RestoreSystemPowerState();

    // A handler's reader thread reads these flags while its request and
    // enable paths change them.
    std::atomic<DWORD> m_fSystemPwrOn{0};
    std::atomic<DWORD> m_fPowerOn{0};
    std::atomic<DWORD> hwTriggerEnabled{1};
    std::atomic<DWORD> readingSuspended{0};
    std::atomic<DWORD> portEnabled{0};
    HANDLE readEvent = nullptr;
    const char16_t* comPort() const { return comPort_.data(); }
    // The saved trigger record (fEnable as last saved, the port's number).
    HwTriggerRecord saved() const;

private:
    HRESULT setTrigger(DWORD fEnable);
    std::array<char16_t, 20> comPort_{};
    mutable std::mutex savedLock_;
    HwTriggerRecord saved_{};
};

class CSysIO {
public:
    CSysIO();
    ~CSysIO();
    CSysIO(const CSysIO&) = delete;
    CSysIO& operator=(const CSysIO&) = delete;
    // PALSysio_SetScanLED's result, or the loader's failure when missing.
    HRESULT SetScanLED(DWORD on);
};

inline constexpr char16_t kVibrateStateEvent[] = u"TVRKVZVibrateState";

class CReadIndicator {
public:
    explicit CReadIndicator(CSysIO* sysio = nullptr);
    ~CReadIndicator();
    CReadIndicator(const CReadIndicator&) = delete;
    CReadIndicator& operator=(const CReadIndicator&) = delete;

    HRESULT BadReadBeep();
    HRESULT ConfigChangeBeep();
    HANDLE vibrateState() const { return vibrate_; }

private:
    HANDLE vibrate_ = nullptr;
    CSysIO* sysio_;
    bool ownsSysio_;
};

class RegDwordSetting {
public:
    RegDwordSetting(const DWORD* allowed, DWORD count, DWORD defaultValue, LPCWSTR keyPath, LPCWSTR valueName);
    // The stored value, or the default (logged as 0xC1620022) when the key
    // or value is missing or of another type.
    void Load();
    // Writes the value; the current value changes only when that worked
    // (a failure is logged as 0xC1620023). Returns the failure's code or 0.
    DWORD Set(DWORD value);

    const DWORD* allowed;
    DWORD allowedCount;
    DWORD defaultValue;
    DWORD value = 0;

private:
    std::array<char16_t, 100> key_{};
    std::array<char16_t, 100> name_{};
};

// The handler's registration with "SCM1:" (opened without sharing). A
// register or enable succeeds only with exactly 4 bytes back; a failed
// register closes the handle and the handler works without the driver.
class ScanManagerPort {
public:
    ScanManagerPort() = default;
    ~ScanManagerPort();
    ScanManagerPort(const ScanManagerPort&) = delete;
    ScanManagerPort& operator=(const ScanManagerPort&) = delete;

    // Opens the driver and registers the port; the driver's status word, or
    // the failure (the driver then stays closed).
    HRESULT Register(DWORD port, DWORD deviceType, LPCWSTR comPort);
    // Enable (1) or disable (0); skipped without the driver. A failure is
    // logged and returned; the caller's change goes on.
    HRESULT Enable(DWORD flag);
    bool open() const { return scm_ != nullptr; }

private:
    HRESULT send(DWORD code, DWORD flag);
    HANDLE scm_ = nullptr;
    DWORD port_ = 0, deviceType_ = 0;
    std::array<char16_t, 20> comPort_{};
};

}  // namespace devicelib
