// KWAL runs of any length and content through the drivers' routing: the
// set and get walks, the stored-run replay and the route controls, over
// engines that answer with any byte count, also more than they were given
// room for; the same bytes as an engine's result area, its label records
// walked and read; the same bytes as a statistics-recorder control input
// and event; the same bytes as a small grey image for the outside kit's
// stand-in and the HHP engine, as settings for that engine and as the
// kit's flag arrays. ASan reports any read or write outside the buffers.
#include "DecodeContainer.h"
#include "DecodeEngine.h"
#include "ImageStatsRecorder.h"
#include "KwalRouting.h"
#include "oemdecode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tvr::drv;

class FuzzEngine : public CDecodeEngineDLL {
public:
    explicit FuzzEngine(std::uint8_t claim) : claim_(claim) {}
    std::int32_t DecodeBuffer(const RawDesc*, std::uint8_t*, std::uint32_t, KwalReplyBuffer*, const std::uint8_t*,
                              const DecodeOptions*) override {
        return -1;
    }
    std::int32_t Initialize(const char16_t*) override { return 0; }
    std::int32_t SetConfig(const std::uint8_t* c, std::uint32_t n) override {
        // Touch every byte handed over: a record cut past the input shows here.
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < n; ++i) sum += c[i];
        return static_cast<std::int32_t>(sum & 1) - 1 + (claim_ & 1);
    }
    std::int32_t IsLoaded() override { return claim_ & 0x80 ? -1 : 0; }
    std::int32_t GetConfig(const std::uint8_t* r, std::uint32_t n, std::uint8_t* reply, std::uint32_t cap,
                           std::uint32_t* written) override {
        for (std::uint32_t i = 0; i < n; ++i) seen_ += r[i];
        const std::uint32_t fill = std::min<std::uint32_t>(cap, claim_ & 0x0F);
        std::memset(reply, 0x5A, fill);
        *written = claim_ & 0x10 ? fill + 7 : fill;  // a count beyond what was written
        return claim_ & 0x20 ? -1 : 0;
    }
    std::int32_t GetSignatureImage(const RawDesc*, const TVR_IMAGE_SPEC*, TVR_IMAGE_SPEC*) override { return -1; }

private:
    std::uint8_t claim_;
    std::uint32_t seen_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    RoutingContext ctx;
    std::unique_ptr<FuzzEngine> engines[3];
    for (int i = 0; i < 3; ++i) {
        engines[i] = std::make_unique<FuzzEngine>(data[i]);
        ctx.engines[i] = engines[i].get();
    }
    ctx.mainDecoderFirst = data[3] & 1 ? 1 : 2;
    ctx.selectedEngine = data[3] >> 1 & 3;  // 3: an index without an engine
    const std::uint32_t capacity = data[4];
    // Each run is copied to a buffer of its exact size so that ASan sees its end.
    std::vector<std::uint8_t> run(data + 5, data + size);
    const auto n = static_cast<std::uint32_t>(run.size());
    RouteSetConfig(ctx, run.data(), n);
    std::vector<std::uint8_t> reply(capacity);
    std::uint32_t written = 0;
    RouteGetConfig(ctx, run.data(), n, reply.data(), capacity, &written);
    if (written > capacity) __builtin_trap();
    ReplayStoredRun(ctx, run);
    RouteSet(ctx, run.data(), n);
    std::uint8_t route[3];
    RouteGet(run.data(), n, route, sizeof route);
    std::uint32_t cls = 0;
    ClassifyKwalCommand(run.data(), run.size(), true, &cls);
    ResetAcceptanceTable();
    // Every record of the area read to its end; each step moves on by a
    // record header at least, so any count ends.
    std::uint32_t sum = 0;
    ResultLabel label = ReadResultLabel(run.data(), n);
    for (std::uint32_t i = 0; i < label.count && label.data; ++i) {
        for (std::uint32_t k = 0; k < label.length; ++k) sum += label.data[k];
        label = ReadResultLabel(run.data(), n, label.next);
    }
    // The same bytes as a statistics-recorder control input with an output
    // of the reply capacity, then as an event; the recorder lives on
    // between inputs as it does in the driver.
    static std::unique_ptr<ImageStatsRecorder> recorder;
    std::uint32_t returned = 0;
    StatsControl(recorder, nullptr, run.empty() ? nullptr : run.data(), n, reply.data(), capacity, &returned);
    if (returned > capacity) __builtin_trap();
    if (recorder && n >= 1) {
        StatsEventArgs args;
        std::memcpy(args.values, run.data(), std::min<std::size_t>(n, sizeof args.values));
        args.data = run.data();
        args.dataBytes = n;
        recorder->StatsEvent(run[0] & 0x0F, args);
        // The pixels of an image event live as long as the frame: this
        // input's bytes end here.
        recorder->StatsEvent(kStatsImage, {});
    }
    // The outside kit: its flag arrays of any content, then the bytes as an
    // image of at most 64 columns, straight and through the HHP engine,
    // whose settings take the same bytes.
    std::vector<std::uint32_t> flags(oem::kSymbologyCount);
    if (n > 0) std::memcpy(flags.data(), run.data(), std::min<std::size_t>(n, flags.size() * 4));
    const auto flagWord = reinterpret_cast<oem::Word>(flags.data());
    switch (data[0] % 3) {
    case 0: OemOrdinal22(flagWord, 0, 0, 0); break;
    case 1: OemOrdinal23(flagWord, 0, 0, 0); break;
    default: OemOrdinal24(flagWord, 0, 0, 0); break;
    }
    static CHHPDecodeDLL* hhp = new CHHPDecodeDLL;  // the kit stays loaded for the process
    hhp->SetConfig(run.data(), n);
    std::uint32_t hhpWritten = 0;
    hhp->GetConfig(run.data(), n, reply.data(), capacity, &hhpWritten);
    if (hhpWritten > capacity) __builtin_trap();
    const std::uint32_t columns = 1 + data[1] % 64, rows = std::min<std::uint32_t>(n / columns, 64);
    if (rows > 0) {
        std::vector<std::uint8_t> pixels(run.begin(), run.begin() + columns * rows);
        std::vector<char16_t> message(oem::kMaxMessageChars);
        std::uint16_t letter = 0, modifier = 0, aim = 0;
        std::uint32_t chars = 0;
        auto w = [](const void* p) { return reinterpret_cast<oem::Word>(p); };
        if (OemOrdinal118(columns, rows, w(pixels.data()), 8, w(message.data()), w(&letter), w(&modifier), w(&aim),
                          w(&chars)) == oem::kOk &&
            chars > oem::kMaxMessageChars)
            __builtin_trap();
        RawDesc raw{};
        raw.pRawData = pixels.data();
        raw.nWidth = static_cast<std::uint16_t>(columns);
        raw.nHeight = static_cast<std::uint16_t>(rows);
        std::vector<std::uint8_t> result(data[2] & 1 ? kResultAreaBytes : 64);
        hhp->DecodeBuffer(&raw, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, nullptr, nullptr);
        const std::uint32_t block[oem::kXferWords] = {1u + data[3] % 8, static_cast<std::uint32_t>(data[4] % 16) - 8,
                                                      0, 1u + data[0] % 32, 1u + data[1] % 32, 1u + data[2] % 4,
                                                      data[3] & 1u};
        if (OemOrdinal64(w(block), 0, 0, 0) == oem::kOk) {
            std::uint32_t bytes = 0;
            OemOrdinal54(capacity, w(reply.data()), w(&bytes), 0);
        }
    }
    static volatile std::uint32_t sink;
    sink = sink + sum;  // read as well as written: the sum is kept
    return 0;
}
