/*
 * Builds the screen profile from the device description, one bounded number at a time. A bad value
 * does not stop the rest: its field keeps the default, and the first problem found is reported in
 * the profile.
 */
#include "tvr/win/screen_profile.h"

#include "tvr/sim/hal.h"

#include <cstdlib>
#include <optional>

namespace tvr::win {
namespace {

// A whole decimal number in [low, high], or nullopt (missing value: fallback).
std::optional<int> number(const char* key, int fallback, int low, int high, std::string& problem) {
    const auto text = sim::deviceDescriptionValue(key);
    if (!text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text->c_str(), &end, 10);
    // strtol takes an empty text as 0 with *end at the terminator, so it needs its own test. An
    // overflowing number comes back as LONG_MAX or LONG_MIN.
    if (text->empty() || *end != 0 || v < low || v > high) {
        if (problem.empty()) problem = std::string(key) + "=" + *text + " is out of range";
        return std::nullopt;
    }
    return static_cast<int>(v);
}

}  // namespace

ScreenProfile ScreenProfile::current() {
    ScreenProfile p;
    std::string problem;
    const auto w = number("ScreenWidth", p.width, 1, kMaxSide, problem);
    const auto h = number("ScreenHeight", p.height, 1, kMaxSide, problem);
    // Width and height are taken only as a pair.
    if (w && h) {
        p.width = *w;
        p.height = *h;
    }
    // Needs the final height: with 480 rows the taskbar may take 0 to 479.
    if (const auto t = number("TaskbarHeight", 0, 0, p.height - 1, problem)) p.taskbarHeight = *t;
    if (const auto l = number("LogPixels", 96, 1, 1200, problem)) p.logPixels = *l;
    if (const auto b = number("BitsPerPixel", 16, 1, 32, problem)) p.bitsPerPixel = *b;
    p.problem = problem;
    return p;
}

}  // namespace tvr::win
