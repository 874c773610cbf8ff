// The device handlers' services over the platform library.
#include "DhPlatform.h"

#include "IADCDevice.h"
#include "KwalRegHelper.h"
#include "ScanMgr.h"

#include "CRegistry.h"
#include "LoadKVZPAL.h"
#include "TVREventLog.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <cstring>
#include <string_view>

namespace devicelib {

namespace {

using SetTriggerFn = HRESULT(LPCWSTR, const HwTriggerRecord*);
using GetTriggerFn = HRESULT(LPCWSTR, HwTriggerRecord*);
using PlainFn = HRESULT();

// Builds an HRESULT from a system error: 5 becomes 0x80070005. Zero maps to E_FAIL, so a failure
// without a code cannot pass for success.
constexpr HRESULT fromSystemError(DWORD e) {
    return e != 0 ? static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu)) : E_FAIL;
}

// Looks the function up by name on each call; if the lookup fails, its error is returned and
// nothing is called.
HRESULT callPal(const char16_t* name) {
    PlainFn* fn = nullptr;
    const HRESULT hr = LoadKVZPAL(name, &fn);
    return hr != 0 ? hr : fn();
}

// Cuts text to N - 1 characters; the zero fill supplies the terminator. With N = 4, COM12 becomes
// COM.
template <std::size_t N>
void copyText(std::array<char16_t, N>& to, LPCWSTR from) {
    to.fill(0);
    if (from == nullptr) return;
    const std::u16string_view s(from);
    std::memcpy(to.data(), s.data(), (s.size() < N ? s.size() : N - 1) * 2);
}

}  // namespace

// Gathers the starting state: the configured trigger setting from the registry, then the port's
// present trigger state from the PAL. The port name must be copied first because the PAL query
// uses it.
DecodedTethTrigger::DecodedTethTrigger(HANDLE event, HwTriggerRecord record, LPCWSTR comPort, LPCWSTR baseKey,
                                       LPCWSTR subkey)
    : readEvent(event), saved_(record) {
    copyText(comPort_, comPort);
    char16_t path[kKwalPathChars];
    CKwalRegHelper::BuildDevConfigPath(path, baseKey, subkey);
    const BYTE pair[2] = {0x70, 0x41};
    BYTE answer[3] = {}, missing[2] = {};
    DWORD answered = 0, missed = 0;
    const DWORD status = tvr::plat::callGuarded(
        [&] {
            if (CKwalRegHelper::GetConfigFromRegOneByteFmt(path, pair, 2, answer, 3, &answered, missing, 2, &missed) !=
                0)
                answered = 0;
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    // Only a complete three-byte answer counts, with the setting in its last byte; anything but 1
    // reads as off. Otherwise hwTriggerEnabled keeps its initial value.
    if (status == 0 && answered == 3) hwTriggerEnabled = answer[2] == 1 ? 1 : 0;
    GetTriggerFn* get = nullptr;
    HwTriggerRecord found{0, record.portId};
    // Captured before this object changes the trigger, so that RestoreSystemPowerState can put it
    // back.
    if (LoadKVZPAL(u"PALCOMxPwr_GetHwTrigger", &get) == 0 && get(comPort_.data(), &found) == 0)
        m_fSystemPwrOn = found.fEnable;
    TVRLogString(kInfoCode, "**DeviceLib::DecodedTethTrigger.m_fSystemPwrOn:%d**", m_fSystemPwrOn.load());
}

// Takes the port id from the saved record but the enable state from the argument, so it can send a
// state that was never saved.
HRESULT DecodedTethTrigger::setTrigger(DWORD fEnable) {
    SetTriggerFn* set = nullptr;
    if (const HRESULT hr = LoadKVZPAL(u"PALCOMxPwr_SetHwTrigger", &set); hr != 0) return hr;
    const HwTriggerRecord record{fEnable, saved().portId};
    return set(comPort_.data(), &record);
}

HRESULT DecodedTethTrigger::SetHwTrigger(DWORD fEnable, DWORD* changed) {
    TVRLogString(kInfoCode, "DeviceLib::SetHwTrigger. COMx:%ls,fEnable:%d, m_fPowerOn:%d", comPort_.data(), fEnable,
                 m_fPowerOn.load());
    if (changed != nullptr) *changed = 0;
    if (fEnable == 1) {
        // A repeated enable is not sent again and leaves changed at 0. Disabling has no such
        // shortcut and goes out each time.
        if (m_fPowerOn == 1) return 0;
        const HRESULT hr = setTrigger(1);
        m_fPowerOn = 1;
        if (changed != nullptr) *changed = 1;
        return hr;
    }
    const HRESULT hr = setTrigger(fEnable);
    m_fPowerOn = 0;
    return hr;
}

// Only remembers the wanted state; the hardware is not touched until SetHwTrigger runs.
HRESULT DecodedTethTrigger::SaveHwTrigger(DWORD fEnable, DWORD* out) {
    {
        std::lock_guard held(savedLock_);
        saved_.fEnable = fEnable;
    }
    hwTriggerEnabled = fEnable;
    if (out != nullptr) *out = 0;
    TVRLogString(kInfoCode, "DeviceLib::SaveHwTrigger. COMx:%ls,fEnable:%d", comPort_.data(), fEnable);
    return 0;
}

HRESULT DecodedTethTrigger::SetAndSaveHwTrigger(DWORD fEnable, DWORD* changed) {
    SaveHwTrigger(fEnable);
    TVRLogString(kInfoCode, "DeviceLib::SetAndSaveHwTrigger. COMx:%ls,fEnable:%d,m_fPowerOn:%d", comPort_.data(),
                 fEnable, m_fPowerOn.load());
    return SetHwTrigger(fEnable, changed);
}

// Returns a copy made under the lock, so both fields belong to the same state.
HwTriggerRecord DecodedTethTrigger::saved() const {
    std::lock_guard held(savedLock_);
    return saved_;
}

// Goes directly to setTrigger, so the saved record and m_fPowerOn stay as they were.
HRESULT DecodedTethTrigger::RestoreSystemPowerState() {
    TVRLogString(kInfoCode, "DeviceLib::RestoreSystemPowerState. COMx:%ls,m_fSystemPowerOn:%d", comPort_.data(),
                 m_fSystemPwrOn.load());
    return setTrigger(m_fSystemPwrOn);
}

// Opens the PAL service that the destructor closes. The result is dropped, so a failed open is not
// reported here.
CSysIO::CSysIO() {
    OutputDebugStringA("CSysIO::CSysIO()\n\r");
    callPal(u"PALSysio_Open");
}

CSysIO::~CSysIO() { callPal(u"PALSysio_Close"); }

HRESULT CSysIO::SetScanLED(DWORD on) {
    using SetLedFn = HRESULT(DWORD);
    SetLedFn* fn = nullptr;
    const HRESULT hr = LoadKVZPAL(u"PALSysio_SetScanLED", &fn);
    return hr != 0 ? hr : fn(on);
}

// With a null argument it creates its own CSysIO and later deletes it; one passed in remains the
// caller's to delete.
CReadIndicator::CReadIndicator(CSysIO* sysio) : sysio_(sysio), ownsSysio_(sysio == nullptr) {
    if (ownsSysio_) sysio_ = new CSysIO;
    vibrate_ = CreateEventW(nullptr, TRUE, FALSE, kVibrateStateEvent);
    // The event is named and manual-reset, so it may already exist in a signalled state; the
    // initial state given above applies only to a new one.
    if (vibrate_ != nullptr) ResetEvent(vibrate_);
}

CReadIndicator::~CReadIndicator() {
    if (vibrate_ != nullptr) CloseHandle(vibrate_);
    if (ownsSysio_) delete sysio_;
}

HRESULT CReadIndicator::BadReadBeep() { return callPal(u"PALBEEPBadRead"); }
HRESULT CReadIndicator::ConfigChangeBeep() { return callPal(u"PALBEEPChangeConfig"); }

RegDwordSetting::RegDwordSetting(const DWORD* allowedValues, DWORD count, DWORD defaultValue_, LPCWSTR keyPath,
                                 LPCWSTR valueName)
    : allowed(allowedValues), allowedCount(count), defaultValue(defaultValue_) {
    copyText(key_, keyPath);
    copyText(name_, valueName);
    // Must follow the two copies, because Load opens the key and value by those names.
    Load();
}

// Reads into a local and assigns it only on success, so a failed read gives the default and an
// event log entry.
void RegDwordSetting::Load() {
    DWORD read = 0;
    const DWORD code = tvr::plat::callGuarded(
        [&] {
            CRegistry reg;
            reg.Open(HKEY_LOCAL_MACHINE, key_.data());
            reg.QueryValue(name_.data(), &read);
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    if (code == 0) {
        value = read;
        return;
    }
    value = defaultValue;
    TVRLogEvent(kStatusSettingLoad, code, 0);
}

DWORD RegDwordSetting::Set(DWORD v) {
    const DWORD code = tvr::plat::callGuarded(
        [&] {
            CRegistry reg;
            reg.Open(HKEY_LOCAL_MACHINE, key_.data());
            reg.SetValue(name_.data(), v);
        },
        [](const tvr::plat::StructuredException& e) { TVRLogException(e); });
    // The value in memory follows the registry: when the store fails, the old one stays and the
    // error code is returned.
    if (code == 0) value = v;
    else TVRLogEvent(kStatusSettingStore, code, 0);
    return code;
}

ScanManagerPort::~ScanManagerPort() {
    if (scm_ != nullptr) CloseHandle(scm_);
}

// Packs the port's details into the request and returns the driver's own status. A failed call or
// an answer of the wrong size becomes E_FAIL.
HRESULT ScanManagerPort::send(DWORD code, DWORD flag) {
    BYTE info[scanmgr::port_info::kSize] = {};
    writeLe32(info + scanmgr::port_info::kFlag, flag);
    writeLe32(info + scanmgr::port_info::kPort, port_);
    writeLe32(info + scanmgr::port_info::kDeviceType, deviceType_);
    // Stops one character short of the field, so the zeroed buffer always leaves a terminator.
    for (std::size_t i = 0; i + 1 < scanmgr::port_info::kComPortChars && comPort_[i] != 0; ++i) {
        info[scanmgr::port_info::kComPort + 2 * i] = BYTE(comPort_[i]);
        info[scanmgr::port_info::kComPort + 2 * i + 1] = BYTE(comPort_[i] >> 8);
    }
    BYTE status[4] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(scm_, code, info, sizeof info, status, sizeof status, &returned, nullptr) ||
        returned != scanmgr::kStatusSize)
        return E_FAIL;
    return static_cast<HRESULT>(readLe32(status));
}

// The members are filled first because send builds its request from them. An open handle is reused
// when registering again.
HRESULT ScanManagerPort::Register(DWORD port, DWORD deviceType, LPCWSTR comPort) {
    port_ = port;
    deviceType_ = deviceType;
    copyText(comPort_, comPort);
    if (scm_ == nullptr) {
        HANDLE h = CreateFileW(scanmgr::kDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fromSystemError(GetLastError());
        scm_ = h;
    }
    const HRESULT hr = send(scanmgr::IOCTL_SCM_REGISTER_PORT, 0);
    if (hr != 0) {
        // Without a registration the handle is dropped, which makes Enable do nothing and lets the
        // next Register open the device afresh.
        CloseHandle(scm_);
        scm_ = nullptr;
    }
    return hr;
}

HRESULT ScanManagerPort::Enable(DWORD flag) {
    // A port that is not registered has nothing to switch, and this counts as success.
    if (scm_ == nullptr) return 0;
    const HRESULT hr = send(scanmgr::IOCTL_SCM_ENABLE_PORT, flag);
    if (hr != 0) TVRLogString(kErrorCode, "DeviceLib: SCM1: enable %d of port %d failed: 0x%x", flag, port_, hr);
    return hr;
}

}  // namespace devicelib
