// simctl: sets up and drives the simulated scan-engine hardware of a
// device root: engine, scene, pace, FPGA version, faults, buttons, power
// and the hardware trace.
#include "tvr/platform/device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"
#include "usage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tvr::sim::hw;
using Args = std::vector<std::string>;

// Turns a command line into requests to the simulated hardware. main picks the command by its
// first word and passes the whole word list on, so the size checks in the handlers count the
// command itself. Most commands check their words and store them as text under a key with
// HardwareClient::set; the others call the client directly. The exit code is 1 for a request that
// failed and 2 for a command line that was not accepted.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: simctl COMMAND [ARGS]\n"
    "  init imager|laser|none        the scan engine of the device\n"
    "  imager show FILE|none         the imager's scene (PGM or PNG)\n"
    "  imager noise|blur|ambient|illum VALUE\n"
    "  laser show FILE|none [SCALE]  scan lines in the qdxdecode --widths form\n"
    "  laser sweeps line,noise,nothing  what successive sweeps show\n"
    "  laser mode7 on|off            lines end with count overflow\n"
    "  pace realtime|fast|step       frame pace\n"
    "  step [N]                      N frames or sweeps in step pace\n"
    "  fpga-version 9|11|12|13|14\n"
    "  fault NAME [VALUE]|clear NAME  fifo-full, drop-dma-end, bus-error, hsync-noise,\n"
    "                                skip-frame, overflow ROW, sensor-reg REG VALUE,\n"
    "                                sensor-bus, map, alloc\n"
    "  press|release left|right|center|teth\n"
    "  suspend | resume\n"
    "  trace on|off|clear|show       the hardware trace and counters\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

bool number(const std::string& s, double lo, double hi, double* out) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so 8x leaves end on the x and is refused.
    // An empty string needs its own test, because it would pass as 0, and NaN needs isfinite,
    // because both range comparisons are false for it.
    if (s.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// 0 to 255, decimal or 0x hex.
bool byteValue(const std::string& s) {
    char* end = nullptr;
    // Base 0 takes the base from the prefix: 0x1F is 31, and 010 is octal 8. A number too big for
    // long comes back as a limit of long and fails the range check.
    const long v = std::strtol(s.c_str(), &end, 0);
    return !s.empty() && *end == '\0' && v >= 0 && v <= 255;
}

int done(bool ok, const char* what) {
    if (ok) return 0;
    std::fprintf(stderr, "simctl: %s failed\n", what);
    return kFailed;
}

std::string absolute(const std::string& path) {
    // A relative path would mean another file to a process with a different working directory. If
    // it cannot be resolved, the path is kept as given.
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

// A file setting: the file must be readable now; "none" clears it.
int setFile(const char* key, const std::string& path) {
    if (path == "none") return done(HardwareClient::set(key, ""), "set");
    // Only the kind of file is checked, and a link to a regular file passes; the contents are not
    // looked at here.
    if (!std::filesystem::is_regular_file(path)) {
        std::fprintf(stderr, "simctl: %s: no such file\n", path.c_str());
        return kFailed;
    }
    return done(HardwareClient::set(key, absolute(path)), "set");
}

int imager(const Args& a) {
    if (a.size() != 3) return usage();
    if (a[1] == "show") return setFile(kScene, a[2]);
    double v = 0;
    struct Item {
        const char* name;
        const char* key;
        double lo, hi;
    };
    for (const Item& i : {Item{"noise", kNoise, 0, 128}, Item{"blur", kBlur, 0, 32}, Item{"ambient", kAmbient, 0, 10000},
                          Item{"illum", kIllumGain, 0, 10000}}) {
        if (a[1] != i.name) continue;
        if (!number(a[2], i.lo, i.hi, &v)) return usage();
        // The number was parsed only to check its range; the text itself is stored, in the
        // notation the user typed.
        return done(HardwareClient::set(i.key, a[2]), "set");
    }
    return usage();
}

int laser(const Args& a) {
    if (a.size() < 3) return usage();
    if (a[1] == "show") {
        if (a.size() > 4) return usage();
        double scale = 8;
        if (a.size() == 4 && !number(a[3], 0.001, 4096, &scale)) return usage();
        // A scale is stored only when one is given, and before the file: if storing it fails, the
        // file setting is left untouched.
        if (a.size() == 4 && !HardwareClient::set(kLaserScale, a[3])) return kFailed;
        return setFile(kLaserFile, a[2]);
    }
    if (a.size() != 3) return usage();
    if (a[1] == "sweeps") return done(HardwareClient::set(kLaserSweeps, a[2]), "set");
    if (a[1] == "mode7" && (a[2] == "on" || a[2] == "off"))
        return done(HardwareClient::set(kLaserMode7, a[2] == "on" ? "1" : "0"), "set");
    return usage();
}

int fault(const Args& a) {
    if (a.size() < 2) return usage();
    if (a[1] == "clear") {
        if (a.size() != 3 || !validFault(a[2])) return usage();
        return done(HardwareClient::set(kFaultPrefix + a[2], ""), "clear");
    }
    if (!validFault(a[1])) {
        std::fprintf(stderr, "simctl: unknown fault %s\n", a[1].c_str());
        return kUsage;
    }
    std::string value;
    // The words after the name are joined by single spaces into one value: sensor-reg 0x10 5 gives
    // "0x10 5".
    for (std::size_t i = 2; i < a.size(); ++i) {
        if (!value.empty()) value += ' ';
        value += a[i];
    }
    if (a[1] == "sensor-reg") {
        if (a.size() != 4 || !byteValue(a[2]) || !byteValue(a[3])) return usage();
    } else if (a[1] == "overflow") {
        double row = 0;
        // number alone would also take 1e2 or 4.5, so the row must first consist of digits only;
        // 479 passes and 480 does not.
        if (a.size() != 3 || a[2].find_first_not_of("0123456789") != std::string::npos || !number(a[2], 0, 479, &row))
            return usage();
    } else if (a.size() != 2) {
        return usage();
    }
    // Kept in the store (it holds until used or cleared) and sent to a
    // running host at once.
    HardwareClient::set(kFaultPrefix + a[1], value.empty() ? "1" : value);
    return 0;
}

int trace(const Args& a) {
    if (a.size() != 2) return usage();
    if (a[1] == "on" || a[1] == "off") return done(HardwareClient::set(kTrace, a[1] == "on" ? "1" : ""), "trace");
    if (a[1] == "clear") {
        HardwareClient::clearTrace();
        return 0;
    }
    if (a[1] != "show") return usage();
    for (const auto& line : HardwareClient::trace()) std::printf("%s\n", line.c_str());
    if (auto c = HardwareClient::counters()) std::printf("-- counters --\n%s", c->c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more is an exit code already decided, so such an argument is answered
    // before the device root is checked.
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsageText); answered >= 0) return answered;
    const Args a(argv + 1, argv + argc);
    if (a.empty()) return usage();
    if (tvr::plat::reportRefusedRoot("simctl")) return 1;
    const std::string& cmd = a[0];
    if (cmd == "init") {
        if (a.size() != 2 || (a[1] != "imager" && a[1] != "laser" && a[1] != "none")) return usage();
        return done(HardwareClient::init(a[1]), "init");
    }
    if (cmd == "imager") return imager(a);
    if (cmd == "laser") return laser(a);
    if (cmd == "pace") {
        if (a.size() != 2 || (a[1] != "realtime" && a[1] != "fast" && a[1] != "step")) return usage();
        return done(HardwareClient::set(kPace, a[1]), "pace");
    }
    if (cmd == "step") {
        double n = 1;
        if (a.size() > 2 || (a.size() == 2 && !number(a[1], 1, 100000, &n))) return usage();
        // The range keeps n well inside a DWORD, and the cast drops a fraction: 2.5 becomes 2.
        return done(HardwareClient::step(static_cast<DWORD>(n)), "step (no device host running?)");
    }
    if (cmd == "fpga-version") {
        if (a.size() != 2 || (a[1] != "9" && a[1] != "11" && a[1] != "12" && a[1] != "13" && a[1] != "14"))
            return usage();
        return done(HardwareClient::set(kFpgaVersion, a[1]), "fpga-version");
    }
    if (cmd == "fault") return fault(a);
    if (cmd == "press" || cmd == "release") {
        if (a.size() != 2) return usage();
        if (a[1] != "left" && a[1] != "right" && a[1] != "center" && a[1] != "teth") return usage();
        return done(HardwareClient::button(a[1], cmd == "press"), cmd.c_str());
    }
    // Extra words after suspend or resume make these tests fail, so the command falls through to
    // the usage text at the end.
    if (cmd == "suspend" && a.size() == 1) return done(HardwareClient::suspend(), "suspend");
    if (cmd == "resume" && a.size() == 1) return done(HardwareClient::resume(), "resume");
    if (cmd == "trace") return trace(a);
    return usage();
}
