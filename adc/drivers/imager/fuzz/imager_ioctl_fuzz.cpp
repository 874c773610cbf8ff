// The imager driver's control-code entry in-process on the simulated
// hardware: each input is a run of IMD_IOControl calls with any code of
// the TVR_HDI space (or any code at all), any input and output sizes and
// contents, buffers present or not, from one of two open handles, with
// reads, power cycles and opens between them. Every buffer has exactly the
// size the call is given, so ASan reports any access past a caller's
// buffer; a call that hangs is reported by libFuzzer's time-out.
//
// Record of one call (bytes):
//   0     function number: the code is 0x81010000 + 4 x it; 0xFF: four
//         code bytes follow the output size; 0xFE: one byte follows the
//         output size and chooses a read or a fresh open instead
//   1     flags: 1 input size without a buffer, 2 output size without a
//         buffer, 4 no bytes-returned variable, 8 the second handle
//   2..3  output size, little-endian
//   then  input size n (at most 255) and n input bytes
// The output buffer starts as a copy of the input (the rest 0xA5), so that
// the words a caller sets in it (an image's capacity) come from the input.
#include "TvrHdi.h"

#include "tvr/platform/stream_driver.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

TVR_DRIVER_EXPORT DRIVER_CONTEXT IMD_Init(LPCWSTR activeKey, void*);
TVR_DRIVER_EXPORT BOOL IMD_Deinit(DRIVER_CONTEXT);
TVR_DRIVER_EXPORT DRIVER_CONTEXT IMD_Open(DRIVER_CONTEXT, DWORD, DWORD);
TVR_DRIVER_EXPORT BOOL IMD_Close(DRIVER_CONTEXT open);
TVR_DRIVER_EXPORT DWORD IMD_Read(DRIVER_CONTEXT open, void* buffer, DWORD size);
TVR_DRIVER_EXPORT BOOL IMD_IOControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned);

namespace {

namespace hdi = tvr::hdi;

constexpr DWORD kImageWaitMs = 20;  // the image wait the fuzzer allows

struct OpenDriver {
    DRIVER_CONTEXT device = 0;
    DRIVER_CONTEXT handles[2] = {};
    bool ok = false;
};

OpenDriver& Up() {
    static OpenDriver d = [] {
        OpenDriver r;
        tvr::sim::hw::HardwareClient::init("imager");
        tvr::sim::hw::HardwareClient::set(tvr::sim::hw::kPace, "fast");
        r.device = IMD_Init(nullptr, nullptr);
        // The driver's threads end before the simulated hardware, built
        // during the init, goes with the other statics at exit.
        std::atexit([] { IMD_Deinit(1); });
        for (auto& h : r.handles) h = IMD_Open(r.device, 0, 0);
        std::uint8_t ms[4];
        hdi::PutU32(ms, kImageWaitMs);
        IMD_IOControl(r.handles[0], hdi::TVR_HDI_SET_IMAGE_TIMEOUT, ms, 4, nullptr, 0, nullptr);
        r.ok = r.device != 0 && r.handles[0] != 0 && r.handles[1] != 0;
        return r;
    }();
    return d;
}

void OtherEntryPoint(OpenDriver& d, std::uint8_t which, std::size_t handle, std::uint16_t size) {
    if (which & 1) {
        // A fresh open in place of this one (the claim goes with the close).
        IMD_Close(d.handles[handle]);
        d.handles[handle] = IMD_Open(d.device, 0, 0);
        return;
    }
    // A read only once a record waits: the read itself blocks until one does.
    std::uint8_t count[4] = {};
    DWORD got = 0;
    if (IMD_IOControl(d.handles[handle], hdi::TVR_HDI_GET_LABEL_COUNT, nullptr, 0, count, 4, &got) &&
        hdi::GetU32(count) > 0) {
        std::vector<std::uint8_t> buffer(size);
        IMD_Read(d.handles[handle], buffer.empty() ? nullptr : buffer.data(), size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OpenDriver& d = Up();
    if (!d.ok) __builtin_trap();  // the driver did not come up on the sim
    std::size_t at = 0;
    for (int calls = 0; calls < 16 && at + 5 <= size; ++calls) {
        const std::uint8_t function = data[at];
        const std::uint8_t flags = data[at + 1];
        const auto outSize = static_cast<std::uint16_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        DWORD code = 0x81010000u + 4u * function;
        if (function == 0xFF) {
            if (at + 4 > size) break;
            code = hdi::GetU32(data + at);
            at += 4;
        }
        const std::size_t handle = (flags & 8) ? 1 : 0;
        if (at >= size) break;
        if (function == 0xFE) {
            OtherEntryPoint(d, data[at++], handle, outSize);
            continue;
        }
        const std::size_t want = data[at++];
        const std::size_t inSize = std::min<std::size_t>(want, size - at);
        std::vector<std::uint8_t> in(data + at, data + at + inSize);
        at += inSize;
        // The image wait stays short, so that a run is not spent waiting.
        if (code == hdi::TVR_HDI_SET_IMAGE_TIMEOUT && in.size() >= 4)
            hdi::PutU32(in.data(), hdi::GetU32(in.data()) % kImageWaitMs);
        std::vector<std::uint8_t> out(outSize, 0xA5);
        std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
        DWORD returned = 0xFFFFFFFF;
        const bool inBuffer = !(flags & 1) && !in.empty();
        const bool outBuffer = !(flags & 2) && !out.empty();
        IMD_IOControl(d.handles[handle], code, inBuffer ? in.data() : nullptr, static_cast<DWORD>(in.size()),
                      outBuffer ? out.data() : nullptr, outSize, (flags & 4) ? nullptr : &returned);
    }
    return 0;
}
