// The demo agent over the engine against net-snmp's tools: gets, walks of
// every kind in strictly increasing order, bulk gets and sets with every
// type letter, through a relay that records each exchange; tshark then
// reads the recording and finds nothing malformed, and pyasn1 reads every
// answer strictly.
#include "tvr/platform/testing/peer_process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;

// The chain exits 0 only when each link succeeds, so one missing program or a failed pyasn1 import
// makes this false. snmpget stands for the whole net-snmp tool set.
bool peersPresent() {
    return std::system("command -v snmpget >/dev/null && command -v tshark >/dev/null && command -v text2pcap >/dev/null"
                       " && python3 -c 'import pyasn1' 2>/dev/null") == 0;
}

// Port 0 in the zeroed address makes the kernel pick a free port, and getsockname writes the
// number it chose back into `at`. The caller owns the descriptor.
int boundSocket(sockaddr_in& at) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t n = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n);
    return fd;
}

// The socket is closed before returning because the agent has to bind the same number itself.
int freePort() {
    sockaddr_in at;
    const int fd = boundSocket(at);
    close(fd);
    return ntohs(at.sin_port);
}

// Forwards the tools' datagrams to the agent and the answers back, keeping
// a copy of every packet. The tools wait for each answer (-r 0), so the
// recording alternates request and answer.
class Relay {
public:
    // The thread starts last: run() uses both sockets and agent_ without a lock, so they must be
    // set before it and stay unchanged afterwards.
    explicit Relay(int agentPort) {
        front_ = boundSocket(frontAt_);
        back_ = boundSocket(backAt_);
        agent_ = {};
        agent_.sin_family = AF_INET;
        agent_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        agent_.sin_port = htons(static_cast<std::uint16_t>(agentPort));
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: run() must have left its loop before the sockets it polls are closed. An
    // idle thread sees stop_ within one 50 ms poll timeout.
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(front_);
        close(back_);
    }
    int port() const { return ntohs(frontAt_.sin_port); }
    // Returns a copy taken under the lock, because the relay thread may still be appending.
    std::vector<std::vector<std::uint8_t>> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }

private:
    // `client` holds the sender of the latest request, and an answer goes to that address. This
    // works for one tool at a time; two tools running at once could get each other's answers.
    void run() {
        sockaddr_in client{};
        std::uint8_t buf[65536];
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // recvfrom overwrites the length, so it is set again for each datagram.
                socklen_t n = sizeof client;
                const ssize_t got = recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &n);
                if (got > 0) {
                    keep(buf, got);
                    // Sending from back_ makes the agent answer to back_'s port, which brings the
                    // answer through the relay instead of straight to the tool.
                    sendto(back_, buf, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&agent_), sizeof agent_);
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t got = recv(back_, buf, sizeof buf, 0);
                if (got > 0) {
                    // The copy is stored before the answer is passed on. The tool may exit as soon
                    // as it has the answer, and checkRecording() may then read the packets at
                    // once.
                    keep(buf, got);
                    sendto(front_, buf, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                }
            }
        }
    }
    void keep(const std::uint8_t* b, ssize_t n) {
        std::lock_guard lock(mutex_);
        packets_.emplace_back(b, b + n);
    }

    // front_ faces the tools and back_ faces the agent.
    int front_, back_;
    sockaddr_in frontAt_{}, backAt_{}, agent_{};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> packets_;
    std::thread thread_;
};

// `code` is the exit status, or -1 when the pipe could not be opened or the shell did not exit
// normally.
struct Outcome {
    int code;
    std::string out;
};

// The command's output; with `errors`, its error output as well.
Outcome shell(const std::string& command, bool errors = true) {
    Outcome r{-1, {}};
    FILE* p = popen((command + (errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // Reads to end of file before pclose, so a command with much output is neither blocked on a
    // full pipe nor cut off.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Blank lines are dropped, so the number of elements can be compared with a number of packets or
// variables.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Each test gets an agent process and a relay of its own, so values set in one test are not seen
// in another and every recording starts with a request.
class NetSnmpPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peersPresent()) {
            // Missing tools fail the test under CI and skip it elsewhere. Both macros return from
            // SetUp, which leaves relay_ null.
            if (std::getenv("CI")) FAIL() << "net-snmp tools, tshark, text2pcap or python3-pyasn1 missing";
            GTEST_SKIP() << "net-snmp tools, tshark, text2pcap or python3-pyasn1 missing";
        }
        const int port = freePort();
        demo_ = std::make_unique<PeerProcess>(DEMO, std::vector<std::string>{"--port", std::to_string(port)});
        // The agent prints this line only after its bind succeeded, so no request can be sent
        // before its socket exists.
        ASSERT_EQ(demo_->line(5000), "listening " + std::to_string(port));
        relay_ = std::make_unique<Relay>(port);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, hence the null check. The recording
        // is examined only if the test body has passed.
        if (relay_ && !HasFailure()) checkRecording();
    }

    // Builds a shell command line, so callers must quote values that hold spaces. With -m '' no
    // MIB modules are loaded and -On prints numeric OIDs, which the expected texts rely on. Sets
    // need the read-write community.
    std::string tool(const std::string& name, const std::string& version, const std::string& args) {
        const std::string community = name == "snmpset" ? "private" : "public";
        return name + " -v" + version + " -c " + community + " -m '' -On -t 2 -r 0 127.0.0.1:" +
               std::to_string(relay_->port()) + " " + args;
    }

    // Every recorded packet as a pcap through text2pcap, read by tshark:
    // no malformed packet and no expert warning.
    void checkRecording() {
        const fs::path dir = fs::temp_directory_path() / ("snmpengine-peer-" + std::to_string(getpid()));
        fs::create_directories(dir);
        {
            // The inner scope closes the stream, so the dump is fully written before text2pcap
            // opens it.
            std::ofstream dump(dir / "dump.txt");
            for (const auto& p : relay_->packets()) {
                for (std::size_t i = 0; i < p.size(); ++i) {
                    char cell[24];
                    // Starts a new row with its hex offset every 16 bytes. A 20-byte packet gives
                    // row 000000 with 16 bytes and row 000010 with 4. Offset 0 tells text2pcap
                    // that a new packet begins.
                    if (i % 16 == 0) {
                        std::snprintf(cell, sizeof cell, "%s%06zx", i ? "\n" : "", i);
                        dump << cell;
                    }
                    std::snprintf(cell, sizeof cell, " %02x", p[i]);
                    dump << cell;
                }
                dump << "\n";
            }
        }
        const std::string d = dir.string();
        // Only the payloads were recorded, so text2pcap adds made-up headers. UDP port 161 is what
        // makes tshark read them as SNMP, and requests and answers get the same ports.
        ASSERT_EQ(shell("text2pcap -q -u 50000,161 " + d + "/dump.txt " + d + "/dump.pcap").code, 0);
        // tshark prints one summary line per packet. Its error output is left out, since a notice
        // there would be counted as a packet.
        const Outcome all = shell("tshark -r " + d + "/dump.pcap", false);
        EXPECT_EQ(lines(all.out).size(), relay_->packets().size()) << all.out;
        const Outcome bad = shell("tshark -r " + d + "/dump.pcap -Y '_ws.malformed || _ws.expert.severity >= warning'", false);
        // The exit status is checked as well because a tshark that failed to run would also leave
        // the output empty.
        EXPECT_EQ(bad.code, 0);
        EXPECT_EQ(bad.out, "");
        fs::remove_all(dir);

        // Every answer (the odd packets) read strictly by pyasn1.
        std::string args;
        const auto packets = relay_->packets();
        std::size_t answers = 0;
        // Index 0 is a request and index 1 its answer, so four packets give the answers 1 and 3
        // and a count of 2. Each answer becomes one hex argument for the script.
        for (std::size_t i = 1; i < packets.size(); i += 2, ++answers) {
            args += ' ';
            for (std::uint8_t b : packets[i]) {
                char cell[4];
                std::snprintf(cell, sizeof cell, "%02x", b);
                args += cell;
            }
        }
        const Outcome strict = shell("python3 " STRICT_SCRIPT + args);
        EXPECT_EQ(strict.code, 0) << strict.out;
        // The script must print one line per answer, so an answer it passed over in silence is
        // noticed too.
        EXPECT_EQ(lines(strict.out).size(), answers) << strict.out;
    }

    std::unique_ptr<PeerProcess> demo_;
    // Declared after demo_ and so destroyed first: forwarding stops before the agent's process
    // object goes.
    std::unique_ptr<Relay> relay_;
};

// Each walk line as "OID = value"; the walk's ordering check is net-snmp's
// own (no -Cc), so an ordering fault fails the tool.
TEST_F(NetSnmpPeer, WalksOfEveryKindGiveTheSameSequence) {
    const Outcome v2 = shell(tool("snmpwalk", "2c", ".1"));
    const Outcome v1 = shell(tool("snmpwalk", "1", ".1"));
    const Outcome bulk10 = shell(tool("snmpbulkwalk", "2c", "-Cr10 .1"));
    // 50 repetitions ask for more than the view holds, so this walk runs past the end within a
    // request, while 10 needs several requests.
    const Outcome bulk50 = shell(tool("snmpbulkwalk", "2c", "-Cr50 .1"));
    ASSERT_EQ(v2.code, 0) << v2.out;
    ASSERT_EQ(v1.code, 0) << v1.out;
    ASSERT_EQ(bulk10.code, 0) << bulk10.out;
    ASSERT_EQ(bulk50.code, 0) << bulk50.out;
    auto stable = [](const std::string& out) {
        std::vector<std::string> r;
        for (auto& l : lines(out))
            // sysUpTime moves; the end of the view is told differently by version.
            if (l.find(".1.3.6.1.2.1.1.3.0 ") != 0 && l.find("No more variables") == std::string::npos &&
                l != "End of MIB")
                r.push_back(l);
        return r;
    };
    const auto expected = stable(v2.out);
    // The count holds for an agent started without --leaves and leaves out sysUpTime. It has to
    // change whenever the demo tree gains or loses a variable.
    EXPECT_EQ(expected.size(), 30u) << v2.out;
    EXPECT_EQ(stable(bulk10.out), expected);
    EXPECT_EQ(stable(bulk50.out), expected);
    // v1 walks over the Counter64.
    std::vector<std::string> noBig;
    for (auto& l : expected)
        if (l.find("Counter64") == std::string::npos) noBig.push_back(l);
    EXPECT_EQ(stable(v1.out), noBig);
}

TEST_F(NetSnmpPeer, GetsAndBulkGetsAnswerAsTheVersionSays) {
    Outcome r = shell(tool("snmpget", "1", ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.5.0"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.5.0 = STRING: \"demo\""), std::string::npos) << r.out;
    // In v1 one bad name fails the whole request, and the tool takes the name it reports from the
    // error index in the answer.
    r = shell(tool("snmpget", "1", ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.99.0"));
    EXPECT_NE(r.out.find("noSuchName"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed object: .1.3.6.1.2.1.1.99.0"), std::string::npos) << r.out;
    // v2c answers each name separately. Nothing exists under 99, so the object is missing;
    // sysDescr exists but has only instance 0, so for .1.1 the instance is missing.
    r = shell(tool("snmpget", "2c", ".1.3.6.1.2.1.1.99.0 .1.3.6.1.2.1.1.1.1"));
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.99.0 = No Such Object"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.1.1 = No Such Instance"), std::string::npos) << r.out;
    // Row 5 of column 3 is the last variable of the view while no extra leaves are served, so
    // nothing follows it.
    r = shell(tool("snmpgetnext", "2c", ".1.3.6.1.4.1.32473.99.2.1.3.5"));
    EXPECT_NE(r.out.find("No more variables left"), std::string::npos) << r.out;
    r = shell(tool("snmpbulkget", "2c", "-Cn1 -Cr5 .1.3.6.1.2.1.1.1 .1.3.6.1.4.1.32473.99.2.1.1"));
    EXPECT_EQ(r.code, 0) << r.out;
    const auto got = lines(r.out);
    // -Cn1 takes one successor of the first name and -Cr5 five of the second: 1 + 5 = 6 lines. The
    // last is therefore row 5 of column 1.
    ASSERT_EQ(got.size(), 6u) << r.out;
    EXPECT_EQ(got[0].rfind(".1.3.6.1.2.1.1.1.0 = ", 0), 0u);
    EXPECT_EQ(got[5].rfind(".1.3.6.1.4.1.32473.99.2.1.1.5 = INTEGER: 5", 0), 0u);
}

struct SetCase {
    const char* leaf;
    const char* type;
    const char* value;
    const char* v2;  // expected text in the v2c output
    // Expected text in the v1 output. v1 has fewer error codes, so wrongType, wrongLength and
    // wrongValue appear as badValue, and notWritable and noCreation as noSuchName.
    const char* v1;
};

TEST_F(NetSnmpPeer, SetsWithEveryTypeLetterGiveTheRightStatuses) {
    const std::string w = ".1.3.6.1.4.1.32473.99.1.";
    const SetCase cases[] = {
        {"1.0", "i", "5", "INTEGER: 5", "INTEGER: 5"},
        {"1.0", "i", "50", "wrongValue", "badValue"},
        {"2.0", "u", "7", "Gauge32: 7", "Gauge32: 7"},
        {"3.0", "t", "100", "Timeticks: (100)", "Timeticks: (100)"},
        {"4.0", "a", "10.1.2.3", "IpAddress: 10.1.2.3", "IpAddress: 10.1.2.3"},
        {"5.0", "o", ".1.3.6.1.4", "OID: .1.3.6.1.4", "OID: .1.3.6.1.4"},
        {"6.0", "s", "abc", "STRING: \"abc\"", "STRING: \"abc\""},
        {"6.0", "s", "'much too long'", "wrongLength", "badValue"},
        {"6.0", "x", "'41 42'", "STRING: \"AB\"", "STRING: \"AB\""},
        {"6.0", "d", "65.66", "STRING: \"AB\"", "STRING: \"AB\""},
        {"6.0", "b", "1", "STRING:", "STRING:"},
        {"6.0", "i", "1", "wrongType", "badValue"},
        {"1.0", "n", "", "wrongType", "badValue"},
        {"7.0", "U", "5", "UInt64: 5", "UInt64: 5"},
        {"7.0", "I", "-5", "Int64: -5", "Int64: -5"},
        {"7.0", "F", "1.5", "Float: 1.5", "Float: 1.5"},
        {"7.0", "D", "2.5", "Opaque:", "Opaque:"},
        {"9.0", "i", "1", "notWritable", "noSuchName"},
        {"10.0", "i", "1", "noCreation", "noSuchName"},
        {"1.3.6.1.6.1.0", "i", "1", "notWritable", "noSuchName"},
        {"1.1", "i", "1", "noCreation", "noSuchName"},
    };
    for (const SetCase& c : cases) {
        for (const char* version : {"2c", "1"}) {
            // A leaf is taken as a full OID when its second and third characters are ".3":
            // "1.3.6.1.6.1.0" only gets a leading dot, while "1.0" is appended to the group's
            // prefix. A new relative leaf such as "1.3" would be taken for a full OID.
            const std::string leaf = c.leaf[1] == '.' && c.leaf[2] == '3' ? std::string(".") + c.leaf : w + c.leaf;
            // An empty value is passed as '' so that snmpset still receives its OID, type and
            // value triple.
            const std::string args = leaf + " " + c.type + " " + (*c.value ? c.value : "''");
            SCOPED_TRACE(std::string("-v") + version + " " + args);
            const Outcome r = shell(tool("snmpset", version, args));
            // The output is compared and not the exit status, because many cases expect a refusal.
            EXPECT_NE(r.out.find(version[0] == '2' ? c.v2 : c.v1), std::string::npos) << r.out;
        }
    }
}

// The first two varbinds are acceptable alone, and the third gives a string to an unsigned leaf.
// The agent is fresh, so the later get must still show the starting values 1 and "eight", not 9
// and "new".
TEST_F(NetSnmpPeer, ASetWhoseThirdVarbindFailsChangesNothing) {
    const std::string w = ".1.3.6.1.4.1.32473.99.1.";
    const Outcome r = shell(tool("snmpset", "2c", w + "1.0 i 9 " + w + "6.0 s new " + w + "2.0 s wrong"));
    EXPECT_NE(r.out.find("wrongType"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed object: " + w + "2.0"), std::string::npos) << r.out;
    const Outcome after = shell(tool("snmpget", "2c", w + "1.0 " + w + "6.0"));
    EXPECT_NE(after.out.find("INTEGER: 1"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("STRING: \"eight\""), std::string::npos) << after.out;
}

}  // namespace
