// The hardware's settings from the sim state store and the device
// description, and the trace journal.
#include "machine.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/thread.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"

#include <charconv>
#include <sstream>

namespace tvr::sim::hw {
namespace {

// Builds a Settings value from the engine named in the device description and one snapshot of the
// state store. Missing, malformed or out-of-range entries give way to defaults, and the caller is
// not told. Loading also publishes the trace switch in g_tracing, which trace() tests before each
// journal line, so nothing is traced until a load has turned it on.
std::atomic<bool> g_tracing{false};

// The whole string must parse: "12ms" stops after 2 of 4 characters and yields the fallback. An
// out-of-range value yields the fallback too, not the nearest bound, and the negated test also
// rejects NaN.
double number(const StateMap& m, const char* key, double fallback, double lo, double hi) {
    auto it = m.find(key);
    if (it == m.end()) return fallback;
    try {
        std::size_t used = 0;
        const double v = std::stod(it->second, &used);
        if (used != it->second.size() || !(v >= lo && v <= hi)) return fallback;
        return v;
    } catch (...) {
        return fallback;
    }
}

}  // namespace

bool validFault(const std::string& name) {
    static const char* const names[] = {"fifo-full", "drop-dma-end", "bus-error", "hsync-noise", "skip-frame",
                                        "overflow", "sensor-reg", "sensor-bus", "map", "alloc"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

Settings loadSettings() {
    Settings s;
    if (auto e = deviceDescriptionValue(kEngineKey); e && (*e == "imager" || *e == "laser" || *e == "none"))
        s.engine = *e;
    const StateMap m = readState();
    auto text = [&](const char* key) {
        auto it = m.find(key);
        return it == m.end() ? std::string() : it->second;
    };
    s.scene = text(kScene);
    s.laserFile = text(kLaserFile);
    s.laserScale = number(m, kLaserScale, 8, 0.001, 4096);
    if (auto sw = text(kLaserSweeps); !sw.empty()) {
        s.sweeps.clear();
        std::stringstream in(sw);
        // Unknown items are dropped, so "line,foo,noise" leaves two sweeps; if none survive,
        // "line" keeps the list from being empty.
        for (std::string item; std::getline(in, item, ',');)
            if (item == "line" || item == "noise" || item == "nothing") s.sweeps.push_back(item);
        if (s.sweeps.empty()) s.sweeps.push_back("line");
    }
    s.laserMode7 = text(kLaserMode7) == "1";
    s.laserPeriodMs = static_cast<DWORD>(number(m, kLaserPeriod, kSweepMs, 1, 1000));
    // The fallback 0 lies outside 1 to 20000, so it can only mean that no usable rate was set.
    s.laserRate = number(m, kLaserRate, 0, 1, 20000);
    if (auto p = text(kPace); p == "fast" || p == "step" || p == "realtime") s.pace = p;
    const double v = number(m, kFpgaVersion, 13, 0, 255);
    s.fpgaVersion = static_cast<DWORD>(v);
    s.noise = number(m, kNoise, 0, 0, 128);
    s.blur = static_cast<int>(number(m, kBlur, 0, 0, 32));
    s.ambient = number(m, kAmbient, 100, 0, 10000) / 100;
    s.illum = number(m, kIllumGain, 100, 0, 10000) / 100;
    // The upper bound is the largest 32-bit value; converting a larger double would be undefined.
    s.seed = static_cast<std::uint32_t>(number(m, kSeed, 1, 0, 4294967295.0));
    s.commitPolls = static_cast<int>(number(m, kCommitPolls, 3, 0, 1000));
    s.trace = text(kTrace) == "1";
    const std::string prefix = kFaultPrefix;
    // "hw.fault.map" is stored as "map"; names validFault() rejects are skipped.
    for (const auto& [k, val] : m)
        if (k.compare(0, prefix.size(), prefix) == 0 && validFault(k.substr(prefix.size())))
            s.faults[k.substr(prefix.size())] = val;
    g_tracing = s.trace;
    return s;
}

bool tracing() { return g_tracing; }

void trace(const std::string& line) {
    if (!g_tracing) return;
    appendJournal("hw", std::to_string(GetTickCount()) + " t" + std::to_string(GetCurrentThreadId()) + " " + line);
}

}  // namespace tvr::sim::hw
