// Drives the platform library from a process of its own, as a client on
// the device would:
//   pal_probe boot                 PALMFGOpt_LoadVQERegistry
//   pal_probe set-trigger E P      PALCOMxPwr_SetHwTrigger
//   pal_probe get-trigger          PALCOMxPwr_GetHwTrigger
//   pal_probe call NAME            LoadKVZPAL(NAME) and a call without arguments
// Prints "hr=0x..." (and the trigger record) on standard output.
#include "LoadKVZPAL.h"
#include "TVRKVZPAL.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tvr/platform/strings.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    HRESULT hr = 0;
    if (cmd == "boot") {
        HRESULT (*fn)() = nullptr;
        hr = LoadKVZPAL(u"PALMFGOpt_LoadVQERegistry", &fn);
        if (hr == 0) hr = fn();
    } else if (cmd == "set-trigger" && argc >= 4) {
        HRESULT (*fn)(LPCWSTR, const HwTriggerRecord*) = nullptr;
        hr = LoadKVZPAL(u"PALCOMxPwr_SetHwTrigger", &fn);
        const HwTriggerRecord r{static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)),
                                static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0))};
        if (hr == 0) hr = fn(u"COM1:", &r);
    } else if (cmd == "get-trigger") {
        HRESULT (*fn)(LPCWSTR, HwTriggerRecord*) = nullptr;
        hr = LoadKVZPAL(u"PALCOMxPwr_GetHwTrigger", &fn);
        HwTriggerRecord r{0, 0};
        if (hr == 0) hr = fn(u"COM1:", &r);
        std::printf("fEnable=%u portId=%u\n", r.fEnable, r.portId);
    } else if (cmd == "call" && argc >= 3) {
        HRESULT (*fn)() = nullptr;
        hr = LoadKVZPAL(tvr::str::fromUtf8(argv[2]).c_str(), &fn);
        if (hr == 0) hr = fn();
    } else {
        return 2;
    }
    std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
    return 0;
}
