// The port binding against the real classes ("Travenor.ADCConnection" of
// TVRComServer, "Travenor.BarCodeReader" of K7PKWALPH) over the LabelBroker
// program with the fake device handler: the rows, the tree, and the port
// state and scanner selection objects changing the broker's ports.
#include "access_fixture.h"

#include "broker_process_fixture.h"

#include "KwalDeviceObjects.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"

namespace kwal::test {
namespace {

class PortBinding : public broker::test::BrokerProcessFixture, public Requests {
protected:
    void SetUp() override {
        BrokerProcessFixture::SetUp();
        HMODULE m = LoadLibraryW(u"K7PKWALPH.dll");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
        FreeLibrary(m);
    }
    void TearDown() override {
        // Every reader object goes before the module checks for live objects.
        agent.reset();
        BrokerProcessFixture::TearDown();
    }

    // Devices A (1), B (2) and R (3); A or B on port 1, R on port 3.
    void twoPorts() {
        device({"A", 1, 0, {"Alpha"}});
        device({"B", 2, 0, {}});
        device({"R", 3, 0, {}});
        port(1, {{"A", "COM1:"}, {"B", "COM1:"}});
        port(3, {{"R", "COM3:"}});
        initSequence({"A@1", "R@3"});
        startBroker();
        ASSERT_TRUE(waitPort(1, 2, "A"));
        ASSERT_TRUE(waitPort(3, 2, "R"));
    }
    // The binding and the tree, as the sub-agent's start runs them.
    void bind() {
        agent = std::make_unique<CKWALSubAgentAccessPrimary>();
        target_ = agent.get();
        agent->Initialize(nullptr);
        agent->InitMibTree(nullptr);
    }
    static std::string adcconn() {
        tvr::plat::testing::PeerProcess tool((tvr::plat::installDir() / "bin" / "adcconn").string(), {"ports"});
        std::string out = tool.readAll(20000);
        tool.wait();
        return out;
    }

    std::unique_ptr<CKWALSubAgentAccessPrimary> agent;
};

TEST_F(PortBinding, ThePortsAreTheRowsOfEveryTable) {
    twoPorts();
    bind();
    ASSERT_EQ(agent->rowCount(), 2);
    EXPECT_EQ(std::vector<ULONG>(agent->rowIds(), agent->rowIds() + 2), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(agent->cells().getCount(), 2 * KWAL_HANDLER_COUNT);
    EXPECT_TRUE(agent->cells().exists(tvr_SnmpOID(u"3.1.1.3.1")));
    EXPECT_TRUE(agent->cells().exists(tvr_SnmpOID(u"3.1.1.3.3")));
    EXPECT_FALSE(agent->cells().exists(tvr_SnmpOID(u"3.1.1.3.2")));
    EXPECT_FALSE(agent->cells().exists(tvr_SnmpOID(u"3.5.1.1.1")));
    EXPECT_NE(agent->kwalConfigFor(3), nullptr);
    EXPECT_EQ(agent->kwalConfigFor(2), nullptr);
    const Answer index = get("3.1.1.1.3");
    EXPECT_EQ(index.status, 0);
    EXPECT_EQ(index.value(), "3");
    // A KWAL setting reaches the device handler through the port's reader.
    EXPECT_EQ(get("3.1.1.7.1").value(), "9");
    ASSERT_EQ(set("3.1.1.7.1", integer(1)), 0);
    EXPECT_EQ(get("3.1.1.7.1").value(), "1");
    EXPECT_EQ(get("3.1.1.7.3").value(), "9");
}

TEST_F(PortBinding, NoConfiguredPortFailsTheBinding) {
    startBroker();
    agent = std::make_unique<CKWALSubAgentAccessPrimary>();
    try {
        agent->Initialize(nullptr);
        ADD_FAILURE() << "the binding went through";
    } catch (const tvr::plat::StructuredException& e) {
        EXPECT_EQ(e.code(), KWAL_E_NO_ROWS);
    }
}

TEST_F(PortBinding, PortStateThroughTheBroker) {
    twoPorts();
    bind();
    EXPECT_EQ(get("3.5.1.2.1").value(), "1");
    EXPECT_EQ(set("3.5.1.2.1", integer(3)), 10);
    EXPECT_EQ(set("3.5.1.2.1", integer(-1)), 10);
    ASSERT_EQ(set("3.5.1.2.1", integer(0)), 0);
    EXPECT_TRUE(waitPort(1, 1, "A"));
    EXPECT_NE(adcconn().find("port 1: disabled, A"), std::string::npos);
    EXPECT_EQ(get("3.5.1.2.1").value(), "0");
    // An undo puts the old state back.
    ASSERT_EQ(commit("3.5.1.2.1", integer(1)), 0);
    EXPECT_TRUE(waitPort(1, 2, "A"));
    ASSERT_EQ(undo("3.5.1.2.1"), 0);
    EXPECT_TRUE(waitPort(1, 1, "A"));
    // An undo without a set does nothing.
    EXPECT_EQ(undo("3.5.1.2.1"), 0);
    EXPECT_EQ(get("3.5.1.2.1").value(), "0");
}

TEST_F(PortBinding, ScannerSelectionByNumberAndByName) {
    twoPorts();
    bind();
    EXPECT_EQ(get("3.3.1.1.9.1").value(), "1");
    EXPECT_EQ(get("3.3.1.1.29.3").value(), "R");
    ASSERT_EQ(commit("3.3.1.1.9.1", integer(2)), 0);
    EXPECT_TRUE(waitPort(1, 2, "B"));
    ASSERT_EQ(undo("3.3.1.1.9.1"), 0);
    EXPECT_TRUE(waitPort(1, 2, "A"));
    EXPECT_EQ(set("3.3.1.1.9.1", integer(77)), 13);  // no device has that number
    ASSERT_EQ(set("3.3.1.1.29.1", octets("B")), 0);
    EXPECT_TRUE(waitPort(1, 2, "B"));
    EXPECT_EQ(get("3.3.1.1.29.1").value(), "B");
    // By an alias, undone to the name read before.
    ASSERT_EQ(commit("3.3.1.1.29.1", octets("Alpha")), 0);
    EXPECT_TRUE(waitPort(1, 2, "Alpha"));
    ASSERT_EQ(undo("3.3.1.1.29.1"), 0);
    EXPECT_TRUE(waitPort(1, 2, "B"));
    EXPECT_EQ(set("3.3.1.1.29.1", integer(1)), 7);
    EXPECT_EQ(set("3.3.1.1.29.1", octets(std::string(121, 'A'))), 8);
}

}  // namespace
}  // namespace kwal::test
