// Drives DeviceLib's platform services from a process of its own:
//   devicelib_probe found COMn: PORT     the trigger state a handler finds
//   devicelib_probe services COMn: PORT  every service once, with its status
#include "DhPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tvr/platform/strings.h"

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    const std::u16string com = tvr::str::fromUtf8(argv[2]);
    const DWORD port = DWORD(std::strtoul(argv[3], nullptr, 10));
    using namespace devicelib;
    DecodedTethTrigger trigger(nullptr, HwTriggerRecord{1, port}, com.c_str(), u"Software\\Travenor\\ADCPorts\\9",
                               nullptr);
    if (std::strcmp(argv[1], "found") == 0) {
        std::printf("found %u\n", unsigned(trigger.m_fSystemPwrOn));
        return 0;
    }
    if (std::strcmp(argv[1], "services") != 0) return 64;
    CReadIndicator indicator;
    std::printf("set 0x%08X\n", unsigned(trigger.SetHwTrigger(1)));
    std::printf("restore 0x%08X\n", unsigned(trigger.RestoreSystemPowerState()));
    std::printf("badread 0x%08X\n", unsigned(indicator.BadReadBeep()));
    std::printf("config 0x%08X\n", unsigned(indicator.ConfigChangeBeep()));
    std::printf("powered %u\n", unsigned(trigger.m_fPowerOn));
    return 0;
}
