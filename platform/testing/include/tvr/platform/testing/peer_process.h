// A peer program run as a separate process with its stdout on a pipe; killed
// and reaped if still running at the end. Every wait on it is bounded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tvr::plat::testing {

class PeerProcess {
public:
    // env: "NAME=value" entries added to this process's environment, each
    // replacing a variable of the same name.
    PeerProcess(std::string program, std::vector<std::string> args, std::vector<std::string> env = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // One line of output without its newline, waiting at most timeoutMs;
    // what came so far if the bound passes or the output ends first.
    std::string line(int timeoutMs);
    // Up to n bytes of output, waiting at most timeoutMs.
    std::string read(std::size_t n, int timeoutMs);
    // Output until it ends, waiting at most timeoutMs.
    std::string readAll(int timeoutMs);

    // True once the process has ended; its code in exitCode().
    bool poll();
    // The exit code, or nothing if it has not ended within timeoutMs (it
    // keeps running then).
    std::optional<int> waitExit(int timeoutMs);
    // The exit code, or -1 if it has not ended within timeoutMs (it is killed
    // then).
    int wait(int timeoutMs = 20000);
    // Exit code, 128+n after signal n, -1 while running.
    int exitCode() const { return code_; }
    void kill();

    // Exit code of a forked child, waiting at most timeoutMs (then killed).
    static int waitChild(pid_t child, int timeoutMs = 20000);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

}  // namespace tvr::plat::testing
