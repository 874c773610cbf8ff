/*
 * Hands out numbered handles and lets their readers take turns at one record source. Read keeps
 * its own shared pointer to the handle, so Close and CloseAll can drop the table entry at once
 * while the closed flag ends the read. WaitForReads watches activeReads_ to see when the running
 * reads have left.
 */
#include "OpenHandles.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/clock.h"

#include <chrono>

namespace tvr::drv {

DRIVER_CONTEXT OpenHandleTable::Open() {
    const DRIVER_CONTEXT n = next_++;
    auto h = std::make_shared<Handle>();
    std::lock_guard lock(lock_);
    handles_[n] = std::move(h);
    return n;
}

void OpenHandleTable::Close(DRIVER_CONTEXT open) {
    DRIVER_CONTEXT expected = open;
    // Gives up the claim only if this handle holds it. A failed exchange overwrites expected, so
    // open itself stays intact for the lookup below.
    owner_.compare_exchange_strong(expected, 0);
    std::lock_guard lock(lock_);
    if (auto it = handles_.find(open); it != handles_.end()) {
        it->second->closed = true;  // stays set until that handle's read has returned
        handles_.erase(it);
    }
}

void OpenHandleTable::CloseAll() {
    std::lock_guard lock(lock_);
    for (auto& [id, h] : handles_) h->closed = true;
    handles_.clear();
}

void OpenHandleTable::Reset() {
    owner_ = 0;
    // Numbers start at 1 because 0 in owner_ means unclaimed.
    next_ = 1;
}

bool OpenHandleTable::Claim(DRIVER_CONTEXT open) {
    DRIVER_CONTEXT expected = 0;
    return owner_.compare_exchange_strong(expected, open);
}

void OpenHandleTable::WaitForReads(int slices) {
    // Gives up after about slices x 20 ms, so 50 slices is one second, even if reads are still
    // active.
    for (int i = 0; i < slices && activeReads_ != 0; ++i) Sleep(20);
}

std::shared_ptr<OpenHandleTable::Handle> OpenHandleTable::Find(DRIVER_CONTEXT open) {
    std::lock_guard lock(lock_);
    auto it = handles_.find(open);
    return it == handles_.end() ? nullptr : it->second;
}

DWORD OpenHandleTable::Read(DRIVER_CONTEXT open, const std::atomic<bool>& driverUp, const ReadOnce& once) {
    const std::shared_ptr<Handle> h = Find(open);
    if (!h || !driverUp) return 0;
    ++activeReads_;
    DWORD result = 0;
    bool locked = false;
    // Waiting in 100 ms slices lets a reader queued behind another notice a close or a driver
    // stop.
    while (!h->closed && driverUp && !(locked = readLock_.try_lock_for(std::chrono::milliseconds(100)))) {
    }
    if (locked) {
        // NoRecord goes round again; a close, a driver stop or an empty status leaves the result
        // at 0.
        while (!h->closed && driverUp) {
            std::uint32_t bytes = 0;
            const std::optional<ReadStatus> status = once(&bytes);
            if (!status) break;
            if (*status == ReadStatus::Record) {
                result = bytes;
                break;
            }
            if (*status == ReadStatus::BufferTooSmall) {
                SetLastError(122);
                result = STREAM_DRIVER_FAILURE;
                break;
            }
        }
        readLock_.unlock();
    }
    --activeReads_;
    return result;
}

}  // namespace tvr::drv
