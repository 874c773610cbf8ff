/*
 * Does the locking, waiting and index arithmetic of a bounded ring queue, without touching the
 * items. A successful BeginPut or BeginGet returns a slot number with the mutex still locked; the
 * caller moves the item and then calls EndPut or EndGet on the same thread. After a false return
 * the mutex is free and the End call must be left out.
 */
#include "FifoQueue.h"

#include <chrono>
#include <stdexcept>

namespace tvr::drv {

FifoQueueCore::FifoQueueCore(std::uint32_t capacity) : capacity_(capacity) {
    if (capacity == 0 || capacity > 0x7FFFFFFF) throw std::invalid_argument("FifoQueue capacity");
}

void FifoQueueCore::Abort() {
    {
        std::lock_guard lock(lock_);
        aborted_ = true;
    }
    slotFree_.notify_all();
    itemThere_.notify_all();
}

void FifoQueueCore::CancelWaits() {
    {
        std::lock_guard lock(lock_);
        ++cancels_;
    }
    slotFree_.notify_all();
    itemThere_.notify_all();
}

template <class Ready>
bool FifoQueueCore::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD timeoutMs,
                            Ready ready) {
    // Remembering the number lets CancelWaits end the waits now running, while later ones start
    // afresh. Abort, by contrast, ends those too.
    const std::uint64_t cancels = cancels_;
    const auto over = [&] { return aborted_.load() || cancels_ != cancels || ready(); };
    if (timeoutMs == INFINITE) {
        cv.wait(lock, over);
    } else if (timeoutMs != 0) {
        cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), over);
    }
    // The abort wins over a slot or an item that is also there.
    if (aborted_.load() || cancels_ != cancels || !ready()) {
        // A wake-up meant for a slot or an item goes on to the next waiter.
        if (ready()) cv.notify_one();
        return false;
    }
    return true;
}

bool FifoQueueCore::BeginPut(DWORD timeoutMs, std::uint32_t& slot) {
    std::unique_lock lock(lock_);
    if (!WaitFor(lock, slotFree_, timeoutMs, [this] { return count_.load() < capacity_; })) {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slot = write_;
    lock.release();  // held until EndPut
    return true;
}

void FifoQueueCore::EndPut() {
    // The index runs from 0 to capacity_ inclusive, so a capacity of 3 needs four slots of
    // storage.
    write_ = write_ == capacity_ ? 0 : write_ + 1;
    count_.fetch_add(1);
    lock_.unlock();
    itemThere_.notify_one();
}

bool FifoQueueCore::BeginGet(DWORD timeoutMs, std::uint32_t& slot) {
    std::unique_lock lock(lock_);
    if (!WaitFor(lock, itemThere_, timeoutMs, [this] { return count_.load() > 0; })) return false;
    slot = read_;
    lock.release();  // held until EndGet
    return true;
}

void FifoQueueCore::EndGet() {
    read_ = read_ == capacity_ ? 0 : read_ + 1;
    count_.fetch_sub(1);
    lock_.unlock();
    slotFree_.notify_one();
}

}  // namespace tvr::drv
