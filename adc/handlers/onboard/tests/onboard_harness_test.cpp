// OnboardDecodeDH under dhharness (the label broker's part played by the
// harness) over the test driver in tvrdevhost: labels, wide text,
// configuration records, reader commands and refused ones, in order.
#include "onboard_fixture.h"

#include "tool_run.h"

namespace onboard::test {
namespace {

class OnboardHarness : public OnboardFixture {
protected:
    void SetUp() override {
        OnboardFixture::SetUp();
        readerCommands();
        activateDriver();
        setDword(kDeviceKey, u"SymIdXmit", 3);
        tvr::sim::clearJournal("beep");
    }
    static ToolRun harness(const std::string& commands) {
        return RunCommand(std::string(DHHARNESS_PROGRAM) +
                          " --progid Travenor.InternalHostDecode --port 3 --type 7 --comm IMD1: --device Imager " +
                          commands + " 2>&1");
    }
    static bool has(const ToolRun& r, const std::string& text) { return r.out.find(text) != std::string::npos; }
};

TEST_F(OnboardHarness, LabelsConfigurationRecordsAndReaderCommandsInOrder) {
    queue(record(1, ascii("]A0ABC"), 1));
    queue(record(2, wide(u"]A0\u03A9\u20AC"), 2));                 // Omega is outside Windows-1252
    queue(record(3, {0x40, 0x80, 0x42, 0x40}, 3));                 // read Code 39 back from the engines
    queue(record(1, ascii("$+BV1"), 4));                           // a configuration command
    queue(record(1, ascii("$+ZZ"), 5));                            // one the reader-command object refuses
    queue(record(3, {0x40, 0x80, 0x30, 0x40}, 6));                 // a read-back that answers nothing
    queue(record(1, ascii("]A0END"), 7));
    const ToolRun r = harness("packets 3");
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(has(r, "initialize: 0x00000000"));
    EXPECT_TRUE(has(r, "packet 1: bytes=102 symbology=1 type=1 class=0x00000001 id=\"]A0\" data=\"ABC\" body=\"]A0ABC\""));
    // UTF-16 text kept as it came, with its identifier widened.
    EXPECT_TRUE(has(r, "packet 2: bytes=106 symbology=1 type=2 class=0x00000001 id=\"]A0\""));
    EXPECT_TRUE(has(r, "body=\"]\\x00A\\x000\\x00\\xA9\\x03\\xAC \""));
    EXPECT_TRUE(has(r, "packet 3: bytes=102 symbology=1 type=1 class=0x00000001 id=\"]A0\" data=\"END\""));
    EXPECT_FALSE(has(r, "packet 4:"));
    EXPECT_EQ(tvr::sim::readJournal("beep"),
              (std::vector<std::string>{"ConfigurationBeep", "ConfigurationBeep", "ErrorBeep", "ErrorBeep"}));
    const auto router = routerJournal();
    ASSERT_EQ(router.size(), 1u);
    EXPECT_EQ(router[0].rfind("SET\t", 0), 0u);
    EXPECT_NE(router[0].find("\t1"), std::string::npos);
    // The configuration record's read-back is in the port's store.
    EXPECT_NE(binaryValue(kDevConfig, u"OneByteAfterFidFmt").size(), 0u);
}

TEST_F(OnboardHarness, BadRecordsAreDroppedAndTheNextLabelComes) {
    queue(record(1, ascii("]A0CUT"), 1, 500));       // length runs past the driver's answer
    queue({0x00, 0x01, 0x00});                       // shorter than a header
    queue(record(9, wide(u"]A0UNK"), 2));            // an unknown kind: UTF-16 text
    queue(record(3, {0x40}, 3));                     // a configuration record too short
    queue(record(1, ascii("]A0OK"), 4));
    const ToolRun r = harness("packets 2");
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(has(r, "packet 1: bytes=102 symbology=1 type=1 class=0x00000001 id=\"]A0\" data=\"UNK\""));
    EXPECT_TRUE(has(r, "packet 2: bytes=101 symbology=1 type=1 class=0x00000001 id=\"]A0\" data=\"OK\""));
    EXPECT_EQ(tvr::sim::readJournal("beep"), (std::vector<std::string>{"ErrorBeep"}));
}

TEST_F(OnboardHarness, WritesAndKwalRequestsThroughTheHarness) {
    const ToolRun r = harness("kwal-write 42400070820064 kwal-read 42407082 write 14 write 7 query-enable sleep 300");
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(has(r, "write 4: 0x00000000 response type=11 length=2 status=0x00000000 data=0041\n"));
    EXPECT_TRUE(has(r, "write 4: 0x00000000 response type=11 length=9 status=0x00000000 data=004042400070820064\n"));
    EXPECT_TRUE(has(r, "write 14: 0x00000000 response type=15 length=4 status=0x00000000 data=01000000\n"));
    EXPECT_TRUE(has(r, "query-enable: 0x00000000 bytes=4 value=1"));
    // The reader is inside Read when the harness disables (the sleep lets
    // it get there): the disable ends that read.
    EXPECT_TRUE(has(r, "read ended 0xC161000D"));
}

}  // namespace
}  // namespace onboard::test
