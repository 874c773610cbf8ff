// Runs registry_peer as a separate process, with its stdout on a pipe and
// every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program; posix_spawn() needs it to pass this
// process's environment on.
extern char** environ;

namespace tvr::plat::test {

// Owns the child and the read end of its output pipe. A peer not yet waited for is killed and
// reaped by the destructor, so a test that fails halfway leaves no process behind.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args) {
        int fds[2];
        // Both pipe ends are close-on-exec so that the peer inherits neither; the copy that
        // adddup2 makes as descriptor 1 does not carry the flag and stays open. If no pipe can be
        // made, pid_ and out_ remain -1.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        args.insert(args.begin(), REGISTRY_PEER);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, REGISTRY_PEER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's copy of the write end is closed by now. While it was open, read() could not
        // see the end of the output when the peer exits.
        out_ = fds[0];
    }
    ~PeerProcess() {
        // A pid that has been reaped may belong to another process by now, so it must not be
        // signalled.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads up to n bytes of the peer's output, waiting at most timeoutMs.
    std::string read(std::size_t n, int timeoutMs) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n) {
            // The time left is worked out anew each round, so output that trickles in cannot
            // stretch the wait beyond timeoutMs.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            // Asks for no more than is still wanted, so later output stays in the pipe for the
            // next call.
            const ssize_t r = ::read(out_, buf, std::min(sizeof buf, n - got.size()));
            // End of output or an error; the caller gets the shorter string and can tell by its
            // length.
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

    // Exit code, -1 on timeout (the peer is killed then), 128+n on signal n.
    int wait(int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0) return -1;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                // The peer has been reaped here, so the destructor must leave the pid alone.
                exited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        exited_ = true;
        // A peer ended by SIGKILL (9) gives 137, which sets it apart from an ordinary exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Only sends the signal. The peer still has to be reaped, by wait() or else by the destructor.
    void kill() { ::kill(pid_, SIGKILL); }

    // Exit code of a forked child, waiting at most timeoutMs (then killed).
    static int waitChild(pid_t child, int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

// The temporary lives until wait() has returned, and the peer's output is dropped unread.
inline int runPeer(std::vector<std::string> args) { return PeerProcess(std::move(args)).wait(); }

}  // namespace tvr::plat::test
