// Scanner detections of the simulated scan-manager driver SCM1: reaching the
// real LabelBroker: a device enabled on its port, a port emptied, a group
// resolved through the port's EnabledDevice or handed to the scanner wizard
// (an argv-recording stand-in in a staged install), and bad results.
#include "scanner_fixture.h"

#include "ScanMgrMonitor.h"

namespace broker::test {
namespace {

// The result record as the broker reads it: names bounded, whatever the
// driver left in the fields.
TEST(DetectResult, NamesAreBoundedAndTerminated) {
    const std::u16string full(32, u'X');  // no terminator in the field
    struct Case {
        std::array<BYTE, r::kSize> record;
        DetectedScanner want;
    } cases[] = {
        {detectRecord(3, 1, u"Fam", u"Dev3"), {3, 1, u"Fam", u"Dev3"}},
        {detectRecord(2, 0, u"", u""), {2, 0, u"", u""}},
        {detectRecord(1, 7, full, full), {1, 7, std::u16string(31, u'X'), std::u16string(31, u'X')}},
    };
    for (const Case& c : cases) {
        const DetectedScanner d = DecodeDetectResult(c.record.data());
        EXPECT_EQ(d.port, c.want.port);
        EXPECT_EQ(d.found, c.want.found);
        EXPECT_EQ(d.group, c.want.group);
        EXPECT_EQ(d.device, c.want.device);
    }
}

TEST(WizardCommand, AliasesFollowThePortUpToTheLimit) {
    WizardCommandLine line(4);
    line.Append(u"Alpha");
    line.Append(u"Beta");
    EXPECT_EQ(line.text(), u"-port 4 -list Alpha Beta");
    EXPECT_EQ(line.dropped(), 0u);
    // Cut at the last whole alias: one that does not fit ends the list,
    // even when a shorter one after it would.
    WizardCommandLine full(1);
    const std::u16string big(1000, u'a');
    for (int i = 0; i < 5; ++i) full.Append(big);
    full.Append(u"b");
    EXPECT_EQ(full.text().size(), std::u16string(u"-port 1 -list").size() + 4 * 1001);
    EXPECT_LE(full.text().size(), kWizardCommandChars);
    EXPECT_EQ(full.dropped(), 2u);
    EXPECT_EQ(full.text().back(), u'a');
}

using ScannerDetection = ScannerFixture;

TEST_F(ScannerDetection, DetectedDeviceIsEnabledAndNoScannerEmptiesThePort) {
    device({"Dev2", 2, 0, {"Two"}});
    port(2, {{"Dev2", "COM2:"}});
    startDetecting();
    ASSERT_TRUE(waitPort(2, kPortNoDevice, ""));
    ASSERT_TRUE(detect(detectRecord(2, 1, u"", u"Two")));
    EXPECT_TRUE(waitLogged("ScanMgr detected device Two on port 2"));
    EXPECT_TRUE(waitPort(2, kPortEnabled, "Two"));
    EXPECT_TRUE(waitCallLog(" enable"));
    ASSERT_TRUE(detect(detectRecord(2, 0, u"", u"")));
    EXPECT_TRUE(waitLogged("ScanMgr detected no device on port 2"));
    EXPECT_TRUE(waitPortState(2, kPortNoDevice));
    EXPECT_TRUE(waitCallLog("2 Release"));
    EXPECT_FALSE(wizardRan());
}

TEST_F(ScannerDetection, NoScannerOnAPortWithoutDeviceChangesNothing) {
    device({"Dev3", 3, 0, {}});
    port(3, {{"Dev3", "COM3:"}});
    startDetecting();
    ASSERT_TRUE(waitPort(3, kPortNoDevice, ""));
    const auto before = portTable();
    ASSERT_TRUE(detect(detectRecord(3, 0, u"", u"")));
    EXPECT_TRUE(waitLogged("ScanMgr detected no device on port 3"));
    const auto after = portTable();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].state, before[i].state) << i;
        EXPECT_EQ(after[i].name, before[i].name) << i;
    }
    EXPECT_EQ(callLog(), "");  // no device was made
}

TEST_F(ScannerDetection, GroupMemberNamedByEnabledDeviceIsEnabledWithoutWizard) {
    family();
    setText(HKEY_LOCAL_MACHINE, kPorts + u"1", u"EnabledDevice", u"b-two");
    startDetecting();
    ASSERT_TRUE(detect(detectRecord(1, 1, u"Fam", u"")));
    EXPECT_TRUE(waitLogged("ScanMgr detected group Fam on port 1"));
    EXPECT_TRUE(waitPort(1, kPortEnabled, "b-two"));
    EXPECT_TRUE(waitCallLog("1 Initialize 12 "));  // DevB
    EXPECT_TRUE(waitCallLog(" enable"));
    EXPECT_FALSE(wizardArguments(500).has_value());
}

TEST_F(ScannerDetection, UnresolvedGroupStartsTheWizardWithEveryAlias) {
    family();
    setText(HKEY_LOCAL_MACHINE, kPorts + u"1", u"EnabledDevice", u"SomethingElse");
    startDetecting();
    ASSERT_TRUE(detect(detectRecord(1, 1, u"Fam", u"")));
    const auto args = wizardArguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (std::vector<std::string>{"-port", "1", "-list", "A-One", "A-1", "B-Two"}));
    const auto rows = portTable();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1].state, kPortNoDevice);  // the wizard decides
}

TEST_F(ScannerDetection, AliasesBeyondTheCommandLineAreCutAtTheLastWholeOne) {
    port(1, {{"Big", "COM1:"}});
    std::vector<std::string> aliases;
    for (int i = 0; i < 20; ++i) aliases.push_back(std::string(240, static_cast<char>('a' + i)));
    device({"Big", 5, 0, aliases});
    setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDeviceGroups\\Huge", u"Big", u"");
    startDetecting();
    ASSERT_TRUE(detect(detectRecord(1, 1, u"Huge", u"")));
    const auto args = wizardArguments();
    ASSERT_TRUE(args.has_value());
    // "-port 1 -list" is 13 characters, each alias 241 with its space.
    const std::size_t fit = (kWizardCommandChars - 13) / 241;
    ASSERT_EQ(args->size(), 3 + fit);
    for (std::size_t i = 0; i < fit; ++i) EXPECT_EQ((*args)[3 + i], aliases[i]);
    EXPECT_TRUE(waitLogged("left off the 4095-character wizard command line"));
}

TEST_F(ScannerDetection, BadResultsChangeNothingAndTheBrokerKeepsServing) {
    device({"Dev1", 1, 0, {}});
    port(1, {{"Dev1", "COM1:"}});
    initSequence({"Dev1@1"});
    setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDeviceGroups\\Known\\Inner", u"Dev1", u"");
    startDetecting();
    ASSERT_TRUE(waitPort(1, kPortEnabled, "Dev1"));
    std::u16string garbage(32, u'\xFFFF');
    garbage[5] = u'%';
    garbage[6] = u's';
    struct Case {
        std::array<BYTE, r::kSize> record;
        std::string logged;
    } cases[] = {
        {detectRecord(1, 1, u"", garbage), "Invalid device name"},
        {detectRecord(1, 1, garbage, u""), "Unknown group"},
        {detectRecord(1, 1, u"NoSuchGroup", u""), "Unknown group NoSuchGroup"},
        // A name that would reach a key below a group names no group.
        {detectRecord(1, 1, u"Known\\Inner", u""), "Unknown group Known\\Inner"},
        {detectRecord(4, 1, u"", u"Dev1"), "ScanMgr detected device Dev1 on port 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        seen_.clear();
        ASSERT_TRUE(detect(c.record));
        EXPECT_TRUE(waitLogged(c.logged));
        EXPECT_TRUE(waitPort(1, kPortEnabled, "Dev1"));
    }
    EXPECT_FALSE(wizardRan());
    // Still serving: a found device by a good name is enabled.
    ASSERT_TRUE(detect(detectRecord(1, 1, u"", u"Dev1")));
    EXPECT_TRUE(waitLogged("Device Dev1 already exists"));
}

// The agent's device ends under it: the agent still answers its client,
// and the client's CLOSE_READER ends it.
TEST_F(ScannerDetection, AgentWhoseDeviceEndedStillHearsItsClient) {
    device({"Dev1", 1, 0, {}});
    port(1, {{"Dev1", "COM1:"}});
    initSequence({"Dev1@1"});
    startDetecting();
    ASSERT_TRUE(waitPort(1, kPortEnabled, "Dev1"));
    const int baseline = liveBuffers();
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, u"DeafGate");
    auto& reader = client("Dev1", {"attr:70", "gate:DeafGate", "attr:70"});
    EXPECT_EQ(reader.line(10000), "open=0x00000000");
    EXPECT_EQ(reader.line(5000), "attr=0x00000000 size=4 value=1");
    EXPECT_EQ(reader.line(5000), "READY");
    ASSERT_TRUE(detect(detectRecord(1, 0, u"", u"")));
    EXPECT_TRUE(waitCallLog("1 Release"));
    EXPECT_TRUE(waitPortState(1, kPortNoDevice));
    SetEvent(gate);
    EXPECT_EQ(reader.line(5000), "attr=0xC1600008 size=0 value=0");
    EXPECT_EQ(reader.line(5000), "DONE");
    EXPECT_EQ(reader.wait(10000), 0);
    EXPECT_TRUE(waitLogged("Agent1.FetchMessage() messageType=10"));
    EXPECT_TRUE(waitLiveBuffers(baseline));
    CloseHandle(gate);
}

TEST_F(ScannerDetection, WithoutTheDriverTheBrokerRunsAndSaysSoOnce) {
    device({"Dev1", 1, 0, {}});
    port(1, {{"Dev1", "COM1:"}});
    initSequence({"Dev1@1"});
    startBroker();
    ASSERT_TRUE(waitPort(1, kPortEnabled, "Dev1"));
    EXPECT_TRUE(waitLogged("ScanMgr was not found"));
    Sleep(200);
    EXPECT_EQ(logCount("ScanMgr was not found"), 1);
}

}  // namespace
}  // namespace broker::test
