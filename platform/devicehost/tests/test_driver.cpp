// TSTDriver: a stream driver for the device-host tests. Writes queue
// messages that reads on any open context take; a read waits (at most 10 s)
// until a message comes or its context is closed.
#include "test_driver_codes.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/stream_driver.h"
#include "tvr/platform/thread.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace {

using namespace tvr::devhost::testdriver;

// Handed out by Init and checked by Open. It must not be 0, which Init returns for failure.
constexpr DRIVER_CONTEXT kDevice = 0xD0;

// Guards the variables declared below it, since a read can be waiting on one thread while other
// entry points run on others.
std::mutex g_m;
std::condition_variable g_cv;
std::deque<std::string> g_queue;
std::set<DRIVER_CONTEXT> g_open;
// Starts at 1 because Open returns 0 for failure. Numbers only count up, so a read still waiting
// on a closed context does not take a later open for its own.
DRIVER_CONTEXT g_nextOpen = 1;
// Indexed by Stat. The OpenContexts word is filled in only when kStats is served; the other words
// are updated as things happen.
DWORD g_stats[kStatWords] = {};
std::u16string g_activeKey;

// Activation may pass "FailInit" (a REG_DWORD) in the active key.
bool askedToFail(LPCWSTR activeKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, activeKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, type = 0, size = sizeof value;
    // A missing value counts as not asked, so an ordinary activation goes through.
    const bool fail = RegQueryValueExW(key, u"FailInit", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                          ERROR_SUCCESS &&
                      value != 0;
    RegCloseKey(key);
    return fail;
}

// The calling thread's host policy and SCHED_FIFO priority.
void hostPolicy(DWORD* out) {
    sched_param param{};
    // The kernel may report the reset-on-fork flag ORed into the policy; masking it leaves the
    // plain policy number.
    out[0] = static_cast<DWORD>(::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
    out[1] = ::sched_getparam(0, &param) == 0 ? static_cast<DWORD>(param.sched_priority) : 0;
}

}  // namespace

TVR_DRIVER_EXPORT DRIVER_CONTEXT TST_Init(LPCWSTR activeKey, void*) {
    // Tested before any state changes, so a refused activation leaves the previous key and stats
    // as they were.
    if (askedToFail(activeKey)) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    std::lock_guard lock(g_m);
    g_activeKey = activeKey;
    g_stats[DeviceContext] = static_cast<DWORD>(kDevice);
    return kDevice;
}

TVR_DRIVER_EXPORT BOOL TST_Deinit(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    g_stats[DeviceContext] = 0;
    return TRUE;
}

TVR_DRIVER_EXPORT DRIVER_CONTEXT TST_Open(DRIVER_CONTEXT device, DWORD, DWORD) {
    if (device != kDevice) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return 0;
    }
    std::lock_guard lock(g_m);
    const DRIVER_CONTEXT ctx = g_nextOpen++;
    g_open.insert(ctx);
    return ctx;
}

TVR_DRIVER_EXPORT BOOL TST_Close(DRIVER_CONTEXT open) {
    {
        std::lock_guard lock(g_m);
        // An unknown or already closed context fails here and is not counted in Closes.
        if (g_open.erase(open) == 0) return FALSE;
        ++g_stats[Closes];
    }
    g_cv.notify_all();  // a read blocked on this context ends
    return TRUE;
}

TVR_DRIVER_EXPORT DWORD TST_Read(DRIVER_CONTEXT open, void* buffer, DWORD size) {
    std::unique_lock lock(g_m);
    // Raised under the lock, which only the wait releases: whoever sees this count through kStats
    // knows that the read is already waiting.
    ++g_stats[BlockedReads];
    // The condition is tested before the first wait, so a queued message is taken at once. False
    // means that the time ran out with the context still open and the queue empty.
    const bool woken = g_cv.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return !g_queue.empty() || g_open.count(open) == 0; });
    --g_stats[BlockedReads];
    // Closing wins over a queued message: the read returns 0 bytes and leaves the message for
    // another context.
    if (g_open.count(open) == 0) return 0;
    if (!woken) {
        SetLastError(ERROR_TIMEOUT);
        return STREAM_DRIVER_FAILURE;
    }
    const std::string msg = std::move(g_queue.front());
    g_queue.pop_front();
    // One read consumes one message. With a size of 4, a 6-byte message yields its first 4 bytes
    // and the rest is dropped with it.
    const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(msg.size()));
    std::memcpy(buffer, msg.data(), n);
    return n;
}

TVR_DRIVER_EXPORT DWORD TST_Write(DRIVER_CONTEXT, const void* buffer, DWORD size) {
    {
        std::lock_guard lock(g_m);
        g_queue.emplace_back(static_cast<const char*>(buffer), size);
    }
    // All waiting reads wake, but the first to get the lock takes the message; the others find the
    // queue empty and keep waiting out their time.
    g_cv.notify_all();
    return size;
}

TVR_DRIVER_EXPORT DWORD TST_Seek(DRIVER_CONTEXT, LONG amount, DWORD method) {
    // Packs both arguments into the result so a caller can check that they arrived: amount 5 with
    // method 1 gives 51. Negative amounts wrap: -1 with method 2 gives 0xFFFFFFF8.
    return static_cast<DWORD>(amount) * 10 + method;
}

TVR_DRIVER_EXPORT BOOL TST_IOControl(DRIVER_CONTEXT, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    switch (code) {
    case kReverse:
        if (outSize < inSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // Needs separate buffers; reversing in place would read bytes already overwritten.
        for (DWORD i = 0; i < inSize; ++i) out[i] = in[inSize - 1 - i];
        *returned = inSize;
        return TRUE;
    case kIncrementOut:
        for (DWORD i = 0; i < outSize; ++i) ++out[i];
        *returned = outSize;
        return TRUE;
    case kStats: {
        if (outSize < sizeof g_stats) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::lock_guard lock(g_m);
        g_stats[OpenContexts] = static_cast<DWORD>(g_open.size());
        std::memcpy(out, g_stats, sizeof g_stats);
        *returned = sizeof g_stats;
        return TRUE;
    }
    case kActiveKey: {
        std::lock_guard lock(g_m);
        // Bytes, not characters: a key of 10 units needs 20.
        const DWORD bytes = static_cast<DWORD>(g_activeKey.size() * sizeof(char16_t));
        if (outSize < bytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(out, g_activeKey.data(), bytes);
        *returned = bytes;
        return TRUE;
    }
    case kThreadPolicy: {
        if (inSize != 4 || outSize < 8) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        int priority = 0;
        std::memcpy(&priority, in, 4);
        DWORD seen[2] = {};
        tvr::plat::Thread thread([](void* p) -> DWORD {
            hostPolicy(static_cast<DWORD*>(p));
            return 0;
        }, seen, priority);
        // The thread writes into the local array, so it must have ended before the array is copied
        // or goes out of scope.
        thread.join();
        std::memcpy(out, seen, sizeof seen);
        *returned = sizeof seen;
        return TRUE;
    }
    case kCallerPolicy: {
        if (outSize < 12) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD seen[3] = {static_cast<DWORD>(tvr::plat::currentThreadPriority()), 0, 0};
        // Fills the second and third words; the first already holds the device priority.
        hostPolicy(seen + 1);
        std::memcpy(out, seen, sizeof seen);
        *returned = sizeof seen;
        return TRUE;
    }
    default:
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
}

TVR_DRIVER_EXPORT void TST_PowerDown(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    ++g_stats[PowerDowns];
}

TVR_DRIVER_EXPORT void TST_PowerUp(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    ++g_stats[PowerUps];
}
