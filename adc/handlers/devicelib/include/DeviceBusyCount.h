// The busy-count frame of a device handler: a call counter and a
// manual-reset event that is set only while the object is being destroyed
// and no call is running. The object itself holds one count from
// construction until its destructor gives it up, so the event stays reset
// during the object's life. Lock-free: an interlocked counter and the event.
#pragma once

#include "tvr/platform/types.h"

namespace devicelib {

inline constexpr DWORD kBusyWaitMs = 10000;

class DeviceBusyCount {
public:
    explicit DeviceBusyCount(DWORD waitMs = kBusyWaitMs);
    ~DeviceBusyCount();
    DeviceBusyCount(const DeviceBusyCount&) = delete;
    DeviceBusyCount& operator=(const DeviceBusyCount&) = delete;

    void enter();
    void leave();
    // Drops the object's own count and waits up to the wait time for the
    // running calls to end. On a time-out it logs `timeoutText` as an error
    // record under `errorCode` and returns false; the caller goes on.
    bool releaseAndWait(DWORD errorCode, const char* timeoutText);
    LONG count() const { return count_; }

private:
    volatile LONG count_ = 0;
    HANDLE idle_ = nullptr;
    DWORD waitMs_;
};

// Counts one interface call for as long as it lives.
class BusyCall {
public:
    explicit BusyCall(DeviceBusyCount& busy) : busy_(busy) { busy_.enter(); }
    ~BusyCall() { busy_.leave(); }
    BusyCall(const BusyCall&) = delete;
    BusyCall& operator=(const BusyCall&) = delete;

private:
    DeviceBusyCount& busy_;
};

}  // namespace devicelib
