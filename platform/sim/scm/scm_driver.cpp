// SCM: the scan-manager stream driver of the simulated device. All state
// lives in the device host, so every process sees one driver.
#include "TvrHdi.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/stream_driver.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/scm.h"

#include <array>
#include <cstring>
#include <mutex>

namespace {

using namespace tvr::sim::scm;

constexpr DRIVER_CONTEXT kDevice = 0x5C01;

struct Port {
    bool registered = false;
    bool enabled = false;
    std::array<BYTE, kPortInfoSize> info{};
};

std::mutex g_m;
std::array<Port, kPorts + 1> g_ports;  // index = port number
std::array<std::array<BYTE, kHwTriggerSize>, kPorts + 1> g_triggers{};  // index = port number
std::array<BYTE, kHwTriggerSize> g_lastTrigger{};
// The latest detection, whichever port it was on; none before the first.
std::array<BYTE, kDetectRecordSize> g_detected{};
bool g_anyDetected = false;
HANDLE g_detectComplete = nullptr;
DRIVER_CONTEXT g_nextOpen = 1;

DWORD u32At(const BYTE* p, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, p + at, 4);
    return v;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Answers a u32 status in exactly 4 output bytes, the form callers take as
// success of the call; the status word carries the request's own result.
BOOL answerStatus(BYTE* out, DWORD outSize, DWORD status, DWORD& done) {
    if (out == nullptr || outSize < 4) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, &status, 4);
    done = 4;
    return TRUE;
}

// The port a record names, 0 when out of range.
DWORD portOf(const BYTE* in, DWORD inSize, std::size_t at, std::size_t need) {
    if (in == nullptr || inSize < need) return 0;
    const DWORD port = u32At(in, at);
    return port >= 1 && port <= kPorts ? port : 0;
}

// A stream-device name as the engines' drivers have ("IMD1:"): three
// letters, a digit, a colon. Serial ports ("COM1:") are not engines.
bool isEngineDevice(const BYTE* info) {
    char16_t name[6] = {};
    for (std::size_t i = 0; i < 5; ++i)
        name[i] = char16_t(info[scanmgr::port_info::kComPort + 2 * i] | info[scanmgr::port_info::kComPort + 2 * i + 1] << 8);
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    const bool streamName = letter(name[0]) && letter(name[1]) && letter(name[2]) && name[3] >= u'0' &&
                            name[3] <= u'9' && name[4] == u':' &&
                            info[scanmgr::port_info::kComPort + 10] == 0 && info[scanmgr::port_info::kComPort + 11] == 0;
    const bool serial = (name[0] == u'C' || name[0] == u'c') && (name[1] == u'O' || name[1] == u'o') &&
                        (name[2] == u'M' || name[2] == u'm');
    return streamName && !serial;
}

// Passes an enable on to the port's engine with the same record; the
// engine's status word, or a failure status when it cannot be reached.
DWORD enableEngine(const BYTE* info) {
    char16_t name[6] = {};
    for (std::size_t i = 0; i < 5; ++i)
        name[i] = char16_t(info[scanmgr::port_info::kComPort + 2 * i] | info[scanmgr::port_info::kComPort + 2 * i + 1] << 8);
    HANDLE engine = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (engine == INVALID_HANDLE_VALUE) return 0x80070000u | (GetLastError() & 0xFFFFu);
    BYTE record[kPortInfoSize];
    std::memcpy(record, info, kPortInfoSize);
    BYTE status[4] = {};
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(engine, tvr::hdi::TVR_HDI_SET_ENABLE, record, kPortInfoSize, status, 4, &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(engine);
    if (!ok || got != 4) return 0x80070000u | ((error != 0 ? error : ERROR_GEN_FAILURE) & 0xFFFFu);
    return u32At(status, 0);
}

}  // namespace

TVR_DRIVER_EXPORT DRIVER_CONTEXT SCM_Init(LPCWSTR, void*) {
    std::lock_guard lock(g_m);
    if (g_detectComplete == nullptr) g_detectComplete = CreateEventW(nullptr, TRUE, FALSE, kAutoDetectCompleteEvent);
    return kDevice;
}

TVR_DRIVER_EXPORT BOOL SCM_Deinit(DRIVER_CONTEXT) {
    std::lock_guard lock(g_m);
    if (g_detectComplete != nullptr) CloseHandle(g_detectComplete);
    g_detectComplete = nullptr;
    g_ports = {};
    g_triggers = {};
    g_lastTrigger = {};
    g_detected = {};
    g_anyDetected = false;
    return TRUE;
}

TVR_DRIVER_EXPORT DRIVER_CONTEXT SCM_Open(DRIVER_CONTEXT device, DWORD, DWORD) {
    if (device != kDevice) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return 0;
    }
    std::lock_guard lock(g_m);
    return g_nextOpen++;
}

TVR_DRIVER_EXPORT BOOL SCM_Close(DRIVER_CONTEXT) { return TRUE; }

TVR_DRIVER_EXPORT BOOL SCM_IOControl(DRIVER_CONTEXT, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    // The enable of a port whose name is an engine's stream device goes on
    // to that engine (outside the lock: the engine runs in this host too).
    if (code == kEnablePort && portOf(in, inSize, 4, kPortInfoSize) != 0 && isEngineDevice(in)) {
        if (out == nullptr || outSize < 4) return fail(ERROR_INSUFFICIENT_BUFFER);
        const DWORD status = enableEngine(in);
        {
            std::lock_guard lock(g_m);
            Port& p = g_ports[portOf(in, inSize, 4, kPortInfoSize)];
            std::memcpy(p.info.data(), in, kPortInfoSize);
            p.enabled = u32At(in, 0) != 0;
        }
        std::memcpy(out, &status, 4);
        if (returned != nullptr) *returned = 4;
        return TRUE;
    }
    std::lock_guard lock(g_m);
    DWORD done = 0;
    switch (code) {
    case kRegisterPort:
    case kEnablePort: {
        const DWORD port = portOf(in, inSize, 4, kPortInfoSize);
        if (port == 0) {
            if (!answerStatus(out, outSize, ERROR_INVALID_PARAMETER, done)) return FALSE;
            break;
        }
        if (!answerStatus(out, outSize, 0, done)) return FALSE;
        Port& p = g_ports[port];
        std::memcpy(p.info.data(), in, kPortInfoSize);
        if (code == kRegisterPort) p.registered = true;
        else p.enabled = u32At(in, 0) != 0;  // the flag word enables or disables the port's engine
        break;
    }
    case kGetDetected: {
        // No input: the answer is the latest detection, naming its port.
        if (out == nullptr || outSize < kDetectRecordSize) return fail(ERROR_INSUFFICIENT_BUFFER);
        if (!g_anyDetected) return fail(ERROR_NOT_READY);
        std::memcpy(out, g_detected.data(), kDetectRecordSize);
        done = kDetectRecordSize;
        break;
    }
    case kSetHwTrigger: {
        const DWORD port = portOf(in, inSize, 4, kHwTriggerSize);
        const bool valid = port != 0 && u32At(in, 0) <= 1;
        if (!answerStatus(out, outSize, valid ? 0 : ERROR_INVALID_PARAMETER, done)) return FALSE;
        if (valid) {
            std::memcpy(g_triggers[port].data(), in, kHwTriggerSize);
            g_lastTrigger = g_triggers[port];
        }
        break;
    }
    case kGetHwTrigger: {
        if (out == nullptr || outSize < kHwTriggerSize) return fail(ERROR_INSUFFICIENT_BUFFER);
        // The caller names the port in the record it passes in the output buffer.
        const DWORD asked = u32At(out, 4);
        if (asked == 0) {
            std::memcpy(out, g_lastTrigger.data(), kHwTriggerSize);
        } else if (asked <= kPorts) {
            std::memcpy(out, g_triggers[asked].data(), kHwTriggerSize);
            std::memcpy(out + 4, &asked, 4);
        } else {
            return fail(ERROR_INVALID_PARAMETER);
        }
        done = kHwTriggerSize;
        break;
    }
    case kSimSetDetected: {
        const DWORD port = portOf(in, inSize, 0, kDetectRecordSize);
        if (port == 0) return fail(ERROR_INVALID_PARAMETER);
        std::memcpy(g_detected.data(), in, kDetectRecordSize);
        g_anyDetected = true;
        if (g_detectComplete != nullptr) SetEvent(g_detectComplete);
        break;
    }
    case kSimGetPortState: {
        const DWORD port = portOf(in, inSize, 0, 4);
        if (port == 0) return fail(ERROR_INVALID_PARAMETER);
        if (out == nullptr || outSize < kPortStateSize) return fail(ERROR_INSUFFICIENT_BUFFER);
        const Port& p = g_ports[port];
        const DWORD flags[2] = {p.registered ? 1u : 0u, p.enabled ? 1u : 0u};
        std::memcpy(out, flags, 8);
        std::memcpy(out + 8, p.info.data(), kPortInfoSize);
        done = kPortStateSize;
        break;
    }
    default:
        return fail(ERROR_NOT_SUPPORTED);
    }
    if (returned != nullptr) *returned = done;
    return TRUE;
}
