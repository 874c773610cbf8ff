// The scan state machine and the decode thread over any sweeps: widths of
// any value (zeros, markers, 0xFFFF), lines longer than a buffer, lines
// without terminators, and any order of the engine's interrupts, read
// stops and hand-backs. The decoder stand-in reads every width it is
// given, so a line cut past its DMA buffer shows under the address
// sanitizer. One scan context serves every input; each input starts with
// a stop.
#include "LaserDecode.h"
#include "LaserScan.h"
#include "laser_fakes.h"

#include "tvr/platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace tvr::laser;
using namespace tvr::laser::test;

struct Rig {
    FakeRegisters fpgaRegs, dmaRegs;
    FakeEngineIo io;
    tvr::drv::FpgaRegisters fpga{fpgaRegs};
    std::unique_ptr<CScanContext> ctx;
    Rig() {
        ctx = std::make_unique<CScanContext>(io, [](tvr::drv::EngineIndex) {
            return std::make_unique<FakeEngine>([](const RawDesc* raw, std::uint8_t* result, KwalReplyBuffer*,
                                                   const DecodeOptions*) {
                const auto* w = static_cast<const std::uint16_t*>(raw->pRawData);
                std::uint32_t sum = 0;
                for (std::uint16_t i = 0; i < raw->nWidth; ++i) sum += w[i];
                if (sum % 97 == 1) PutLabel(result, 13, 1, "FUZZ");
                return 0;
            });
        });
        ctx->Initialize(&fpga, &dmaRegs, u"Software\\Travenor\\LaserFuzz");
        ctx->SetEngineMode(10);
        ctx->EnableSteps();
    }
    void Settle() {
        for (int i = 0; i < 2000 && !ctx->Settled(); ++i) Sleep(1);
    }
    void Post(std::uint32_t e) {
        ctx->Post(e);
        Settle();
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& r = TheRig();
    r.Post(SCNEVT_STOP_READ);
    // Records left from the input before go back to the pool.
    if (auto c = r.ctx->Container()) {
        std::uint8_t buffer[tvr::hdi::kPoolBufferBytes];
        std::uint32_t n = 0;
        while (c->Read(buffer, sizeof buffer, 0, &n) == tvr::drv::ReadStatus::Record) {
        }
    }
    r.ctx->SetEngineMode(size > 0 && (data[0] & 1) ? 14 : 10);
    r.Post(size > 0 && (data[0] & 1) ? SCNEVT_START_WAND_EMU : SCNEVT_START_READ);
    std::uint32_t at = 0;
    const ScanBuffer* written = nullptr;
    for (std::size_t i = 1; i < size;) {
        const std::uint8_t op = data[i++];
        switch (op % 8) {
        case 0: r.Post(SCNEVT_SOS_INT); break;
        case 1: {  // a sweep's widths, taken from the input, where the DMA is
            const ScanBuffer* b = r.ctx->Current();
            if (!b) break;
            if (b != written) {
                written = b;
                at = 0;
            }
            std::size_t count = i < size ? data[i++] * 8u : 0;
            for (; count > 0 && i + 1 < size && at < kScanBufferValues; --count, i += 2)
                b->data[at++] = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
            if (at < kScanBufferValues && (op & 0x80)) b->data[at++] = kLineEnd;
            break;
        }
        case 2:
            r.ctx->CountDmaFifo();
            r.Post(SCNEVT_DMAFF_INT);
            break;
        case 3: r.Post(SCNEVT_DMA_DESCR_INT); break;
        case 4: r.Post(SCNEVT_FIFO_OVERFLOW); break;
        case 5: r.Post(SCNEVT_STOP_READ); r.Post(SCNEVT_START_READ); break;
        case 6: r.Post(SCNEVT_CNTR_OVERFLOW); break;
        default: Sleep(1); break;  // the decode thread hands lines back
        }
    }
    return 0;
}
