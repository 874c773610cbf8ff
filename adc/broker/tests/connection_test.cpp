// Client processes against the real LabelBroker: the general mailbox,
// connection agents, SET_PORT, port-table notifications and adcconn.
#include "broker_process_fixture.h"

#include "IADCConnection.h"
#include "tool_run.h"

#include "tvr/platform/thread.h"

#include <atomic>
#include <mutex>

namespace broker::test {
namespace {

// One Notify call as the sink received it, with the device name converted to UTF-8 so that it
// compares with plain literals.
struct Notification {
    DWORD port, state;
    std::string device;
};

// Lives on the test's stack: the reference count starts at 1 for the test itself, and Release
// never deletes. The lock lets the test poll count() while Notify appends on whatever thread the
// connection uses.
class Sink final : public IADCPortSink {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    HRESULT Notify(DWORD port, DWORD state, LPCWSTR device) override {
        std::lock_guard held(lock_);
        seen_.push_back({port, state, toUtf8(device)});
        return S_OK;
    }
    // Adds up exact matches of port, state and device, so a notification delivered twice shows as
    // 2 and not merely as present.
    int count(DWORD port, DWORD state, const std::string& device) {
        std::lock_guard held(lock_);
        int n = 0;
        for (const Notification& s : seen_) n += s.port == port && s.state == state && s.device == device;
        return n;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    std::vector<Notification> seen_;
};

class Connections : public BrokerProcessFixture {
protected:
    // Port 1: A enabled (B allowed); port 2: R, which excludes A.
    void startTwoPorts() {
        device({"A", 1, 0x1, {}});
        device({"B", 2, 0, {"Bee"}});
        device({"R", 3, 0x1, {}});
        port(1, {{"A", "COM1:"}, {"B", "COM1:"}});
        port(2, {{"R", "COM2:"}});
        initSequence({"A@1", "R@2"});
        startBroker();
        // State 2 is enabled and 1 is disabled. Waiting for both ports means a test starts from a
        // settled table, with A running and R held back by it.
        ASSERT_TRUE(waitPort(1, 2, "A"));
        ASSERT_TRUE(waitPort(2, 1, "R"));
    }
    // The buffers come first so that they are destroyed last, after the two mailbox clients that
    // were set up with them.
    struct Connection {
        CDSBufferServer buffers;
        CDSMailboxClient general, mailbox;
        ConnectReply reply;
    };
    // Returns the first status that is not 0. The order is fixed: the request needs the buffers,
    // and the connection's own mailbox is opened from the address in the reply. The reply stays in
    // c, so a test can look at it after a refusal too.
    static DWORD connect(Connection& c) {
        if (const DWORD s = c.buffers.Initialize(); s != 0) return s;
        ConnectRequest request;
        request.processId = GetCurrentProcessId();
        const DWORD s = ExchangeOnGeneralMailbox(c.general, c.buffers, &request, sizeof(request), &c.reply,
                                                 sizeof(c.reply), 5000, true);
        if (s != 0) return s;
        return c.mailbox.Initialize(c.reply.mailbox, c.buffers);
    }
    // Goes through the connection's own mailbox, so connect() must have succeeded. The broker's
    // verdict is the return value of Exchange; the reply body is dropped.
    static DWORD setPort(Connection& c, const SetPortRequest& request) {
        SetPortReply reply;
        return c.mailbox.Exchange(&request, sizeof(request), &reply, sizeof(reply), 5000);
    }
};

TEST_F(Connections, ConnectGivesNumberedEventsAndSetPortAnswers) {
    startTwoPorts();
    // Held by pointer so that the test can drop them itself at the end, while the third connection
    // is still open.
    auto first = std::make_unique<Connection>(), second = std::make_unique<Connection>();
    ASSERT_EQ(connect(*first), 0u);
    ASSERT_EQ(connect(*second), 0u);
    EXPECT_EQ(toUtf8(first->reply.eventName), "IADCCon0");
    EXPECT_EQ(toUtf8(second->reply.eventName), "IADCCon1");
    EXPECT_NE(first->reply.mailbox.mailboxId, second->reply.mailbox.mailboxId);

    struct Case {
        const char* title;
        DWORD port, state;
        std::u16string device;
        bool unterminated;
        DWORD status;
    };
    // The rows run in order over one connection. An empty device name leaves the choice to the
    // broker: on port 1 state 2 then asks for what A already has, giving 0, while on port 2 it
    // would enable R against the running A, giving 0xC160014C.
    const Case cases[] = {
        {"port 6", 6, 2, u"", false, 0xC1600002},
        {"a port without configuration", 4, 2, u"A", false, 0xC1600002},
        {"an unknown device", 1, 2, u"Nosuch", false, 0xC14E0000},
        {"an unterminated name", 1, 2, std::u16string(32, u'Z'), true, 0xC14E0000},
        {"a device not allowed on the port", 2, 2, u"B", false, 0xC160014A},
        {"no change needed", 1, 2, u"", false, 0},
        {"an exclusion wins", 2, 2, u"", false, 0xC160014C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetPortRequest request;
        request.port = c.port;
        request.state = c.state;
        // The 32 characters are copied raw and fill the whole field, so no terminating zero is
        // left in it.
        if (c.unterminated)
            std::copy(c.device.begin(), c.device.end(), request.device);
        else
            CopyFixedText(request.device, 32, c.device.c_str());
        EXPECT_EQ(setPort(*first, request), c.status);
    }
    // None of the refused requests may have changed port 2.
    EXPECT_TRUE(waitPort(2, 1, "R"));

    // Malformed and unknown general-mailbox requests: no answer, the broker serves on.
    const std::uint32_t unknown[2] = {99, 0};
    std::uint8_t answer[64];
    // The timeout is the expected result and is waited out in full, hence 300 here against 5000
    // elsewhere.
    EXPECT_EQ(ExchangeOnGeneralMailbox(first->general, first->buffers, unknown, sizeof(unknown), answer, sizeof(answer),
                                       300, true),
              LB_E_TIMEOUT);
    // A valid request right after the ignored one, over the same client and buffers, shows that
    // the general mailbox is still served.
    OpenReaderRequest open;
    CopyFixedText(open.device, 32, u"A");
    OpenReaderReply opened;
    EXPECT_EQ(ExchangeOnGeneralMailbox(first->general, first->buffers, &open, sizeof(open), &opened, sizeof(opened),
                                       5000, true),
              0u);
    EXPECT_EQ(opened.code, static_cast<std::uint32_t>(LBOP_OPEN_READER_REPLY));
    EXPECT_NE(opened.command.mailboxId, 0u);
    // A disconnect is answered without a body, so no reply buffer is passed. The agent's end is
    // awaited in the log before the third connect, because the number 0 can be given out again
    // only when its holder is gone; the second connection still holds 1.
    const CodeOnlyMessage disconnect{LBOP_DISCONNECT};
    EXPECT_EQ(first->mailbox.Exchange(&disconnect, sizeof(disconnect), nullptr, 0, 5000), 0u);
    EXPECT_TRUE(waitLogged("CHsm ConnectionAgent1 terminated"));
    Connection third;
    ASSERT_EQ(connect(third), 0u);
    EXPECT_EQ(toUtf8(third.reply.eventName), "IADCCon0");  // the first one's name is free again
    first.reset();
    second.reset();
}

TEST_F(Connections, DevicesAreSettledOnlyAfterTheLateReport) {
    device({"Left", 1, 0x4, {}});
    device({"Right", 2, 0x6, {}});
    // Holds Left's enable back long enough for the connection below to be made while it is in
    // progress.
    setDword(HKEY_LOCAL_MACHINE, kDevices + u"Left", u"FakeEnableDelay", 1000);
    port(1, {{"Left", "COM1:"}});
    port(2, {{"Right", "COM2:"}});
    initSequence({"Left@1", "Right@2"});
    startBroker();
    Connection c;  // listens while Left's enable is still under way
    ASSERT_EQ(connect(c), 0u);
    ASSERT_TRUE(waitPort(1, 2, "Left"));
    ASSERT_TRUE(waitLogged("CHsm ConnectionAgent1.DoEvent(DEVICES_ARE_SETTLED)"));
    // The size of the log serves as "not found". The loop keeps the last DEVICE_DISABLED and
    // DEVICE_ENABLED but the first DEVICES_ARE_SETTLED, so enabled < settled means that even the
    // latest enable report came before the earliest settled event.
    std::size_t disabled = seen_.size(), enabled = seen_.size(), settled = seen_.size();
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].find("CHsm ConnectionAgent1.DoEvent(DEVICE_DISABLED)") != std::string::npos) disabled = i;
        if (seen_[i].find("CHsm ConnectionAgent1.DoEvent(DEVICE_ENABLED)") != std::string::npos) enabled = i;
        if (seen_[i].find("CHsm ConnectionAgent1.DoEvent(DEVICES_ARE_SETTLED)") != std::string::npos &&
            settled == seen_.size())
            settled = i;
    }
    ASSERT_LT(enabled, seen_.size());
    EXPECT_LT(enabled, settled);
    // The disable report is optional: it may have come before this agent was there to receive it.
    if (disabled < seen_.size()) {
        EXPECT_LT(disabled, settled);
    }
    EXPECT_TRUE(waitPort(2, 1, "Right"));
}

TEST_F(Connections, AnEventNameHeldByAnotherKindOfObjectFailsTheConnect) {
    startTwoPorts();
    // A mutex holds the first name: the event cannot be created, and the
    // agent answers with that failure and goes.
    HANDLE squatter = CreateMutexW(nullptr, FALSE, u"IADCCon0");
    ASSERT_NE(squatter, nullptr);
    Connection c;
    const DWORD status = connect(c);
    // Checks just the failure bit, since the rest of the code comes from the failed creation of
    // the event.
    EXPECT_TRUE(status & 0x80000000u) << std::hex << status;
    EXPECT_EQ(toUtf8(c.reply.eventName), "");
    EXPECT_TRUE(waitLogged("ConnectionAgent1.Initialize() exit status="));
    // Closing the last handle destroys the mutex and frees the name. The next connection gets
    // number 0 again, so the failed agent has not kept it.
    CloseHandle(squatter);
    Connection next;
    ASSERT_EQ(connect(next), 0u);
    EXPECT_EQ(toUtf8(next.reply.eventName), "IADCCon0");
}

TEST_F(Connections, SetPortMovesADeviceAndTheClientIsNotified) {
    startTwoPorts();
    IADCConnection* c = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                               reinterpret_cast<void**>(&c)),
              S_OK);
    Sink sink;
    ASSERT_EQ(c->Subscribe(&sink), S_OK);
    DWORD count = 0, state = 0;
    EXPECT_EQ(c->GetPortCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(c->GetPortState(2, &state), S_OK);
    EXPECT_EQ(state, 1u);
    // The alias goes to the front of the list and wins over the start-up device.
    EXPECT_EQ(c->SetPortDeviceType(1, u"Bee"), S_OK);
    EXPECT_TRUE(waitPort(1, 2, "Bee"));
    // Polls for up to 3 s, then waits another 200 ms so that a repeated notification would arrive
    // and make the count 2.
    for (int i = 0; i < 300 && sink.count(1, 2, "Bee") == 0; ++i) Sleep(10);
    Sleep(200);
    EXPECT_EQ(sink.count(1, 2, "Bee"), 1);
    EXPECT_TRUE(waitCallLog("1 Release")) << callLog();  // A was stopped
    // Port 2 is now free of its exclusion: enabling R works.
    EXPECT_EQ(c->SetPortState(2, 2), S_OK);
    EXPECT_TRUE(waitPort(2, 2, "R"));
    // State 3 stops the device and leaves the port without one.
    EXPECT_EQ(c->SetPortState(2, 3), S_OK);
    EXPECT_TRUE(waitPort(2, 3, "R"));
    // The sink is a local variable, so the connection must let go of it before the test returns.
    EXPECT_EQ(c->Unsubscribe(&sink), S_OK);
    c->Release();
}

TEST_F(Connections, AKilledClientLeavesNoConnectionAgent) {
    startTwoPorts();
    // The watcher is a separate process. Killing it gives it no chance to disconnect, so its agent
    // can end only if the broker notices that the process is gone.
    tvr::plat::testing::PeerProcess watcher(ADCCONN_PROGRAM, {"watch", "30"});
    ASSERT_TRUE(waitLogged("ConnectionAgent1.Initialize()"));
    // The awaited record comes from the agent's Initialize; the pause leaves the client time to
    // finish connecting before it is killed.
    Sleep(100);
    watcher.kill();
    EXPECT_TRUE(waitLogged("CHsm ConnectionAgent1 terminated"));
    // adcconn as a person uses it.
    const ToolRun ports = RunCommand(std::string(ADCCONN_PROGRAM) + " ports 2>&1");
    EXPECT_EQ(ports.exitCode, 0) << ports.out;
    EXPECT_NE(ports.out.find("port 1: enabled, A"), std::string::npos) << ports.out;
    EXPECT_NE(ports.out.find("port 2: disabled, R"), std::string::npos) << ports.out;
}

}  // namespace
}  // namespace broker::test
