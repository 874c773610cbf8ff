// CTriggerControl and CScanLedBlinker.
#include "OnboardDecodeDH.h"

#include "TvrHdi.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"

namespace onboard {

using namespace tvr::hdi;

void CTriggerControl::SetDriver(DriverRef driver) {
    std::lock_guard guard(lock_);
    driver_ = std::move(driver);
}

void CTriggerControl::SoftTrigger(bool on) {
    DriverRef d;
    {
        std::lock_guard guard(lock_);
        d = driver_;
    }
    DWORD got = 0;
    if (d) d->DeviceIoControl(on ? TVR_HDI_SOFT_TRIGGER_ON : TVR_HDI_SOFT_TRIGGER_OFF, nullptr, 0, nullptr, 0, &got);
}

DWORD CTriggerControl::GetScannerEnable() const {
    std::lock_guard guard(lock_);
    return scannerEnable_;
}

void CTriggerControl::SetScannerEnable(DWORD value) {
    DriverRef d;
    BYTE in[4];
    {
        std::lock_guard guard(lock_);
        scannerEnable_ = value;
        d = driver_;
        PutU32(in, value);
    }
    DWORD got = 0;
    if (d) d->DeviceIoControl(TVR_HDI_SET_TRIGGER_ENABLE, in, 4, nullptr, 0, &got);
}

CScanLedBlinker::CScanLedBlinker(devicelib::CSysIO* sysio) : sysio_(sysio) {
    setLed(0);
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, threadProc, this, 0, nullptr);
}

CScanLedBlinker::~CScanLedBlinker() {
    stop_ = 1;
    if (event_ != nullptr) SetEvent(event_);
    if (thread_ != nullptr) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (event_ != nullptr) CloseHandle(event_);
}

void CScanLedBlinker::SetBlink(bool on) { blink_ = on ? 1 : 0; }

void CScanLedBlinker::Signal() {
    if (event_ != nullptr) SetEvent(event_);
}

void CScanLedBlinker::ShowGoodRead(DWORD on) {
    if (goodReadLedEnable_ == 0 || blink_ != 0) return;
    if (on == 0) {
        setLed(0);
        return;
    }
    lastGoodRead_.store(GetTickCount());
    // While the light is on for an earlier read, the new time is enough: the
    // thread looks at it before it puts the light out, so a burst of labels
    // wakes it once rather than on every label.
    if (lit_.load() == 0) Signal();
}

void CScanLedBlinker::setLed(DWORD on) {
    if (sysio_ != nullptr) sysio_->SetScanLED(on);
    ledState_ = on;
}

DWORD CScanLedBlinker::threadProc(void* self) {
    static_cast<CScanLedBlinker*>(self)->run();
    return 0;
}

// Milliseconds of the good-read period still to come, 0 once it is over.
DWORD CScanLedBlinker::goodReadLeft() const {
    const DWORD since = GetTickCount() - lastGoodRead_.load();
    return since < kGoodReadMs ? kGoodReadMs - since : 0;
}

void CScanLedBlinker::run() {
    DWORD timeout = INFINITE;
    while (stop_ == 0) {
        const DWORD wait = WaitForSingleObject(event_, timeout);
        if (stop_ != 0) {
            if (ledState_ != 0) setLed(0);
            break;
        }
        if (blink_ != 0) {
            lit_.store(0);
            timeout = 800;
            setLed(ledState_ != 0 ? 0 : 1);
        } else if (wait == WAIT_TIMEOUT) {
            if (lit_.load() != 0) {
                // A read during the period moved its end on.
                if (const DWORD left = goodReadLeft(); left > 0) {
                    timeout = left;
                    continue;
                }
                lit_.store(0);
                // A read between that look and the store saw the light on and
                // did not signal: it is looked at once more.
                if (const DWORD left = goodReadLeft(); left > 0) {
                    lit_.store(1);
                    timeout = left;
                    continue;
                }
            }
            setLed(0);
            timeout = INFINITE;
        } else {
            lastGoodRead_.store(GetTickCount());
            lit_.store(1);
            setLed(1);
            timeout = kGoodReadMs;
        }
    }
}

}  // namespace onboard
