// CLaserTrigger: scan buttons or a tethered trigger, the software trigger
// codes, trigger-mode changes and good reads become trigger events; a table
// of trigger states (as data) decides the action and the next state. The
// actions start and stop reads of the scan state machine and switch
// decoding on and off.
#pragma once

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tvr::laser {

enum LaserTriggerEvent : std::uint32_t {
    kLtPull = 0, kLtRelease = 1, kLtModeZeroFive = 3, kLtModeOne = 4, kLtGoodRead = 5,
};
inline constexpr std::uint32_t kLaserTriggerStates = 7, kLaserTriggerEvents = 6;

enum class LaserTriggerAction : std::uint8_t { None, StartRead, StopRead, PullRead, ReleaseRead };

struct LaserTriggerCell {
    bool listed = false;  // an event not listed keeps the state and does nothing
    LaserTriggerAction action = LaserTriggerAction::None;
    std::uint8_t next = 0;
};
using LaserTriggerTable = std::array<std::array<LaserTriggerCell, kLaserTriggerEvents>, kLaserTriggerStates>;
const LaserTriggerTable& TheLaserTriggerTable();

// What the trigger reaches of the scan context.
class LaserTriggerOwner {
public:
    virtual void TriggerHcr0(DWORD set, DWORD clear) = 0;  // traced HCR0 write
    virtual void TriggerDecode(bool on) = 0;
    virtual void TriggerStartRead() = 0;  // SCNEVT_START_READ
    virtual void TriggerStopRead() = 0;   // SCNEVT_STOP_READ
    virtual void TriggerAimDot(bool released) = 0;  // sets (released) or resets "LDDStateLRAimDot"
    virtual std::uint32_t TriggerEngineMode() = 0;

protected:
    ~LaserTriggerOwner() = default;
};

class CLaserTrigger {
public:
    explicit CLaserTrigger(LaserTriggerOwner& owner);
    ~CLaserTrigger();
    CLaserTrigger(const CLaserTrigger&) = delete;
    CLaserTrigger& operator=(const CLaserTrigger&) = delete;

    // The action of (state, event) and the table's next state, under one
    // lock: the trigger thread, the decode thread and control-code threads
    // all send events.
    void TriggerEvent(std::uint32_t event);
    void Pull();
    void Release();

    // Source 1: the unit's three scan buttons; any other: the tethered trigger.
    void Attach(std::uint32_t source);
    void StartTriggerThread();
    void StopTriggerThread();
    bool TriggerThreadRunning() const { return running_ != 0; }

    std::uint32_t State() const { return state_; }
    std::uint32_t TriggerMode() const { return mode_; }
    // false for a mode other than 0, 1 or 5.
    bool SetTriggerMode(std::uint32_t mode);
    std::uint32_t ScannerMode() const { return scannerMode_; }
    void SetScannerMode(std::uint32_t mode) { scannerMode_ = mode; }
    std::uint32_t PullCount() const { return pullCount_; }
    std::uint32_t IncrementPullCount() { return ++pullCount_; }
    bool Held() const { return held_ != 0; }
    // Power-up: state 0 in trigger mode 1, else 3; held cleared.
    void PowerUp();
    // As newly made (state 0, modes 1), the pull count kept: the enable
    // sequence after a disable.
    void Reset();

private:
    static DWORD ThreadMain(void* self);
    void Run();
    void Act(LaserTriggerAction action);
    void OpenTriggerHandles();
    void CloseTriggerHandles();

    LaserTriggerOwner& owner_;
    std::recursive_mutex lock_;
    std::atomic<std::uint32_t> state_{0};
    // Left, right, centre, tethered: State (manual reset) and Delta (auto reset).
    std::array<HANDLE, 4> stateEvents_{};
    std::array<HANDLE, 4> deltaEvents_{};
    std::unique_ptr<tvr::plat::Thread> thread_;
    std::atomic<std::uint32_t> held_{0};
    std::atomic<std::uint32_t> mode_{1};
    std::atomic<std::uint32_t> scannerMode_{1};
    std::atomic<std::uint32_t> source_{1};
    std::atomic<std::uint32_t> running_{0};
    std::atomic<std::uint32_t> pullCount_{0};
};

}  // namespace tvr::laser
