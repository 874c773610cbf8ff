// The pool's shared memory. Every offset read from the mapping is checked
// against the mapping's size before it is used, so a damaged header gives
// a status rather than a stray access.
#include "pool_memory.h"

#include "TVRComServer.h"

#include <cstring>

namespace tvrcom::pool {

// Formats a new buffer pool in shared memory and then runs it: block indices leave the free queue
// through take and come back through put, and freeChain walks a chain of records to return each
// block. The state lies in the mapping itself, so queue() and record() check the stored offsets
// again on each call. Formatting needs n of at least 1 and mappingSize(n, b) writable bytes; an
// existing mapping has to pass checkHeader before use.
void PoolMemory::format(std::uint8_t* base, std::uint16_t n, std::uint32_t b, std::uint32_t poolId) {
    std::memset(base, 0, kHdrRecordOffsets);
    put16(base + kHdrBlockCount, n);
    put32(base + kHdrBlockSize, b);
    put32(base + kHdrPoolId, poolId);
    const auto qOffset = static_cast<std::uint32_t>(queueOffset(n, b));
    put32(base + kHdrQueueOffset, qOffset);
    const auto stride = static_cast<std::uint32_t>(recordStride(b));
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto offset = static_cast<std::uint32_t>(firstRecordOffset(n)) + i * stride;
        put32(base + kHdrRecordOffsets + 4 * i, offset);
        std::uint8_t* rec = base + offset;
        std::memset(rec, 0, stride);
        put32(rec + kRecTag, ((poolId & 0xFFFF) << 16) | i);
        put32(rec + kRecCapacity, b);
        put16(rec + kRecNext, kNoBlock);
        put16(rec + kRecHeadGuard, kGuard);
        const auto tail = static_cast<std::uint32_t>(tailGuardOffset(b));
        put32(rec + kRecTailGuardOffset, tail);
        put16(rec + tail, kGuard);
    }
    std::uint8_t* q = base + qOffset;
    put32(q + kQueHead, kQueNone);
    put32(q + kQueTail, n - 1);  // the first put advances to position 0
    put32(q + kQueLast, n - 1);
    put16(q + kQueCount, 0);
    put16(q + kQueCapacity, n);
    PoolMemory memory(base, mappingSize(n, b));
    // Going through put leaves the head at 0, the tail at n - 1 and the count at n, so blocks are
    // first handed out in index order. The queue fields must be written before this, as put checks
    // them.
    for (std::uint32_t i = 0; i < n; ++i) memory.put(static_cast<std::uint16_t>(i));
}

void PoolMemory::checkHeader(const std::uint8_t* base, std::uint64_t size) {
    if (size < kFirstViewSize) raise(static_cast<std::uint32_t>(BUFSVC_E_DAMAGED), {0, size});
    const std::uint16_t n = get16(base + kHdrBlockCount);
    const std::uint32_t b = get32(base + kHdrBlockSize);
    // The sums are 64-bit, so a huge N or B cannot wrap to a small size. N = 64 and B = 256 need
    // 20132 bytes and a queue offset of 19852.
    if (n == 0 || mappingSize(n, b) > size || get32(base + kHdrQueueOffset) != queueOffset(n, b))
        raise(static_cast<std::uint32_t>(BUFSVC_E_DAMAGED), {n, b});
}

void PoolMemory::damaged() const { raise(static_cast<std::uint32_t>(BUFSVC_E_DAMAGED), {poolId(), size_}); }

// Finds the queue and checks that it fits the mapping and agrees with N. Head and tail are left to
// take and put, which compare them with last before using them as positions.
std::uint8_t* PoolMemory::queue() const {
    const std::uint64_t offset = get32(base_ + kHdrQueueOffset);
    const std::uint16_t n = blockCount();
    if (offset + kQueIndices + 2ull * n > size_ || get16(base_ + offset + kQueCapacity) != n ||
        get32(base_ + offset + kQueLast) != n - 1u || get16(base_ + offset + kQueCount) > n)
        damaged();
    return base_ + offset;
}

std::uint16_t PoolMemory::freeCount() const { return get16(queue() + kQueCount); }

std::uint8_t* PoolMemory::record(std::uint32_t index) const {
    const std::uint16_t n = blockCount();
    if (index >= n || kHdrRecordOffsets + 4ull * n > size_) damaged();
    const std::uint64_t offset = get32(base_ + kHdrRecordOffsets + 4 * index);
    const std::uint64_t b = blockSize();
    if ((offset & 3) != 0 || offset < firstRecordOffset(n) || offset + recordStride(b) > size_) damaged();
    std::uint8_t* rec = base_ + offset;
    // checkGuards reads at the stored tail offset, so it has to equal the one computed from B, or
    // that read could leave the record.
    if (get32(rec + kRecCapacity) != b || get32(rec + kRecTailGuardOffset) != tailGuardOffset(b)) damaged();
    return rec;
}

std::uint8_t* PoolMemory::checkHandle(std::uint32_t handle) const {
    const std::uint32_t id = poolId();
    if ((handle >> 16) != (id >> 16))
        raise(static_cast<std::uint32_t>(BUFSVC_E_OTHER_POOL), {id, handle});
    const std::uint32_t index = handle & 0xFFFF;
    if (index >= blockCount()) raise(static_cast<std::uint32_t>(BUFSVC_E_BAD_INDEX), {blockCount(), index});
    std::uint8_t* rec = record(index);
    // A free block has no references and a later block of a chain carries kNotFirstBlock; neither
    // may be used as a buffer.
    if (get16(rec + kRecReferences) == 0 || get32(rec + kRecTotal) == kNotFirstBlock)
        raise(static_cast<std::uint32_t>(BUFSVC_E_NOT_ALLOCATED), {get32(rec + kRecTag)});
    return rec;
}

void PoolMemory::checkGuards(const std::uint8_t* rec, std::uint32_t code) const {
    if (get16(rec + kRecHeadGuard) != kGuard || get16(rec + get32(rec + kRecTailGuardOffset)) != kGuard)
        raise(code, {get32(rec + kRecTag)});
}

// Takes the block at the head, the one queued longest. All checks come before the first write, so
// a raise leaves the queue as it was.
std::uint16_t PoolMemory::take() {
    std::uint8_t* q = queue();
    const std::uint16_t count = get16(q + kQueCount);
    if (count == 0) raise(static_cast<std::uint32_t>(BUFSVC_E_QUEUE_EMPTY), {poolId(), blockCount()});
    const std::uint32_t head = get32(q + kQueHead);
    const std::uint32_t last = get32(q + kQueLast);
    if (head > last) damaged();
    const std::uint16_t index = get16(q + kQueIndices + 2 * head);
    if (index >= blockCount()) damaged();
    put16(q + kQueCount, count - 1);
    put32(q + kQueHead, head == last ? 0 : head + 1);
    return index;
}

void PoolMemory::put(std::uint16_t index) {
    std::uint8_t* q = queue();
    const std::uint16_t count = get16(q + kQueCount);
    if (count == get16(q + kQueCapacity)) raise(static_cast<std::uint32_t>(BUFSVC_E_QUEUE_FULL), {poolId(), index});
    const std::uint32_t last = get32(q + kQueLast);
    const std::uint32_t tail = get32(q + kQueTail);
    if (tail > last) damaged();
    const std::uint32_t next = tail == last ? 0 : tail + 1;
    put32(q + kQueTail, next);
    put16(q + kQueIndices + 2 * next, index);
    put16(q + kQueCount, count + 1);
    // Only the first put after format sets the head. Later an emptied queue has its head one
    // position past the tail, just where the next index goes.
    if (get32(q + kQueHead) == kQueNone) put32(q + kQueHead, 0);
}

// Frees the blocks whatever their reference counts, so the caller decides when the last user has
// gone. Blocks already put back stay free if a later one raises.
void PoolMemory::freeChain(std::uint16_t first) {
    std::uint32_t index = first;
    // A chain never has more blocks than the pool: a longer one loops.
    for (std::uint32_t steps = 0; index != kNoBlock; ++steps) {
        if (steps == blockCount()) damaged();
        std::uint8_t* rec = record(index);
        put(static_cast<std::uint16_t>(index));
        // Has to be read before the reset below overwrites it with kNoBlock.
        const std::uint16_t next = get16(rec + kRecNext);
        put32(rec + kRecUsed, 0);
        put32(rec + kRecTotal, 0);
        put16(rec + kRecReferences, 0);
        put16(rec + kRecFurther, 0);
        put16(rec + kRecNext, kNoBlock);
        index = next;
    }
}

std::uint8_t* PoolMemory::waiterSlot(std::uint32_t slot) const {
    // Makes no range check: slot has to be below kWaiterSlots. Slot 9 ends at 380, where the
    // waiter counter begins.
    return base_ + kHdrWaiters + kWaiterFirstSlot + slot * kWaiterSlotSize;
}

// Gives the number of slots in use, not where they end: with three waiters, removing slot 0 makes
// the count 2 while slot 2 is still taken. A walk over the waiters has to test waiterInUse on all
// slots.
std::uint32_t PoolMemory::waiterCount() const {
    const std::uint32_t count = get32(base_ + kHdrWaiters);
    if (count > kWaiterSlots) damaged();
    return count;
}

std::uint32_t PoolMemory::addWaiter(const char16_t* name, std::uint32_t blocksNeeded, std::uint32_t eventHandle) {
    const std::uint32_t count = waiterCount();
    // If the first count slots are all in use, they hold all the waiters, so the slot after them
    // is free.
    std::uint32_t slot = 0;
    while (slot < count && waiterInUse(slot)) ++slot;
    if (slot == kWaiterSlots) raise(static_cast<std::uint32_t>(BUFSVC_E_WAITERS_FULL), {poolId()});
    std::uint8_t* w = waiterSlot(slot);
    std::memset(w, 0, kWaiterSlotSize);
    // The name is cut to 9 characters; the cleared slot supplies its terminator.
    for (std::size_t i = 0; i < kWaiterNameChars - 1 && name[i] != 0; ++i) put16(w + kWaiterName + 2 * i, name[i]);
    put32(w + kWaiterBlocksNeeded, blocksNeeded);
    put32(w + kWaiterEventHandle, eventHandle);
    put32(w + kWaiterState, kWaiterWaiting);
    put32(w + kWaiterInUse, 1);
    put32(base_ + kHdrWaiters, count + 1);
    return slot;
}

Waiter PoolMemory::waiter(std::uint32_t slot) const {
    Waiter out{};
    const std::uint8_t* w = waiterSlot(slot);
    for (std::size_t i = 0; i < kWaiterNameChars; ++i) out.name[i] = get16(w + kWaiterName + 2 * i);
    out.name[kWaiterNameChars - 1] = 0;
    out.blocksNeeded = get32(w + kWaiterBlocksNeeded);
    out.state = get32(w + kWaiterState);
    return out;
}

bool PoolMemory::waiterInUse(std::uint32_t slot) const { return get32(waiterSlot(slot) + kWaiterInUse) != 0; }

void PoolMemory::setWaiterState(std::uint32_t slot, std::uint32_t state) {
    put32(waiterSlot(slot) + kWaiterState, state);
}

// The slot must be in use, as the count is lowered without a look at the flag. A count of 0 stays,
// since wrapping would give a value that waiterCount refuses.
void PoolMemory::removeWaiter(std::uint32_t slot) {
    put32(waiterSlot(slot) + kWaiterInUse, 0);
    const std::uint32_t count = get32(base_ + kHdrWaiters);
    if (count > 0) put32(base_ + kHdrWaiters, count - 1);
}

// Returns the value before the step, cut to 16 bits, so numbers repeat after 65536 calls.
std::uint32_t PoolMemory::nextWaiterNumber() {
    const std::uint32_t counter = get32(base_ + kHdrWaiterCounter);
    put32(base_ + kHdrWaiterCounter, counter + 1);
    return counter & 0xFFFF;
}

}  // namespace tvrcom::pool
