// PALBEEP: the beeper through the audio driver's beep functions.
#include "pal_log.h"

#include "tvr/platform/wavedev.h"

using namespace tvr::pal;

namespace {

// Marks the status and log codes built here, so a beeper status starts with 0x83EB.
constexpr DWORD kFacility = PAL_FAC_BEEP;
// Each user level maps to the same driver level.
constexpr DWORD kVolumeTable[5] = {0, 1, 2, 3, 4};

// Status for a failed driver call, used by the volume, duration and frequency functions; only
// setVolumeLevel builds its own.
HRESULT beepError(DWORD e) { return driverStatus(kFacility, e); }

// The driver call is written as the argument, so the beep has already been attempted when this
// runs. A zero result logs nothing. The error goes no further than the log, which is why the beep
// functions return 0 whatever the driver says. The text must hold exactly one conversion, for the
// error.
void logSoundError(const char* text, DWORD e) {
    if (e != 0) PalLogMessage(true, palErrorCode(kFacility), text, e);
}

// Indexes the table without a check, so the level must be 0-4. PALBEEPSetVolume tests the range
// before it calls, and stepVolume only passes 1-4.
HRESULT setVolumeLevel(DWORD level) {
    const DWORD sys = kVolumeTable[level];
    PalLogMessage(false, palInfoCode(kFacility), "PALBEEP::SetVolume - sys_vol: 0x%x\r\n", sys);
    const DWORD e = WAV_SetBeepVolume(sys);
    if (e == 0) return 0;
    // The constant is the beeper's status with an empty code field, so driver error 5 becomes
    // 0x83EB0005.
    const HRESULT hr = static_cast<HRESULT>(e | 0x83EB0000u);
    PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::SetVolume - ERROR. err: 0x%x, hr: 0x%x\r\n", e, hr);
    return hr;
}

// Reads into a WORD because the driver writes 16 bits, then widens it. The level is passed on
// unchecked, so a caller that needs 0-4 must test it, as stepVolume does.
HRESULT getVolumeLevel(DWORD* level) {
    WORD vol = 0;
    const DWORD e = WAV_GetBeepVolume(&vol);
    if (e != 0) {
        const HRESULT hr = beepError(e);
        PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::GetVolume - ERROR. err: 0x%x, hr: 0x%x\r\n", e, hr);
        return hr;
    }
    *level = vol;
    PalLogMessage(false, palSuccessCode(kFacility), "PALBEEP::GetVolume - SUCCESS vol: 0x%x\r\n", vol);
    return 0;
}

// Reads the current level from the driver and writes its neighbour. No level is remembered here,
// so a step starts from whatever the driver holds, even if something else changed it.
HRESULT stepVolume(bool up) {
    const char* name = up ? "IncrementBeepVolume" : "DecrementBeepVolume";
    DWORD level = 0;
    if (const HRESULT hr = getVolumeLevel(&level); hr != 0) {
        PalLogMessage(false, palErrorCode(kFacility), up ? "PALBEEP::IncrementBeepVolume - ERROR 0x%x=IndicatorGetVolume()\r\n"
                                                 : "PALBEEP::DecrementBeepVolume - ERROR 0x%x=IndicatorGetVolume()\r\n",
                      hr);
        return hr;
    }
    PalLogMessage(false, palInfoCode(kFacility), up ? "PALBEEP::IncrementBeepVolume - cur_vol: 0x%x\r\n"
                                            : "PALBEEP::DecrementBeepVolume - cur_vol: %d\r\n",
                  level);
    // A level above 4 has no entry in the volume table. Leaving here keeps the step below from
    // indexing past its end; the caller gets 0 and the log has the value.
    if (level > 4) {
        PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::%s - ERROR Invalid beeper vol: 0x%x\r\n", name, level);
        return 0;
    }
    // At either end the step succeeds without calling the driver. Up stops at 4. Down stops at 1
    // and also leaves 0 as it is, so repeated steps down never reach 0.
    if ((up && level == 4) || (!up && level <= 1)) return 0;
    // After the tests above the result is in 1-4: a step up starts from 0-3 and a step down from
    // 2-4, so 3 becomes 4 or 2.
    const DWORD next = up ? level + 1 : level - 1;
    PalLogMessage(false, palInfoCode(kFacility), "PALBEEP::%s - new_vol: 0x%x\r\n", name, next);
    const HRESULT hr = setVolumeLevel(next);
    if (hr != 0) {
        PalLogMessage(false, palErrorCode(kFacility), up ? "PALBEEP::IncrementBeepVolume - ERROR 0x%x=IndicatorSetVolume()\r\n"
                                                 : "PALBEEP::DecrementBeepVolume - ERROR 0x%x=SetVolume()\r\n",
                      hr);
    }
    return hr;
}

}  // namespace

// The beeper needs no set-up of its own, so the functions handed to the facility do nothing and
// report success. The facility still has to be initialised, because the settings functions below
// check it.
TVR_PAL_API HRESULT PALBEEPInit() { return beepFacility().init([] { return HRESULT{0}; }); }
TVR_PAL_API HRESULT PALBEEPTerm() { return beepFacility().term([] { return HRESULT{0}; }); }

// The setting is signed, so a negative value fails both range tests and ends as an invalid
// setting; -1 is logged as 0xffffffff.
TVR_PAL_API HRESULT PALBEEPSetVolume(int setting) {
    PAL_VERIFY_INIT(beepFacility());
    if (setting >= 0 && setting <= 4) return setVolumeLevel(static_cast<DWORD>(setting));
    // 8 and 9 are commands and not levels. The gap 5-7 is rejected with the other values.
    if (setting == 8 || setting == 9) {
        const bool up = setting == 9;
        const HRESULT hr = stepVolume(up);
        if (hr != 0) {
            PalLogMessage(false, palErrorCode(kFacility), up ? "PALBEEP::PALBEEPSetVolume - ERROR 0x%x=IncrementBeepVolume()\r\n"
                                                     : "PALBEEP::PALBEEPSetVolume - ERROR 0x%x=DecrementBeepVolume()\r\n",
                          hr);
        }
        return hr;
    }
    PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::PALBEEPSetVolume - ERROR Invalid input setting: 0x%x\r\n",
                  static_cast<DWORD>(setting));
    return PALBEEP_E_INVALID_SETTING;
}

TVR_PAL_API HRESULT PALBEEPGetVolume(DWORD* level) {
    // Tested before initialisation, so a null pointer gives the same status whether or not the
    // facility is up. The other getters keep this order.
    if (level == nullptr) return palStatus(kFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(beepFacility());
    return getVolumeLevel(level);
}

// The driver receives the duration unmasked and only the log lines cut it to 16 bits: 70000 is
// passed on whole but logged as 4464.
TVR_PAL_API HRESULT PALBEEPSetDuration(DWORD audioType, DWORD duration) {
    PAL_VERIFY_INIT(beepFacility());
    PalLogMessage(false, palInfoCode(kFacility), "PALBEEP::SetDuration - Entry audio_type: %d, duration: %d\r\n", audioType,
                  duration & 0xFFFFu);
    const DWORD e = WAV_SetBeepDuration(audioType, duration);
    if (e != 0) {
        PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::SetDuration - ERROR Audio type: %d, err: 0x%x, hr: 0x%x\r\n",
                      audioType, e, beepError(e));
        return beepError(e);
    }
    PalLogMessage(false, palSuccessCode(kFacility), "PALBEEP::SetDuration - SUCCESS Audio type: %d, Duration: %d", audioType,
                  duration & 0xFFFFu);
    return 0;
}

// The driver writes straight into the caller's variable, which is read back for the log only after
// the call has succeeded.
TVR_PAL_API HRESULT PALBEEPGetDuration(DWORD audioType, WORD* duration) {
    if (duration == nullptr) return palStatus(kFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(beepFacility());
    const DWORD e = WAV_GetBeepDuration(audioType, duration);
    if (e != 0) {
        PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::GetDuration - ERROR Audio Type: %d, err: 0x%x, hr: 0x%x",
                      audioType, e, beepError(e));
        return beepError(e);
    }
    PalLogMessage(false, palSuccessCode(kFacility), "PALBEEP::GetDuration - SUCCESS audio_type: %d, dur: %d\r\n", audioType,
                  *duration);
    return 0;
}

// Works as PALBEEPSetDuration does, with the driver given the full frequency and the entry line
// showing its low 16 bits.
TVR_PAL_API HRESULT PALBEEPSetFrequency(DWORD audioType, DWORD frequency) {
    PAL_VERIFY_INIT(beepFacility());
    PalLogMessage(false, palInfoCode(kFacility), "PALBEEP::SetFrequency - Entry audio_type: %d, freq: %d\r\n", audioType,
                  frequency & 0xFFFFu);
    const DWORD e = WAV_SetBeepFrequency(audioType, frequency);
    if (e != 0) {
        PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::SetFrequency - Audio Type: %d, ERROR err: 0x%x, hr: 0x%x\r\n",
                      audioType, e, beepError(e));
        return beepError(e);
    }
    return 0;
}

TVR_PAL_API HRESULT PALBEEPGetFrequency(DWORD audioType, WORD* frequency) {
    if (frequency == nullptr) return palStatus(kFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(beepFacility());
    const DWORD e = WAV_GetBeepFrequency(audioType, frequency);
    if (e != 0) {
        PalLogMessage(false, palErrorCode(kFacility), "PALBEEP::GetFrequency - ERROR Audio type: %d, err: 0x%x, hr: 0x%x\r\n",
                      audioType, e, beepError(e));
        return beepError(e);
    }
    PalLogMessage(false, palSuccessCode(kFacility), "PALBEEP::GetFrequency - SUCCESS freq: %d\r\n", *frequency);
    return 0;
}

// Only the second argument of the driver call comes from the caller. A failure to start is logged
// and the result stays 0.
TVR_PAL_API HRESULT PALBEEPLowBattSequenceOn(DWORD value) {
    PAL_VERIFY_INIT(beepFacility());
    logSoundError("PALBEEP::LowBattSequenceOn - ERROR err: 0x%x\r\n", WAV_StartPeriodicBeep(7, value));
    return 0;
}

TVR_PAL_API HRESULT PALBEEPLowBattSequenceOff() {
    PAL_VERIFY_INIT(beepFacility());
    logSoundError("PALBEEP::LowBattSequenceOff - ERROR err: 0x%x\r\n", WAV_StopPeriodicBeep());
    return 0;
}

// A low beep, then a high one. Each is attempted and logged by itself, so a failure of the first
// does not suppress the second.
TVR_PAL_API HRESULT PALBEEPRadioAuthenticationSuccess() {
    PAL_VERIFY_INIT(beepFacility());
    logSoundError("PALBEEP::RadioAuthenticationSuccess - ERROR err: 0x%x\r\n", WAV_LowBeep());
    logSoundError("PALBEEP::RadioAuthenticationSuccess - ERROR err: 0x%x\r\n", WAV_HiBeep());
    return 0;
}

// The same two beeps in reverse order. The order alone tells failure from success, so it must be
// kept.
TVR_PAL_API HRESULT PALBEEPRadioAuthenticationError() {
    PAL_VERIFY_INIT(beepFacility());
    logSoundError("PALBEEP::RadioAuthenticationError - ERROR err: 0x%x\r\n", WAV_HiBeep());
    logSoundError("PALBEEP::RadioAuthenticationError - ERROR err: 0x%x\r\n", WAV_LowBeep());
    return 0;
}

// Four low beeps, where the error form plays one low and one high. All four are attempted even if
// one fails.
TVR_PAL_API HRESULT PALBEEPPwrOnSelfTestSuccess() {
    PAL_VERIFY_INIT(beepFacility());
    for (int i = 0; i < 4; ++i) logSoundError("PALBEEP::PwrOnSelfTestSuccess - ERROR err: 0x%x\r\n", WAV_LowBeep());
    return 0;
}

TVR_PAL_API HRESULT PALBEEPPwrOnSelfTestError() {
    PAL_VERIFY_INIT(beepFacility());
    logSoundError("PALBEEP::PwrOnSelfTestError - ERROR err: 0x%x\r\n", WAV_LowBeep());
    logSoundError("PALBEEP::PwrOnSelfTestError - ERROR err: 0x%x\r\n", WAV_HiBeep());
    return 0;
}

// The reading beeps sound whether or not the facility is initialised.
TVR_PAL_API HRESULT PALBEEPBadRead() {
    logSoundError("PALBEEP::BadRead - ERROR err: 0x%x\r\n", WAV_ErrorBeep());
    return 0;
}

TVR_PAL_API HRESULT PALBEEPGoodRead() {
    logSoundError("PALBEEP::GoodRead - ERROR err: 0x%x\r\n", WAV_GoodReadBeep());
    return 0;
}

// The driver's result is dropped here and in PALBEEPKeyClick without a log line. Neither checks
// initialisation, so a client that has only looked up the function can call it at once.
TVR_PAL_API HRESULT PALBEEPChangeConfig() {
    WAV_ConfigurationBeep();
    return 0;
}

TVR_PAL_API HRESULT PALBEEPKeyClick() {
    WAV_Click();
    return 0;
}

// The parameter has no name because it is not used; the call only checks that the facility is
// initialised.
TVR_PAL_API HRESULT PALBEEPSetKeyClick(DWORD) {
    PAL_VERIFY_INIT(beepFacility());
    return 0;
}

TVR_PAL_API HRESULT PALBEEPGetKeyClick(DWORD* setting) {
    if (setting == nullptr) return palStatus(kFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(beepFacility());
    return 0;
}
