/*
 * Answers the display driver's escape codes by changing or reading "display.*" values in the
 * shared device state. displayEscape first asks for an injected fault, then dispatches on the
 * code. Setters store a number, while queries go through displayState, which rebuilds the whole
 * picture from stored values and defaults on each call. Success returns 1 and leaves a journal
 * line; a refusal returns 0, is journalled too and sets the last error.
 */
#include "tvr/sim/display.h"

#include "tvr/platform/errors.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace tvr::sim;

constexpr DWORD kDefaultContrast = 50;

int refuse(int escape, DWORD error) {
    appendJournal("display", "escape " + std::to_string(escape) + " refused");
    SetLastError(error);
    return 0;
}

// Copies with memcpy, so the input needs no alignment. It fails when fewer than four bytes remain
// at the offset, which also covers a zero or negative size, and then leaves v as it was.
bool readU32(int size, const char* in, int at, DWORD& v) {
    if (in == nullptr || size < at + 4) return false;
    std::memcpy(&v, in + at, 4);
    return true;
}

// The buffer is checked before anything is copied, so a short one gets nothing written and only
// the refusal is journalled.
int answer(int escape, int outSize, char* out, DWORD value, const std::string& note) {
    if (out == nullptr || outSize < 4) return refuse(escape, ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, &value, 4);
    appendJournal("display", "escape " + std::to_string(escape) + note);
    return 1;
}

int accept(int escape, const char* key, DWORD value) {
    setStateValue(key, std::to_string(value));
    appendJournal("display", "escape " + std::to_string(escape));
    return 1;
}

}  // namespace

namespace tvr::sim {

int displayEscape(int escape, int inSize, const char* in, int outSize, char* out) {
    if (const DWORD e = faultFor("ExtEscape")) return refuse(escape, e);
    switch (escape) {
    case kEscBacklightOn: return accept(escape, "display.backlight", 1);
    case kEscBacklightOff: return accept(escape, "display.backlight", 0);
    case kEscBacklightLevel2: return accept(escape, "display.level", 1);
    case kEscBacklightLevel1: return accept(escape, "display.level", 0);
    case kEscBacklightExtEnable: return accept(escape, "display.external", 1);
    case kEscBacklightExtDisable: return accept(escape, "display.external", 0);
    case kEscBacklightState: return answer(escape, outSize, out, displayState().backlightOn, "");
    case kEscBacklightLevel: return answer(escape, outSize, out, displayState().backlightLevel, "");
    case kEscSetBacklightLevel:
        // The level travels in inSize itself; the in pointer is not read for this code.
        if (inSize < 0) return refuse(escape, ERROR_INVALID_PARAMETER);
        setStateValue("display.colourlevel", std::to_string(inSize));
        appendJournal("display", "escape 100043 level " + std::to_string(inSize));
        return 1;
    case kEscContrast: {
        DWORD command = 0, raw = 0;
        // The input is a command in bytes 0 to 3 and, for a set, a raw value in bytes 4 to 7. A
        // get therefore needs 4 bytes and a set 8. Command 1 with raw 255 is stored; raw 256 or
        // command 2 is refused.
        if (!readU32(inSize, in, 0, command)) return refuse(escape, ERROR_INVALID_PARAMETER);
        if (command == 0) return answer(escape, outSize, out, displayState().contrastRaw, " get");
        if (command != 1 || !readU32(inSize, in, 4, raw) || raw > 255) return refuse(escape, ERROR_INVALID_PARAMETER);
        setStateValue("display.contrast", std::to_string(raw));
        appendJournal("display", "escape 6149 set " + std::to_string(raw));
        // Echoing the new value is optional: a missing or short output buffer does not fail a set,
        // though it does fail a get.
        if (out != nullptr && outSize >= 4) std::memcpy(out, &raw, 4);
        return 1;
    }
    default: return refuse(escape, ERROR_NOT_SUPPORTED);
    }
}

DisplayState displayState() {
    const StateMap m = readState();
    // Base 0 lets stored text be decimal or prefixed, so "0x10" reads as 16. The fallback covers
    // only a missing key: text that is not a number reads as 0.
    auto num = [&](const char* k, long long fallback) {
        const auto it = m.find(k);
        if (it == m.end()) return fallback;
        return std::strtoll(it->second.c_str(), nullptr, 0);
    };
    DisplayState s{};
    s.backlightOn = static_cast<DWORD>(num("display.backlight", 1));
    s.backlightLevel = static_cast<DWORD>(num("display.level", 1));
    s.externalControl = static_cast<DWORD>(num("display.external", 0));
    s.contrastRaw = static_cast<DWORD>(num("display.contrast", kDefaultContrast));
    const auto bpp = deviceDescriptionValue("BitsPerPixel");
    s.bitsPerPixel = bpp ? std::atoi(bpp->c_str()) : 16;
    return s;
}

}  // namespace tvr::sim
