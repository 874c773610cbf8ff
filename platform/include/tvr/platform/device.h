// Stream devices: drivers run in the device host, one process per device
// root, started on first need; any process reaches a driver by its device
// name ("IMD1:") through CreateFileW, ReadFile, WriteFile and DeviceIoControl.
#pragma once

#include "tvr/platform/file.h"
#include "tvr/platform/types.h"

// A value added to the driver's active key on activation.
struct REGINI {
    LPCWSTR lpszVal;
    const BYTE* pData;
    DWORD dwLen;
    DWORD dwType;
};

// Loads the driver named by the registry key (under HKEY_LOCAL_MACHINE,
// values `Dll`, `Prefix` and optionally `Index`), calls its Init entry point
// with the new active key and registers "<Prefix><Index>:". Returns the
// activation handle (for DeactivateDevice), null on failure with the last
// error: the registry's error for a missing key or value, ERROR_MOD_NOT_FOUND,
// ERROR_PROC_NOT_FOUND, ERROR_ALREADY_EXISTS (name taken),
// ERROR_INVALID_PARAMETER, or the driver's own when Init returns 0.
// `param` reaches Init as its second argument; it is a value, not shared
// memory, since the driver runs in another process.
HANDLE ActivateDeviceEx(LPCWSTR driverKey, const REGINI* regEntries, DWORD regEntryCount,
                        void* param);
HANDLE ActivateDevice(LPCWSTR driverKey, DWORD clientInfo);
// Closes the driver's open contexts, calls Deinit and unloads it.
BOOL DeactivateDevice(HANDLE activation);

// The driver's IOControl entry point; buffers are copied to the driver and
// back. Sizes above TVR_DEVICE_MAX_TRANSFER fail with ERROR_INVALID_PARAMETER.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* overlapped);

inline constexpr DWORD TVR_DEVICE_MAX_TRANSFER = 16u * 1024u * 1024u;

namespace tvr::plat {

// Suspend and resume of the simulated device: every active driver's
// PowerDown, then PowerUp. Without a running device host there is nothing
// to power and both succeed.
bool suspendDevice();
bool resumeDevice();

// Process id of this root's device host, 0 when none runs (tests).
int deviceHostPid();

}  // namespace tvr::plat
