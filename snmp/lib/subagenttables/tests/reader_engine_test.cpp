// CReaderEngineSubAgentAccess against the real "Travenor.ADCConnection"
// class over the LabelBroker program: its rows are the broker's ports.
#include "broker_process_fixture.h"

#include "CReaderEngineSubAgentAccess.h"
#include "IADCConnection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The smallest concrete subclass: the tests look at the row list and not at cells, so the tree
// stays empty and the handler answers 5 for whatever it is asked.
class ReaderRows final : public CReaderEngineSubAgentAccess {
public:
    ReaderRows() : CReaderEngineSubAgentAccess(tvr_SnmpOID(u"1.3.6.1.4.1.32473.51")) {}
    void InitMibTree(const char16_t*) override {}
    tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result&, int, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID&, ULONG, tvr_SnmpCleanupType) override {
        vb.setErrorStat(5);
        return 5;
    }
};

class ReaderEngineRows : public broker::test::BrokerProcessFixture {};

TEST_F(ReaderEngineRows, TheRowsAreThePortsOfTheAdcConnection) {
    device({"A", 1, 0, {}});
    device({"R", 3, 0, {}});
    port(1, {{"A", "COM1:"}});
    port(2, {{"R", "COM2:"}});
    // Number 3 is skipped, so a running index 1, 2, 3 in place of the port numbers would not pass
    // unnoticed.
    port(4, {{"A", "COM4:"}});
    initSequence({"A@1", "R@2"});
    startBroker();
    ASSERT_TRUE(waitPort(1, 2, "A"));

    // The ports as the class reports them.
    IADCConnection* c = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                               reinterpret_cast<void**>(&c)),
              S_OK);
    ASSERT_EQ(c->Initialize(), S_OK);
    DWORD count = 0;
    ASSERT_EQ(c->GetPortCount(&count), S_OK);
    std::vector<ULONG> ports;
    DWORD p = 0;
    for (HRESULT hr = c->GetFirstPort(&p); hr == S_OK; hr = c->GetNextPort(&p)) ports.push_back(p);
    c->Release();
    // Pins the count, so that the comparison below cannot succeed with two empty lists.
    ASSERT_EQ(count, 3u);

    ReaderRows rows;
    rows.SetRowCount();
    // Must hold before the ids are read: the vector below takes rowCount() elements from the raw
    // pointer.
    ASSERT_EQ(rows.rowCount(), static_cast<LONG>(count));
    EXPECT_EQ(std::vector<ULONG>(rows.rowIds(), rows.rowIds() + rows.rowCount()), ports);
}

TEST_F(ReaderEngineRows, NoClassGivesNoRows) {
    // With the class unregistered, SetRowCount is expected to end quietly with zero rows and a
    // null id array, not to raise.
    ASSERT_EQ(unregisterServer(), S_OK);
    ReaderRows rows;
    rows.SetRowCount();
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(rows.rowIds(), nullptr);
}

}  // namespace
