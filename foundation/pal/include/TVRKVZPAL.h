// TVRKVZPAL: the platform abstraction library. One way for drivers,
// services and tools to drive the beeper, display, keypad, LEDs, power
// settings, serial-port hardware trigger, idle timer and device
// information. Clients never link it: they look its plain C exports up by
// name through LoadKVZPAL. Every function returns a status code; none raises.
#pragma once

#include "tvr/platform/types.h"

#ifndef TVR_PAL_API
// C linkage keeps the exported names unmangled, so a lookup by the plain function name finds them.
// Default visibility keeps them exported even where the rest of the library is built with hidden
// symbols.
#define TVR_PAL_API extern "C" __attribute__((visibility("default")))
#endif

// Facilities: the facility field of each family's status and log codes.
inline constexpr DWORD PAL_FAC_BEEP = 0x3EB;
// The facilities all fit in ten bits. Shifted left by 16 they end at bit 25, clear of the severity
// bits 30 and 31 that the helpers below set.
inline constexpr DWORD PAL_FAC_LED = 0x3EC;
inline constexpr DWORD PAL_FAC_KEY = 0x3ED;
inline constexpr DWORD PAL_FAC_DISP = 0x3EE;
inline constexpr DWORD PAL_FAC_PWR = 0x3EF;
inline constexpr DWORD PAL_FAC_MFGOPT = 0x3F0;
inline constexpr DWORD PAL_FAC_SYSIO = 0x3F1;
inline constexpr DWORD PAL_FAC_VIB = 0x3F7;
inline constexpr DWORD PAL_FAC_COMXPWR = 0x3FA;

// Builds a failure status: top bit set, facility from bit 16, code in the low 16 bits. Facility
// 0x3EB with code 3 gives 0x83EB0003. The mask keeps a larger code from spilling into the facility
// field.
constexpr HRESULT palStatus(DWORD facility, DWORD code) {
    return static_cast<HRESULT>(0x80000000u | (facility << 16) | (code & 0xFFFFu));
}
// The three log codes differ only in their two top bits: 01 for information, 11 for errors, 00 for
// success. For the beeper they are 0x43EB0000, 0xC3EB0000 and 0x03EB0000. The low 16 bits stay
// zero, so a family has one code per severity and the message text carries the detail.
constexpr DWORD palInfoCode(DWORD facility) { return 0x40000000u | (facility << 16); }
constexpr DWORD palErrorCode(DWORD facility) { return 0xC0000000u | (facility << 16); }
constexpr DWORD palSuccessCode(DWORD facility) { return facility << 16; }

// Codes common to the families: OR'ed with 0x80000000 | facility << 16.
inline constexpr DWORD PAL_E_NOT_INITIALIZED = 1;
// The getters of the beeper and the display test for a null output before they test
// initialisation, so a null pointer gives this code in either state, 0x83EB0002 for the beeper.
inline constexpr DWORD PAL_E_NULL_OUTPUT = 2;

// Codes 1 and 2 belong to the common errors above, so a family's own codes start at 3. This one is
// 0x83EB0003, the answer to a volume setting outside 0-4, 8 and 9.
inline constexpr HRESULT PALBEEP_E_INVALID_SETTING = palStatus(PAL_FAC_BEEP, 3);

// The numbers below become the low half of a returned status, here 0x83EF0003. Clients reach the
// library at run time, so renumbering one changes what an already built client receives.
inline constexpr HRESULT PALPWR_E_SET_USER_IDLE = palStatus(PAL_FAC_PWR, 0x03);
inline constexpr HRESULT PALPWR_E_SET_SYSTEM_IDLE = palStatus(PAL_FAC_PWR, 0x04);
inline constexpr HRESULT PALPWR_E_SET_SUSPEND = palStatus(PAL_FAC_PWR, 0x05);
inline constexpr HRESULT PALPWR_E_READ_BACKLIGHT_TIMEOUT = palStatus(PAL_FAC_PWR, 0x09);
inline constexpr HRESULT PALPWR_E_BACKLIGHT_EVENT_CREATE = palStatus(PAL_FAC_PWR, 0x0A);
inline constexpr HRESULT PALPWR_E_RELOAD_EVENT_CREATE = palStatus(PAL_FAC_PWR, 0x0B);
inline constexpr HRESULT PALPWR_E_NO_BACKLIGHT_EVENT = palStatus(PAL_FAC_PWR, 0x0C);
inline constexpr HRESULT PALPWR_E_NO_RELOAD_EVENT = palStatus(PAL_FAC_PWR, 0x0D);
inline constexpr HRESULT PALPWR_E_SET_BACKLIGHT_EVENT = palStatus(PAL_FAC_PWR, 0x0E);
inline constexpr HRESULT PALPWR_E_SET_RELOAD_EVENT = palStatus(PAL_FAC_PWR, 0x0F);
inline constexpr HRESULT PALPWR_E_INVALID_BACKLIGHT_TIMEOUT = palStatus(PAL_FAC_PWR, 0x10);
inline constexpr HRESULT PALPWR_E_INVALID_SHUTOFF = palStatus(PAL_FAC_PWR, 0x11);
inline constexpr HRESULT PALPWR_E_INVALID_BATTERY = palStatus(PAL_FAC_PWR, 0x12);

// The record exchanged with the scan-manager driver (8 bytes).
struct HwTriggerRecord {
    // Reading a trigger sets this to 0 before the driver is opened, so a failed read leaves it 0.
    DWORD fEnable;
    // Selects the port in both directions. The caller fills it in before a read as well as before
    // a write.
    DWORD portId;
};
// The size of the record is passed to the driver as the buffer length, and a read is accepted only
// when exactly that many bytes come back. A new field or padding would break the exchange, so it
// stops the build here.
static_assert(sizeof(HwTriggerRecord) == 8);

// Setting sends a record as input and receives a four-byte status. Getting has no input buffer:
// the port number travels in the output record, which the driver then fills in.
inline constexpr DWORD IOCTL_SCM_SET_HW_TRIGGER = 0x91010018;
inline constexpr DWORD IOCTL_SCM_GET_HW_TRIGGER = 0x9101001C;

// Library-wide.
TVR_PAL_API HRESULT _InitializeKVZRegistry();
TVR_PAL_API HRESULT DllRegisterServer();
TVR_PAL_API HRESULT DllUnregisterServer();

// Beeper.
TVR_PAL_API HRESULT PALBEEPInit();
TVR_PAL_API HRESULT PALBEEPTerm();
// Stepping down stops at level 1, so level 0 is reached only by asking for it.
TVR_PAL_API HRESULT PALBEEPSetVolume(int setting);  // 0-4 level, 8 down, 9 up
// The output is written only when the driver answers; after an error it keeps the caller's value.
TVR_PAL_API HRESULT PALBEEPGetVolume(DWORD* level);
TVR_PAL_API HRESULT PALBEEPSetDuration(DWORD audioType, DWORD duration);
TVR_PAL_API HRESULT PALBEEPGetDuration(DWORD audioType, WORD* duration);
TVR_PAL_API HRESULT PALBEEPSetFrequency(DWORD audioType, DWORD frequency);
TVR_PAL_API HRESULT PALBEEPGetFrequency(DWORD audioType, WORD* frequency);
// A driver failure here is logged and not returned, as with the other functions that sound a beep.
// Their status does not tell whether the beep was heard.
TVR_PAL_API HRESULT PALBEEPLowBattSequenceOn(DWORD value);
TVR_PAL_API HRESULT PALBEEPLowBattSequenceOff();
TVR_PAL_API HRESULT PALBEEPRadioAuthenticationSuccess();
TVR_PAL_API HRESULT PALBEEPRadioAuthenticationError();
TVR_PAL_API HRESULT PALBEEPPwrOnSelfTestSuccess();
TVR_PAL_API HRESULT PALBEEPPwrOnSelfTestError();
// This and the next three are the functions that BindPalBeepFunctions looks up by name. The loader
// casts the raw address to a function without parameters that returns HRESULT, and nothing checks
// the match, so the names and signatures must change together with the loader.
TVR_PAL_API HRESULT PALBEEPBadRead();
TVR_PAL_API HRESULT PALBEEPGoodRead();
TVR_PAL_API HRESULT PALBEEPChangeConfig();
TVR_PAL_API HRESULT PALBEEPKeyClick();
TVR_PAL_API HRESULT PALBEEPSetKeyClick(DWORD setting);  // accepted without effect
TVR_PAL_API HRESULT PALBEEPGetKeyClick(DWORD* setting);

// Display.
TVR_PAL_API HRESULT PALDISPInit();
TVR_PAL_API HRESULT PALDISPTerm();
// The value is the screen's colour depth in bits per pixel.
TVR_PAL_API HRESULT PALDISPGetDisplayType(DWORD* type);
TVR_PAL_API HRESULT PALDISPBacklightOn();
TVR_PAL_API HRESULT PALDISPBacklightOff();
TVR_PAL_API HRESULT PALDISPBacklightExtEnable();
TVR_PAL_API HRESULT PALDISPBacklightExtDisable();
// A flash blocks the caller for half a second when the light is on and a quarter of a second when
// it is off.
TVR_PAL_API HRESULT PALDISPBacklightCtrl(DWORD request);  // 0 off, 1 on, 2 flash, 3 disable, 4 enable
// Success is answered with 1, so callers must not compare the result with 0.
TVR_PAL_API HRESULT PALDISPSetBacklightLevel(DWORD level);
// Gives 1 or 2, the numbers the setter takes, or 0 for a driver value that matches neither.
TVR_PAL_API HRESULT PALDISPGetBacklightLevel(DWORD* level);
// A failed query still returns 0 and is marked by the value 0xFFFFFFFF, so callers must look at
// the output as well.
TVR_PAL_API HRESULT PALDISPGetBacklightState(DWORD* state);
// Settings 0-7 return 0 or an error status, while a step up or down returns 1.
TVR_PAL_API HRESULT PALDISPSetContrast(DWORD setting);  // 0-7, 8 down, 9 up
TVR_PAL_API HRESULT PALDISPGetContrast(DWORD* setting);
TVR_PAL_API HRESULT PALDISPHeaterEnable();
TVR_PAL_API HRESULT PALDISPHeaterDisable();
// The 0 returned here is a plain status and not a yes or no; no hardware is asked.
TVR_PAL_API HRESULT PALDISPIsHeaterInstalled();
TVR_PAL_API HRESULT PALDISPIsHeaterEnabled();

// Keypad.
TVR_PAL_API HRESULT PALKEYInit();
TVR_PAL_API HRESULT PALKEYTerm();
TVR_PAL_API HRESULT PALKEYSetType(DWORD type);
TVR_PAL_API HRESULT PALKEYGetType(DWORD* type);
TVR_PAL_API HRESULT PALKEYCapsLockOn();
TVR_PAL_API HRESULT PALKEYCapsLockOff();
TVR_PAL_API HRESULT PALKEYInitRecordScanButton();
TVR_PAL_API HRESULT PALKEYGetRecordScanButton();

// LEDs.
TVR_PAL_API HRESULT PALLEDInit();
TVR_PAL_API HRESULT PALLEDTerm();
TVR_PAL_API HRESULT PALLEDStatLampOn();
TVR_PAL_API HRESULT PALLEDStatLampOff();
TVR_PAL_API HRESULT PALLEDStatLampBlinkStart(DWORD onMs, DWORD offMs, DWORD metaCyclesOff);
TVR_PAL_API HRESULT PALLEDStatLampBlinkStop();
TVR_PAL_API HRESULT PALLEDUser1On();
TVR_PAL_API HRESULT PALLEDUser1Off();
TVR_PAL_API HRESULT PALLEDUser2On();
TVR_PAL_API HRESULT PALLEDUser2Off();

// Vibrator: the device has none.
TVR_PAL_API HRESULT PALVIBInit();
TVR_PAL_API HRESULT PALVIBOn();
TVR_PAL_API HRESULT PALVIBOff();
TVR_PAL_API HRESULT PALVIBVibrate();
TVR_PAL_API HRESULT PALVIBIsInstalled();
TVR_PAL_API HRESULT PALVIBIsEnabled();
TVR_PAL_API HRESULT PALVIBEnable();
TVR_PAL_API HRESULT PALVIBDisable();

// Scanner I/O.
TVR_PAL_API HRESULT PALSysio_Init();
TVR_PAL_API HRESULT PALSysio_Term();
TVR_PAL_API HRESULT PALSysio_Open();
TVR_PAL_API HRESULT PALSysio_Close();
TVR_PAL_API HRESULT PALSysio_GetScanLED(DWORD* on);
TVR_PAL_API HRESULT PALSysio_SetScanLED(DWORD on);
TVR_PAL_API HRESULT PALSysio_GetVibration(DWORD* value);
TVR_PAL_API HRESULT PALSysio_SetScanFlashEnable();
TVR_PAL_API HRESULT PALSysio_SetScanPower();
TVR_PAL_API HRESULT PALSysio_SetScanTrigger();
TVR_PAL_API HRESULT PALSysio_SetVibration();

// Power.
TVR_PAL_API HRESULT PALPWRInit();
TVR_PAL_API HRESULT PALPWRTerm();
TVR_PAL_API HRESULT PALPWRSetDefaultAutoShutoff();
TVR_PAL_API HRESULT PALPWRSetAutoShutoff(DWORD setting);  // 0-8
TVR_PAL_API HRESULT PALPWRGetAutoShutoff(DWORD* setting);
TVR_PAL_API HRESULT PALPWRGetBatteryLevel(DWORD battery, DWORD* level);
TVR_PAL_API HRESULT PALPWRGetBatteryPercentRemaining(DWORD battery, DWORD* percent);
TVR_PAL_API HRESULT PALPWRGetBacklightTimeout(DWORD* seconds);
TVR_PAL_API HRESULT PALPWRSetBacklightTimeout(DWORD seconds);

// Idle timer.
TVR_PAL_API HRESULT PALIdleTimer_Init();
TVR_PAL_API HRESULT PALIdleTimer_ResetSystemIdleTimer();
TVR_PAL_API HRESULT PALIdleTimer_Term();

// System information. Wide buffers: the serial number takes 13 characters,
// the operating system 16 each, the model 5, the firmware version 129 and
// the hardware configuration 17. Narrow forms write at most 64 bytes.
TVR_PAL_API HRESULT PALSysinfo_Init();
TVR_PAL_API HRESULT PALSysinfo_Term();
TVR_PAL_API HRESULT PALSysinfo_GetSystemInfo();
TVR_PAL_API HRESULT PALSysinfo_GetSystemInfoW();
TVR_PAL_API HRESULT PALSysinfo_GetSystemInfoA();
TVR_PAL_API HRESULT PALSysinfo_Reboot();
TVR_PAL_API HRESULT PALSysinfo_Shutdown();
// The name without a suffix takes a wide buffer, as the W form does; only the A form takes char. A
// lookup by name does not check this, so the pointer type declared by the client has to match.
TVR_PAL_API HRESULT PALSysinfo_GetSerialNumber(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetSerialNumberW(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetSerialNumberA(char* out);
TVR_PAL_API HRESULT PALSysinfo_GetEtherMACAddress();
TVR_PAL_API HRESULT PALSysinfo_GetEtherMACAddressW();
TVR_PAL_API HRESULT PALSysinfo_GetEtherMACAddressA();
TVR_PAL_API HRESULT PALSysinfo_GetOperatingSystem(WCHAR* platform, WCHAR* version);
TVR_PAL_API HRESULT PALSysinfo_GetOperatingSystemW(WCHAR* platform, WCHAR* version);
TVR_PAL_API HRESULT PALSysinfo_GetOperatingSystemA(char* platform, char* version);
TVR_PAL_API HRESULT PALSysinfo_GetModel(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetModelW(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetModelA(char* out);
TVR_PAL_API HRESULT PALSysinfo_GetFirmwareVersion(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetFirmwareVersionW(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetFirmwareVersionA(char* out);
TVR_PAL_API HRESULT PALSysinfo_GetHardwareConfiguration(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetHardwareConfigurationW(WCHAR* out);
TVR_PAL_API HRESULT PALSysinfo_GetHardwareConfigurationA(char* out);

inline constexpr DWORD PALSYSINFO_NARROW_MAX = 64;  // bytes a narrow form writes, NUL included
// Excludes the terminating NUL, unlike the narrow limit above: 128 characters and the NUL make the
// 129 of the wide buffer.
inline constexpr DWORD PALSYSINFO_FIRMWARE_MAX = 128;

// Serial-port power and hardware trigger.
TVR_PAL_API HRESULT PALCOMxPwr_Init();
TVR_PAL_API HRESULT PALCOMxPwr_Term();
// The port name appears only in the log. The driver is told the port through the record's portId.
TVR_PAL_API HRESULT PALCOMxPwr_SetHwTrigger(LPCWSTR portName, const HwTriggerRecord* record);
TVR_PAL_API HRESULT PALCOMxPwr_GetHwTrigger(LPCWSTR portName, HwTriggerRecord* record);

// Manufacturing options.
TVR_PAL_API HRESULT PALMFGOpt_InternalDeviceType(DWORD* type, DWORD* reserved);
TVR_PAL_API HRESULT PALMFGOpt_LoadVQERegistry();
