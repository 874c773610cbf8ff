// The manager target against net-snmp's snmpd as a v1 agent on a free port
// of 127.0.0.1 (its own configuration and state directory, ended by pid at
// the end), checked against net-snmp's own snmpwalk and snmpget. Without
// the tools the tests skip, and fail when CI is set.
#include "target_support.h"

#include "tvr/platform/testing/peer_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;

// net-snmp's printing of a value with -On, for the types it shows exactly
// (Timeticks and counters move between two reads: only their type).
std::string printed(const tvr_SnmpVar& v) {
    // The text must match the tool's output character for character: strings are quoted, and OIDs
    // get the leading dot that -On prints and `toString` leaves out.
    const std::string s = text(v.toString());
    switch (v.getType()) {
    case SNMP_TYPE_INTEGER: return "INTEGER: " + s;
    case SNMP_TYPE_OCTET_STRING: return "STRING: \"" + s + "\"";
    case SNMP_TYPE_OID: return "OID: ." + s;
    case SNMP_TYPE_IPADDRESS: return "IpAddress: " + s;
    case SNMP_TYPE_TIMETICKS: return "Timeticks:";
    case SNMP_TYPE_COUNTER: return "Counter32:";
    case SNMP_TYPE_GAUGE: return "Gauge32: " + s;
    case SNMP_TYPE_NULL: return "NULL";
    default: return "?";
    }
}

// A line of snmpwalk/snmpget cut the same way.
std::string comparable(const std::string& line) {
    // The cut keeps the name, the 3 characters of " = " and the type, so ".1.3.6.1.2.1.1.3.0 =
    // Timeticks: (5) 0:00:00.05" ends after "Timeticks:", just as `printed` writes it. Other lines
    // are returned whole.
    for (const char* moving : {"Timeticks:", "Counter32:"}) {
        const auto at = line.find(std::string(" = ") + moving);
        if (at != std::string::npos) return line.substr(0, at + 3 + std::string(moving).size());
    }
    return line;
}

// Each test gets an agent of its own, started in `SetUp` and killed in `TearDown`, so a value set
// or a counter raised in one test does not reach the next.
class SnmpTargetPeer : public ::testing::Test {
protected:
    void SetUp() override {
        passTraceLines();
        if (!fs::exists("/usr/sbin/snmpd") || !fs::exists("/usr/bin/snmpwalk") || !fs::exists("/usr/bin/snmpget")) {
            // `FAIL` returns from `SetUp`, so the skip below is reached only when CI is not set.
            if (std::getenv("CI") != nullptr) FAIL() << "snmpd, snmpwalk or snmpget is missing (packages snmp, snmpd)";
            GTEST_SKIP() << "snmpd, snmpwalk or snmpget is missing (packages snmp, snmpd)";
        }
        const std::string conf = (dir_.path() / "snmpd.conf").string();
        std::FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\ndontLogTCPWrappersConnects yes\n", f);
        std::fclose(f);
        {
            // The inner block ends the probe before the agent is started on the same port number.
            UDPProvider probe;  // a port that was free a moment ago
            port_ = probe.getLocalPort();
        }
        // -f keeps snmpd in the foreground, so the process started here is the agent itself and
        // can be ended directly. -Lo sends its log to standard output, where the banner is read
        // below, and -C with -c limits the configuration to the file just written.
        agent_ = std::make_unique<PeerProcess>(
            "/usr/sbin/snmpd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", "",
                                     "udp:127.0.0.1:" + std::to_string(port_)},
            env());
        ASSERT_TRUE(agent_->started());
        std::string banner;
        // Waits for the version banner, in at most five lines, so that the first request does not
        // go out while the agent is still starting. Without it the test body does not run.
        for (int i = 0; i < 5 && banner.find("NET-SNMP version") == std::string::npos; ++i) banner = agent_->line(10000);
        ASSERT_NE(banner.find("NET-SNMP version"), std::string::npos) << banner;
    }
    void TearDown() override {
        // `TearDown` also runs after a skip or a failure in `SetUp`, when the agent may not have
        // been made.
        if (agent_ != nullptr) agent_->kill();
    }

    // Used for the agent and the tools alike. It points the configuration path, the saved state
    // and the home directory into the test's own directory, which is removed at the end.
    std::vector<std::string> env() const {
        const std::string d = dir_.path().string();
        return {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + d, "SNMP_PERSISTENT_DIR=" + d, "HOME=" + d};
    }
    // Output lines of a net-snmp tool run against the agent.
    std::vector<std::string> tool(const char* name, const std::string& community, const std::string& oid) {
        // -On prints names as numbers with a leading dot, the form `printed` builds. One retry and
        // a 3 second timeout bound the tool's run if the agent does not answer.
        const std::vector<std::string> all = {"-v1", "-On", "-m", "", "-M", "/nonexistent", "-r", "1", "-t", "3",
                                              "-c", community, "127.0.0.1:" + std::to_string(port_), oid};
        PeerProcess p(std::string("/usr/bin/") + name, all, env());
        // The output is read to its end before `wait`, because a child blocked on a full pipe
        // would not exit.
        std::istringstream in(p.readAll(20000));
        p.wait();
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::unique_ptr<tvr_SnmpTarget> target() {
        auto t = std::make_unique<tvr_SnmpTarget>(u"127.0.0.1", 0, port_);
        t->setInitialTimeout(500);
        return t;
    }

    // Members are destroyed in reverse order, so the directory outlives the agent that uses it.
    TempDir dir_{"snmp-target-peer"};
    int port_ = 0;
    std::unique_ptr<PeerProcess> agent_;
    UDPProvider client_;
};

TEST_F(SnmpTargetPeer, GetSysUpTime) {
    auto t = target();
    // The request is a temporary that lasts until the whole call has returned. The answer comes
    // back as a plain pointer and is not freed here.
    tvr_SnmpMsg* answer = t->sendAndWait(*request(SNMP_PDU_GET, {u"1.3.6.1.2.1.1.3.0"}), client_.getSocket());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(t->getErrorStatus(), 0);
    EXPECT_EQ(answer->getPDU()->getType(), SNMP_PDU_RESPONSE);
    ASSERT_EQ(answer->getPDU()->getVarBindCount(), 1);
    EXPECT_EQ(text(answer->getPDU()->getVarBind(1)->getOID()->toString()), "1.3.6.1.2.1.1.3.0");
    // Only the type is checked, since the uptime differs from run to run.
    EXPECT_EQ(answer->getPDU()->getVarBind(1)->getVar()->getType(), SNMP_TYPE_TIMETICKS);
}

// Walks the subtree by hand: the name in each answer becomes the name asked for next. The walk
// ends at the first name outside the base or at error status 2, and the guard stops it after 200
// requests if the names do not advance.
TEST_F(SnmpTargetPeer, GetNextWalkEqualsSnmpwalk) {
    auto t = target();
    std::vector<std::string> ours;
    const tvr_SnmpOID base(u"1.3.6.1.2.1.1");
    std::u16string next = u"1.3.6.1.2.1.1";
    for (int guard = 0; guard < 200; ++guard) {
        tvr_SnmpMsg* answer = t->sendAndWait(*request(SNMP_PDU_GETNEXT, {next.c_str()}), client_.getSocket());
        ASSERT_NE(answer, nullptr);
        if (t->getErrorStatus() == 2) break;  // past the end of the agent's view
        ASSERT_EQ(t->getErrorStatus(), 0);
        const tvr_SnmpVarBind* b = answer->getPDU()->getVarBind(1);
        if (!b->getOID()->inFamily(base)) break;
        const std::string name = text(b->getOID()->toString());
        ours.push_back("." + name + " = " + printed(*b->getVar()));
        next = wide(name);
    }
    std::vector<std::string> theirs;
    for (const std::string& line : tool("snmpwalk", "public", "1.3.6.1.2.1.1")) theirs.push_back(comparable(line));
    // Without a minimum, two empty lists would compare equal and the test would pass with nothing
    // read.
    ASSERT_GT(theirs.size(), 5u);
    EXPECT_EQ(ours, theirs);
}

TEST_F(SnmpTargetPeer, SetSysLocationReadBackBySnmpget) {
    auto t = target();
    // The request starts without names because its binding needs a value, which is added below.
    // "private" is the community with write access.
    auto set = request(SNMP_PDU_SET, {}, u"private");
    auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.2.1.1.6.0"));
    b->bindOctStr(reinterpret_cast<const BYTE*>("bench-7"), 7);
    set->addVarBind(std::move(b));
    ASSERT_NE(t->sendAndWait(*set, client_.getSocket()), nullptr);
    EXPECT_EQ(t->getErrorStatus(), 0);
    // Reading back through a separate program and the read-only community shows that the agent
    // stored the value, not merely that it answered without error.
    const auto lines = tool("snmpget", "public", "1.3.6.1.2.1.1.6.0");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ".1.3.6.1.2.1.1.6.0 = STRING: \"bench-7\"");
}

// A v1 agent fails the whole request for one unknown name: status 2 is noSuchName, and the index
// counts from 1, so 2 points to the second name.
TEST_F(SnmpTargetPeer, UnknownOidGivesNoSuchNameWithItsIndex) {
    auto t = target();
    tvr_SnmpMsg* answer = t->sendAndWait(*request(SNMP_PDU_GET, {u"1.3.6.1.2.1.1.3.0", u"1.3.6.1.4.1.32473.99.0"}),
                                         client_.getSocket());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(t->getErrorStatus(), 2);
    EXPECT_EQ(static_cast<const tvr_SnmpRRPDU*>(answer->getPDU())->getErrIdx(), 2u);
}

TEST_F(SnmpTargetPeer, AWrongCommunityIsSentFourTimesAndTimesOut) {
    // Reads the agent's own count of messages with an unknown community (snmpInBadCommunityNames).
    // No answer gives -1, which the check on `before` catches. These reads use a valid community
    // and do not raise the count themselves.
    auto badCommunities = [&] {
        auto t = target();
        tvr_SnmpMsg* a = t->sendAndWait(*request(SNMP_PDU_GET, {u"1.3.6.1.2.1.11.4.0"}), client_.getSocket());
        return a == nullptr ? -1L : static_cast<long>(static_cast<const tvr_SnmpInt32*>(
                                                          a->getPDU()->getVarBind(1)->getVar())->getValue());
    };
    const long before = badCommunities();
    ASSERT_GE(before, 0);
    auto t = target();
    // A short first timeout keeps the test quick, as the request has to run through all its sends
    // before it gives up.
    t->setInitialTimeout(40);
    EXPECT_EQ(t->sendAndWait(*request(SNMP_PDU_GET, {u"1.3.6.1.2.1.1.3.0"}, u"wrong"), client_.getSocket()), nullptr);
    EXPECT_EQ(t->getErrorStatus(), ERR_REQUEST_TIMEOUT);
    // The difference counts the messages that reached the agent: the first send and three repeats.
    // Comparing with `before` avoids relying on the counter's starting value.
    EXPECT_EQ(badCommunities() - before, 4);
}

}  // namespace
}  // namespace tvr::snmp::test
