#include "ring.h"

#include "le.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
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

// While a writer copies its payload, the sequence word of its header slot
// names the writing process. A reader stopped at a header that is not yet
// written can then tell a writer still at work from one that died in the
// middle of its append, whose record would otherwise hold every later
// record back until the ring laps.
constexpr std::uint32_t kPendingTag = 0xE0000000u;
constexpr std::uint32_t kPendingMask = 0xFFC00000u;  // pids stay below 2^22
constexpr std::uint32_t kPidMask = ~kPendingMask;

// Length and type without their check: never a valid header (records are
// far below the one length whose check would be 0).
constexpr std::uint32_t pendingHeader(std::uint32_t type, std::uint32_t length) {
    return (length & kLengthMask) | (type << kTypeShift);
}

std::atomic<std::uint32_t> g_pendingWord{0};

std::uint32_t pendingWord() {
    std::uint32_t word = g_pendingWord.load(std::memory_order_relaxed);
    if (word == 0) {
        static const bool reset = [] {
            // A forked child writes under its own pid.
            ::pthread_atfork(nullptr, nullptr, [] { g_pendingWord.store(0, std::memory_order_relaxed); });
            return true;
        }();
        (void)reset;
        word = kPendingTag | (static_cast<std::uint32_t>(::getpid()) & kPidMask);
        g_pendingWord.store(word, std::memory_order_relaxed);
    }
    return word;
}

bool writerDied(std::uint32_t sequenceWord) {
    if ((sequenceWord & kPendingMask) != kPendingTag) return false;
    const auto pid = static_cast<pid_t>(sequenceWord & kPidMask);
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A process that died but was not yet reaped writes no more either.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char* end = std::strrchr(buf, ')');
    return end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

// A reservation whose writer never began to fill it (it died between
// reserving and its first store) carries no pid: it counts as abandoned
// once this thread has found it unchanged, with later records written, for
// five seconds. Writers take well under a microsecond for that step; only
// one descheduled that long in that very step would lose its record.
bool abandoned(const void* ring, std::uint32_t index, std::uint32_t sequenceWord) {
    struct Stall {
        const void* ring = nullptr;
        std::uint32_t index = 0, sequenceWord = 0;
        std::chrono::steady_clock::time_point since;
    };
    thread_local Stall stall;
    const auto now = std::chrono::steady_clock::now();
    if (stall.ring != ring || stall.index != index || stall.sequenceWord != sequenceWord) {
        stall = {ring, index, sequenceWord, now};
        return false;
    }
    return now - stall.since >= std::chrono::seconds(5);
}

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
    // the new sequence. It holds the length without its check, so that a
    // reader can step over the record should this process die before it
    // is finished; the sequence word names the process meanwhile.
    //
    // A writer held up long enough for the others to lap the ring would now
    // write into their newer records: it checks before every store and gives
    // up its own record instead (its header stays invalid). Held up between
    // a check and its store, it may still have put one word over a newer
    // record; each store keeps what it replaced, and a writer giving up puts
    // that back unless the slot has been written again since. (A plain load
    // before the store, not an exchange: a newer word stored between the two
    // is lost to the store either way, and an exchange doubles the cost.)
    auto writeIdx = shared32(base_, kWriteIndex);
    const auto lapped = [&] { return writeIdx.load(std::memory_order_relaxed) - i > slotCount_; };
    std::uint32_t* last = nullptr;
    std::uint32_t lastStored = 0, lastReplaced = 0;
    const auto put = [&](std::uint32_t* p, std::uint32_t v, std::memory_order order) {
        lastReplaced = at(p).load(std::memory_order_relaxed);
        at(p).store(v, order);
        last = p;
        lastStored = v;
    };
    const auto giveUp = [&] {
        if (last != nullptr) at(last).compare_exchange_strong(lastStored, lastReplaced, std::memory_order_acq_rel);
        return false;
    };
    if (lapped()) return false;
    put(word(i, 0), pendingHeader(type, length), std::memory_order_relaxed);
    if (lapped()) return giveUp();
    put(word(i, 1), pendingWord(), std::memory_order_release);

    std::uint32_t offset = 0;
    for (std::uint32_t w = 0; w < payloadSlots * 2; ++w, offset += 4) {
        std::uint32_t v = 0;
        if (offset < length) std::memcpy(&v, payload + offset, std::min<std::uint32_t>(4, length - offset));
        if (lapped()) return giveUp();
        put(word(i + 1 + w / 2, w % 2), v, std::memory_order_relaxed);
    }
    if (lapped()) return giveUp();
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
        } else if (writerDied(seq)) {
            // The writer may have finished this record, and ended, after
            // the look above: only a slot that still holds its pending
            // word now that it is gone was left unfinished.
            if (at(word(c, 1)).load(std::memory_order_acquire) != seq) continue;
            // The record of a writer that died in mid-append never comes:
            // report it lost and go on after it (its length is in the
            // pending header, stored before the writer named itself).
            const std::uint32_t length = h & kLengthMask;
            cursor = static_cast<LONG>(c + 1 + std::min<std::uint32_t>((length + 7) / 8, limit_));
            return EVTLOG_W_OVERRUN;
        } else if (abandoned(base_, c, seq)) {
            // As above: a writer that got going in the meantime is still there.
            if (at(word(c, 1)).load(std::memory_order_acquire) != seq ||
                at(word(c, 0)).load(std::memory_order_acquire) != h)
                continue;
            // Its writer died before it named itself. With its pending
            // header stored the length is known; else the next record
            // starts within a record's length (its header written, being
            // written, or not yet begun).
            if (h != 0 && (h >> 16) == 0 && (h & kLengthMask) <= EVTLOG_PAYLOAD_MAX) {
                cursor = static_cast<LONG>(c + 1 + ((h & kLengthMask) + 7) / 8);
                return EVTLOG_W_OVERRUN;
            }
            std::uint32_t next = c + 1;
            const std::uint32_t end = std::min(w, c + limit_);
            for (; next != end; ++next) {
                const std::uint32_t s = at(word(next, 1)).load(std::memory_order_acquire);
                if (s == next || (s & kPendingMask) == kPendingTag) break;
            }
            cursor = static_cast<LONG>(next);
            return EVTLOG_W_OVERRUN;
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
