// The shared ring of "EVTLOG_LOG_QUEUE": a header, then slots of 8 bytes
// addressed by a free-running index. Writers reserve slots with one atomic
// add and own them; readers validate each header by its check and sequence.
#pragma once

#include "TVREventLog.h"

#include <cstddef>
#include <cstdint>

namespace tvr::evtlog {

namespace ring_layout {
inline constexpr std::size_t kHookFlag = 0;
inline constexpr std::size_t kSlotCount = 4;
inline constexpr std::size_t kRecordLimit = 8;
inline constexpr std::size_t kWriteIndex = 12;
inline constexpr std::size_t kReadStart = 16;
inline constexpr std::size_t kData = 20;
inline constexpr std::size_t kSlotSize = 8;
// Mapping size beyond QueueSize. The data area never exceeds QueueSize, so
// at least 8 bytes after it are spare; the "initialised" mark lives there.
inline constexpr std::size_t kOverhead = 28;
inline constexpr std::uint32_t kMaxRecordSlots = 8192;
inline constexpr std::uint32_t kInitialisedMark = 0x474F4C45;  // "ELOG"
// Header slot: u16 length (bits 0-12) and type (13-15), u16 check, u32 sequence.
inline constexpr std::uint32_t kLengthMask = 0x1FFF;
inline constexpr unsigned kTypeShift = 13;
static_assert(kOverhead >= kData + 4, "the mark must fit behind the data area");
static_assert(kData % 4 == 0 && kSlotSize % 4 == 0, "shared words must stay aligned");
}  // namespace ring_layout

// Data bytes for a configured queue size: the largest power of two not above it.
std::uint32_t dataBytesFor(std::uint32_t queueSize);

class Ring {
public:
    Ring() = default;

    // Lays a fresh ring for queueSize into `bytes` of zeroed or stale memory
    // and binds to it. The ring is not marked initialised until publish().
    // False when the memory cannot hold the header.
    bool layOut(void* base, std::size_t bytes, std::uint32_t queueSize);
    // Marks the ring initialised for the processes that open it later.
    void publish();
    // Binds to a ring laid out by another process. False (and unbound) when
    // it carries no initialised mark or its geometry does not fit `bytes`.
    bool attach(void* base, std::size_t bytes);
    void detach() { *this = Ring(); }

    bool bound() const { return base_ != nullptr; }
    std::uint32_t slotCount() const { return slotCount_; }

    // Appends one record; false when it was dropped (too large, no ring).
    bool append(std::uint32_t type, const std::uint8_t* payload, std::uint32_t length) noexcept;
    // TVRGetEvent's walk. Status codes of TVREventLog.h.
    DWORD read(EvtLogReadRecord& record, LONG& cursor) const noexcept;
    // Moves the read start to the write index and returns it.
    std::uint32_t clear() noexcept;

    bool hooked() const noexcept;
    void setHooked(bool on) noexcept;
    std::uint32_t writeIndex() const noexcept;

private:
    std::uint32_t* word(std::uint32_t slotIndex, unsigned half) const noexcept;

    void* base_ = nullptr;
    std::uint32_t slotCount_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t limit_ = 0;
};

}  // namespace tvr::evtlog
