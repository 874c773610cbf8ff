// CKWALDH: Initialize, the attributes, the enable and its replay, Cleanup.
#include "kwaldh.h"

#include "IReaderCommand.h"
#include "KwalRegHelper.h"
#include "ScanMgr.h"
#include "TvrHdi.h"

#include "CRegistry.h"
#include "LoadKVZPAL.h"
#include "TVREventLog.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <algorithm>
#include <cstring>

namespace onboard {

using devicelib::readLe32;
using devicelib::writeLe32;
using namespace tvr::hdi;

namespace {

// Carries the on-board scan handler from start to shutdown. Initialize loads the settings,
// registers the port with the scan manager and sets the store path; SetAttribute can then enable
// or disable the device; Cleanup takes it down. Enabling opens the driver, hands it to trigger_
// and frame_ and replays the stored settings through frame_. enableLock_ keeps Initialize and
// enabling apart, driverLock_ guards current_ and enabled_, and frame_.lock() is taken to change
// its driver or replay settings.
void logRaised(const tvr::plat::StructuredException& e) { TVRLogException(e); }

std::u16string bounded(LPCWSTR text, std::size_t chars) {
    if (text == nullptr) return {};
    std::u16string_view s(text);
    return std::u16string(s.substr(0, std::min(s.size(), chars)));
}

// CreateFileW reports failure with INVALID_HANDLE_VALUE; it becomes null here, so that
// scanManager_ needs just one test for a missing handle.
HANDLE openScm() {
    HANDLE h = CreateFileW(scanmgr::kDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

CKWALDH::CKWALDH()
    : format_(&codeMarks_), indicator_(&sysio_), frame_(&codeMarks_, &format_, &indicator_) {
    // Manual reset and not signalled: once DisableDevices or Cleanup sets it, it stays set for
    // whoever waits, until EnableDevices resets it.
    wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CKWALDH::~CKWALDH() {
    // Has to come before the handles are closed, because it can still signal wake_ and waits for
    // running calls.
    Cleanup();
    if (scanManager_ != nullptr) CloseHandle(scanManager_);
    if (wake_ != nullptr) CloseHandle(wake_);
}

// Builds the fixed 52-byte block that both the scan manager and the driver's enable call take. It
// reads portId_, deviceType_ and commPort_, so those must be set before; flag is 1 to enable and 0
// to register or disable.
std::array<BYTE, 52> CKWALDH::portInfo(DWORD flag) const {
    std::array<BYTE, 52> info{};
    writeLe32(info.data() + scm_port_info::kEnable, flag);
    writeLe32(info.data() + scm_port_info::kPort, portId_);
    writeLe32(info.data() + scm_port_info::kDeviceType, deviceType_);
    // Two bytes per character, low byte first. The i + 1 stops one character short of the field,
    // so the zeroed array supplies the terminator even for a longer name.
    for (std::size_t i = 0; i + 1 < scm_port_info::kComPortChars && i < commPort_.size(); ++i) {
        info[scm_port_info::kComPort + 2 * i] = BYTE(commPort_[i]);
        info[scm_port_info::kComPort + 2 * i + 1] = BYTE(commPort_[i] >> 8);
    }
    return info;
}

// Hands out a copy of the reference, taken under the lock. The caller can go on using the driver
// without the lock even if DisableDevices clears current_ meanwhile.
DriverRef CKWALDH::currentDriver() const {
    std::lock_guard guard(driverLock_);
    return current_;
}

bool CKWALDH::enabled() const {
    std::lock_guard guard(driverLock_);
    return enabled_;
}

// Opens on demand: Initialize may have failed to open the scan manager or closed it after a bad
// registration, and the next enable tries again.
bool CKWALDH::openScanManager() {
    if (scanManager_ == nullptr) scanManager_ = openScm();
    return scanManager_ != nullptr;
}

// --- Initialize --------------------------------------------------------------

void CKWALDH::loadDeviceBufferSize(LPCWSTR deviceKey) {
    DWORD size = kDefaultDeviceBufferSize;
    const DWORD raised = tvr::plat::callGuarded(
        [&] {
            CRegistry key;
            key.Open(HKEY_LOCAL_MACHINE, deviceKey);
            // Read into v first, so that size changes only after the query has returned; a v still
            // at 0 ends as the default below.
            DWORD v = 0;
            key.QueryValue(u"DeviceBufferSize", &v);
            size = v;
        },
        [](const tvr::plat::StructuredException&) {});
    // A missing or unreadable value, and one that cannot hold a record
    // header, give the default.
    if (raised != 0 || size < tvr::hdi::record::kOverhead) size = kDefaultDeviceBufferSize;
    readBuffer_.assign(std::min(size, kMaxReadBuffer), 0);
}

void CKWALDH::createReaderCommand() {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Travenor.ReaderCommand", &clsid);
    if (hr != S_OK) {
        TVRLogString(kLogError, "OBD DH: RCSG CLSIDFromProgID error: 0x%x\r\n", hr);
        return;
    }
    IReaderCommand* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand3, reinterpret_cast<void**>(&object));
    if (hr != S_OK || object == nullptr) {
        TVRLogString(kLogError, "OBD DH: RCSG CoCreateInstanceInit error: 0x%x\r\n", hr);
        return;
    }
    hr = object->InitializeForPort(RC_ORIGIN_LOCAL, 0, 0, portId_);
    if (FAILED(hr)) {
        // An object that could not start would refuse every label: labels
        // go on as data without it.
        TVRLogString(kLogError, "OBD DH: RCSG Init error: 0x%x\r\n", hr);
        object->Release();
        return;
    }
    // Set only after a good start, so a non-null readerCommand_ is ready for use. It holds the
    // reference from CoCreateInstance, which Cleanup releases.
    readerCommand_ = object;
}

// result carries the scan manager's status and status that of guarded. The lambda itself returns
// 0, so a nonzero status means that something was raised, and it then takes the place of result.
HRESULT CKWALDH::initializeSteps(DWORD port, DWORD type, LPCWSTR comm, LPCWSTR deviceKey, bool& raised) {
    HRESULT result = 0;
    int priority = 0;
    bool priorityRaised = false;
    const HRESULT status = tvr::com::guarded(
        [&]() -> HRESULT {
            frame_.SetTriggerControl(&trigger_);
            portId_ = port;
            deviceType_ = type;
            loadDeviceBufferSize(deviceKey);
            blinker_ = std::make_unique<CScanLedBlinker>(&sysio_);
            blinker_->SetBlink(true);
            blinker_->Signal();
            format_.SetDeviceKey(deviceKey);
            format_.LoadFromRegistry();
            priority = tvr::plat::currentThreadPriority();
            // Takes 5 off the priority number for the rest of the start, but not below 0: 251
            // becomes 246 and 3 becomes 0.
            tvr::plat::setCurrentThreadPriority(std::max(priority - 5, 0));
            priorityRaised = true;
            scanManager_ = openScm();
            commPort_ = bounded(comm, 259);
            if (scanManager_ != nullptr) {
                TVRLogString(kLogSuccess, "OBD DH: Success creating SCM1:");
                auto info = portInfo(0);
                BYTE out[4] = {};
                DWORD got = 0;
                // The status counts only if all 4 bytes came back. Otherwise the handle is
                // dropped, result stays 0 and the start goes on without the scan manager.
                if (DeviceIoControl(scanManager_, scanmgr::IOCTL_SCM_REGISTER_PORT, info.data(), DWORD(info.size()), out,
                                    4, &got, nullptr) &&
                    got == 4) {
                    result = static_cast<HRESULT>(readLe32(out));
                } else {
                    CloseHandle(scanManager_);
                    scanManager_ = nullptr;
                }
            }
            createReaderCommand();
            using PlainFn = HRESULT();
            PlainFn* record = nullptr;
            if (LoadKVZPAL(u"PALKEYInitRecordScanButton", &record) == 0) record();
            return 0;
        },
        logRaised);
    // Reached after an exception too. The flag is needed because priority is still 0 if the
    // failure came before it was read, and that 0 must not be set.
    if (priorityRaised) tvr::plat::setCurrentThreadPriority(priority);
    raised = status != 0;
    return raised ? status : result;
}

HRESULT CKWALDH::Initialize(DWORD dwPortID, DWORD dwDeviceType, LPCWSTR pszCommPort, LPCWSTR pszDeviceSubKey,
                            LPCWSTR pszPortSubKey) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogInfo, "OBD::CKWALDH::Initialize Started Up. pszCommPort = %ls; pszDeviceSubKey = %ls",
                 pszCommPort != nullptr ? pszCommPort : u"", pszDeviceSubKey != nullptr ? pszDeviceSubKey : u"");
    if (pszDeviceSubKey == nullptr || pszPortSubKey == nullptr || pszCommPort == nullptr) return E_INVALIDARG;
    std::lock_guard serial(enableLock_);
    if (initialized_) return E_UNEXPECTED;
    bool raised = false;
    const HRESULT result = initializeSteps(dwPortID, dwDeviceType, pszCommPort, pszDeviceSubKey, raised);
    if (raised) {
        TVRLogString(kLogError, "InteralHostDH CKWALDH::Initialize Error: 0x%08x\r\n", result);
        // Writing the registry may raise as well, so it has its own guard, and result keeps the
        // first error.
        tvr::plat::callGuarded(
            [&] {
                CRegistry key;
                key.Open(HKEY_LOCAL_MACHINE, pszDeviceSubKey);
                key.SetValue(u"Type", DWORD(0));
            },
            logRaised);
    }
    if (blinker_) {
        blinker_->SetBlink(false);
        blinker_->Signal();
    }
    deviceKey_ = bounded(pszDeviceSubKey, 256);
    portKey_ = bounded(pszPortSubKey, 260);
    char16_t path[kKwalPathChars];
    CKwalRegHelper::BuildDevConfigPath(path, portKey_.c_str(), nullptr);
    {
        std::lock_guard frame(frame_.lock());
        frame_.SetSettingsStore(path);
    }
    // SetAttribute refuses to enable until this is true. It takes a start without an exception and
    // a path that is not empty; while it is false Initialize can be called again.
    initialized_ = !raised && path[0] != 0;
    TVRLogString(kLogSuccess, "Exit InternalHostDH CKWALDH::Initialize Status: 0x%08X\r\n", result);
    return result;
}

// --- Open, Close, unimplemented -----------------------------------------------

HRESULT CKWALDH::Open(WORD, tagDeviceFlags, DWORD* pwClientHandle) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogInfo, "Entry OBD::CKWALDH::Open");
    if (pwClientHandle == nullptr) return E_POINTER;
    {
        std::lock_guard guard(openLock_);
        // 0xFFFFFFFF asks for a new number; any other value is left as it is. After the counter
        // wraps to 0, numbering goes on at 1.
        if (*pwClientHandle == 0xFFFFFFFF) {
            if (nextClient_ == 0) nextClient_ = 1;
            *pwClientHandle = nextClient_++;
        }
    }
    TVRLogString(kLogInfo, "Exit OBD::CKWALDH::Open *pwClientHandle: %d", *pwClientHandle);
    return 0;
}

HRESULT CKWALDH::Close(WORD, DWORD) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogInfo, "Entry OBD::CKWALDH::Close");
    return 0;
}

HRESULT CKWALDH::ReadDataClass(WORD, DWORD, DWORD, LONG) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogError, "OBD DH CKWALDH::ReadDataClass NOT IMPLEMENTED");
    return E_NOTIMPL;
}

HRESULT CKWALDH::CancelRequest(WORD, DWORD) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogError, "OBD DH CKWALDH::CancelRequest NOT IMPLEMENTED");
    return E_NOTIMPL;
}

// --- Attributes ------------------------------------------------------------------

HRESULT CKWALDH::SetAttribute(WORD, tagDeviceAttributes eAttribID, const BYTE* pbData) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogInfo, "OBD DH CKWALDH::SetAttribute Entry");
    HRESULT hr = 0;
    if (eAttribID == TVR_DHATTR_DEVICE_ENABLE) {
        if (pbData == nullptr) {
            hr = E_POINTER;
        } else {
            std::lock_guard serial(enableLock_);
            hr = initialized_ ? SetDeviceEnable(pbData[0] != 0) : E_UNEXPECTED;
        }
    }
    TVRLogString(kLogInfo, "OBD DH CKWALDH::SetAttribute Exit, hrStatus = 0x%x", hr);
    return hr;
}

HRESULT CKWALDH::QueryAttribute(WORD, tagDeviceAttributes eAttribID, BYTE* pbBuffer, DWORD dwBufferSize,
                                DWORD* pnBufferData) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogInfo, "OBD DH CKWALDH::QueryAttribute Entry");
    HRESULT hr = 0;
    if (pnBufferData != nullptr) *pnBufferData = 0;
    if (eAttribID == TVR_DHATTR_DEVICE_ENABLE) {
        if (pbBuffer == nullptr || dwBufferSize < 4) {
            hr = devicelib::kStatusBufferTooSmall;
        } else {
            // Answers from the presence of the driver, not from enabled_, as a 32-bit number: 01
            // 00 00 00 while it is open.
            writeLe32(pbBuffer, currentDriver() ? 1 : 0);
            if (pnBufferData != nullptr) *pnBufferData = 4;
        }
    }
    TVRLogString(kLogInfo, "OBD DH CKWALDH::QueryAttribute Exit, hrStatus = 0x%x", hr);
    return hr;
}

// --- Enable, disable, replay ---------------------------------------------------------

HRESULT CKWALDH::SetDeviceEnable(bool on) {
    HRESULT hr = 0;
    if (on) {
        hr = EnableDevices();
        if (hr < 0) return hr;
        // Needs the driver that EnableDevices gave to frame_. enabled_ is set afterwards, so it
        // turns true only once the replay is done.
        ReplayDeviceConfig();
    } else {
        hr = DisableDevices();
    }
    if (hr >= 0) {
        std::lock_guard guard(driverLock_);
        enabled_ = on;
    }
    return hr;
}

HRESULT CKWALDH::EnableDevices() {
    auto info = portInfo(1);
    HRESULT result = -1;
    DriverRef driver = currentDriver();
    if (!driver) {
        driver = OpenDevice(commPort_.c_str());
        {
            std::lock_guard guard(driverLock_);
            current_ = driver;
            hostPid_ = tvr::plat::deviceHostPid();
        }
        ResetEvent(wake_);
        trigger_.SetDriver(driver);
        std::lock_guard frame(frame_.lock());
        frame_.SetDriver(driver);
    }
    if (openScanManager()) {
        BYTE out[4] = {};
        DWORD got = 0;
        if (DeviceIoControl(scanManager_, scanmgr::IOCTL_SCM_ENABLE_PORT, info.data(), DWORD(info.size()), out, 4, &got,
                            nullptr) &&
            got == 4)
            result = static_cast<HRESULT>(readLe32(out));
        else
            TVRLogString(kLogError, "SetAttrib ScanMgr return is invalid");
    }
    // Fallback when the scan manager is missing or reports failure: the enable goes straight to
    // the driver and the status becomes 0. Without a driver the failure stands, and
    // SetDeviceEnable skips the replay.
    if (result < 0 && driver) {
        BYTE out[4] = {};
        DWORD got = 0;
        driver->DeviceIoControl(TVR_HDI_SET_ENABLE, info.data(), DWORD(info.size()), out, 4, &got);
        TVRLogString(kLogInfo, "Enable(), call DeviceIoControl with TVR_HDI_SET_ENABLE: m_hHDDeviceDriver");
        result = 0;
    }
    TVRLogString(kLogInfo, "CKWALDH::EnableDevices Exit status: 0x%x", result);
    return result;
}

// Sends the disable while the driver is still at hand, then withdraws it from current_, trigger_
// and frame_, and only then interrupts, so that a reader woken by this finds no driver to start on
// again. Returns -1 when none is open.
HRESULT CKWALDH::DisableDevices() {
    DriverRef driver = currentDriver();
    if (!driver) return -1;
    auto info = portInfo(0);
    BYTE out[4] = {};
    DWORD got = 0;
    driver->DeviceIoControl(TVR_HDI_SET_ENABLE, info.data(), DWORD(info.size()), out, 4, &got);
    {
        std::lock_guard guard(driverLock_);
        current_.reset();
    }
    trigger_.SetDriver(nullptr);
    {
        std::lock_guard frame(frame_.lock());
        frame_.SetDriver(nullptr);
    }
    // A read waiting in the driver returns now; the access is released by
    // whoever holds it last.
    driver->Interrupt();
    SetEvent(wake_);
    return 0;
}

// Fills the code mark tables from the engine, then sets two fixed defaults, and writes the stored
// one-byte, two-byte and string items last so that they win over the defaults. The frame lock is
// held throughout, so no other holder can change the driver or settings between the steps.
void CKWALDH::ReplayDeviceConfig() {
    std::lock_guard frame(frame_.lock());
    std::vector<BYTE> response(kReplayBuffer);
    DWORD bytes = 0;
    for (int i = 0; i >= 0;) {
        BYTE item[2];
        const int next = CCodeMark::RowCodeMarkItem(i, &item[0], &item[1]);
        frame_.HandleSetupRead(item, 2, response.data(), DWORD(response.size()), &bytes);
        if (bytes > 2) codeMarks_.UpdateTableFromItem(response.data() + 2, bytes - 2);
        CCodeMark::RowEnableItem(i, &item[0], &item[1]);
        frame_.HandleSetupRead(item, 2, response.data(), DWORD(response.size()), &bytes);
        // Two bytes lead the answer, so 5 is the least that holds a three-byte item.
        if (bytes >= 5) codeMarks_.SetSymbologyEnable(response.data() + 2, (bytes - 2) % 256);
        i = next;
    }
    const BYTE aim[3] = {0x60, 0x40, 2};
    frame_.HandleSetupWrite(aim, 3, response.data(), DWORD(response.size()), &bytes, false);
    const BYTE gs1[3] = {0x43, 0x58, 1};
    frame_.HandleSetupWrite(gs1, 3, response.data(), DWORD(response.size()), &bytes, false);

    char16_t path[kKwalPathChars];
    CKwalRegHelper::BuildDevConfigPath(path, portKey_.c_str(), nullptr);
    std::vector<BYTE> stored(kReplayBuffer);
    DWORD length = 0;
    if (CKwalRegHelper::GetAllOneByteItems(path, stored.data(), DWORD(stored.size()), &length) == 0)
        frame_.HandleSetupWrite(stored.data(), length, response.data(), DWORD(response.size()), &bytes, false);
    if (CKwalRegHelper::GetAllTwoByteItems(path, stored.data(), DWORD(stored.size()), &length) == 0)
        frame_.HandleSetupWrite(stored.data(), length, response.data(), DWORD(response.size()), &bytes, false);
    for (int i = 0; i >= 0;) {
        BYTE group = 0, function = 0;
        const int next = CCodeMark::RowCodeMarkItem(i, &group, &function);
        BYTE text[260];
        DWORD n = 0;
        // The length has to fit in the single byte at item[3], hence the limit of 255. A text of 5
        // bytes gives an item of 4 + 5 = 9.
        if (CKwalRegHelper::GetStringItem(path, group, function, text, sizeof text - 4, &n) == 0 && n <= 255) {
            std::vector<BYTE> item = {group, function, 0, BYTE(n)};
            item.insert(item.end(), text, text + n);
            frame_.HandleSetupWrite(item.data(), DWORD(item.size()), response.data(), DWORD(response.size()), &bytes,
                                    false);
        }
        i = next;
    }
}

// --- Cleanup -------------------------------------------------------------------

void CKWALDH::Cleanup() {
    DriverRef driver;
    {
        std::lock_guard guard(driverLock_);
        // Taken out under the lock, so that a call arriving now gets no driver, while the local
        // reference lasts until the interrupt is sent.
        driver = std::move(current_);
        current_.reset();
        enabled_ = false;
    }
    if (driver) {
        trigger_.SetDriver(nullptr);
        {
            std::lock_guard frame(frame_.lock());
            frame_.SetDriver(nullptr);
        }
        driver->Interrupt();
        if (wake_ != nullptr) SetEvent(wake_);
        driver.reset();
    }
    // Waits for calls still inside the object. It has to follow the interrupt, which lets a
    // waiting read end, and come before the release of the objects and buffer below.
    busy_.releaseAndWait(kLogError, "OBD DH: Thread exit error in CKWALDH::Cleanup");
    if (readerCommand_ != nullptr) {
        readerCommand_->Release();
        readerCommand_ = nullptr;
    }
    readBuffer_.clear();
    blinker_.reset();
}

}  // namespace onboard
