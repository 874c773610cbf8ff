/*
 * Starts a child program with a merged environment and gathers its standard output and error
 * through two pipes. The environment is built first, then the pipes, then the child; the parent
 * drains both pipes together and reaps the child last. If a pipe or the spawn fails, the result
 * keeps its defaults, with ran false.
 */
#include "probe_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tvr::plat::test {

ProbeResult runProbe(const std::string& mode, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // The compared prefix includes the '=', so "A=1" replaces an inherited "A=0" but leaves
        // "AB=2" alone.
        for (const auto& x : extraEnv)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    // These pointers refer into the strings of env, so env must not change until the spawn is
    // done.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    ProbeResult result;
    int out[2];
    int err[2];
    if (::pipe(out) != 0) return result;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::string path = TVR_PLATFORM_PROBE;
    std::string arg = mode;
    char* argv[] = {path.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    // The parent's write ends must be closed before reading, or the pipes would never report end
    // of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0) {
        // Both pipes until end of file, bounded so a stuck child cannot hang the test.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, 10'000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[256];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    // poll skips a negative descriptor, so a finished pipe is not counted twice.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        // A pipe still open means poll timed out or failed; without the kill, waitpid could block
        // on a running child.
        if (open > 0) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.ran = open == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

}  // namespace tvr::plat::test
