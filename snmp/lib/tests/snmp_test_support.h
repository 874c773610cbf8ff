// Shared by the SNMP library tests: a fresh device root for the whole test
// program (the failures write their trace lines to its event log), the
// check on a raised exception and its trace line, and wide text made
// readable.
#pragma once

#include "TVREventLog.h"

#include "tvr/evtlog/testing/trace_lines.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/testing/raised.h"
#include "tvr/platform/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvr::snmp::test {

// UTF-8 copy of a new wide text ("<null>" for none).
inline std::string text(const std::unique_ptr<char16_t[]>& wide) {
    return wide == nullptr ? std::string("<null>") : tvr::str::toUtf8(wide.get());
}
inline std::string text(const char16_t* wide) {
    return wide == nullptr ? std::string("<null>") : tvr::str::toUtf8(wide);
}
inline std::u16string wide(const std::string& s) { return tvr::str::fromUtf8(s); }

// Octets as upper-case hex pairs joined by `separator` ("30 26 02 ...").
inline std::string hex(const std::uint8_t* p, std::size_t n, const char* separator = " ") {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) s += separator;
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string hex(const std::vector<std::uint8_t>& b, const char* separator = " ") {
    return hex(b.data(), b.size(), separator);
}

using tvr::plat::testing::raised;

// A fresh directory under the temporary directory, removed with everything
// in it at the end.
class TempDir {
public:
    explicit TempDir(const char* prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Lets the trace lines of the SNMP facilities (0x192, 0x194, 0x198) through.
void passTraceLines();
// Text of the newest trace line logged under `code` ("" when none).
inline std::string lastTraceLine(DWORD code) { return tvr::evtlog::testing::lastTextRecord(code); }

// Success when `body` raises `expected` as a non-continuable exception.
template <typename Body>
::testing::AssertionResult raises(DWORD expected, Body&& body, const char* what) {
    const tvr::plat::StructuredException e = raised(std::forward<Body>(body));
    if (e.code() == expected && e.flags() == EXCEPTION_NONCONTINUABLE) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " raised 0x" << std::hex << e.code() << " flags " << e.flags()
                                         << ", expected 0x" << expected;
}

#define EXPECT_RAISES(expected, statement) \
    EXPECT_TRUE(::tvr::snmp::test::raises(expected, [&] { (void)(statement); }, #statement))

// Runs statement, expects `expected` raised with the trace line `line`.
#define EXPECT_RAISES_WITH_LINE(expected, logCode, line, statement)            \
    do {                                                                   \
        ::tvr::snmp::test::passTraceLines();                               \
        (void)TVRClearEventLog();                                          \
        EXPECT_RAISES(expected, statement);                                \
        EXPECT_EQ(::tvr::snmp::test::lastTraceLine(logCode), line) << #statement; \
    } while (0)

}  // namespace tvr::snmp::test
