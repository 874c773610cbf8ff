// FifoQueue: the stream drivers' bounded blocking queue. Producers wait for a
// free slot, consumers for a filled slot or the abort.
//
// One lock guards the ring and its count; producers and consumers sleep on
// a condition each, so a hand-off wakes the one thread it concerns through
// the lock's futex and a put or get that need not wait makes no system call
// at all (the scan lines of a laser pass several of these queues each).
// Abort() is sticky (every wait after it returns 0 at once, also one that
// starts a moment later, and it wins over an item that is there);
// CancelWaits() releases only the waits of this moment, for the one control
// code that cancels a single wait.
#pragma once

#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tvr::drv {

// The lock, conditions and ring positions of a queue, without its items.
class FifoQueueCore {
public:
    explicit FifoQueueCore(std::uint32_t capacity);
    FifoQueueCore(const FifoQueueCore&) = delete;
    FifoQueueCore& operator=(const FifoQueueCore&) = delete;

    std::uint32_t Capacity() const { return capacity_; }
    // Read without the lock by the owner (a label count).
    std::uint32_t Count() const { return count_.load(std::memory_order_relaxed); }
    std::uint32_t RefusedCount() const { return refused_.load(std::memory_order_relaxed); }
    bool Aborted() const { return aborted_.load(); }
    void Abort();
    void CancelWaits();

protected:
    // true with the slot index to fill (the lock is then held until EndPut).
    bool BeginPut(DWORD timeoutMs, std::uint32_t& slot);
    void EndPut();
    // true with the slot index to read (the lock is then held until EndGet).
    bool BeginGet(DWORD timeoutMs, std::uint32_t& slot);
    void EndGet();

private:
    // Waits under `lock` until `ready` holds; false on abort, on a
    // CancelWaits during the wait, or at the time-out.
    template <class Ready>
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD timeoutMs, Ready ready);

    const std::uint32_t capacity_;
    std::uint32_t write_ = 0;
    std::uint32_t read_ = 0;
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> refused_{0};
    std::atomic<bool> aborted_{false};
    std::uint64_t cancels_ = 0;  // CancelWaits calls, under the lock
    std::mutex lock_;
    std::condition_variable slotFree_;
    std::condition_variable itemThere_;
};

// Items are copied in and out: pointers, or the 24-byte scan-line records.
template <class Item>
class FifoQueue : public FifoQueueCore {
public:
    explicit FifoQueue(std::uint32_t capacity) : FifoQueueCore(capacity), ring_(capacity + 1) {}

    // 1 stored, 0 when no slot came free within the time-out or on abort.
    int Put(const Item& item, DWORD timeoutMs) {
        std::uint32_t slot = 0;
        if (!BeginPut(timeoutMs, slot)) return 0;
        ring_[slot] = item;
        EndPut();
        return 1;
    }
    // 1 with the oldest item, 0 on time-out or abort.
    int Get(Item& item, DWORD timeoutMs) {
        std::uint32_t slot = 0;
        if (!BeginGet(timeoutMs, slot)) return 0;
        item = ring_[slot];
        EndGet();
        return 1;
    }

private:
    std::vector<Item> ring_;  // capacity + 1 slots: full never looks empty
};

// The laser driver's scan-line record.
using ScanLineRecord = std::array<std::uint8_t, 24>;
using PointerQueue = FifoQueue<void*>;
using RecordQueue = FifoQueue<ScanLineRecord>;

}  // namespace tvr::drv
