// The text an outside reader (zbarimg, ZXingReader) prints for a command
// line, without its trailing line ends.
#pragma once

#include <cstdio>
#include <string>

namespace qdx::testing {

inline std::string PeerOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace qdx::testing
