// glibc's own regcomp/regexec (REG_EXTENDED), kept in a file of its own:
// its names clash with the engine's POSIX-style header.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rxmatch::test {

// The registers (byte offsets, -1 for a group that took no part) of the
// first match of pattern in subject (UTF-8 in the C.UTF-8 locale), the
// group count first; nothing when it does not compile or match.
struct OracleResult {
    std::size_t groups = 0;
    std::vector<std::pair<long, long>> registers;
};
std::optional<OracleResult> posixMatch(const std::string& pattern, const std::string& subject);

}  // namespace rxmatch::test
