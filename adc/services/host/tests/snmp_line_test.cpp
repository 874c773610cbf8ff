// The SNMP line as a whole: SnmpHub with TVRADCServices and ExtAgentHost
// (the tests' extension library, views under 1.3.6.1.4.1.32473.99, and
// DeviceInfoAgent) behind it, asked by net-snmp's tools. A master killed
// and started again gets every sub-agent back without a host restarted; a
// second master refuses to start; a killed host's registrations go at once
// and its restart registers again; sets of objects that do not exist, and
// values the objects do not take, get the statuses of RFC 3416 (v1: RFC
// 2576) and change nothing.
#include "hub_fixture.h"

#include "tvr/platform/sync.h"

#include <chrono>
#include <thread>

namespace kwal::test {
namespace {

using Clock = std::chrono::steady_clock;
const std::string E = "1.3.6.1.4.1.32473";
const std::string X = E + ".99.1";  // the extension library's first view
const std::string DevInfo = E + ".25.2.1";  // DeviceInfoAgent's group
const std::string V = B + ".2.1.1";  // the Virtual Wedge's row

class SnmpLine : public ThroughSnmpHub {
protected:
    void TearDown() override {
        if (ext_ != nullptr) {
            ::kill(ext_->pid(), SIGTERM);
            ext_->wait(30000);
            ext_.reset();
        }
        ThroughSnmpHub::TearDown();
    }
    void startServices() {
        host_ = std::make_unique<tvr::plat::testing::PeerProcess>(program("TVRADCServices"), std::vector<std::string>{});
        ASSERT_TRUE(host_->started());
    }
    void startExtAgents() {
        const std::u16string list = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
        setText(HKEY_LOCAL_MACHINE, list, u"Test", u"SOFTWARE\\Test\\ExtAgent");
        setText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\ExtAgent", u"Pathname", u"ExtAgentTestLib.dll");
        setText(HKEY_LOCAL_MACHINE, list, u"DeviceInfoAgent", u"SOFTWARE\\Test\\DeviceInfoAgent");
        setText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\DeviceInfoAgent", u"Pathname", u"DeviceInfoAgent.dll");
        ext_ = std::make_unique<tvr::plat::testing::PeerProcess>(program("ExtAgentHost"), std::vector<std::string>{});
        ASSERT_TRUE(ext_->started());
    }
    // The whole line up: the road's two ports, the master and both hosts,
    // each sub-agent's objects answering.
    void startLine() {
        twoPorts();
        if (HasFatalFailure()) return;
        startHub();
        if (HasFatalFailure()) return;
        startServices();
        startExtAgents();
        ASSERT_TRUE(walkShowsEveryone(90)) << lastWalk_;
    }
    // Polls walks of the whole enterprise subtree until they show the Unit,
    // KWAL and Virtual Wedge sub-agents and the extension library, for at
    // most `seconds` (a bound of real time: restarts are what is waited
    // for). The walk passes the Unit's battery objects, which have no
    // instance without the simulated power driver. Without the host
    // (`services` false) it must pass where its subtrees were and reach
    // the views.
    bool walkShowsEveryone(int seconds, bool services = true) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            const ToolRun r = snmp("snmpwalk", {E}, "rovame", "10");
            lastWalk_ = r.out;
            const bool unit = has(r.out, "." + B + ".1.3.0 = ");
            const bool kwalObjects = has(r.out, "." + B + ".3.1.1.1.3 = ");
            const bool wedge = has(r.out, "." + V + ".6.1 = ");
            const bool ext = has(r.out, "." + X + ".1.0 = INTEGER: 42");
            if (r.code == 0 && ext &&
                (services ? unit && kwalObjects && wedge : !unit && !kwalObjects && !wedge))
                return true;
            Sleep(200);
        }
        return false;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::unique_ptr<tvr::plat::testing::PeerProcess> ext_;
    std::string lastWalk_;
};

TEST_F(SnmpLine, AKilledMasterIsReplacedAndEverySubAgentComesBack) {
    startLine();
    if (HasFatalFailure()) return;
    const pid_t services = host_->pid();
    const pid_t ext = ext_->pid();

    // A second master while one runs: it says why and fails.
    {
        tvr::plat::testing::PeerProcess second(program("SnmpHub"), {});
        EXPECT_NE(second.wait(30000), 0);
        EXPECT_TRUE(waitLogged("another master agent runs in this device root", 5000));
        EXPECT_FALSE(hub_->poll());
    }

    ::kill(hub_->pid(), SIGKILL);
    hub_->wait(10000);
    hub_.reset();
    startHub();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(walkShowsEveryone(70)) << lastWalk_;
    const std::string recovered = lastWalk_;
    EXPECT_FALSE(host_->poll());
    EXPECT_FALSE(ext_->poll());
    EXPECT_EQ(host_->pid(), services);
    EXPECT_EQ(ext_->pid(), ext);
    // The walk ends strictly increasing through all of them.
    const auto oids = oidsOf(recovered);
    for (std::size_t i = 1; i < oids.size(); ++i) ASSERT_LT(oids[i - 1], oids[i]) << "line " << i;

    // The master gone once more: both hosts end on SIGTERM at once.
    ::kill(hub_->pid(), SIGKILL);
    hub_->wait(10000);
    hub_.reset();
    const auto begin = Clock::now();
    ::kill(host_->pid(), SIGTERM);
    ::kill(ext_->pid(), SIGTERM);
    EXPECT_EQ(host_->waitExit(20000).value_or(-1), 0);
    EXPECT_TRUE(ext_->waitExit(20000).has_value());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    std::printf("both hosts ended %lld ms after SIGTERM\n", static_cast<long long>(took));
    host_.reset();
    ext_.reset();
}

TEST_F(SnmpLine, AKilledHostsSubtreesGoAndItsRestartRegistersAgain) {
    startLine();
    if (HasFatalFailure()) return;
    ::kill(host_->pid(), SIGKILL);
    host_->wait(10000);
    host_.reset();
    // The Unit sub-agent's session time-out is 5 s: its walks pass at once
    // after the master drops the session (bounded generously).
    const auto begin = Clock::now();
    EXPECT_TRUE(walkShowsEveryone(25, false)) << lastWalk_;
    std::printf("the walk passed the killed host's subtrees %lld ms after the kill\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()));
    ToolRun r = snmp("snmpget", {B + ".1.3.0"}, "rovame", "10");
    EXPECT_TRUE(has(r.out, "No Such Object")) << r.out;
    startServices();
    EXPECT_TRUE(walkShowsEveryone(90)) << lastWalk_;
}

// Sets that cannot be made and values the objects do not take: the status
// a v2c (and a v1) manager hears, and nothing changed.
TEST_F(SnmpLine, SetsGetTheStatusesManagersExpect) {
    // A display time-out the platform keeps, so that only the value set
    // is refused.
    setDword(HKEY_CURRENT_USER, u"ControlPanel\\BackLight", u"BatteryTimeout", 30);
    startLine();
    if (HasFatalFailure()) return;
    ASSERT_EQ(snmp("snmpset", {V + ".3.1", "s", "pre"}, "gulbest").code, 0);
    struct Case {
        const char* what;
        std::string oid;
        std::string type, value;
        const char* v2c;
        const char* v1;
    };
    const std::string tooLong(32, 'p');
    const Case cases[] = {
        // Objects and instances that are not there (item 5).
        {"display: no such object", B.substr(0, B.size() - 2) + ".13.99.0", "i", "1", "noCreation", "noSuchName"},
        {"display: no such instance", B.substr(0, B.size() - 2) + ".13.1.5", "i", "10", "noCreation", "noSuchName"},
        {"terminal", B.substr(0, B.size() - 2) + ".11.99.0", "s", "x", "noCreation", "noSuchName"},
        {"keypad", B.substr(0, B.size() - 2) + ".12.99.0", "i", "1", "noCreation", "noSuchName"},
        {"WinCE terminal", B.substr(0, B.size() - 2) + ".501.99.0", "i", "1", "noCreation", "noSuchName"},
        {"KWAL beeper group", B + ".1.99.0", "i", "1", "noCreation", "noSuchName"},
        {"KWAL scanner table: no column", B + ".3.3.1.1.99.1", "i", "1", "noCreation", "noSuchName"},
        {"KWAL scanner table: no row", B + ".3.3.1.1.7.9", "i", "0", "noCreation", "noSuchName"},
        {"Virtual Wedge: no column", V + ".99.1", "i", "1", "noCreation", "noSuchName"},
        {"serial port", E + ".10.7.3.99.0", "i", "1", "noCreation", "noSuchName"},
        // The statuses of RFC 3416 (item 6).
        {"sysContact.1", "1.3.6.1.2.1.1.4.1", "s", "x", "noCreation", "noSuchName"},
        {"extension agent: no object", DevInfo + ".99.0", "s", "x", "noCreation", "noSuchName"},
        {"unsupported display time-out", B.substr(0, B.size() - 2) + ".13.1.0", "i", "15", "wrongValue", "badValue"},
        {"postamble over 31 characters", V + ".4.1", "s", tooLong, "wrongLength", "badValue"},
        {"256-byte sysContact", "1.3.6.1.2.1.1.4.0", "s", std::string(256, 'c'), "wrongLength", "badValue"},
        // Texts that are not UTF-8 (item 7).
        {"preamble 0xE9", V + ".3.1", "x", "E9", "wrongValue", "badValue"},
        {"postamble 0xE9", V + ".4.1", "x", "41E9", "wrongValue", "badValue"},
        {"filter 0xE9", V + ".5.1", "x", "E9", "wrongValue", "badValue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [version, status] : {std::pair{"-v2c", c.v2c}, std::pair{"-v1", c.v1}}) {
            // The tool's error report goes to its standard error.
            const std::string command = "exec /usr/bin/snmpset -m '' -On -t 30 -r 0 " + std::string(version) +
                                        " -c gulbest 127.0.0.1:" + std::to_string(port_) + " " + c.oid + " " +
                                        c.type + " '" + c.value + "' 2>&1";
            tvr::plat::testing::PeerProcess p("/bin/sh", {"-c", command});
            const std::string out = p.readAll(120000);
            EXPECT_NE(p.wait(120000), 0) << version << " " << out;
            EXPECT_TRUE(has(out, status)) << version << " " << out;
        }
    }
    // Nothing was stored: the texts read back as they were.
    ToolRun r = snmp("snmpget", {"-Ox", V + ".3.1", V + ".4.1"});
    EXPECT_TRUE(has(r.out, "." + V + ".3.1 = Hex-STRING: 70 72 65")) << r.out;
    EXPECT_FALSE(has(r.out, "EF BF BD")) << r.out;
    r = snmp("snmpget", {"1.3.6.1.2.1.1.4.0"});
    EXPECT_FALSE(has(r.out, "ccc")) << r.out;
    // Gets of objects that are not there: noSuchObject, not noSuchInstance.
    r = snmp("snmpget", {B + ".3.3.1.1.99.1", DevInfo + ".99.0", B + ".3.3.1.1.7.9"});
    const auto line = [&](const std::string& oid) {
        const auto at = r.out.find("." + oid + " = ");
        return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_TRUE(has(line(B + ".3.3.1.1.99.1"), "No Such Object")) << r.out;
    EXPECT_TRUE(has(line(DevInfo + ".99.0"), "No Such Object")) << r.out;
    EXPECT_TRUE(has(line(B + ".3.3.1.1.7.9"), "No Such Instance")) << r.out;
}

}  // namespace
}  // namespace kwal::test
