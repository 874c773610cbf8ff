// The evtlog program against a live log that this test process holds.
#include "log_fixture.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tvr::evtlog::test {
namespace {

// A running evtlog with its standard output on a pipe.
class Tool : public tvr::plat::testing::PeerProcess {
public:
    explicit Tool(std::vector<std::string> args) : PeerProcess(EVTLOG_TOOL, std::move(args)) {}
    // Output until the program ends (at most timeoutMs); its exit code in code().
    std::string finish(int timeoutMs = 20000) {
        // One deadline covers both the reading and the wait for the exit, so finish() does not
        // take twice the timeout.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The output is read before the exit is awaited. A program that fills the pipe blocks
        // until someone reads it, and waiting first could then hang until the timeout.
        std::string got = readAll(timeoutMs);
        // The output has ended; the program follows shortly.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The time left is negative if reading used up the whole allowance, so it is raised to 0
        // and the wait becomes a mere check.
        waitExit(static_cast<int>(std::max<long long>(0, left.count())));
        return got;
    }
    int code() const { return exitCode(); }
};

// Splits at newlines and drops them. Empty output gives no lines, so the size of the result is the
// number of lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string run(std::vector<std::string> args, int* code = nullptr) {
    Tool tool(std::move(args));
    std::string out = tool.finish();
    if (code != nullptr) *code = tool.code();
    return out;
}

using EvtlogTool = LogFixture;

// A root that others may write is refused: reading and writing the log both
// fail with the platform's reason, and nothing is written beneath it.
TEST_F(EvtlogTool, ARefusedRootFails) {
    const std::filesystem::path refused = tvr::plat::deviceRoot() / "open-root";
    std::filesystem::create_directories(refused);
    // Full permissions for everyone are what makes this root one that must be refused.
    std::filesystem::permissions(refused, std::filesystem::perms::all);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--count", "1"},
          std::vector<std::string>{"write", "text", "0x41000000", "refused"}}) {
        // The variable is set in the shell command for the child alone, so this process and its
        // fixture keep their own device root. The single quotes hold paths and arguments together
        // in the shell.
        const std::string command = "TVR_DEVICE_ROOT='" + refused.string() + "' '" EVTLOG_TOOL "'";
        std::string quoted;
        for (const auto& a : args) quoted += " '" + a + "'";
        const int status = std::system((command + quoted + " >/dev/null 2>&1").c_str());
        // WIFEXITED is tested as well, so a crash of the tool does not pass for an orderly
        // refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << quoted;
    }
    EXPECT_TRUE(std::filesystem::is_empty(refused));
}

TEST_F(EvtlogTool, WritesEachKindAndReadsThemBack) {
    load();
    int code = -1;
    run({"write", "event", "0xC3EB0001", "5", "7"}, &code);
    EXPECT_EQ(code, 0);
    run({"write", "text", "0xC1470000", "hello\tworld"}, &code);
    EXPECT_EQ(code, 0);
    run({"write", "binary", "0x812E0000", "AB01FF", "tag"}, &code);
    EXPECT_EQ(code, 0);
    run({"write", "message", "plain words"}, &code);
    EXPECT_EQ(code, 0);
    const auto out = lines(run({}));
    // Five lines for four writes: the log's own start message comes first, and its newline is
    // shown escaped.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_NE(out[0].find("message \"TVREventLog started\\n\""), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("error   0x3EB 0xC3EB0001 event 0x00000005 0x00000007"), std::string::npos) << out[1];
    EXPECT_NE(out[2].find("text \"hello\\tworld\""), std::string::npos) << out[2];
    EXPECT_NE(out[3].find("binary 3 x 1 \"tag\": AB 01 FF"), std::string::npos) << out[3];
    EXPECT_NE(out[4].find("message \"plain words\""), std::string::npos) << out[4];
}

TEST_F(EvtlogTool, ChoosesByFacilityAndSeverity) {
    load();
    run({"write", "event", "0xC3EB0001", "0", "0"});
    run({"write", "event", "0x812E0002", "0", "0"});
    run({"write", "event", "0xC12E0003", "0", "0"});
    // 0x812E0002 and 0xC12E0003 share facility 0x12E and differ in the top bits: 2 is a warning, 3
    // an error. The start message has no code, so any filter hides it.
    auto out = lines(run({"--facility", "0x12E"}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].find("0x812E0002"), std::string::npos);
    out = lines(run({"--severity", "error"}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[1].find("0xC12E0003"), std::string::npos);
    // Both filters must hold, which leaves only 0x812E0002: 0xC12E0003 has the facility but is an
    // error.
    out = lines(run({"--facility", "0x12E", "--severity", "warning"}));
    ASSERT_EQ(out.size(), 1u);
}

TEST_F(EvtlogTool, FollowShowsRecordsAsTheyCome) {
    load();
    LONG cursor = -1;
    readAll(cursor);
    // The order in which the follower starts and the records are written does not matter. It reads
    // the log from its beginning, so it finds records already there and waits for the others, and
    // the count of 3 makes it end by itself.
    Tool follower({"--follow", "--count", "3"});  // the start message, then two new records
    TVRLogEvent(0xC3EB0010, 1, 0);
    TVRLogString(0xC3EB0011, "later");
    const auto out = lines(follower.finish());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[1].find("0xC3EB0010"), std::string::npos);
    EXPECT_NE(out[2].find("text \"later\""), std::string::npos);
    EXPECT_EQ(follower.code(), 0);
}

TEST_F(EvtlogTool, BadArgumentsAreRefused) {
    load();
    // Each case breaks one rule: a code that is no number, an odd count of hex digits, a missing
    // code, a facility above 12 bits, an unknown severity, an unknown option and a negative code.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"write", "event", "zz", "1", "2"}, {"write", "binary", "1", "ABC"}, {"write", "text"},
             {"--facility", "0x1000"}, {"--severity", "fatal"}, {"--bogus"}, {"write", "event", "-1", "1", "2"}}) {
        // Starts at 0 so that the check for 2 can pass only on a code the tool really returned.
        int code = 0;
        run(args, &code);
        EXPECT_EQ(code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    // The one record left is the start message, which shows that the refused write commands
    // stopped before they reached the log.
    EXPECT_EQ(readFromStart().size(), 1u) << "nothing written";
}

}  // namespace
}  // namespace tvr::evtlog::test
