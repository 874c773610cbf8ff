/*
 * Simulates the beeper: settings live under "beep.*" in the shared device state, and beeps are
 * journalled and, on request, appended to a WAV file. Each call first passes through failed, which
 * reports an injected fault before arguments are checked. The named beeps look up the pitch and
 * length stored for their audio type and hand them to tone, which journals and then calls sound.
 */
#include "tvr/sim/wavedev.h"

#include "tvr/platform/errors.h"
#include "tvr/sim/device_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tvr::sim;

// The getters and the tones share these fallbacks, so what is reported for an unset value is also
// what is played.
constexpr DWORD kDefaultVolume = 2;
constexpr DWORD kDefaultDuration = 100;
constexpr DWORD kDefaultFrequency = 2700;

// Audio types behind the named beeps.
constexpr DWORD kTypeGoodRead = 0;
constexpr DWORD kTypeError = 1;
constexpr DWORD kTypeConfig = 2;
constexpr DWORD kTypeClick = 3;

// Returns 0 when no fault is set for the call. Otherwise it journals the call with the error code,
// so the caller only has to return the result.
DWORD failed(const char* call, const std::string& args = {}) {
    const DWORD e = faultFor(std::string("WAV_") + call);
    if (e == 0) return 0;
    appendJournal("beep", std::string(call) + (args.empty() ? "" : " " + args) + " error=" + std::to_string(e));
    return e;
}

void journal(const char* call, const std::string& args = {}) {
    appendJournal("beep", std::string(call) + (args.empty() ? "" : " " + args));
}

// Settings are kept per audio type: "duration" with type 1 gives "beep.duration.1".
std::string key(const char* what, DWORD type) { return std::string("beep.") + what + "." + std::to_string(type); }

// Writes the lowest byte first, as WAV requires; b must already hold at least at + 4 bytes.
void put32(std::vector<char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends a tone to the WAV file a person asked for, fixing the header sizes.
void sound(DWORD hertz, DWORD milliseconds) {
    const char* path = std::getenv("TVR_SIM_BEEP_WAV");
    if (path == nullptr || *path == 0) return;
    constexpr std::uint32_t kRate = 8000;
    std::vector<char> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A file that is missing, shorter than the header or not RIFF is started afresh, losing any
    // former content. An existing file is taken to have the same 44-byte header.
    if (file.size() < 44 || std::string(file.data(), 4) != "RIFF") {
        static const char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                        16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, (char)0x80, 0x3E, 0, 0,
                                        2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
        file.assign(header, header + 44);
    }
    const auto volume = static_cast<double>(stateNumber("beep.volume", kDefaultVolume));
    // Volume scales the wave in proportion, and the top setting peaks at 80 percent of full scale,
    // about 26213. Volume 0 still adds samples, but silent ones.
    const double amplitude = 32767.0 * volume / kBeepMaxVolume * 0.8;
    // 100 ms gives 8000 * 100 / 1000 = 800 samples, or 1600 bytes. The cap at 10 seconds limits
    // the file's growth and keeps the product within 32 bits.
    const std::uint32_t samples = kRate * std::min<DWORD>(milliseconds, 10000) / 1000;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const auto s = static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * hertz * i / kRate));
        file.push_back(static_cast<char>(s & 0xFF));
        file.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    // The sizes must be set after the samples are appended. One 800-sample tone in a new file
    // makes 1644 bytes, so the fields become 1636 and 1600.
    put32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    put32(file, 40, static_cast<std::uint32_t>(file.size() - 44));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
}

// An injected fault stops the beep before it is journalled or sounded.
DWORD tone(const char* call, DWORD hertz, DWORD milliseconds) {
    if (const DWORD e = failed(call)) return e;
    journal(call);
    sound(hertz, milliseconds);
    return 0;
}

DWORD typedTone(const char* call, DWORD type) {
    return tone(call, static_cast<DWORD>(stateNumber(key("frequency", type), kDefaultFrequency)),
                static_cast<DWORD>(stateNumber(key("duration", type), kDefaultDuration)));
}

DWORD setTyped(const char* call, const char* what, DWORD type, DWORD value) {
    const std::string args = std::to_string(type) + " " + std::to_string(value);
    if (const DWORD e = failed(call, args)) return e;
    // Values stop at 0xFFFF because getTyped returns them in a WORD, where 65536 would read back
    // as 0. A refused value is neither stored nor journalled.
    if (type >= kBeepAudioTypes || value > 0xFFFF) return ERROR_INVALID_PARAMETER;
    setStateValue(key(what, type), std::to_string(value));
    journal(call, args);
    return 0;
}

// Successful reads leave no journal line; only an injected fault does.
DWORD getTyped(const char* call, const char* what, DWORD type, WORD* out, DWORD fallback) {
    if (const DWORD e = failed(call)) return e;
    if (out == nullptr || type >= kBeepAudioTypes) return ERROR_INVALID_PARAMETER;
    *out = static_cast<WORD>(stateNumber(key(what, type), fallback));
    return 0;
}

}  // namespace

DWORD WAV_SetBeepVolume(DWORD volume) {
    if (const DWORD e = failed("SetBeepVolume", std::to_string(volume))) return e;
    if (volume > kBeepMaxVolume) return ERROR_INVALID_PARAMETER;
    setStateValue("beep.volume", std::to_string(volume));
    journal("SetBeepVolume", std::to_string(volume));
    return 0;
}

DWORD WAV_GetBeepVolume(WORD* volume) {
    if (const DWORD e = failed("GetBeepVolume")) return e;
    if (volume == nullptr) return ERROR_INVALID_PARAMETER;
    *volume = static_cast<WORD>(stateNumber("beep.volume", kDefaultVolume));
    return 0;
}

DWORD WAV_SetBeepDuration(DWORD t, DWORD ms) { return setTyped("SetBeepDuration", "duration", t, ms); }
DWORD WAV_GetBeepDuration(DWORD t, WORD* ms) { return getTyped("GetBeepDuration", "duration", t, ms, kDefaultDuration); }
DWORD WAV_SetBeepFrequency(DWORD t, DWORD hz) { return setTyped("SetBeepFrequency", "frequency", t, hz); }
DWORD WAV_GetBeepFrequency(DWORD t, WORD* hz) { return getTyped("GetBeepFrequency", "frequency", t, hz, kDefaultFrequency); }

// Just records the request as "type value" in the state; no tone is written to the WAV file.
DWORD WAV_StartPeriodicBeep(DWORD beepType, DWORD value) {
    const std::string args = std::to_string(beepType) + " " + std::to_string(value);
    if (const DWORD e = failed("StartPeriodicBeep", args)) return e;
    setStateValue("beep.periodic", args);
    journal("StartPeriodicBeep", args);
    return 0;
}

DWORD WAV_StopPeriodicBeep() {
    if (const DWORD e = failed("StopPeriodicBeep")) return e;
    // Empty text marks the periodic beep as stopped. Stopping when none was started succeeds too.
    setStateValue("beep.periodic", "");
    journal("StopPeriodicBeep");
    return 0;
}

// The low and high beeps have fixed pitch and length, untouched by the per-type settings, but the
// volume still applies to them.
DWORD WAV_LowBeep() { return tone("LowBeep", 1000, 100); }
DWORD WAV_HiBeep() { return tone("HiBeep", 3000, 100); }
DWORD WAV_ErrorBeep() { return typedTone("ErrorBeep", kTypeError); }
DWORD WAV_GoodReadBeep() { return typedTone("GoodReadBeep", kTypeGoodRead); }
DWORD WAV_ConfigurationBeep() { return typedTone("ConfigurationBeep", kTypeConfig); }
DWORD WAV_Click() { return typedTone("Click", kTypeClick); }
