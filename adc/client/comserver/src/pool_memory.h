// Operations on the shared memory of one pool: formatting, the checks an
// opener and every operation make against the mapping's real size, block
// records, the free queue and the waiter table. Failures are raised as
// structured exceptions with their 0xC132xxxx code; the caller holds the
// pool mutex.
#pragma once

#include "pool_layout.h"

#include "tvr/platform/seh.h"

#include <cstdint>
#include <initializer_list>

namespace tvrcom::pool {

// Raises code with its parameters as a structured exception.
[[noreturn]] inline void raise(std::uint32_t code, std::initializer_list<std::uintptr_t> params = {}) {
    RaiseException(code, 0, static_cast<DWORD>(params.size()), params.begin());
}

// One waiter slot as read from the table.
struct Waiter {
    char16_t name[kWaiterNameChars];
    std::uint32_t blocksNeeded;
    std::uint32_t state;
};

class PoolMemory {
public:
    PoolMemory() = default;
    PoolMemory(std::uint8_t* base, std::uint64_t size) : base_(base), size_(size) {}

    // Writes a new pool's header, records and queue.
    static void format(std::uint8_t* base, std::uint16_t n, std::uint32_t b, std::uint32_t poolId);
    // Checks the header of a mapping of `size` bytes: N not 0, the size
    // that N and B need within it, the queue offset where the layout puts
    // it. Raises BUFSVC_E_DAMAGED.
    static void checkHeader(const std::uint8_t* base, std::uint64_t size);

    std::uint8_t* base() const { return base_; }
    std::uint16_t blockCount() const { return get16(base_ + kHdrBlockCount); }
    std::uint32_t blockSize() const { return get32(base_ + kHdrBlockSize); }
    std::uint32_t poolId() const { return get32(base_ + kHdrPoolId); }
    std::uint16_t freeCount() const;

    // The record of block index (checked against the mapping).
    std::uint8_t* record(std::uint32_t index) const;
    // The common checks of the handle-taking methods; the first record.
    std::uint8_t* checkHandle(std::uint32_t handle) const;
    // Raises the guard code when either guard of the record is damaged.
    void checkGuards(const std::uint8_t* rec, std::uint32_t code) const;

    // The free queue: take raises 0xC1320008, put 0xC1320010.
    std::uint16_t take();
    void put(std::uint16_t index);

    // Frees the chain that starts at first.
    void freeChain(std::uint16_t first);

    // Waiter table.
    std::uint32_t waiterCount() const;
    // Registers a waiter; its slot, or raises 0xC132001A.
    std::uint32_t addWaiter(const char16_t* name, std::uint32_t blocksNeeded, std::uint32_t eventHandle);
    Waiter waiter(std::uint32_t slot) const;
    bool waiterInUse(std::uint32_t slot) const;
    void setWaiterState(std::uint32_t slot, std::uint32_t state);
    void removeWaiter(std::uint32_t slot);
    std::uint32_t nextWaiterNumber();

private:
    std::uint8_t* queue() const;
    std::uint8_t* waiterSlot(std::uint32_t slot) const;
    [[noreturn]] void damaged() const;

    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace tvrcom::pool
