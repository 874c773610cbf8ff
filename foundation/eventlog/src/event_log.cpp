#include "event_log.h"

#include "le.h"
#include "records.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace tvr::evtlog {

namespace {

std::atomic<LogState*> g_state{nullptr};
std::mutex g_setUpMutex;
thread_local bool t_settingUp = false;

DWORD readQueueSize() {
    CRegistry reg;
    reg.SetThrowMode(false);
    bool found = false;
    reg.Open(HKEY_LOCAL_MACHINE, EVTLOG_REGISTRY_KEY, &found);
    if (!found) return EVTLOG_DEFAULT_QUEUE_SIZE;
    DWORD value = 0;
    return reg.QueryValue(u"QueueSize", &value) == 0 ? value : EVTLOG_DEFAULT_QUEUE_SIZE;
}

// Reads the stored block over the shared one; false when there is none.
bool loadFilter(FilterBlock& filter) {
    CRegistry reg;
    reg.SetThrowMode(false);
    bool found = false;
    reg.Open(HKEY_LOCAL_MACHINE, EVTLOG_REGISTRY_KEY, &found);
    if (!found) return false;
    std::uint8_t stored[filter_layout::kSize] = {};
    DWORD type = 0;
    DWORD size = sizeof stored;
    if (reg.QueryValue(kDefaultValueName, &type, stored, &size, false) != 0 || type != REG_BINARY) return false;
    std::memcpy(filter.bytes(), stored, size);
    return true;
}

// A new block: trace preset, then the stored rules, made safe to walk.
bool loadFreshFilter(FilterBlock& filter) {
    filter.presetTrace();
    const bool stored = loadFilter(filter);
    if (stored) filter.sanitize();
    else filter.markUnloaded();
    return stored;
}

void appendStarted(Ring& ring) {
    Payload p;
    messageRecord(p, GetTickCount(), GetCurrentThreadId(), "TVREventLog started\n");
    ring.append(p.type, p.bytes.data(), p.length);
}

void setUpRing(LogState& s, DWORD queueSize) {
    const std::uint64_t bytes = std::uint64_t{queueSize} + ring_layout::kOverhead;
    if (bytes > 0xFFFFFFFFu) {
        const std::uintptr_t error = ERROR_NOT_ENOUGH_MEMORY;
        RaiseException(CREG_E_MAPPING, 0, 1, &error);
    }
    bool created = false;
    void* view = s.ringMemory.Create(EVTLOG_RING_MAPPING_NAME, static_cast<DWORD>(bytes), &created);
    const std::size_t size = s.ringMemory.Size();
#ifdef MADV_POPULATE_WRITE
    // Writers then never fault on the ring in mid-append: a process killed
    // there would leave a reservation it never began to fill.
    if (view != nullptr) (void)::madvise(view, size, MADV_POPULATE_WRITE);
#endif
    // An existing ring without its initialised mark was left half-made by a
    // process that died while setting it up: lay it out again.
    if (!created && s.ring.attach(view, size)) return;
    if (!s.ring.layOut(view, size, queueSize)) {
        s.ringMemory.Close();
        return;
    }
    appendStarted(s.ring);
    s.ring.publish();
}

void reportRingFailure(const tvr::plat::StructuredException& e) {
    const char* text = e.code() == CREG_E_VIEW ? "Error mapping event log: 0x%08X\r\n" : "Error creating event log: 0x%08X\r\n";
    OutputDebugStringA(tvr::str::formatNarrow(text, static_cast<unsigned>(e.parameter(0))).c_str());
}

}  // namespace

FilterLock::FilterLock(HANDLE mutex) : mutex_(mutex) {
    wait_ = mutex == nullptr ? WAIT_FAILED : WaitForSingleObject(mutex, kLockTimeoutMs);
    // A holder that died leaves the mutex to us; its rules may be half
    // replaced, but every count is bounded where it is used.
    held_ = wait_ == WAIT_OBJECT_0 || wait_ == WAIT_ABANDONED;
}

FilterLock::~FilterLock() { release(); }

DWORD FilterLock::release() {
    if (!held_) return 0;
    held_ = false;
    return static_cast<DWORD>(ReleaseMutex(mutex_));
}

DWORD saveFilter(const FilterBlock& filter) {
    std::uint8_t snapshot[filter_layout::kSize];
    for (std::size_t k = 0; k < filter_layout::kSize; k += 4) {
        const std::uint32_t v = shared32(const_cast<std::uint8_t*>(filter.bytes()), k).load(std::memory_order_relaxed);
        std::memcpy(snapshot + k, &v, 4);
    }
    char16_t name[filter_layout::kValueNameChars];
    filter.valueName(name);
    try {
        CRegistry reg;
        reg.Create(HKEY_LOCAL_MACHINE, EVTLOG_REGISTRY_KEY);
        reg.SetValue(name, REG_BINARY, snapshot, sizeof snapshot);
        return 0;
    } catch (const tvr::plat::StructuredException& e) {
        return e.code();
    }
}

LogState::~LogState() {
    ringMemory.Close();
    filterMemory.Close();
    sizeMemory.Close();
    if (mutex != nullptr) CloseHandle(mutex);
    if (hookEvent != nullptr) CloseHandle(hookEvent);
}

void LogState::start() {
    hookEvent = CreateEventW(nullptr, TRUE, FALSE, EVTLOG_HOOK_EVENT_NAME);
    mutex = CreateMutexW(nullptr, FALSE, EVTLOG_MUTEX_NAME);
    if (mutex == nullptr) {
        const std::uintptr_t error = GetLastError();
        RaiseException(EVTLOG_E_MUTEX, 0, 1, &error);
    }
    // The whole set-up runs under the mutex: a second process starting at
    // the same time waits and then finds every mapping complete.
    FilterLock lock(mutex);

    try {
        bool created = false;
        void* view = sizeMemory.Create(EVTLOG_SIZE_MAPPING_NAME, 4, &created);
        if (sizeMemory.Size() >= 4) {
            if (created) shared32(view, 0).store(readQueueSize(), std::memory_order_release);
            queueSize = shared32(view, 0).load(std::memory_order_acquire);
        } else {
            queueSize = readQueueSize();
        }
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
        queueSize = readQueueSize();
    }

    bool haveStoredFilter = true;
    try {
        bool created = false;
        void* view = filterMemory.Create(EVTLOG_FILTER_MAPPING_NAME, filter_layout::kSize, &created);
        if (filterMemory.Size() >= filter_layout::kSize) {
            filter = FilterBlock(view);
            if (created) haveStoredFilter = loadFreshFilter(filter);
        }
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    }
    if (!filter.bound()) {
        filter = FilterBlock(localFilter.data());
        haveStoredFilter = loadFreshFilter(filter);
    }

    DWORD traceQueueSize = queueSize;
    try {
        setUpRing(*this, queueSize);
    } catch (const tvr::plat::StructuredException& e) {
        if (queueSize != EVTLOG_DEFAULT_QUEUE_SIZE) {
            TVRLogException(e);
            traceQueueSize = EVTLOG_DEFAULT_QUEUE_SIZE;
            try {
                setUpRing(*this, EVTLOG_DEFAULT_QUEUE_SIZE);
            } catch (const tvr::plat::StructuredException& again) {
                reportRingFailure(again);
            }
        } else {
            reportRingFailure(e);
        }
    }

    filter.setTraceQueueSize(traceQueueSize);
    if (!haveStoredFilter) {
        filter.installDefaultRules();
        saveFilter(filter);  // a failed save leaves the default in force
    }
}

LogState* logState() noexcept {
    if (LogState* s = g_state.load(std::memory_order_acquire)) return s;
    if (t_settingUp) return nullptr;
    std::lock_guard guard(g_setUpMutex);
    if (LogState* s = g_state.load(std::memory_order_acquire)) return s;
    t_settingUp = true;
    auto s = std::make_unique<LogState>();
    try {
        s->start();
    } catch (const tvr::plat::StructuredException& e) {
        // No mutex: the process has no log (the fault goes to the debug output).
        TVRLogException(e);
        s->ring.detach();
    } catch (const std::exception&) {
        s->ring.detach();
    }
    t_settingUp = false;
    // Never freed at exit: the platform's handle table may already be gone.
    LogState* made = s.release();
    g_state.store(made, std::memory_order_release);
    return made;
}

void shutDownLog() noexcept {
    std::lock_guard guard(g_setUpMutex);
    delete g_state.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace tvr::evtlog
