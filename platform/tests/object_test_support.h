// Helpers of the kernel-object tests: handle guards, the peer process and
// a way to know that a thread or process is asleep in its wait.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace objtest {

// Every wait of the tests is bounded by this; a correct run never reaches it.
inline constexpr DWORD kBound = 10000;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_ = nullptr;
};

struct Peer {
    Handle process;
    DWORD pid = 0;
};

// Starts the peer program (object_peer.cpp) with a command line.
inline Peer startPeer(const std::u16string& args) {
    std::u16string line = args;
    PROCESS_INFORMATION pi{};
    Peer peer;
    if (!CreateProcessW(u"\\Windows\\tvr_objpeer.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        nullptr, &pi)) {
        ADD_FAILURE() << "peer did not start, error " << GetLastError();
        return peer;
    }
    CloseHandle(pi.hThread);
    peer.process = Handle(pi.hProcess);
    peer.pid = pi.dwProcessId;
    return peer;
}

inline DWORD exitCodeOf(const Peer& peer) {
    EXPECT_EQ(WaitForSingleObject(peer.process.get(), kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(peer.process.get(), &code));
    return code;
}

// True once the thread (a tid of this process, or a process's main thread)
// sleeps in ppoll or on a futex (a wait on one object sleeps on its wake
// word), i.e. inside a wait. Bounded.
inline bool waitUntilInWait(const std::string& procPath) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(procPath + "/syscall");
        long nr = -1;
        if (in >> nr) {
            if (nr == SYS_ppoll || nr == SYS_futex) return true;
        } else {
            // Where the system call is not shown, a sleeping thread is the
            // best sign: nothing else in these tests sleeps after starting.
            std::ifstream stat(procPath + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
inline bool threadInWait(DWORD tid) { return waitUntilInWait("/proc/self/task/" + std::to_string(tid)); }
inline bool processInWait(DWORD pid) { return waitUntilInWait("/proc/" + std::to_string(pid)); }

}  // namespace objtest
