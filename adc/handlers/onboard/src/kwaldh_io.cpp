// CKWALDH: the read loop over the stream driver and the Write requests.
#include "kwaldh.h"

#include "IReaderCommand.h"
#include "TvrHdi.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace onboard {

using devicelib::readLe32;
using devicelib::writeLe32;
namespace pk = devicelib::packet;

namespace {

// Passed to tvr::com::guarded by Read, Write and the KWAL request. They learn of an exception from
// guarded's return value, while this only logs it.
void logRaisedException(const tvr::plat::StructuredException& e) { TVRLogException(e); }

// Takes an explicit length because label bytes need not end in a zero. A label that contains a
// zero byte is cut there in the %s log lines.
std::string labelText(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

// Runs with readLock_ held by Read, since it fills and may reallocate readBuffer_. Each round
// takes its own reference to the driver and drops driverLock_ before the blocking read, so a
// disable or a driver swap can go ahead while the read waits, and the driver object stays alive
// until the read is back.
DWORD CKWALDH::readRecord() {
    for (;;) {
        DriverRef driver;
        bool on = false;
        {
            std::lock_guard guard(driverLock_);
            driver = current_;
            on = enabled_;
        }
        if (!driver || !on) return 0;
        DWORD got = 0;
        // Clears the thread's error first, because a driver access may return FALSE without
        // setting one (CDirectAccessDriver::ReadFile does). A leftover kErrorRecordTooBig would
        // otherwise grow the buffer for nothing.
        SetLastError(0);
        const BOOL ok = driver->ReadFile(readBuffer_.data(), DWORD(readBuffer_.size()), &got);
        const DWORD error = GetLastError();
        // The count comes from the driver, so it is capped at the buffer size. The parsing in
        // readLabel relies on it as the limit of the record.
        if (ok && got > 0) return std::min<DWORD>(got, DWORD(readBuffer_.size()));
        // Doubles the buffer, to at least kPoolBufferBytes and at most kMaxReadBuffer, and reads
        // again at once. At the maximum this branch is no longer taken, and the failure goes the
        // ordinary retry way below.
        if (!ok && error == kErrorRecordTooBig && readBuffer_.size() < kMaxReadBuffer) {
            // The record waits in the driver until a buffer that holds it reads.
            const std::size_t grown = std::max<std::size_t>(readBuffer_.size() * 2, tvr::hdi::kPoolBufferBytes);
            readBuffer_.assign(std::min<std::size_t>(grown, kMaxReadBuffer), 0);
            continue;
        }
        {
            std::lock_guard guard(driverLock_);
            // A read that brought nothing may have been ended by a disable or by a change of
            // driver during the wait. Either one ends the loop with 0 instead of a retry on the
            // old driver.
            if (current_ != driver || !enabled_) return 0;
        }
        // Asked only after a failed read; a successful read of 0 bytes goes straight to the wait.
        // When the driver was replaced, the next round picks up the new one without waiting.
        if (!ok && reopenAfterHostEnd(driver)) continue;
        // Nothing came although the device is enabled: wait (a disable ends
        // the wait) and read again.
        WaitForSingleObject(wake_, kReadRetryMs);
        TVRLogString(kLogInfo, "CKWALDH::ReadLabel: Sleep and Stay");
    }
}

bool CKWALDH::reopenAfterHostEnd(const DriverRef& dead) {
    {
        std::lock_guard guard(driverLock_);
        // No lost host is assumed when the driver was already replaced, when no host pid was
        // recorded at the open, or when the pid is unchanged. With hostPid_ 412 and a current pid
        // of 412 the caller simply retries its read; with any other current pid the reopening
        // starts.
        if (current_ != dead || hostPid_ <= 0 || tvr::plat::deviceHostPid() == hostPid_) return false;
    }
    TVRLogString(kLogError, "OBD DH: the device host of %ls (pid %d) has ended; the device is opened again when it is back",
                 commPort_.c_str(), hostPid_);
    for (;;) {
        {
            // Tested anew in each round, because the wait for a new host has no time limit of its
            // own. A disable or another thread's change of the driver is what ends it early.
            std::lock_guard guard(driverLock_);
            if (current_ != dead || !enabled_) return false;
        }
        // Only a host's device: loading the driver here or activating it
        // would start a second copy of it beside the host's.
        if (DriverRef fresh = OpenHostedDevice(commPort_.c_str())) {
            // enableLock_ is taken before driverLock_, the same order as in the KWAL request; the
            // reverse could deadlock the two. The open itself ran without either lock, so the
            // state is tested once more below. If it has changed, returning drops the last
            // reference to the fresh driver, which closes it.
            std::lock_guard enabling(enableLock_);
            {
                std::lock_guard guard(driverLock_);
                if (current_ != dead || !enabled_) return false;
                current_ = fresh;
                hostPid_ = tvr::plat::deviceHostPid();
            }
            // The trigger and the KWAL frame are handed the driver separately, as replacing
            // current_ does not reach them. This happens after driverLock_ is released but still
            // under enableLock_, so no enable, disable or KWAL request sees them half changed.
            trigger_.SetDriver(fresh);
            {
                std::lock_guard frame(frame_.lock());
                frame_.SetDriver(fresh);
            }
            // Both calls need enableLock_, which is still held here. The configuration is replayed
            // after the enable, and only then does the read loop return to the new driver.
            EnableDevices();
            ReplayDeviceConfig();
            TVRLogString(kLogError, "OBD DH: %ls open again in the device host (pid %d)", commPort_.c_str(), hostPid_);
            return true;
        }
        WaitForSingleObject(wake_, kReadRetryMs);
    }
}

// Loops until one record yields a label for the caller or reading ends. Data class 2 marks a
// record consumed here (KWAL data, a reader command, a rejected command); a label handed on keeps
// 0xFFFFFFFF. The outputs are reset in each round so that nothing of a consumed record leaks into
// the next one.
HRESULT CKWALDH::readLabel(WORD* seq, DWORD* client, DWORD* dataClass, devicelib::AdcPacket& packet,
                           DWORD* returned) {
    TVRLogString(kLogInfo, "CKWALDH::ReadLabel Entry");
    for (;;) {
        *seq = 0;
        *client = 0;
        *dataClass = 0xFFFFFFFF;
        *returned = 0;
        TVRLogString(kLogInfo, "CKWALDH::ReadLabel Calling ReadFile");
        // A label that did not fit last time is still in readBuffer_, which only a Read holding
        // readLock_ refills, so it is formatted again without asking the driver. The flag is
        // cleared first and set again below if this packet is also too small.
        DWORD got = pendingRecord_ ? pendingBytes_ : readRecord();
        pendingRecord_ = false;
        // The outputs are still at their reset values here, so Read sees a body of 0 and answers
        // kStatusNoLabel.
        if (got == 0) break;
        const BYTE* record = readBuffer_.data();
        TVRLogBinary(kLogInfo, WORD(std::min<DWORD>(got, 20)), 1, record, "ReadLabel rtn ");
        devicelib::HdiLabelView view;
        const bool whole = devicelib::parseHdiLabelRecord(record, got, view);
        TVRLogString(kLogInfo, "CKWALDH::ReadLabel ReadFile Return fSuccess=%d; Bytes Returned: %d, data_class: 0x%x",
                     whole ? 1 : 0, got, *dataClass);
        if (!whole) {
            // A record longer than what the driver answered is not used.
            TVRLogString(kLogError, "CKWALDH::ReadLabel record of %d bytes is cut, dropped", got);
            continue;
        }
        // The trailer's third word is the frame number.
        tvr::plat::roadStamp("handler-read", devicelib::readLe32(view.data + view.length + 8));
        // Needed for every record, not just once in Read: a consumed record may already have
        // written its trailer, body and read time into the caller's packet.
        packet.initialise();
        std::memcpy(packet.bytes() + pk::kDecodeInfo, view.data + view.length, devicelib::kHdiTrailerSize);
        packet.set(pk::kDecodeInfoPresent, 1);
        if (view.kind == devicelib::kHdiKindKwal) {
            {
                // The same lock is held while a KWAL request runs ProcessMessage, so a record from
                // the driver cannot change the frame in the middle of a request.
                std::lock_guard frame(frame_.lock());
                frame_.HandleConfigLabel(view.data, view.length);
            }
            *dataClass = 2;
        } else {
            DWORD body = 0, needed = 0;
            {
                std::lock_guard frame(frame_.lock());
                body = format_.FormatMessage(packet, view);
                needed = format_.MeasureMessage(view);
            }
            if (body == pk::kBodyOverflow || body > packet.bodyCapacity()) {
                // The label waits here for a Read with a packet that holds it.
                pendingRecord_ = true;
                // The size must be kept along with the flag, since readBuffer_ is usually larger
                // than the record in it.
                pendingBytes_ = got;
                return devicelib::CompleteLabelRead(packet, body, needed, returned);
            }
            *returned = body;
            SYSTEMTIME now{};
            GetLocalTime(&now);
            packet.setReadTime(now);
            if (readerCommand_ != nullptr) {
                const DWORD at = packet.get(pk::kDataPosition), length = packet.get(pk::kDataLength);
                std::vector<BYTE> label;
                // The sum is formed in 64 bits so that it cannot wrap. A position of 0xFFFFFFF0
                // with a length of 0x20 would give 0x10 in 32 bits and pass the test. When the
                // range does not hold, label stays empty.
                if (at >= pk::kHeaderSize && std::uint64_t(at) + length <= packet.size())
                    label.assign(packet.bytes() + at, packet.bytes() + at + length);
                TVRLogString(kLogInfo, "ReadLabel Send label into RCSG. Label: %s; Bytes: %d, data_class: 0x%x",
                             labelText(label.data(), DWORD(label.size())).c_str(), DWORD(label.size()), *dataClass);
                DWORD consumed = 0;
                // Three outcomes follow. A negative result is a bad command: it beeps and the
                // record is consumed. 0 is a command that was carried out: it is consumed with the
                // other beep. A positive one such as S_FALSE, also used for an empty label, leaves
                // the data class alone, and the label goes to the caller.
                const HRESULT rc = label.empty() ? S_FALSE
                                                 : readerCommand_->ProcessReaderCommandEx(label.data(),
                                                                                          DWORD(label.size()), &consumed);
                if (rc < 0) {
                    TVRLogString(kLogError, "RCSG Invalid Reader Command! Label: %s; Bytes: %d",
                                 labelText(label.data(), DWORD(label.size())).c_str(), DWORD(label.size()));
                    *dataClass = 2;
                    *client = 0;
                    OutputDebugStringA("OnboardDecodeDH - ERROR BEEP\r\n");
                    indicator_.BadReadBeep();
                } else {
                    TVRLogString(kLogInfo, "ReadLabel RCSG Success! Label: %s; Bytes: %d, data_class: 0x%x",
                                 labelText(label.data(), DWORD(label.size())).c_str(), DWORD(label.size()),
                                 *dataClass);
                    if (rc == 0) {
                        *dataClass = 2;
                        indicator_.ConfigChangeBeep();
                    }
                    *client = 0;
                }
            }
            if (blinker_) blinker_->ShowGoodRead(1);
        }
        // A consumed record does not end the caller's Read, which goes on waiting for a real
        // label. Only when the devices were disabled meanwhile does it leave with class 2.
        if (*dataClass == 2 && enabled()) continue;
        break;
    }
    if (*dataClass == 2) *returned = 0;  // a consumed record is no label
    TVRLogString(kLogInfo, "CKWALDH::ReadLabel Exit; Bytes Returned: %d", *returned);
    return 0;
}

HRESULT CKWALDH::Read(WORD* pbSequenceNum, DWORD* pdwClientHandle, DWORD* pdwDataClass, BYTE* pBuffer,
                      DWORD dwBufferSize, DWORD* pnBytesReturned) {
    devicelib::BusyCall call(busy_);
    TVRLogString(kLogInfo, "OBD DH CKWALDH::Read Entry");
    if (pbSequenceNum == nullptr || pdwClientHandle == nullptr || pdwDataClass == nullptr ||
        pnBytesReturned == nullptr)
        return E_POINTER;
    *pnBytesReturned = 0;
    if (!currentDriver()) {
        TVRLogString(kLogError, "OBD::CKWALDH::Read, Error! Invalid Imager Handle!");
        return kStatusNoDriver;
    }
    // The caller learns the smallest size from the returned count, here the bare header. A label
    // too long for the packet is dealt with later, in readLabel.
    if (pBuffer == nullptr || !devicelib::AdcPacket::fits(dwBufferSize)) {
        *pnBytesReturned = DWORD(pk::kHeaderSize);
        return devicelib::kStatusBufferTooSmall;
    }
    // Held for the whole wait for a label, so a second Read blocks here until the first returns.
    // The checks above come first and answer without that wait.
    std::lock_guard reading(readLock_);
    devicelib::AdcPacket packet(pBuffer, dwBufferSize);
    packet.initialise();
    HRESULT labelStatus = 0;
    // The lambda returns 0 whatever readLabel says, so a nonzero hr can only mean a raised
    // exception. The status of the read itself travels in labelStatus.
    HRESULT hr = tvr::com::guarded(
        [&]() -> HRESULT {
            labelStatus = readLabel(pbSequenceNum, pdwClientHandle, pdwDataClass, packet, pnBytesReturned);
            return 0;
        },
        logRaisedException);
    if (hr != 0) {
        TVRLogString(kLogError, "OBD DH CKWALDH::Read Error: 0x%08x", hr);
    } else if (labelStatus == devicelib::kStatusBufferTooSmall) {
        hr = labelStatus;
    } else {
        // readLabel counts only the body, while the caller gets header plus body. Without a label
        // the count is therefore the header size, not 0, and the status is what tells the two
        // apart.
        const DWORD body = *pnBytesReturned;
        *pnBytesReturned = body + DWORD(pk::kHeaderSize);
        if (body == 0) packet.set(pk::kBodyLength, 0);
        hr = body != 0 ? 0 : kStatusNoLabel;
    }
    TVRLogString(kLogInfo, "Exit OBD::CKWALDH::Read Status: 0x%08X", hr);
    return hr;
}

// --- Write -----------------------------------------------------------------------

HRESULT CKWALDH::writeRequest(WORD seq, const BYTE* request, DWORD size, BYTE* response, DWORD responseSize,
                              DWORD* returned) {
    const devicelib::DhRequestView req(request, size);
    const auto put = [&](std::size_t at, DWORD v) { writeLe32(response + at, v); };
    // Builds the 12-byte answer: kind, length 4, then the status as the single data word. Write
    // has made sure that the response holds at least kDhResponseHeader bytes before any of this is
    // written.
    const auto ack = [&](HRESULT status) {
        put(0, devicelib::kDhResponseAck);
        put(4, 4);
        put(8, DWORD(status));
        *returned = 12;
    };
    // Malformed requests are refused inside the answer, with a return value of 0: the exchange
    // worked, the request did not. An uninitialized handler, below, reports its error in both
    // places.
    if (!req.valid()) {
        ack(E_INVALIDARG);
        return 0;
    }
    const DWORD type = req.type();
    const bool hasValue = req.length() >= 4;
    const DWORD value = hasValue ? readLe32(req.data()) : 0;
    const bool needsValue = type == devicelib::kDhRequestTrigger || type == devicelib::kDhRequestLed ||
                            type == devicelib::kDhRequestSetGoodReadLed ||
                            type == devicelib::kDhRequestSetScannerEnable;
    if (needsValue && !hasValue) {
        ack(E_INVALIDARG);
        return 0;
    }
    const bool usesState = type == devicelib::kDhRequestTrigger || type == devicelib::kDhRequestKwal ||
                           type == devicelib::kDhRequestSetScannerEnable ||
                           type == devicelib::kDhRequestGetScannerEnable || type == devicelib::kDhRequestLed ||
                           type == devicelib::kDhRequestSetGoodReadLed || type == devicelib::kDhRequestGetGoodReadLed;
    if (usesState && !initialized_) {
        ack(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    switch (type) {
    case devicelib::kDhRequestTrigger:
        trigger_.SoftTrigger(value != 0);
        ack(0);
        return 0;
    case devicelib::kDhRequestKwal: {
        put(0, devicelib::kDhResponseKwal);
        put(4, 0);
        put(8, 0);
        // Held from the test of enabled() to the closing disable, so nobody else can enable or
        // disable in between and have the state undone by this request.
        std::lock_guard serial(enableLock_);
        const bool wasEnabled = enabled();
        if (!wasEnabled) EnableDevices();
        HRESULT result = 0;
        DWORD bytes = 0;
        const HRESULT raised = tvr::com::guarded(
            [&]() -> HRESULT {
                std::lock_guard frame(frame_.lock());
                frame_.SetDriver(currentDriver());
                // The subtraction cannot go below zero because Write refuses responses shorter
                // than the header. A response of header plus 100 bytes leaves 100, unless
                // kKwalResponseCapacity is smaller.
                const DWORD capacity =
                    std::min<DWORD>(kKwalResponseCapacity, responseSize - DWORD(devicelib::kDhResponseHeader));
                result = frame_.ProcessMessage(seq, req.data(), req.length(), response + devicelib::kDhResponseHeader,
                                               capacity, &bytes);
                return 0;
            },
            logRaisedException);
        // The driver opened for this request is closed again, whatever happened.
        if (!wasEnabled) DisableDevices();
        // The acknowledgement replaces the KWAL header written at the start, so the caller does
        // not take a half-done answer for a KWAL response.
        if (raised != 0) {
            ack(raised);
            return raised;
        }
        put(4, bytes);
        put(8, DWORD(result));
        *returned = DWORD(devicelib::kDhResponseHeader) + bytes;
        return result;
    }
    case devicelib::kDhRequestLed:
        ack(sysio_.SetScanLED(value));
        return 0;
    case devicelib::kDhRequestSetGoodReadLed:
        if (blinker_) blinker_->setGoodReadLedEnable(value);
        ack(0);
        return 0;
    case devicelib::kDhRequestGetGoodReadLed:
        if (responseSize < 16) return devicelib::kStatusBufferTooSmall;
        put(12, blinker_ ? blinker_->goodReadLedEnable() : 0);
        *returned = 16;
        return 0;
    case devicelib::kDhRequestSetScannerEnable:
        trigger_.SetScannerEnable(value);
        *returned = 12;
        return 0;
    case devicelib::kDhRequestGetScannerEnable:
        if (responseSize < 16) return devicelib::kStatusBufferTooSmall;
        put(0, devicelib::kDhResponseScannerEnable);
        put(8, 0);
        put(12, trigger_.GetScannerEnable());
        *returned = 16;
        return 0;
    default:
        TVRLogEvent(DWORD(kStatusUnknownRequest), type, 0);
        ack(kStatusUnknownRequest);
        return 0;
    }
}

HRESULT CKWALDH::Write(WORD wSequenceNum, DWORD, const BYTE* pWriteBuffer, DWORD dwBytesWrite, BYTE* pWriteRspBuffer,
                       DWORD dwWriteRspBufferSize, DWORD* pdwBytesReturned) {
    devicelib::BusyCall call(busy_);
    if (pdwBytesReturned == nullptr) return E_POINTER;
    *pdwBytesReturned = 0;
    if (pWriteRspBuffer == nullptr || dwWriteRspBufferSize < devicelib::kDhResponseHeader)
        return devicelib::kStatusBufferTooSmall;
    // The log call takes a 16-bit size. Without the cap, a request of 0x10000 bytes would be
    // logged as 0 bytes long.
    TVRLogBinary(kLogInfo, WORD(pWriteBuffer != nullptr ? std::min<DWORD>(dwBytesWrite, 0xFFFF) : 0), 1, pWriteBuffer,
                 "Write Bytes");
    HRESULT result = 0;
    const HRESULT raised = tvr::com::guarded(
        [&]() -> HRESULT {
            result = writeRequest(wSequenceNum, pWriteBuffer, dwBytesWrite, pWriteRspBuffer, dwWriteRspBufferSize,
                                  pdwBytesReturned);
            return 0;
        },
        logRaisedException);
    // An exception may have left a partly written response, so its first 12 bytes are rewritten as
    // an acknowledgement that carries the error, which is also returned.
    if (raised != 0) {
        writeLe32(pWriteRspBuffer, devicelib::kDhResponseAck);
        writeLe32(pWriteRspBuffer + 4, 4);
        writeLe32(pWriteRspBuffer + 8, DWORD(raised));
        *pdwBytesReturned = 12;
        result = raised;
    }
    if (*pdwBytesReturned == 0) *pdwBytesReturned = 12;
    TVRLogString(kLogInfo, "OBD DH CKWALDH::Write Exit, hrStatus = 0x%x", result);
    return result;
}

}  // namespace onboard
