// CmdDgramServer as a process on a free UDP port, with the recording
// settings router; socat as the remote host.
#include "reader_command_fixture.h"

#include "CmdDgramProtocol.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace cmddgram::test {
namespace {

using tvr::plat::testing::PeerProcess;

const std::string kBv = "1.3.6.1.4.1.32473.15.3.1.3.0";
const std::string kKc = "1.3.6.1.4.1.32473.15.12.1.0";

std::string setLine(const std::string& path, const std::string& value) {
    return "SET\t" + path + "\tInteger\t" + value;
}

// A UDP port nobody holds at the moment.
unsigned short freePort() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

class DgramServer : public tvr::comserver::test::ReaderCommandFixture {
protected:
    void SetUp() override {
        tvr::comserver::test::ReaderCommandFixture::SetUp();
        TVR_REQUIRE_PROGRAMS("socat");
    }
    void TearDown() override {
        if (server_ != nullptr) {
            ::kill(server_->pid(), SIGTERM);
            EXPECT_EQ(server_->waitExit(10000).value_or(-1), 0);
            server_.reset();
        }
        tvr::comserver::test::ReaderCommandFixture::TearDown();
    }
    // The router's answers, then the server on a free port.
    void start(const std::string& routerControl) {
        control(routerControl);
        clearJournal();
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, kSettingsKey, kPortValue, port_), ERROR_SUCCESS);
            server_ = std::make_unique<PeerProcess>(SERVER_PROGRAM, std::vector<std::string>{});
            ASSERT_TRUE(server_->started());
            const std::string line = server_->line(20000);
            if (line.find("listening on UDP port " + std::to_string(port_)) != std::string::npos) return;
            server_->wait(5000);  // the port was taken meanwhile: another
            server_.reset();
        }
        FAIL() << "the server did not start";
    }
    // Each request sent by a socat of its own, all at once; their replies.
    std::vector<std::string> exchange(const std::vector<std::string>& requests) {
        const auto dir = tvr::plat::deviceRoot() / "requests";
        std::filesystem::create_directories(dir);
        std::vector<std::unique_ptr<PeerProcess>> peers;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto file = dir / std::to_string(i);
            std::ofstream(file, std::ios::binary) << requests[i];
            peers.push_back(std::make_unique<PeerProcess>(
                "/bin/sh", std::vector<std::string>{"-c", "exec socat -t 3 - UDP:127.0.0.1:" + std::to_string(port_) +
                                                              " < '" + file.string() + "'"}));
        }
        std::vector<std::string> replies;
        for (auto& p : peers) {
            replies.push_back(p->readAll(20000));
            p->wait(5000);
        }
        return replies;
    }

    std::unique_ptr<PeerProcess> server_;
    unsigned short port_ = 0;
};

TEST_F(DgramServer, RequestsGetTheRepliesOfTheProtocol) {
    const std::string value1020(1020, '7');
    start("answer\t" + kBv + "\t7\nanswer\t" + kKc + "\t0\n");
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"CG$+BV", "Cg$+BV7"},
        {"CG$+BVKC", "Cg$+BV7KC0"},
        {"CQ$+BV", "NZ4"},
        {"CGBV", "NZ4"},
        {"CG$-BV", "NZ4"},
        {"cs$+BV1", "NZ4"},
        {"C", "NZ4"},
        {"CS$+BV1", "Cs$+BV1"},
        {"CS0123", "Cs0123"},  // data, not a command: success all the same
        {"CG$+B", "NZ$+3"},
        // Commands kept for the device's own inputs: refused for the network.
        {"CS//\\Windows\\tvrregsvr.exe", "NZ5"},
        {"CS/$", "NZ5"},
        {"CS%%X1,\\Flash File Store\\x.txt", "NZ5"},
        {"CS.%", "NZ5"},
        {"CS-.", "NZ5"},
        {"CS.+", "NZ5"},
        {"CS%.", "NZ5"},
        // Text ends at a NUL.
        {std::string("CS$+BV1\0KC0", 11), "Cs$+BV1"},
        {std::string("CS\xFF\x80z", 5), std::string("Cs\xFF\x80z", 5)},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases) requests.push_back(c.request);
    const auto replies = exchange(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], cases[i].reply) << "request " << i;
    // Only the two accepted sets reached the router; nothing else ran.
    std::vector<std::string> sets;
    for (const std::string& line : journal())
        if (line.rfind("SET", 0) == 0) sets.push_back(line);
    EXPECT_EQ(sets, (std::vector<std::string>{setLine(kBv, "1"), setLine(kBv, "1")}));
}

TEST_F(DgramServer, LongAnswersAreCutOrRefused) {
    // "BV" and the value: 1022 bytes fit the interpreter's buffer and are
    // cut to 1020; 1500 bytes do not fit and fail.
    start("answer\t" + kBv + "\t" + std::string(1020, 'a') + "\nanswer\t" + kKc + "\t" + std::string(1498, 'b') +
          "\n");
    const auto replies = exchange({"CG$+BV", "CG$+KC"});
    EXPECT_EQ(replies[0], "Cg$+BV" + std::string(1018, 'a'));
    EXPECT_EQ(replies[1], "NZ$+1");
}

TEST_F(DgramServer, DatagramsOfTheLimitAreProcessedWholeAndLongerOnesCut) {
    start("");
    // Over 601 bytes a request is data: echoed whole, up to its last byte.
    const std::string full = "CS" + std::string(1021, 'x') + "Z";
    const std::string over = "CS" + std::string(1021, 'y') + "Q" + std::string(76, 'w');
    const auto replies = exchange({full, over});
    ASSERT_EQ(full.size(), 1024u);
    EXPECT_EQ(replies[0], "Cs" + std::string(1021, 'x') + "Z");
    EXPECT_EQ(replies[1], "Cs" + std::string(1021, 'y') + "Q");
}

TEST_F(DgramServer, AnEmptyDatagramGetsNoReply) {
    start("");
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    ASSERT_EQ(::sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    ASSERT_EQ(::sendto(s, "CQ", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 2);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    char reply[64] = {};
    EXPECT_EQ(::recv(s, reply, sizeof(reply), 0), 3);
    EXPECT_EQ(std::string(reply), "NZ4");
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "a second reply";
    ::close(s);
}

TEST(DgramErrors, StatusesMapToTheProtocolsNumbers) {
    struct Case {
        DWORD status;
        int query;
        int command;
    };
    const Case cases[] = {
        {0xC1470000, 1, 2}, {0xC1470001, 1, 3}, {0xC1470002, 3, 1}, {0xC1470003, 2, 2}, {0xC1470004, 1, 5},
        {0xC1470007, 1, 6}, {0xC1470008, 1, 7}, {0xC1470017, 1, 1}, {0x80004005, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(queryError(static_cast<HRESULT>(c.status)), c.query) << std::hex << c.status;
        EXPECT_EQ(commandError(static_cast<HRESULT>(c.status)), c.command) << std::hex << c.status;
    }
}

}  // namespace
}  // namespace cmddgram::test
