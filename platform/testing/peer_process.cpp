/*
 * Runs a child through posix_spawn, reads its output from a pipe and collects its exit status.
 * Reading and reaping are independent: line() and read() work on out_ with poll, while poll() and
 * kill() call waitpid and record the result in exited_ and code_. Once exited_ is set, the pid is
 * neither waited for nor signalled again, since the system may have given it to another process.
 * The destructor goes through kill(), so no child outlives its object.
 */
#include "tvr/platform/testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern char** environ;

namespace tvr::plat::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Exit code 3 stays 3; death by SIGKILL (9) gives 137.
int codeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Rounds towards zero, so callers stop when less than a millisecond is left; negative after the
// end.
int msLeft(Clock::time_point end) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

PeerProcess::PeerProcess(std::string program, std::vector<std::string> args, std::vector<std::string> env) {
    int fds[2];
    // Without a pipe, pid_ and out_ stay -1: started() is false and poll() reports an end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = nameOf(entry);
        // With "A=2" in env, an inherited "A=1" is left out, so the child sees one A.
        if (std::none_of(env.begin(), env.end(), [&](const std::string& add) { return nameOf(add) == name; }))
            entries.push_back(entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    // The parent's write end is closed next: while it stayed open, reads would never meet the end
    // of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
}

PeerProcess::~PeerProcess() {
    kill();
    if (out_ >= 0) ::close(out_);
}

std::string PeerProcess::line(int timeoutMs) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = msLeft(end);
        if (left <= 0) return got;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return got;
        char c;
        // Byte by byte, so that nothing after the newline is taken from a later line() or read().
        if (::read(out_, &c, 1) != 1) return got;
        if (c == '\n') return got;
        got += c;
    }
}

std::string PeerProcess::read(std::size_t n, int timeoutMs) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n) {
        const int left = msLeft(end);
        if (left <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) break;
        char buf[4096];
        const ssize_t r = ::read(out_, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

std::string PeerProcess::readAll(int timeoutMs) {
    // A size that is never reached: only the end of output, an error or the timeout stops the
    // read.
    return read(static_cast<std::size_t>(-1), timeoutMs);
}

bool PeerProcess::poll() {
    if (exited_ || pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        code_ = codeOf(status);
    }
    return exited_;
}

std::optional<int> PeerProcess::waitExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!poll()) {
        // Checked after poll(), so even a timeout of 0 looks at the process once.
        if (Clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return code_;
}

int PeerProcess::wait(int timeoutMs) {
    if (const auto code = waitExit(timeoutMs)) return *code;
    kill();
    return -1;
}

void PeerProcess::kill() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        code_ = codeOf(status);
    }
}

int PeerProcess::waitChild(pid_t child, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return codeOf(status);
}

}  // namespace tvr::plat::testing
