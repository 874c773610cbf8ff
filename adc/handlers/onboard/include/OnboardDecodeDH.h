// OnboardDecodeDH: the device handler of the scan engines built into the
// device (area imager, laser). Its one class CKWALDH reads HdiLabelRecords
// from the engine's stream driver, applies configuration bar codes itself,
// turns every other record into a label packet, offers it to the reader-
// command object and hands it to the label broker; Write carries KWAL setup
// requests to the engines (KWALFrame) and drives trigger, scan LED and
// scanner enable.
//
// Threads: the broker's reader thread blocks in Read while its request
// threads call Write and the attributes. One lock guards the current driver
// and the enabled flag; enabling, disabling and the temporary enable of a
// KWAL request on a disabled device are serialised by another; the frame
// serialises what changes the code marks and the message format.
#pragma once

#include "DhPlatform.h"
#include "StreamDriverAccess.h"

#include "tvr/platform/com.h"
#include "tvr/platform/types.h"

#include <atomic>
#include <mutex>

namespace onboard {

// {EBA2BF36-AD2F-4AE4-8854-F047097B1335}
inline constexpr CLSID CLSID_OnboardDecodeDH = {0xEBA2BF36, 0xAD2F, 0x4AE4,
                                                {0x88, 0x54, 0xF0, 0x47, 0x09, 0x7B, 0x13, 0x35}};
inline constexpr char16_t kProgId[] = u"Travenor.InternalHostDecode.1";
inline constexpr char16_t kVersionIndependentProgId[] = u"Travenor.InternalHostDecode";
inline constexpr char16_t kTypeLib[] = u"{316E86D0-32FA-44A3-A7D6-D9089DF5B4B0}";

// Log codes of facility 0x161.
inline constexpr DWORD kLogInfo = 0x41610000;
inline constexpr DWORD kLogSuccess = 0x01610000;
inline constexpr DWORD kLogError = 0xC1610000;

// Statuses.
inline constexpr HRESULT kStatusUnknownRequest = static_cast<HRESULT>(0xC1610001);
inline constexpr HRESULT kStatusNoDriver = static_cast<HRESULT>(0xC1610003);
inline constexpr DWORD kEventUnknownKwalCode = 0xC1610004;
inline constexpr HRESULT kStatusKwalFailed = static_cast<HRESULT>(0xC1610008);
inline constexpr HRESULT kStatusNoLabel = static_cast<HRESULT>(0xC161000D);

inline constexpr DWORD kDefaultDeviceBufferSize = 8192;
inline constexpr DWORD kKwalResponseCapacity = 256;
inline constexpr DWORD kReadRetryMs = 1000;
// The last error of a driver read whose record does not fit the buffer.
inline constexpr DWORD kErrorRecordTooBig = 122;
// A driver that asks for more than this is not believed.
inline constexpr DWORD kMaxReadBuffer = 1u << 20;

// The software trigger and scanner enable of the current driver.
class CTriggerControl {
public:
    void SetDriver(DriverRef driver);
    void SoftTrigger(bool on);
    DWORD GetScannerEnable() const;
    void SetScannerEnable(DWORD value);

private:
    mutable std::mutex lock_;
    DWORD scannerEnable_ = 1;
    DriverRef driver_;
};

// Blinks the scan LED while the handler starts and lights it for a second
// after each good read.
class CScanLedBlinker {
public:
    explicit CScanLedBlinker(devicelib::CSysIO* sysio);
    ~CScanLedBlinker();
    CScanLedBlinker(const CScanLedBlinker&) = delete;
    CScanLedBlinker& operator=(const CScanLedBlinker&) = delete;

    void SetBlink(bool on);
    void Signal();
    void ShowGoodRead(DWORD on);
    DWORD goodReadLedEnable() const { return goodReadLedEnable_; }
    void setGoodReadLedEnable(DWORD v) { goodReadLedEnable_ = v; }
    DWORD ledState() const { return ledState_; }

private:
    static DWORD threadProc(void* self);
    void run();
    void setLed(DWORD on);
    DWORD goodReadLeft() const;
    static constexpr DWORD kGoodReadMs = 1000;  // the light stays on this long after a good read
    devicelib::CSysIO* sysio_;
    std::atomic<DWORD> goodReadLedEnable_{1};
    HANDLE event_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<DWORD> stop_{0};
    std::atomic<DWORD> blink_{0};
    std::atomic<DWORD> ledState_{0};
    std::atomic<DWORD> lit_{0};           // the thread holds the light on for a good read
    std::atomic<DWORD> lastGoodRead_{0};  // tick of the last good read
};

}  // namespace onboard
