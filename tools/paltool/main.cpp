// paltool: pokes the device by hand through the platform abstraction
// library, reached through LoadKVZPAL as every client reaches it, and
// shows the simulated device's state.
#include "LoadKVZPAL.h"
#include "TVRKVZPAL.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/display.h"
#include "tvr/sim/nled.h"
#include "tvr/sim/power.h"
#include "tvr/sim/rom.h"
#include "tvr/sim/scm.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Looks the first word up in a command table and hands its handler the argument list, with that
// word still at index 0. Most handlers fetch library functions by name through fn, which ends the
// process with status 1 if the lookup fails, and pass the result code to report, which prints it
// and picks exit status 0 or 1. The battery and state commands work on the simulation directly,
// and detect sends a record to the SCM1: device. Arguments a handler rejects print the usage text
// and give status 2.
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: paltool COMMAND [ARGS]\n"
    "  boot                          load KVZ.REG when changed, start SCM1:\n"
    "  volume [0-4|8|9]              beeper volume (8 down, 9 up)\n"
    "  beep good|bad|config|click    sound a beep\n"
    "  contrast [0-7|8|9]            display contrast (8 down, 9 up)\n"
    "  backlight on|off|flash|level N|timeout [SECONDS]\n"
    "  keypad [TYPE]                 keypad type 0-24\n"
    "  shutoff [0-8]                 automatic shut-off setting\n"
    "  led statlamp|user1|user2|scan on|off   |  led statlamp blink ON_MS OFF_MS\n"
    "  trigger COMn: [ENABLE PORT]   hardware trigger of a serial port\n"
    "  sysinfo                       device information and battery\n"
    "  battery FLAG PERCENT          set the simulated main battery\n"
    "  state                         the simulated device's state\n"
    "  detect PORT [--group NAME] [--device NAME] [--none]\n"
    "                                report a scanner detection of SCM1:\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// Looks a PAL function up; a missing one is reported and ends the command.
template <class Fn>
Fn* fn(const char16_t* name) {
    Fn* f = nullptr;
    // The name is the only link to the function: Fn comes from the caller and nothing here
    // compares it with the real signature, so each call site has to spell the right one. The
    // lookup counts as good only when it returns 0.
    if (LoadKVZPAL(name, &f) != 0) {
        std::fprintf(stderr, "paltool: %s is not available\n", tvr::str::toUtf8(name).c_str());
        std::exit(1);
    }
    return f;
}

// Only a negative code is a failure. A result of 1 prints 0x00000001 and exits with 0, while
// 0x80004005 is negative as an HRESULT and exits with 1.
int report(const char* what, HRESULT hr) {
    std::printf("%s: 0x%08X\n", what, static_cast<unsigned>(hr));
    return hr < 0 ? 1 : 0;
}

// Base 0 accepts decimal, 0x and leading-zero octal, so "0x10" gives 16. The empty test is needed
// because strtoul leaves end on the terminator for an empty string, which would pass as 0. out is
// written only on success.
bool number(const std::string& text, DWORD& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != 0 || v > 0xFFFFFFFFul) return false;
    out = static_cast<DWORD>(v);
    return true;
}

// Shows a value through its getter, or sets it when an argument is given.
int getOrSet(const Args& a, const char* label, const char16_t* getter, const char16_t* setter) {
    // a[0] is the command word, so a value is present only from size 2 on. setter is not looked at
    // without one, which is why callers that pass a one-element list may give nullptr for it.
    if (a.size() > 1) {
        DWORD v = 0;
        if (!number(a[1], v)) return usage();
        const HRESULT hr = fn<HRESULT(DWORD)>(setter)(v);
        if (hr < 0) return report(label, hr);
    }
    // Runs after a set as well, so the line shows what the getter reports and not the number
    // typed. For settings that take a step such as 8 or 9, this shows where the step ended up.
    DWORD v = 0;
    const HRESULT hr = fn<HRESULT(DWORD*)>(getter)(&v);
    if (hr < 0) return report(label, hr);
    std::printf("%s: %u\n", label, v);
    return 0;
}

int boot(const Args&) {
    // Installing comes first, so whatever files it copies are in place when the registry load
    // runs. A count of 0 prints nothing and the load still goes ahead.
    const int copied = tvr::sim::installRomFiles();
    if (copied > 0) std::printf("ROM files installed: %d\n", copied);
    return report("PALMFGOpt_LoadVQERegistry", fn<HRESULT()>(u"PALMFGOpt_LoadVQERegistry")());
}

// Follows the same steps as getOrSet but has its own body because this setter takes an int, while
// getOrSet calls its setters with a DWORD.
int volume(const Args& a) {
    if (a.size() > 1) {
        DWORD v = 0;
        if (!number(a[1], v)) return usage();
        const HRESULT hr = fn<HRESULT(int)>(u"PALBEEPSetVolume")(static_cast<int>(v));
        if (hr < 0) return report("volume", hr);
    }
    DWORD v = 0;
    const HRESULT hr = fn<HRESULT(DWORD*)>(u"PALBEEPGetVolume")(&v);
    if (hr < 0) return report("volume", hr);
    std::printf("volume: %u\n", v);
    return 0;
}

int beep(const Args& a) {
    if (a.size() != 2) return usage();
    // Each word selects a function without parameters. An unknown word leaves name null and must
    // be turned away before fn, which would look it up and print it.
    const char16_t* name = a[1] == "good"     ? u"PALBEEPGoodRead"
                           : a[1] == "bad"    ? u"PALBEEPBadRead"
                           : a[1] == "config" ? u"PALBEEPChangeConfig"
                           : a[1] == "click"  ? u"PALBEEPKeyClick"
                                              : nullptr;
    if (name == nullptr) return usage();
    return report("beep", fn<HRESULT()>(name)());
}

int contrast(const Args& a) {
    if (a.size() > 1) {
        DWORD v = 0;
        if (!number(a[1], v)) return usage();
        const HRESULT hr = fn<HRESULT(DWORD)>(u"PALDISPSetContrast")(v);
        // Zero is silent, a positive code is printed and the reading still follows, and a negative
        // code is printed and ends the command with 1.
        if (hr != 0) report("set contrast", hr);
        if (hr < 0) return 1;
    }
    // Passing only a[0] makes getOrSet read and print, since the set has already been done above.
    return getOrSet({a[0]}, "contrast", u"PALDISPGetContrast", nullptr);
}

int backlight(const Args& a) {
    if (a.size() < 2) return usage();
    const std::string& what = a[1];
    // One function serves three words through its argument: 1 for on, 0 for off and 2 for flash.
    if (what == "on") return report("backlight on", fn<HRESULT(DWORD)>(u"PALDISPBacklightCtrl")(1));
    if (what == "off") return report("backlight off", fn<HRESULT(DWORD)>(u"PALDISPBacklightCtrl")(0));
    if (what == "flash") return report("backlight flash", fn<HRESULT(DWORD)>(u"PALDISPBacklightCtrl")(2));
    // Without a number this only shows the level; with one it sets the level first and then shows
    // it.
    if (what == "level") {
        if (a.size() > 2) {
            DWORD v = 0;
            if (!number(a[2], v)) return usage();
            const HRESULT hr = fn<HRESULT(DWORD)>(u"PALDISPSetBacklightLevel")(v);
            if (hr < 0) return report("backlight level", hr);
        }
        return getOrSet({a[0]}, "backlight level", u"PALDISPGetBacklightLevel", nullptr);
    }
    if (what == "timeout") {
        // Drops the leading "backlight" so that "timeout" takes the place of the command word.
        // {"backlight", "timeout", "30"} becomes {"timeout", "30"}, and getOrSet finds the 30 at
        // index 1 where it expects it.
        return getOrSet(Args(a.begin() + 1, a.end()), "backlight timeout", u"PALPWRGetBacklightTimeout",
                        u"PALPWRSetBacklightTimeout");
    }
    return usage();
}

int led(const Args& a) {
    if (a.size() < 3) return usage();
    const std::string& which = a[1];
    const std::string& how = a[2];
    // The scan LED has one function with a 1 or 0 argument, unlike the on and off pairs below, so
    // it is handled before the name table.
    if (which == "scan" && (how == "on" || how == "off")) {
        return report("scan LED", fn<HRESULT(DWORD)>(u"PALSysio_SetScanLED")(how == "on" ? 1 : 0));
    }
    if (which == "statlamp" && how == "blink") {
        DWORD on = 0, off = 0;
        // "led statlamp blink 500 250" makes five arguments, with the two times at index 3 and 4;
        // any other count is refused.
        if (a.size() != 5 || !number(a[3], on) || !number(a[4], off)) return usage();
        return report("status lamp", fn<HRESULT(DWORD, DWORD, DWORD)>(u"PALLEDStatLampBlinkStart")(on, off, 0));
    }
    // The status lamp's blink has returned by now, so only on and off remain. A word such as
    // "blink" for another LED ends in the usage text.
    const bool on = how == "on";
    if (!on && how != "off") return usage();
    const char16_t* name = which == "statlamp" ? (on ? u"PALLEDStatLampOn" : u"PALLEDStatLampOff")
                           : which == "user1"  ? (on ? u"PALLEDUser1On" : u"PALLEDUser1Off")
                           : which == "user2"  ? (on ? u"PALLEDUser2On" : u"PALLEDUser2Off")
                                               : nullptr;
    if (name == nullptr) return usage();
    return report("LED", fn<HRESULT()>(name)());
}

int trigger(const Args& a) {
    // Two arguments read the trigger and four set it; three would mean ENABLE without PORT.
    if (a.size() != 2 && a.size() != 4) return usage();
    const std::u16string port = tvr::str::fromUtf8(a[1]);
    if (a.size() == 4) {
        HwTriggerRecord r{};
        if (!number(a[2], r.fEnable) || !number(a[3], r.portId)) return usage();
        const HRESULT hr = fn<HRESULT(LPCWSTR, const HwTriggerRecord*)>(u"PALCOMxPwr_SetHwTrigger")(port.c_str(), &r);
        // Any code other than 0 ends the command here, so the read below runs only after a set
        // that returned 0.
        if (hr != 0) return report("set trigger", hr);
    }
    // A fresh zeroed record, so the printed values come from the getter and not from the ones just
    // sent.
    HwTriggerRecord r{};
    const HRESULT hr = fn<HRESULT(LPCWSTR, HwTriggerRecord*)>(u"PALCOMxPwr_GetHwTrigger")(port.c_str(), &r);
    if (hr != 0) return report("get trigger", hr);
    std::printf("trigger: fEnable %u, port %u\n", r.fEnable, r.portId);
    return 0;
}

void showText(const char* label, const char16_t* name) {
    // The getter is given no length, so this buffer must be large enough for the longest string a
    // caller of showText asks for.
    WCHAR text[PALSYSINFO_FIRMWARE_MAX + 1] = {};
    const HRESULT hr = fn<HRESULT(WCHAR*)>(name)(text);
    if (hr == 0) std::printf("%-24s %s\n", label, tvr::str::toUtf8(text).c_str());
    else std::printf("%-24s (0x%08X)\n", label, static_cast<unsigned>(hr));
}

// A call that fails prints its code or drops its line and the report goes on, so the command
// returns 0 unless fn finds a function missing and ends the process.
int sysinfo(const Args&) {
    showText("serial number:", u"PALSysinfo_GetSerialNumberW");
    showText("model:", u"PALSysinfo_GetModelW");
    showText("firmware version:", u"PALSysinfo_GetFirmwareVersionW");
    showText("hardware configuration:", u"PALSysinfo_GetHardwareConfigurationW");
    WCHAR platform[16] = {}, version[16] = {};
    fn<HRESULT(WCHAR*, WCHAR*)>(u"PALSysinfo_GetOperatingSystemW")(platform, version);
    std::printf("%-24s %s %s\n", "operating system:", tvr::str::toUtf8(platform).c_str(),
                tvr::str::toUtf8(version).c_str());
    DWORD type = 0, reserved = 0;
    if (fn<HRESULT(DWORD*, DWORD*)>(u"PALMFGOpt_InternalDeviceType")(&type, &reserved) == 0)
        std::printf("%-24s %u\n", "internal scanner type:", type);
    // Index 0 is the main battery and 1 the backup. Both calls must return 0 for the readings to
    // be shown; otherwise the first nonzero code of the two is printed.
    for (DWORD b = 0; b < 2; ++b) {
        DWORD flag = 0, pct = 0;
        const HRESULT h1 = fn<HRESULT(DWORD, DWORD*)>(u"PALPWRGetBatteryLevel")(b, &flag);
        const HRESULT h2 = fn<HRESULT(DWORD, DWORD*)>(u"PALPWRGetBatteryPercentRemaining")(b, &pct);
        if (h1 == 0 && h2 == 0) std::printf("%-24s flags 0x%02X, %u%%\n", b ? "backup battery:" : "main battery:", flag, pct);
        else std::printf("%-24s (0x%08X)\n", b ? "backup battery:" : "main battery:", static_cast<unsigned>(h1 ? h1 : h2));
    }
    return 0;
}

int battery(const Args& a) {
    DWORD flag = 0, pct = 0;
    // Both numbers are narrowed to a BYTE below, so anything above 255 is refused here; 256 would
    // otherwise be stored as 0.
    if (a.size() != 3 || !number(a[1], flag) || !number(a[2], pct) || flag > 0xFF || pct > 0xFF) return usage();
    // Reads the whole status, changes the two main fields and writes it back, so the backup
    // battery keeps its values.
    tvr::sim::BatteryStatus s = tvr::sim::batteryStatus();
    s.mainFlag = static_cast<BYTE>(flag);
    s.mainPercent = static_cast<BYTE>(pct);
    tvr::sim::setBatteryStatus(s);
    return 0;
}

int state(const Args&) {
    const tvr::sim::DisplayState d = tvr::sim::displayState();
    // The stored level is shown counting from 1: 0 prints as 1 and any other value as 2.
    std::printf("display: backlight %s, level %u, external control %s, contrast raw %u, %d bits per pixel\n",
                d.backlightOn ? "on" : "off", d.backlightLevel == 0 ? 1u : 2u, d.externalControl ? "on" : "off",
                d.contrastRaw, d.bitsPerPixel);
    std::printf("beeper: volume %lld\n", tvr::sim::stateNumber("beep.volume", 2));
    // LED numbers start at 1, so the first entry only fills index 0. The table needs a name for
    // each number up to kLedCount.
    static const char* const kLed[] = {"", "scan LED", "user LED 1", "user LED 2", "status lamp"};
    for (UINT n = 1; n <= tvr::sim::kLedCount; ++n) {
        // The first field tells NLedGetDeviceInfo which LED is meant. An LED whose query fails is
        // left out of the listing.
        NLED_SETTINGS_INFO s{n, 0, 0, 0, 0, 0, 0};
        if (!NLedGetDeviceInfo(NLED_SETTINGS_INFO_ID, &s)) continue;
        static const char* const kHow[] = {"off", "on", "blink"};
        // OffOnBlink is checked against the table before it is used as an index; a value outside 0
        // to 2 prints as "?".
        std::printf("%-12s %s", kLed[n], s.OffOnBlink >= 0 && s.OffOnBlink <= 2 ? kHow[s.OffOnBlink] : "?");
        if (s.OffOnBlink == 2) std::printf(" (%ld us on, %ld us off)", static_cast<long>(s.OnTime), static_cast<long>(s.OffTime));
        std::printf("\n");
    }
    const tvr::sim::BatteryStatus b = tvr::sim::batteryStatus();
    std::printf("battery: main flags 0x%02X %u%%, backup flags 0x%02X %u%%\n", b.mainFlag, b.mainPercent, b.backupFlag,
                b.backupPercent);
    const auto beeps = tvr::sim::readJournal("beep");
    std::printf("last beeps:");
    // Shows the last five entries, oldest first: with 8 in the journal it starts at index 3. The
    // size test has to come before the subtraction, because 2 - 5 would wrap to a huge unsigned
    // index and print nothing.
    for (std::size_t i = beeps.size() > 5 ? beeps.size() - 5 : 0; i < beeps.size(); ++i) std::printf(" [%s]", beeps[i].c_str());
    std::printf("\n");
    return 0;
}

// Sets the scan manager's detection for a port (the driver then signals
// TvrAutoDetectComplete): a device, a group, or no scanner (--none).
int detect(const Args& a) {
    namespace r = scanmgr::detect_result;
    DWORD port = 0;
    if (a.size() < 2 || !number(a[1], port)) return usage();
    // A detection counts as found unless --none is given, so a bare port number is refused below
    // for naming neither a group nor a device.
    DWORD found = 1;
    std::u16string group, device;
    for (std::size_t i = 2; i < a.size(); ++i) {
        if (a[i] == "--none") {
            found = 0;
        } else if ((a[i] == "--group" || a[i] == "--device") && i + 1 < a.size()) {
            (a[i] == "--group" ? group : device) = tvr::str::fromUtf8(a[i + 1]);
            // Steps over the value just taken. An option at the very end has no value, fails the i
            // + 1 test and gets the usage text.
            ++i;
        } else {
            return usage();
        }
    }
    // The limit counts UTF-16 units and keeps the copies below within kNameChars units for each
    // name field.
    if ((found != 0 && group.empty() && device.empty()) || group.size() > r::kNameChars ||
        device.size() > r::kNameChars)
        return usage();
    // Only the characters of a name are copied, two bytes each, so the zeros set here are what
    // follows a shorter name and what fills a field that was not given.
    BYTE record[r::kSize] = {};
    std::memcpy(record + r::kPort, &port, 4);
    std::memcpy(record + r::kFound, &found, 4);
    std::memcpy(record + r::kGroupName, group.data(), group.size() * 2);
    std::memcpy(record + r::kDeviceName, device.data(), device.size() * 2);
    HANDLE scm = CreateFileW(scanmgr::kDeviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (scm == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "paltool: SCM1: is not running (error %u); try paltool boot\n",
                     static_cast<unsigned>(GetLastError()));
        return 1;
    }
    // Without an OVERLAPPED structure DeviceIoControl needs a place for the byte count, even
    // though nothing is returned and the count is not read.
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(scm, tvr::sim::scm::kSimSetDetected, record, sizeof record, nullptr, 0,
                                    &returned, nullptr);
    // Taken before CloseHandle, which may replace the thread's last error; the value means
    // something only when ok is false.
    const DWORD error = GetLastError();
    CloseHandle(scm);
    if (!ok) {
        std::fprintf(stderr, "paltool: SCM1: refused the detection (error %u)\n", static_cast<unsigned>(error));
        return 1;
    }
    // A device name takes precedence in the summary when both names were given, and --none
    // overrides them both, although the names still went into the record.
    std::printf("detect: port %u, %s\n", static_cast<unsigned>(port),
                found == 0 ? "no scanner" : device.empty() ? "a group" : "a device");
    return 0;
}

struct Command {
    const char* name;
    int (*run)(const Args&);
};

// Names are matched exactly, including case. The two lambdas capture nothing, so they convert to
// the plain function pointer that run holds.
constexpr Command kCommands[] = {
    {"boot", boot},         {"volume", volume}, {"beep", beep},       {"contrast", contrast},
    {"backlight", backlight}, {"led", led},     {"trigger", trigger}, {"sysinfo", sysinfo},
    {"battery", battery},   {"state", state},   {"detect", detect},
    {"keypad", [](const Args& a) { return getOrSet(a, "keypad type", u"PALKEYGetType", u"PALKEYSetType"); }},
    {"shutoff", [](const Args& a) { return getOrSet(a, "shut-off setting", u"PALPWRGetAutoShutoff", u"PALPWRSetAutoShutoff"); }},
};

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsageText); answered >= 0) return answered;
    if (argc < 2) return usage();
    // Runs before any handler, so a refused root ends the tool with 1 before a command can act.
    if (tvr::plat::reportRefusedRoot("paltool")) return 1;
    // Leaves out the program name. argc is at least 2 here, so args[0] exists for the loop below.
    const Args args(argv + 1, argv + argc);
    for (const Command& c : kCommands)
        if (args[0] == c.name) return c.run(args);
    return usage();
}
