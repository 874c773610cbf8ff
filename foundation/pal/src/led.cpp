// PALLED, PALSysio and PALVIB: the notification LEDs, the scanner LED and
// the vibrator the device does not have.
#include "pal_log.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/nled.h"

using namespace tvr::pal;

namespace {

constexpr UINT kScanLed = 1, kUser1 = 2, kUser2 = 3, kStatLamp = 4;

// The LED functions answer 0 whatever the driver says; a refusal is logged.
HRESULT sendLed(UINT led, int state, LONG onUs = 0, LONG offUs = 0, int metaOff = 0) {
    // Positional order is LED number, state, total cycle time, on time, off time, meta cycles on
    // and meta cycles off. The total and the meta cycles on stay 0 for each caller. State 0 is
    // off, 1 is on and 2 is blinking; the times matter only for blinking, so the on and off calls
    // leave them at their defaults.
    NLED_SETTINGS_INFO s{led, state, 0, onUs, offUs, 0, metaOff};
    if (!NLedSetDevice(NLED_SETTINGS_INFO_ID, &s)) {
        PalLogMessage(false, palErrorCode(PAL_FAC_LED), "PALLED - ERROR NLedSetDevice(led %u, state %d): %u\r\n", led,
                      state, GetLastError());
    }
    return 0;
}

// Shared answer of the PALVIB functions: it logs the text, also to the debug output, and reports
// success, so callers can go on as if the call had worked. The text goes through "%s", so a
// percent sign in it would print as it stands.
HRESULT noVibrator(const char* text) {
    PalLogMessage(true, palInfoCode(PAL_FAC_VIB), "%s", text);
    return 0;
}

}  // namespace

// The work given to the facility has nothing to set up, so this call only logs and raises the
// flag. The PALLED functions that drive an LED refuse with the not-initialised status until it has
// run.
TVR_PAL_API HRESULT PALLEDInit() { return ledFacility().init([] { return HRESULT{0}; }); }
TVR_PAL_API HRESULT PALLEDTerm() { return ledFacility().term([] { return HRESULT{0}; }); }

// Generates an exported function without parameters: the init check first, then one sendLed call
// with the remaining arguments. PALLEDUser1On, for example, becomes sendLed(2, 1).
#define PAL_LED_FUNCTION(name, ...)        \
    TVR_PAL_API HRESULT name() {            \
        PAL_VERIFY_INIT(ledFacility());     \
        return sendLed(__VA_ARGS__);        \
    }

PAL_LED_FUNCTION(PALLEDStatLampOn, kStatLamp, 1)
PAL_LED_FUNCTION(PALLEDStatLampOff, kStatLamp, 0)
PAL_LED_FUNCTION(PALLEDStatLampBlinkStop, kStatLamp, 0)
PAL_LED_FUNCTION(PALLEDUser1On, kUser1, 1)
PAL_LED_FUNCTION(PALLEDUser1Off, kUser1, 0)
PAL_LED_FUNCTION(PALLEDUser2On, kUser2, 1)
PAL_LED_FUNCTION(PALLEDUser2Off, kUser2, 0)

TVR_PAL_API HRESULT PALLEDStatLampBlinkStart(DWORD onMs, DWORD offMs, DWORD metaCyclesOff) {
    PAL_VERIFY_INIT(ledFacility());
    // Callers give milliseconds but the driver takes microseconds: 500 ms on becomes 500000. The
    // product has to fit a LONG, so a period may be at most 2147483 ms.
    return sendLed(kStatLamp, 2, static_cast<LONG>(onMs * 1000u), static_cast<LONG>(offMs * 1000u),
                   static_cast<int>(metaCyclesOff));
}

TVR_PAL_API HRESULT PALVIBInit() { return noVibrator("PALVIBInit - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBIsEnabled() { return noVibrator("PALVIBInit - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBEnable() { return noVibrator("PALVIBInit - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBDisable() { return noVibrator("PALVIBInit - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBOn() { return noVibrator("PALVIBOn - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBOff() { return noVibrator("PALVIBOff - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBVibrate() { return noVibrator("PALVIB - No impl for this platform\r\n"); }
TVR_PAL_API HRESULT PALVIBIsInstalled() { return noVibrator("PALVIBIsInstalled - No impl for this platform\r\n"); }

TVR_PAL_API HRESULT PALSysio_GetScanLED(DWORD* on) {
    if (on == nullptr) return palStatus(PAL_FAC_SYSIO, PAL_E_NULL_OUTPUT);
    // Only the LED number is an input here; the driver fills in the rest, and OffOnBlink is then
    // read from the same structure.
    NLED_SETTINGS_INFO s{kScanLed, 0, 0, 0, 0, 0, 0};
    if (!NLedGetDeviceInfo(NLED_SETTINGS_INFO_ID, &s)) {
        PalLogMessage(false, palErrorCode(PAL_FAC_SYSIO), "GetScanLED: NLedGetDeviceInfo error");
        return -1;
    }
    // A blinking LED (2) counts as on. Any other state leaves the caller's value untouched, though
    // the call still answers 0.
    if (s.OffOnBlink == 0) *on = 0;
    else if (s.OffOnBlink == 1 || s.OffOnBlink == 2) *on = 1;
    return 0;
}

// Unlike sendLed, a driver refusal reaches the caller as -1. There is no init check, so it works
// before PALLEDInit.
TVR_PAL_API HRESULT PALSysio_SetScanLED(DWORD on) {
    NLED_SETTINGS_INFO s{kScanLed, on != 0 ? 1 : 0, 0, 0, 0, 0, 0};
    if (!NLedSetDevice(NLED_SETTINGS_INFO_ID, &s)) {
        PalLogMessage(false, palErrorCode(PAL_FAC_SYSIO), "SetScanLED: NLedSetDevice error. uLedState: %d", on);
        return -1;
    }
    return 0;
}

TVR_PAL_API HRESULT PALSysio_GetVibration(DWORD* value) {
    if (value == nullptr) return palStatus(PAL_FAC_SYSIO, PAL_E_NULL_OUTPUT);
    *value = 0;
    return 0;
}

// These entry points do nothing and keep no state, so they need no init call or order among
// themselves.
TVR_PAL_API HRESULT PALSysio_SetScanFlashEnable() { return 0; }
TVR_PAL_API HRESULT PALSysio_SetScanPower() { return 0; }
TVR_PAL_API HRESULT PALSysio_SetScanTrigger() { return 0; }
TVR_PAL_API HRESULT PALSysio_SetVibration() { return 0; }
TVR_PAL_API HRESULT PALSysio_Init() { return 0; }
TVR_PAL_API HRESULT PALSysio_Term() { return 0; }
TVR_PAL_API HRESULT PALSysio_Open() { return 0; }
TVR_PAL_API HRESULT PALSysio_Close() { return 0; }
