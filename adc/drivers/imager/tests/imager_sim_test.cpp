// IMD1: against faults and settings of the simulated hardware: the sensor
// start-up and check as they cross the bus, a register that reads back
// wrong, the aimer frames counted on real VSyncs, a frame without rows, a
// FIFO overflow inside a frame, VSync and FIFO full together, the stop's
// discard capture measured in rows, and the flows of each FPGA version.
#include "imager_device_fixture.h"

#include "CRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace tvr::imager::test {
namespace {

using namespace tvr::hdi;

Bytes Le32Bytes(std::uint32_t v) {
    Bytes b(4);
    PutU32(b.data(), v);
    return b;
}

// A trace line without its tick and thread columns.
std::string TraceText(const std::string& l) {
    const auto first = l.find(' ');
    const auto second = first == std::string::npos ? first : l.find(' ', first + 1);
    return second == std::string::npos ? l : l.substr(second + 1);
}

// The sim's trace journal without its tick and thread columns.
std::vector<std::string> HwTrace() {
    std::vector<std::string> lines;
    for (const std::string& l : tvr::sim::hw::HardwareClient::trace()) lines.push_back(TraceText(l));
    return lines;
}

// The sim's trace journal read on from where the last read ended. In fast
// pace the engine traces every descriptor of every frame, megabytes a
// second: a poll that read the whole journal each time would take longer
// with each poll, and on a loaded machine, where the awaited line comes
// late, would never end.
class HwTraceReader {
public:
    // The lines traced since the last call (or the last Clear).
    std::vector<std::string> Next() {
        std::vector<std::string> lines;
        std::ifstream in(tvr::sim::simDir() / "hw.journal", std::ios::binary);
        if (!in) return lines;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < at_) at_ = 0;  // cleared since
        std::string chunk(static_cast<std::size_t>(size - at_), '\0');
        in.seekg(at_);
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<std::size_t>(in.gcount()));
        std::size_t start = 0;
        // A line still being written is left for the next call.
        for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(TraceText(chunk.substr(start, end - start)));
        at_ += static_cast<std::streamoff>(start);
        return lines;
    }
    // Whether a line holding `text` was traced since the last call, within
    // timeoutMs.
    bool WaitFor(const std::string& text, int timeoutMs) {
        for (int waited = 0;; waited += 20) {
            for (const auto& line : Next())
                if (line.find(text) != std::string::npos) return true;
            if (waited >= timeoutMs) return false;
            Sleep(20);
        }
    }
    void Clear() {
        tvr::sim::hw::HardwareClient::clearTrace();
        at_ = 0;
    }

private:
    std::streamoff at_ = 0;
};

std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

class ImagerSim : public ImagerDevice {
protected:
    // The state machine's lines only, in order.
    std::vector<std::string> SmLines() {
        std::vector<std::string> t;
        for (auto& l : LogTexts())
            if (l.rfind("SM ", 0) == 0) t.push_back(l);
        return t;
    }
    // Event `ev` handled in `from` left the machine in `to`.
    bool Transition(const std::string& from, const std::string& ev, const std::string& to) {
        const auto t = SmLines();
        for (std::size_t k = 0; k + 1 < t.size(); ++k)
            if (t[k] == "SM Enter: " + from + "; Evt: " + ev && t[k + 1] == "SM Exit: " + to) return true;
        return false;
    }
    bool WaitTransition(const std::string& from, const std::string& ev, const std::string& to, int timeoutMs) {
        for (int i = 0; i < timeoutMs / 20; ++i) {
            if (Transition(from, ev, to)) return true;
            Sleep(20);
        }
        return false;
    }
    bool Logged(const std::string& text) {
        const auto t = LogTexts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    static bool Traced(const std::string& line) {
        const auto t = HwTrace();
        return std::find(t.begin(), t.end(), line) != t.end();
    }
    void Uniform(std::uint8_t level) { ShowPixels(640, 480, std::vector<std::uint8_t>(640 * 480, level)); }
    std::uint32_t Exposure(HANDLE h) {
        Bytes agc(20);
        return Control(h, TVR_HDI_GET_AGC_STATUS, {}, agc).ok ? GetU32(agc.data() + 12) : 0;
    }
    // A read of a plain scene in range (the machine cycles through
    // WAIT_FOR_AGC, no exposure changes) meets the fault; once the sim has
    // traced it, a label is shown and has to arrive. `handled`, when given,
    // says whether the driver took the fault by the road the test is about:
    // on a loaded machine an interrupt thread can run late and the fault
    // meet the machine in another state (a late VSync restarts the frame
    // instead), so the read is made again, up to five times; every read has
    // to give its label.
    void FaultThenLabel(const std::vector<std::string>& fault, const std::string& traced, const std::string& text,
                        const std::function<bool()>& handled = {}) {
        Uniform(25);
        HANDLE h = Open();
        ASSERT_TRUE(WaitState("IDLE", 10000));
        ASSERT_EQ(RunTool("simctl", {"trace", "on"}), 0);
        for (int attempt = 0; attempt < 5; ++attempt) {
            SCOPED_TRACE(attempt);
            if (attempt > 0) {
                ASSERT_TRUE(WaitStoppedToIdle(5000));  // the good read stopped the read
                ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_OFF, {}, none_).ok);
                ClearLog();
                Uniform(25);
            }
            ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none_).ok);
            ASSERT_TRUE(WaitLogged("SM Exit: WAIT_FOR_AGC", 5000));
            std::vector<std::string> args = {"fault"};
            args.insert(args.end(), fault.begin(), fault.end());
            // Only what follows the fault is looked at.
            HwTraceReader trace;
            trace.Clear();
            ASSERT_EQ(RunTool("simctl", args), 0);
            // The engine takes the fault with its next frame; a loaded
            // two-core machine can hold the device host for seconds.
            ASSERT_TRUE(trace.WaitFor(traced, 30000)) << traced;
            Show(BARCODE_CODE128, text);
            const auto label = ReadLabel(h, 10000);
            ASSERT_TRUE(label);
            const auto l = ReadHdiLabelRecord(*label);
            ASSERT_TRUE(l);
            EXPECT_EQ(std::string(l->data.begin(), l->data.end()), text);
            if (!handled || handled()) return;
        }
        ADD_FAILURE() << "the fault never took the road under test";
    }
    Bytes none_;
};

// The start-up table and its commit go over the bus as written; the check
// that follows finds register 0x01 reading 0x03, logs it, writes the
// expected value again and commits.
TEST_F(ImagerSim, TheSensorIsStartedCheckedAndMendedOverTheBus) {
    ASSERT_EQ(RunTool("simctl", {"trace", "on"}), 0);
    ASSERT_EQ(RunTool("simctl", {"fault", "sensor-reg", "0x01", "0x03"}), 0);
    Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    std::vector<std::string> writes;
    const auto t = HwTrace();
    for (const auto& l : t)
        if (l.rfind("i2c write", 0) == 0) writes.push_back(l);
    std::vector<std::string> startup;
    // The sensor's start-up table, register and value.
    const std::uint8_t table[15][2] = {{0x00, 0x00}, {0x01, 0x19}, {0x02, 0x00}, {0x0C, 0x5A}, {0x0D, 0x03},
                                       {0x0E, 0x0D}, {0x0F, 0x02}, {0x10, 0xB5}, {0x11, 0x00}, {0x14, 0x0A},
                                       {0x15, 0x00}, {0x18, 0x40}, {0x19, 0x00}, {0x1A, 0x03}, {0x1B, 0x00}};
    for (const auto& p : table) startup.push_back("i2c write " + Hex2(p[0]) + " " + Hex2(p[1]));
    startup.push_back("i2c write 0x00 0x80");
    const auto at = std::search(writes.begin(), writes.end(), startup.begin(), startup.end());
    ASSERT_NE(at, writes.end()) << "the start-up table and commit are not on the bus in order";
    // The writes after the table: the register mended, the commit, then
    // the exposure of the set-up.
    const std::vector<std::string> mend = {"i2c write 0x01 0x19", "i2c write 0x00 0x80", "i2c write 0x1C 0xC8",
                                           "i2c write 0x1D 0x00", "i2c write 0x00 0x04"};
    ASSERT_GE(static_cast<std::size_t>(writes.end() - at), startup.size() + mend.size());
    EXPECT_EQ(std::vector<std::string>(at + static_cast<long>(startup.size()),
                                       at + static_cast<long>(startup.size() + mend.size())),
              mend);
    EXPECT_NE(std::find(t.begin(), t.end(), "i2c read 0x01 -> 0x03"), t.end());
    EXPECT_TRUE(Logged("Img reg 0x01 has invalid value. Expected: 0x19, Actual: 0x03"));
    // Only that register was wrong.
    int invalid = 0;
    for (const auto& l : LogTexts()) invalid += l.rfind("Img reg ", 0) == 0;
    EXPECT_EQ(invalid, 1);
}

// AimerDuration 100 ms is two frames: the capture starts on the third
// VSync after START_READ, with the aimer lit until then.
TEST_F(ImagerSim, AnAimerDurationOf100MsStartsCaptureOnTheThirdVSync) {
    Uniform(25);
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    ASSERT_TRUE(Control(h, TVR_HDI_SET_AIMER_DURATION, Le32Bytes(100), none_).ok);
    ClearLog();
    ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none_).ok);
    ASSERT_TRUE(WaitLogged("SM Exit: WAIT_FOR_AGC_IGNORE", 5000));
    Control(h, TVR_HDI_SOFT_TRIGGER_OFF, {}, none_);
    const auto t = SmLines();
    const auto start = std::find(t.begin(), t.end(), "SM Enter: IDLE; Evt: START_READ");
    ASSERT_NE(start, t.end());
    ASSERT_EQ(*(start + 1), "SM Exit: AIMER_ON");
    int vsyncs = 0;
    auto it = start + 2;
    for (; it + 1 < t.end() && *(it + 1) != "SM Exit: WAIT_FOR_AGC_IGNORE"; it += 2) {
        vsyncs += *it == "SM Enter: AIMER_ON; Evt: VSYNC_INT";
        EXPECT_EQ(*(it + 1), "SM Exit: AIMER_ON");
    }
    ASSERT_LT(it + 1, t.end());
    EXPECT_EQ(*it, "SM Enter: AIMER_ON; Evt: VSYNC_INT");
    EXPECT_EQ(vsyncs + 1, 3) << "VSyncs before the one that starts the capture";
}

// Settings out of their range or not DWORDs never keep the scanner from
// reading: each is clamped or refused with a text naming its value, and a
// clamped value is written back.
TEST_F(ImagerSim, OutOfRangeSettingsAreClampedOrRefusedAndTheScannerReads) {
    {
        CRegistry key;
        key.SetThrowMode(false);
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Imager"), 0u);
        key.SetValue(u"AimerDuration", 0xFFFFFFFFu);
        key.SetValue(u"FocusMinH", 0xFFFFFFFFu);
        key.SetValue(u"ImagingMode", 0xFFFFFFFFu);
        const BYTE one = 7;
        key.SetValue(u"WindTop", &one, 1);
    }
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    for (const char* text : {"setting AimerDuration = 4294967295 is outside 0 to 5000: clamped, 5000 used\n",
                             "setting FocusMinH = 4294967295 is outside 0 to 100: refused, 3 used\n",
                             "setting ImagingMode = 4294967295 is outside 0 to 1: refused, 0 used\n",
                             "setting WindTop is not a DWORD (type 3, 1 bytes): refused, 0 used\n"})
        EXPECT_TRUE(WaitLogged(text, 5000)) << text << LogTail(12);
    {
        CRegistry key;
        key.SetThrowMode(false);
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Imager"), 0u);
        DWORD aimer = 0;
        EXPECT_EQ(key.QueryValue(u"AimerDuration", &aimer), 0u);
        EXPECT_EQ(aimer, 5000u);
    }
    Show(BARCODE_CODE128, "IN RANGE");
    ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none_).ok);
    // 5000 ms of aimer are 100 frames before the capture.
    const auto label = ReadLabel(h, 30000);
    ASSERT_TRUE(label);
    const auto l = ReadHdiLabelRecord(*label);
    ASSERT_TRUE(l);
    EXPECT_EQ(std::string(l->data.begin(), l->data.end()), "IN RANGE");
}

// A frame that raises VSync and sends no rows: the second VSync while the
// mid-frame interrupt is awaited is the VSync error, which captures into
// the same frame again; the read goes on to its label.
TEST_F(ImagerSim, AFrameWithoutRowsIsAVSyncErrorAndTheReadGoesOn) {
    // In WAIT_FOR_AGC, or in WAIT_FOR_AGC_IGNORE when the frame before went
    // through the discard state.
    FaultThenLabel({"skip-frame"}, " sends no rows", "NO ROWS", [this] {
        return Logged("ERROR! Multiple VSyncs invalid in StateWaitForAGC") ||
               Logged("ERROR! Multiple VSyncs invalid in StateWaitForAGCIgnore");
    });
}

// FIFO full alone inside a frame, before its mid-frame interrupt: the
// overflow restarts the capture into the same frame.
TEST_F(ImagerSim, AnOverflowInsideAFrameRestartsItAndTheReadGoesOn) {
    FaultThenLabel({"overflow", "100"}, " FIFO overflow after 100 rows", "OVERFLOW", [this] {
        return Logged("IMD: FIFO Full Interrupt") &&
               (Transition("WAIT_FOR_AGC", "FIFO_OVERFLOW", "WAIT_FOR_AGC_IGNORE") ||
                Transition("WAIT_FOR_AGC_IGNORE", "FIFO_OVERFLOW", "WAIT_FOR_AGC_IGNORE"));
    });
}

// VSync and FIFO full in one status (0x5000) post VSYNC_INT only. The
// fault comes during the read: the first frame of a read races with the
// VSync acknowledgement the idle state writes when it lights the LEDs.
TEST_F(ImagerSim, VSyncWithFifoFullPostsOnlyTheVSync) {
    FaultThenLabel({"fifo-full"}, " VSync, status 0x5000", "BOTH BITS");
    EXPECT_FALSE(Logged("IMD: FIFO Full Interrupt"));
    for (const auto& line : SmLines()) EXPECT_EQ(line.find("Evt: FIFO_OVERFLOW"), std::string::npos) << line;
}

// The stop's discard capture ends after 480 - exposure rows: 280 at the
// exposure 200 of a scene in range, 1 once a black scene has driven the
// exposure to 524. At 20 frames a second, as the engine runs: in fast pace
// the VSyncs of frames nobody captures come faster than the state thread
// takes them. A VSync still queued when the stop begins counts in
// WAIT_TO_STOP, and a second one (or a capture's DMA interrupt queued
// behind the stop) ends it before the discard does, on a loaded machine
// at 20 frames a second too: such a stop is tried again.
TEST_F(ImagerSim, TheStopsDiscardCaptureEndsAfterRowsSetByTheExposure) {
    ASSERT_EQ(RunTool("simctl", {"pace", "realtime"}), 0);
    Uniform(25);  // light 50 at exposure 200 with the illumination: in range
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    ASSERT_EQ(RunTool("simctl", {"trace", "on"}), 0);
    struct Case {
        std::uint8_t scene;
        std::uint32_t exposure;
        int rows;
    } const cases[] = {{25, 200, 280}, {0, 524, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposure);
        Uniform(c.scene);
        bool discarded = false;
        for (int attempt = 0; attempt < 5 && !discarded; ++attempt) {
            ClearLog();
            ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none_).ok);
            ASSERT_TRUE(WaitLogged("SM Exit: WAIT_FOR_ENDFRAME", 5000));
            for (int i = 0; i < 500 && Exposure(h) != c.exposure; ++i) Sleep(20);
            ASSERT_EQ(Exposure(h), c.exposure);
            tvr::sim::hw::HardwareClient::clearTrace();
            ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_OFF, {}, none_).ok);
            ASSERT_TRUE(WaitStoppedToIdle(5000));
            EXPECT_TRUE(Logged("BeginStop: discard capture ends at descriptor " + std::to_string(c.rows)));
            // Captures end their runs' first interrupt after row 383 (the
            // middle of the frame): this one is the discard's.
            discarded = Transition("WAIT_TO_STOP", "DMA_DESCR_INT", "IDLE") &&
                        Traced("DMA end interrupt after row " + std::to_string(c.rows) + " of the run");
        }
        EXPECT_TRUE(discarded) << "no stop ended on its discard capture";
    }
}

// The last write to HCR0 in the sim's trace.
std::optional<DWORD> LastHcr0(const std::vector<std::string>& trace) {
    for (std::size_t i = trace.size(); i-- > 0;)
        if (trace[i].rfind("write 0x14000000 = ", 0) == 0) return std::strtoul(trace[i].c_str() + 19, nullptr, 16);
    return std::nullopt;
}

// Both frame buffers held: a client that stops reading fills the label
// pool, the decode thread waits for room with one frame and the next frame
// waits on the captured queue. The capture parks in
// WAIT_FOR_FRAME_AVAILABLE with the illumination off, and captures again
// once a read gives a frame back.
TEST_F(ImagerSim, BothFramesHeldParkTheCaptureWithTheLightsOff) {
    Show(BARCODE_CODE128, "HELD");
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    ASSERT_EQ(RunTool("simctl", {"trace", "on"}), 0);
    bool parked = false;
    for (int pull = 0; pull < 10 && !parked; ++pull) {
        SCOPED_TRACE(pull);
        const std::uint32_t before = LabelCount(h);
        ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none_).ok);
        for (int i = 0; i < 150 && !parked && LabelCount(h) == before; ++i) {
            Sleep(20);
            parked = Logged("SM Exit: WAIT_FOR_FRAME_AVAILABLE");
        }
        if (parked) break;
        ASSERT_TRUE(WaitStoppedToIdle(5000));  // the good read stopped the read
        ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_OFF, {}, none_).ok);
        ClearLog();
    }
    ASSERT_TRUE(parked) << "the capture never waited for a frame";
    Sleep(200);
    EXPECT_FALSE(Transition("WAIT_FOR_FRAME_AVAILABLE", "BUFF_AVAILABLE", "DISCARD_FRAME"));
    const auto lights = LastHcr0(HwTrace());
    ASSERT_TRUE(lights);
    EXPECT_EQ(*lights & 0x40, 0u) << "ILLUM on while waiting for a frame";
    // A read frees a pool buffer: the decode thread queues its label and
    // gives its frame back.
    HwTraceReader trace;
    trace.Clear();
    ASSERT_TRUE(ReadLabel(h, 1000));
    EXPECT_TRUE(WaitTransition("WAIT_FOR_FRAME_AVAILABLE", "BUFF_AVAILABLE", "DISCARD_FRAME", 5000));
    // The capture starts again into the frame given back. (Whether ILLUM
    // lights with it depends on the write mask: the good read of the frame
    // that waited on the captured queue may close it first.)
    bool capturing = false;
    for (int i = 0; i < 100 && !capturing; ++i) {
        for (const auto& line : trace.Next()) capturing = capturing || line.rfind("DMA run from descriptor", 0) == 0;
        if (!capturing) Sleep(20);
    }
    EXPECT_TRUE(capturing);
}

// Each FPGA version's frame flow on a real read, and its "%3d" text.
class ImagerFpga : public ImagerSim, public ::testing::WithParamInterface<int> {};

TEST_P(ImagerFpga, ReadsALabelThroughItsFrameFlow) {
    const int version = GetParam();
    ASSERT_EQ(RunTool("simctl", {"fpga-version", std::to_string(version)}), 0);
    Show(BARCODE_CODE128, "FPGA " + std::to_string(version));
    HANDLE h = Open();
    char text[8];
    std::snprintf(text, sizeof text, "%3d", version);
    CRegistry key;
    key.SetThrowMode(false);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Version"), 0u);
    char16_t stored[16] = {};
    ASSERT_EQ(key.QueryValue(u"FPGA", stored, 16), 0u);
    EXPECT_EQ(std::u16string(stored), std::u16string(text, text + 3));
    ASSERT_TRUE(WaitState("IDLE", 10000));
    ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none_).ok);
    const auto label = ReadLabel(h, 10000);
    ASSERT_TRUE(label);
    const auto l = ReadHdiLabelRecord(*label);
    ASSERT_TRUE(l);
    EXPECT_EQ(std::string(l->data.begin(), l->data.end()), "FPGA " + std::to_string(version));
    // The label can reach the reader before the state thread has logged
    // the transition that handed its frame on: the log is waited for.
    if (version >= 13) {
        // The next capture starts at the end of the frame.
        bool next = false;
        for (int waited = 0; waited < 5000 && !next; waited += 20) {
            next = Transition("WAIT_FOR_ENDFRAME", "DMA_DESCR_INT", "WAIT_FOR_AGC") ||
                   Transition("WAIT_FOR_ENDFRAME", "DMA_DESCR_INT", "CHANGE_EXPOSURE");
            if (!next) Sleep(20);
        }
        EXPECT_TRUE(next);
        EXPECT_FALSE(Transition("WAIT_FOR_ENDFRAME", "DMA_DESCR_INT", "WAIT_FOR_FIFOOVERFLOW"));
        if (HasFailure())
            for (const auto& line : SmLines()) std::fprintf(stderr, "  %s\n", line.c_str());
    } else {
        // Every complete frame waits for the FIFO to fill.
        EXPECT_TRUE(WaitTransition("WAIT_FOR_ENDFRAME", "DMA_DESCR_INT", "WAIT_FOR_FIFOOVERFLOW", 5000));
        EXPECT_FALSE(Transition("WAIT_FOR_ENDFRAME", "DMA_DESCR_INT", "WAIT_FOR_AGC"));
        if (HasFailure())
            for (const auto& line : SmLines()) std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ImagerFpga, ::testing::Values(9, 11, 12, 13));

}  // namespace
}  // namespace tvr::imager::test
