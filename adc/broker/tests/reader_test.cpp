// Labels from the fake handler through the real LabelBroker to client
// processes that read them through the label-broker client classes: reader
// agents, device selection, batches, cancels and client ends.
#include "broker_process_fixture.h"

#include "tvr/platform/device_clock.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/device_state.h"

#include <chrono>
#include <set>
#include <thread>

namespace broker::test {
namespace {

using Peer = tvr::plat::testing::PeerProcess;

class Readers : public BrokerProcessFixture {
protected:
    void TearDown() override {
        for (HANDLE g : gates_) CloseHandle(g);
        // Clients still running die here, some in the middle of an exchange:
        // their agents end and every buffer of theirs returns.
        peers_.clear();
        if (broker_ != nullptr && baseline_ >= 0) waitLiveBuffers(baseline_);
        BrokerProcessFixture::TearDown();
    }
    // The broker's own buffers (port table, general mailbox), once it is up.
    void brokerUp() { baseline_ = liveBuffers(); }
    // One enabled device per port ("Dev<port>", type = port).
    void startPorts(const std::vector<int>& ports) {
        std::vector<std::string> sequence;
        for (int p : ports) {
            const std::string key = "Dev" + std::to_string(p);
            device({key, static_cast<DWORD>(p), 0, {"Alias" + std::to_string(p)}});
            port(p, {{key, "COM" + std::to_string(p) + ":"}});
            sequence.push_back(key + "@" + std::to_string(p));
        }
        initSequence(sequence);
        startBroker();
        for (int p : ports) ASSERT_TRUE(waitPort(p, 2, "Dev" + std::to_string(p)));
        brokerUp();
    }
    // A client process; its first line is its open status.
    Peer& client(const std::string& device, DWORD flags, std::vector<std::string> steps, std::string* open = nullptr) {
        std::vector<std::string> args{device, std::to_string(flags)};
        args.insert(args.end(), steps.begin(), steps.end());
        peers_.push_back(std::make_unique<Peer>(READER_PEER_PROGRAM, args));
        Peer& p = *peers_.back();
        // A client under the sanitizers on a loaded machine can take a while
        // to start and open.
        const std::string first = p.line(30000);
        if (open != nullptr) *open = first;
        else EXPECT_EQ(first, "open=0x00000000");
        return p;
    }
    // A client process speaking the mailbox protocol by hand.
    Peer& raw(const std::string& device, DWORD flags, std::vector<std::string> steps) {
        std::vector<std::string> args{device, std::to_string(flags)};
        args.insert(args.end(), steps.begin(), steps.end());
        peers_.push_back(std::make_unique<Peer>(RAW_PEER_PROGRAM, args));
        Peer& p = *peers_.back();
        EXPECT_EQ(p.line(30000), "open=0x00000000");
        return p;
    }
    HANDLE gate(const std::string& name) {
        HANDLE g = CreateEventW(nullptr, TRUE, FALSE, fromUtf8(name).c_str());
        gates_.push_back(g);
        return g;
    }
    // n labels from the handler on the port, each after the last was read from it.
    bool fire(int port, int n) {
        const std::string event = "FakeDHLabel" + std::to_string(port);
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, fromUtf8(event).c_str());
        const int before = countLines(callLog(), std::to_string(port) + " Label ");
        for (int i = 0; i < n; ++i) {
            SetEvent(e);
            bool taken = false;
            for (int waited = 0; waited < 5000 && !taken; waited += 5) {
                taken = countLines(callLog(), std::to_string(port) + " Label ") >= before + i + 1;
                if (!taken) Sleep(5);
            }
            if (!taken) {
                CloseHandle(e);
                return false;
            }
        }
        CloseHandle(e);
        return true;
    }
    static void registerGrids() {
        for (const char16_t* name : {u"RxMatch.dll", u"IAdcFilterGrid.dll"}) {
            HMODULE m = LoadLibraryW(name);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
            FreeLibrary(m);
        }
    }
    static std::vector<std::string> lines(Peer& p, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(p.line(10000));
        return out;
    }
    // Waits until the text has been logged at least n times in this test.
    bool waitLoggedTimes(const std::string& wanted, int n, int ms = 8000) {
        for (int waited = 0;; waited += 20) {
            for (const std::string& t : texts()) seen_.push_back(t);
            int found = 0;
            for (const std::string& t : seen_) found += t.find(wanted) != std::string::npos ? 1 : 0;
            if (found >= n) return true;
            if (waited >= ms) return false;
            Sleep(20);
        }
    }
    static std::string label(int port, int n) { return "label LABEL " + std::to_string(port) + "." + std::to_string(n); }

    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<HANDLE> gates_;
    int baseline_ = -1;
};

// Whether a thread of the process sleeps on the device clock in a wait of
// that length (bounded by host time: a look every 10 ms for 30 s).
bool waitsOnTheClock(const tvr::plat::DeviceTestClock& clock, pid_t pid, DWORD timeoutMs) {
    for (int i = 0; i < 3000; ++i) {
        for (const auto& s : clock.sleepers())
            if (s.pid == static_cast<DWORD>(pid) && s.timeoutMs == timeoutMs) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A broker that dies under a waiting reader: the read ends at once with
// the broker's own status (not its time-out, which the stopped device
// clock never reaches), later calls fail the same way, logged once. The
// old reader keeps its mailbox objects while a reader of the next broker
// takes every label, and opened again it reads from the new broker.
TEST_F(Readers, AReaderOfACrashedBrokerFailsWithItsOwnStatusAndTheNextBrokerServesEveryLabel) {
    startPorts({1});
    HANDLE first = gate("TVRCrashGateRead"), second = gate("TVRCrashGateAgain");
    Peer& old = client("any", 2,
                       {"gate:TVRCrashGateRead", "read:1:60000", "gate:TVRCrashGateAgain", "read:1:1000", "attr:1",
                        "reopen", "read:2:20000"});
    ASSERT_EQ(old.line(10000), "READY");
    {
        tvr::plat::DeviceTestClock clock;
        const DWORD start = clock.tick();
        SetEvent(first);
        ASSERT_TRUE(waitsOnTheClock(clock, old.pid(), 60000));
        ::kill(broker_->pid(), SIGKILL);
        ASSERT_TRUE(broker_->waitExit(20000).has_value());
        broker_.reset();
        EXPECT_EQ(old.line(20000), "read=0xC1600152");
        EXPECT_EQ(clock.tick(), start) << "nothing moves the clock";
    }
    // Read before the new broker's records can push it out of the ring.
    EXPECT_TRUE(waitLoggedTimes("the label broker has ended", 1));
    ASSERT_EQ(old.line(10000), "READY");

    startBroker();
    ASSERT_TRUE(waitPort(1, 2, "Dev1"));
    brokerUp();
    Peer& fresh = client("any", 2, {"read:20:8000"});
    ASSERT_TRUE(fire(1, 20));
    const auto got = lines(fresh, 20);
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(got[static_cast<std::size_t>(n - 1)], label(1, n));
    EXPECT_EQ(fresh.line(5000), "DONE");

    SetEvent(second);
    EXPECT_EQ(old.line(10000), "read=0xC1600152");
    EXPECT_EQ(old.line(10000).rfind("attr=0xC1600152", 0), 0u);
    EXPECT_EQ(old.line(10000), "open=0x00000000");
    ASSERT_TRUE(fire(1, 2));
    EXPECT_EQ(lines(old, 2), (std::vector<std::string>{label(1, 21), label(1, 22)}));
    EXPECT_FALSE(waitLoggedTimes("the label broker has ended", 2, 0)) << "logged more than once";
}

// A read that timed out leaves its READ_REQUEST held by the broker; the
// client's close takes that answer while the data mailbox still exists,
// so that no buffer error is logged for a buffer the broker deleted.
TEST_F(Readers, AReadThatTimedOutClosesWithoutABufferError) {
    startPorts({1});
    const EvtLogFilterPair pass[] = {{0x160, 15}, {0x15F, 15}, {0x166, 15}, {0x132, 15}};
    ASSERT_EQ(TVRSetEventFilter(1, pass, 4, 12, nullptr, 0), EVTLOG_S_FILTER);
    LONG cursor = -1;
    drainLog(cursor);
    for (int i = 0; i < 3; ++i) {
        Peer& p = client("any", 2, {"read:1:200"});
        EXPECT_EQ(p.line(10000), "read=0xC1600004");
        EXPECT_EQ(p.line(5000), "DONE");
        EXPECT_EQ(p.wait(10000), 0);
    }
    int bufferErrors = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD s = TVRGetEvent(&r, &cursor);
        if (s == EVTLOG_I_NO_RECORD) break;
        DWORD code = 0;
        std::memcpy(&code, r.payload + 8, 4);
        if (s == EVTLOG_S_OK && (code >> 16) == 0xC132) ++bufferErrors;
    }
    EXPECT_EQ(bufferErrors, 0);
}

TEST_F(Readers, LabelsReachTheClientInOrderAndTheReaderCloses) {
    startPorts({1});
    Peer& p = client("any", 2, {"read:3:8000"});
    ASSERT_TRUE(fire(1, 3));
    EXPECT_EQ(lines(p, 3), (std::vector<std::string>{label(1, 1), label(1, 2), label(1, 3)}));
    EXPECT_EQ(p.line(5000), "DONE");
    EXPECT_EQ(p.wait(10000), 0);
    // The client's close reached the device handler.
    EXPECT_TRUE(waitCallLog("1 Open "));
    EXPECT_TRUE(waitCallLog("1 Close "));
}

TEST_F(Readers, TwoNormalClientsBothTakeEveryLabel) {
    startPorts({1});
    Peer& a = client("Dev1", 2, {"read:2:8000"});
    Peer& b = client("Alias1", 2, {"read:2:8000"});
    ASSERT_TRUE(fire(1, 2));
    EXPECT_EQ(lines(a, 2), (std::vector<std::string>{label(1, 1), label(1, 2)}));
    EXPECT_EQ(lines(b, 2), (std::vector<std::string>{label(1, 1), label(1, 2)}));
    EXPECT_EQ(a.wait(10000), 0);
    EXPECT_EQ(b.wait(10000), 0);
}

TEST_F(Readers, SoloClientReadsOnlyWhileNoNormalClientIsAttached) {
    startPorts({1});
    gate("SoloGate");
    Peer& solo = client("any", 4, {"gate:SoloGate", "query", "read:1:8000"});
    EXPECT_EQ(solo.line(5000), "READY");
    {
        Peer& normal = client("any", 2, {"read:1:8000"});
        ASSERT_TRUE(fire(1, 1));
        EXPECT_EQ(normal.line(10000), label(1, 1));
        EXPECT_EQ(normal.wait(10000), 0);
    }
    ASSERT_TRUE(waitCallLog("1 Close "));
    ASSERT_TRUE(fire(1, 1));
    SetEvent(gates_[0]);
    // The solo client saw nothing of label 1 and takes label 2.
    EXPECT_EQ(solo.line(5000), "data=0x00000000 count=1 bytes=" + std::to_string(96 + 9));
    EXPECT_EQ(solo.line(5000), label(1, 2));
}

TEST_F(Readers, NinthQueuedLabelIsRefusedAndSoundsBadRead) {
    startPorts({1});
    gate("FullGate");
    Peer& p = client("any", 2, {"gate:FullGate", "read:9:300"});
    EXPECT_EQ(p.line(5000), "READY");
    ASSERT_TRUE(fire(1, 9));
    ASSERT_TRUE(waitLogged("No room to accept data"));
    EXPECT_TRUE(waitLogged("data was not accepted"));
    // The one refused label is the one bad-read beep.
    std::vector<std::string> beeps;
    for (int waited = 0; waited < 3000 && beeps.empty(); waited += 20) {
        beeps = tvr::sim::readJournal("beep");
        if (beeps.empty()) Sleep(20);
    }
    EXPECT_EQ(beeps, std::vector<std::string>{"ErrorBeep"});
    SetEvent(gates_[0]);
    std::vector<std::string> want;
    for (int n = 1; n <= 8; ++n) want.push_back(label(1, n));
    EXPECT_EQ(lines(p, 8), want);
    // Nothing is queued: the wait runs out.
    EXPECT_EQ(p.line(5000).rfind("read=0x", 0), 0u);
}

TEST_F(Readers, GridPassesOnlyTheLabelsItMatches) {
    registerGrids();
    setText(HKEY_LOCAL_MACHINE, kDevices + u"Dev1", u"Filter", u"Travenor.ADCDataGrids");
    startPorts({1});
    Peer& p = client("any", 2, {"grid:.*1[.]2", "attr:71", "read:1:8000", "read:1:0"});
    EXPECT_EQ(p.line(5000), "grid=0x00000000");
    EXPECT_EQ(p.line(5000).rfind("attr=0x00000000 size=", 0), 0u);
    ASSERT_TRUE(fire(1, 3));
    EXPECT_EQ(p.line(5000), label(1, 2));
    EXPECT_EQ(p.line(5000), "read=0xC1040046");
    // Labels 1 and 3 matched no grid of the only client.
    std::vector<std::string> beeps;
    for (int waited = 0; waited < 3000 && beeps.size() < 2; waited += 20) {
        beeps = tvr::sim::readJournal("beep");
        if (beeps.size() < 2) Sleep(20);
    }
    EXPECT_EQ(beeps, (std::vector<std::string>{"ErrorBeep", "ErrorBeep"}));
}

TEST_F(Readers, ReadWithoutWaitOnAnEmptyQueueAnswersAtOnce) {
    startPorts({1});
    Peer& p = client("any", 2, {"read:1:0", "query"});
    EXPECT_EQ(p.line(5000), "read=0xC1040046");
    EXPECT_EQ(p.line(5000), "data=0x00000000 count=0 bytes=0");
}

TEST_F(Readers, CancelWithFlushReportsTheQueuedLabels) {
    startPorts({1});
    gate("CancelGate");
    Peer& p = client("any", 2, {"gate:CancelGate", "cancel:1", "read:1:0"});
    EXPECT_EQ(p.line(5000), "READY");
    ASSERT_TRUE(fire(1, 3));
    SetEvent(gates_[0]);
    EXPECT_EQ(p.line(5000), "cancel=0x00000000 count=3 bytes=" + std::to_string(3 * (96 + 9)));
    EXPECT_EQ(p.line(5000), "read=0xC1040046");
}

TEST_F(Readers, CancelWithoutFlushReportsNothingAndKeepsTheLabels) {
    startPorts({1});
    gate("KeepGate");
    Peer& p = client("any", 2, {"gate:KeepGate", "cancel:0", "read:2:5000"});
    EXPECT_EQ(p.line(5000), "READY");
    ASSERT_TRUE(fire(1, 2));
    SetEvent(gates_[0]);
    EXPECT_EQ(p.line(5000), "cancel=0x00000000 count=0 bytes=0");
    EXPECT_EQ(lines(p, 2), (std::vector<std::string>{label(1, 1), label(1, 2)}));
}

// A reader that closes while its read waits gets the read answered first,
// empty, so that its last drain ends at once (the mailbox may be gone by
// the time the answer is read: the agent ends with the close).
TEST_F(Readers, CloseWhileAReadWaitsAnswersItEmpty) {
    startPorts({1});
    Peer& p = raw("any", 2, {"request:1", "close", "receive:5000"});
    EXPECT_EQ(p.line(5000), "SENT");
    const std::string answer = p.line(5000);
    EXPECT_TRUE(answer == "list status=0x00000000 count=0" || answer == "receive=0xC1320014") << answer;
    EXPECT_EQ(p.line(5000), "DONE");
    EXPECT_TRUE(waitCallLog("1 Close "));
}

// A handler that asks for a buffer no larger than the one it has would be
// read for ever: the read fails and the thread's end is logged.
TEST_F(Readers, HandlerAskingForNoLargerBufferEndsTheReader) {
    device({"Dev1", 1, 0, {}});
    setDword(HKEY_LOCAL_MACHINE, kDevices + u"Dev1", u"FakeTooSmallAnswer", 16);
    port(1, {{"Dev1", "COM1:"}});
    initSequence({"Dev1@1"});
    startBroker();
    ASSERT_TRUE(waitPort(1, 2, "Dev1"));
    brokerUp();
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"FakeDHLabel1");
    SetEvent(e);
    CloseHandle(e);
    EXPECT_TRUE(waitCallLog("1 Read too small 16"));
    EXPECT_TRUE(waitLogged("LabelBroker error 0xC160010B"));
    EXPECT_TRUE(waitLogged("read thread ended, device still enabled"));
    EXPECT_EQ(countLines(callLog(), "1 Read too small"), 1);
}

TEST_F(Readers, SelectionAndBrokerAttributes) {
    startPorts({1, 3});
    struct Case {
        std::string device;
        std::vector<std::string> steps;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"any", {"attr:70"}, {"attr=0x00000000 size=4 value=3"}},
        {"default", {"attr:70"}, {"attr=0x00000000 size=4 value=1"}},
        {"any@1", {"attr:69"}, {"attr=0x00000000 size=4 value=1"}},
        {"Alias3", {"attr:70"}, {"attr=0x00000000 size=4 value=3"}},
        // No device on port 4: nothing to report.
        {"any@4", {"attr:70", "attr:72"}, {"attr=0xC1600008 size=0 value=0", "attr=0xC1600008 size=0 value=0"}},
        {"any", {"attr:99"}, {"attr=0xC1600003 size=0 value=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Peer& p = client(c.device, 2, c.steps);
        EXPECT_EQ(lines(p, static_cast<int>(c.want.size())), c.want);
        EXPECT_EQ(p.line(5000), "DONE");
    }
}

TEST_F(Readers, EnablingThroughTheReader) {
    // Dev1 starts disabled; Dev2 starts disabled and cannot be enabled.
    device({"Dev1", 1, 0, {}});
    device({"Dev2", 2, 0, {}});
    setDword(HKEY_LOCAL_MACHINE, kDevices + u"Dev2", u"FakeEnableStatus", 0x80004005);
    port(1, {{"Dev1", "COM1:"}});
    port(2, {{"Dev2", "COM2:"}});
    initSequence({"Dev1@1;D", "Dev2@2;D"});
    startBroker();
    ASSERT_TRUE(waitPort(1, 1, "Dev1"));
    ASSERT_TRUE(waitPort(2, 1, "Dev2"));
    brokerUp();
    Peer& good = client("Dev1", 2, {"set:1:1", "read:1:8000"});
    EXPECT_EQ(good.line(8000), "set=0x00000000");
    EXPECT_TRUE(waitPort(1, 2, "Dev1"));
    ASSERT_TRUE(fire(1, 1));
    EXPECT_EQ(good.line(8000), label(1, 1));
    Peer& bad = client("Dev2", 2, {"set:1:1"});
    EXPECT_EQ(bad.line(8000), "set=0xC1600144");
}

TEST_F(Readers, UnknownDeviceIsRefused) {
    startPorts({1});
    std::string open;
    Peer& p = client("NoSuchScanner", 2, {}, &open);
    EXPECT_EQ(open, "open=0xC14E0000");
    EXPECT_EQ(p.wait(10000), 1);
    EXPECT_TRUE(waitLogged("exit status=0xC14E0000"));
}

TEST_F(Readers, KilledClientClosesItsDeviceHandle) {
    startPorts({1});
    Peer& p = client("any", 2, {"wait"});
    EXPECT_EQ(p.line(5000), "READY");
    ASSERT_TRUE(waitCallLog("1 Open "));
    p.kill();
    EXPECT_TRUE(waitCallLog("1 Close "));
    EXPECT_TRUE(waitLogged("Agent"));
}

TEST_F(Readers, ManyClientsEachGetEveryLabelInOrder) {
    registerGrids();
    setText(HKEY_LOCAL_MACHINE, kDevices + u"Dev2", u"Filter", u"Travenor.ADCDataGrids");
    startPorts({2});
    constexpr int kClients = 6, kLabels = 24;
    // Without grids every client takes every label; a grid on the
    // sequence number's last digit takes its share, in order.
    struct Client {
        std::string grid;
        std::vector<int> labels;
    };
    std::vector<Client> plan;
    for (int c = 0; c < kClients; ++c) {
        Client k;
        if (c % 2 == 1) k.grid = c == 1 ? ".*[.][0-9]*[02468]$" : ".*[.][0-9]*[13579]$";
        for (int n = 1; n <= kLabels; ++n)
            if (k.grid.empty() || (c == 1) == (n % 2 == 0)) k.labels.push_back(n);
        plan.push_back(k);
    }
    // Every client is open before the first read, so that no read's wait
    // runs out while the others start.
    gate("ManyGate");
    std::vector<Peer*> clients;
    for (const Client& k : plan) {
        std::vector<std::string> steps;
        if (!k.grid.empty()) steps.push_back("grid:" + k.grid);
        steps.push_back("gate:ManyGate");
        steps.push_back("read:" + std::to_string(k.labels.size()) + ":20000");
        clients.push_back(&client("any", 2, steps));
        if (!k.grid.empty()) {
            EXPECT_EQ(clients.back()->line(5000), "grid=0x00000000");
        }
        EXPECT_EQ(clients.back()->line(5000), "READY");
    }
    SetEvent(gates_[0]);
    // Labels go in groups of four, each group once every client has read
    // the one before: batches build up, but no client falls the eight
    // labels behind at which it would refuse the next (a loaded machine can
    // hold a client back that long).
    constexpr int kGroup = 4;
    std::vector<std::size_t> read(clients.size(), 0);
    for (int first = 1; first <= kLabels; first += kGroup) {
        ASSERT_TRUE(fire(2, kGroup));
        for (std::size_t c = 0; c < clients.size(); ++c) {
            SCOPED_TRACE(c);
            for (; read[c] < plan[c].labels.size() && plan[c].labels[read[c]] < first + kGroup; ++read[c])
                ASSERT_EQ(clients[c]->line(20000), label(2, plan[c].labels[read[c]]));
        }
    }
    for (std::size_t c = 0; c < clients.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(clients[c]->line(5000), "DONE");
        EXPECT_EQ(clients[c]->wait(20000), 0);
    }
    EXPECT_FALSE(waitLogged("No room to accept data", 0));
}

TEST_F(Readers, TwoNormalClientsWithoutGridsShareOneBuffer) {
    startPorts({1});
    const std::vector<std::string> steps{"request:1", "receive:8000", "gate:ShareGate", "refs:3",
                                         "gate:ReleaseGate", "release", "close"};
    gate("ShareGate");
    gate("ReleaseGate");
    Peer& a = raw("any", 2, steps);
    Peer& b = raw("any", 2, steps);
    EXPECT_EQ(a.line(5000), "SENT");
    EXPECT_EQ(b.line(5000), "SENT");
    ASSERT_TRUE(fire(1, 1));
    std::string entry[2];
    for (int i = 0; i < 2; ++i) {
        Peer& p = i == 0 ? a : b;
        EXPECT_EQ(p.line(8000), "list status=0x00000000 count=1");
        entry[i] = p.line(5000);
        entry[i] = entry[i].substr(0, entry[i].find(" refs="));  // still settling
        EXPECT_EQ(p.line(5000), "READY");
    }
    // One buffer of the label's length for both clients.
    EXPECT_EQ(entry[0], entry[1]);
    EXPECT_NE(entry[0].find(" length=" + std::to_string(96 + 9)), std::string::npos) << entry[0];
    SetEvent(gates_[0]);
    // One reference per client and the broker's hold until they ask again;
    // the reference it kept while offering the label is gone.
    EXPECT_EQ(a.line(8000), "refs=3");
    EXPECT_EQ(b.line(8000), "refs=3");
    EXPECT_EQ(a.line(5000), "READY");
    EXPECT_EQ(b.line(5000), "READY");
    SetEvent(gates_[1]);
    EXPECT_EQ(a.line(5000), "DONE");
    EXPECT_EQ(b.line(5000), "DONE");
}

TEST_F(Readers, SecondRequestWhileOneWaitsIsRefused) {
    startPorts({1});
    gate("SecondGate");
    Peer& p = raw("any", 2, {"request:1", "gate:SecondGate", "request:1", "receive:5000", "receive:8000", "release"});
    EXPECT_EQ(p.line(5000), "SENT");
    EXPECT_EQ(p.line(5000), "READY");
    // The broker has taken the first request once its reader client sees the
    // notification (the mailbox event is reset before): the second cannot
    // be merged into it.
    ASSERT_TRUE(waitLogged("CHsm Agent1Reader.DoEvent(MAILBOX_NOTIFY)"));
    SetEvent(gates_[0]);
    EXPECT_EQ(p.line(5000), "SENT");
    EXPECT_EQ(p.line(5000), "list status=0x81600102 count=0");
    // The first request still waits and takes the next label.
    ASSERT_TRUE(fire(1, 1));
    EXPECT_EQ(p.line(8000), "list status=0x00000000 count=1");
    EXPECT_EQ(p.line(5000).rfind("entry ", 0), 0u);
    EXPECT_EQ(p.line(5000), "DONE");
}

// A client that ends after it was sent a batch, before it read all of it:
// the broker frees exactly what the client did not release (a buffer it
// shares with a client still reading waits for that client), frees nothing
// twice, and the other client reads every label.
TEST_F(Readers, ClientEndingWithASentBatchLeavesNothing) {
    startPorts({1});
    struct Case {
        const char* what;
        int released;  // by the ending client, in order, before it ends
        bool other;    // a second client takes the same labels
        bool otherFirst;  // and reads them and asks again before the first ends
        bool close;    // the first closes its reader instead of dying
    } cases[] = {
        {"alone, nothing read", 0, false, false, false},
        {"alone, part read", 2, false, false, false},
        {"alone, part read, closed", 1, false, false, true},
        {"shared, nothing read", 0, true, false, false},
        {"shared, part read", 1, true, false, false},
        {"shared, all read", 3, true, false, false},
        {"shared, part read, the other done first", 2, true, true, false},
        {"shared, nothing read, closed", 0, true, false, true},
    };
    int label = 0, accepted = 0, ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(label);
        HANDLE goA = gate("GoA" + n), goB = gate("GoB" + n), readB = gate("ReadB" + n), endA = gate("EndA" + n);
        Peer& a = raw("any", 2, {"gate:GoA" + n, "request:0", "receive:5000", "release:" + std::to_string(c.released),
                                 "gate:EndA" + n, c.close ? "close" : "gate:NeverSet"});
        Peer* b = c.other ? &raw("any", 2, {"gate:GoB" + n, "request:0", "receive:5000", "gate:ReadB" + n, "read",
                                            "request:0", "receive:5000", "close"})
                          : nullptr;
        EXPECT_EQ(a.line(5000), "READY");
        if (b != nullptr) {
            EXPECT_EQ(b->line(5000), "READY");
        }
        ASSERT_TRUE(fire(1, 3));
        accepted += c.other ? 6 : 3;
        ASSERT_TRUE(waitLoggedTimes("HandleRead exit status=0x00000000", accepted));
        SetEvent(goA);
        EXPECT_EQ(a.line(5000), "SENT");
        EXPECT_EQ(a.line(5000), "list status=0x00000000 count=3");
        lines(a, 3);
        EXPECT_EQ(a.line(5000), "READY");
        if (b != nullptr) {
            SetEvent(goB);
            EXPECT_EQ(b->line(5000), "SENT");
            EXPECT_EQ(b->line(5000), "list status=0x00000000 count=3");
            lines(*b, 3);
            EXPECT_EQ(b->line(5000), "READY");
        }
        std::vector<std::string> labels;
        for (int i = 1; i <= 3; ++i) labels.push_back("label LABEL 1." + std::to_string(label + i));
        label += 3;
        const std::vector<std::string> bTail{"SENT", "list status=0x00000000 count=0", "DONE"};
        if (b != nullptr && c.otherFirst) {
            SetEvent(readB);
            EXPECT_EQ(lines(*b, 3), labels);
            EXPECT_EQ(lines(*b, 3), bTail);
        }
        if (c.close) {
            SetEvent(endA);
            EXPECT_EQ(a.line(5000), "DONE");
        } else {
            a.kill();
        }
        ASSERT_TRUE(waitLoggedTimes("with 3 labels sent, 0 queued", ++ended));
        if (b != nullptr && !c.otherFirst) {
            // What the ended client did not release stays until the other
            // asks past it: the other still reads it.
            SetEvent(readB);
            EXPECT_EQ(lines(*b, 3), labels);
            EXPECT_EQ(lines(*b, 3), bTail);
        }
        if (b != nullptr) {
            EXPECT_EQ(b->wait(10000), 0);
        }
        EXPECT_TRUE(waitLiveBuffers(baseline_));
        EXPECT_FALSE(waitLogged("CBatchLedger: releasing", 0));
        EXPECT_FALSE(waitLogged("CBatchLedger: no hold", 0));
    }
    // Through the client classes: a reader sent three labels reads one and
    // is destroyed; its close leaves the other two to the broker.
    HANDLE go = gate("LibGo");
    Peer& lib = client("any", 2, {"gate:LibGo", "read:1:5000"});
    EXPECT_EQ(lib.line(5000), "READY");
    ASSERT_TRUE(fire(1, 3));
    ASSERT_TRUE(waitLoggedTimes("HandleRead exit status=0x00000000", accepted + 3));
    SetEvent(go);
    EXPECT_EQ(lib.line(5000), "label LABEL 1." + std::to_string(label + 1));
    EXPECT_EQ(lib.line(5000), "DONE");
    EXPECT_EQ(lib.wait(10000), 0);
    ASSERT_TRUE(waitLoggedTimes("with 3 labels sent, 0 queued", ended + 1));
    EXPECT_TRUE(waitLiveBuffers(baseline_));
    EXPECT_FALSE(waitLogged("CBatchLedger: releasing", 0));
}

// Commands a well-behaved client never sends: the broker answers each with
// a status, releases what it was given and keeps serving.
TEST_F(Readers, BadCommandsGetStatusesAndLeakNothing) {
    startPorts({1});
    const std::string set = std::to_string(LBOP_SET_ATTRIBUTE), write = std::to_string(LBOP_WRITE);
    struct Case {
        std::string step, want;
    } cases[] = {
        // Bogus pool ids and handles behind data over 64 bytes.
        {"command:" + set + ":72:100:4660:22136", "answer code=1 status="},
        {"command:" + write + ":0:100:0:65000", "answer code=1 status="},
        {"command:" + set + ":72:100:4294967295:4294967295", "answer code=1 status="},
        // A length beyond its buffer: what the buffer holds is read.
        {"buffered:" + set + ":72:80:5000", "answer code=7 status=0xC14E0000"},
        // (the handler refuses the bytes as a write; the broker passed them on)
        {"buffered:" + write + ":0:300:100000", "answer code=5 status=0x80070057"},
        // An inline length beyond the 64 bytes a message carries.
        {"command:" + set + ":72:64:0:0", "answer code=7 status=0xC14E0000"},
        // Texts without terminator.
        {"text:72:32", "answer code=7 status=0xC14E0000"},
        {"text:72:200", "answer code=7 status=0xC14E0000"},
        {"text:71:32", "answer code=7 status=0x00000000"},
        {"text:71:500", "answer code=7 status=0x00000000"},
        // An unknown command code.
        {"command:99:0:0:0:0", "answer code=1 status=0x80004005"},
    };
    std::vector<std::string> steps;
    for (const Case& c : cases) steps.push_back(c.step);
    steps.push_back("request:0");
    steps.push_back("receive:5000");
    Peer& p = raw("any", 2, steps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string got = p.line(8000);
        EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    }
    // Still serving: an empty read is answered at once.
    EXPECT_EQ(p.line(5000), "SENT");
    EXPECT_EQ(p.line(5000), "list status=0x00000000 count=0");
    EXPECT_EQ(p.line(5000), "DONE");
    EXPECT_EQ(p.wait(10000), 0);
    EXPECT_TRUE(waitLiveBuffers(baseline_));

    // Clients that die with labels queued for them, or with a read waiting,
    // leave nothing behind either.
    Peer& queued = raw("any", 2, {"gate:NeverSet"});
    EXPECT_EQ(queued.line(5000), "READY");
    ASSERT_TRUE(fire(1, 2));
    queued.kill();
    EXPECT_TRUE(waitLiveBuffers(baseline_));
    Peer& waiting = raw("any", 2, {"request:1", "gate:NeverSet"});
    EXPECT_EQ(waiting.line(5000), "SENT");
    EXPECT_EQ(waiting.line(5000), "READY");
    waiting.kill();
}

}  // namespace
}  // namespace broker::test
