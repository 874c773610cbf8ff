// rcmd as a person runs it: the status, the consumed count, the reply, the
// input after the call and the router's calls.
#include "reader_command_fixture.h"

#include "tvr/platform/testing/peer_process.h"

namespace tvr::comserver::test {
namespace {

class Rcmd : public ReaderCommandFixture {
protected:
    // Expects exit code 0 even where the command itself is refused: rcmd reports the status as
    // text, as with 0xC1470021 below, so the tests read it from the output.
    static std::string run(std::vector<std::string> args) {
        plat::testing::PeerProcess rcmd(RCMD_PROGRAM, std::move(args));
        EXPECT_TRUE(rcmd.started());
        const std::string out = rcmd.readAll(20000);
        EXPECT_EQ(rcmd.wait(), 0);
        return out;
    }
};

TEST_F(Rcmd, PrintsStatusConsumedInputAndRouterCalls) {
    // The input has 11 bytes but 10 are consumed: the doubled quote is reduced to one in place,
    // the rest moves left by one, and a spare quote remains at the end of the buffer.
    EXPECT_EQ(run({"--fake-router", "--port", "3", "set", "BV1AD\"a\"\"b\""}),
              "initialize 0x00000000\n"
              "status 0x00000000\n"
              "consumed 10\n"
              "input \"BV1AD\"a\"b\"\"\"\n"
              "router SET\t1.3.6.1.4.1.32473.15.3.1.3.0\tInteger\t1\n"
              "router SET\t1.3.6.1.4.1.32473.15.3.3.4.1.29.3\tOctet String\ta\"b\n");
}

TEST_F(Rcmd, PrintsTheReplyOfAQueryAndTheDataDecision) {
    control("answer\t1.3.6.1.4.1.32473.15.3.1.3.0\t1\n");
    EXPECT_EQ(run({"--fake-router", "query", "BV"}),
              "initialize 0x00000000\nstatus 0x00000000\nconsumed 2\nreply \"BV1\"\n"
              "router GET\t1.3.6.1.4.1.32473.15.3.1.3.0\tInteger\n");
    // The escapes go over as text because a command-line argument cannot contain a NUL. Status 1
    // is S_FALSE: the input is data, and nothing is consumed.
    EXPECT_EQ(run({"--origin", "16", "ex", "\\x00\\x01"}), "initialize 0x00000000\nstatus 0x00000001\nconsumed 0\n");
}

TEST_F(Rcmd, GatewayDrivesSetConfigAgainstTheRecordingAgent) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // rcmd starts.
    std::ofstream(rootFile("agent-control.txt")) << "answer\tSA\t1 5\n";
    // BB5000 and CD10 carry values and become SETs; SA without one becomes a GET, whose answer "1
    // 5" returns as "SA5".
    EXPECT_EQ(run({"--gateway", "BB5000CD10SA"}),
              "attach 0x00000000\n"
              "status 0x00000000\n"
              "consumed 12\n"
              "reply \"SA5\"\n"
              "agent SET\t3\tBB\t5000\n"
              "agent SET\t17\tCD\t1 0\n"
              "agent GET\t48\tSA\n");
    EXPECT_EQ(run({"--gateway", "--reply", "4", "CD11"}),
              "attach 0x00000000\nstatus 0xC1470021\nconsumed 4\nreply \"\"\n");
}

// "/$" closes the foreground program, also one of another process: its
// window sees WM_CLOSE and goes.
TEST_F(Rcmd, AbortClosesTheForegroundWindowOfAnotherProcess) {
    plat::testing::PeerProcess peer(WIN_PEER, {"--title", "Front"});
    // Skips other lines until one has the prefix; an empty line ends the search. Since skipped
    // lines are gone, finding "close" and then "destroy" also proves their order.
    auto next = [&](const std::string& prefix) {
        for (int i = 0; i < 20; ++i) {
            const std::string line = peer.line(10000);
            if (line.empty() || line.rfind(prefix, 0) == 0) return line;
        }
        return std::string();
    };
    // The window must exist before rcmd looks for the foreground one.
    ASSERT_EQ(next("ready").substr(0, 5), "ready");
    const std::string out = run({"--fake-router", "ex", "/$"});
    EXPECT_NE(out.find("status 0x00000000"), std::string::npos) << out;
    EXPECT_EQ(next("close"), "close");
    EXPECT_EQ(next("destroy"), "destroy");
    EXPECT_EQ(peer.wait(10000), 7);
}

}  // namespace
}  // namespace tvr::comserver::test
