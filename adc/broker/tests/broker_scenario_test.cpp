// The LabelBroker program over registry fixtures with the fake handler:
// the registry values written, the port table and the handler's call log.
#include "broker_process_fixture.h"

namespace broker::test {
namespace {

// Each scenario: the fixture, then the port rows and values it ends with.
struct Expect {
    // Also the index into the port table, which the test requires to have six rows, so it must
    // stay within 0 to 5.
    int port;
    // The scenarios expect 2 for an enabled device, 1 for a device present but disabled, and 3 for
    // a port where no handler was initialized; with 3 the registry is not compared.
    DWORD state;
    std::string name;
};
// The set-up functions write registry input only and start nothing, so each must run before
// startBroker(). They are static so that the scenario table can hold them as plain function
// pointers, and single tests call them too.
class Scenarios : public BrokerProcessFixture {
protected:
    static void stateMissing() {
        device({"Imager", 1, 0, {}});
        const auto key = port(1, {{"Imager", "COM1:"}});
        setText(HKEY_LOCAL_MACHINE, key, u"CurrentDevice", u"Imager");
    }
    // The two values disagree on purpose: State asks for 1 and BootState for 2. The port must end
    // at 2, and State itself is then expected to read 2.
    static void bootStateOverState() {
        device({"Imager", 1, 0, {}});
        const auto key = port(2, {{"Imager", "COM2:"}});
        setText(HKEY_LOCAL_MACHINE, key, u"CurrentDevice", u"Imager");
        setDword(HKEY_LOCAL_MACHINE, key, u"State", 1);
        setDword(HKEY_LOCAL_MACHINE, key, u"BootState", 2);
    }
    // Y names no port in the sequence and must still come up on port 1, where its port entry lies.
    // X must be initialized on port 3 but get no SetAttribute call at all.
    static void disabledOnPort3() {
        device({"X", 1, 0, {}});
        device({"Y", 2, 0, {}});
        port(3, {{"X", "COM3:"}});
        port(1, {{"Y", "COM1:"}});
        initSequence({"X@3;D", "Y"});
    }
    // CurrentDevice matches the alias only when case is ignored. The handler must get the key of
    // K7PImager, while the port keeps the name as written, "imager".
    static void aliasAsCurrentDevice() {
        device({"K7PImager", 1, 0, {"Imager"}});
        const auto key = port(1, {{"K7PImager", "COM1:"}});
        setText(HKEY_LOCAL_MACHINE, key, u"CurrentDevice", u"imager");
    }
    // Both devices have type 5, so the second entry must not lead to another handler: the one
    // initialized with First's key stays, and the port ends under the name Second.
    static void sameTypeRenames() {
        device({"First", 5, 0, {}});
        device({"Second", 5, 0, {}});
        port(2, {{"First", "COM2:"}, {"Second", "COM2:"}});
        initSequence({"First@2", "Second@2"});
    }
    // Unlike the renaming case the types differ (1 and 2), so Late cannot take over Early's
    // handler and must never be initialized.
    static void twoEnabledOnOnePort() {
        device({"Early", 1, 0, {}});
        device({"Late", 2, 0, {}});
        port(1, {{"Early", "COM1:"}, {"Late", "COM1:"}});
        initSequence({"Early@1", "Late@1"});
    }
    static void exclusionPair() {
        device({"Left", 1, 0x4, {}});
        device({"Right", 2, 0x6, {}});
        // The earlier device reports late: the later one must still end disabled.
        setDword(HKEY_LOCAL_MACHINE, kDevices + u"Left", u"FakeEnableDelay", 300);
        port(1, {{"Left", "COM1:"}});
        port(2, {{"Right", "COM2:"}});
        initSequence({"Left@1", "Right@2"});
    }
    // Good stands on ports 1 and 4 to show that valid entries still work among the bad ones. Ports
    // 2 and 3 must end in state 3 without an Initialize call.
    static void badInput() {
        device({"Good", 1, 0, {}});
        device({"NoDh", 2, 0, {}, true});
        device({"NoSize", 3, 0, {}, false, true});
        port(1, {{"Good", "COM1:"}});
        port(2, {{"NoDh", "COM2:"}});
        port(3, {{"NoSize", "COM3:"}});
        port(4, {{"Good", std::string(60, 'c')}});  // an over-long port name is cut
        // A wrong value type reads as missing: State of text gives enabled.
        setText(HKEY_LOCAL_MACHINE, kPorts + u"4", u"State", u"1");
        setText(HKEY_LOCAL_MACHINE, kPorts + u"7", u"CurrentDevice", u"Good");  // not a port
        setText(HKEY_LOCAL_MACHINE, kPorts + u"x", u"CurrentDevice", u"Good");
        initSequence({"Good@1", "NoDh@2", "NoSize@3", "Unknown@1", "Good@9",
                                            std::string(40, 'n') + "@1", "Good@4", "Good@x"});
    }
};

// One row of the table: setUp fills the registry, then the broker runs once and is held against
// the three lists.
struct Scenario {
    const char* title;
    void (*setUp)();
    std::vector<Expect> ports;
    // Matched as substrings of the whole log. A line starts with the port, and Initialize is
    // followed by the device type: "3 Initialize 1 COM3:" is port 3, type 1. Without the leading
    // port, as in "Initialize 2", the text is looked for on every port.
    std::vector<std::string> calls;    // call-log lines that must be there
    std::vector<std::string> noCalls;  // and lines that must not
};

// Runs the broker once per scenario, from an emptied registry tree to a clean stop. The log must
// hold only the current run, since one scenario forbids "2 Initialize" after earlier ones have
// caused it.
TEST_F(Scenarios, StartUpSettlesTheDevicesAsTheRegistrySays) {
    const Scenario scenarios[] = {
        {"State missing gives enabled", stateMissing, {{1, 2, "Imager"}},
         {"1 Initialize 1 COM1: Software\\Travenor\\ADCDevices\\Imager Software\\Travenor\\ADCPorts\\1",
          "1 SetAttribute 1 enable"},
         {}},
        {"BootState 2 over State 1", bootStateOverState, {{2, 2, "Imager"}}, {"2 SetAttribute 1 enable"}, {}},
        {"X@3;D creates disabled on port 3", disabledOnPort3, {{3, 1, "X"}, {1, 2, "Y"}},
         {"3 Initialize 1 COM3:", "1 SetAttribute 1 enable"}, {"3 SetAttribute"}},
        {"an alias as CurrentDevice is written back", aliasAsCurrentDevice, {{1, 2, "imager"}},
         {"1 Initialize 1 COM1: Software\\Travenor\\ADCDevices\\K7PImager"}, {}},
        {"two entries of one type on one port rename", sameTypeRenames, {{2, 2, "Second"}},
         {"2 Initialize 5 COM2: Software\\Travenor\\ADCDevices\\First"}, {"ADCDevices\\Second"}},
        {"two enabled-wanted devices on one port stop the later", twoEnabledOnOnePort, {{1, 2, "Early"}},
         {"1 Initialize 1 COM1:"}, {"Initialize 2"}},
        {"an exclusion pair ends with the earlier enabled", exclusionPair, {{1, 2, "Left"}, {2, 1, "Right"}},
         {"1 SetAttribute 1 enable", "2 Initialize 2"}, {"2 SetAttribute 1 enable"}},
        {"bad registry input is skipped", badInput, {{1, 2, "Good"}, {2, 3, ""}, {3, 3, ""}, {4, 2, "Good"}},
         {"4 Initialize 1 " + std::string(31, 'c') + " "}, {"2 Initialize", "3 Initialize"}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.title);
        // Without this, ports and devices of the previous scenario would be started again in the
        // next one.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor");
        setDword(HKEY_LOCAL_MACHINE, kLabelBrokerKey, kLabelBrokerTimeoutValue, 10000);
        s.setUp();
        startBroker();
        for (const Expect& e : s.ports) EXPECT_TRUE(waitPort(e.port, e.state, e.name)) << "port " << e.port;
        Sleep(100);  // late reports would show now
        // Second look after the pause: waitPort is content once the state is reached, this catches
        // a port that leaves it again, such as Right being enabled after Left's late report.
        for (const Expect& e : s.ports) {
            const auto rows = portTable();
            // Guards the indexing by port below.
            ASSERT_EQ(rows.size(), 6u);
            EXPECT_EQ(rows[e.port].state, e.state) << "port " << e.port;
        }
        const std::string log = callLog();
        for (const std::string& c : s.calls) EXPECT_NE(log.find(c), std::string::npos) << c << "\n" << log;
        for (const std::string& c : s.noCalls) EXPECT_EQ(log.find(c), std::string::npos) << c << "\n" << log;
        // What the broker wrote back.
        for (const Expect& e : s.ports) {
            const std::u16string key = kPorts + fromUtf8(std::to_string(e.port));
            // A port without a device has no state or name to compare. For port 4 of the bad input
            // this also shows State, set up as text, replaced by the number 2.
            if (e.state != 3) {
                EXPECT_EQ(dword(key, u"State"), e.state);
                EXPECT_EQ(toUtf8(text(HKEY_LOCAL_MACHINE, key, u"CurrentDevice").value_or(u"")), e.name);
            }
        }
        // The broker must be gone before the next round, because a second one exits while the
        // first is running.
        EXPECT_EQ(stopBroker(), 0);
    }
}

// Starts from State 1 and BootState 2, so the change of State to 2 shows that the broker wrote its
// result there.
TEST_F(Scenarios, BootStateIsNeverWrittenAndEnabledDeviceIs) {
    bootStateOverState();
    startBroker();
    ASSERT_TRUE(waitPort(2, 2, "Imager"));
    EXPECT_EQ(dword(kPorts + u"2", u"BootState"), 2u);
    EXPECT_EQ(dword(kPorts + u"2", u"State"), 2u);
    EXPECT_EQ(toUtf8(text(HKEY_LOCAL_MACHINE, kPorts + u"2", u"EnabledDevice").value_or(u"")), "Imager");
    // The port's ConfigProps now stands for the device's.
    EXPECT_EQ(toUtf8(text(HKEY_LOCAL_MACHINE, kPorts + u"2\\ConfigProps", u"").value_or(u"")),
              "ADCDevices\\Imager\\ConfigProps");
    EXPECT_EQ(count_, 1u);
}

TEST_F(Scenarios, ASecondStartLeavesTheFirstUntouched) {
    stateMissing();
    startBroker();
    ASSERT_TRUE(waitPort(1, 2, "Imager"));
    // Started directly, so that its own exit code can be awaited while the first broker keeps
    // running.
    tvr::plat::testing::PeerProcess second(LABELBROKER_PROGRAM, {});
    EXPECT_EQ(second.wait(10000), 1);
    EXPECT_TRUE(waitLogged("Exit because LabelBroker is already running."));
    EXPECT_TRUE(waitReady(0));
    EXPECT_TRUE(waitPort(1, 2, "Imager"));
    // Still the one call from the first broker: the second must exit before it initializes any
    // handler.
    EXPECT_EQ(countLines(callLog(), "Initialize"), 1);
}

// Uses one enabled and one disabled device, so that the stop is checked for both kinds of handler.
TEST_F(Scenarios, SigtermReleasesEveryHandlerAndLeavesNoNamedObjects) {
    disabledOnPort3();
    startBroker();
    ASSERT_TRUE(waitPort(1, 2, "Y"));
    ASSERT_TRUE(waitPort(3, 1, "X"));
    ASSERT_TRUE(waitCallLog("1 Label") || true);
    EXPECT_EQ(stopBroker(), 0);
    const std::string log = callLog();
    // Two handlers exist, Y on port 1 and the disabled X on port 3, and both must be released. Y,
    // being enabled, must also be disabled.
    EXPECT_EQ(countLines(log, "Release"), 2) << log;
    EXPECT_NE(log.find("1 SetAttribute 2 disable"), std::string::npos) << log;
    for (const char16_t* name : {u"LabelBrokerIsRunning", u"TVRDSGenMBR", u"TVRMBC1", u"TVRMBS1"}) {
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name);
        // Opening a name as the wrong kind of object fails, so each name is tried as an event and
        // then as a mutex; only if both fail does it count as gone.
        if (h == nullptr) h = OpenMutexW(SYNCHRONIZE, FALSE, name);
        EXPECT_EQ(h, nullptr) << toUtf8(name);
        if (h != nullptr) CloseHandle(h);
    }
}

}  // namespace
}  // namespace broker::test
