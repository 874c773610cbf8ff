// The hardware layer as drivers and libraries meet it: parameter reads
// through KernelIoControl and the operating-system version. The simulated
// device implements them from its device description (tvr/sim/hal.h).
#pragma once

#include "tvr/platform/types.h"

inline constexpr DWORD IOCTL_HAL_TVR_READ_PARM = 0x010122C4;

// Parameters: 2 serial number (up to 12 bytes of text), 26 internal scanner
// type (u32 holding the ASCII digit), 39 hardware configuration (up to 16
// bytes, the count returned). The id is the first 2 bytes of the input.
// FALSE with ERROR_FILE_NOT_FOUND (no description or no such entry),
// ERROR_NOT_SUPPORTED (other ids or codes), ERROR_INVALID_PARAMETER or
// ERROR_INSUFFICIENT_BUFFER.
BOOL KernelIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
// OSVersion of the description ("4.20" when absent); FALSE when malformed.
BOOL GetVersionExW(OSVERSIONINFOW* info);
