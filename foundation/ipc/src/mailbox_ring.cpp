/*
 * Keeps a queue of length-prefixed messages in shared bytes, with all of its state in the header,
 * so every view of the same memory sees the same queue. Appending copies an entry in at the write
 * offset and then moves the header fields; removing copies from the read offset and moves them
 * back the other way. Neither checks anything itself, so the header check, the room check and the
 * oldest length must come first. Repair trusts only the read offset and the message count, and
 * works out the other fields by walking the entries.
 */
#include "mailbox_ring.h"

#include <algorithm>
#include <cstring>

namespace tvr::ipc {

namespace {
// Offsets, counts and the capacity are stored in 32 bits; a larger ring would be cut short by the
// casts below.
constexpr std::uint64_t kMaxRing = 0xFFFFFFFFu;
// The smallest message: its length word and one byte.
constexpr std::uint32_t kMinEntry = shm::kLengthSize + 1;
}  // namespace

std::uint32_t MailboxRing::field(std::size_t at) const {
    const std::uint8_t* p = memory_.data() + at;
    // Each byte is widened before its shift, because a promoted int could not hold a top byte of
    // 0x80 or more shifted by 24.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void MailboxRing::setField(std::size_t at, std::uint32_t value) {
    std::uint8_t* p = memory_.data() + at;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

bool MailboxRing::sizeUsable() const {
    // The size test must come first: ringSize() subtracts unsigned and would wrap for a mapping
    // below 28 bytes. Exactly 28 is refused too, as a zero capacity would break every modulo.
    return memory_.size() > shm::kHeaderSize && ringSize() <= kMaxRing;
}

void MailboxRing::initialise() {
    const auto cap = static_cast<std::uint32_t>(ringSize());
    setField(shm::kReadOffset, 0);
    setField(shm::kWriteOffset, 0);
    setField(shm::kBytesUsed, 0);
    setField(shm::kBytesFree, cap);
    setField(shm::kCapacity, cap);
    setField(shm::kMessageCount, 0);
    setField(shm::kClosed, 0);
}

bool MailboxRing::headerSound() const {
    if (!sizeUsable()) return false;
    const std::uint64_t cap = field(shm::kCapacity);
    const std::uint32_t read = field(shm::kReadOffset);
    const std::uint32_t write = field(shm::kWriteOffset);
    const std::uint32_t used = field(shm::kBytesUsed);
    const std::uint32_t count = field(shm::kMessageCount);
    // The order matters: read < cap rules out a zero divisor, and used <= cap keeps cap - used
    // from wrapping. With capacity 312, read 300 and used 50, write must be 38. A count of 7 needs
    // at least 35 used bytes, so 34 is refused.
    return cap == ringSize() && read < cap && write < cap && used <= cap &&
           field(shm::kBytesFree) == cap - used && (read + std::uint64_t{used}) % cap == write &&
           std::uint64_t{count} * kMinEntry <= used && (count == 0) == (used == 0) &&
           field(shm::kClosed) <= 1;
}

void MailboxRing::copyIn(std::uint32_t offset, const std::uint8_t* from, std::uint32_t count) {
    const std::uint64_t cap = ringSize();
    // Needs offset below the capacity and count no larger than it. At offset 310 of 312, four
    // bytes split into two at the end and two at the start; without a wrap the second copy has
    // length zero.
    const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, cap - offset));
    std::memcpy(ring() + offset, from, first);
    std::memcpy(ring(), from + first, count - first);
}

void MailboxRing::copyOut(std::uint32_t offset, std::uint8_t* to, std::uint32_t count) const {
    const std::uint64_t cap = ringSize();
    const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, cap - offset));
    std::memcpy(to, ring() + offset, first);
    std::memcpy(to + first, ring(), count - first);
}

std::uint32_t MailboxRing::lengthAt(std::uint32_t offset) const {
    std::uint8_t word[shm::kLengthSize];
    // The length word can itself straddle the ring's end, so it is gathered through copyOut().
    copyOut(offset, word, shm::kLengthSize);
    return static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
           static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
}

void MailboxRing::append(std::span<const std::uint8_t> message) {
    const std::uint64_t cap = field(shm::kCapacity);
    const auto length = static_cast<std::uint32_t>(message.size());
    const std::uint32_t at = field(shm::kWriteOffset);
    const std::uint8_t word[shm::kLengthSize] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    copyIn(at, word, shm::kLengthSize);
    copyIn(static_cast<std::uint32_t>((at + std::uint64_t{shm::kLengthSize}) % cap), message.data(), length);
    // The count moves last: a writer that dies before it has not queued its
    // message, and repair() rolls the other fields back to the count.
    const std::uint32_t entry = length + shm::kLengthSize;
    setField(shm::kWriteOffset, static_cast<std::uint32_t>((at + std::uint64_t{entry}) % cap));
    setField(shm::kBytesUsed, field(shm::kBytesUsed) + entry);
    setField(shm::kBytesFree, field(shm::kBytesFree) - entry);
    setField(shm::kMessageCount, field(shm::kMessageCount) + 1);
}

std::uint32_t MailboxRing::oldestLength() const {
    const std::uint32_t used = field(shm::kBytesUsed);
    const std::uint32_t count = field(shm::kMessageCount);
    // An entry takes at least 5 bytes; this also keeps the subtractions below from wrapping.
    if (count == 0 || used < kMinEntry) return 0;
    const std::uint32_t length = lengthAt(field(shm::kReadOffset));
    if (length == 0 || length > used - shm::kLengthSize) return 0;
    // A lone message must account for every used byte: 34 used means a length of 30.
    if (count == 1 && length != used - shm::kLengthSize) return 0;
    return length;
}

void MailboxRing::removeOldest(std::span<std::uint8_t> out) {
    const std::uint64_t cap = field(shm::kCapacity);
    const std::uint32_t read = field(shm::kReadOffset);
    const std::uint32_t length = lengthAt(read);
    // The stored length sets the copy size, not out.size(), so a non-empty `out` must have room
    // for oldestLength() bytes.
    if (!out.empty())
        copyOut(static_cast<std::uint32_t>((read + std::uint64_t{shm::kLengthSize}) % cap), out.data(), length);
    const std::uint32_t entry = length + shm::kLengthSize;
    setField(shm::kReadOffset, static_cast<std::uint32_t>((read + std::uint64_t{entry}) % cap));
    setField(shm::kBytesUsed, field(shm::kBytesUsed) - entry);
    setField(shm::kBytesFree, field(shm::kBytesFree) + entry);
    setField(shm::kMessageCount, field(shm::kMessageCount) - 1);
}

std::int64_t MailboxRing::chainBytes(std::uint32_t count, std::uint32_t limit) const {
    const std::uint64_t cap = ringSize();
    std::uint64_t at = field(shm::kReadOffset);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Checked before the length is read, so the walk stops at the limit instead of going round
        // and counting bytes twice.
        if (total + kMinEntry > limit) return -1;
        const std::uint32_t length = lengthAt(static_cast<std::uint32_t>(at));
        const std::uint64_t entry = std::uint64_t{length} + shm::kLengthSize;
        if (length == 0 || total + entry > limit) return -1;
        total += entry;
        at = (at + entry) % cap;
    }
    return static_cast<std::int64_t>(total);
}

bool MailboxRing::repair() {
    if (!sizeUsable()) return false;
    const auto cap = static_cast<std::uint32_t>(ringSize());
    const std::uint32_t read = field(shm::kReadOffset);
    const std::uint32_t count = field(shm::kMessageCount);
    // Any nonzero flag counts as closed and is stored as 1, since headerSound() refuses larger
    // values.
    const std::uint32_t closedFlag = field(shm::kClosed) != 0 ? 1 : 0;

    const bool capacityWrong = field(shm::kCapacity) != cap;
    std::int64_t used = -1;
    if (read < cap && std::uint64_t{count} * kMinEntry <= cap) {
        setField(shm::kCapacity, cap);  // lengthAt() and the walk need the true size
        used = chainBytes(count, cap);
    }
    if (used < 0) {
        // Must be asked before initialise() overwrites the fields. A sound header can still lead
        // to a broken chain, and the messages dropped then count as a change.
        const bool wasSound = headerSound();
        initialise();
        setField(shm::kClosed, closedFlag);
        return !wasSound || count != 0;
    }
    const auto u = static_cast<std::uint32_t>(used);
    // One 30-byte message at read offset 0 gives 34. If a torn 44-byte entry had left write and
    // used at 78, both return to 34.
    const auto write = static_cast<std::uint32_t>((read + std::uint64_t{u}) % cap);
    const bool changed = capacityWrong || field(shm::kBytesUsed) != u || field(shm::kBytesFree) != cap - u ||
                         field(shm::kWriteOffset) != write || field(shm::kClosed) != closedFlag;
    setField(shm::kBytesUsed, u);
    setField(shm::kBytesFree, cap - u);
    setField(shm::kWriteOffset, write);
    setField(shm::kClosed, closedFlag);
    return changed;
}

}  // namespace tvr::ipc
