// A platform abstraction library with odd system information, for
// DeviceInfoAgent's bad-input tests: texts that fill the 64 bytes without
// a NUL, a text followed by stray bytes, a failing function and a missing
// one (the serial number).
#include "tvr/platform/module.h"
#include "tvr/platform/types.h"

#include <cstring>

TVR_EXPORT HRESULT PALSysinfo_GetModelA(char* out) {
    std::memset(out, 'M', 64);
    return 0;
}

TVR_EXPORT HRESULT PALSysinfo_GetHardwareConfigurationA(char* out) {
    std::memcpy(out, "written before failing", 23);
    return static_cast<HRESULT>(0x80004005);
}

TVR_EXPORT HRESULT PALSysinfo_GetFirmwareVersionA(char* out) {
    std::memcpy(out, "FW\0stray bytes", 14);
    return 1;
}

TVR_EXPORT HRESULT PALSysinfo_GetOperatingSystemA(char* first, char* second) {
    if (first != nullptr) std::memset(first, 'O', 64);
    if (second != nullptr) std::memcpy(second, "V", 2);
    return 0;
}
