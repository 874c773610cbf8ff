// The KWAL sub-agent through SnmpHub to net-snmp's tools: the rows of the
// broker's ports, a walk of the whole subtree, a start without ports, and a
// set that reaches the on-board decoder's setup store.
#include "hub_fixture.h"

#include "IReaderCommand.h"
#include "TVRComServer.h"

#include <algorithm>

namespace kwal::test {
namespace {

TEST_F(ThroughSnmpHub, TheBrokersPortsAreTheRows) {
    twoPorts();
    startHub();
    ASSERT_EQ(startKwal(), "started 0x00000000");

    ToolRun r = snmp("snmpget", {B + ".3.1.1.1.3", B + ".3.1.1.3.1", B + ".3.1.1.3.3"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.1.3 = INTEGER: 3"), std::string::npos) << r.out;
    // The fake handler's store is empty: every field is the marker.
    EXPECT_NE(r.out.find("." + B + ".3.1.1.3.1 = STRING: \"NNNNNNNNNNNNN\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.3.3 = STRING: \"NNNNNNNNNNNNN\""), std::string::npos) << r.out;

    r = snmp("snmpget", {B + ".3.5.1.1.1", B + ".3.1.1.3.2"});
    EXPECT_NE(r.out.find("." + B + ".3.5.1.1.1 = No Such"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".3.1.1.3.2 = No Such"), std::string::npos) << r.out;

    r = snmp("snmpgetnext", {B + ".3.5.1"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("." + B + ".3.5.1.2.1 = INTEGER: 1", 0), 0u) << r.out;
}

// A walk of the subtree with the Unit sub-agent running beside it: its
// beeper volume 15.3.1.3 lies inside the KWAL sub-agent's 15.3, the more
// specific registration answers its part and the walk stays in strict order
// through both.
TEST_F(ThroughSnmpHub, AWalkOfTheSubtreeIsInStrictOrder) {
    twoPorts();
    startHub();
    ASSERT_EQ(startKwal(), "started 0x00000000");
    tvr::plat::testing::PeerProcess inner(program("unit-subagent-host"), {});
    ASSERT_EQ(inner.line(30000), "started 0");
    const ToolRun r = snmp("snmpwalk", {B});
    ::kill(inner.pid(), SIGTERM);
    inner.wait(10000);
    ASSERT_EQ(r.code, 0) << r.out;
    const auto oids = oidsOf(r.out);
    for (std::size_t i = 1; i < oids.size(); ++i) ASSERT_LT(oids[i - 1], oids[i]) << "line " << i;
    // The Unit sub-agent's beeper volume comes first, then every cell of
    // both rows (the beam's get with no value ends nothing either).
    const std::size_t innerCount = static_cast<std::size_t>(
        std::count_if(oids.begin(), oids.end(), [](const std::vector<unsigned long>& o) {
            return o.size() > 11 && o[9] == 1 && o[10] == 3;
        }));
    EXPECT_EQ(innerCount, 1u);
    EXPECT_EQ(oids.size(), innerCount + 2u * 102u) << r.out;
    EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + B + ".1.4.1.1.1 = INTEGER: 1"), std::string::npos);
    EXPECT_NE(r.out.find("." + B + ".1.4.1.12.3 = STRING: \"tvrErrorBeep - Not implemented\""), std::string::npos);
    EXPECT_NE(r.out.find("." + B + ".3.3.1.1.29.3 = STRING: \"R\""), std::string::npos);
    EXPECT_NE(r.out.find("." + B + ".3.5.1.7.3 = INTEGER: 9"), std::string::npos);
}

TEST_F(ThroughSnmpHub, NoConfiguredPortMeansNoSubAgent) {
    startBroker();
    startHub();
    EXPECT_EQ(startKwal(), "started 0xC1570000");
    EXPECT_EQ(host_->wait(30000), 1);
    const ToolRun r = snmp("snmpget", {B + ".3.1.1.1.1"});
    EXPECT_NE(r.out.find("No Such Object"), std::string::npos) << r.out;
}

TEST_F(ThroughSnmpHub, ASetReachesTheOnboardDecodersSetupStore) {
    onboard();
    startHub();
    ASSERT_EQ(startKwal(), "started 0x00000000");
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        // The trigger mode (0x70/0x40): the handler keeps it in its driver.
        ToolRun r = snmp("snmpset", {B + ".3.3.1.1.7.1", "i", value}, "gulbest");
        ASSERT_EQ(r.code, 0) << r.out;
        r = snmp("snmpget", {B + ".3.3.1.1.7.1"});
        EXPECT_NE(r.out.find("." + B + ".3.3.1.1.7.1 = INTEGER: " + value), std::string::npos) << r.out;
        // Code 93 enable (0x41/0x40): the decoder's store under its key
        // says the same.
        r = snmp("snmpset", {B + ".3.1.1.7.1", "i", value}, "gulbest");
        ASSERT_EQ(r.code, 0) << r.out;
        r = snmp("snmpget", {B + ".3.1.1.7.1"});
        EXPECT_NE(r.out.find("." + B + ".3.1.1.7.1 = INTEGER: " + value), std::string::npos) << r.out;
        const std::string out = decoderRead("4140");
        EXPECT_NE(out.find(std::string("414") + "00" + value), std::string::npos) << out;
    }
}

// The reader command "$+CA0" (Interleaved 2 of 5 off), run by the
// interpreter of TVRComServer, goes through the settings router and SnmpHub
// to the sub-agent and on to the decoder of the imager on port 3.
TEST_F(ThroughSnmpHub, AReaderCommandThroughTheRouterChangesTheSameStore) {
    onboard(3);
    startHub();
    ASSERT_EQ(startKwal(), "started 0x00000000");
    HMODULE router = LoadLibraryW(u"SettingsBroker.dll");
    ASSERT_NE(router, nullptr);
    ASSERT_EQ(tvr::com::test::callExport(router, "DllRegisterServer"), S_OK);

    ToolRun r = snmp("snmpset", {B + ".3.1.1.23.3", "s", "1"}, "gulbest");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(decoderRead("4440").find("444001"), std::string::npos);

    IReaderCommand* command = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IReaderCommand,
                               reinterpret_cast<void**>(&command)),
              S_OK);
    ASSERT_EQ(command->Initialize(1, 0, 0), S_OK);
    BYTE text[] = {'$', '+', 'C', 'A', '0'};
    DWORD consumed = 0;
    EXPECT_EQ(command->ProcessReaderCommand(text, sizeof text, &consumed), S_OK);
    EXPECT_EQ(consumed, sizeof text);
    command->Release();
    EXPECT_NE(decoderRead("4440").find("444000"), std::string::npos);
    r = snmp("snmpget", {B + ".3.1.1.23.3"});
    EXPECT_NE(r.out.find("STRING: \"0"), std::string::npos) << r.out;
    FreeLibrary(router);
}

}  // namespace
}  // namespace kwal::test
