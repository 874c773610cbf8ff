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

}  // namespace
}  // namespace tvr::laser::test
