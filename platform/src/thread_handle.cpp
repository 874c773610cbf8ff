// Thread handles: an eventfd set once the thread has ended.
#include "objects_internal.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tvr::plat {

namespace {

// Backs thread handles with an object that the handle table and the running thread share.
// CreateThread starts a detached thread in run, which publishes its id, waits until the suspend
// count is zero and calls the routine. The exit code goes to a thread_local whose destructor calls
// finish as the thread exits; finish records the end and then writes the eventfd. mutex_ guards
// the id, suspend count and end state, and changed_ announces both the id and a resume.
class ThreadObject final : public FdWaitable {
public:
    explicit ThreadObject(bool suspended)
        : FdWaitable(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), suspendCount_(suspended ? 1 : 0) {}
    ~ThreadObject() override {
        if (waitFd() >= 0) ::close(waitFd());
    }

    ObjectKind kind() const override { return ObjectKind::Thread; }
    // False when eventfd failed; CreateThread checks this before it starts a thread.
    bool usable() const { return waitFd() >= 0; }

    // Blocks until run has stored the id, so call it only once the thread has been started.
    DWORD id() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return id_ != 0; });
        return id_;
    }

    // Reports STILL_ACTIVE until finish has run, which is later than the routine's return.
    DWORD exitCode() {
        std::lock_guard lock(mutex_);
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }

    DWORD resume() {
        std::lock_guard lock(mutex_);
        // The result is the count before the call: 1 when this call lets a suspended thread go, 0
        // when it was already running.
        const DWORD previous = suspendCount_;
        if (suspendCount_ > 0 && --suspendCount_ == 0) changed_.notify_all();
        return previous;
    }

    // Runs on the new thread.
    void run(LPTHREAD_START_ROUTINE start, void* parameter, const std::shared_ptr<ThreadObject>& self) {
        {
            std::unique_lock lock(mutex_);
            // Published before the wait for a resume; otherwise CreateThread, asked for the id of
            // a suspended thread, would block in id() with no handle yet to resume.
            id_ = GetCurrentThreadId();
            changed_.notify_all();
            changed_.wait(lock, [&] { return suspendCount_ == 0; });
        }
        // Constructed before any mutex the routine takes, so destroyed
        // after the thread's held mutexes are abandoned.
        thread_local EndSignal end;
        // This reference keeps the object alive until the thread-local destructor has called
        // finish, even if no handle is left.
        end.thread = self;
        DWORD code = 0;
        try {
            code = start(parameter);
        } catch (const StructuredException& e) {
            code = e.code();
        }
        end.code = code;
    }

private:
    struct EndSignal {
        std::shared_ptr<ThreadObject> thread;
        DWORD code = 0;
        ~EndSignal() {
            if (thread) thread->finish(code);
        }
    };

    void finish(DWORD code) {
        {
            // The end is recorded before the eventfd is written, so a waiter woken by it already
            // reads the final exit code.
            std::lock_guard lock(mutex_);
            exitCode_ = code;
            ended_ = true;
        }
        const std::uint64_t one = 1;
        (void)!::write(waitFd(), &one, sizeof one);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    DWORD id_ = 0;
    DWORD suspendCount_;
    bool ended_ = false;
    DWORD exitCode_ = 0;
};

}  // namespace
}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The security attributes and stack size are ignored; CREATE_SUSPENDED is the only flag looked
    // at.
    auto thread = std::make_shared<ThreadObject>((creationFlags & CREATE_SUSPENDED) != 0);
    if (!thread->usable()) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    try {
        // The lambda's own shared_ptr lets the detached thread outlive this call and the handle.
        std::thread([thread, start, parameter] { thread->run(start, parameter, thread); }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = thread->id();
    return insertHandle(thread);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The pseudo-handle means the calling thread, which is necessarily still running.
    if (handle == GetCurrentThread()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    if (auto t = std::dynamic_pointer_cast<ThreadObject>(lookupHandle(handle))) {
        *exitCode = t->exitCode();
        return TRUE;
    }
    if (processExitCode(handle, exitCode)) return TRUE;  // a process's main thread
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

DWORD ResumeThread(HANDLE handle) {
    auto t = std::dynamic_pointer_cast<ThreadObject>(lookupHandle(handle));
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Zero is a valid previous count, so failure needs a different value.
        return 0xFFFFFFFFu;
    }
    return t->resume();
}
