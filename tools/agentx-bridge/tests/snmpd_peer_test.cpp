// Our sub-agent sessions behind net-snmp's snmpd as the AgentX master,
// through agentx-bridge: subagent-demo processes serve gets, walks, bulk
// walks and sets to the net-snmp tools, register ranges, meet a duplicate
// registration, send a trap to snmptrapd and close; once in little-endian
// over a unix socket, once in network byte order over TCP, whose dump
// tshark reads.
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/snmpengine/agentx.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;

// The tests give their demos children of this subtree, .1 to .4, and build the expected OIDs by
// appending to it.
const char* kSubtree = "1.3.6.1.4.1.32473.99";

// A port of 127.0.0.1 that was free a moment ago.
int freePort(int type) {
    // The type must match the later use, because UDP and TCP ports are separate: a number free for
    // one may be taken for the other.
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname() then
    // reads back. The socket is closed again so that the program under test can bind the number.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Drops blank lines, so the size of the result counts lines with content: "a\n\nb\n" gives 2.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// "1.3.6.x.y" as numbers, for ordering.
std::vector<unsigned long> subIds(const std::string& dotted) {
    // Numbers are needed because text would put "10" before "9". The leading dot of net-snmp's
    // output is cut off, since it would yield an empty first part on which std::stoul throws:
    // ".1.3.10" becomes {1, 3, 10}.
    std::vector<unsigned long> ids;
    std::istringstream in(dotted[0] == '.' ? dotted.substr(1) : dotted);
    for (std::string part; std::getline(in, part, '.');) ids.push_back(std::stoul(part));
    return ids;
}

// One PDU of the bridge's dump: 'O' to the master, 'I' from it.
struct Dumped {
    char direction;
    tvr::agentx::Pdu pdu;
};

// Reads back what the bridge's Dump writes: a direction line, hex lines and a "#" line. A PDU is
// complete only when the next direction line or the end of the file is reached, hence the last
// flush() after the loop. A file that cannot be opened gives an empty result.
std::vector<Dumped> readDump(const fs::path& path) {
    std::vector<Dumped> out;
    std::ifstream in(path);
    char direction = 0;
    std::vector<std::uint8_t> bytes;
    auto flush = [&] {
        // A direction of 0 means no PDU has begun, as before the first direction line or in an
        // empty file.
        if (direction == 0) return;
        Dumped d{direction, {}};
        EXPECT_EQ(tvr::agentx::decode(bytes, d.pdu), tvr::agentx::Status::Ok);
        out.push_back(d);
        bytes.clear();
        direction = 0;
    };
    for (std::string line; std::getline(in, line);) {
        if (line == "O" || line == "I") {
            flush();
            direction = line[0];
        } else if (!line.empty() && line[0] != '#') {
            // Cuts off the offset up to the first space, so "000010 01 0d" adds the bytes 0x01 and
            // 0x0d.
            std::istringstream fields(line.substr(line.find(' ') + 1));
            for (std::string b; fields >> b;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        }
    }
    flush();
    return out;
}

// Runs snmpd, the bridge and the demos as separate processes for one test. The parameter picks the
// variant: false is little-endian over a unix socket, true is network byte order over TCP.
class SnmpdPeer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        for (const char* p : {"/usr/sbin/snmpd", "/usr/sbin/snmptrapd", "/usr/bin/snmpget", "/usr/bin/snmpwalk",
                              "/usr/bin/snmpbulkwalk", "/usr/bin/snmpset", "/usr/bin/text2pcap", "/usr/bin/tshark"}) {
            if (fs::exists(p)) continue;
            // A missing tool fails the test in CI, where a skip could go unnoticed, and skips it
            // elsewhere. Both macros return from SetUp(), so nothing has been started by then.
            if (std::getenv("CI") != nullptr) FAIL() << p << " is missing (tools/install-deps)";
            GTEST_SKIP() << p << " is missing (tools/install-deps)";
        }
        tvr::plat::testing::useShortServerGrace();
        dir_ = root_.path() / "peers";
        fs::create_directories(dir_);
        network_ = GetParam();
        snmpPort_ = freePort(SOCK_DGRAM);
        trapPort_ = freePort(SOCK_DGRAM);
        agentxPort_ = freePort(SOCK_STREAM);
        // The same text serves as snmpd's agentXSocket and as the bridge's endpoint argument, so
        // both sides are sure to mean the same socket.
        socket_ = network_ ? "tcp:127.0.0.1:" + std::to_string(agentxPort_) : "unix:" + (dir_ / "agentx.sock").string();
        {
            // The inner block closes both files, and so writes them out, before snmpd is started
            // and reads its own. The "public" community can only read; sets need "private".
            std::ofstream conf(dir_ / "snmpd.conf");
            conf << "master agentx\nagentXSocket " << socket_ << "\nagentXTimeout 3\n"
                 << "rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n"
                 << "trap2sink 127.0.0.1:" << trapPort_ << " public\n";
            std::ofstream trapConf(dir_ / "snmptrapd.conf");
            trapConf << "disableAuthorization yes\n";
        }
        // With -f and -Lo it stays in the foreground and logs to stdout, where waitFor() finds the
        // version line. -C with -c limits it to the configuration written above.
        snmpd_ = std::make_unique<PeerProcess>(
            "/usr/sbin/snmpd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", (dir_ / "snmpd.conf").string(), "-I", "-smux", "-M", "/nonexistent",
                                     "udp:127.0.0.1:" + std::to_string(snmpPort_)},
            env());
        ASSERT_TRUE(waitFor(*snmpd_, "NET-SNMP version")) << "snmpd did not start";
        bridge_ = std::make_unique<PeerProcess>(
            BRIDGE, std::vector<std::string>{"--dump", (dir_ / "dump.txt").string(), socket_}, env());
        // The bridge prints this line after it has created AGENTX_MASTER, so a demo started from
        // here on finds the mailbox.
        ASSERT_TRUE(waitFor(*bridge_, "serving AGENTX_MASTER"));
    }

    // The demos are stopped first, while the bridge and snmpd still run, so that they can close
    // their sessions in order. GoogleTest calls this even when SetUp() failed or skipped, hence
    // the test of bridge_.
    void TearDown() override {
        for (auto& demo : demos_) stop(*demo);
        if (bridge_) ::kill(bridge_->pid(), SIGTERM), bridge_->waitExit(3000);
        demos_.clear();
        bridge_.reset();
        snmpd_.reset();
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // No MIBs are loaded, so the output stays numeric and does not depend on what the machine has
    // installed. Configuration and persistent files are looked for in the test's own directory.
    std::vector<std::string> env() const {
        const std::string d = dir_.string();
        return {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + d, "SNMP_PERSISTENT_DIR=" + d, "HOME=" + d};
    }

    // Reads at most 10 lines and waits up to 5 s for each. Lines before the match are consumed, so
    // a later line() continues behind it.
    static bool waitFor(PeerProcess& peer, const std::string& text) {
        for (int i = 0; i < 10; ++i)
            if (peer.line(5000).find(text) != std::string::npos) return true;
        return false;
    }

    // A subagent-demo process; its "started" and "registered" lines.
    PeerProcess& demo(const std::string& name, const std::string& subtree, std::vector<std::string> extra,
                      std::string* registered = nullptr) {
        std::vector<std::string> args = {"--name", name, "--subtree", subtree, "--log", (dir_ / (name + ".log")).string()};
        // The demo picks the byte order of its session; the bridge passes PDUs on unchanged.
        if (network_) args.push_back("--network-order");
        args.insert(args.end(), extra.begin(), extra.end());
        // Kept through pointers so that the returned reference stays valid when a later demo makes
        // the vector grow.
        demos_.push_back(std::make_unique<PeerProcess>(DEMO, args, env()));
        PeerProcess& p = *demos_.back();
        EXPECT_EQ(p.line(15000), "started 0") << name;
        // A caller that passes `registered` wants to judge the result itself, as the duplicate
        // test does; otherwise the registration must succeed.
        const std::string r = p.line(10000);
        if (registered != nullptr) *registered = r;
        else EXPECT_EQ(r, "registered 0") << name;
        return p;
    }

    // Sends the signal only if the process still runs, so it can be called again from TearDown()
    // for a demo a test has stopped already. Returns the exit status, or -1 if there is none
    // within 5 s.
    static int stop(PeerProcess& p) {
        if (!p.poll()) ::kill(p.pid(), SIGTERM);
        return p.waitExit(5000).value_or(-1);
    }

    std::string tool(const char* program, std::vector<std::string> args) {
        // -On prints OIDs as numbers with a leading dot, the form the expected texts have. One
        // retry at 5 s each keeps the tool well inside the 20 s that readAll() is given.
        std::vector<std::string> all = {"-v2c", "-On", "-m", "", "-M", "/nonexistent", "-r", "1", "-t", "5"};
        all.insert(all.end(), args.begin(), args.end());
        // net-snmp tools print errors on stderr: fold it into stdout.
        all.insert(all.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", std::string("/usr/bin/") + program});
        // The shell takes the first word after the -c script as $0 and the rest as "$@", so it
        // runs /usr/bin/snmpget with its arguments intact, the empty one after -m included. A
        // refused set is reported on stderr, which the tests must see.
        PeerProcess p("/bin/sh", all, env());
        std::string out = p.readAll(20000);
        p.wait(5000);
        return out;
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(snmpPort_); }
    std::string get(const std::string& oid) { return tool("snmpget", {"-c", "public", target(), oid}); }

    // A walk's lines: strictly increasing OIDs under `root`, no error.
    std::vector<std::string> walk(const char* program, const std::string& root) {
        // One line stands for one variable, so callers can compare the size with the number of
        // instances they expect.
        const auto lines = splitLines(tool(program, {"-c", "public", target(), root}));
        std::vector<unsigned long> last;
        for (const auto& line : lines) {
            const std::string name = line.substr(0, line.find(' '));
            EXPECT_EQ(name.rfind("." + root, 0), 0u) << line;
            const auto ids = subIds(name);
            // Compares number by number, so ...1.2 comes before ...1.10. An OID that repeats fails
            // as well, since the order must be strict.
            EXPECT_TRUE(last.empty() || last < ids) << program << ": not increasing at " << line;
            last = ids;
            EXPECT_EQ(line.find("No more variables"), std::string::npos) << line;
        }
        return lines;
    }

    std::string demoLog(const std::string& name) {
        std::ifstream in(dir_ / (name + ".log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The master sends CleanupSet and UndoSet after it has answered the
    // manager, so those lines reach the handler's log a little later than
    // the tool's answer: waits up to 10 s until the log holds `part`.
    std::string demoLogHolding(const std::string& name, const std::string& part) {
        std::string log = demoLog(name);
        for (int i = 0; i < 200 && log.find(part) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = demoLog(name);
        }
        // Returned even if `part` did not turn up in time, so the caller's comparison fails and
        // shows what the log held.
        return log;
    }

    // Declared first and so destroyed last, after the process objects below whose files lie under
    // its path.
    tvr::plat::testing::ScopedDeviceRoot root_;
    fs::path dir_;
    bool network_ = false;
    int snmpPort_ = 0, trapPort_ = 0, agentxPort_ = 0;
    std::string socket_;
    std::unique_ptr<PeerProcess> snmpd_, bridge_;
    std::vector<std::unique_ptr<PeerProcess>> demos_;
};

TEST_P(SnmpdPeer, GetsWalksAndSetsReachTheHandlers) {
    const std::string one = std::string(kSubtree) + ".1", two = std::string(kSubtree) + ".2";
    demo("demo", one, {});
    // With --range only the table's instances are registered, which is why the walk of this
    // subtree finds 6 variables and not 12.
    demo("ranged", two, {"--range"});

    EXPECT_EQ(get(one + ".1.0"), "." + one + ".1.0 = INTEGER: 42\n");
    // The two misses differ: object .1 exists but has no instance 5, while nothing is registered
    // as object .9. The handler or the master must report each with its own exception.
    EXPECT_EQ(get(one + ".1.5"), "." + one + ".1.5 = No Such Instance currently exists at this OID\n");
    EXPECT_EQ(get(one + ".9.0"), "." + one + ".9.0 = No Such Object available on this agent at this OID\n");
    EXPECT_EQ(get(two + ".3.1.2.3"), "." + two + ".3.1.2.3 = STRING: \"row 3\"\n");

    // Two scalars, the 2 x 3 table and the 2 x 2 table with text indexes.
    EXPECT_EQ(walk("snmpwalk", one).size(), 12u);
    // The 12 are 2 scalars, 2 x 3 = 6 cells and 2 x 2 = 4 cells. The bulk walk must find the same
    // number as the walk with single requests.
    EXPECT_EQ(walk("snmpbulkwalk", one).size(), 12u);
    EXPECT_EQ(walk("snmpwalk", two).size(), 6u);  // the range registration: the table only
    // The parent is not registered by any demo, so the master has to go on from one session to the
    // next: 12 variables of the first and 6 of the second make 18.
    EXPECT_EQ(walk("snmpwalk", kSubtree).size(), 18u);
    EXPECT_EQ(walk("snmpbulkwalk", kSubtree).size(), 18u);

    EXPECT_EQ(tool("snmpset", {"-c", "private", target(), one + ".2.0", "i", "7"}), "." + one + ".2.0 = INTEGER: 7\n");
    EXPECT_EQ(get(one + ".2.0"), "." + one + ".2.0 = INTEGER: 7\n");
    // Waits for CleanupSet because it is the last phase. The whole log is compared, so an
    // additional UndoSet or a repeated phase would fail the test too.
    EXPECT_EQ(demoLogHolding("demo", "CleanupSet"),
              "TestSet " + one + ".2.0 7\nCommitSet " + one + ".2.0 7\nCleanupSet " + one + ".2.0 7\n");
}

TEST_P(SnmpdPeer, RefusedAndFailingSetsAreAnsweredAsTheMasterExpects) {
    const std::string refused = std::string(kSubtree) + ".3", failing = std::string(kSubtree) + ".4";
    // Status 10 is SNMP's wrongValue and is returned in the test phase, before anything is
    // changed. Status 14 below is commitFailed and comes from the commit, so that set must be
    // undone.
    demo("refusing", refused, {"--query-status", "10"});
    demo("failing", failing, {"--set-status", "14"});

    const std::string wrong = tool("snmpset", {"-c", "private", target(), refused + ".2.0", "i", "7"});
    EXPECT_NE(wrong.find("wrongValue"), std::string::npos) << wrong;
    // A refused TestSet is followed directly by CleanupSet; a CommitSet in between would break the
    // comparison.
    EXPECT_EQ(demoLogHolding("refusing", "CleanupSet"),
              "TestSet " + refused + ".2.0 7\nCleanupSet " + refused + ".2.0 7\n");
    // The value is still 1, so the refused 7 was not stored.
    EXPECT_EQ(get(refused + ".2.0"), "." + refused + ".2.0 = INTEGER: 1\n");

    const std::string failed = tool("snmpset", {"-c", "private", target(), failing + ".2.0", "i", "7"});
    EXPECT_NE(failed.find("commitFailed"), std::string::npos) << failed;
    // If the line is missing after the wait, the check below prints the log as it was.
    const std::string undone = demoLogHolding("failing", "UndoSet " + failing + ".2.0");
    EXPECT_NE(undone.find("UndoSet " + failing + ".2.0"), std::string::npos) << undone;

    // The thread answers every phase but the CleanupSet. The bridge writes
    // the UndoSet's answer after the handler has logged it, so the dump is
    // read again until it holds that answer (at most 10 s).
    int cleanups = 0, undos = 0, answeredCleanups = 0, answeredUndos = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto dumped = readDump(dir_ / "dump.txt");
        // Each attempt reads the dump from its start, so the counts begin at zero again; otherwise
        // the same PDU would be counted once per attempt.
        cleanups = undos = answeredCleanups = answeredUndos = 0;
        for (std::size_t i = 0; i < dumped.size(); ++i) {
            const auto& d = dumped[i];
            if (d.direction != 'I') continue;
            auto answered = [&] {
                // The search can start at the request itself because the bridge dumps a PDU from
                // the master before it delivers it, so the answer comes later in the file. Packet
                // and session must both match, since two sessions may use the same packet number.
                return std::any_of(dumped.begin() + static_cast<std::ptrdiff_t>(i), dumped.end(), [&](const Dumped& o) {
                    return o.direction == 'O' && o.pdu.header.type == tvr::agentx::PduType::Response &&
                           o.pdu.header.packetId == d.pdu.header.packetId &&
                           o.pdu.header.sessionId == d.pdu.header.sessionId;
                });
            };
            if (d.pdu.header.type == tvr::agentx::PduType::CleanupSet) {
                ++cleanups;
                answeredCleanups += answered() ? 1 : 0;
            }
            if (d.pdu.header.type == tvr::agentx::PduType::UndoSet) {
                ++undos;
                answeredUndos += answered() ? 1 : 0;
            }
        }
        // The set that failed to commit is the only one to be undone, so exactly one UndoSet is
        // expected. CleanupSets can come from both demos, which is why any number from 1 up will
        // do.
        if (cleanups >= 1 && undos == 1 && answeredUndos == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(cleanups, 1);
    // In AgentX a CleanupSet gets no Response, so a single answer to one would be an error of the
    // session thread.
    EXPECT_EQ(answeredCleanups, 0);
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(answeredUndos, 1);
}

TEST_P(SnmpdPeer, ADuplicateIsRefusedATrapArrivesAndAClosedSessionIsGone) {
    const std::string one = std::string(kSubtree) + ".1";
    PeerProcess trapd("/usr/sbin/snmptrapd",
                      {"-f", "-Lo", "-C", "-c", (dir_ / "snmptrapd.conf").string(), "-M", "/nonexistent", "-m", "", "-On",
                       "udp:127.0.0.1:" + std::to_string(trapPort_)},
                      env());
    // The receiver must be listening before the trap is sent: it travels over UDP and is not
    // repeated.
    ASSERT_TRUE(waitFor(trapd, "NET-SNMP version"));
    PeerProcess& first = demo("first", one, {});
    // Passing this string keeps demo() from demanding a successful registration.
    std::string registered;
    PeerProcess& second = demo("second", one, {}, &registered);
    // 263 is AgentX's duplicateRegistration. The second demo then exits with status 1, and the
    // walk below still finds the first one's 12 variables, so the refusal did not disturb the
    // existing registration.
    EXPECT_EQ(registered, "registered 263");
    EXPECT_EQ(second.waitExit(5000).value_or(-1), 1);
    // Two scalars, the 2 x 3 table and the 2 x 2 table with text indexes.
    EXPECT_EQ(walk("snmpwalk", one).size(), 12u);

    ::kill(first.pid(), SIGUSR1);
    EXPECT_EQ(first.line(5000), "trap 0");
    std::string printed;
    // snmptrapd prints a trap on more than one line, so up to 4 lines are gathered until the value
    // appears. The checks below look for the trap's OID, under snmpTrapOID.0, and the variable
    // sent with it.
    for (int i = 0; i < 4 && printed.find("INTEGER: 42") == std::string::npos; ++i) printed += trapd.line(5000) + "\n";
    EXPECT_NE(printed.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: ." + one + ".0.1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("." + one + ".1.0 = INTEGER: 42"), std::string::npos) << printed;

    EXPECT_EQ(stop(first), 0);
    const auto dumped = readDump(dir_ / "dump.txt");
    // Reason 5 is AgentX's reasonShutdown. The demo has ended by now, and the bridge dumps the
    // Close before it sends it on.
    EXPECT_TRUE(std::any_of(dumped.begin(), dumped.end(), [](const Dumped& d) {
        return d.direction == 'O' && d.pdu.header.type == tvr::agentx::PduType::Close && d.pdu.reason == 5;
    }));
    // With the session closed, the master has dropped its registration and answers for the OID
    // itself.
    EXPECT_EQ(get(one + ".1.0"), "." + one + ".1.0 = No Such Object available on this agent at this OID\n");
}

// The TCP leg read by tshark: the fields of every PDU, and no malformed mark
// on any PDU but the Responses: tshark 4.0's AgentX dissector marks every
// Response that carries bindings as malformed, snmpd's own included.
TEST_P(SnmpdPeer, TheBridgedPdusCarryTheSessionsByteOrderAndTsharkReadsThem) {
    const std::string one = std::string(kSubtree) + ".1";
    demo("shark", one, {});
    walk("snmpwalk", one);
    const auto dumped = readDump(dir_ / "dump.txt");
    // Without PDUs the loop below would pass without having checked anything.
    ASSERT_FALSE(dumped.empty());
    // snmpd answers and asks in the byte order of the session's Open.
    for (const auto& d : dumped) EXPECT_EQ(d.pdu.header.bigEndian(), network_) << int(d.pdu.header.type);
    if (!network_) return;  // tshark reads the TCP leg

    const std::string pcap = (dir_ / "dump.pcap").string();
    const std::string port = std::to_string(agentxPort_);
    ASSERT_EQ(std::system(("/usr/bin/text2pcap -q -D -T 40000," + port + " " + (dir_ / "dump.txt").string() + " " + pcap).c_str()), 0);
    PeerProcess shark("/usr/bin/tshark",
                      {"-r", pcap, "-d", "tcp.port==" + port + ",agentx", "-T", "fields", "-e", "agentx.type", "-e",
                       "agentx.flags", "-e", "agentx.session_id", "-e", "agentx.packet_id", "-e", "agentx.payload_len", "-e",
                       "_ws.malformed"},
                      env());
    const auto lines = splitLines(shark.readAll(20000));
    // One packet per PDU gives one output line per PDU, in the same order, so line i can be
    // compared with dumped[i].
    ASSERT_EQ(lines.size(), dumped.size());
    int ranges = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::istringstream in(lines[i]);
        for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
        // A line without a malformed mark ends in a tab, after which getline() yields no further
        // part. It gives 5 fields, and the sixth is added here as an empty string.
        f.resize(6);
        const auto& h = dumped[i].pdu.header;
        EXPECT_EQ(f[0], std::to_string(static_cast<int>(h.type))) << lines[i];
        // Base 0 accepts the hexadecimal form as well: "0x10" is read as 16, the AgentX flag for
        // network byte order.
        EXPECT_EQ(std::stoul(f[1], nullptr, 0), h.flags) << lines[i];
        EXPECT_EQ(f[2], std::to_string(h.sessionId)) << lines[i];
        EXPECT_EQ(f[3], std::to_string(h.packetId)) << lines[i];
        EXPECT_EQ(f[4], std::to_string(h.payloadLength)) << lines[i];
        if (h.type != tvr::agentx::PduType::Response) {
            EXPECT_TRUE(f[5].empty()) << "malformed: " << lines[i];
        }
        // Adds up the search ranges our own decoder found in the GetNext PDUs. A sum above 0 shows
        // that the walk reached the demo as requests with ranges.
        if (h.type == tvr::agentx::PduType::GetNext) ranges += static_cast<int>(dumped[i].pdu.ranges.size());
    }
    EXPECT_GT(ranges, 0);
    // A second run prints the full decoding, where tshark names the PDU types and the byte order
    // in words.
    PeerProcess verbose("/usr/bin/tshark", {"-r", pcap, "-d", "tcp.port==" + port + ",agentx", "-V"}, env());
    const std::string text = verbose.readAll(20000);
    EXPECT_NE(text.find("Byte Order: MSB"), std::string::npos);
    EXPECT_NE(text.find("Register-PDU"), std::string::npos);
    EXPECT_NE(text.find("Open-PDU"), std::string::npos);
}

// The lambda replaces the default suffixes 0 and 1 with names; GoogleTest allows only letters,
// digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SnmpdPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "NetworkOrderTcp" : "LittleEndianUnix"; });

}  // namespace
