// Drives the platform library from a process of its own, as a client on
// the device would:
//   pal_probe boot                 PALMFGOpt_LoadVQERegistry
//   pal_probe set-trigger E P      PALCOMxPwr_SetHwTrigger
//   pal_probe get-trigger          PALCOMxPwr_GetHwTrigger
//   pal_probe call NAME            LoadKVZPAL(NAME) and a call without arguments
// Prints "hr=0x..." (and the trigger record) on standard output.
#include "LoadKVZPAL.h"
#include "TVRKVZPAL.h"
#include "TVREventLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
        // Each name in turn, then the loader's log records of this process.
        LONG cursor = -1;
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor) == EVTLOG_I_NO_RECORD) break;
        }
        for (int i = 2; i < argc; ++i) {
            // Each through its own type: the setters that take a setting get 0.
            HRESULT one;
            if (std::string_view(argv[i]) == "PALBEEPSetKeyClick") {
                HRESULT (*set)(DWORD) = nullptr;
                one = LoadKVZPAL(tvr::str::fromUtf8(argv[i]).c_str(), &set);
                if (one == 0) one = set(0);
            } else {
                HRESULT (*fn)() = nullptr;
                one = LoadKVZPAL(tvr::str::fromUtf8(argv[i]).c_str(), &fn);
                if (one == 0) one = fn();
            }
            std::printf("%s hr=0x%08X\n", argv[i], static_cast<unsigned>(one));
        }
        int warnings = 0, failures = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            const DWORD status = TVRGetEvent(&r, &cursor);
            if (status == EVTLOG_I_NO_RECORD) break;
            if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT) continue;
            DWORD code = 0;
            std::memcpy(&code, r.payload + 8, 4);
            warnings += code == 0x812E0001 ? 1 : 0;
            failures += (code == 0xC12E003A || code == 0xC12E003B) ? 1 : 0;
        }
        std::printf("warnings=%d failures=%d\n", warnings, failures);
        return 0;
    } else {
        return 2;
    }
    std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
    return 0;
}
