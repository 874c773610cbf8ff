/*
 * Stores and returns the settings of the notification LEDs, one line of text per LED in the shared
 * device state. NLedSetDevice checks its input, writes the line and journals the change in words;
 * NLedGetDeviceInfo parses the line back. Both check arguments before asking for an injected
 * fault, and both report failure through the last error.
 */
#include "tvr/sim/nled.h"

#include "tvr/platform/errors.h"
#include "tvr/sim/device_state.h"

#include <cstdio>
#include <string>

namespace {

using namespace tvr::sim;

std::string ledKey(UINT n) { return "led." + std::to_string(n); }

// LED numbers start at 1, so 0 is refused and kLedCount itself is accepted.
bool validLed(const NLED_SETTINGS_INFO* s) {
    return s != nullptr && s->LedNum >= 1 && s->LedNum <= kLedCount;
}

}  // namespace

BOOL NLedSetDevice(UINT infoId, void* input) {
    auto* s = static_cast<NLED_SETTINGS_INFO*>(input);
    // validLed must come before the OffOnBlink tests because it rejects a null pointer. The range
    // 0 to 2 also keeps the kStates lookup below in bounds.
    if (infoId != NLED_SETTINGS_INFO_ID || !validLed(s) || s->OffOnBlink < 0 || s->OffOnBlink > 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const DWORD e = faultFor("NLedSetDevice")) {
        SetLastError(e);
        return FALSE;
    }
    char text[160];
    // The order of these six numbers is the storage format and must match the sscanf in
    // NLedGetDeviceInfo.
    std::snprintf(text, sizeof text, "%d %ld %ld %ld %d %d", s->OffOnBlink, static_cast<long>(s->TotalCycleTime),
                  static_cast<long>(s->OnTime), static_cast<long>(s->OffTime), s->MetaCycleOn, s->MetaCycleOff);
    setStateValue(ledKey(s->LedNum), text);
    static const char* const kStates[] = {"off", "on", "blink"};
    std::snprintf(text, sizeof text, "led %u %s total=%ld on=%ld off=%ld metaOn=%d metaOff=%d", s->LedNum,
                  kStates[s->OffOnBlink], static_cast<long>(s->TotalCycleTime), static_cast<long>(s->OnTime),
                  static_cast<long>(s->OffTime), s->MetaCycleOn, s->MetaCycleOff);
    appendJournal("led", text);
    return TRUE;
}

BOOL NLedGetDeviceInfo(UINT infoId, void* output) {
    auto* s = static_cast<NLED_SETTINGS_INFO*>(output);
    if (infoId != NLED_SETTINGS_INFO_ID || !validLed(s)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const DWORD e = faultFor("NLedGetDeviceInfo")) {
        SetLastError(e);
        return FALSE;
    }
    // The number is saved first because the reset overwrites the whole structure. An LED that was
    // never set therefore reads as off with zero times.
    const UINT n = s->LedNum;
    *s = NLED_SETTINGS_INFO{n, 0, 0, 0, 0, 0, 0};
    if (const auto v = stateValue(ledKey(n))) {
        // %ld needs long objects, so the times pass through locals before they reach the
        // structure's fields.
        long total = 0, on = 0, off = 0;
        std::sscanf(v->c_str(), "%d %ld %ld %ld %d %d", &s->OffOnBlink, &total, &on, &off, &s->MetaCycleOn,
                    &s->MetaCycleOff);
        s->TotalCycleTime = total;
        s->OnTime = on;
        s->OffTime = off;
    }
    return TRUE;
}
