// What the Unit sub-agent's object handlers share: the log helper, the
// registry helpers, the platform library calls resolved by name at each
// call, and the reading of a binding's value.
#pragma once

#include "CUnitSubAgentAccess.h"

#include "LoadKVZPAL.h"

#include <string>

// Event codes of the Unit sub-agent.
inline constexpr DWORD kUnitSuccess = 0x014B0000;
inline constexpr DWORD kUnitInfo = 0x414B0000;
inline constexpr DWORD kUnitWarning = 0x814B0000;
inline constexpr DWORD kUnitError = 0xC14B0000;

// The result of a platform call that could not be resolved.
inline constexpr HRESULT kPalNotResolved = static_cast<HRESULT>(0x80004001);

// SNMP statuses the handlers answer.
enum UnitStatus : tvr_SnmpStatus {
    kNoError = 0,
    kNoSuchName = 2,
    kGenErr = 5,
    kWrongType = 7,
    kWrongLength = 8,
    kWrongValue = 10,
    kResourceUnavailable = 13,
    kUndoFailed = 15,
    kNotWritable = 17,
    kNoSuchInstance = 129,
    kEndOfMibView = 130,
};

// Formats with the narrow printf rules into 1024 bytes and logs the text
// under the code; returns 0.
LONG UnitSubAgentLog(CUnitSubAgentAccess* access, DWORD code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with the code picked from the text: the error code for texts of
// failures ("ERROR", "Invalid", "EXCEPTION", "not recognized", in any
// case), else the information code.
LONG UnitLog(CUnitSubAgentAccess* access, const char* format, ...) __attribute__((format(printf, 2, 3)));

// HKEY_LOCAL_MACHINE\subkey, opened (never created). 0, or 13 after logging
// the system error.
tvr_SnmpStatus RegGetDword(const char16_t* subkey, const char16_t* name, DWORD* value);
tvr_SnmpStatus RegGetByte(const char16_t* subkey, const char16_t* name, BYTE* buffer, DWORD size);
tvr_SnmpStatus RegSetDword(const char16_t* subkey, const char16_t* name, DWORD value);
tvr_SnmpStatus RegSetByte(const char16_t* subkey, const char16_t* name, const BYTE* bytes, DWORD count);

// A platform function by its exported name, resolved at the time of the
// call; kPalNotResolved when the library or the name is missing.
template <class... Args>
HRESULT CallPal(const char16_t* name, Args... args) {
    HRESULT (*fn)(Args...) = nullptr;
    if (LoadKVZPAL(name, &fn) != 0 || fn == nullptr) return kPalNotResolved;
    return fn(args...);
}

// The platform functions the handlers call through small wrappers.
namespace unitpal {
HRESULT PALBEEPGetVolume(DWORD* volume);
HRESULT PALBEEPGetKeyClick(DWORD* setting);
HRESULT PALPWRGetAutoShutoff(DWORD* setting);
HRESULT PALPWRGetBacklightTimeout(DWORD* seconds);
HRESULT PALKEYGetType(DWORD* type);
HRESULT PALKEYCapsLockOn();
HRESULT PALKEYCapsLockOff();
HRESULT PALDISPGetContrast(DWORD* setting);
HRESULT PALDISPGetBacklightState(DWORD* state);
HRESULT PALDISPHeaterEnable();
HRESULT PALDISPHeaterDisable();
HRESULT PALDISPIsHeaterInstalled();
HRESULT PALDISPIsHeaterEnabled();
}  // namespace unitpal

// The binding's value as an INTEGER; false when it holds another type.
bool IntegerValue(const tvr_SnmpVarBind& vb, LONG& value);
// The binding's OCTET STRING; false when it holds another type.
bool OctetValue(const tvr_SnmpVarBind& vb, std::string& octets);
// UTF-8 octets as wide text, keeping at most `keep` characters.
std::u16string WideText(const std::string& octets, std::size_t keep);
// Binds the wide text as UTF-8 OCTET STRING.
void BindText(tvr_SnmpVarBind& vb, const std::u16string& text);
void BindText(tvr_SnmpVarBind& vb, const std::string& utf8);
// At most the first four characters of the wide text, narrow, for logs.
std::string LogPrefix(const std::u16string& text);
