// TVRADCServices behind SnmpHub: the Unit and KWAL sub-agents both answer
// after the start steps, a second instance leaves at once, and SIGTERM ends
// the host with no sub-agent registered and no named object left.
#include "hub_fixture.h"

#include "tvr/platform/sync.h"

#include <algorithm>

namespace kwal::test {
namespace {

class ServicesHost : public ThroughSnmpHub {
protected:
    void SetUp() override {
        ThroughSnmpHub::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const EvtLogFilterPair pass[] = {{0x160, 15}, {0x15F, 15}, {0x166, 15}, {0x15E, 15}, {0x14B, 15}, {0x102, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 6, 12, nullptr, 0), EVTLOG_S_FILTER);
    }
    std::unique_ptr<tvr::plat::testing::PeerProcess> startServices() {
        auto p = std::make_unique<tvr::plat::testing::PeerProcess>(program("TVRADCServices"),
                                                                   std::vector<std::string>{});
        EXPECT_TRUE(p->started());
        return p;
    }
    // Index of the first kept log text holding `wanted`, or -1.
    int indexOf(const std::string& wanted) {
        waitLogged(wanted, 0);
        for (std::size_t i = 0; i < seen_.size(); ++i)
            if (seen_[i].find(wanted) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(ServicesHost, StartsTheUnitAndKwalSubAgentsAndEndsInOrder) {
    twoPorts();
    startHub();
    host_ = startServices();
    ASSERT_TRUE(waitLogged("[144] ADCServices - Start Virtual Wedge SubAgent", 90000));
    // The start steps in their order, none failing.
    const int entry = indexOf("[83] ADCServices - ENTRY");
    const int unit = indexOf("[124] ADCServices - Start UnitSubagent");
    const int kwal = indexOf("[134] ADCServices - Start KWAL SubAgent");
    const int vw = indexOf("[144] ADCServices - Start Virtual Wedge SubAgent");
    EXPECT_GE(entry, 0);
    EXPECT_LT(entry, indexOf("[114] ADCServices - Start Virtual Wedge"));
    EXPECT_LT(indexOf("[114] ADCServices - Start Virtual Wedge"), unit);
    EXPECT_LT(unit, kwal);
    EXPECT_LT(kwal, vw);
    EXPECT_EQ(indexOf("Init error"), -1);
    EXPECT_GE(indexOf("[114] ADCServices - Start Virtual Wedge"), 0);

    ToolRun r = snmp("snmpget", {B + ".1.3.0", B + ".3.1.1.1.3"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.1.3 = INTEGER: 3"), std::string::npos) << r.out;

    // The Virtual Wedge sub-agent: defaults, a set, its undo, the text form.
    const std::string V = B + ".2.1.1";
    // Its start follows the log line; wait until it is registered.
    for (int tries = 0; tries < 100 && snmp("snmpget", {V + ".6.1"}).out.find("INTEGER") == std::string::npos; ++tries)
        Sleep(100);
    r = snmp("snmpget", {V + ".6.1", V + ".2.1", V + ".2.2"});
    EXPECT_NE(r.out.find("." + V + ".6.1 = INTEGER: 1252"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + V + ".2.1 = INTEGER: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + V + ".2.2 = No Such"), std::string::npos) << r.out;
    r = snmp("snmpset", {V + ".2.1", "i", "0"}, "gulbest");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(snmp("snmpget", {V + ".2.1"}).out.find("INTEGER: 0"), std::string::npos);
    // Both wedge ports closed: their read threads ended.
    EXPECT_TRUE(waitLogged("VW Read thread exit", 10000));
    // The second binding fails while it is set (33 characters): the first is undone.
    r = snmp("snmpset", {V + ".2.1", "i", "1", V + ".3.1", "s", std::string(33, 'x')}, "gulbest");
    EXPECT_NE(r.code, 0) << r.out;
    r = snmp("snmpget", {V + ".2.1", V + ".3.1"});
    EXPECT_NE(r.out.find("." + V + ".2.1 = INTEGER: 0"), std::string::npos) << r.out;
    r = snmp("snmpset", {V + ".3.1", "s", "\\r"}, "gulbest");
    ASSERT_EQ(r.code, 0) << r.out;
    r = snmp("snmpget", {"-Ox", V + ".3.1"});
    EXPECT_NE(r.out.find("5C 72"), std::string::npos) << r.out;
    // The index is not writable (the tool's error text goes to stderr).
    r = snmp("snmpset", {V + ".1.1", "i", "2"}, "gulbest");
    EXPECT_NE(r.code, 0) << r.out;
    // The walk of 15.3 passes through all three sub-agents in strict order.
    r = snmp("snmpwalk", {B});
    ASSERT_EQ(r.code, 0) << r.out;
    const auto oids = oidsOf(r.out);
    for (std::size_t i = 1; i < oids.size(); ++i) ASSERT_LT(oids[i - 1], oids[i]) << "line " << i;
    EXPECT_NE(r.out.find("." + V + ".6.1 = INTEGER: 1252"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos);

    // A second instance writes its warning and exit record and returns 0;
    // the first one goes on serving.
    {
        auto second = startServices();
        EXPECT_EQ(second->wait(30000), 0);
        EXPECT_TRUE(waitLogged("Exit because TVRADCServices is already running.", 5000));
        EXPECT_FALSE(host_->poll());
    }

    ::kill(host_->pid(), SIGTERM);
    EXPECT_EQ(host_->wait(60000), 0);
    host_.reset();
    EXPECT_TRUE(waitLogged("[179] ADCServices - EXIT", 5000));
    r = snmp("snmpget", {B + ".1.3.0", B + ".3.1.1.1.3"});
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = No Such"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.1.3 = No Such"), std::string::npos) << r.out;
    HANDLE left = OpenMutexW(SYNCHRONIZE, FALSE, u"ADCServicesIsRunning");
    EXPECT_EQ(left, nullptr);
    if (left != nullptr) CloseHandle(left);
}

// Without configured reader ports the KWAL start fails with its own code;
// the Virtual Wedge steps follow and the host stays up.
TEST_F(ServicesHost, AFailingKwalStartIsLoggedAndTheHostGoesOn) {
    startBroker();
    startHub();
    host_ = startServices();
    ASSERT_TRUE(waitLogged("[139] ADCServices - KWAL Subagent Init error: 0xC1570000", 90000));
    EXPECT_TRUE(waitLogged("[144] ADCServices - Start Virtual Wedge SubAgent", 10000));
    EXPECT_LT(indexOf("[139] ADCServices"), indexOf("[144] ADCServices"));
    Sleep(500);
    EXPECT_FALSE(host_->poll());
    const ToolRun r = snmp("snmpget", {B + ".1.3.0"});
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kwal::test
