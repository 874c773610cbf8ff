// PALDISP: backlight and contrast through display-driver escapes on the
// screen's device context.
#include "pal_log.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/display.h"

#include <cstring>

using namespace tvr::pal;
using namespace tvr::plat;

namespace {

constexpr DWORD kDisplayFacility = PAL_FAC_DISP;
// The driver's contrast runs from 38 to 66 in steps of 4, one step per user setting: 0 is 38, 3 is
// 50 and 7 is 66.
constexpr DWORD kContrastBase = 38;
constexpr DWORD kContrastStep = 4;
constexpr DWORD kContrastTop = kContrastBase + 7 * kContrastStep;  // 66

// The screen's context, taken and released around each escape.
int escape(int code, int inSize = 0, const char* in = nullptr, int outSize = 0, char* out = nullptr) {
    // A null window asks for the context of the whole screen.
    HDC dc = GetDC(nullptr);
    const int r = ExtEscape(dc, code, inSize, in, outSize, out);
    // Releasing the context may change the last error. It is saved and put back so that callers
    // can still read the error of the escape itself.
    const DWORD e = GetLastError();
    ReleaseDC(nullptr, dc);
    SetLastError(e);
    return r;
}

// Runs an escape that answers with four bytes. The value is cleared first, so it is 0 if the
// driver writes nothing. ExtEscape reports success with a positive number, so both 0 and negative
// results count as failure.
bool escapeU32(int code, DWORD& value) {
    value = 0;
    return escape(code, 0, nullptr, 4, reinterpret_cast<char*>(&value)) > 0;
}

// Sends a backlight escape without data. The outcome goes only to the log and debug output, so the
// functions built on it return 0 even when the driver refuses.
void plainBacklightEscape(int code) {
    const DWORD start = GetTickCount();
    const int r = escape(code);
    // Taken before the log call, which could overwrite it.
    const DWORD e = GetLastError();
    PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::SetBacklightState - ExtEscape time: %d\r\n", GetTickCount() - start);
    if (r <= 0) debugOut("SetBacklightState - ERROR setting state. iRet: 0x%x: win32err: 0x%x\r\n", r, e);
}

// The first word of the request selects the operation, 0 to read and 1 to write; the second is the
// value to write and is unused here.
bool readContrastRaw(DWORD& raw) {
    const DWORD request[2] = {0, 0};
    raw = 0;
    return escape(kEscContrast, 8, reinterpret_cast<const char*>(request), 4, reinterpret_cast<char*>(&raw)) > 0;
}

// The answer is optional: with a null pointer the output size is 0 and the driver is given no room
// to write.
int writeContrastRaw(DWORD raw, DWORD* answer) {
    const DWORD request[2] = {1, raw};
    return escape(kEscContrast, 8, reinterpret_cast<const char*>(request), answer ? 4 : 0,
                  reinterpret_cast<char*>(answer));
}

// Turns a driver value into a setting and undoes the formula in PALDISPSetContrast: setting 3 is
// written as 50, and (50 - 43) / 4 + 2 gives 3 again. Values between two steps from 43 up count as
// the higher one, so 47 also reads as 3.
DWORD contrastSetting(DWORD raw) {
    if (raw < 42) return 0;
    if (raw == 42) return 1;
    if (raw > 62) return 7;
    return (raw - 43) / 4 + 2;  // 43-46 is 2 ... 59-62 is 6
}

void stepContrast(bool up) {
    DWORD raw = 0;
    readContrastRaw(raw);
    PalLogMessage(false, palInfoCode(kDisplayFacility), up ? "PALDISP::ContrastIncrement - cur_sys_val: 0x%-2x\r\n"
                                            : "PALDISP::ContrastDecrement - cur_sys_val: 0x%-2x\r\n",
                  raw);
    DWORD next = raw;
    // Only values that a setting can produce are stepped. Another one, such as 45, is written back
    // unchanged. The lower bound is tested before the subtraction, which would wrap for an
    // unsigned value below 38.
    const bool onGrid = raw >= kContrastBase && raw <= kContrastTop && (raw - kContrastBase) % kContrastStep == 0;
    if (onGrid) {
        // The ends hold: 66 stays 66 going up, and 38 stays 38 going down. In between, 50 becomes
        // 54 or 46.
        if (up) next = raw == kContrastTop ? raw : raw + kContrastStep;
        else next = raw <= kContrastBase + kContrastStep ? kContrastBase : raw - kContrastStep;
    }
    PalLogMessage(false, palInfoCode(kDisplayFacility), up ? "PALDISP::ContrastIncrement - new_sys_val: 0x%-2x\r\n"
                                            : "PALDISP::ContrastDecrement - new_sys_val: 0x%-2x\r\n",
                  next);
    DWORD answer = 0;
    const int r = writeContrastRaw(next, &answer);
    // Saved at once because the log call that follows could replace it before the result is
    // examined.
    const DWORD e = GetLastError();
    PalLogMessage(false, palInfoCode(kDisplayFacility), up ? "PALDISP::ContrastIncrement - ExtEscape rtn_setting: 0x%x\r\n"
                                            : "PALDISP::ContrastDecrement - ExtEscape rtn_setting: %d\r\n",
                  answer);
    if (r <= 0) {
        PalLogMessage(false, palErrorCode(kDisplayFacility), up ? "PALDISP::ContrastIncrement - ERRROR: 0x%x\r\n"
                                                 : "PALDISP::ContrastDecrement - ERROR: 0x%x\r\n",
                      e);
    }
}

// Shared body of the heater functions. The initialisation check sits here, so its status is what
// the exported function returns. The text is passed through %s and not used as a format.
HRESULT noHeater(const char* text) {
    PAL_VERIFY_INIT(dispFacility());
    PalLogMessage(true, palInfoCode(kDisplayFacility), "%s", text);
    return 0;
}

}  // namespace

// The display needs no set-up of its own; only the facility's state changes, which the functions
// below check.
TVR_PAL_API HRESULT PALDISPInit() { return dispFacility().init([] { return HRESULT{0}; }); }
TVR_PAL_API HRESULT PALDISPTerm() { return dispFacility().term([] { return HRESULT{0}; }); }

TVR_PAL_API HRESULT PALDISPGetDisplayType(DWORD* type) {
    if (type == nullptr) return palStatus(kDisplayFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(dispFacility());
    // Borrowed only for the query and released before returning.
    HDC dc = GetDC(nullptr);
    *type = static_cast<DWORD>(GetDeviceCaps(dc, BITSPIXEL));
    ReleaseDC(nullptr, dc);
    return 0;
}

// This and the next three differ only in the escape they send. Each returns 0 once the facility is
// initialised, whatever the driver answers.
TVR_PAL_API HRESULT PALDISPBacklightOn() {
    PAL_VERIFY_INIT(dispFacility());
    plainBacklightEscape(kEscBacklightOn);
    return 0;
}

TVR_PAL_API HRESULT PALDISPBacklightOff() {
    PAL_VERIFY_INIT(dispFacility());
    plainBacklightEscape(kEscBacklightOff);
    return 0;
}

TVR_PAL_API HRESULT PALDISPBacklightExtEnable() {
    PAL_VERIFY_INIT(dispFacility());
    plainBacklightEscape(kEscBacklightExtEnable);
    return 0;
}

TVR_PAL_API HRESULT PALDISPBacklightExtDisable() {
    PAL_VERIFY_INIT(dispFacility());
    plainBacklightEscape(kEscBacklightExtDisable);
    return 0;
}

TVR_PAL_API HRESULT PALDISPGetBacklightState(DWORD* state) {
    if (state == nullptr) return palStatus(kDisplayFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(dispFacility());
    // On failure the cleared output is replaced by all ones, so that an unknown state cannot be
    // taken for off. The function still returns 0.
    if (!escapeU32(kEscBacklightState, *state)) {
        *state = 0xFFFFFFFFu;
        debugOut("getBacklightState - ERROR retrieving state.  err: 0x%x, state: 0x%x\r\n", GetLastError(), *state);
        return 0;
    }
    PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::getBacklightState - state: 0x%x\r\n", *state);
    return 0;
}

TVR_PAL_API HRESULT PALDISPBacklightCtrl(DWORD request) {
    PAL_VERIFY_INIT(dispFacility());
    DWORD state = 0;
    // The state decides only how a flash is played. A failed query leaves all ones, which is not
    // 0, so the flash then runs as if the light were on.
    PALDISPGetBacklightState(&state);
    PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::BacklightCtrl - cur_state: 0x%x\r\n", state);
    switch (request) {
    case 0:
        PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::BacklightCtrl - off. in_request: 0x%x\r\n", request);
        plainBacklightEscape(kEscBacklightOff);
        break;
    case 1:
        PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::BacklightCtrl - on. in_request: 0x%x\r\n", request);
        plainBacklightEscape(kEscBacklightOn);
        break;
    case 2:
        PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::BacklightCtrl - toggle. in_request: 0x%x\r\n", request);
        // A flash ends in the state it started from: a lit screen goes dark for 500 ms, and a dark
        // one lights for 250 ms. The caller's thread sleeps meanwhile.
        if (state != 0) {
            plainBacklightEscape(kEscBacklightOff);
            Sleep(500);
            plainBacklightEscape(kEscBacklightOn);
        } else {
            plainBacklightEscape(kEscBacklightOn);
            Sleep(250);
            plainBacklightEscape(kEscBacklightOff);
        }
        break;
    case 3:
        PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::BacklightCtrl - disable. in_request: 0x%x\r\n", request);
        plainBacklightEscape(kEscBacklightExtDisable);
        break;
    case 4:
        PalLogMessage(false, palInfoCode(kDisplayFacility), "PALDISP::BacklightCtrl - enable. in_request: 0x%x\r\n", request);
        plainBacklightEscape(kEscBacklightExtEnable);
        break;
    // An unknown request changes nothing and still returns 0.
    default: break;
    }
    return 0;
}

TVR_PAL_API HRESULT PALDISPSetBacklightLevel(DWORD level) {
    PAL_VERIFY_INIT(dispFacility());
    // Only levels 1 and 2 have an escape of their own; any other level is sent as code 0 and the
    // driver's answer decides the result.
    const int code = level == 1 ? kEscBacklightLevel1 : level == 2 ? kEscBacklightLevel2 : 0;
    if (escape(code) > 0) return 1;
    return lastErrorStatus();
}

TVR_PAL_API HRESULT PALDISPGetBacklightLevel(DWORD* level) {
    if (level == nullptr) return palStatus(kDisplayFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(dispFacility());
    DWORD raw = 0;
    const int r = escape(kEscBacklightLevel, 0, nullptr, 4, reinterpret_cast<char*>(&raw));
    // A failure clears the level and returns E_FAIL, so a level of 0 with status 0 means the
    // driver gave a value other than 0 or 1.
    if (r <= 0) {
        *level = 0;
        PalLogMessage(false, palErrorCode(kDisplayFacility), "PALDISP::GetBacklightLevel - ERROR 0x%x=ExtEscape(), win32err: 0x%x\r\n",
                      r, GetLastError());
        return E_FAIL;
    }
    *level = raw == 0 ? 1 : raw == 1 ? 2 : 0;
    return 0;
}

TVR_PAL_API HRESULT PALDISPSetContrast(DWORD setting) {
    PAL_VERIFY_INIT(dispFacility());
    // The setting is unsigned, so one comparison covers the whole range 0-7. Setting 5 is sent as
    // 38 + 4 * 5 = 58.
    if (setting <= 7) {
        const DWORD raw = kContrastBase + kContrastStep * setting;
        PalLogMessage(false, palInfoCode(kDisplayFacility),
                      "PALDISP::SetContrast - Not incrementing/decrementing. Adjust sys level to: 0x%X\r\n", raw);
        if (writeContrastRaw(raw, nullptr) <= 0) {
            const HRESULT hr = lastErrorStatus();
            PalLogMessage(false, palErrorCode(kDisplayFacility), "PALDISP::SetContrast - err: 0x%x, hr: 0x%x\r\n", GetLastError(), hr);
            return hr;
        }
        return 0;
    }
    // The outcome of the step is only logged, and the caller gets 1 in both directions.
    if (setting == 8 || setting == 9) {
        stepContrast(setting == 9);
        PalLogMessage(true, palErrorCode(kDisplayFacility),
                      setting == 9 ? "PALDISP::SetContrast - Returning immediately after increasing display contrast\r\n"
                                   : "PALDISP::SetContrast - Returning immediately after decreasing display contrast\r\n");
        return 1;
    }
    PalLogMessage(false, palErrorCode(kDisplayFacility), "PALDISP::SetContrast - ERROR Setting: %d not supported\r\n", setting);
    return 1;
}

TVR_PAL_API HRESULT PALDISPGetContrast(DWORD* setting) {
    if (setting == nullptr) return palStatus(kDisplayFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(dispFacility());
    DWORD raw = 0;
    if (!readContrastRaw(raw)) {
        // Saved before logging, because the returned status is built from it.
        const DWORD e = GetLastError();
        *setting = 0;
        PalLogMessage(false, palErrorCode(kDisplayFacility), "PALDISP::GetContrast - err: 0x%x\r\n", e);
        // A driver can refuse an escape without recording an error. E_FAIL covers that case, so
        // the missing error code is not turned into a status.
        return e == 0 ? E_FAIL : fromSystemError(static_cast<LONG>(e));
    }
    *setting = contrastSetting(raw);
    return 0;
}

// The four heater functions share noHeater: each checks the facility, logs its text and returns 0
// without touching the driver.
TVR_PAL_API HRESULT PALDISPHeaterEnable() { return noHeater("PALDISP::PALDISPHeaterEnable - No Impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALDISPHeaterDisable() { return noHeater("PALDISP::PALDISPHeaterDisable - No Impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALDISPIsHeaterInstalled() {
    return noHeater("PALDISP::PALDISPIsHeaterInstalled - No Impl for this platform\r\n");
}
TVR_PAL_API HRESULT PALDISPIsHeaterEnabled() {
    return noHeater("PALDISP::PALDISPIsHeaterEnabled - No Impl for this platform\r\n");
}
