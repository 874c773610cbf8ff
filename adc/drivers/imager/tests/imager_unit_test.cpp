// The imager driver's parts in-process over fake hardware: the trigger
// table and its scenarios, the capture state machine as a table of event
// sequences, the descriptor chains, the sensor check and the AGC.
#include "ImagerHardware.h"
#include "ImagerState.h"
#include "Trigger.h"
#include "imager_fakes.h"

#include "HdiLabelRecord.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvr::imager::test {
namespace {

namespace f = drv::fpga;

// Members are built before SetUp and destroyed after TearDown, so root_ is there before the first
// call to the platform server and goes only after stopPlatformServer has returned. A test class
// that overrides SetUp has to call this one itself, as Agc does, or the server keeps its normal
// grace time.
class ImagerUnit : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

// --- Trigger ------------------------------------------------------------------

std::string ActionName(TriggerAction a) {
    // Indexed by the numeric value of TriggerAction, so the order here must follow the enum. An
    // action added to the enum needs its name at the same position, or the lookup reads the wrong
    // string or runs past the array.
    static const char* names[] = {"none",   "StartRead", "StopRead", "StartImageCapture", "DecodeOn",
                                  "DecodeOff", "ReInit", "BadBeep",  "AimPull",           "AimRelease"};
    return names[static_cast<int>(a)];
}

// Turns each table row into text and compares whole rows, so a failure prints the full row beside
// the expected one. A cell reads action/next state. "-" is a cell that is not listed, while
// "none/5" is listed: it runs no action but still moves the trigger to state 5.
TEST(TriggerTable, IsTheTenByEightTableOfActionsAndNextStates) {
    // Each row: events pull, release, image on, image off, resume, mode 0/5, mode 1, good read.
    const char* expected[kTriggerStates] = {
        "StartRead/1 - StartImageCapture/2 - - none/5 - -",
        "- StopRead/0 none/3 - - none/6 - StopRead/0",
        "DecodeOn/3 - - StopRead/0 - none/5 - -",
        "- DecodeOff/2 - none/1 - none/8 - DecodeOff/2",
        "BadBeep/4 - - - ReInit/0 - - -",
        "AimPull/6 - StartImageCapture/5 StopRead/5 - - none/0 -",
        "- AimRelease/7 StartImageCapture/6 StopRead/5 - - none/1 StopRead/5",
        "none/8 - StartImageCapture/7 StopRead/5 - - none/0 StopRead/5",
        "- StopRead/5 StartImageCapture/8 StopRead/5 - - none/1 StopRead/5",
        "BadBeep/9 - - StopRead/9 ReInit/5 - none/4 -",
    };
    for (std::uint32_t s = 0; s < kTriggerStates; ++s) {
        std::string row;
        for (std::uint32_t e = 0; e < kTriggerEvents; ++e) {
            const TriggerCell& c = TheTriggerTable()[s][e];
            if (!row.empty()) row += ' ';
            row += c.listed ? ActionName(c.action) + "/" + std::to_string(c.next) : "-";
        }
        EXPECT_EQ(row, expected[s]) << "state " << s;
    }
}

// Writes the calls of CTrigger into one string in the order they arrive, so a test checks order as
// well as presence. Each word ends in a space, which is why the expected strings end in one too.
// TriggerReadStarted and TriggerRecord leave no trace, so the scenarios say nothing about them.
struct RecordingOwner final : TriggerOwner {
    void TriggerPostStartRead() override { log += "start "; }
    void TriggerPostStopRead() override { log += "stop "; }
    std::uint8_t TriggerImagingMode() override { return imaging; }
    void TriggerDecode(bool on) override { log += on ? "decode-on " : "decode-off "; }
    void TriggerAimer(bool on) override { log += on ? "aimer-on " : "aimer-off "; }
    void TriggerReInit() override { log += "reinit "; }
    void TriggerBadBeep() override { log += "badbeep "; }
    void TriggerReadStarted(DWORD) override {}
    void TriggerRecord(std::uint32_t) override {}
    std::string log;
    std::uint8_t imaging = 0;
};

struct TriggerScenario {
    const char* name;
    // Reaches the trigger only where the event list holds kTrigModeZeroFive. The mode 1 scenarios
    // have no such event and run in the mode a new CTrigger starts with.
    std::uint32_t mode;
    std::uint32_t testWord;
    std::vector<std::uint32_t> events;
    const char* actions;
    std::uint32_t finalState;
};

// A new trigger sits in state 4, where a pull only beeps, so the other scenarios begin with
// kTrigResume to reach state 0. Mode 5 then goes 0, 5 on the mode event, 6 on pull (aimer-on), 7
// on release (aimer-off, decode-on, start) and back to 5 on the good read (stop, decode-off). With
// the test word set the states still move, 0, 1, 0, 1, 0, but after the first start the actions
// leave nothing in the log.
TEST_F(ImagerUnit, TriggerScenariosRunTheirActions) {
    const TriggerScenario cases[] = {
        {"mode 1: pull starts, release stops", 1, 0, {kTrigResume, kTrigPull, kTrigRelease},
         "reinit decode-on start stop decode-off ", 0},
        {"mode 1: a good read stops", 1, 0, {kTrigResume, kTrigPull, kTrigGoodRead, kTrigRelease},
         "reinit decode-on start stop decode-off ", 0},
        {"mode 5: the aimer on pull, the read on release", 5, 0,
         {kTrigResume, kTrigModeZeroFive, kTrigPull, kTrigRelease, kTrigGoodRead},
         "reinit aimer-on aimer-off decode-on start stop decode-off ", 5},
        {"mode 0: release does not stop, a second pull and release does", 0, 0,
         {kTrigResume, kTrigModeZeroFive, kTrigPull, kTrigRelease, kTrigPull, kTrigRelease},
         "reinit decode-on start stop decode-off ", 5},
        {"image capture: a pull decodes, a good read stops decoding", 1, 0,
         {kTrigResume, kTrigImageOn, kTrigPull, kTrigGoodRead}, "reinit decode-off start decode-on decode-off ", 2},
        {"a pull while suspended beeps", 1, 0, {kTrigPull}, "badbeep ", 4},
        {"test block: one start, no stop", 1, 1, {kTrigResume, kTrigPull, kTrigRelease, kTrigPull, kTrigRelease},
         "reinit decode-on start ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        CTrigger t(owner);
        t.SetTestWord(c.testWord);
        for (std::uint32_t ev : c.events) {
            // The mode event is not fed in directly: SetTriggerMode raises it, so the stored mode
            // and the state change together. In the table modes 0 and 5 share one event, and the
            // stored mode is what later decides whether AimPull and AimRelease switch the aimer.
            if (ev == kTrigModeZeroFive) t.SetTriggerMode(c.mode);
            else t.ImageStateControl(ev);
        }
        EXPECT_EQ(owner.log, c.actions);
        EXPECT_EQ(t.State(), c.finalState);
    }
}

TEST_F(ImagerUnit, TriggerModeOutsideZeroOneFiveIsRefused) {
    RecordingOwner owner;
    CTrigger t(owner);
    EXPECT_FALSE(t.SetTriggerMode(2));
    EXPECT_TRUE(t.SetTriggerMode(5));
    EXPECT_EQ(t.TriggerMode(), 5u);
    // There are two suspended states. After mode 5 the trigger suspends into 9, whose row resumes
    // into 5; state 4 resumes into 0. The state thus remembers which half of the table to return
    // to.
    t.Suspend();
    EXPECT_EQ(t.State(), 9u);
}

// --- Descriptor chains ----------------------------------------------------

struct Desc {
    DWORD next, source, target, command;
};
// A descriptor takes 16 bytes, four words in the order of Desc, so descriptor i starts at byte 16
// * i. The index is not checked against the buffer; callers stay below the chain's length.
Desc At(const std::vector<std::uint8_t>& m, DWORD i) {
    const std::uint8_t* p = m.data() + 16 * i;
    return {hdi::GetU32(p), hdi::GetU32(p + 4), hdi::GetU32(p + 8), hdi::GetU32(p + 12)};
}

// Descriptor 0 fetches the header, and descriptor i fetches row i - 1 to kBuffer + 640 * (i - 1):
// descriptor 1 goes to 0x200100, descriptor 2 to 0x200380. Version 13 ends one descriptor earlier
// than 11 and 12. Bit 0x00200000, the end interrupt, is set on the middle and the last descriptor,
// which gives the state machine two DMA interrupts a frame.
TEST(DescriptorChains, MatchTheTablesForEachFpgaVersion) {
    struct Case {
        std::uint8_t version;
        DWORD last, rowCommand, middle;
    } cases[] = {{11, 480, 0x6003C2A0, 256}, {12, 480, 0x6003C280, 384}, {13, 479, 0x6003C280, 384}};
    constexpr ULONG kChain = 0x100000, kHeader = 0x200000, kBuffer = 0x200100;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        // The 0xEE fill makes a descriptor the builder did not write stand out from one it wrote
        // as zero. The check of slot 480 for version 13 depends on it.
        std::vector<std::uint8_t> mem(kChainDescriptors * 16, 0xEE);
        BuildCaptureChain({mem.data(), kChain}, kHeader, kBuffer, c.version);
        const Desc h = At(mem, 0);
        EXPECT_EQ(h.next, kChain + 16);
        EXPECT_EQ(h.source, 0x14000700u);
        EXPECT_EQ(h.target, kHeader);
        EXPECT_EQ(h.command, 0x6001C008u);
        for (DWORD i = 1; i < c.last; ++i) {
            const Desc d = At(mem, i);
            ASSERT_EQ(d.next, kChain + 16 * (i + 1)) << i;
            ASSERT_EQ(d.source, 0x14000300u) << i;
            ASSERT_EQ(d.target, kBuffer + 640 * (i - 1)) << i;
            ASSERT_EQ(d.command, c.rowCommand | (i == c.middle ? 0x00200000u : 0u)) << i;
        }
        const Desc last = At(mem, c.last);
        EXPECT_EQ(last.next, 1u);
        EXPECT_EQ(last.target, kBuffer + 640 * (c.last - 1));
        EXPECT_EQ(last.command, 0x6023C280u);
        if (c.last == 479) {
            EXPECT_EQ(hdi::GetU32(mem.data() + 16 * 480), 0xEEEEEEEEu);  // unused slot untouched
        }

        std::vector<std::uint8_t> discard(kDiscardDescriptors * 16, 0xEE);
        BuildDiscardChain({discard.data(), kChain}, kHeader, 0x300000, c.version);
        // The discard chain is one descriptor shorter than the capture chain of the same version:
        // 479 for versions 11 and 12, 478 for 13. Its rows all land on the same address, so the
        // data overwrites itself and no frame buffer is used up.
        const DWORD dlast = c.last - 1;
        for (DWORD i = 1; i <= dlast; ++i) ASSERT_EQ(At(discard, i).target, 0x300000u) << i;
        EXPECT_EQ(At(discard, dlast).command, 0x6023C280u);
        EXPECT_EQ(At(discard, dlast).next, 1u);
        // The stop moves the end interrupt: 480 - exposure, 1 from 480 on.
        DWORD at = MoveDiscardEndInterrupt({discard.data(), kChain}, c.middle, 200);
        EXPECT_EQ(at, 280u);
        EXPECT_EQ(At(discard, c.middle).command & 0x00200000u, 0u);
        EXPECT_NE(At(discard, 280).command & 0x00200000u, 0u);
        // The function clears the interrupt at the index it is given and returns the new one, so
        // the caller has to keep that value. Here 280 goes in, and exposure 524, being past 480,
        // gives 1. Passing the old middle again would leave the bit set at 280 as well.
        at = MoveDiscardEndInterrupt({discard.data(), kChain}, at, 524);
        EXPECT_EQ(at, 1u);
        EXPECT_EQ(At(discard, 280).command & 0x00200000u, 0u);
    }
}

// --- Sensor ---------------------------------------------------------------

TEST_F(ImagerUnit, SensorStartupWritesTheTableAndCommitsThenTheCheckMendsARegister) {
    // The fake keeps the writes in order. Startup writes the 15 table entries and then the commit,
    // 0x80 to register 0x00, which makes 16, and puts the gain back to 0 whatever it was. It
    // returns false, so a caller has to call again to get through Verify.
    FakeSensor bus;
    SensorPhase phase = SensorPhase::Startup;
    std::uint8_t gain = 3;
    EXPECT_FALSE(SensorCheck(bus, phase, gain));  // start-up never passes at once
    EXPECT_EQ(phase, SensorPhase::Verify);
    EXPECT_EQ(gain, 0);
    ASSERT_EQ(bus.writes.size(), 16u);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(bus.writes[i].first, SensorStartupTable()[i].reg);
        EXPECT_EQ(bus.writes[i].second, SensorStartupTable()[i].value);
    }
    const std::pair<std::uint8_t, std::uint8_t> commit{0x00, 0x80};
    EXPECT_EQ(bus.writes[15], commit);

    bus.writes.clear();
    // Gives register 0x01 a value that differs from the table's 0x19. Verify rewrites that
    // register alone, not the whole table, and repeats the commit after it.
    bus.stuck[0x01] = 0x03;
    EXPECT_TRUE(SensorCheck(bus, phase, gain));
    EXPECT_EQ(phase, SensorPhase::Done);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> mended = {{0x01, 0x19}, {0x00, 0x80}};
    EXPECT_EQ(bus.writes, mended);
    bus.writes.clear();
    EXPECT_TRUE(SensorCheck(bus, phase, gain));  // phase 0 passes at once
    EXPECT_TRUE(bus.writes.empty());
}

// The phase moves on only when the writes succeed. Staying in Startup means the next call begins
// the table again instead of verifying registers that were never set.
TEST_F(ImagerUnit, SensorBusFailureLeavesStartupToBeRetried) {
    FakeSensor bus;
    bus.fail = true;
    SensorPhase phase = SensorPhase::Startup;
    std::uint8_t gain = 0;
    EXPECT_FALSE(SensorCheck(bus, phase, gain));
    EXPECT_EQ(phase, SensorPhase::Startup);
}

// --- State machine ----------------------------------------------------------

class StateMachine : public ImagerUnit {
protected:
    // Builds a fresh machine over the fixture's fake registers. The version goes into the top byte
    // of kIntStatus before FpgaRegisters is built on them. The machine is handed a raw pointer to
    // fpga, so a test that calls Start again must reset state first, or the old machine is left
    // with a pointer to a deleted object.
    void Start(std::uint8_t version, std::uint32_t aimerMs = 0) {
        fpgaRegs.Set(f::kIntStatus, static_cast<DWORD>(version) << 24);
        fpga = std::make_unique<drv::FpgaRegisters>(fpgaRegs);
        fpga->SetPwm(15);  // the level the machine starts with: nothing pending
        state = std::make_unique<CImagerState>([](drv::EngineIndex) { return nullptr; });
        ASSERT_TRUE(state->Initialize({fpga.get(), &dmaRegs, &sensor}, u"Software\\Travenor\\ImagerUnit"));
        state->SetAimerDuration(aimerMs);
        state->SetRunFlag();
    }
    DWORD Hcr0() { return fpgaRegs.Read(f::kHcr0); }
    void Run(std::initializer_list<std::uint32_t> events) {
        for (auto e : events) state->HandleEvent(e);
    }

    FakeRegisters fpgaRegs, dmaRegs;
    FakeSensor sensor;
    // Declared before state on purpose: members are destroyed in reverse order, so the machine
    // goes first and the register object it points to goes after it.
    std::unique_ptr<drv::FpgaRegisters> fpga;
    std::unique_ptr<CImagerState> state;
};

struct MachineCase {
    const char* name;
    std::uint8_t version;
    std::uint32_t aimerMs;
    std::vector<std::uint32_t> events;
    std::uint32_t state;
    // A mask of 0 checks nothing on its side. The FPGA 12 case that waits for the overflow has
    // both at 0 and so tests the state alone.
    DWORD hcr0Set, hcr0Clear;  // bits that must be set / clear afterwards
};

// On version 13 a frame is one VSync and two DMA interrupts: the middle one moves to
// kWaitForEndFrame, the end one completes the frame and starts the next. Version 12 waits for a
// FIFO overflow in between, whereas on 13 an overflow restarts the frame. An aimer time of 100 ms
// is two frames, so two VSyncs keep aiming and the third starts the capture. After two complete
// frames no buffer is left and the machine waits.
TEST_F(StateMachine, EventSequencesGiveTheirRegisterBitsAndStates) {
    constexpr DWORD kLit = f::kIllum | f::kScanEnable | f::kCapture;
    const MachineCase cases[] = {
        {"start without aimer frames captures lit", 13, 0, {kStartRead}, kWaitForAgcIgnore, kLit, f::kAimer},
        {"start with 100 ms of aimer", 13, 100, {kStartRead}, kAimerOn, f::kAimer | f::kScanEnable, f::kIllum},
        {"two VSyncs keep aiming", 13, 100, {kStartRead, kVsyncInt, kVsyncInt}, kAimerOn, f::kAimer, f::kIllum},
        {"the third VSync starts the capture", 13, 100, {kStartRead, kVsyncInt, kVsyncInt, kVsyncInt},
         kWaitForAgcIgnore, kLit, f::kAimer},
        {"middle of frame measures", 13, 0, {kStartRead, kVsyncInt, kDmaDescrInt}, kWaitForEndFrame, kLit, 0},
        {"FPGA 13: the next frame at once", 13, 0, {kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt},
         kWaitForAgc, kLit, 0},
        {"FPGA 12: a FIFO overflow follows each frame", 12, 0, {kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt},
         kWaitForFifoOverflow, 0, 0},
        {"FPGA 12: the overflow starts the next frame", 12, 0,
         {kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt, kFifoOverflow}, kWaitForAgc, f::kCapture, 0},
        {"both frames held: wait with the lights off", 13, 0,
         {kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt, kVsyncInt, kDmaDescrInt, kDmaDescrInt},
         kWaitForFrameAvailable, f::kAimer, f::kIllum | f::kCapture},
        {"a second VSync restarts the frame", 13, 0, {kStartRead, kVsyncInt, kVsyncInt}, kWaitForAgcIgnore,
         f::kCapture, f::kIllum},
        {"a FIFO overflow restarts the frame", 13, 0, {kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt,
         kFifoOverflow}, kWaitForAgcIgnore, f::kCapture, f::kIllum},
        {"stop goes through the discard capture", 13, 0, {kStartRead, kStopRead}, kWaitToStop,
         f::kScanEnable | f::kCapture, 0},
        {"the discard's end interrupt ends in IDLE with the lights off", 13, 0,
         {kStartRead, kStopRead, kVsyncInt, kDmaDescrInt}, kIdle, 0, 0xE8},
        {"a pull during the stop starts a read after it", 13, 0,
         {kStartRead, kStopRead, kStartRead, kVsyncInt, kDmaDescrInt, kStartRead}, kWaitForAgcIgnore, kLit, 0},
        {"a pull and release during the stop start nothing", 13, 0,
         {kStartRead, kStopRead, kStartRead, kStopRead, kVsyncInt, kDmaDescrInt}, kIdle, 0, 0xE8},
        {"shutdown clears the engine bits", 13, 0, {kStartRead, kShutdownThread}, kWaitForAgcIgnore, 0, 0x78 | 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.version, c.aimerMs);
        for (auto e : c.events) state->HandleEvent(e);
        EXPECT_EQ(state->State(), c.state) << StateName(state->State());
        EXPECT_EQ(Hcr0() & c.hcr0Set, c.hcr0Set) << std::hex << Hcr0();
        EXPECT_EQ(Hcr0() & c.hcr0Clear, 0u) << std::hex << Hcr0();
        // Must come before the next Start, which replaces the fpga object this machine still
        // points to.
        state.reset();
    }
}

TEST_F(StateMachine, BufferAvailableResumesWithTheLightsOn) {
    Start(13);
    Run({kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt, kVsyncInt, kDmaDescrInt, kDmaDescrInt});
    ASSERT_EQ(state->State(), kWaitForFrameAvailable);
    void* p = nullptr;
    ASSERT_TRUE(state->CapturedFrames().Get(p, 0));  // the decode thread is done with one
    // The buffer has to be back in EmptyFrames before kBuffAvailable is handled, since the event
    // itself carries no frame. The machine then goes to kDiscardFrame with the illumination on,
    // not straight to a frame it keeps.
    state->EmptyFrames().Put(p, 0);
    Run({kBuffAvailable});
    EXPECT_EQ(state->State(), kDiscardFrame);
    EXPECT_NE(Hcr0() & f::kIllum, 0u);
}

TEST_F(StateMachine, StopEndsTheDiscardAfterRowsSetByTheExposure) {
    for (auto [exposure, index] : {std::pair<std::uint32_t, DWORD>{200, 280}, {524, 1}, {479, 1}, {100, 380}}) {
        Start(13);
        // Set before the read starts because the stop works out the end index from the current
        // exposure: 480 - 200 gives 280 and 480 - 100 gives 380, while 479 and 524 both give 1.
        state->SetAgcState(exposure, 15);
        Run({kStartRead, kStopRead});
        EXPECT_EQ(state->DiscardEndIndex(), index) << exposure;
        // The DMA was armed on the discard chain.
        const DWORD armed = dmaRegs.Read(dma::kDescriptor), chain = state->DiscardFrame().chain.phys;
        // Either start is accepted: descriptor 0, the header, or descriptor 1, the first row,
        // which lies 16 bytes further on.
        EXPECT_TRUE(armed == chain || armed == chain + 16) << std::hex << armed;
        state.reset();
    }
}

TEST_F(StateMachine, CompleteFramesCarryTheirWindowAndSequence) {
    Start(13);
    Window w{100, 50, 200, 300};
    // The window is adjusted in place. Frames hold whole rows, so left and right are widened to 0
    // and 639, and only top and bottom select anything. Both ends count, so rows 50 to 300 make
    // 300 - 50 + 1 = 251, and the pixels start 50 * 640 bytes into the buffer. A window whose top
    // equals its bottom is refused.
    ASSERT_TRUE(state->SetWindow(w));
    EXPECT_EQ(w.left, 0);
    EXPECT_EQ(w.right, 639);
    Run({kStartRead, kVsyncInt, kDmaDescrInt, kDmaDescrInt});
    void* p = nullptr;
    ASSERT_TRUE(state->CapturedFrames().Get(p, 0));
    // The queue hands out void pointers, so the cast goes to the base CapturedFrame first and only
    // then down to FrameRecord. The second cast is valid because the queued object really is a
    // FrameRecord, which the FindFrame check confirms.
    auto* frame = static_cast<drv::CapturedFrame*>(p);
    EXPECT_EQ(frame->width, 640u);
    EXPECT_EQ(frame->height, 251u);
    EXPECT_EQ(frame->frameNumber, 1u);
    auto* record = static_cast<FrameRecord*>(frame);
    EXPECT_EQ(frame->pixels, record->buffer + 50 * 640);
    EXPECT_EQ(state->FindFrame(1), record);
    Window bad{0, 10, 639, 10};
    EXPECT_FALSE(state->SetWindow(bad));
}

// --- AGC --------------------------------------------------------------------

class Agc : public ImagerUnit {
protected:
    void SetUp() override {
        ImagerUnit::SetUp();
        state = std::make_unique<CImagerState>([](drv::EngineIndex) { return nullptr; });
        // The frame borrows the vector's storage, so pixels may be refilled but must not be
        // resized, or the pointer goes stale. The machine is not initialized here: these tests use
        // only the AGC's calculations and touch no registers.
        frame.buffer = pixels.data();
    }
    std::uint8_t Frame(std::uint8_t level) {
        std::fill(pixels.begin(), pixels.end(), level);
        return state->CalculateAGC(frame);
    }
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(640 * 480);
    FrameRecord frame;
    std::unique_ptr<CImagerState> state;
};

// The band runs from goal - 10 to goal + 20, each end held within 0 to 255. Goal 50 gives 40 to
// 70, goal 5 gives 0 to 25 and goal 250 gives 240 to 255. Without the clamp a byte would wrap and
// the ends would change places.
TEST_F(Agc, ThresholdsFollowTheGoalClampedToAByte) {
    for (auto [goal, lo, hi] : {std::tuple<int, int, int>{50, 40, 70}, {5, 0, 25}, {250, 240, 255}, {0, 0, 20}}) {
        state->SetLightGoal(static_cast<std::uint8_t>(goal));
        EXPECT_EQ(state->LowThreshold(), lo) << goal;
        EXPECT_EQ(state->HighThreshold(), hi) << goal;
    }
}

// The result is the middle between the darkest and brightest sampled pixel, not a mean: (20 + 220)
// / 2 = 120. Counting row 5 as well would give 110, and counting row 300 as well 137. Row 300 is a
// multiple of 4, so only the limit at row 239 keeps it out.
TEST_F(Agc, AverageLightIsTheMidRangeOfTheSampledRows) {
    std::fill(pixels.begin(), pixels.end(), 100);
    pixels[4 * 640 + 5] = 20;     // sampled row
    pixels[8 * 640 + 600] = 220;  // sampled row
    pixels[5 * 640] = 0;          // not a multiple of 4
    pixels[300 * 640] = 255;      // below row 239
    EXPECT_EQ(state->AverageLight(pixels.data()), 120);
}

// The exposure moves on every second frame that is out of the band, by at most 50, and here only
// where the illumination cannot help: LightMode 1 holds the PWM at 0, and 15 is its top level.
TEST_F(Agc, WorkedCases) {
    // Goal 50, exposure 200, LightMode 1: two frames of 255 bring the exposure to 150.
    state->SetLightMode(1);
    EXPECT_EQ(state->Pwm(), 0);
    state->SetAgcState(200, 0);
    Frame(255);
    EXPECT_EQ(state->Exposure(), 200u);
    Frame(255);
    EXPECT_EQ(state->Exposure(), 150u);

    // PWM at 15 cannot brighten: one dark frame changes nothing, the second raises by at most 50.
    state->SetLightMode(0);
    state->SetAgcState(200, 15);
    Frame(10);
    EXPECT_EQ(state->Exposure(), 200u);
    Frame(10);
    EXPECT_EQ(state->Exposure(), 250u);

    // PWM 14 and a dark frame: candidate 15.
    state->ClearLightHistory();
    // SetAgcState does not clear the history, so the readings from the cases above are dropped
    // first; they could otherwise steer this step. The usual step is two levels, but from 14 it is
    // cut to 15. The new level is only marked pending until WritePendingSettings sends it.
    state->SetAgcState(200, 14);
    Frame(10);
    EXPECT_EQ(state->Pwm(), 15);
    EXPECT_NE(state->Pending() & kPendingPwm, 0u);
}

// One frame counts as 50 ms and the division rounds down, so 49 ms gives no aimer frame at all.
// The largest value shows that nothing is added before dividing, which would wrap around to a
// small number.
TEST_F(Agc, AimerDurationBecomesWholeFrames) {
    for (auto [ms, frames] : {std::pair<std::uint32_t, std::uint32_t>{49, 0}, {50, 1}, {100, 2}, {0xFFFFFFFF, 85899345}}) {
        state->SetAimerDuration(ms);
        EXPECT_EQ(state->AimerFrames(), frames) << ms;
    }
}

TEST_F(Agc, ASceneChangeClearsTheHistoryAndAKnownBadLevelIsNotRetried) {
    // No goal is set, so the starting goal of 50 applies with its band of 40 to 70: 20 and 25
    // count as dark, 100 and 200 as bright.
    state->SetAgcState(200, 10);
    Frame(20);                    // dark at 10: step to 12
    EXPECT_EQ(state->Pwm(), 12);
    Frame(100);                   // too bright at 12: back to 10 (nothing known at 12)
    EXPECT_EQ(state->Pwm(), 10);
    Frame(25);                    // 10 is known dark (20, within 10); 12 known bright: one level only
    EXPECT_EQ(state->Pwm(), 11);
    state->SetAgcState(200, 11);
    Frame(200);                   // far from what 11 saw: the history is cleared, the step allowed
    EXPECT_EQ(state->Pwm(), 9);
}

// The sim's brightness model: scene x exposure / 200 x (ambient + illum x PWM / 15),
// clipped; the frame holds black and the scene's brightest grey.
struct Scene {
    const char* name;
    // Shares of a level of 200 at exposure 200, with illum counted at full PWM. The dark scene
    // starts at 200 * (0.1 + 0.2) = 60, and the saturated one at 400, which is clipped to 255.
    double ambient, illum;
    std::size_t settled;  // the frame from which the light stays in the band
};

TEST_F(Agc, ClosedLoopSettlesInTheBandAndStaysThere) {
    FakeRegisters regs;
    drv::FpgaRegisters fpga(regs);
    FakeSensor sensor;
    // A scene that saturates the sim at its default ambient and LEDs
    // settles within 15 frames. Four times the ambient needs an exposure
    // under 25: the exposure comes down 50 a step every second frame, and
    // in the band the light is taken twice while the illumination is below
    // 15, which shortens the exposure once more before the illumination
    // takes over: in the band by frame 20.
    for (const Scene& scene : {Scene{"dark", 0.1, 0.2, 15}, Scene{"saturated", 1.0, 1.0, 15},
                               Scene{"saturated, four times the ambient", 4.0, 2.0, 20},
                               Scene{"dim, no LEDs", 0.3, 0.0, 15}}) {
        SCOPED_TRACE(scene.name);
        // A new machine for each scene, so that light history and pending settings from the last
        // one cannot help or hinder it.
        state = std::make_unique<CImagerState>([](drv::EngineIndex) { return nullptr; });
        ASSERT_TRUE(state->Initialize({&fpga, &regs, &sensor}, u"Software\\Travenor\\ImagerUnit"));
        state->SetLightGoal(50);
        state->SetAgcState(200, 15);
        fpga.SetPwm(15);
        std::vector<int> lights;
        for (int i = 0; i < 215; ++i) {
            const std::uint32_t e = sensor.regs[0x1C] | sensor.regs[0x1D] << 8;
            // The first frame comes before the AGC has written any exposure to the sensor, so the
            // value given to SetAgcState stands in for the registers. Later frames join the low
            // byte in 0x1C with the high byte in 0x1D.
            const double exposure = i == 0 ? 200 : e;
            const std::uint32_t pwm = (regs.Read(f::kHcr200) >> 11) & 0xF;
            const double level = 200 * exposure / 200 * (scene.ambient + scene.illum * pwm / 15);
            std::fill(pixels.begin(), pixels.end(), 0);
            // Row 8 is one of the sampled rows, so with black elsewhere the measured light is half
            // the level: a level of 100 meets the goal of 50. Clipping comes before the cast
            // because converting a double too large for a byte is undefined.
            std::fill(pixels.begin() + 640 * 8, pixels.begin() + 640 * 9, static_cast<std::uint8_t>(std::min(255.0, level)));
            lights.push_back(state->CalculateAGC(frame));
            // Closes the loop. CalculateAGC only decides; this call puts the new exposure and PWM
            // into the registers from which the next pass computes its brightness. Without it each
            // frame would look the same.
            state->WritePendingSettings();
        }
        std::string seen;
        for (std::size_t i = 0; i < 40; ++i) seen += std::to_string(lights[i]) + " ";
        SCOPED_TRACE(seen);
        for (std::size_t i = scene.settled; i < lights.size(); ++i) {
            ASSERT_GE(lights[i], 40) << "frame " << i;
            ASSERT_LE(lights[i], 70) << "frame " << i;
        }
    }
}

}  // namespace
}  // namespace tvr::imager::test
