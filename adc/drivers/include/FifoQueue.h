// FifoQueue: the stream drivers' bounded blocking queue. Producers wait for a
// free slot, consumers for a filled slot or the abort event.
//
// The two counting semaphores are the only admission: a Put that holds a
// free-slot token always finds room and a Get that holds a filled-slot token
// always finds an item, so the count and the semaphores cannot drift apart.
// Abort() is sticky (every wait after it returns 0 at once, also one that
// starts a moment later); CancelWaits() releases only the waits of this
// moment, for the one control code that cancels a single wait.
#pragma once

#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tvr::drv {

// The platform objects of a queue, without its items.
class FifoQueueCore {
public:
    explicit FifoQueueCore(std::uint32_t capacity);
    ~FifoQueueCore();
    FifoQueueCore(const FifoQueueCore&) = delete;
    FifoQueueCore& operator=(const FifoQueueCore&) = delete;

    std::uint32_t Capacity() const { return capacity_; }
    // Read without the lock by the owner (a label count).
    std::uint32_t Count() const { return count_; }
    std::uint32_t RefusedCount() const { return refused_; }
    bool Aborted() const;
    void Abort();
    void CancelWaits();

protected:
    // true with the slot index to fill (the lock is then held).
    bool BeginPut(DWORD timeoutMs, std::uint32_t& slot);
    void EndPut();
    bool BeginGet(DWORD timeoutMs, std::uint32_t& slot);
    void EndGet();

private:
    bool WaitToken(HANDLE semaphore, DWORD timeoutMs);

    std::uint32_t capacity_;
    std::uint32_t write_ = 0;
    std::uint32_t read_ = 0;
    volatile std::uint32_t count_ = 0;
    std::uint32_t refused_ = 0;
    CRITICAL_SECTION lock_{};
    HANDLE free_ = nullptr;
    HANDLE filled_ = nullptr;
    HANDLE abort_ = nullptr;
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
