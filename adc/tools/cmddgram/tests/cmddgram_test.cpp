// CmdDgramServer as a process on a free UDP port, with the recording
// settings router; socat as the remote host.
#include "reader_command_fixture.h"

#include "CmdDgramProtocol.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"

#include "TVREventLog.h"

#include "tvr/platform/device_clock.h"
#include "tvr/platform/strings.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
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
    // The router's answers, then the server on a free port (in the network
    // namespace given, when one is).
    void start(const std::string& routerControl, const std::string& netns = "") {
        control(routerControl);
        clearJournal();
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, kSettingsKey, kPortValue, port_), ERROR_SUCCESS);
            if (netns.empty())
                server_ = std::make_unique<PeerProcess>(SERVER_PROGRAM, std::vector<std::string>{});
            else
                server_ = std::make_unique<PeerProcess>(
                    "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", netns, SERVER_PROGRAM});
            ASSERT_TRUE(server_->started());
            const std::string line = server_->line(20000);
            if (line.find("listening on UDP port " + std::to_string(port_)) != std::string::npos) return;
            server_->wait(5000);  // the port was taken meanwhile: another
            server_.reset();
        }
        FAIL() << "the server did not start";
    }
    void stop() {
        if (server_ == nullptr) return;
        ::kill(server_->pid(), SIGTERM);
        EXPECT_EQ(server_->waitExit(10000).value_or(-1), 0);
        server_.reset();
    }
    // Each request sent by a socat of its own, all at once; their replies.
    // From the network namespace `from` to `address` when given.
    std::vector<std::string> exchange(const std::vector<std::string>& requests, const std::string& from = "",
                                      const std::string& address = "127.0.0.1") {
        const auto dir = tvr::plat::deviceRoot() / "requests";
        std::filesystem::create_directories(dir);
        std::vector<std::unique_ptr<PeerProcess>> peers;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto file = dir / std::to_string(i);
            std::ofstream(file, std::ios::binary) << requests[i];
            const std::string prefix = from.empty() ? "" : "ip netns exec " + from + " ";
            peers.push_back(std::make_unique<PeerProcess>(
                "/bin/sh", std::vector<std::string>{"-c", "exec " + prefix + "socat -t 3 - UDP:" + address + ":" +
                                                              std::to_string(port_) + " < '" + file.string() + "'"}));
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

// Two network namespaces of the test's own joined by a veth pair: the
// server's host and a management station or intruder elsewhere on the
// network. Needs root and ip(8).
class TwoHosts {
public:
    TwoHosts() {
        const int n = static_cast<int>(::getpid() % 200) + 20;
        server = "tvrcs" + std::to_string(::getpid());
        station = server + "p";
        serverAddress = "10.231." + std::to_string(n) + ".1";
        stationAddress = "10.231." + std::to_string(n) + ".2";
        network = "10.231." + std::to_string(n) + ".0/30";
        const std::string veth = "tvcs" + std::to_string(::getpid());
        const std::string steps[] = {
            "ip netns add " + server,
            "ip netns add " + station,
            "ip link add " + veth + "a netns " + server + " type veth peer name " + veth + "b netns " + station,
            "ip -n " + server + " addr add " + serverAddress + "/30 dev " + veth + "a",
            "ip -n " + station + " addr add " + stationAddress + "/30 dev " + veth + "b",
            "ip -n " + server + " link set " + veth + "a up",
            "ip -n " + station + " link set " + veth + "b up",
            "ip -n " + server + " link set lo up",
        };
        for (const std::string& step : steps) {
            if (std::system((step + " 2>/dev/null").c_str()) != 0) {
                failed = step;
                return;
            }
        }
    }
    ~TwoHosts() {
        // Deleting a namespace deletes its end of the veth pair, and so both.
        std::system(("ip netns del " + server + " 2>/dev/null").c_str());
        std::system(("ip netns del " + station + " 2>/dev/null").c_str());
    }
    std::string server, station, serverAddress, stationAddress, network;
    std::string failed;  // the step that did not work
};

#define TVR_REQUIRE_NETNS(hosts)                                                              \
    do {                                                                                      \
        if (!(hosts).failed.empty()) {                                                        \
            if (tvr::plat::testing::RunningInCi()) FAIL() << "cannot make test hosts: " << (hosts).failed; \
            GTEST_SKIP() << "cannot make test hosts (root and ip(8) needed): " << (hosts).failed; \
        }                                                                                     \
    } while (0)

// The texts the server logged under a code, read from `cursor` on.
std::vector<std::string> loggedTexts(LONG& cursor, DWORD code) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor);
        if (status == EVTLOG_I_NO_RECORD) break;
        DWORD recorded = 0;
        std::memcpy(&recorded, r.payload + 8, 4);
        if (status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT && recorded == code)
            out.emplace_back(reinterpret_cast<const char*>(r.payload + 12));
    }
    return out;
}

void passAllEvents() {
    EvtLogFilterPair pairs[1] = {{0x170, 0xF}};
    DWORD codes[1] = {0};
    TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 0, 0xF, codes, 0);
}

std::vector<std::string> setsIn(const std::vector<std::string>& journal) {
    std::vector<std::string> sets;
    for (const std::string& line : journal)
        if (line.rfind("SET", 0) == 0) sets.push_back(line);
    return sets;
}

// Commands from another host are refused until its network is listed;
// queries are answered to anyone, cut to three times the request for an
// unlisted one.
TEST_F(DgramServer, CommandsFromTheNetworkNeedTheSenderListed) {
    TVR_REQUIRE_PROGRAMS("ip");
    TwoHosts hosts;
    TVR_REQUIRE_NETNS(hosts);
    passAllEvents();
    LONG cursor = -1;
    loggedTexts(cursor, 0);
    const std::string longValue(600, 'v');
    start("answer\t" + kBv + "\t7\nanswer\t" + kKc + "\t" + longValue + "\n", hosts.server);
    auto replies = exchange({"CS$+BV1", "CG$+BV", "CG$+KC", "CS/$"}, hosts.station, hosts.serverAddress);
    EXPECT_EQ(replies[0], "NZ5");
    EXPECT_EQ(replies[1], "Cg$+BV7");
    EXPECT_EQ(replies[2], ("Cg$+KC" + longValue).substr(0, 3 * 6)) << "at most three times the request";
    EXPECT_EQ(replies[3], "NZ5");
    EXPECT_TRUE(setsIn(journal()).empty());
    const auto refused = loggedTexts(cursor, kEventRefusedSender);
    ASSERT_EQ(refused.size(), 1u) << "one record a minute for a sender";
    EXPECT_NE(refused[0].find(hosts.stationAddress), std::string::npos) << refused[0];
    // The server's own loopback is listed by default.
    {
        replies = exchange({"CS$+BV1"}, hosts.server, "127.0.0.1");
        EXPECT_EQ(replies[0], "Cs$+BV1");
    }
    stop();

    // The station's network listed, among an entry that is no network.
    std::u16string listed;
    for (const std::string& entry : {std::string("127.0.0.1"), std::string("bogus/99"), hosts.network})
        listed += tvr::str::fromUtf8(entry) + u'\0';
    listed += u'\0';
    ASSERT_EQ(setValue(HKEY_LOCAL_MACHINE, kSettingsKey, kAllowedSendersValue, REG_MULTI_SZ, listed.data(),
                       static_cast<DWORD>(listed.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
    start("answer\t" + kBv + "\t7\nanswer\t" + kKc + "\t" + longValue + "\n", hosts.server);
    replies = exchange({"CS$+BV1", "CG$+KC"}, hosts.station, hosts.serverAddress);
    EXPECT_EQ(replies[0], "Cs$+BV1");
    EXPECT_EQ(replies[1], "Cg$+KC" + longValue);
    EXPECT_EQ(setsIn(journal()), (std::vector<std::string>{setLine(kBv, "1")}));
    const auto bad = loggedTexts(cursor, kEventBadSenderEntry);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_NE(bad[0].find("bogus/99"), std::string::npos) << bad[0];
}

// A UDP socket of its own on loopback, talking to the server.
class Station {
public:
    explicit Station(unsigned short port) : s_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(port);
    }
    ~Station() { ::close(s_); }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    void send(const std::string& request) {
        ASSERT_EQ(::sendto(s_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof(to_)),
                  static_cast<ssize_t>(request.size()));
    }
    // The next reply, or nothing within the bound (host time: the server
    // answers these without waiting on the device clock).
    std::optional<std::string> reply(int boundMs) {
        pollfd p{s_, POLLIN, 0};
        if (::poll(&p, 1, boundMs) != 1) return std::nullopt;
        char buffer[2048];
        const ssize_t n = ::recv(s_, buffer, sizeof(buffer), 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<std::size_t>(n)));
    }

private:
    int s_;
    sockaddr_in to_{};
};

// The real settings router with its agent down (nothing listens on the
// agent's port): a request for the router is answered "NZ" once the
// router's first wait has passed on the device clock, not after its
// retries, and a request that needs no router is answered meanwhile.
TEST_F(DgramServer, RouterRequestsAnswerNZAfterTheFirstWaitWhenTheAgentIsDown) {
    HMODULE broker = LoadLibraryW(u"SettingsBroker.dll");
    ASSERT_NE(broker, nullptr);
    ASSERT_EQ(tvr::com::test::callExport(broker, "DllRegisterServer"), S_OK);
    const DWORD agentPort = freePort();
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", agentPort),
              ERROR_SUCCESS);
    passAllEvents();
    LONG cursor = -1;
    loggedTexts(cursor, 0);
    start("");
    // Virtual time once the server is up: its start waits on host time.
    tvr::plat::DeviceTestClock clock;
    Station command(port_), other(port_), query(port_);
    command.send("CS$+BV1");
    // The server waits for the router's answer on the device clock.
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
        for (const auto& sleeper : clock.sleepers())
            if (sleeper.pid == static_cast<DWORD>(server_->pid()) && sleeper.timeoutMs == kRouterAnswerMs) waiting = true;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << "no wait for the router";
    // A query behind the command; the answer to what follows shows that the
    // server has taken both.
    query.send("CG$+BV");
    other.send("CQ");
    EXPECT_EQ(other.reply(20000).value_or("<none>"), "NZ4") << "held behind the router";
    EXPECT_FALSE(query.reply(0).has_value()) << "answered before the router's wait";
    EXPECT_FALSE(command.reply(0).has_value()) << "answered before the router's wait";
    clock.advance(kRouterAnswerMs);
    EXPECT_EQ(command.reply(20000).value_or("<none>"), "NZ1");
    EXPECT_EQ(query.reply(20000).value_or("<none>"), "NZ$+1");
    EXPECT_FALSE(loggedTexts(cursor, kEventRouterLate).empty());
    stop();
    FreeLibrary(broker);
}

TEST(DgramSenders, EntriesAreAddressesOrNetworks) {
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t address, mask;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001, 0xFFFFFFFF},    {"10.1.2.3/8", true, 0x0A000000, 0xFF000000},
        {"0.0.0.0/0", true, 0, 0},                       {"192.0.2.255/32", true, 0xC00002FF, 0xFFFFFFFF},
        {"256.0.0.1", false, 0, 0},                      {"1.2.3", false, 0, 0},
        {"1.2.3.4/33", false, 0, 0},                     {"1.2.3.4/", false, 0, 0},
        {"1.2.3.4x", false, 0, 0},                       {"01.2.3.4.5", false, 0, 0},
        {"0001.2.3.4", false, 0, 0},                     {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto n = parseSenderNetwork(c.text);
        ASSERT_EQ(n.has_value(), c.valid) << c.text;
        if (!n) continue;
        EXPECT_EQ(n->address, c.address) << c.text;
        EXPECT_EQ(n->mask, c.mask) << c.text;
    }
    const SenderList list = parseSenderList("127.0.0.0/8, 198.51.100.0/24 nonsense\t192.0.2.7");
    EXPECT_EQ(list.networks.size(), 3u);
    EXPECT_EQ(list.refused, (std::vector<std::string>{"nonsense"}));
    EXPECT_TRUE(list.contains(0x7F123456));
    EXPECT_TRUE(list.contains(0xC6336409));
    EXPECT_TRUE(list.contains(0xC0000207));
    EXPECT_FALSE(list.contains(0xC0000208));
    EXPECT_FALSE(list.contains(0x0A000001));
    EXPECT_TRUE(parseSenderList(kDefaultAllowedSenders).contains(0x7F000001));
    EXPECT_FALSE(parseSenderList(kDefaultAllowedSenders).contains(0x0A000001));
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
