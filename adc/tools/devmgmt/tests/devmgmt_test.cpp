// TVRAdcDevMgmt loaded by name, against the real LabelBroker with the fake
// device handler on one or two ports.
#include "reader_broker_fixture.h"

#include "TVRAdcDevMgmt.h"

#include <string>

namespace devmgmt::test {
namespace {

using tvr::str::toUtf8;

// Each test gets a freshly loaded library and calls it only through open_ and close_, found under
// the decorated names. A test that needs a reader calls startPorts first.
class DevMgmt : public k7p::test::ReaderUnderBroker {
protected:
    void SetUp() override {
        ReaderUnderBroker::SetUp();
        library_ = LoadLibraryW(u"TVRAdcDevMgmt.dll");
        // A fatal failure leaves SetUp at once and skips the test body, but TearDown still runs,
        // which is why it checks library_ for null.
        ASSERT_NE(library_, nullptr) << GetLastError();
        open_ = reinterpret_cast<PFN_TVRDeviceOpen>(GetProcAddress(library_, kTVRDeviceOpenDecorated));
        close_ = reinterpret_cast<PFN_TVRDeviceClose>(GetProcAddress(library_, kTVRDeviceCloseDecorated));
        ASSERT_NE(open_, nullptr);
        ASSERT_NE(close_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) FreeLibrary(library_);
        ReaderUnderBroker::TearDown();
    }
    // "FakeA" on port 1 and, with two, "FakeB" on port 3.
    void startPorts(bool two) {
        // Devices, ports and the init sequence are set up before startBroker, and the waits then
        // hold the test until each port shows its device. An ASSERT that fails in here ends this
        // helper only, not the test that called it.
        device({"FakeA", 1, 0, {"First"}});
        port(1, {{"FakeA", "COM1:"}});
        std::vector<std::string> sequence{"FakeA@1"};
        if (two) {
            device({"FakeB", 1, 0, {"Second"}});
            port(3, {{"FakeB", "COM3:"}});
            sequence.push_back("FakeB@3");
        }
        initSequence(sequence);
        startBroker();
        ASSERT_TRUE(waitPort(1, 2, "FakeA"));
        if (two) {
            ASSERT_TRUE(waitPort(3, 2, "FakeB"));
        }
    }

    // Waits (bounded) until the handler's log holds n lines with the text.
    bool waitCount(const std::string& text, int n) {
        // At most 500 polls of 20 ms, about ten seconds of sleeping.
        for (int waited = 0; waited < 10000; waited += 20) {
            // Reaching n ends the wait, but only an exact count is a success: three lines where
            // two were expected give false at once. The log is never reset here, so callers pass
            // running totals, not the number of new lines.
            if (countLines(callLog(), text) >= n) return countLines(callLog(), text) == n;
            Sleep(20);
        }
        return false;
    }

    HMODULE library_ = nullptr;
    PFN_TVRDeviceOpen open_ = nullptr;
    PFN_TVRDeviceClose close_ = nullptr;
};

TEST_F(DevMgmt, DecoratedNamesFindThePlainExports) {
    // Equal addresses show that the decorated string leads to the very function exported under the
    // plain name, not to a second copy.
    EXPECT_EQ(reinterpret_cast<void*>(open_), reinterpret_cast<void*>(GetProcAddress(library_, "TVRDeviceOpen")));
    EXPECT_EQ(reinterpret_cast<void*>(close_), reinterpret_cast<void*>(GetProcAddress(library_, "TVRDeviceClose")));
}

TEST_F(DevMgmt, ExtScannerInAnyCaseOpensTheSecondPort) {
    startPorts(true);
    // The log grows over the whole loop, so the fourth spelling expects four opens and four closes
    // on port 3.
    int opens = 0;
    for (const char16_t* name : {u"ExtScanner", u"EXTSCANNER", u"extscanner", u"eXTsCANNEr"}) {
        IBarCodeReaderControl* reader = nullptr;
        ASSERT_EQ(open_(name, IID_IBarCodeReaderControl, 2, reinterpret_cast<void**>(&reader)), S_OK)
            << toUtf8(name);
        ASSERT_NE(reader, nullptr);
        ++opens;
        EXPECT_TRUE(waitCount("3 Open ", opens)) << toUtf8(name) << "\n" << callLog();
        // Port 1 must stay unused; otherwise a name passed on as an ordinary device could go
        // unnoticed.
        EXPECT_EQ(countLines(callLog(), "1 Open "), 0) << callLog();
        EXPECT_EQ(close_(reinterpret_cast<IUnknown**>(&reader)), S_OK);
        EXPECT_EQ(reader, nullptr);
        // Waiting for the close keeps the rounds apart: the next spelling opens the port only
        // after this reader is gone.
        EXPECT_TRUE(waitCount("3 Close ", opens)) << callLog();
    }
}

TEST_F(DevMgmt, NamesOtherThanExtScannerGoToTheBrokersChoice) {
    startPorts(true);
    struct Case {
        const char16_t* name;
        HRESULT hr;
        const char* port;  // the port whose handler sees the open
    };
    // Two ports are configured, so the failing rows do not come from the missing second port:
    // their code has the same value as DEVMGMT_E_NO_SECOND_PORT but is handed through from
    // OpenDevice.
    const Case cases[] = {
        {u"any", S_OK, "3 Open "},           // the broker's best score
        {nullptr, S_OK, "3 Open "},          // null is "any"
        {u"Second", S_OK, "3 Open "},        // an alias
        {u"FakeA@1", S_OK, "1 Open "},       // a name and a port
        {u"ExtScanners", static_cast<HRESULT>(0xC14E0000), nullptr},  // not the name: unknown
        {u"Nothing", static_cast<HRESULT>(0xC14E0000), nullptr},
    };
    for (const Case& c : cases) {
        const std::string label = c.name ? toUtf8(c.name) : "(null)";
        // Rows share one log, so each counts from what is already there: the third row that opens
        // port 3 starts at 2 and waits for 3.
        const int before = c.port ? countLines(callLog(), c.port) : 0;
        IBarCodeReaderControl* reader = nullptr;
        EXPECT_EQ(open_(c.name, IID_IBarCodeReaderControl, 2, reinterpret_cast<void**>(&reader)), c.hr) << label;
        if (c.port != nullptr) {
            EXPECT_TRUE(waitCount(c.port, before + 1)) << label << "\n" << callLog();
        }
        // Close accepts a null reader, so the rows whose open fails need no branch of their own.
        EXPECT_EQ(close_(reinterpret_cast<IUnknown**>(&reader)), S_OK);
    }
}

TEST_F(DevMgmt, ExtScannerWithOnePortFailsAndKeepsTheOutPointer) {
    startPorts(false);
    // A marker other than null, so that even a null written by the failing open would show. It is
    // only compared, never dereferenced or closed.
    void* untouched = reinterpret_cast<void*>(0x5A5A);
    void* object = untouched;
    EXPECT_EQ(open_(u"ExtScanner", IID_IBarCodeReaderControl, 2, &object), DEVMGMT_E_NO_SECOND_PORT);
    EXPECT_EQ(object, untouched);
    // Without a port number in front, the text counts opens on either port.
    EXPECT_EQ(countLines(callLog(), "Open "), 0) << callLog();
}

TEST_F(DevMgmt, CloseOfNothingSucceeds) {
    EXPECT_EQ(close_(nullptr), S_OK);
    // The second form of nothing: a valid address that holds a null pointer.
    IUnknown* none = nullptr;
    EXPECT_EQ(close_(&none), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST_F(DevMgmt, AnUnregisteredConnectionClassIsReturnedUnchanged) {
    // With the class gone, the ProgID lookup fails before a connection is created, so this test
    // needs neither ports nor a broker.
    ASSERT_EQ(unregisterServer(), S_OK);
    void* object = nullptr;
    EXPECT_EQ(open_(u"any", IID_IBarCodeReaderControl, 2, &object), CO_E_CLASSSTRING);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace devmgmt::test
