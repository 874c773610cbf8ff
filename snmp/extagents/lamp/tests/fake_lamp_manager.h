// The status-light manager's side of the shared objects, in the test
// process: the mapping, its mutex, the ping events answered by a thread
// (which can be told to stop answering) and the trap event.
#pragma once

#include "LampAgent.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace lampagent_test {

class FakeLampManager {
public:
    FakeLampManager() {
        using namespace tvr::lampagent;
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kShMemSize, kShMemName);
        shm_ = mapping_ ? static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, kShMemSize)) : nullptr;
        mutex_ = CreateMutexW(nullptr, FALSE, kAccessMutexName);
        ping_ = CreateEventW(nullptr, FALSE, FALSE, kPingEventName);
        response_ = CreateEventW(nullptr, FALSE, FALSE, kPingResponseEventName);
        trap_ = CreateEventW(nullptr, TRUE, FALSE, kTrapEventName);
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Waits without time-out, so that virtual time sees only the
        // agent's waits.
        thread_ = std::thread([this] {
            const HANDLE waits[2] = {stop_, ping_};
            while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                ++pings_;
                if (answering_) SetEvent(response_);
            }
        });
    }
    ~FakeLampManager() {
        SetEvent(stop_);
        thread_.join();
        if (shm_ != nullptr) UnmapViewOfFile(shm_);
        for (HANDLE h : {mapping_, mutex_, ping_, response_, trap_, stop_})
            if (h != nullptr) CloseHandle(h);
    }
    FakeLampManager(const FakeLampManager&) = delete;
    FakeLampManager& operator=(const FakeLampManager&) = delete;

    bool ready() const { return shm_ != nullptr && mutex_ && ping_ && response_ && trap_ && stop_; }
    void answerPings(bool answer) { answering_ = answer; }
    int pings() const { return pings_; }

    void setWord(std::size_t offset, DWORD value) {
        WaitForSingleObject(mutex_, INFINITE);
        for (int i = 0; i < 4; ++i) shm_[offset + i] = static_cast<BYTE>(value >> (8 * i));
        ReleaseMutex(mutex_);
    }
    DWORD word(std::size_t offset) {
        WaitForSingleObject(mutex_, INFINITE);
        DWORD v = 0;
        for (int i = 0; i < 4; ++i) v |= DWORD{shm_[offset + i]} << (8 * i);
        ReleaseMutex(mutex_);
        return v;
    }
    // The reason area filled with `bytes`, the rest zero (no NUL when
    // `bytes` takes all 256).
    void setReasonBytes(const std::string& bytes) {
        WaitForSingleObject(mutex_, INFINITE);
        std::memset(shm_ + tvr::lampagent::kShMemReasonOffset, 0, 256);
        std::memcpy(shm_ + tvr::lampagent::kShMemReasonOffset, bytes.data(), bytes.size() < 256 ? bytes.size() : 256);
        ReleaseMutex(mutex_);
    }
    void setLight(DWORD tick, DWORD mode, const std::string& reason) {
        setWord(tvr::lampagent::kShMemTickOffset, tick);
        setWord(tvr::lampagent::kShMemModeOffset, mode);
        setReasonBytes(reason);
    }
    // An answer nobody asked for, as one to a ping that timed out.
    void strayAnswer() { SetEvent(response_); }
    void signalTrap() { SetEvent(trap_); }
    bool trapSet() { return WaitForSingleObject(trap_, 0) == WAIT_OBJECT_0; }

private:
    HANDLE mapping_ = nullptr;
    BYTE* shm_ = nullptr;
    HANDLE mutex_ = nullptr;
    HANDLE ping_ = nullptr;
    HANDLE response_ = nullptr;
    HANDLE trap_ = nullptr;
    HANDLE stop_ = nullptr;
    std::atomic<bool> answering_{true};
    std::atomic<int> pings_{0};
    std::thread thread_;
};

}  // namespace lampagent_test
