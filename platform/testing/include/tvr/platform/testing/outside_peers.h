// Outside programs that tests compare against (zint, zbarimg, ImageMagick,
// ...). Without one a test skips on a developer's machine; with the
// environment variable CI set it fails, naming the program, so that a
// missing install step in tools/install-deps shows in CI.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace tvr::plat::testing {

// Whether a program is on the PATH; "ImageMagick" is the suite (its
// `magick` program, or a `convert` that is ImageMagick's).
inline bool ProgramPresent(const std::string& name) {
    if (name == "ImageMagick")
        return std::system("command -v magick >/dev/null 2>&1 || "
                           "convert -version 2>/dev/null | grep -q ImageMagick") == 0;
    // Names are fixed words of the tests, no shell characters.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The names of the programs that are missing, joined by ", "; empty when
// all are there.
inline std::string MissingPrograms(std::initializer_list<const char*> names) {
    std::string missing;
    for (const char* name : names) {
        if (ProgramPresent(name)) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    return missing;
}

inline bool RunningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

}  // namespace tvr::plat::testing

// In a test body or SetUp: skips the test when a program is missing, or
// fails it when CI is set.
#define TVR_REQUIRE_PROGRAMS(...)                                                                         \
    do {                                                                                                  \
        const std::string tvrMissing = ::tvr::plat::testing::MissingPrograms({__VA_ARGS__});             \
        if (!tvrMissing.empty()) {                                                                        \
            if (::tvr::plat::testing::RunningInCi())                                                      \
                FAIL() << "outside program missing: " << tvrMissing << " (CI is set; install it with tools/install-deps)"; \
            GTEST_SKIP() << "outside program missing: " << tvrMissing << " (tools/install-deps)";           \
        }                                                                                                 \
    } while (0)
