// The laser driver's parts in-process over fake hardware: the polarity
// rule, the scan state machine's cases (lines written into the scan
// buffers as the DMA writes them), the decode thread's delivery, reread
// suppression and hardware requests, and the trigger table.
#include "LaserDecode.h"
#include "LaserScan.h"
#include "LaserTrigger.h"
#include "laser_fakes.h"

#include "CRegistry.h"
#include "HdiLabelRecord.h"
#include "scanline_bench.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tvr::laser::test {
namespace {

namespace f = drv::fpga;

// --- Polarity -----------------------------------------------------------------

struct PolarityCase {
    const char* name;
    std::uint32_t widths;
    std::uint16_t marker;  // 0: the line ends at the buffer's end
    std::uint8_t polarity;
};

TEST(LinePolarity, FollowsTheMarkerAndTheCountAndNeverReadsPastTheBuffer) {
    const PolarityCase cases[] = {
        {"even, other marker", 10, kMarkerOther, 1},
        {"odd, other marker", 11, kMarkerOther, 0},
        {"even, space-first marker", 10, kMarkerSpaceFirst, 0},
        {"odd, space-first marker", 11, kMarkerSpaceFirst, 1},
        {"even, no terminator at the end", 10, 0, 1},
        {"odd, no terminator at the end", 11, 0, 0},
    };
    for (const PolarityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer record's memory is exactly the scan buffer: a read past
        // it shows under the address sanitizer.
        std::vector<std::uint16_t> data(kScanBufferValues, 7);
        ScanBuffer b;
        b.data = data.data();
        ScanLine line;
        line.buffer = &b;
        line.length = c.widths * 2;
        if (c.marker == 0) {
            line.start = data.data() + kScanBufferValues - c.widths;
        } else {
            line.start = data.data() + 100;
            data[100 + c.widths] = kLineEnd;
            data[101 + c.widths] = c.marker;
        }
        EXPECT_EQ(LinePolarity(line), c.polarity);
    }
    // A terminator that is the buffer's last value has its marker in no buffer.
    std::vector<std::uint16_t> data(kScanBufferValues, 7);
    ScanBuffer b;
    b.data = data.data();
    data.back() = kLineEnd;
    ScanLine line{&b, data.data() + kScanBufferValues - 11, 20, 0, 0, 0};
    EXPECT_EQ(LinePolarity(line), 1);
}

// --- Scan state machine -------------------------------------------------------

class ScanMachine : public ::testing::Test {
protected:
    // Every case has its own registry: the decoder-selection cases write
    // and delete the same keys, and CTest runs the cases side by side.
    tvr::plat::testing::ScopedDeviceRoot root_;
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        fpga = std::make_unique<drv::FpgaRegisters>(fpgaRegs);
        ctx = std::make_unique<CScanContext>(io, [this](drv::EngineIndex i) -> std::unique_ptr<drv::CDecodeEngineDLL> {
            if (realCompact && i == drv::kEngineCompact) return std::make_unique<drv::CZelmoraDecodeDLL>();
            auto e = std::make_unique<FakeEngine>(answer);
            engines[i] = e.get();
            return e;
        });
        ASSERT_TRUE(ctx->Initialize(fpga.get(), &dmaRegs, u"Software\\Travenor\\LaserUnit"));
        Settle();
    }
    void TearDown() override {
        ctx.reset();
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }
    // The state thread has taken every event posted so far. The bound only
    // keeps a hang from stalling the run: under ThreadSanitizer on a loaded
    // machine the thread can take well over a second to get there.
    void Settle() {
        const DWORD start = GetTickCount();
        while (!ctx->Settled() && GetTickCount() - start < 20000) Sleep(2);
        ASSERT_TRUE(ctx->Settled());
    }
    void Run(std::initializer_list<std::uint32_t> events) {
        for (auto e : events) {
            ctx->Post(e);
            Settle();
        }
    }
    void Sos(int n) {
        for (int i = 0; i < n; ++i) Run({SCNEVT_SOS_INT});
    }
    // A line of n widths written where the DMA is, its terminator and
    // marker after it, and the DMA-FIFO interrupt that follows.
    void Line(std::uint32_t n, std::uint16_t first = 20) {
        Write(n, first);
        ctx->CountDmaFifo();
        Run({SCNEVT_DMAFF_INT});
    }
    // The line only, its interrupt merged into another one's.
    void Write(std::uint32_t n, std::uint16_t first = 20) {
        ASSERT_NE(ctx->Current(), nullptr);
        std::uint16_t* d = ctx->Current()->data;
        for (std::uint32_t i = 0; i < n; ++i) d[at_++] = i == 0 ? first : 10;
        d[at_++] = kLineEnd;
        d[at_++] = kMarkerOther;
    }
    void StartRead() {
        at_ = 0;
        Run({SCNEVT_START_READ});
        Sos(4);
        ASSERT_EQ(ctx->State(), SCNSTATE_WAIT_FOR_NEXTSOS);
    }
    void NextBuffer() {
        Run({SCNEVT_DMA_DESCR_INT});
        at_ = 0;
    }
    // A decoded line given back as the decode thread does.
    void HandBack(const ScanLine& l) {
        ASSERT_TRUE(ctx->DecodedLines().Put(l, 0));
        Run({SCNEVT_CNTS_AVAILABLE});
    }
    ScanLine TakeQueued() {
        ScanLine l;
        EXPECT_TRUE(ctx->LinesToDecode().Get(l, 0));
        return l;
    }

    FakeRegisters fpgaRegs, dmaRegs;
    FakeEngineIo io;
    std::unique_ptr<drv::FpgaRegisters> fpga;
    std::unique_ptr<CScanContext> ctx;
    FakeEngine::Answer answer;
    std::array<FakeEngine*, 3> engines{};
    bool realCompact = false;  // engine 1 is ZelDecode itself
    std::uint32_t at_ = 0;
};

TEST_F(ScanMachine, TheDmaIsArmedAtTheThirdStartOfScanAndWaitsAfterTheFourth) {
    ctx->SetEngineMode(10);
    Run({SCNEVT_START_READ});
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
    EXPECT_EQ(fpgaRegs.Read(f::kHcr0) & 0x60, 0x20u) << "the engine runs: scan enable on, 0x40 off";
    Sos(2);
    EXPECT_EQ(dmaRegs.Read(dma::kStatus) & dma::kRun, 0u);
    Sos(1);
    ASSERT_NE(ctx->Current(), nullptr);
    EXPECT_EQ(dmaRegs.Read(dma::kStatus) & dma::kRun, dma::kRun);
    EXPECT_EQ(dmaRegs.Read(dma::kDescriptor), ctx->Current()->descriptorsPhys);
    EXPECT_EQ(fpgaRegs.Read(f::kHcr0) & f::kCapture, f::kCapture);
    EXPECT_EQ(ctx->Current()->data[0], kLineEnd);
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
    Sos(1);
    EXPECT_EQ(ctx->State(), SCNSTATE_WAIT_FOR_NEXTSOS);
    EXPECT_EQ(fpgaRegs.Read(f::kHcr200) & 0x02, 0u);
    // The descriptor pair of the armed buffer: 4064 bytes each, the second
    // with the end interrupt and the stop.
    const std::uint8_t* d = ctx->Current()->descriptors;
    EXPECT_EQ(hdi::GetU32(d), ctx->Current()->descriptorsPhys + 16);
    EXPECT_EQ(hdi::GetU32(d + 4), f::kPhysBase + f::kRowPort);
    EXPECT_EQ(hdi::GetU32(d + 8), ctx->Current()->dataPhys);
    EXPECT_EQ(hdi::GetU32(d + 12), kFirstCommand);
    EXPECT_EQ(hdi::GetU32(d + 16), dma::kStop);
    EXPECT_EQ(hdi::GetU32(d + 24), ctx->Current()->dataPhys + 4064);
    EXPECT_EQ(hdi::GetU32(d + 28), kSecondCommand);
}

TEST_F(ScanMachine, LinesAreCutBetweenTheirTerminatorsAndMarkers) {
    StartRead();
    Line(5, 31);
    Line(7, 32);
    const ScanLine a = TakeQueued(), b = TakeQueued();
    EXPECT_EQ(a.length, 10u);
    EXPECT_EQ(a.start[0], 31);
    EXPECT_EQ(b.length, 14u);
    EXPECT_EQ(b.start[0], 32);
    EXPECT_EQ(a.line, 1u);
    EXPECT_EQ(b.line, 2u);
}

TEST_F(ScanMachine, StopReadWithTwoLinesQueuedRecyclesBothBuffers) {
    StartRead();
    Line(5);  // in the first buffer
    NextBuffer();
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
    Sos(4);
    Line(5);  // in the second
    EXPECT_EQ(ctx->FreeBuffers(), 0u);
    EXPECT_EQ(ctx->LinesToDecode().Count(), 2u);
    Run({SCNEVT_STOP_READ});
    EXPECT_EQ(ctx->State(), SCNSTATE_IDLE);
    EXPECT_EQ(ctx->LinesToDecode().Count(), 0u);
    EXPECT_EQ(ctx->FreeBuffers(), 2u);
    EXPECT_EQ(ctx->Current(), nullptr);
}

TEST_F(ScanMachine, ALineHandedBackAfterItsBufferWasRecycledIsIgnored) {
    StartRead();
    Line(5);
    const ScanLine stale = TakeQueued();  // with the decoder
    Run({SCNEVT_STOP_READ});
    // The line is still out: its buffer waits for it.
    EXPECT_EQ(ctx->FreeBuffers(), 1u);
    HandBack(stale);
    EXPECT_EQ(ctx->FreeBuffers(), 2u);
    // Again (a duplicate, or after a new read took the buffer): ignored.
    StartRead();
    const std::uint32_t useCount = ctx->Current()->useCount;
    HandBack(stale);
    EXPECT_EQ(ctx->Current()->useCount, useCount);
    EXPECT_EQ(ctx->FreeBuffers(), 1u);
}

// A suspend in the middle of a read, twice, each time with a line waiting
// for the decoder: the power-up ends the read as a stop does, so neither
// buffer stays held by a read that no longer runs, and the next read
// still finds both.
TEST_F(ScanMachine, APowerUpDuringAReadEndsItAndKeepsBothBuffers) {
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        StartRead();
        Line(5);
        ctx->PowerUp();
        Settle();
        EXPECT_EQ(ctx->State(), SCNSTATE_IDLE);
        EXPECT_EQ(ctx->LinesToDecode().Count(), 0u);
        EXPECT_EQ(ctx->Current(), nullptr);
        EXPECT_EQ(ctx->FreeBuffers(), 2u);
        EXPECT_EQ(dmaRegs.Read(dma::kStatus) & dma::kRun, 0u) << "the DMA still fills a buffer";
    }
    StartRead();
    Line(5);
    EXPECT_EQ(ctx->LinesToDecode().Count(), 1u);
}

TEST_F(ScanMachine, TheEleventhWaitingLineIsDroppedAndCounted) {
    StartRead();
    for (int i = 0; i < 11; ++i) Line(3);
    EXPECT_EQ(ctx->LinesToDecode().Count(), kLineQueueSize);
    EXPECT_EQ(ctx->DroppedLines(), 1u);
    EXPECT_EQ(ctx->Current()->useCount, 1u + kLineQueueSize);
}

// The state thread is held up while sweeps fill its event queue: the
// release that follows waits for room instead of being lost, and the read
// ends.
TEST_F(ScanMachine, AStopReadIsNotLostWhenSweepsFillTheEventQueue) {
    ctx->SetEngineMode(10);
    struct Gate {
        std::atomic<bool> hold{true}, inside{false};
    };
    const auto gate = std::make_shared<Gate>();
    io.onCapture = [gate] {
        gate->inside = true;
        while (gate->hold) Sleep(1);
    };
    ctx->Post(SCNEVT_START_READ);
    for (int i = 0; i < 2000 && !gate->inside; ++i) Sleep(1);
    if (!gate->inside) gate->hold = false;
    ASSERT_TRUE(gate->inside) << "the state thread waits in the capture switch";
    for (std::uint32_t i = 0; i < kEventQueueSize; ++i) ctx->Post(SCNEVT_SOS_INT);
    std::thread release([this] { ctx->TriggerStopRead(); });
    Sleep(50);
    gate->hold = false;
    release.join();
    Settle();
    io.onCapture = nullptr;
    EXPECT_EQ(ctx->State(), SCNSTATE_IDLE);
    EXPECT_EQ(fpgaRegs.Read(f::kHcr0) & 0x60, 0x40u) << "the engine is off again";
}

TEST_F(ScanMachine, AFullBufferWithoutAFreeOneWaitsUntilALineComesBack) {
    StartRead();
    Line(5);
    const ScanLine first = TakeQueued();
    NextBuffer();  // the second buffer
    Sos(4);
    Line(5);
    const ScanLine second = TakeQueued();
    NextBuffer();  // both buffers hold a line with the decoder
    EXPECT_EQ(ctx->State(), SCNSTATE_WAIT_FOR_BUFF_AVAILABLE);
    EXPECT_EQ(dmaRegs.Read(dma::kStatus) & dma::kRun, 0u);
    Sos(3);
    EXPECT_EQ(ctx->State(), SCNSTATE_WAIT_FOR_BUFF_AVAILABLE);
    HandBack(first);
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
    EXPECT_EQ(ctx->Current(), &ctx->Buffer(static_cast<int>(first.buffer - &ctx->Buffer(0))));
    HandBack(second);
}

TEST_F(ScanMachine, WandEmulationFinishesABufferWhen2096BytesOrFewerRemain) {
    ctx->SetEngineMode(14);
    Run({SCNEVT_START_WAND_EMU});
    EXPECT_EQ(ctx->State(), SCNSTATE_WAND_EM);
    ASSERT_NE(ctx->Current(), nullptr);
    const ScanBuffer* first = ctx->Current();
    EXPECT_EQ(dmaRegs.Read(dma::kDescriptor), first->descriptorsPhys);
    // Lines of 98 widths take 200 bytes with terminator and marker: the
    // line starting at byte 6000 leaves 2128 bytes, the next at 6200 leaves
    // 1928, so the buffer is finished after that line.
    std::uint32_t lines = 0;
    while (ctx->Current() == first && lines < 40) {
        Line(98);
        ++lines;
    }
    EXPECT_EQ(lines, 32u);
    ASSERT_NE(ctx->Current(), nullptr);
    EXPECT_NE(ctx->Current(), first);
    EXPECT_EQ(dmaRegs.Read(dma::kDescriptor), ctx->Current()->descriptorsPhys);
    EXPECT_EQ(ctx->LinesToDecode().Count(), kLineQueueSize);
    // Every wand line is a read of its own.
    ScanLine a = TakeQueued(), b = TakeQueued();
    EXPECT_NE(a.buffer->triggerCount, 0u);
    (void)b;
}

// Lines that come close together raise one DMA-FIFO interrupt: each is
// queued, also the last ones of a buffer that is finished after them.
TEST_F(ScanMachine, WandEmulationQueuesEveryLineOfMergedInterrupts) {
    ctx->SetEngineMode(14);
    Run({SCNEVT_START_WAND_EMU});
    ASSERT_NE(ctx->Current(), nullptr);
    const ScanBuffer* first = ctx->Current();
    Write(98, 21);
    Write(98, 22);
    Line(98, 23);
    ASSERT_EQ(ctx->LinesToDecode().Count(), 3u);
    for (std::uint16_t w : {21, 22, 23}) {
        ScanLine l = TakeQueued();
        EXPECT_EQ(l.start[0], w);
        EXPECT_EQ(l.length, 98u * 2);
        HandBack(l);
    }
    // No new line: the interrupt of a line queued already adds none.
    Run({SCNEVT_DMAFF_INT});
    EXPECT_EQ(ctx->LinesToDecode().Count(), 0u);
    // The buffer is finished after the line at byte 6200 (see above); the
    // line behind it, its interrupt merged, is queued before that.
    while (at_ < 3100) Line(98);
    while (ctx->LinesToDecode().Count() > 0) HandBack(TakeQueued());
    ASSERT_EQ(ctx->Current(), first);
    Write(98, 30);
    Line(98, 31);
    EXPECT_NE(ctx->Current(), first);
    ASSERT_EQ(ctx->LinesToDecode().Count(), 2u);
    EXPECT_EQ(TakeQueued().start[0], 30);
    EXPECT_EQ(TakeQueued().start[0], 31);
}

// A DMA-FIFO interrupt can be handled before its line is whole in the
// buffer: one left over from lines queued already, handled after the next
// buffer was armed (its first value is the 0xFFFF of the arming), or while
// the DMA writes the next line. It queues nothing, and the line is queued
// whole at the interrupt after it: taken at once, the buffer's first line
// lost its first two widths, and a half-written line became a segment
// running over the unwritten rest of the buffer, swallowing the lines
// after it.
struct EarlyInterruptCase {
    const char* name;
    std::uint32_t engineMode;
    std::uint32_t widthsWritten;  // of the line's 98, before the early interrupt
};

TEST_F(ScanMachine, AnInterruptBeforeItsLineIsWholeQueuesTheLineWholeLater) {
    const EarlyInterruptCase cases[] = {
        {"wand emulation, nothing written after the arming", 14, 0},
        {"wand emulation, half a line written", 14, 49},
        {"a read, nothing written after the arming", 10, 0},
    };
    for (const EarlyInterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->SetEngineMode(c.engineMode);
        at_ = 0;
        if (c.engineMode == 14) Run({SCNEVT_START_WAND_EMU});
        else StartRead();
        ASSERT_NE(ctx->Current(), nullptr);
        std::uint16_t* d = ctx->Current()->data;
        ASSERT_EQ(d[0], kLineEnd);
        for (std::uint32_t i = 0; i < c.widthsWritten; ++i) d[i] = i == 0 ? 41 : 10;
        ctx->CountDmaFifo();
        Run({SCNEVT_DMAFF_INT});
        EXPECT_EQ(ctx->LinesToDecode().Count(), 0u);
        Line(98, 41);
        Line(98, 42);
        ASSERT_EQ(ctx->LinesToDecode().Count(), 2u);
        for (std::uint16_t first : {41, 42}) {
            const ScanLine l = TakeQueued();
            EXPECT_EQ(l.start[0], first);
            EXPECT_EQ(l.length, 98u * 2);
            HandBack(l);
        }
        Run({SCNEVT_STOP_READ});
        EXPECT_EQ(ctx->FreeBuffers(), 2u);
    }
}

// In wand emulation the buffer's end can be handled before the interrupts
// of its last lines (they come from the other interrupt thread): those
// lines are queued before the buffer is let go (it used to be let go with
// them unqueued and uncounted). The end of a buffer that its lines
// finished already, handled once the DMA runs in the next one, lets go of
// nothing.
TEST_F(ScanMachine, WandEmulationQueuesTheLastLinesOfAFullBufferAndIgnoresAStaleEnd) {
    ctx->SetEngineMode(14);
    Run({SCNEVT_START_WAND_EMU});
    const ScanBuffer* first = ctx->Current();
    ASSERT_NE(first, nullptr);
    Line(98, 50);
    HandBack(TakeQueued());
    for (std::uint16_t w = 51; w < 55; ++w) Write(98, w);
    dmaRegs.Modify(dma::kStatus, 0, dma::kRun);  // the chain ended at the buffer's end
    Run({SCNEVT_DMA_DESCR_INT});
    EXPECT_NE(ctx->Current(), first);
    EXPECT_NE(dmaRegs.Read(dma::kStatus) & dma::kRun, 0u) << "the next buffer is armed";
    ASSERT_EQ(ctx->LinesToDecode().Count(), 4u);
    for (std::uint16_t w = 51; w < 55; ++w) {
        const ScanLine l = TakeQueued();
        EXPECT_EQ(l.start[0], w);
        EXPECT_EQ(l.length, 98u * 2);
        HandBack(l);
    }
    EXPECT_EQ(ctx->DroppedLines(), 0u);
    // A stale end: the DMA runs in the buffer just armed.
    const ScanBuffer* second = ctx->Current();
    at_ = 0;
    Write(98, 60);
    Run({SCNEVT_DMA_DESCR_INT});
    EXPECT_EQ(ctx->Current(), second);
    ctx->CountDmaFifo();
    Run({SCNEVT_DMAFF_INT});
    ASSERT_EQ(ctx->LinesToDecode().Count(), 1u);
    EXPECT_EQ(TakeQueued().start[0], 60);
}

TEST_F(ScanMachine, EngineModeNineShowsTheAimDotUntilReleaseOrTheAimDotTime) {
    ctx->SetEngineMode(9);
    ctx->SetAimDotMs(60000);
    ctx->TriggerAimDot(false);  // a pull
    Run({SCNEVT_START_READ});
    EXPECT_EQ(ctx->State(), SCNSTATE_LR_SPOT_ON);
    EXPECT_EQ(io.Hcr1Value() & 0x10000, 0x10000u);
    EXPECT_EQ(fpgaRegs.Read(f::kHcr0) & 0x08, 0u) << "the aim dot";
    ctx->TriggerAimDot(true);  // the release
    // The machine's thread enters the state before it switches the laser:
    // wait for both (bounded wide for a loaded machine; ends when they hold).
    for (int i = 0; i < 15000 && !(ctx->State() == SCNSTATE_LASER_ON && (fpgaRegs.Read(f::kHcr0) & 0x08) != 0); ++i)
        Sleep(2);
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
    EXPECT_EQ(fpgaRegs.Read(f::kHcr0) & 0x08, 0x08u) << "scanning";
    // Held on: the aim-dot time ends it.
    Run({SCNEVT_STOP_READ});
    ctx->SetAimDotMs(50);
    ctx->TriggerAimDot(false);
    Run({SCNEVT_START_READ});
    for (int i = 0; i < 15000 && ctx->State() == SCNSTATE_LR_SPOT_ON; ++i) Sleep(2);
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
}

TEST_F(ScanMachine, AFifoOverflowStopsTheDmaUntilTheNextStartOfScan) {
    StartRead();
    Line(5);
    Run({SCNEVT_FIFO_OVERFLOW});
    EXPECT_EQ(ctx->State(), SCNSTATE_FIFOOVERFLOW);
    EXPECT_EQ(dmaRegs.Read(dma::kStatus) & dma::kRun, 0u);
    Sos(1);
    EXPECT_EQ(ctx->State(), SCNSTATE_LASER_ON);
    // The buffer that holds a queued line is not filled again from its
    // start: the third start of scan arms the other one.
    const ScanBuffer* held = ctx->Current();
    Sos(3);
    ASSERT_NE(ctx->Current(), nullptr);
    EXPECT_NE(ctx->Current(), held);
}

// --- Decode thread ------------------------------------------------------------

class LaserDecoding : public ScanMachine {
protected:
    using Bytes = std::vector<std::uint8_t>;
    void Enable(std::uint32_t mode, std::optional<DWORD> selection) {
        CRegistry::DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes");
        if (selection) {
            CRegistry key;
            key.SetThrowMode(false);
            ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes"), 0);
            key.SetValue(u"Selection", *selection);
        }
        ctx->SetEngineMode(mode);
        ctx->EnableSteps();
        container = ctx->Container();
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override {
        container.reset();
        ctx->DisableSteps();
        ScanMachine::TearDown();
    }
    // A line in buffer 0 as the scan machine cuts it.
    ScanLine At(std::uint32_t lineNumber, std::uint16_t first, std::uint32_t trigger = 5, std::uint32_t n = 9) {
        ScanBuffer& b = ctx->Buffer(0);
        for (std::uint32_t i = 0; i < n; ++i) b.data[200 + i] = i == 0 ? first : 10;
        b.data[200 + n] = kLineEnd;
        b.data[201 + n] = kMarkerOther;
        b.triggerCount = trigger;
        return ScanLine{&b, b.data + 200, n * 2, 0, 0, lineNumber};
    }
    // The same with the given widths.
    ScanLine AtWidths(std::uint32_t lineNumber, const std::vector<std::uint16_t>& widths, std::uint32_t trigger) {
        ScanBuffer& b = ctx->Buffer(0);
        const auto n = static_cast<std::uint32_t>(widths.size());
        std::copy(widths.begin(), widths.end(), b.data + 200);
        b.data[200 + n] = kLineEnd;
        b.data[201 + n] = n % 2 == 0 ? kMarkerSpaceFirst : kMarkerOther;  // the first width is a space
        b.triggerCount = trigger;
        return ScanLine{&b, b.data + 200, n * 2, 0, 0, lineNumber};
    }
    std::vector<hdi::HdiLabel> Records(std::vector<Bytes>& storage) {
        std::vector<hdi::HdiLabel> out;
        for (;;) {
            Bytes b(hdi::kPoolBufferBytes);
            std::uint32_t n = 0;
            if (container->Read(b.data(), static_cast<std::uint32_t>(b.size()), 0, &n) != drv::ReadStatus::Record)
                break;
            b.resize(n);
            storage.push_back(std::move(b));
            out.push_back(*hdi::ReadHdiLabelRecord(storage.back()));
        }
        return out;
    }
    std::shared_ptr<CLaserDecodeContainer> container;
};

// A label for every line whose first width is 77 ("LABEL"), 78 ("LABE").
std::int32_t LabelFor(const RawDesc* raw, std::uint8_t* result, KwalReplyBuffer*, const DecodeOptions*) {
    const auto* w = static_cast<const std::uint16_t*>(raw->pRawData);
    if (raw->nWidth && w[0] == 77) PutLabel(result, 13, 1, "LABEL");
    if (raw->nWidth && w[0] == 78) PutLabel(result, 13, 1, "LABE");
    return 0;
}

TEST_F(LaserDecoding, SelectionThreeGivesLinesToTheCompactDecoderOtherwiseTheMain) {
    answer = LabelFor;
    for (auto [selection, engine] : {std::pair<std::optional<DWORD>, unsigned>{3, 1u}, {std::nullopt, 0u}, {2, 0u}}) {
        Enable(10, selection);
        EXPECT_EQ(container->EngineIndex(), engine);
        ScanLine l = At(1, 77);
        container->DecodeLine(l);
        std::vector<Bytes> s;
        const auto records = Records(s);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].trailer.engine, engine);
        EXPECT_EQ(std::string(records[0].data.begin(), records[0].data.end()), "LABEL");
        EXPECT_EQ(engines[engine]->Seen().back().mode, 1u) << "engine mode 10's option byte";
        container.reset();
        ctx->DisableSteps();
    }
    // The compact decoder's ten groups.
    Enable(10, 3);
    for (std::uint8_t g = 0x40; g <= 0x57; ++g) {
        const bool routed = std::string("@ABCDHFGJK").find(static_cast<char>(g)) != std::string::npos;
        EXPECT_EQ(drv::AcceptanceRowOf(g)->accepts[drv::kEngineCompact] != 0, routed) << int(g);
    }
}

// A power-up in wand emulation while a line is with the decoder and another
// waits: the streaming goes on in the other buffer, and the first comes
// back once both lines are home, neither ignored as stale.
TEST_F(LaserDecoding, PowerUpInWandEmulationStreamsIntoAnotherBufferWhileLinesAreOut) {
    // Shared with the decode thread, which may outlive a failed case's body.
    struct Gate {
        std::atomic<bool> hold{true}, holding{false};
    };
    const auto gate = std::make_shared<Gate>();
    struct Let {
        Gate& g;
        ~Let() { g.hold = false; }  // a failed assertion must not leave the decoder waiting
    } let{*gate};
    answer = [gate](const RawDesc*, std::uint8_t*, KwalReplyBuffer*, const DecodeOptions*) {
        gate->holding = true;
        while (gate->hold) Sleep(1);
        return 0;
    };
    Enable(14, std::nullopt);
    Settle();
    ASSERT_EQ(ctx->State(), SCNSTATE_WAND_EM);
    const ScanBuffer* first = ctx->Current();
    ASSERT_NE(first, nullptr);
    Line(20);
    for (int i = 0; i < 2000 && !gate->holding; ++i) Sleep(1);
    ASSERT_TRUE(gate->holding);
    Line(20);
    EXPECT_EQ(ctx->LinesToDecode().Count(), 1u);
    ctx->PowerUp();
    Settle();
    EXPECT_EQ(ctx->State(), SCNSTATE_WAND_EM);
    ASSERT_NE(ctx->Current(), nullptr);
    EXPECT_NE(ctx->Current(), first);
    EXPECT_EQ(dmaRegs.Read(dma::kDescriptor), ctx->Current()->descriptorsPhys);
    EXPECT_EQ(dmaRegs.Read(dma::kStatus) & dma::kRun, dma::kRun);
    EXPECT_EQ(ctx->FreeBuffers(), 0u);
    gate->hold = false;
    for (int i = 0; i < 2000 && ctx->FreeBuffers() == 0; ++i) {
        Sleep(1);
        ctx->Post(SCNEVT_SOS_INT);  // the sweeps that carry the hand-backs
        Settle();
    }
    EXPECT_EQ(ctx->FreeBuffers(), 1u) << "the first buffer came back with its lines";
}

struct RereadCase {
    const char* name;
    std::vector<std::uint32_t> lines;  // line numbers of the same label
    std::vector<std::uint16_t> firsts;  // 77 "LABEL", 78 "LABE"
    std::vector<std::uint32_t> triggers;
    std::size_t records;
};

TEST_F(LaserDecoding, ContinuousScanningDropsTheSameLabelWithinAHundredLines) {
    answer = LabelFor;
    ctx->Trigger().SetScannerMode(0);
    Enable(10, 3);
    const RereadCase cases[] = {
        {"99 lines later: a repeat", {1000, 1099}, {77, 77}, {5, 5}, 1},
        {"100 lines later: reported again", {1000, 1100}, {77, 77}, {5, 5}, 2},
        {"a repeat moves the window", {1000, 1099, 1198}, {77, 77, 77}, {5, 5, 5}, 1},
        {"another pull", {1000, 1001}, {77, 77}, {5, 6}, 2},
        {"a shorter label is another label", {1000, 1001, 1002}, {77, 78, 77}, {5, 5, 5}, 3},
    };
    std::uint32_t base = 0;
    for (const RereadCase& c : cases) {
        SCOPED_TRACE(c.name);
        base += 10000;  // apart from the case before
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ScanLine l = At(base + c.lines[i], c.firsts[i], base + c.triggers[i]);
            container->DecodeLine(l);
        }
        std::vector<Bytes> s;
        EXPECT_EQ(Records(s).size(), c.records);
    }
}

// The same rule over the compact decoder itself and lines of zint symbols.
TEST_F(LaserDecoding, ContinuousScanningWithTheCompactDecoderDropsItsRereads) {
    realCompact = true;
    ctx->Trigger().SetScannerMode(0);
    Enable(10, 3);
    auto widths = [](const char* data) {
        const auto runs = scanline::ZintModuleRuns(BARCODE_CODE39, data);
        EXPECT_TRUE(runs.has_value());
        return runs ? scanline::MakeLine(*runs, {}) : std::vector<std::uint16_t>{};
    };
    const std::vector<std::uint16_t> first = widths("TVR39"), second = widths("TVR3");
    struct Case {
        const char* name;
        std::vector<std::uint32_t> lines;
        std::vector<const std::vector<std::uint16_t>*> labels;
        std::vector<std::uint32_t> triggers;
        std::vector<std::string> records;
    } const cases[] = {
        {"99 lines later: a repeat", {1000, 1099}, {&first, &first}, {5, 5}, {"TVR39"}},
        {"100 lines later: reported again", {1000, 1100}, {&first, &first}, {5, 5}, {"TVR39", "TVR39"}},
        {"another pull", {1000, 1001}, {&first, &first}, {5, 6}, {"TVR39", "TVR39"}},
        {"a shorter label is another label", {1000, 1001, 1002}, {&first, &second, &first}, {5, 5, 5},
         {"TVR39", "TVR3", "TVR39"}},
    };
    std::uint32_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base += 10000;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ScanLine l = AtWidths(base + c.lines[i], *c.labels[i], base + c.triggers[i]);
            container->DecodeLine(l);
        }
        std::vector<Bytes> s;
        std::vector<std::string> got;
        for (const auto& r : Records(s)) {
            EXPECT_EQ(r.trailer.engine, 1u);
            got.emplace_back(r.data.begin(), r.data.end());
        }
        EXPECT_EQ(got, c.records);
    }
}

TEST_F(LaserDecoding, EngineModeSixInvertsThePolarityOfEveryLine) {
    answer = LabelFor;
    Enable(10, std::nullopt);
    ScanLine l = At(1, 5, 5, 9);
    container->DecodeLine(l);
    ctx->SetEngineMode(6);
    container->DecodeLine(l);
    const auto seen = engines[0]->Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].polarity, 0);  // odd count, no space-first marker
    EXPECT_EQ(seen[1].polarity, 1);
    EXPECT_EQ(seen[0].widths, 9);
    EXPECT_EQ(seen[1].mode, 0u) << "engine mode 6's option byte";
}

TEST_F(LaserDecoding, AConfigurationReplyBecomesOneKwalRecordAndEndsTheRead) {
    answer = [](const RawDesc*, std::uint8_t* result, KwalReplyBuffer* reply, const DecodeOptions* o) {
        PutLabel(result, 23, 3, "\x43\x40\x01");
        const std::uint8_t bytes[] = {0x43, 0x40, 0x01};
        std::memcpy(reply->buffer, bytes, 3);
        reply->used = 3;
        reply->status = 0;
        // A hardware request: {0x40, 1} switches HCR0 bit 3 off.
        o->statusBuffer[0] = 0x40;
        o->statusBuffer[1] = 1;
        *o->statusBytes = 2;
        return 0;
    };
    Enable(10, std::nullopt);
    fpgaRegs.Write(f::kHcr0, 0x08);
    ctx->Trigger().TriggerEvent(kLtPull);
    ASSERT_EQ(ctx->Trigger().State(), 1u);
    Settle();  // the read's start takes the buffer (and clears it) before the line is written
    ScanLine l = At(1, 5);
    container->DecodeLine(l);
    std::vector<Bytes> s;
    const auto records = Records(s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].isLabel);
    EXPECT_EQ(records[0].kind, hdi::kKindKwal);
    EXPECT_EQ(records[0].data.size(), 3u);
    EXPECT_EQ(ctx->Trigger().State(), 0u) << "the good read ended the read";
    EXPECT_EQ(fpgaRegs.Read(f::kHcr0) & 0x08, 0u);
}

TEST_F(LaserDecoding, EveryLabelKindIsDelivered) {
    answer = [](const RawDesc*, std::uint8_t* result, KwalReplyBuffer*, const DecodeOptions*) {
        PutLabel(result, 33, 2, std::string("\0A\0B", 4));  // high byte first
        return 0;
    };
    Enable(10, std::nullopt);
    ScanLine l = At(1, 5);
    container->DecodeLine(l);
    std::vector<Bytes> s;
    const auto records = Records(s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, hdi::kKindWide);
    EXPECT_EQ(std::string(records[0].data.begin(), records[0].data.end()), std::string("A\0B\0", 4));
}

// --- Trigger ------------------------------------------------------------------

class RecordingOwner final : public LaserTriggerOwner {
public:
    void TriggerHcr0(DWORD set, DWORD clear) override { hcr0 = (hcr0 & ~clear) | set; }
    void TriggerDecode(bool on) override { decoding = on; }
    void TriggerStartRead() override { ++starts; }
    void TriggerStopRead() override { ++stops; }
    void TriggerAimDot(bool released) override { aimReleased = released; }
    std::uint32_t TriggerEngineMode() override { return 13; }
    DWORD hcr0 = 0;
    bool decoding = false, aimReleased = true;
    int starts = 0, stops = 0;
};

struct TriggerCase {
    const char* name;
    std::uint32_t mode;
    std::vector<std::uint32_t> events;
    std::uint32_t state;
    int starts, stops;
    bool decoding;
};

TEST(LaserTriggerTable, ScenariosRunTheirActions) {
    const TriggerCase cases[] = {
        {"mode 1 pull", 1, {kLtPull}, 1, 1, 0, true},
        {"mode 1 pull, release", 1, {kLtPull, kLtRelease}, 0, 1, 1, false},
        {"mode 1 good read", 1, {kLtPull, kLtGoodRead}, 0, 1, 1, false},
        {"mode 5 held: no decoding", 5, {kLtPull}, 4, 1, 0, false},
        {"mode 5 release: decoding", 5, {kLtPull, kLtRelease}, 5, 1, 0, true},
        {"mode 5 good read stops", 5, {kLtPull, kLtRelease, kLtGoodRead}, 3, 1, 1, false},
        {"mode 5 held again, release stops", 5, {kLtPull, kLtRelease, kLtPull, kLtRelease}, 3, 1, 1, false},
        {"mode 0 pull decodes at once", 0, {kLtPull}, 4, 1, 0, true},
        {"unused event 2", 1, {2}, 0, 0, 0, false},
    };
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        CLaserTrigger t(owner);
        if (c.mode != 1) {
            ASSERT_TRUE(t.SetTriggerMode(c.mode));
        }
        for (auto e : c.events) t.TriggerEvent(e);
        EXPECT_EQ(t.State(), c.state);
        EXPECT_EQ(owner.starts, c.starts);
        EXPECT_EQ(owner.stops, c.stops);
        EXPECT_EQ(owner.decoding, c.decoding);
    }
    RecordingOwner owner;
    CLaserTrigger t(owner);
    EXPECT_FALSE(t.SetTriggerMode(2));
    EXPECT_EQ(t.TriggerMode(), 1u);
    // A pull lights the aim dot (the event reset) with HCR0 bit 3 set and
    // scan enable cleared.
    t.Pull();
    EXPECT_FALSE(owner.aimReleased);
    EXPECT_EQ(owner.hcr0 & 0x08, 0x08u);
    t.Release();
    EXPECT_TRUE(owner.aimReleased);
}

}  // namespace
}  // namespace tvr::laser::test
