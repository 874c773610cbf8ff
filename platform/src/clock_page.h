// The device clock's shared state: one file of the device root,
// <root>/run/clock, mapped by every process that reads the clock.
//
// It holds the device's time (an offset from the host's UTC, which the
// platform never sets), the device's time-zone record and, while a test
// has switched the root to virtual time, the virtual clock and the table of
// threads asleep on it. A thread that sleeps on virtual time owns one slot
// of the table and a FIFO, <root>/run/clock.wake/<pid>.<tid>, which the
// process that advances the clock writes to wake it.
//
// Host time is the rule: reading the clock then costs one load of the mode
// word. A state that fails its checks (size, magic, mode) is not trusted:
// the process stays on host time and says so once in the platform log.
#pragma once

#include "tvr/platform/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tvr::plat::clockpage {

inline constexpr std::uint32_t kMagic = 0x4B4C4354;        // "TCLK"
inline constexpr std::uint32_t kHostMode = 0;
inline constexpr std::uint32_t kVirtualMode = 0x54524956;  // "VIRT"
inline constexpr std::size_t kSlotCount = 248;
inline constexpr std::size_t kZoneWords = 43;  // TIME_ZONE_INFORMATION, 172 bytes

// Virtual time counts milliseconds from one full tick cycle on, so that
// moving the tick backwards never takes it below zero; the tick is its low
// 32 bits.
inline constexpr std::uint64_t kVirtualBase = std::uint64_t{1} << 32;

enum SlotState : std::uint32_t {
    kFree = 0,      // no owner
    kIdle = 1,      // owned, not in a wait on virtual time
    kSleeping = 2,  // in a wait until `deadline`
    kWoken = 3,     // the clock passed the deadline and rang the thread
    kRunning = 4,   // the thread took that wake-up and runs on
};

// A slot's state and deadline share one word, so that the advancer's
// compare-and-swap from "sleeping until d" to "woken at d" fails when the
// thread has moved on to another wait meanwhile.
struct Slot {
    std::atomic<std::uint64_t> owner;      // pid << 32 | tid, 0 when free
    std::atomic<std::uint64_t> word;       // SlotState << 61 | deadline (virtual ms)
    std::atomic<std::uint32_t> timeoutMs;  // as the wait asked (shown by status)
    std::uint32_t reserved0;
    std::uint64_t reserved1;
};
static_assert(sizeof(Slot) == 32);

inline constexpr std::uint64_t kDeadlineMask = (std::uint64_t{1} << 61) - 1;
inline constexpr std::uint64_t slotWord(SlotState state, std::uint64_t deadline) {
    return static_cast<std::uint64_t>(state) << 61 | (deadline & kDeadlineMask);
}
inline constexpr SlotState stateOf(std::uint64_t word) { return static_cast<SlotState>(word >> 61); }
inline constexpr std::uint64_t deadlineOf(std::uint64_t word) { return word & kDeadlineMask; }

struct Page {
    std::uint32_t magic;
    std::uint32_t layout;                   // sizeof(Page)
    std::atomic<std::uint32_t> mode;        // kHostMode or kVirtualMode
    std::atomic<std::uint32_t> zoneSeq;     // odd while the zone record is written
    std::atomic<std::int64_t> utcOffsetMs;  // device UTC minus host UTC
    std::atomic<std::uint64_t> now;         // virtual ms (tick = low 32 bits)
    std::atomic<std::int64_t> virtualUtcAtZero;  // device UTC at virtual 0
    std::atomic<std::uint32_t> zoneSet;     // 1 once SetTimeZoneInformation stored a record
    std::uint32_t reserved0;
    std::atomic<std::uint32_t> zone[kZoneWords];
    std::uint8_t reserved1[36];
    Slot slots[kSlotCount];
};
// Every process of the device maps this page: keep its layout fixed.
static_assert(sizeof(Page) == 8192);
static_assert(offsetof(Page, mode) == 8 && offsetof(Page, utcOffsetMs) == 16 && offsetof(Page, now) == 24 &&
              offsetof(Page, virtualUtcAtZero) == 32 && offsetof(Page, zoneSet) == 40 &&
              offsetof(Page, zone) == 48 && offsetof(Page, slots) == 256);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The page of this process's device root, mapped on first use (and again
// after the root changed); null when the root has no run directory yet or
// its clock file is unusable. Never creates the device root.
Page* page();
// As page(), creating the device root and the clock file when missing (for
// calls that set the device's time or switch the clock).
Page* pageCreating();

// One cheap look: true while the root runs on virtual time. A mode word
// that is neither host nor virtual, or a damaged page, counts as host time
// and is reported once.
inline bool onVirtual(const Page* p);
// Virtual time never leaves [kVirtualBase, kVirtualBase + 2^60): a state
// outside is damaged.
inline bool plausibleNow(const Page* p) {
    const std::uint64_t now = p->now.load();
    return now >= kVirtualBase && now - kVirtualBase < (std::uint64_t{1} << 60);
}
void reportDamage(const Page* p, const char* what);

inline bool onVirtual(const Page* p) {
    if (p == nullptr) return false;
    const std::uint32_t mode = p->mode.load(std::memory_order_acquire);
    if (mode == kHostMode) return false;
    if (mode == kVirtualMode && p->magic == kMagic && p->layout == sizeof(Page) && plausibleNow(p)) return true;
    reportDamage(p, mode == kVirtualMode ? "bad magic, layout or virtual time" : "bad mode word");
    return false;
}

// Whether the page passes its checks (also while on host time).
bool intact(const Page* p);

// The directory of the wake FIFOs, and one thread's FIFO.
std::filesystem::path wakeDir();
std::filesystem::path wakeFifo(std::uint64_t owner);

// Exclusive locks between processes, on byte ranges of the clock file
// (released by the kernel when the holder dies). `Control` serialises the
// switches and advances of the clock, `Writer` the writers of the device's
// time and zone.
enum class LockRange { Control = 1, Writer = 2 };
class FileLock {
public:
    explicit FileLock(LockRange range);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes a fresh state (host time, no offset, no zone, no sleepers) over a
// damaged clock file, in place, so that every process mapping it sees the
// repair. True when the file is intact afterwards.
bool repair();

// Whether the thread that owns a slot still runs (a zombie does not).
bool ownerAlive(std::uint64_t owner);

}  // namespace tvr::plat::clockpage
