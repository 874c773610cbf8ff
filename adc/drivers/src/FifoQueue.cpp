#include "FifoQueue.h"

#include "tvr/platform/handle.h"

#include <stdexcept>

namespace tvr::drv {

FifoQueueCore::FifoQueueCore(std::uint32_t capacity) : capacity_(capacity) {
    if (capacity == 0 || capacity > 0x7FFFFFFF) throw std::invalid_argument("FifoQueue capacity");
    InitializeCriticalSection(&lock_);
    free_ = CreateSemaphoreW(nullptr, static_cast<LONG>(capacity), static_cast<LONG>(capacity), nullptr);
    filled_ = CreateSemaphoreW(nullptr, 0, static_cast<LONG>(capacity), nullptr);
    abort_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!free_ || !filled_ || !abort_) {
        for (HANDLE h : {free_, filled_, abort_})
            if (h) CloseHandle(h);
        DeleteCriticalSection(&lock_);
        throw std::runtime_error("FifoQueue objects");
    }
}

FifoQueueCore::~FifoQueueCore() {
    DeleteCriticalSection(&lock_);
    CloseHandle(free_);
    CloseHandle(filled_);
    CloseHandle(abort_);
}

bool FifoQueueCore::Aborted() const { return WaitForSingleObject(abort_, 0) == WAIT_OBJECT_0; }

void FifoQueueCore::Abort() { EventModify(abort_, EVENT_SET); }

void FifoQueueCore::CancelWaits() { EventModify(abort_, EVENT_PULSE); }

// The abort event comes first so that it wins over a token that is also there.
bool FifoQueueCore::WaitToken(HANDLE semaphore, DWORD timeoutMs) {
    const HANDLE handles[2] = {abort_, semaphore};
    return WaitForMultipleObjects(2, handles, FALSE, timeoutMs) == WAIT_OBJECT_0 + 1;
}

bool FifoQueueCore::BeginPut(DWORD timeoutMs, std::uint32_t& slot) {
    if (!WaitToken(free_, timeoutMs)) {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&refused_));
        return false;
    }
    EnterCriticalSection(&lock_);
    slot = write_;
    return true;
}

void FifoQueueCore::EndPut() {
    write_ = write_ == capacity_ ? 0 : write_ + 1;
    count_ = count_ + 1;
    LeaveCriticalSection(&lock_);
    ReleaseSemaphore(filled_, 1, nullptr);
}

bool FifoQueueCore::BeginGet(DWORD timeoutMs, std::uint32_t& slot) {
    if (!WaitToken(filled_, timeoutMs)) return false;
    EnterCriticalSection(&lock_);
    slot = read_;
    return true;
}

void FifoQueueCore::EndGet() {
    read_ = read_ == capacity_ ? 0 : read_ + 1;
    count_ = count_ - 1;
    LeaveCriticalSection(&lock_);
    ReleaseSemaphore(free_, 1, nullptr);
}

}  // namespace tvr::drv
