// The shared memory of one mailbox: a 28-byte header of little-endian u32
// fields and the byte ring behind it. A message is a u32 length and that
// many bytes; every byte goes to the next ring offset modulo the capacity,
// so a message may wrap anywhere. Callers hold the mailbox mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvr::ipc {

namespace shm {
inline constexpr std::size_t kReadOffset = 0;
inline constexpr std::size_t kWriteOffset = 4;
inline constexpr std::size_t kBytesUsed = 8;
inline constexpr std::size_t kBytesFree = 12;
inline constexpr std::size_t kCapacity = 16;
inline constexpr std::size_t kMessageCount = 20;
inline constexpr std::size_t kClosed = 24;
inline constexpr std::size_t kHeaderSize = 28;
inline constexpr std::size_t kLengthSize = 4;
static_assert(kClosed + 4 == kHeaderSize);
static_assert(kReadOffset == 0 && kWriteOffset == 4 && kBytesUsed == 8 && kBytesFree == 12 &&
              kCapacity == 16 && kMessageCount == 20);

// Bytes of the whole shared memory for a mailbox of these sizes.
constexpr std::uint64_t totalSize(std::uint64_t maxMsgSize, std::uint64_t maxMsgs) {
    return kHeaderSize + maxMsgs * (maxMsgSize + kLengthSize);
}
}  // namespace shm

// A view of one mailbox's shared memory. The header is never trusted: its
// capacity must match the mapping and its offsets and counts must agree, so
// a spoiled header is refused instead of steering copies out of the ring.
class MailboxRing {
public:
    // `memory` is the whole mapping (header and ring).
    explicit MailboxRing(std::span<std::uint8_t> memory) : memory_(memory) {}

    // Whether the mapping can hold a header and at least one byte of ring.
    bool sizeUsable() const;
    // Empty ring, open, capacity from the mapping's size.
    void initialise();

    // The header agrees with itself and with the mapping.
    bool headerSound() const;
    // After a holder of the lock died: a write cut short is rolled back to
    // the messages the count holds; a ring beyond saving is emptied. Returns
    // false when nothing was wrong.
    bool repair();

    std::uint32_t capacity() const { return field(shm::kCapacity); }
    std::uint32_t bytesFree() const { return field(shm::kBytesFree); }
    std::uint32_t messageCount() const { return field(shm::kMessageCount); }
    bool closed() const { return field(shm::kClosed) == 1; }
    void markClosed() { setField(shm::kClosed, 1); }

    // Room for a message of `length` bytes with its length word.
    bool fits(std::uint64_t length) const { return bytesFree() >= length + shm::kLengthSize; }
    // Appends one message; the caller checked fits().
    void append(std::span<const std::uint8_t> message);

    // Length of the oldest message; 0 when the ring is empty or the length
    // word cannot be right.
    std::uint32_t oldestLength() const;
    // Removes the oldest message (of oldestLength() bytes), copying its bytes
    // to `out` unless it is empty.
    void removeOldest(std::span<std::uint8_t> out);

private:
    std::uint32_t field(std::size_t at) const;
    void setField(std::size_t at, std::uint32_t value);
    std::uint8_t* ring() const { return memory_.data() + shm::kHeaderSize; }
    std::uint64_t ringSize() const { return memory_.size() - shm::kHeaderSize; }
    void copyIn(std::uint32_t offset, const std::uint8_t* from, std::uint32_t count);
    void copyOut(std::uint32_t offset, std::uint8_t* to, std::uint32_t count) const;
    std::uint32_t lengthAt(std::uint32_t offset) const;
    // Bytes the first `count` messages from the read offset take, or -1 when
    // the chain leaves the ring's used bytes.
    std::int64_t chainBytes(std::uint32_t count, std::uint32_t limit) const;

    std::span<std::uint8_t> memory_;
};

}  // namespace tvr::ipc
