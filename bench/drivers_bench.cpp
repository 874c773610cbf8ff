// Stream drivers: FifoQueue put-to-get wake latency between two threads,
// the decode container's overhead from hand-over to queued record with a
// null engine, and a real QDXDecodeCE decode per frame through the
// container beside the same decode through the wrapper alone (what
// qdxdecode does per frame).
#include "bench_main.h"
#include "DecodeContainer.h"
#include "FifoQueue.h"
#include "ImageStatsRecorder.h"
#include "SignatureImage.h"
#include "frame_render.h"

#include "CRegistry.h"

#include "tvr/platform/module.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace tvr::drv;
using Clock = std::chrono::steady_clock;

// One item there and back: the time reported is half the round trip.
void BM_QueueWakeLatency(benchmark::State& state) {
    // One token circulates: ping carries it to the echo thread, pong brings it back. With a single
    // item in flight, neither queue builds up a backlog, and each side normally has to be woken
    // for it.
    PointerQueue ping(6), pong(6);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        void* item = nullptr;
        // Ends when Get fails or when the null item arrives.
        while (ping.Get(item, INFINITE)) {
            if (item == nullptr) break;
            pong.Put(item, INFINITE);
        }
    });
    int token = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ping.Put(&token, INFINITE);
        void* back = nullptr;
        pong.Get(back, INFINITE);
        const auto end = Clock::now();
        // A round trip of 20 microseconds is reported as 10, taking both directions as equal. The
        // value counts only because the registration below asks for manual time.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / 2);
    }
    // The null item ends the echo thread. It must be sent before join, or the thread would wait in
    // Get without limit and join would never return.
    ping.Put(nullptr, INFINITE);
    echo.join();
    stop = true;
}
BENCHMARK(BM_QueueWakeLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Returns a fixed eight-character label without looking at the image, so the time measured around
// it belongs to the container and its threads.
class NullEngine : public CDecodeEngineDLL {
public:
    std::int32_t DecodeBuffer(const RawDesc*, std::uint8_t* result, std::uint32_t, KwalReplyBuffer*,
                              const std::uint8_t*, const DecodeOptions*) override {
        // Clears bytes 0 to 47 and puts the text at 48 to 55, so the caller's buffer needs at
        // least 56 bytes. Byte 44 holds 8, the length of that text.
        std::memset(result, 0, 48);
        result[0] = 1;
        result[4] = 1;
        result[44] = 8;
        std::memcpy(result + 48, "NULLNULL", 8);
        return 0;
    }
    std::int32_t Initialize(const char16_t*) override { return 0; }
    std::int32_t SetConfig(const std::uint8_t*, std::uint32_t) override { return 0; }
    std::int32_t IsLoaded() override { return 0; }
    std::int32_t GetConfig(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t*) override {
        return -1;
    }
    std::int32_t GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC*, TVR_IMAGE_SPEC*) override { return -1; }
};

// Takes the place of a scanner: it owns the three queues and ignores the container's
// notifications. RunContainer feeds the captured queue and takes frames back from the empty queue.
class BenchCapture : public CaptureSource {
public:
    PointerQueue& CapturedFrames() override { return captured; }
    PointerQueue& ImageFrames() override { return image; }
    PointerQueue& EmptyFrames() override { return empty; }
    void PostBufferAvailable() override {}
    DWORD ScanStartTick() override { return 0; }
    std::uint32_t ScannerMode() override { return 1; }
    void TriggerGoodRead() override {}
    PointerQueue captured{2}, image{2}, empty{2};
};

constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";

// Writes under kKey, the key the container is initialised with. Call it after the ScopedDeviceRoot
// is made and before RunContainer, so that the value lands in the benchmark's own root and is
// there when the container starts.
void FocusOff() {
    CRegistry key;
    key.SetThrowMode(false);
    key.Create(HKEY_LOCAL_MACHINE, kKey);
    key.SetValue(u"FocusMode", static_cast<DWORD>(0));
}

// Hand-over, decode loop, record, Read.
void RunContainer(benchmark::State& state, EngineFactory factory, std::vector<std::uint8_t>& pixels) {
    // Declared before the container, so it is destroyed after it; the container works on these
    // queues.
    BenchCapture capture;
    CDecodeContainer container(capture, std::move(factory));
    container.Initialize(kKey);
    std::vector<std::uint8_t> record(5616);
    std::uint32_t frame = 0;
    for (auto _ : state) {
        container.SetDecodeEnabled(true);
        // The frame lives for one pass only, yet its address goes to another thread. Waiting on
        // the empty queue at the end of the pass gets it back before it goes out of scope.
        CapturedFrame f;
        f.pixels = pixels.data();
        f.width = 640;
        f.height = 480;
        // Counts from 1, so each pass hands over a new frame number and sequence id although the
        // pixels stay the same.
        f.frameNumber = ++frame;
        f.sequenceId = frame;
        f.averageLight = 120;
        capture.captured.Put(&f, INFINITE);
        std::uint32_t need = 0;
        if (container.Read(record.data(), 5616, 5000, &need) != ReadStatus::Record) state.SkipWithError("no record");
        void* back = nullptr;
        capture.empty.Get(back, 5000);
    }
}

void BM_ContainerOverheadNullEngine(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    FocusOff();
    // One byte per pixel, 307200 in all. RunContainer describes every buffer as 640 x 480, so none
    // may be smaller. The grey level does not matter, as NullEngine never reads it.
    std::vector<std::uint8_t> pixels(640 * 480, 128);
    RunContainer(state, [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
        // Only the main engine exists; the factory answers null for every other index.
        if (i == kEngineMain) return std::make_unique<NullEngine>();
        return nullptr;
    }, pixels);
    // Stopped while root is still alive, as in the other benchmarks that open a root.
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(BM_ContainerOverheadNullEngine)->Unit(benchmark::kMicrosecond);
// The same with the CPU time of every thread (decode thread, beep thread
// and the simulated beeper's journal included): the container's own work
// is a small part of the wall time, which is two cross-thread wake-ups.
BENCHMARK(BM_ContainerOverheadNullEngine)->Name("BM_ContainerOverheadNullEngine/process_cpu")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Callers describe these pixels as 640 x 480, so the frame options must keep that size.
std::vector<std::uint8_t> Code128Frame() {
    qdx::testing::render::FrameOptions o;
    o.moduleSize = 2.5;
    return qdx::testing::render::RenderSymbol(BARCODE_CODE128, "BENCH 128", o).pixels;
}

// Differs from the null-engine run only in the factory and the picture. Set beside the wrapper
// alone, the difference is what the container and its thread changes add to a real decode.
void BM_RealDecodeThroughTheContainer(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    FocusOff();
    std::vector<std::uint8_t> pixels = Code128Frame();
    RunContainer(state, MakeEngine, pixels);
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(BM_RealDecodeThroughTheContainer)->Unit(benchmark::kMillisecond);

// Decodes the same picture directly on the benchmark's thread, with no queues and no container.
void BM_RealDecodeThroughTheWrapperAlone(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    std::vector<std::uint8_t> pixels = Code128Frame();
    {
        // The inner scope destroys the engine before the platform server is stopped.
        CCarvenneDecodeDLL engine;
        engine.Initialize(kKey);
        std::vector<std::uint8_t> result(kResultAreaBytes);
        RawDesc raw{};
        raw.pRawData = pixels.data();
        raw.nWidth = 640;
        raw.nHeight = 480;
        raw.polarity = 1;
        std::uint8_t session = 1;
        for (auto _ : state) {
            engine.DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, &session, nullptr);
            if (result[0] != 1) state.SkipWithError("no label");
        }
    }
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(BM_RealDecodeThroughTheWrapperAlone)->Unit(benchmark::kMillisecond);

// One event of the decode thread in a scan, with recording off (mask 0)
// and on (every category but the debug echo).
void StatsEventBench(benchmark::State& state, std::uint32_t mask) {
    tvr::plat::testing::ScopedDeviceRoot root;
    {
        ImageStatsRecorder recorder(nullptr);
        recorder.SetCategoryMask(mask);
        recorder.Start();
        recorder.StatsEvent(kStatsFrameReceived, {});  // into a scan
        for (auto _ : state) {
            recorder.StatsEvent(kStatsEngineStart, {{0, 1}});
            // The iteration count is open-ended, so recording starts over once fewer than 64 bytes
            // are left. The check is timed with recording off as well as on, so it largely cancels
            // out when the two are compared.
            if (recorder.WriteOffset() > kStatsDefaultBufferBytes - 64) recorder.Reset();
        }
    }
    tvr::plat::testing::stopPlatformServer();
}
void BM_StatsEventRecordingOff(benchmark::State& state) { StatsEventBench(state, 0); }
void BM_StatsEventRecordingOn(benchmark::State& state) { StatsEventBench(state, 0xFFFF & ~kCatDebugEcho); }
BENCHMARK(BM_StatsEventRecordingOff)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_StatsEventRecordingOn)->Unit(benchmark::kNanosecond);

// A 400 x 200 signature image through the main decoder's wrapper (decode
// and cut), beside the cut alone on the same frame.
constexpr std::uint32_t kSigRequest[9] = {40, static_cast<std::uint32_t>(-47), 27, 94, 44, 4, 0, 0x4F, 8};

// Times decode and cut together, because the wrapper gets only the raw frame and the request. The
// request's first six numbers (40, -47, 27, 94, 44, 4) are the ones BM_SngCaptureAlone400x200
// uses, so the two can be compared.
void BM_SignatureImage400x200(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    std::vector<std::uint8_t> pixels = Code128Frame();
    {
        CCarvenneDecodeDLL engine;
        engine.Initialize(kKey);
        RawDesc raw{};
        raw.pRawData = pixels.data();
        raw.nWidth = 640;
        raw.nHeight = 480;
        raw.polarity = 1;
        // Header and picture share one buffer: 400 x 200 is 80000 bytes behind the header, at one
        // byte per pixel.
        std::vector<std::uint8_t> out(kImageHeaderBytes + 400 * 200);
        auto* spec = reinterpret_cast<TVR_IMAGE_SPEC*>(out.data());
        for (auto _ : state) {
            // The same structure takes the result, so the capacity is written again before each
            // call.
            spec->capacity = 400 * 200;
            if (engine.GetSignatureImage(&raw, reinterpret_cast<const TVR_IMAGE_SPEC*>(kSigRequest), spec) != 0 ||
                spec->imageBytes != 400 * 200)
                state.SkipWithError("no signature image");
        }
    }
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(BM_SignatureImage400x200)->Unit(benchmark::kMillisecond);

void BM_SngCaptureAlone400x200(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    std::vector<std::uint8_t> pixels = Code128Frame();
    {
        HMODULE module = LoadLibraryW(u"QDXDecodeCE.dll");
        auto decode = module ? reinterpret_cast<DecodeBufferFn>(GetProcAddressW(module, u"DecodeBuffer")) : nullptr;
        auto capture = module ? reinterpret_cast<SngCaptureFn>(GetProcAddressW(module, u"SngCapture")) : nullptr;
        if (!decode || !capture) {
            state.SkipWithError("QDXDecodeCE missing");
            return;
        }
        RawDesc raw{};
        raw.pRawData = pixels.data();
        raw.nWidth = 640;
        raw.nHeight = 480;
        raw.polarity = 1;
        // The picture buffer holds 640 x 480 bytes, the same 307200 passed as its capacity in the
        // loop. Change both together.
        std::vector<std::uint8_t> result(kResultAreaBytes), picture(307200);
        const std::uint8_t session = 1;
        auto init = reinterpret_cast<InitializeFn>(GetProcAddressW(module, u"Initialize"));
        std::uint8_t matched = 0;
        if (init) init(u"Software\\Travenor\\Imager\\ID1Config", &matched);
        std::uint8_t replyBytes[256];
        KwalReplyBuffer reply{sizeof replyBytes, replyBytes, 0, 0};
        DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
        // Decoded once, outside the loop: every pass reuses the label part of this result, so only
        // the cut is timed. Without a label there is nothing to cut relative to.
        if (decode(&raw, result.data(), kResultAreaBytes, &reply, &session, &options) != 0 || result[0] == 0) {
            state.SkipWithError("no label");
            return;
        }
        SigCapParams params{};
        params.Ratio = 40;
        params.XOffset = -47;
        params.YOffset = 27;
        params.SCWidth = 94;
        params.SCHeight = 44;
        params.Resolution = 4;
        for (auto _ : state) {
            // Built anew for each pass, since the call may write to it; each cut starts from the
            // full capacity and zeroed last fields.
            SigCapImage image{qdx::kSigCapGrey, 307200, picture.data(), 0, 0};
            if (capture(&raw, result.data() + qdx::result::kLabel, &image, &params) != 0)
                state.SkipWithError("SngCapture failed");
        }
        // The function pointers above point into this module, so it is freed only after the last
        // call.
        FreeLibrary(module);
    }
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(BM_SngCaptureAlone400x200)->Unit(benchmark::kMillisecond);

}  // namespace

// The shared main is enough here, because the benchmarks that need a device root open their own.
TVR_BENCHMARK_MAIN()
