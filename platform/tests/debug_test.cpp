/*
 * Tests where debug strings go: into each live DebugCapture, nested ones included, or, in a probe
 * process, to standard error as UTF-8 when TVR_DEBUG_OUTPUT is stderr. Null strings add nothing.
 */
#include "tvr/platform/debug.h"

#include "probe_process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using tvr::plat::DebugCapture;

TEST(DebugOutput, CaptureCollectsWideAndNarrowText) {
    DebugCapture capture;
    OutputDebugStringW(u"wide \u20ac\n");
    OutputDebugStringA("narrow caf\xe9\n");  // Windows-1252
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    EXPECT_EQ(capture.text(), u"wide \u20ac\nnarrow caf\u00e9\n");
    capture.clear();
    EXPECT_EQ(capture.text(), u"");
}

TEST(DebugOutput, NestedCapturesAndThreads) {
    DebugCapture outer;
    {
        DebugCapture inner;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] {
                for (int k = 0; k < 100; ++k) OutputDebugStringW(u"line\n");
            });
        for (auto& t : threads) t.join();
        // Four threads write 100 lines of 5 characters, newline included: 2000. A line lost
        // between threads would make it less.
        EXPECT_EQ(inner.text().size(), 400u * 5u);
    }
    OutputDebugStringW(u"x");
    // An inner capture does not take text away from the outer one, which holds the same 2000
    // characters and the x written after the inner one ended.
    EXPECT_EQ(outer.text().size(), 400u * 5u + 1u);
}

TEST(DebugOutput, SilentByDefaultUtf8OnStderrWhenAsked) {
    const auto quiet = tvr::plat::test::runProbe("debug", {"TVR_DEBUG_OUTPUT="});
    ASSERT_TRUE(quiet.ran);
    EXPECT_EQ(quiet.err, "");
    const auto loud = tvr::plat::test::runProbe("debug", {"TVR_DEBUG_OUTPUT=stderr"});
    ASSERT_TRUE(loud.ran);
    EXPECT_EQ(loud.err, "caf\xc3\xa9 \xe2\x82\xac\n");
    EXPECT_EQ(loud.out, "");
}
