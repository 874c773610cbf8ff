// The process's view of the shared log: its named objects, the ring and the
// filter block, set up once per process on first use (or at load).
#pragma once

#include "CRegistry.h"
#include "filter.h"
#include "ring.h"

#include <array>
#include <cstdint>

namespace tvr::evtlog {

inline constexpr DWORD kLockTimeoutMs = 10000;

struct LogState {
    HANDLE hookEvent = nullptr;
    HANDLE mutex = nullptr;
    CSharedMemory sizeMemory;
    CSharedMemory filterMemory;
    CSharedMemory ringMemory;
    Ring ring;
    FilterBlock filter;
    // Used when the shared block cannot be mapped: the default rules, local.
    alignas(4) std::array<std::uint8_t, filter_layout::kSize> localFilter{};
    DWORD queueSize = EVTLOG_DEFAULT_QUEUE_SIZE;

    ~LogState();
    void start();
};

// The process's state, set up on first call; null while this thread is the
// one setting it up (the wrapper's own failure texts during set-up are
// dropped rather than recursing).
LogState* logState() noexcept;
// Unload: closes the process's handles and views.
void shutDownLog() noexcept;

// The filter mutex, taken with a bounded wait.
class FilterLock {
public:
    explicit FilterLock(HANDLE mutex);
    ~FilterLock();
    FilterLock(const FilterLock&) = delete;
    FilterLock& operator=(const FilterLock&) = delete;
    bool held() const { return held_; }
    DWORD waitResult() const { return wait_; }
    // Releases now; the release's outcome (non-zero on success).
    DWORD release();

private:
    HANDLE mutex_;
    DWORD wait_;
    bool held_;
};

// Saves the whole block under its value name; 0 or the wrapper's code.
DWORD saveFilter(const FilterBlock& filter);

}  // namespace tvr::evtlog
