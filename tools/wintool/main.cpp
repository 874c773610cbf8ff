// wintool: runs a dialog program with scripted keys and prints its window
// tree as the dialog last showed it.
//   wintool run [--keys "DOWN ENTER ..."] [--timeout MS] PROGRAM [ARGS...]
// Keys: UP DOWN LEFT RIGHT ENTER ESC F2, given to the program's first
// dialog as soon as it is up. The program is ended when it outlives the
// time-out (default 20000 ms). Exit status: the program's, 124 after a
// time-out, 64 for a bad command line.
#include "tvr/platform/device_root.h"
#include "usage.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kUsageText =
    "usage: wintool run [--keys \"KEY ...\"] [--timeout MS] PROGRAM [ARGS...]\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsageText); answered >= 0) return answered;
    if (argc < 3 || std::strcmp(argv[1], "run") != 0) return usage();
    std::string keys;
    long timeout = 20000;
    int i = 2;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
            keys = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            timeout = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || timeout <= 0) return usage();
        } else if (tvr::tools::isHelpOption(argv[i])) {
            return tvr::tools::printHelp(kUsageText);
        } else if (std::strcmp(argv[i], "--keys") != 0 && std::strcmp(argv[i], "--timeout") != 0) {
            return tvr::tools::unknownOption(kUsageText, argv[i]);
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    const std::string dump =
        (tvr::plat::deviceRoot() / "run" / ("wintool-" + std::to_string(::getpid()) + ".txt")).string();
    ::setenv("TVR_WIN_KEYS", keys.c_str(), 1);
    ::setenv("TVR_WIN_DUMP", dump.c_str(), 1);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[i], nullptr, nullptr, argv + i, environ) != 0) {
        std::fprintf(stderr, "wintool: cannot start %s\n", argv[i]);
        return 127;
    }
    int status = 0;
    bool ended = false;
    for (long waited = 0; waited < timeout && !ended; waited += 10) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int code = 0;
    if (!ended) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
        code = 124;
    } else {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::ifstream in(dump);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::fputs(text.c_str(), stdout);
    std::remove(dump.c_str());
    return code;
}
