// Threads, thread ids, critical sections and interlocked operations.
#include "tvr/platform/thread.h"

#include "tvr/platform/seh.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

thread_local DWORD t_threadId = 0;

void forgetThreadIdInChild() { t_threadId = 0; }

// A thread's device priority lives in a cell that its Thread object can
// reach too; threads the platform did not start use their own.
thread_local std::atomic<int> t_ownPriority{THREAD_PRIORITY_NORMAL_CE};
thread_local std::atomic<int>* t_priority = nullptr;

std::atomic<int>& priorityCell() { return t_priority != nullptr ? *t_priority : t_ownPriority; }

bool validPriority(int priority) { return priority >= 0 && priority <= 255; }

std::atomic<bool> g_hostRealTime{false};

// The host policy of thread `tid` (0: the calling one) follows its device
// priority while the process carries priorities. A refusal leaves it as it
// was: the device priority is stored all the same.
void carryPriority(pid_t tid, int priority) {
    if (!g_hostRealTime.load(std::memory_order_relaxed)) return;
    sched_param param{};
    param.sched_priority = tvr::plat::hostRealTimePriority(priority);
    const int policy = (param.sched_priority > 0 ? SCHED_FIFO : SCHED_OTHER) | SCHED_RESET_ON_FORK;
    (void)::sched_setscheduler(tid, policy, &param);
}

// Exit code of a thread ended by a C++ exception other than a structured one.
constexpr DWORD kCppExceptionCode = 0xE06D7363u;

}  // namespace

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) {
        static std::once_flag atfork;
        std::call_once(atfork, [] { ::pthread_atfork(nullptr, nullptr, forgetThreadIdInChild); });
        t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
    }
    return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace tvr::plat {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool ended = false;
    DWORD id = 0;
    DWORD exitCode = 0;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL_CE};
    std::mutex joinMutex;
    std::thread thread;
};

Thread::Thread(LPTHREAD_START_ROUTINE start, void* parameter, int priority) : state_(std::make_shared<State>()) {
    if (validPriority(priority)) state_->priority = priority;
    state_->thread = std::thread([state = state_, start, parameter] {
        t_priority = &state->priority;
        carryPriority(0, state->priority);
        {
            std::lock_guard lock(state->mutex);
            state->id = GetCurrentThreadId();
            state->started = true;
        }
        state->changed.notify_all();
        DWORD code = 0;
        try {
            code = start != nullptr ? start(parameter) : 0;
        } catch (const StructuredException& e) {
            code = e.code();
        } catch (...) {
            code = kCppExceptionCode;
        }
        t_priority = nullptr;
        {
            std::lock_guard lock(state->mutex);
            state->exitCode = code;
            state->ended = true;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->started; });
}

Thread::~Thread() { join(INFINITE); }

DWORD Thread::id() const {
    std::lock_guard lock(state_->mutex);
    return state_->id;
}

int Thread::priority() const { return state_->priority; }

void Thread::setPriority(int priority) {
    if (!validPriority(priority)) return;
    std::lock_guard lock(state_->mutex);
    state_->priority = priority;
    if (!state_->ended) carryPriority(static_cast<pid_t>(state_->id), priority);
}

bool Thread::join(DWORD timeoutMs) {
    {
        std::unique_lock lock(state_->mutex);
        auto ended = [this] { return state_->ended; };
        if (timeoutMs == INFINITE) state_->changed.wait(lock, ended);
        else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) return false;
    }
    std::lock_guard joinLock(state_->joinMutex);
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id()) state_->thread.detach();
        else state_->thread.join();
    }
    return true;
}

DWORD Thread::exitCode() const {
    std::lock_guard lock(state_->mutex);
    return state_->exitCode;
}

int currentThreadPriority() { return priorityCell(); }

void setCurrentThreadPriority(int priority) {
    if (!validPriority(priority)) return;
    priorityCell() = priority;
    carryPriority(0, priority);
}

int hostRealTimePriority(int priority) {
    if (priority < 0 || priority > 247) return 0;
    return std::max(1, 49 - priority / 5);
}

// Whether the host allows real-time threads is seen by trying: the calling
// thread runs at SCHED_FIFO for a moment and is put back as it was.
bool setHostRealTimePriorities(bool on) {
    if (!on) {
        g_hostRealTime = false;
        return true;
    }
    const int policy = ::sched_getscheduler(0);
    sched_param before{};
    if (policy < 0 || ::sched_getparam(0, &before) != 0) return false;
    sched_param probe{};
    probe.sched_priority = 1;
    if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &probe) != 0) return false;
    (void)::sched_setscheduler(0, policy, &before);
    g_hostRealTime = true;
    return true;
}

bool hostRealTimePriorities() { return g_hostRealTime; }

}  // namespace tvr::plat

// Critical sections: a mutex with an owner and a depth, so that re-entry by
// the owner nests and a leave by another thread is ignored instead of
// corrupting the lock.
namespace {

struct CriticalSection {
    std::mutex mutex;
    std::atomic<DWORD> owner{0};
    unsigned depth = 0;
};

// Sections that were never initialised are set up on first use.
CriticalSection* section(CRITICAL_SECTION* cs) {
    std::atomic_ref<void*> impl(cs->impl);
    void* current = impl.load(std::memory_order_acquire);
    if (current != nullptr) return static_cast<CriticalSection*>(current);
    auto fresh = std::make_unique<CriticalSection>();
    if (impl.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return static_cast<CriticalSection*>(current);
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    if (cs == nullptr) return;
    cs->impl = std::make_unique<CriticalSection>().release();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (cs == nullptr) return;
    std::unique_ptr<CriticalSection> doomed(static_cast<CriticalSection*>(cs->impl));
    cs->impl = nullptr;
    // A section deleted while its owner still holds it is released first.
    if (doomed && doomed->owner.load(std::memory_order_relaxed) == GetCurrentThreadId()) doomed->mutex.unlock();
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    if (cs == nullptr) return;
    CriticalSection* s = section(cs);
    const DWORD me = GetCurrentThreadId();
    if (s->owner.load(std::memory_order_relaxed) == me) {
        ++s->depth;
        return;
    }
    s->mutex.lock();
    s->owner.store(me, std::memory_order_relaxed);
    s->depth = 1;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    if (cs == nullptr) return FALSE;
    CriticalSection* s = section(cs);
    const DWORD me = GetCurrentThreadId();
    if (s->owner.load(std::memory_order_relaxed) == me) {
        ++s->depth;
        return TRUE;
    }
    if (!s->mutex.try_lock()) return FALSE;
    s->owner.store(me, std::memory_order_relaxed);
    s->depth = 1;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (cs == nullptr || cs->impl == nullptr) return;
    auto* s = static_cast<CriticalSection*>(cs->impl);
    if (s->owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
    if (--s->depth == 0) {
        s->owner.store(0, std::memory_order_relaxed);
        s->mutex.unlock();
    }
}

// The __atomic builtins take volatile pointers and work on memory shared
// between processes.
LONG InterlockedIncrement(volatile LONG* value) {
    return value == nullptr ? 0 : __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* value) {
    return value == nullptr ? 0 : __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return target == nullptr ? 0 : __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return target == nullptr ? 0 : __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    if (target == nullptr) return 0;
    LONG expected = comparand;
    __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
