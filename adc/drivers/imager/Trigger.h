// CTrigger: scan buttons, software trigger codes, image-capture requests,
// trigger-mode changes, resume and good reads become trigger events; a
// table of ten trigger states decides the action and the next state.
#pragma once

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tvr::imager {

enum TriggerEvent : std::uint32_t {
    kTrigPull = 0, kTrigRelease = 1, kTrigImageOn = 2, kTrigImageOff = 3,
    kTrigResume = 4, kTrigModeZeroFive = 5, kTrigModeOne = 6, kTrigGoodRead = 7,
};
inline constexpr std::uint32_t kTriggerStates = 10, kTriggerEvents = 8;

enum class TriggerAction : std::uint8_t {
    None, StartRead, StopRead, StartImageCapture, DecodeOn, DecodeOff, ReInit, BadBeep, AimPull, AimRelease,
};

struct TriggerCell {
    bool listed = false;  // an event not listed keeps the state and does nothing
    TriggerAction action = TriggerAction::None;
    std::uint8_t next = 0;
};
using TriggerTable = std::array<std::array<TriggerCell, kTriggerEvents>, kTriggerStates>;
const TriggerTable& TheTriggerTable();

// What the actions do to the capture state machine and the hardware.
class TriggerOwner {
public:
    virtual void TriggerPostStartRead() = 0;
    virtual void TriggerPostStopRead() = 0;
    virtual std::uint8_t TriggerImagingMode() = 0;
    virtual void TriggerDecode(bool on) = 0;  // on: open the write mask, decoding on; off: close it, decoding off
    virtual void TriggerAimer(bool on) = 0;   // untraced HCR0 write
    virtual void TriggerReInit() = 0;
    virtual void TriggerBadBeep() = 0;
    virtual void TriggerReadStarted(DWORD tick) = 0;
    virtual void TriggerRecord(std::uint32_t value) = 0;  // recorder event 12

protected:
    ~TriggerOwner() = default;
};

class CTrigger {
public:
    explicit CTrigger(TriggerOwner& owner);
    ~CTrigger();
    CTrigger(const CTrigger&) = delete;
    CTrigger& operator=(const CTrigger&) = delete;

    // Runs the action of (state, event) and moves to the table's next
    // state, under one lock so that events from several threads never
    // interleave a lookup with another's state write.
    void ImageStateControl(std::uint32_t event);

    void StartTriggerThread();
    void StopTriggerThread();
    bool TriggerThreadRunning() const { return thread_ != nullptr; }

    std::uint32_t State() const { return state_; }
    void SetState(std::uint32_t s) { state_ = s < kTriggerStates ? s : 4; }
    std::uint32_t TriggerMode() const { return mode_; }
    // false for a mode other than 0, 1 or 5.
    bool SetTriggerMode(std::uint32_t mode);
    std::uint32_t ScannerMode() const { return scannerMode_; }
    void SetScannerMode(std::uint32_t mode) { scannerMode_ = mode; }
    std::uint32_t PullCount() const { return pullCount_; }
    bool Held() const { return held_ != 0; }
    void ClearHeld() { held_ = 0; }
    // The test block's first u32: nonzero makes the start actions one-shot
    // and disables the stop action.
    void SetTestWord(std::uint32_t w) { testWord_ = w; }
    // Power-up: state 4 in mode 1, else 9; held cleared.
    void Suspend();

private:
    static DWORD ThreadMain(void* self);
    void Run();
    void Act(TriggerAction action);
    void StartRead(std::atomic<std::uint32_t>& oneShot);

    TriggerOwner& owner_;
    std::recursive_mutex lock_;
    std::atomic<std::uint32_t> state_{4};
    std::atomic<std::uint32_t> run_{0};
    HANDLE stateEvents_[3] = {};
    HANDLE deltaEvents_[3] = {};
    HANDLE pullEvent_ = nullptr, releaseEvent_ = nullptr;
    std::unique_ptr<tvr::plat::Thread> thread_;
    std::atomic<std::uint32_t> pullCount_{0};
    std::atomic<std::uint32_t> held_{0};
    std::atomic<std::uint32_t> mode_{1};
    std::atomic<std::uint32_t> scannerMode_{1};
    std::atomic<std::uint32_t> testWord_{0};
    std::atomic<std::uint32_t> startOnce_{1}, aimPullOnce_{1}, aimReleaseOnce_{1};
};

}  // namespace tvr::imager
