// The busy-count frame of the device handlers.
#include "DeviceBusyCount.h"

#include "TVREventLog.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

namespace devicelib {

DeviceBusyCount::DeviceBusyCount(DWORD waitMs) : waitMs_(waitMs) {
    idle_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The object's own count: the event is set again only when the
    // destructor gives it up.
    if (InterlockedIncrement(&count_) == 1 && idle_ != nullptr) ResetEvent(idle_);
}

DeviceBusyCount::~DeviceBusyCount() {
    if (idle_ != nullptr) CloseHandle(idle_);
}

void DeviceBusyCount::enter() {
    if (InterlockedIncrement(&count_) == 1 && idle_ != nullptr) ResetEvent(idle_);
}

void DeviceBusyCount::leave() {
    if (InterlockedDecrement(&count_) == 0 && idle_ != nullptr) SetEvent(idle_);
}

bool DeviceBusyCount::releaseAndWait(DWORD errorCode, const char* timeoutText) {
    leave();
    if (idle_ == nullptr) return false;
    if (WaitForSingleObject(idle_, waitMs_) == WAIT_OBJECT_0) return true;
    TVRLogString(errorCode, "%s", timeoutText);
    return false;
}

}  // namespace devicelib
