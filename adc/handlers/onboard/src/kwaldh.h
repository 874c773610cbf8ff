// CKWALDH, the IADCDevice of OnboardDecodeDH (see OnboardDecodeDH.h).
#pragma once

#include "DeviceBusyCount.h"
#include "DhPlatform.h"
#include "IADCDevice.h"
#include "KwalFrame.h"
#include "MsgFormat.h"
#include "OnboardDecodeDH.h"

#include "tvr/platform/com_server.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct IReaderCommand;

namespace onboard {

tvr::com::ObjectCount& ModuleObjects();

class CKWALDH : public tvr::com::SingleInterfaceObject<IADCDevice, IID_IADCDevice> {
public:
    CKWALDH();
    ~CKWALDH() override;

    HRESULT Initialize(DWORD dwPortID, DWORD dwDeviceType, LPCWSTR pszCommPort, LPCWSTR pszDeviceSubKey,
                       LPCWSTR pszPortSubKey) override;
    HRESULT Read(WORD* pbSequenceNum, DWORD* pdwClientHandle, DWORD* pdwDataClass, BYTE* pBuffer, DWORD dwBufferSize,
                 DWORD* pnBytesReturned) override;
    HRESULT Open(WORD wSequenceNum, tagDeviceFlags stDevFlags, DWORD* pwClientHandle) override;
    HRESULT Close(WORD bSequenceNum, DWORD dwClientHandle) override;
    HRESULT Write(WORD wSequenceNum, DWORD dwClientHandle, const BYTE* pWriteBuffer, DWORD dwBytesWrite,
                  BYTE* pWriteRspBuffer, DWORD dwWriteRspBufferSize, DWORD* pdwBytesReturned) override;
    HRESULT ReadDataClass(WORD bSequenceNum, DWORD dwClientHandle, DWORD dwDataClass, LONG fDiscardQueuedData) override;
    HRESULT CancelRequest(WORD bSequenceNum, DWORD dwClientHandle) override;
    HRESULT SetAttribute(WORD bSequenceNum, tagDeviceAttributes eAttribID, const BYTE* pbData) override;
    HRESULT QueryAttribute(WORD bSequenceNum, tagDeviceAttributes eAttribID, BYTE* pbBuffer, DWORD dwBufferSize,
                           DWORD* pnBufferData) override;

    virtual void Cleanup();

private:
    HRESULT initializeSteps(DWORD port, DWORD type, LPCWSTR comm, LPCWSTR deviceKey, bool& raised);
    void loadDeviceBufferSize(LPCWSTR deviceKey);
    void createReaderCommand();
    HRESULT readLabel(WORD* seq, DWORD* client, DWORD* dataClass, devicelib::AdcPacket& packet, DWORD* returned);
    // Reads one record into the read buffer: its size, 0 when the read
    // loop is to end (disabled, driver gone).
    DWORD readRecord();
    HRESULT writeRequest(WORD seq, const BYTE* request, DWORD size, BYTE* response, DWORD responseSize,
                         DWORD* returned);

    // The three below run with enableLock_ held.
    HRESULT SetDeviceEnable(bool on);
    HRESULT EnableDevices();
    HRESULT DisableDevices();
    void ReplayDeviceConfig();
    // After a failed read: when the device host that served the driver has
    // ended, logs it (once), opens the device again as soon as a host has
    // it, enables it and replays its configuration. True when the driver
    // was replaced; false when the host still runs or the device was
    // disabled meanwhile.
    bool reopenAfterHostEnd(const DriverRef& dead);

    std::array<BYTE, 52> portInfo(DWORD flag) const;
    DriverRef currentDriver() const;
    bool enabled() const;
    bool openScanManager();

    devicelib::DeviceBusyCount busy_;
    HANDLE scanManager_ = nullptr;
    std::unique_ptr<CScanLedBlinker> blinker_;
    devicelib::CSysIO sysio_;
    IReaderCommand* readerCommand_ = nullptr;
    std::mutex openLock_;
    DWORD nextClient_ = 1;
    std::vector<BYTE> readBuffer_;
    bool pendingRecord_ = false;  // a label that did not fit the caller's packet waits in the read buffer
    DWORD pendingBytes_ = 0;
    CTriggerControl trigger_;
    DWORD portId_ = 0;
    DWORD deviceType_ = 0;
    std::u16string deviceKey_;
    std::u16string commPort_;
    std::u16string portKey_;
    std::atomic<bool> initialized_{false};
    CCodeMark codeMarks_;
    devicelib::CMsgFormat format_;
    devicelib::CReadIndicator indicator_;
    KWALFrame frame_;

    mutable std::mutex driverLock_;  // current_ and enabled_
    DriverRef current_;
    int hostPid_ = 0;                // the device host that served current_ when it was opened
    bool enabled_ = false;
    std::mutex enableLock_;          // enable, disable and a KWAL request's temporary enable
    HANDLE wake_ = nullptr;          // set by a disable: a read loop waiting to retry ends its wait
    std::mutex readLock_;            // one read loop at a time over the read buffer
    tvr::com::LiveObject live_{ModuleObjects()};
};

}  // namespace onboard
