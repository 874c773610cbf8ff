// Runs the qdxdecode program of the build (QDXDECODE_PATH) with arguments
// and keeps its exit status and standard output.
#pragma once

#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs a shell command line and keeps its exit status and standard output.
inline ToolRun RunCommand(const std::string& command) {
    ToolRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The eight geometry values of the first label in `--json` output (P0 to
// P3 as x, y pairs); false when there are none.
inline bool JsonGeometry(const std::string& out, int (&v)[8]) {
    const std::size_t at = out.find("\"geometry\":[");
    if (at == std::string::npos) return false;
    std::istringstream g(out.substr(at + 12));
    char sep = 0;
    for (int& x : v)
        if (!(g >> x >> sep)) return false;
    return true;
}

#ifdef QDXDECODE_PATH
inline ToolRun RunTool(const std::string& args) {
    return RunCommand(std::string(QDXDECODE_PATH) + " " + args + " 2>/dev/null");
}
#endif

// A test whose outside peer is missing fails under CI and skips elsewhere
// (a GoogleTest body or SetUp; what names the peer).
#define REQUIRE_PEER(present, what)                                \
    do {                                                           \
        if (!(present)) {                                          \
            if (std::getenv("CI")) FAIL() << what << " missing";   \
            GTEST_SKIP() << what << " missing";                    \
        }                                                          \
    } while (0)

// A widths file with the given content in the temporary folder, removed
// when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        path_ = std::filesystem::temp_directory_path() /
                ("tooltest_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".widths");
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};
