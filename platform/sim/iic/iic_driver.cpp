// IIC: the I2C bus driver "IIC1:" of the simulated device, with the image
// sensor on it. Requests are the 528-byte block {u32 bus address, u32 byte
// count, 256 data bytes, u32 0 write / 1 read, u8 value read, ...}. A read
// returns its value at offset 268 of the output buffer when one is given
// (the whole block or a single byte); buffers cross a process boundary, so
// the input block itself cannot carry it back.
#include "machine.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/stream_driver.h"

#include <cstring>

namespace {

constexpr DRIVER_CONTEXT kDevice = 0x11C1;

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

DWORD u32At(const BYTE* p, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, p + at, 4);
    return v;
}

}  // namespace

using namespace tvr::sim::hw;

TVR_DRIVER_EXPORT DRIVER_CONTEXT IIC_Init(LPCWSTR, void*) { return kDevice; }
TVR_DRIVER_EXPORT BOOL IIC_Deinit(DRIVER_CONTEXT) { return TRUE; }
TVR_DRIVER_EXPORT DRIVER_CONTEXT IIC_Open(DRIVER_CONTEXT device, DWORD, DWORD) { return device; }
TVR_DRIVER_EXPORT BOOL IIC_Close(DRIVER_CONTEXT) { return TRUE; }

TVR_DRIVER_EXPORT BOOL IIC_IOControl(DRIVER_CONTEXT, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    if (returned != nullptr) *returned = 0;
    if (code != kI2cWrite && code != kI2cRead) return fail(ERROR_NOT_SUPPORTED);
    if (in == nullptr || inSize < kI2cRequestSize) return fail(ERROR_INVALID_PARAMETER);
    const DWORD address = u32At(in, 0), count = u32At(in, 4), direction = u32At(in, 264);
    if (code == kI2cWrite) {
        if (address != kSensorWriteAddress || direction != 0 || count > 256) return fail(ERROR_INVALID_PARAMETER);
        return machine().sensorWrite(in + 8, count);
    }
    if (address != kSensorReadAddress || direction != 1 || count != 1) return fail(ERROR_INVALID_PARAMETER);
    std::uint8_t value = 0;
    if (!machine().sensorRead(u32At(in, 8), &value)) return FALSE;
    if (out != nullptr && outSize >= kI2cRequestSize) {
        std::memcpy(out, in, kI2cRequestSize);
        out[268] = value;
        if (returned != nullptr) *returned = static_cast<DWORD>(kI2cRequestSize);
    } else if (out != nullptr && outSize >= 1) {
        out[0] = value;
        if (returned != nullptr) *returned = 1;
    }
    return TRUE;
}
