// The outside Data Matrix generators and reader as the tests run them:
// dmtxwrite and zint print symbols as text, ZXingReader reads images.
#pragma once

#include "module_matrix_text.h"
#include "twod/datamatrix_grid.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qdx::testing {


// A peer that is missing skips the test, and fails it under CI.
using testbench::ModuleGrid;

inline bool PeerPresent(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}
#define REQUIRE_PEER(program)                                                   \
    do {                                                                        \
        if (!::qdx::testing::PeerPresent(program)) {                            \
            if (std::getenv("CI")) FAIL() << program << " is not installed";    \
            GTEST_SKIP() << program << " is not installed";                     \
        }                                                                       \
    } while (0)

// A scratch directory of the test, removed with it.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dtm-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // Writes bytes to a file of the directory; its path.
    std::string file(const std::string& name, const std::string& bytes = {}) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct PeerRun {
    int exitCode = -1;
    std::string out;
};

inline PeerRun RunPeer(const std::string& command) {
    PeerRun r;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The codewords of `dmtxwrite -c`: data ("d:") and error correction ("e:")
// in the order the listing gives them.
inline std::vector<int> DmtxListing(const std::string& out) {
    std::vector<int> cw;
    std::size_t at = 0;
    while ((at = out.find(':', at)) != std::string::npos) {
        if (at > 0 && (out[at - 1] == 'd' || out[at - 1] == 'e')) cw.push_back(std::atoi(out.c_str() + at + 1));
        ++at;
    }
    return cw;
}

// The mapping matrix of a symbol printed by a generator.
inline bool MappingFromText(const std::string& text, testbench::ModuleGrid& mapping, std::string& error) {
    testbench::ModuleGrid symbol;
    return testbench::ParseSymbolText(text, symbol, error) && testbench::DtmMappingMatrix(symbol, mapping, error);
}

// Writes a mapping matrix into ModuleMatrix (1 light, 0 dark) and the
// grid decoder's size values.
inline void LoadDtmMapping(const ModuleGrid& mapping) {
    ModuleMatrixClear();
    for (int r = 0; r < mapping.rows; ++r)
        for (int c = 0; c < mapping.columns; ++c) ModuleMatrixSet(r, c, mapping.at(r, c) ? 0 : 1);
    DtmMatrixRows = mapping.rows;
    DtmMatrixColumns = mapping.columns;
}

// What ZXingReader reads in an image: the AIM identifier and the bytes.
struct ZxingRead {
    std::string identifier;
    std::string bytes;
};
inline ZxingRead ZxingReads(const std::string& png, const std::string& format = "DataMatrix") {
    ZxingRead r;
    const PeerRun run = RunPeer("ZXingReader -format " + format + " '" + png + "'");
    auto field = [&](const std::string& name) {
        const std::size_t at = run.out.find("\n" + name + ":");
        if (at == std::string::npos && run.out.rfind(name + ":", 0) != 0) return std::string();
        const std::size_t start = run.out.find_first_not_of(' ', run.out.find(':', at == std::string::npos ? 0 : at) + 1);
        const std::size_t end = run.out.find('\n', start);
        return run.out.substr(start, end - start);
    };
    r.identifier = field("Identifier");
    std::istringstream hex(field("Bytes"));
    for (std::string b; hex >> b;) r.bytes += static_cast<char>(std::stoi(b, nullptr, 16));
    return r;
}

}  // namespace qdx::testing
