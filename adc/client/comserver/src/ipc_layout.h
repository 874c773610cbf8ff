// The shared-memory layout of an IPC channel set, which separately built
// processes must agree on byte for byte: IpcSetHeader, one IpcChannelRecord
// per channel with its two IpcDirections, then the message areas. Fields
// are little-endian; the length and closed words of a direction, which both
// sides change while the other runs, are read and written atomically.
#pragma once

#include "pool_layout.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tvrcom::ipc {

using pool::get32;
using pool::put16;
using pool::put32;

// IpcSetHeader.
inline constexpr std::size_t kSetName = 0;  // wchar[10]
inline constexpr std::size_t kSetNameChars = 10;
inline constexpr std::size_t kFreeHead = 20;        // i32
inline constexpr std::size_t kConnectingHead = 24;  // i32
inline constexpr std::size_t kConnectedHead = 28;   // i32
inline constexpr std::size_t kChannelCount = 32;    // u32 N
inline constexpr std::size_t kToClientCapacity = 36;  // u32 D
inline constexpr std::size_t kToServerCapacity = 40;  // u32 E
inline constexpr std::size_t kFirstRecordOffset = 44;  // u32
inline constexpr std::size_t kHeaderSize = 48;

// IpcChannelRecord.
inline constexpr std::size_t kRecNumber = 0;  // wchar[8], "%4d"
inline constexpr std::size_t kRecNumberChars = 8;
inline constexpr std::size_t kRecNext = 16;      // i32
inline constexpr std::size_t kRecToClient = 24;  // IpcDirection "_C"
inline constexpr std::size_t kRecToServer = 48;  // IpcDirection "_S"
inline constexpr std::size_t kRecordSize = 72;

// IpcDirection.
inline constexpr std::size_t kDirTag = 0;  // wchar[4]
inline constexpr std::size_t kDirAreaOffset = 8;
inline constexpr std::size_t kDirCapacity = 12;
inline constexpr std::size_t kDirLength = 16;  // 0: no message waiting
inline constexpr std::size_t kDirClosed = 20;  // 1: the other side closed it
inline constexpr std::size_t kDirSize = 24;

static_assert(kSetName + 2 * kSetNameChars == kFreeHead);
static_assert(kFirstRecordOffset + 4 == kHeaderSize);
static_assert(kRecNumber + 2 * kRecNumberChars == kRecNext);
static_assert(kRecToClient + kDirSize == kRecToServer && kRecToServer + kDirSize == kRecordSize);
static_assert(kDirTag + 8 == kDirAreaOffset && kDirClosed + 4 == kDirSize);
static_assert(kHeaderSize % 4 == 0 && kRecordSize % 4 == 0 && (kRecToClient + kDirLength) % 4 == 0,
              "the atomic words must be 4-byte aligned in the mapping");

// End of a channel list.
inline constexpr std::int32_t kListEnd = -2;
// The most channels a set holds: Accept waits on all of them at once.
inline constexpr std::uint32_t kMaxChannels = 64;
inline constexpr std::size_t kMaxNameChars = 8;

// The mapping size of a set: N x (D + E + 120) + 48 bytes.
constexpr std::uint64_t mappingSize(std::uint64_t n, std::uint64_t d, std::uint64_t e) {
    return n * (d + e + 120) + kHeaderSize;
}
constexpr std::size_t recordOffset(std::uint32_t channel) { return kHeaderSize + kRecordSize * channel; }
// Message areas follow the records: per channel D bytes to the client,
// then E bytes to the server.
constexpr std::uint64_t areaOffset(std::uint32_t n, std::uint32_t d, std::uint32_t e, std::uint32_t channel,
                                   bool toClient) {
    return kHeaderSize + std::uint64_t{kRecordSize} * n + std::uint64_t{channel} * (std::uint64_t{d} + e) +
           (toClient ? 0 : d);
}
static_assert(areaOffset(64, 0, 0, 64, true) <= mappingSize(64, 0, 0));

inline std::int32_t getI32(const std::uint8_t* p) { return static_cast<std::int32_t>(get32(p)); }
inline void putI32(std::uint8_t* p, std::int32_t v) { put32(p, static_cast<std::uint32_t>(v)); }

// The words both sides change concurrently; the host order is the layout's.
static_assert(std::endian::native == std::endian::little);
inline std::uint32_t loadWord(std::uint8_t* p) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(p)).load(std::memory_order_acquire);
}
inline void storeWord(std::uint8_t* p, std::uint32_t v) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(p)).store(v, std::memory_order_release);
}

}  // namespace tvrcom::ipc
