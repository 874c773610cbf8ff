#include "ring.h"

#include "le.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tvr::evtlog {

using namespace ring_layout;

namespace {

constexpr std::uint32_t headerWord(std::uint32_t type, std::uint32_t length) {
    const std::uint32_t lt = (length & kLengthMask) | (type << kTypeShift);
    const std::uint32_t check = ~lt & 0xFFFFu;
    return lt | (check << 16);
}

bool headerValid(std::uint32_t word0) {
    return ((word0 & 0xFFFFu) + (word0 >> 16)) == 0xFFFFu;
}

std::atomic_ref<std::uint32_t> at(std::uint32_t* p) { return std::atomic_ref<std::uint32_t>(*p); }

std::size_t markOffset(std::uint32_t slotCount) { return kData + std::size_t{slotCount} * kSlotSize; }

}  // namespace

std::uint32_t dataBytesFor(std::uint32_t queueSize) {
    return queueSize == 0 ? 0 : std::bit_floor(queueSize);
}

bool Ring::layOut(void* base, std::size_t bytes, std::uint32_t queueSize) {
    *this = Ring();
    if (base == nullptr || bytes < kOverhead) return false;
    // The data area and the mark after it must fit the memory we were given.
    const std::size_t room = bytes - kOverhead;
    std::uint32_t data = dataBytesFor(static_cast<std::uint32_t>(std::min<std::size_t>(queueSize, room)));
    const std::uint32_t slots = data / kSlotSize;
    std::memset(static_cast<std::uint8_t*>(base) + kData, 0, std::size_t{slots} * kSlotSize + 4);
    shared32(base, kHookFlag).store(0, std::memory_order_relaxed);
    shared32(base, kSlotCount).store(slots, std::memory_order_relaxed);
    shared32(base, kRecordLimit).store(std::min(slots, kMaxRecordSlots), std::memory_order_relaxed);
    shared32(base, kWriteIndex).store(0, std::memory_order_relaxed);
    shared32(base, kReadStart).store(0, std::memory_order_relaxed);
    base_ = base;
    slotCount_ = slots;
    mask_ = slots == 0 ? 0 : slots - 1;
    limit_ = std::min(slots, kMaxRecordSlots);
    return true;
}

void Ring::publish() {
    if (base_ == nullptr) return;
    shared32(base_, markOffset(slotCount_)).store(kInitialisedMark, std::memory_order_release);
}

bool Ring::attach(void* base, std::size_t bytes) {
    *this = Ring();
    if (base == nullptr || bytes < kOverhead) return false;
    const std::uint32_t slots = shared32(base, kSlotCount).load(std::memory_order_acquire);
    if (slots != 0 && !std::has_single_bit(slots)) return false;
    if (markOffset(slots) + 4 > bytes) return false;
    if (shared32(base, markOffset(slots)).load(std::memory_order_acquire) != kInitialisedMark) return false;
    base_ = base;
    slotCount_ = slots;
    mask_ = slots == 0 ? 0 : slots - 1;
    // Our own bound, whatever the shared word says: a record never laps itself.
    limit_ = std::min({shared32(base, kRecordLimit).load(std::memory_order_relaxed), slots, kMaxRecordSlots});
    return true;
}

std::uint32_t* Ring::word(std::uint32_t slotIndex, unsigned half) const noexcept {
    auto* data = static_cast<std::uint8_t*>(base_) + kData;
    return reinterpret_cast<std::uint32_t*>(data + std::size_t{slotIndex & mask_} * kSlotSize + half * 4u);
}

bool Ring::append(std::uint32_t type, const std::uint8_t* payload, std::uint32_t length) noexcept {
    if (base_ == nullptr || length > kLengthMask || type > 7) return false;
    const std::uint32_t payloadSlots = (length + 7) / 8;
    const std::uint32_t slots = payloadSlots + 1;
    if (slots >= limit_) return false;

    const std::uint32_t i = shared32(base_, kWriteIndex).fetch_add(slots, std::memory_order_acq_rel);
    // A reader that sees any of our stores below must also see the reservation
    // above, so that its write-index check catches a payload we overwrite.
    std::atomic_thread_fence(std::memory_order_release);
    // An invalid header first: a reader must not pair a stale length with
    // the new sequence.
    at(word(i, 0)).store(0, std::memory_order_relaxed);

    // A writer held up long enough for the others to lap the ring would now
    // write into their newer records: it checks before every word and gives
    // up its own record instead (its header stays invalid).
    auto writeIdx = shared32(base_, kWriteIndex);
    const auto lapped = [&] { return writeIdx.load(std::memory_order_relaxed) - i > slotCount_; };
    std::uint32_t offset = 0;
    for (std::uint32_t w = 0; w < payloadSlots * 2; ++w, offset += 4) {
        std::uint32_t v = 0;
        if (offset < length) std::memcpy(&v, payload + offset, std::min<std::uint32_t>(4, length - offset));
        if (lapped()) return false;
        at(word(i + 1 + w / 2, w % 2)).store(v, std::memory_order_relaxed);
    }
    if (lapped()) return false;
    at(word(i, 1)).store(i, std::memory_order_release);
    at(word(i, 0)).store(headerWord(type, length), std::memory_order_release);
    return true;
}

DWORD Ring::read(EvtLogReadRecord& record, LONG& cursor) const noexcept {
    if (base_ == nullptr || slotCount_ == 0) return EVTLOG_I_NO_RECORD;
    auto writeIdx = shared32(base_, kWriteIndex);
    std::uint32_t c = cursor == -1 ? shared32(base_, kReadStart).load(std::memory_order_acquire)
                                   : static_cast<std::uint32_t>(cursor);
    bool lost = false;
    int resyncs = 0;
    const auto resync = [&](std::uint32_t w) {
        c = w - slotCount_;
        lost = true;
        return ++resyncs >= 8;
    };

    for (;;) {
        const std::uint32_t w = writeIdx.load(std::memory_order_acquire);
        if (c == w) {
            cursor = static_cast<LONG>(c);
            // A loss found while scanning is still reported once.
            return lost ? EVTLOG_W_OVERRUN : EVTLOG_I_NO_RECORD;
        }
        // Sequence first: once it names c, the writer's invalidation of the
        // header is visible, so a stale length cannot pass.
        const std::uint32_t seq = at(word(c, 1)).load(std::memory_order_acquire);
        const std::uint32_t h = at(word(c, 0)).load(std::memory_order_acquire);
        if (seq == c && headerValid(h)) {
            if (lost) {
                cursor = static_cast<LONG>(c);
                return EVTLOG_W_OVERRUN;
            }
            const std::uint32_t length = h & kLengthMask;
            if (length > EVTLOG_PAYLOAD_MAX) {
                cursor = static_cast<LONG>(c);
                record.type = length;
                return EVTLOG_E_BUFFER_TOO_SMALL;
            }
            const std::uint32_t payloadSlots = (length + 7) / 8;
            std::uint32_t words[EVTLOG_PAYLOAD_MAX / 4];
            for (std::uint32_t k = 0; k < payloadSlots * 2; ++k)
                words[k] = at(word(c + 1 + k / 2, k % 2)).load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // Still the same record, and no writer reserved its slots again?
            const bool intact = at(word(c, 1)).load(std::memory_order_relaxed) == c &&
                                at(word(c, 0)).load(std::memory_order_relaxed) == h &&
                                writeIdx.load(std::memory_order_relaxed) - c <= slotCount_;
            if (!intact) {
                if (resync(writeIdx.load(std::memory_order_acquire))) {
                    cursor = static_cast<LONG>(c);
                    return EVTLOG_W_OVERRUN;
                }
                continue;
            }
            record.type = h >> kTypeShift & 7u;
            std::memcpy(record.payload, words, length);
            std::memset(record.payload + length, 0, EVTLOG_PAYLOAD_MAX - length);
            cursor = static_cast<LONG>(c + 1 + payloadSlots);
            return EVTLOG_S_OK;
        }
        if (w - c > slotCount_) {
            if (resync(w)) {
                cursor = static_cast<LONG>(c);
                return EVTLOG_W_OVERRUN;
            }
        } else if (lost) {
            ++c;
        } else {
            cursor = static_cast<LONG>(c);
            return EVTLOG_I_NO_RECORD;
        }
    }
}

std::uint32_t Ring::clear() noexcept {
    if (base_ == nullptr) return 0;
    const std::uint32_t w = shared32(base_, kWriteIndex).load(std::memory_order_acquire);
    shared32(base_, kReadStart).store(w, std::memory_order_release);
    return w;
}

bool Ring::hooked() const noexcept {
    return base_ != nullptr && shared32(base_, kHookFlag).load(std::memory_order_relaxed) != 0;
}

void Ring::setHooked(bool on) noexcept {
    if (base_ != nullptr) shared32(base_, kHookFlag).store(on ? 1 : 0, std::memory_order_relaxed);
}

std::uint32_t Ring::writeIndex() const noexcept {
    return base_ == nullptr ? 0 : shared32(base_, kWriteIndex).load(std::memory_order_acquire);
}

}  // namespace tvr::evtlog
