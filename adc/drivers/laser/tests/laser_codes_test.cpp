// LDD1:'s control codes from this process through the device host, with
// every size that matters, before and after the enable; wand emulation,
// the tethered trigger, a release that ends a read, and a configuration
// label through the main decoder.
#include "laser_device_fixture.h"

#include "linear/code128.h"

namespace tvr::laser::test {
namespace {

using namespace tvr::hdi;

// The scanner, trigger and engine mode cases below carry their value in the length of the input,
// so Sized(5) asks for trigger mode 5 and the bytes themselves are filler.
Bytes Sized(std::size_t n, std::uint8_t fill = 0) { return Bytes(n, fill); }

// Serves both the error and the returned column, so neither can expect 0xFFFFFFFF as a real value.
constexpr DWORD kAny = 0xFFFFFFFF;

// One control call and its expected outcome. Some read codes answer through the returned count
// rather than the buffer: the engine mode read has outSize 0 and expects returned 10.
struct CodeCase {
    const char* name;
    DWORD code;
    Bytes in;
    DWORD outSize;
    bool ok;
    DWORD error;     // kAny: not checked
    DWORD returned;  // kAny: not checked
};

// The fixture's helpers are protected and WandStreams is a free function, so the public members
// here pass its calls through.
class LaserCodes : public LaserDevice {
public:
    void ShowWand() { Show(BARCODE_CODE39, "WAND"); }
    HANDLE OpenDevice() { return Open(); }
    Io EnableDevice(HANDLE h, std::uint32_t port, std::uint32_t type) { return Enable(h, port, type); }
    std::optional<hdi::HdiLabel> ReadOne(HANDLE h, int ms, Bytes& storage) { return ReadLabel(h, ms, storage); }

protected:
    // The cases share one handle and run in table order, and what one sets stays set for the next.
    // The checks are EXPECTs, so a failed case is reported under its name and the rest still run.
    void RunCases(HANDLE h, const std::vector<CodeCase>& cases) {
        for (const CodeCase& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes out(c.outSize, 0xEE);
            const auto r = Control(h, c.code, c.in, out);
            EXPECT_EQ(r.ok, c.ok);
            if (c.error != kAny) {
                EXPECT_EQ(r.error, c.error);
            }
            if (c.returned != kAny) {
                EXPECT_EQ(r.returned, c.returned);
            }
        }
    }
};

// Three rounds on one handle: before the enable, while enabled, and after a disable. The tables
// name raw Win32 errors: 87 is ERROR_INVALID_PARAMETER, 8 is ERROR_NOT_ENOUGH_MEMORY and 5 is
// ERROR_ACCESS_DENIED.
TEST_F(LaserCodes, TheLaserAnswersItsColumnOfTheControlCodes) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Bytes window(16, 0);
    window[0] = 0x42;  // would read as a Code 39 group
    // Before the enable: the container's codes fail without an error code.
    const std::vector<CodeCase> disabled = {
        {"config read before enable", TVR_HDI_GET_CONFIG, {0x42, 0x40}, 16, false, 0, 0},
        {"config write before enable", TVR_HDI_SET_CONFIG, {0x42, 0x40, 0x01}, 0, false, 0, 0},
        {"label count before enable", TVR_HDI_GET_LABEL_COUNT, {}, 4, false, 0, 0},
        {"enabled flag", TVR_HDI_GET_ENABLE, {}, 4, true, kAny, 4},
        {"engine mode from device type 2", TVR_HDI_GET_ENGINE_MODE, {}, 0, true, kAny, 10},
    };
    RunCases(h, disabled);
    // When the call succeeds, Enable replaces error with the four-byte result the driver wrote, so
    // the 0 checked below is the enable sequence's own result.
    const auto en = Enable(h, 1, 10);
    ASSERT_TRUE(en.ok);
    EXPECT_EQ(en.error, 0u);
    // 564 bytes is the size the driver accepts; the table below shows 565 refused with 87.
    Bytes info(564);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_ENGINE_INFO, {}, info).ok);
    EXPECT_EQ(GetU32(info.data()), 2u);
    EXPECT_EQ(GetU32(info.data() + 4), 0u);
    std::u16string name;
    // The name starts at byte 8, after the two 32-bit values, as 16-bit units. The loop ends at
    // the first zero unit, so it counts on the name being terminated inside the buffer.
    for (std::size_t i = 8; GetU16(info.data() + i) != 0; i += 2) name.push_back(GetU16(info.data() + i));
    EXPECT_EQ(name, u"SE900(HS)");
    // Order matters in this table. The aimer duration is refused in engine mode 10 and accepted in
    // mode 9, so the mode cases must stay around the duration cases they govern; the trigger mode
    // read expects the 5 set just before it, and the second claim fails because the first one
    // holds. The bytes F4 01 00 00 are 0x1F4 little-endian, a duration of 500.
    const std::vector<CodeCase> enabled = {
        {"engine info long", TVR_HDI_GET_ENGINE_INFO, {}, 565, false, 87, 0},
        {"config read after enable", TVR_HDI_GET_CONFIG, {0x42, 0x40}, 16, true, kAny, 3},
        {"config write", TVR_HDI_SET_CONFIG, {0x42, 0x40, 0x01}, 0, true, kAny, 0},
        {"centering window refused", TVR_HDI_SET_CENTERING_WINDOW, window, 0, false, 87, 0},
        {"label count", TVR_HDI_GET_LABEL_COUNT, {}, 4, true, kAny, 4},
        {"label count short", TVR_HDI_GET_LABEL_COUNT, {}, 3, false, 8, 0},
        {"cancel wait", TVR_HDI_CANCEL_IMAGE_WAIT, {}, 0, true, kAny, 0},
        {"trigger thread short", TVR_HDI_SET_TRIGGER_ENABLE, Sized(3), 0, false, 87, 0},
        {"trigger thread on", TVR_HDI_SET_TRIGGER_ENABLE, U32(1), 0, true, kAny, 0},
        {"aimer duration in mode 10", TVR_HDI_SET_AIMER_DURATION, U32(500), 0, false, kAny, 0},
        {"aimer duration read in mode 10", TVR_HDI_GET_AIMER_DURATION, {}, 4, false, kAny, 4},
        {"scanner mode 2 in the size", TVR_HDI_SET_SCANNER_MODE, Sized(2), 0, false, 87, 0},
        {"scanner mode 0", TVR_HDI_SET_SCANNER_MODE, {}, 0, true, kAny, 0},
        {"scanner mode read", TVR_HDI_GET_SCANNER_MODE, {}, 0, true, kAny, 0},
        {"scanner mode 1", TVR_HDI_SET_SCANNER_MODE, Sized(1), 0, true, kAny, 0},
        {"trigger mode 2", TVR_HDI_SET_TRIGGER_MODE, Sized(2), 0, false, 87, 0},
        {"trigger mode 5", TVR_HDI_SET_TRIGGER_MODE, Sized(5), 0, true, kAny, 0},
        {"trigger mode read", TVR_HDI_GET_TRIGGER_MODE, {}, 0, true, kAny, 5},
        {"trigger mode 1", TVR_HDI_SET_TRIGGER_MODE, Sized(1), 0, true, kAny, 0},
        {"engine mode 9", TVR_HDI_SET_ENGINE_MODE, Sized(9), 0, true, kAny, 0},
        {"aimer duration in mode 9", TVR_HDI_SET_AIMER_DURATION, {0xF4, 0x01, 0, 0}, 0, true, kAny, 0},
        {"aimer duration read in mode 9", TVR_HDI_GET_AIMER_DURATION, {}, 4, true, kAny, 4},
        {"aimer duration short in mode 9", TVR_HDI_SET_AIMER_DURATION, Sized(2), 0, false, 87, 0},
        {"engine mode 10", TVR_HDI_SET_ENGINE_MODE, Sized(10), 0, true, kAny, 0},
        {"engine mode read", TVR_HDI_GET_ENGINE_MODE, {}, 0, true, kAny, 10},
        {"enable with 48 bytes", TVR_HDI_SET_ENABLE, Sized(48, 1), 4, false, 87, 0},
        {"enable without output", TVR_HDI_SET_ENABLE, PortInfo(1, 1, 10), 0, false, 87, 0},
        {"enable flag read long", TVR_HDI_GET_ENABLE, {}, 5, false, 87, 0},
        {"claim", TVR_HDI_CLAIM_DRIVER, {}, 0, true, kAny, 0},
        {"claim again", TVR_HDI_CLAIM_DRIVER, {}, 0, false, 5, 0},
        {"an imager code", TVR_HDI_GET_IMAGE, {0}, 100, false, 87, 0},
        {"unknown code", 0x81010FFC, {}, 0, false, 87, 0},
    };
    RunCases(h, enabled);
    Bytes out(4);
    // The table left the engine in mode 10, where the duration cannot be read. Back in mode 9 the
    // read gives the 500 written during the table, so the value outlives the change of mode.
    ASSERT_TRUE(Control(h, TVR_HDI_GET_AIMER_DURATION, {}, out).ok == false);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_ENGINE_MODE, Sized(9), out).ok);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_AIMER_DURATION, {}, out).ok);
    EXPECT_EQ(GetU32(out.data()), 500u);
    Bytes flag(4);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_ENABLE, {}, flag).ok);
    EXPECT_EQ(GetU32(flag.data()), 1u);
    // Disabled again: the container's codes fail once more.
    ASSERT_TRUE(Enable(h, 1, 10, 0).ok);
    // Indices 0 and 2 pick the config read and the label count; reordering the first table would
    // change which cases run here.
    RunCases(h, {disabled[0], disabled[2]});
}

// Sends random codes, sizes and contents and ignores each result, since such a call may succeed or
// fail. What must hold is that the device still answers at the end.
TEST_F(LaserCodes, ControlCodesOfAnySizeAndContentNeverFail) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Enable(h, 1, 10).ok);
    // A fixed seed makes each run send the same calls, so a failure can be repeated.
    std::uint32_t seed = 37;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const DWORD sizes[] = {0, 1, 2, 3, 4, 5, 16, 52, 53, 564, 4096};
    for (int i = 0; i < 600; ++i) {
        // Function numbers run from 0 to 0x8F. A skipped enable still uses up one of the 600
        // rounds.
        const DWORD function = next() % 0x90;
        if (function == 0x85) continue;  // the enable: its own case
        Bytes in(sizes[next() % std::size(sizes)]);
        // The bytes come from bits 16 to 23, because the low bits of a generator with a
        // power-of-two modulus repeat after short periods.
        for (auto& b : in) b = static_cast<std::uint8_t>(next() >> 16);
        Bytes out(sizes[next() % std::size(sizes)]);
        Control(h, HdiCode(function), in, out);
    }
    // This flag can be read whether the driver is enabled or not, so the probe holds whatever
    // state the random calls left; its value is not checked.
    Bytes flag(4);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_ENABLE, {}, flag).ok) << "the driver still answers";
}

// Wand emulation: the engine streams from the enable on and every line is
// decoded, with no trigger. Engine mode 7 ends its lines with the count
// overflow, mode 14 with the DMA-FIFO interrupt.
void WandStreams(LaserCodes& t, std::uint32_t mode) {
    t.ShowWand();
    // Set before the enable, because streaming starts with it. The switch is also turned off
    // explicitly for mode 14, so neither case depends on which ran first.
    ASSERT_EQ(RunTool("simctl", {"laser", "mode7", mode == 7 ? "on" : "off"}), 0);
    HANDLE h = t.OpenDevice();
    ASSERT_TRUE(t.EnableDevice(h, 1, mode).ok);
    Bytes storage;
    const auto label = t.ReadOne(h, 10000, storage);
    ASSERT_TRUE(label.has_value()) << "no label without a trigger in mode " << mode
                                   << tvr::sim::hw::HardwareClient::counters().value_or("no counters");
    EXPECT_EQ(std::string(label->data.begin(), label->data.end()), "WAND");
}

TEST_F(LaserCodes, WandModeFourteenStreamsWithoutATrigger) { WandStreams(*this, 14); }
TEST_F(LaserCodes, WandModeSevenStreamsWithoutATrigger) { WandStreams(*this, 7); }

TEST_F(LaserCodes, TetheredSourceTwoIgnoresTheScanButtons) {
    Show(BARCODE_CODE39, "TETH");
    HANDLE h = Open();
    // Port 2 selects the tethered trigger. The same symbol stays on show throughout, so only the
    // button pressed differs between the two halves.
    ASSERT_TRUE(Enable(h, 2, 10).ok);
    ASSERT_EQ(RunTool("simctl", {"press", "left"}), 0);
    Bytes storage;
    EXPECT_FALSE(ReadLabel(h, 1000, storage).has_value()) << "the scan button started a read";
    ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
    ASSERT_EQ(RunTool("simctl", {"press", "teth"}), 0);
    const auto label = ReadLabel(h, 10000, storage);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(std::string(label->data.begin(), label->data.end()), "TETH");
    ASSERT_EQ(RunTool("simctl", {"release", "teth"}), 0);
}

// Turns on the log filter for the state machine's records; without it the waits for "SM" texts
// below would run out.
class LaserTraced : public LaserCodes {
protected:
    bool Traced() const override { return true; }
};

TEST_F(LaserTraced, ReleasingEndsAReadThatFoundNothing) {
    // With noise alone no good read can end the read before the button is released.
    ASSERT_EQ(RunTool("simctl", {"laser", "sweeps", "noise"}), 0);
    HANDLE h = Open();
    ASSERT_TRUE(Enable(h, 1, 10).ok);
    ASSERT_EQ(RunTool("simctl", {"press", "left"}), 0);
    // The release must meet a read that is under way, so wait until the machine has reached this
    // state, then clear the log so that older records cannot satisfy the waits below.
    ASSERT_TRUE(WaitLogged("SM Exit State: SCNSTATE_WAIT_FOR_NEXTSOS", 10000, false)) << LogTail();
    ClearLog();
    ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
    // Sweeps go on while the button is released, so the stop may find the machine in another
    // state; the second, shorter text accepts it in whichever state it came.
    EXPECT_TRUE(WaitLogged("SM Entry State: SCNSTATE_WAIT_FOR_NEXTSOS; Event: SCNEVT_STOP_READ", 10000, false) ||
                WaitLogged("Event: SCNEVT_STOP_READ", 1000, false));
    EXPECT_TRUE(WaitLogged("SM Exit State: SCNSTATE_IDLE", 5000, false));
    EXPECT_EQ(LabelCount(h), 0u);
}

// Runs of a Code 128 symbol of the given values (start first), with its
// check and stop characters.
scanline::ModuleRuns Code128Runs(const std::vector<int>& values) {
    scanline::ModuleRuns runs;
    int sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The start character and the first one after it both weigh 1, the next 2, and so on. For
        // the label below, with start B as 104 and FNC3 as 96, the sum is 104 + 96 + 1*2 + 78*3 +
        // 0*4 + 0*5 + 2*6 + 64*7 = 896, and 896 % 103 gives check character 72.
        sum += static_cast<int>(i == 0 ? 1 : i) * values[i];
        for (auto m : qdx::code128::kPatterns[static_cast<std::size_t>(values[i])]) runs.push_back(m);
    }
    for (int v : {sum % 103, int{qdx::code128::kStop}}) {
        for (auto m : qdx::code128::kPatterns[static_cast<std::size_t>(v)]) runs.push_back(m);
    }
    // The Code 128 stop pattern closes with an extra bar two modules wide.
    runs.push_back(2);
    return runs;
}

TEST_F(LaserTraced, AConfigurationLabelGivesOneKwalRecordTheBeepAndEndsTheRead) {
    // Start B, FNC3, then the KWAL command 0x41 0x40 0x01 (Code 93 on) as
    // two triples of three characters.
    std::vector<int> values = {qdx::code128::kStartB, qdx::code128::kFnc3};
    // Each 16-bit value, two command bytes with the last one padded by zero, is written as three
    // base-96 digits, highest first: 0x4140 is 16704 and gives 1, 78, 0; 0x0100 is 256 and gives
    // 0, 2, 64.
    for (std::uint32_t x : {0x4140u, 0x0100u}) {
        values.push_back(static_cast<int>(x / 9216));
        values.push_back(static_cast<int>(x / 96 % 96));
        values.push_back(static_cast<int>(x % 96));
    }
    scanline::LineOptions o;
    o.moduleWidth = 8;
    auto line = scanline::MakeLine(Code128Runs(values), o);
    ShowLines({line});
    HANDLE h = Open();
    ASSERT_TRUE(Enable(h, 1, 10).ok);
    ASSERT_EQ(RunTool("simctl", {"press", "left"}), 0);
    Bytes storage;
    const auto record = ReadLabel(h, 10000, storage);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->kind, kKindKwal);
    // The button is still held here, so it is the configuration label that ended the read. The
    // release at the end of the test must stay after this check.
    EXPECT_TRUE(WaitLogged("SM Exit State: SCNSTATE_IDLE", 5000, false)) << "the read did not end";
    // Leaves time for a second record to arrive; the first has already been taken out by
    // ReadLabel.
    Sleep(300);
    EXPECT_EQ(LabelCount(h), 0u) << "one record only";
    // The beep may reach the journal after the record is readable, so poll for up to a second.
    for (int i = 0; i < 50 && BeepJournal().find("ConfigurationBeep") == std::string::npos; ++i) Sleep(20);
    EXPECT_NE(BeepJournal().find("ConfigurationBeep"), std::string::npos) << BeepJournal();
    ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
}

}  // namespace
}  // namespace tvr::laser::test
