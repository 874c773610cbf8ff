// The scan state machine on the simulated laser engine, one sweep at a
// time (step pace): each move steps the engine or presses a button, then
// the driver's state trace must show the named transitions in order and
// the sim's hardware trace what the engine saw (DMA armed, stopped, lines
// delivered).
#include "laser_device_fixture.h"

namespace tvr::laser::test {
namespace {

using tvr::sim::hw::HardwareClient;

struct Move {
    const char* name;
    std::vector<std::string> simctl;      // the action
    std::vector<const char*> transitions;  // driver trace texts, in this order
    std::vector<const char*> simHas;       // hardware trace texts that must appear
    std::vector<const char*> simLacks;     // and must not
    bool untilLabel = false;               // step one sweep at a time until a label is read
};

constexpr char kSos[] = "SM Entry State: SCNSTATE_LASER_ON; Event: SCNEVT_SOS_INT";
constexpr char kDmaRun[] = "DMA run from descriptor";
constexpr char kLine[] = " line of ";

const std::vector<std::string> kSweep = {"step", "1"};

constexpr char kStopped[] = "SM Exit State: SCNSTATE_IDLE";

// Press (unless the read goes on), three starts of scan that arm the DMA
// at the third, the fourth that waits for the lines, and (if asked) the
// label, whose good read ends the read.
std::vector<Move> StartOfScan(bool press, bool label) {
    std::vector<Move> moves = {
        {"press", {"press", "left"}, {"Event: SCNEVT_START_READ", "SM Exit State: SCNSTATE_LASER_ON"}, {}, {kDmaRun}},
        {"first start of scan", kSweep, {kSos, "SM Exit State: SCNSTATE_LASER_ON"}, {}, {kDmaRun, kLine}},
        {"second start of scan", kSweep, {kSos, "SM Exit State: SCNSTATE_LASER_ON"}, {}, {kDmaRun, kLine}},
        {"third start of scan arms the DMA", kSweep, {kSos, "SM Exit State: SCNSTATE_LASER_ON"}, {kDmaRun}, {}},
        {"fourth start of scan waits for the lines", kSweep, {kSos, "SM Exit State: SCNSTATE_WAIT_FOR_NEXTSOS"},
         {kLine}, {}},
        {"the line becomes a label and the read ends", kSweep, {"Event: SCNEVT_STOP_READ", kStopped}, {}, {},
         true},
    };
    if (!label) moves.pop_back();
    if (!press) moves.erase(moves.begin());
    return moves;
}

struct Scenario {
    const char* name;
    std::vector<std::vector<Move>> parts;
};

class LaserTrace : public LaserDevice {
protected:
    bool Traced() const override { return true; }

    // True once `texts` appear in this order (each a part of a record).
    bool WaitSequence(const std::vector<const char*>& texts, int timeoutMs) {
        for (int i = 0; i < timeoutMs / 20; ++i) {
            std::size_t next = 0;
            for (const auto& l : LogTexts())
                if (next < texts.size() && l.find(texts[next]) != std::string::npos) ++next;
            if (next == texts.size()) return true;
            Sleep(20);
        }
        return false;
    }
    static std::string SimTrace() {
        std::string all;
        for (const auto& l : HardwareClient::trace()) all += l + "\n";
        return all;
    }

    void Play(HANDLE h, const std::vector<Move>& moves) {
        for (const Move& m : moves) {
            SCOPED_TRACE(m.name);
            if (m.untilLabel) {
                // The line of the last sweep may be decoded already: the
                // log goes on from the last move.
                Bytes storage;
                std::optional<hdi::HdiLabel> label = ReadLabel(h, 300, storage);
                for (int i = 0; i < 40 && !label; ++i) {
                    ASSERT_EQ(RunTool("simctl", m.simctl), 0);
                    label = ReadLabel(h, 300, storage);
                }
                ASSERT_TRUE(label.has_value()) << LogTail() << SimTrace();
                EXPECT_EQ(std::string(label->data.begin(), label->data.end()), "TVR39");
            } else {
                ClearLog();
                HardwareClient::clearTrace();
                ASSERT_EQ(RunTool("simctl", m.simctl), 0);
            }
            ASSERT_TRUE(WaitSequence(m.transitions, 10000)) << LogTail() << "\nhardware:\n" << SimTrace();
            Sleep(50);  // the sweep's last interrupts
            const std::string sim = SimTrace();
            for (const char* t : m.simHas) EXPECT_NE(sim.find(t), std::string::npos) << t << " missing in\n" << sim;
            for (const char* t : m.simLacks) EXPECT_EQ(sim.find(t), std::string::npos) << t << " seen in\n" << sim;
        }
    }
};

TEST_F(LaserTrace, TheScanStateMachineFollowsTheSweepsOfTheEngine) {
    const std::vector<Move> fifoOverflow = {
        {"FIFO overflow stops the DMA", {"fault", "fifo-full"}, {}, {}, {}},
        {"the overflowing sweep", kSweep, {"Event: SCNEVT_FIFO_OVERFLOW", "SM Exit State: SCNSTATE_FIFOOVERFLOW"},
         {"DMA stopped"}, {}},
        {"the next start of scan scans again", kSweep,
         {"SM Entry State: SCNSTATE_FIFOOVERFLOW; Event: SCNEVT_SOS_INT", "SM Exit State: SCNSTATE_LASER_ON"}, {},
         {kDmaRun, kLine}},
    };
    const Move release = {"release", {"release", "left"}, {}, {}, {kDmaRun}};
    const Move quiet = {"no sweep after the stop", {"step", "3"}, {}, {}, {kDmaRun, kLine}};
    const Move noise = {"sweeps of noise", {"laser", "sweeps", "noise"}, {}, {}, {}};
    const Move lines = {"sweeps of the line", {"laser", "sweeps", "line"}, {}, {}, {}};
    const Move stop = {"release stops the read", {"release", "left"},
                       {"SM Entry State: SCNSTATE_WAIT_FOR_NEXTSOS; Event: SCNEVT_STOP_READ", kStopped},
                       {"DMA stopped"}, {}};
    const Scenario scenarios[] = {
        {"a good read ends the read", {StartOfScan(true, true), {release, quiet}}},
        {"FIFO overflow and recovery",
         {{noise}, StartOfScan(true, false), fifoOverflow, {lines}, StartOfScan(false, true), {release, quiet}}},
        {"release stops a read that found nothing", {{noise}, StartOfScan(true, false), {stop, quiet, lines}}},
    };
    Show(BARCODE_CODE39, "TVR39");
    ASSERT_EQ(RunTool("simctl", {"pace", "step"}), 0);
    ASSERT_EQ(RunTool("simctl", {"trace", "on"}), 0);
    HANDLE h = Open();
    ASSERT_TRUE(Enable(h, 1, 10).ok);
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        for (const auto& part : s.parts) {
            Play(h, part);
            if (HasFatalFailure()) return;
        }
        Bytes storage;
        while (ReadLabel(h, 0, storage)) {
        }
    }
}

// A reader that reads nothing holds the decoder up: its ten records wait,
// the decoder keeps the next line until one is read, ten more lines wait
// for it, and every line after those is dropped and counted. The stop then
// hands the waiting lines' buffers back, except the one whose line is still
// with the decoder, which comes back with that line. The labels are 30
// characters long, so that a buffer holds twelve lines and the waiting
// lines lie in both buffers.
TEST_F(LaserTrace, LinesTheDecoderCannotTakeAreDroppedAndHandedBackAtTheStop) {
    // The compact decoder and two labels in turn: no line repeats the label
    // before it, so every line is a label of its own.
    SetSelection(3);
    std::vector<std::vector<std::uint16_t>> lines;
    for (const char* text : {"TVR39-LONG-LABEL", "LDD1-LONG-LABEL"}) {
        const auto symbol = scanline::ZintEncode(BARCODE_CODE39, text);
        ASSERT_TRUE(symbol.has_value());
        scanline::LineOptions o;
        o.moduleWidth = 8;
        lines.push_back(scanline::MakeLine(symbol->runs, o));
    }
    ShowLines(lines);
    ASSERT_EQ(RunTool("simctl", {"pace", "step"}), 0);
    ASSERT_EQ(RunTool("simctl", {"trace", "on"}), 0);
    HANDLE h = Open();
    ASSERT_TRUE(Enable(h, 1, 10).ok);
    Bytes none;
    ASSERT_TRUE(Control(h, hdi::TVR_HDI_SET_SCANNER_MODE, {}, none).ok);  // mode 0: a label does not end the read
    Play(h, StartOfScan(true, false));
    if (HasFatalFailure()) return;

    const auto logged = [this](const char* text) {
        for (const auto& l : LogTexts())
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    int sweeps = 0;
    for (; sweeps < 80 && !logged("dropped, 1 so far"); ++sweeps) {
        ASSERT_EQ(RunTool("simctl", kSweep), 0);
        Sleep(20);  // the sweep's interrupts
    }
    ASSERT_TRUE(WaitLogged("dropped, 1 so far", 5000, false)) << "records " << LabelCount(h) << "\n" << LogTail();
    EXPECT_EQ(LabelCount(h), 10u) << "the records wait for the reader";
    // Each further line is dropped too, and counted on (a sweep that ends
    // the buffer starts the next one and queues nothing).
    for (int i = 0; i < 10 && !logged("dropped, 2 so far"); ++i) {
        ASSERT_EQ(RunTool("simctl", kSweep), 0);
        Sleep(20);
    }
    ASSERT_TRUE(WaitLogged("dropped, 2 so far", 5000, false)) << LogTail();

    ClearLog();
    ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
    ASSERT_TRUE(WaitSequence({"Event: SCNEVT_STOP_READ", "SM Stop read: 10 queued lines released", kStopped}, 10000))
        << LogTail();
    // The line with the decoder keeps its buffer until it comes back.
    EXPECT_TRUE(WaitLogged("free, 1 of 2", 2000, false)) << LogTail();
    EXPECT_FALSE(logged("free, 2 of 2")) << LogTail();
    Bytes storage;
    std::optional<hdi::HdiLabel> label = ReadLabel(h, 1000, storage);
    ASSERT_TRUE(label.has_value());
    const std::string text(label->data.begin(), label->data.end());
    EXPECT_TRUE(text == "TVR39-LONG-LABEL" || text == "LDD1-LONG-LABEL") << text;
    EXPECT_TRUE(WaitLogged("free, 2 of 2", 5000, false)) << LogTail();
    // The decoder's line gave an eleventh record; the released lines none.
    int records = 1;
    while (ReadLabel(h, 300, storage)) ++records;
    EXPECT_EQ(records, 11);
    EXPECT_FALSE(logged("older use of buffer")) << LogTail();

    // The next read finds both buffers and reads again.
    Play(h, StartOfScan(true, false));
    label = ReadLabel(h, 0, storage);
    for (int i = 0; i < 10 && !label; ++i) {
        ASSERT_EQ(RunTool("simctl", kSweep), 0);
        label = ReadLabel(h, 300, storage);
    }
    ASSERT_TRUE(label.has_value()) << LogTail() << SimTrace();
}

}  // namespace
}  // namespace tvr::laser::test
