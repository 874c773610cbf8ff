// The shared-memory layout of a buffer pool, which separately built
// processes must agree on byte for byte: BufferPoolHeader, the block
// offset table, one BufferBlockRecord per block and the FreeBlockQueue.
// Every field is read and written little-endian through the helpers below.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>

namespace tvrcom::pool {

// Little-endian access at a byte offset of the mapping.
inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BufferPoolHeader.
inline constexpr std::size_t kHdrBlockCount = 0;     // u16 N
inline constexpr std::size_t kHdrBlockSize = 4;      // u32 B
inline constexpr std::size_t kHdrPoolId = 8;         // u32
inline constexpr std::size_t kHdrQueueOffset = 12;   // u32
inline constexpr std::size_t kHdrWaiters = 16;       // SpaceWaiterTable
inline constexpr std::size_t kHdrWaiterCounter = 380;
inline constexpr std::size_t kHdrSpaceEventName = 384;  // wchar[260]
inline constexpr std::size_t kHdrHighMark = 904;
inline constexpr std::size_t kHdrLowMark = 906;
inline constexpr std::size_t kHdrRecordOffsets = 908;  // u32[N]
inline constexpr std::size_t kSpaceEventNameChars = 260;

// SpaceWaiterTable: u32 count, then 10 slots of a SpaceWaiter and its
// u32 in-use flag.
inline constexpr std::size_t kWaiterSlots = 10;
inline constexpr std::size_t kWaiterSlotSize = 36;
inline constexpr std::size_t kWaiterFirstSlot = 4;
inline constexpr std::size_t kWaiterName = 0;  // wchar[10]
inline constexpr std::size_t kWaiterNameChars = 10;
inline constexpr std::size_t kWaiterBlocksNeeded = 20;
inline constexpr std::size_t kWaiterEventHandle = 24;
inline constexpr std::size_t kWaiterState = 28;
inline constexpr std::size_t kWaiterInUse = 32;
inline constexpr std::uint32_t kWaiterWaiting = 0;
inline constexpr std::uint32_t kWaiterSignalled = 2;
static_assert(kWaiterFirstSlot + kWaiterSlots * kWaiterSlotSize == kHdrWaiterCounter - kHdrWaiters);
static_assert(kHdrSpaceEventName + 2 * kSpaceEventNameChars == kHdrHighMark);
static_assert(kWaiterName + 2 * kWaiterNameChars == kWaiterBlocksNeeded);

// BufferBlockRecord.
inline constexpr std::size_t kRecTag = 0;
inline constexpr std::size_t kRecCapacity = 4;
inline constexpr std::size_t kRecUsed = 8;
inline constexpr std::size_t kRecTotal = 12;
inline constexpr std::size_t kRecNext = 16;
inline constexpr std::size_t kRecFurther = 18;
inline constexpr std::size_t kRecReferences = 20;
inline constexpr std::size_t kRecHeadGuard = 22;
inline constexpr std::size_t kRecTailGuardOffset = 24;
inline constexpr std::size_t kRecData = 28;
inline constexpr std::uint16_t kGuard = 0xAAAA;
inline constexpr std::uint16_t kNoBlock = 0xFFFF;
// Total of the blocks after the first of a chain: a handle that names one
// of them is not a buffer.
inline constexpr std::uint32_t kNotFirstBlock = 0xFFFFFFFF;

// FreeBlockQueue.
inline constexpr std::size_t kQueHead = 0;
inline constexpr std::size_t kQueTail = 4;
inline constexpr std::size_t kQueLast = 8;
inline constexpr std::size_t kQueCount = 12;
inline constexpr std::size_t kQueCapacity = 14;
inline constexpr std::size_t kQueIndices = 16;
inline constexpr std::uint32_t kQueNone = 0xFFFFFFFF;

// What an opener maps first to read N and B: the size for N = 1, B = 0.
inline constexpr std::size_t kFirstViewSize = 976;

inline constexpr std::uint64_t tailGuardOffset(std::uint64_t b) { return (b + 29) + ((b + 29) & 1); }
inline constexpr std::uint64_t recordStride(std::uint64_t b) { return ((b + 35) & ~std::uint64_t{3}) + 4; }
inline constexpr std::uint64_t firstRecordOffset(std::uint64_t n) { return kHdrRecordOffsets + 4 * n; }
inline constexpr std::uint64_t queueOffset(std::uint64_t n, std::uint64_t b) {
    return firstRecordOffset(n) + n * recordStride(b);
}
// N * (B + 44) + 932, or what the records take when that is more (block
// sizes that leave 1 when divided by 4 need one byte per block more).
inline constexpr std::uint64_t mappingSize(std::uint64_t n, std::uint64_t b) {
    const std::uint64_t formula = n * (b + 44) + 932;
    const std::uint64_t layout = queueOffset(n, b) + kQueIndices + 2 * n;
    return layout > formula ? layout : formula;
}

static_assert(mappingSize(1, 0) == kFirstViewSize);
static_assert(mappingSize(64, 256) == 20132);
static_assert(firstRecordOffset(64) == 1164 && recordStride(256) == 292 && queueOffset(64, 256) == 19852);
static_assert(tailGuardOffset(256) + 2 <= recordStride(256));
static_assert(mappingSize(16, 5) == 1724 && mappingSize(4, 5) == 4 * 49 + 932);

}  // namespace tvrcom::pool
