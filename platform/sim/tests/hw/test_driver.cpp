// THW: a stream driver of the hardware tests, loaded by the real device
// host, that uses the driver services as the scanner drivers do: it maps
// the windows, captures frames, counts its power calls and arms the
// power-on event, and talks to the sensor through "IIC1:".
#include "bench_rig.h"
#include "test_driver_codes.h"

#include "tvr/platform/ddk.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/stream_driver.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Runs a capture rig, a power log and a sensor exchange on request, one control code per job, all
// dispatched by THW_IOControl. kOpen builds the rig that the capture codes need, and these answer
// ERROR_NOT_READY until it exists; the power log and the sensor code work without it. Opening
// returns the one fixed device context, so all openers share the same rig, counters and event, and
// g_m serialises the entry points that touch them.
constexpr DRIVER_CONTEXT kDevice = 0x7E57;

std::mutex g_m;
std::unique_ptr<hwtest::Rig> g_rig;
// Nothing here resets the counts, not even THW_Deinit, so a test compares against an earlier
// kPowerLog reading if the driver was already in use.
DWORD g_powerDowns = 0, g_powerUps = 0;
HANDLE g_powerOn = nullptr;

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// memcpy because the caller's buffer need not be aligned. There is no bounds check: the caller
// first makes sure that at + 4 bytes are there, as kRunCapture does with its minimum of 12 for
// offset 8.
DWORD u32At(const BYTE* p, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, p + at, 4);
    return v;
}

// Writes 0x19 to register 1 and reads the register back through a second request. *value is
// assigned even when a request failed, so it counts only if the result is true.
bool sensorRoundTrip(BYTE* value) {
    HANDLE bus = CreateFileW(u"IIC1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (bus == INVALID_HANDLE_VALUE) return false;
    BYTE block[528] = {};
    const DWORD write[2] = {64, 2};
    std::memcpy(block, write, 8);
    block[8] = 0x01;
    block[9] = 0x19;
    bool ok = DeviceIoControl(bus, 0x80000004, block, 528, nullptr, 0, nullptr, nullptr) != FALSE;
    // The same block carries the read request; clearing it keeps bytes 8 and 9 of the write from
    // leaking into it.
    std::memset(block, 0, sizeof block);
    const DWORD read[3] = {65, 1, 0x01};
    std::memcpy(block, read, 12);
    block[264] = 1;
    BYTE out[528] = {};
    ok = ok && DeviceIoControl(bus, 0x8000000C, block, 528, out, 528, nullptr, nullptr) != FALSE;
    *value = out[268];
    CloseHandle(bus);
    return ok;
}

}  // namespace

using namespace hwtest::codes;

TVR_DRIVER_EXPORT DRIVER_CONTEXT THW_Init(LPCWSTR, void*) {
    std::lock_guard lock(g_m);
    // Auto-reset and initially unsignalled: a successful wait in kPowerLog uses the signal up, so
    // a second log without another power-up reports 0.
    g_powerOn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return kDevice;
}

TVR_DRIVER_EXPORT BOOL THW_Deinit(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    g_rig.reset();
    if (g_powerOn != nullptr) CloseHandle(g_powerOn);
    g_powerOn = nullptr;
    return TRUE;
}

TVR_DRIVER_EXPORT DRIVER_CONTEXT THW_Open(DRIVER_CONTEXT device, DWORD, DWORD) { return device; }
TVR_DRIVER_EXPORT BOOL THW_Close(DRIVER_CONTEXT) { return TRUE; }

TVR_DRIVER_EXPORT void THW_PowerDown(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    ++g_powerDowns;
}

TVR_DRIVER_EXPORT void THW_PowerUp(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    ++g_powerUps;
    CeSetPowerOnEvent(g_powerOn);
}

TVR_DRIVER_EXPORT BOOL THW_IOControl(DRIVER_CONTEXT, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    std::lock_guard lock(g_m);
    DWORD done = 0;
    switch (code) {
    case kOpen:
        g_rig = std::make_unique<hwtest::Rig>();
        if (!g_rig->open()) {
            // A rig that failed to open is dropped, so later captures answer ERROR_NOT_READY
            // instead of running on it.
            g_rig.reset();
            return fail(ERROR_GEN_FAILURE);
        }
        break;
    case kRunCapture: {
        if (!g_rig) return fail(ERROR_NOT_READY);
        if (in == nullptr || inSize < 12) return fail(ERROR_INVALID_PARAMETER);
        const int rows = static_cast<int>(u32At(in, 0));
        const DWORD rowBytes = u32At(in, 4);
        // Because rows is signed here, an input of 0xFFFFFFFF becomes -1 and is refused by the
        // lower bound. The largest request let through is 480 * 672 = 322560 bytes of rows.
        if (rows < 1 || rows > 480 || rowBytes < 1 || rowBytes > 672) return fail(ERROR_INVALID_PARAMETER);
        const auto r = g_rig->capture(rows, rowBytes, u32At(in, 8));
        // The reply size follows from what the capture returned, so a short output buffer is
        // refused only after the capture has run.
        const std::size_t need = 12 + r.bytes.size();
        if (out == nullptr || outSize < need) return fail(ERROR_INSUFFICIENT_BUFFER);
        const DWORD head[3] = {(r.vsync ? 1u : 0u) | (r.endInterrupt ? 2u : 0u), r.dmaStatus, r.vsyncStatus};
        std::memcpy(out, head, 12);
        std::memcpy(out + 12, r.bytes.data(), r.bytes.size());
        done = static_cast<DWORD>(need);
        break;
    }
    case kRunFrames: {
        if (!g_rig) return fail(ERROR_NOT_READY);
        if (in == nullptr || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
        if (out == nullptr || outSize < 4) return fail(ERROR_INSUFFICIENT_BUFFER);
        // A larger count is cut to 100000 without an error; the reply holds just the number of
        // good frames.
        const DWORD count = std::min<DWORD>(u32At(in, 0), 100000);
        DWORD good = 0;
        for (DWORD i = 0; i < count; ++i) good += g_rig->capture(480, 640).endInterrupt ? 1 : 0;
        std::memcpy(out, &good, 4);
        done = 4;
        break;
    }
    case kCaptureWithoutDma: {
        if (!g_rig) return fail(ERROR_NOT_READY);
        if (out == nullptr || outSize < 4) return fail(ERROR_INSUFFICIENT_BUFFER);
        const DWORD s = g_rig->captureWithoutDma();
        std::memcpy(out, &s, 4);
        done = 4;
        break;
    }
    case kPowerLog: {
        if (out == nullptr || outSize < 12) return fail(ERROR_INSUFFICIENT_BUFFER);
        // The counts are taken before the wait. Without a signal the call takes the full two
        // seconds and then still succeeds, with 0 in the third word.
        const DWORD log[3] = {g_powerDowns, g_powerUps,
                              WaitForSingleObject(g_powerOn, 2000) == WAIT_OBJECT_0 ? 1u : 0u};
        std::memcpy(out, log, 12);
        done = 12;
        break;
    }
    case kSensor: {
        if (out == nullptr || outSize < 1) return fail(ERROR_INSUFFICIENT_BUFFER);
        if (!sensorRoundTrip(out)) return fail(ERROR_GEN_FAILURE);
        done = 1;
        break;
    }
    default:
        return fail(ERROR_NOT_SUPPORTED);
    }
    // Reached on success only: the failing paths return earlier and leave *returned as the caller
    // had it.
    if (returned != nullptr) *returned = done;
    return TRUE;
}
