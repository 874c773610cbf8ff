// Runs the platform probe program as a child process and collects its output.
#pragma once

#include <string>
#include <vector>

namespace tvr::plat::test {

struct ProbeResult {
    bool ran = false;  // started and exited with status 0
    std::string out;
    std::string err;
};

// extraEnv entries ("NAME=value") replace any inherited entry of that name.
ProbeResult runProbe(const std::string& mode, const std::vector<std::string>& extraEnv);

}  // namespace tvr::plat::test
