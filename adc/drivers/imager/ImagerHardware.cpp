/*
 * Builds the DMA descriptor chains that move a frame from the FPGA into memory or into a sink, and
 * talks to the image sensor over the I2C driver. A chain is one header descriptor followed by one
 * descriptor per row; the capture and discard chains share a builder and differ in length and row
 * target. The sensor part sends its register tables through a bus object, and its start-up and
 * check advance by a phase that the caller keeps between calls.
 */
#include "ImagerHardware.h"

#include "HdiLabelRecord.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"

#include <array>
#include <cstring>

namespace tvr::imager {

namespace {

constexpr DWORD kI2cWrite = 0x80000004, kI2cRead = 0x8000000C;
// The request holds a first count at offset 4 with its data from 8, and a second count at 264 with
// its data from 268.
constexpr DWORD kRequestBytes = 528;
constexpr DWORD kLogError = 0xC3E80000, kLogInfo = 0x43E80000;

constexpr SensorPair kStartup[] = {
    {0x00, 0x00}, {0x01, 0x19}, {0x02, 0x00}, {0x0C, 0x5A}, {0x0D, 0x03}, {0x0E, 0x0D}, {0x0F, 0x02}, {0x10, 0xB5},
    {0x11, 0x00}, {0x14, 0x0A}, {0x15, 0x00}, {0x18, 0x40}, {0x19, 0x00}, {0x1A, 0x03}, {0x1B, 0x00},
};
// The check reads the start-up registers back, then the ones the sensor
// holds by itself once started.
constexpr SensorPair kCheckOwn[] = {
    {0x07, 0x00}, {0x52, 0x00}, {0x53, 0x04}, {0x54, 0xC8}, {0x55, 0x00}, {0x56, 0xF9}, {0x57, 0x01}, {0x58, 0xFF},
    {0x59, 0x00}, {0x5A, 0x1D}, {0x5B, 0x01}, {0x6E, 0xFF}, {0x6F, 0x03}, {0x70, 0xFF}, {0x71, 0x03}, {0x72, 0xFF},
    {0x73, 0x03}, {0x74, 0xFF}, {0x75, 0x03}, {0x76, 0xFF}, {0x77, 0x03}, {0x78, 0xFF}, {0x79, 0x03}, {0x7A, 0xFF},
    {0x7B, 0x03}, {0x7C, 0xFF}, {0x7D, 0x03}, {0x7E, 0xFF}, {0x7F, 0x03}, {0x80, 0xFF}, {0x81, 0x03}, {0x82, 0x50},
    {0x83, 0x10}, {0x84, 0xEA}, {0x85, 0x01}, {0x86, 0xF4}, {0x87, 0x01}, {0x88, 0x8B}, {0x89, 0x00}, {0x8A, 0x0A},
    {0x8B, 0x03}, {0x8C, 0x0E}, {0x8D, 0x00}, {0x8E, 0xED}, {0x8F, 0x01}, {0x91, 0x3A}, {0x92, 0x52}, {0x93, 0x10},
    {0x94, 0x00}, {0x95, 0xA9}, {0x96, 0x02}, {0x97, 0x00}, {0x98, 0x00}, {0x99, 0xFC}, {0x9A, 0x03}, {0x9B, 0x42},
    {0x9C, 0x03},
};
// Joined at compile time with the start-up registers first, so a value changed in kStartup is also
// the value checked later.
constexpr auto kCheck = [] {
    std::array<SensorPair, std::size(kStartup) + std::size(kCheckOwn)> all{};
    std::size_t n = 0;
    for (const SensorPair& p : kStartup) all[n++] = p;
    for (const SensorPair& p : kCheckOwn) all[n++] = p;
    return all;
}();
static_assert(std::size(kStartup) == 15 && std::size(kCheck) == 15 + 57);

// Writes the four words in the order next, source, target, command. MoveDiscardEndInterrupt relies
// on the command lying at offset 12. The chain is written through its virtual address, while the
// links in it are physical.
void PutDescriptor(ChainPlace chain, DWORD index, ULONG next, ULONG source, ULONG target, DWORD command) {
    std::uint8_t* p = chain.virt + index * kDescriptorBytes;
    const DWORD words[4] = {next, source, target, command};
    for (int i = 0; i < 4; ++i) hdi::PutU32(p + 4 * i, words[i]);
}

}  // namespace


// Both ends count: 13 and 127 give the short chain, 12 and 128 the long one.
bool ShortChain(std::uint8_t v) { return v >= 13 && v <= 127; }

// Turns a byte offset into the chain into a descriptor index. The limit here is 12, not 13, so a v
// of 12 takes the later interrupt although its chain is long.
DWORD MiddleInterruptIndex(std::uint8_t v) { return (v < 12 ? 4096u : 6144u) / kDescriptorBytes; }

static DWORD RowCommand(std::uint8_t v) { return v < 12 ? dma::kRow672 : dma::kRow640; }

// Header descriptor, rows 1 to last - 1 with the middle interrupt, and the
// last row that stops the channel; rowTarget(i) is descriptor i's target.
template <class Target>
static void BuildChain(ChainPlace chain, ULONG headerPhys, DWORD last, std::uint8_t v, Target rowTarget) {
    const DWORD middle = MiddleInterruptIndex(v);
    // Each row is read from this same port; only the target may differ from row to row.
    const ULONG rowPort = drv::fpga::kPhysBase + drv::fpga::kRowPort;
    PutDescriptor(chain, 0, chain.phys + kDescriptorBytes, drv::fpga::kPhysBase + drv::fpga::kFrameHeader, headerPhys,
                  dma::kHeaderCommand);
    for (DWORD i = 1; i < last; ++i) {
        const DWORD command = RowCommand(v) | (i == middle ? dma::kEndIntBit : 0);
        PutDescriptor(chain, i, chain.phys + (i + 1) * kDescriptorBytes, rowPort, rowTarget(i), command);
    }
    // The last row ends the chain with kStop in place of a link, and its command does not depend
    // on v.
    PutDescriptor(chain, last, dma::kStop, rowPort, rowTarget(last), dma::kLastRow);
}

// Row i lands at kWidth * (i - 1): row 1 at the buffer's start, row 480 at 479 * kWidth. The
// buffer must hold 480 rows, or 479 for a short chain.
void BuildCaptureChain(ChainPlace chain, ULONG headerPhys, ULONG bufferPhys, std::uint8_t v) {
    BuildChain(chain, headerPhys, ShortChain(v) ? 479 : 480, v,
               [&](DWORD i) { return static_cast<ULONG>(bufferPhys + kWidth * (i - 1)); });
}

// One row shorter than the capture chain for the same v. Every row overwrites the one before it in
// the sink, so the sink needs room for a single row only.
void BuildDiscardChain(ChainPlace chain, ULONG headerPhys, ULONG sinkPhys, std::uint8_t v) {
    BuildChain(chain, headerPhys, ShortChain(v) ? 478 : 479, v, [&](DWORD) { return sinkPhys; });
}

// Moves the interrupt so that it comes exposure rows before row 480: an exposure of 100 gives
// descriptor 380, and 480 or more gives 1. The index returned is the one to pass as from next
// time, or the old bit stays set.
DWORD MoveDiscardEndInterrupt(ChainPlace chain, DWORD from, DWORD exposure) {
    const DWORD to = exposure >= 480 ? 1 : 480 - exposure;
    auto command = [&](DWORD index) { return chain.virt + index * kDescriptorBytes + 12; };
    // An index past the chain means that there is no earlier bit to clear. Clearing comes before
    // setting, so the bit survives when both indexes are the same.
    if (from < kDiscardDescriptors) {
        std::uint8_t* c = command(from);
        hdi::PutU32(c, hdi::GetU32(c) & ~dma::kEndIntBit);
    }
    // Past the chain's last row descriptor the bit would never be reached.
    const DWORD at = to < kDiscardDescriptors ? to : kDiscardDescriptors - 1;
    std::uint8_t* c = command(at);
    hdi::PutU32(c, hdi::GetU32(c) | dma::kEndIntBit);
    return at;
}

std::span<const SensorPair> SensorStartupTable() { return kStartup; }
std::span<const SensorPair> SensorCheckTable() { return kCheck; }

IicSensorBus::~IicSensorBus() { Close(); }

// May be called again while open. A failed open leaves bus_ null, which Write and Read report as
// an invalid handle.
bool IicSensorBus::Open() {
    if (bus_) return true;
    HANDLE h = CreateFileW(u"IIC1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        TVRLogEvent(0xC3E80009, GetLastError(), 0);
        return false;
    }
    bus_ = h;
    return true;
}

void IicSensorBus::Close() {
    if (bus_) CloseHandle(bus_);
    bus_ = nullptr;
}

// Needs at least one byte, as the log line reads bytes[0]. Input beyond 256 bytes is cut, which
// keeps the copy clear of the second count at 264.
bool IicSensorBus::Write(const std::uint8_t* bytes, DWORD count) {
    std::uint8_t block[kRequestBytes] = {};
    if (count > 256) count = 256;
    hdi::PutU32(block, 64);
    hdi::PutU32(block + 4, count);
    std::memcpy(block + 8, bytes, count);
    if (!bus_ || !DeviceIoControl(bus_, kI2cWrite, block, kRequestBytes, nullptr, 0, nullptr, nullptr)) {
        // The error is fetched before logging and set again afterwards, so the caller sees the bus
        // failure and not a code left by the log.
        const DWORD error = bus_ ? GetLastError() : ERROR_INVALID_HANDLE;
        TVRLogString(kLogError, "IMD: I2C IOCTL Write Failed.  Error: 0x%08x", error);
        SetLastError(error);
        return false;
    }
    TVRLogString(kLogInfo, "IMD: I2C Write %d Bytes: 0x%02x %02x", static_cast<int>(count), bytes[0],
                 count > 1 ? bytes[1] : 0);
    return true;
}

// Fetches one register. On failure the caller's value is left untouched, so callers preset it.
bool IicSensorBus::Read(std::uint8_t reg, std::uint8_t* value) {
    std::uint8_t block[kRequestBytes] = {};
    hdi::PutU32(block, 65);
    hdi::PutU32(block + 4, 1);
    hdi::PutU32(block + 8, reg);
    hdi::PutU32(block + 264, 1);
    std::uint8_t out[kRequestBytes] = {};
    if (!bus_ || !DeviceIoControl(bus_, kI2cRead, block, kRequestBytes, out, kRequestBytes, nullptr, nullptr)) {
        const DWORD error = bus_ ? GetLastError() : ERROR_INVALID_HANDLE;
        TVRLogString(kLogError, "IMD: I2C IOCTL Read Failed.  Error: 0x%08x", error);
        SetLastError(error);
        return false;
    }
    *value = out[268];
    return true;
}

bool SensorWritePair(SensorBus& bus, std::uint8_t reg, std::uint8_t value) {
    const std::uint8_t pair[2] = {reg, value};
    return bus.Write(pair, 2);
}

// Does one phase per call and returns true once the check has run. A failed start-up leaves the
// phase as it was, so the next call repeats the whole table.
bool SensorCheck(SensorBus& bus, SensorPhase& phase, std::uint8_t& gain) {
    if (phase == SensorPhase::Startup) {
        bool ok = true;
        for (const SensorPair& p : kStartup)
            if (!(ok = SensorWritePair(bus, p.reg, p.value))) break;
        // The write stands before the && so that it is sent even when the table broke off early.
        ok = SensorWritePair(bus, 0x00, 0x80) && ok;
        if (ok) {
            const DWORD start = GetTickCount();
            bool settled = false;
            // Ten polls with 5 ms between them and none after the last, so the sleeps ask for 45
            // ms at most. Settling on the third poll logs 8 as left.
            int left = 10;
            while (left > 0) {
                // Preset so that register 0x00 counts as unsettled until a read has really
                // delivered a value below 0x80.
                std::uint8_t v = 0xFF;
                if (bus.Read(0x00, &v) && v < 0x80) {
                    settled = true;
                    break;
                }
                --left;
                if (left > 0) Sleep(5);
            }
            const DWORD elapsed = GetTickCount() - start;
            if (settled) {
                TVRLogEvent(0x03E80005, elapsed, static_cast<DWORD>(left));
            } else {
                TVRLogString(kLogError, "Img regs invalid after %u poll attempts (%u msec)", 10u, elapsed);
                ok = false;
            }
        }
        TVRLogEvent(0x43E80022, 15, GetTickCount());
        gain = 0;
        if (ok) phase = SensorPhase::Verify;
        // False even after a good start-up: the registers are verified on the next call.
        return false;
    }
    if (phase == SensorPhase::Verify) {
        bool mismatch = false;
        for (const SensorPair& p : kCheck) {
            std::uint8_t v = 0;
            if (!bus.Read(p.reg, &v)) continue;  // logged by the bus layer; the next register follows
            if (v != p.value) {
                TVRLogString(kLogError, "Img reg 0x%02x has invalid value. Expected: 0x%02x, Actual: 0x%02x", p.reg,
                             p.value, v);
                // The expected value is written once and not read back; the loop goes on to the
                // next register.
                SensorWritePair(bus, p.reg, p.value);
                mismatch = true;
            }
        }
        // Set whether or not registers differed, so the table is compared once per start-up.
        phase = SensorPhase::Done;
        if (mismatch) SensorWritePair(bus, 0x00, 0x80);
        else TVRLogEvent(0x03E8000B, 15, GetTickCount());
    }
    return true;
}


}  // namespace tvr::imager
