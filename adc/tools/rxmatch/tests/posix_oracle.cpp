/*
 * Runs one pattern through the C library's regex functions as a reference for the tests.
 */
#include "posix_oracle.h"

#include <regex.h>

namespace rxmatch::test {

std::optional<OracleResult> posixMatch(const std::string& pattern, const std::string& subject) {
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) return std::nullopt;
    regmatch_t found[10];
    const int status = regexec(&re, subject.c_str(), 10, found, 0);
    OracleResult result;
    result.groups = re.re_nsub;
    regfree(&re);
    if (status != 0) return std::nullopt;
    // Ten slots hold the whole match and nine groups; further groups are counted but get no
    // register.
    for (std::size_t i = 0; i <= result.groups && i < 10; ++i) result.registers.emplace_back(found[i].rm_so, found[i].rm_eo);
    return result;
}

}  // namespace rxmatch::test
