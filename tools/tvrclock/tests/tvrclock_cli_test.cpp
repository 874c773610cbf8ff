// The tvrclock program against a device root with real waiting processes.
#include "clock_test_support.h"

#include "tvr/platform/device_clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace clocktest;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

// code stays -1 until the process has been waited for, a value that none of the expected statuses
// 0, 1 and 2 can match.
struct ToolRun {
    int code = -1;
    std::string out;
};

// Runs the tool to its end: the output is collected first, then the exit status, each step with
// the bound kBoundMs.
ToolRun tvrclock(std::vector<std::string> args) {
    tvr::plat::testing::PeerProcess tool(TVRCLOCK_TOOL, std::move(args));
    ToolRun r;
    r.out = tool.readAll(kBoundMs);
    r.code = tool.wait(kBoundMs);
    return r;
}

// A plain substring search, so a number at the end of part also matches a longer one: "tick: 1234"
// would be found in "tick: 12345". Where that matters, include the character that follows.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TvrclockTool : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each one starts with its own root. As a member
    // it also outlives the peers declared in a test body.
    ScopedDeviceRoot root;
};

}  // namespace

TEST_F(TvrclockTool, SwitchesShowsAdvancesAndGoesBack) {
    ToolRun r = tvrclock({"status"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "clock: host")) << r.out;

    // 2000 ms before the 32-bit tick wraps, so the 10000 ms wait below crosses the wrap and is due
    // at tick 10000 - 2000 = 8000.
    r = tvrclock({"virtual", "0xFFFFF830"});
    EXPECT_EQ(r.code, 0) << r.out;
    ClockPeer waiter({"wait", "Never", "10000"});
    ASSERT_EQ(waiter.next().a, 0xFFFFF830u);
    // The start report alone does not show that the peer is already waiting. Without this check
    // the status and the advance below could come before its wait is registered.
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(waiter.pid())}));
    r = tvrclock({"status"});
    EXPECT_TRUE(has(r.out, "clock: virtual")) << r.out;
    EXPECT_TRUE(has(r.out, "tick: 4294965296 (0xFFFFF830)")) << r.out;
    EXPECT_TRUE(has(r.out, "sleepers: 1")) << r.out;
    EXPECT_TRUE(has(r.out, "pid " + std::to_string(waiter.pid()) + " tid ")) << r.out;
    EXPECT_TRUE(has(r.out, "deadline tick 8000, 10000 ms left (timeout 10000 ms)")) << r.out;

    // One millisecond short of the deadline: the waiter has to be still asleep at 7999, and the
    // next step of 1 ms has to wake it.
    r = tvrclock({"advance", "9999"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "tick 7999")) << r.out;
    EXPECT_TRUE(sleeping(static_cast<DWORD>(waiter.pid())));
    r = tvrclock({"advance", "1"});
    EXPECT_EQ(r.code, 0);
    const Report end = waiter.next();
    EXPECT_EQ(end.a, WAIT_TIMEOUT);
    EXPECT_EQ(end.b, 8000u);
    EXPECT_TRUE(has(tvrclock({"status"}).out, "sleepers: 0"));

    r = tvrclock({"host"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(tvrclock({"status"}).out, "clock: host"));
    // Advancing needs virtual time.
    EXPECT_EQ(tvrclock({"advance", "5"}).code, 1);
    EXPECT_EQ(tvrclock({"run-until-idle"}).code, 1);
}

TEST_F(TvrclockTool, AdvanceStepsWakeEightProcessesEachAtItsDeadline) {
    // 0xFFFFF000 lies 4096 ms before the wrap: from here a step of 2000 ms stays below it, while
    // one of 10000 ms ends at tick 5904.
    ASSERT_EQ(tvrclock({"virtual", "0xFFFFF000"}).code, 0);  // wraps on the way
    // The lambda makes every step a separate run of the tool, so the clock state has to carry over
    // from one process to the next.
    walkDeadlines([](std::uint64_t ms) { EXPECT_EQ(tvrclock({"advance", std::to_string(ms)}).code, 0); },
                  {{10}, {250}, {2000}, {10000}, {22000}, {60000, Waiter::SetEarly, 30000}, {110000}, {180000}});
    tvrclock({"host"});
}

TEST_F(TvrclockTool, RunUntilIdleTakesALadderThrough) {
    ASSERT_EQ(tvrclock({"virtual", "0"}).code, 0);
    ClockPeer ladder({"ladder", "Never", "11", "2000"});
    ASSERT_EQ(ladder.next().word, "start");
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(ladder.pid())}));
    const ToolRun r = tvrclock({"run-until-idle"});
    EXPECT_EQ(r.code, 0);
    // Eleven waits of 2000 ms, one after the other, make 22000 ms. Starting at tick 0 makes the
    // distance and the final tick the same number.
    EXPECT_TRUE(has(r.out, "advanced 22000 ms, tick 22000")) << r.out;
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(ladder.next().b, 2000u * i);

    ClockPeer waiter({"wait", "Never", "50000"});
    ASSERT_EQ(waiter.next().word, "start");
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(waiter.pid())}));
    // The limit of 1000 ms is far below the 50000 ms deadline, so the run ends as Bounded, which
    // the tool reports as status 1.
    EXPECT_EQ(tvrclock({"run-until-idle", "1000"}).code, 1);  // bounded, the wait stays
    EXPECT_TRUE(sleeping(static_cast<DWORD>(waiter.pid())));
    tvrclock({"host"});
}

TEST_F(TvrclockTool, BadArgumentsChangeNothing) {
    ASSERT_EQ(tvrclock({"virtual", "1234"}).code, 0);
    // The entries fail at different checks: "-5", "abc", "" and " 5" at the first character, "5ms"
    // at its tail, the twenty nines by overflowing 64 bits, 2147483648 and 0x100000000 by their
    // range, and the rest by command name or argument count.
    const std::vector<std::vector<std::string>> bad = {
        {"advance", "-5"},          {"advance", "abc"},     {"advance", "99999999999999999999"},
        {"advance", "2147483648"},  {"advance", ""},        {"advance", " 5"},
        {"advance", "5ms"},         {"advance"},            {"advance", "1", "2"},
        {"virtual", "-1"},          {"virtual", "0x100000000"}, {"run-until-idle", "x"},
        {"frobnicate"},             {},
    };
    for (const auto& args : bad) {
        std::string joined;
        // The quotes keep an empty or blank argument visible in the trace of a failure.
        for (const auto& a : args) joined += "'" + a + "' ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(tvrclock(args).code, 2);
    }
    const ToolRun r = tvrclock({"status"});
    EXPECT_TRUE(has(r.out, "clock: virtual")) << r.out;
    // The space after 1234 ends the number, so a tick that had moved on to a longer one would not
    // match.
    EXPECT_TRUE(has(r.out, "tick: 1234 ")) << r.out;
    tvrclock({"host"});
}

TEST_F(TvrclockTool, ADamagedStateIsReportedAndReplacedByHost) {
    ASSERT_EQ(tvrclock({"virtual", "5"}).code, 0);
    {
        // Opening for both reading and writing keeps the contents, so only the first four bytes
        // change and the file keeps its length. The block closes the stream, and so flushes it,
        // before the tool runs.
        std::fstream f(root.path() / "run" / "clock", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        f.write("XXXX", 4);
    }
    ToolRun r = tvrclock({"status"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "clock: damaged (host time)")) << r.out;
    // Status 1, not 2: the arguments are good, but the state cannot be used.
    EXPECT_EQ(tvrclock({"advance", "5"}).code, 1);
    EXPECT_EQ(tvrclock({"host"}).code, 0);
    r = tvrclock({"status"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "clock: host")) << r.out;
}
