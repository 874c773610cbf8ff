/*
 * Provides logging, registry access under HKLM, named calls into the platform library, and
 * conversion between variable bindings and plain values. The registry functions go through
 * withKey, which opens the key, runs one step, closes the key and turns a Win32 error into a log
 * line and status 13. Both log functions format their text in logFormatted, but only UnitLog
 * chooses the event code from the wording. IntegerValue and OctetValue answer false for a value of
 * another type and then leave the output as it was.
 */
#include "UnitSupport.h"

#include "SubAgentUnicode.h"
#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpValues.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

LONG logFormatted(DWORD code, const char* format, std::va_list args) {
    // The text is logged as it was formatted here, never formatted again.
    std::string text = tvr::str::vformatNarrow(format, args);
    if (text.size() > 1023) text.resize(1023);
    TVRLogString(code, "%s", text.c_str());
    return 0;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text at p begins with the lower-case word, in any case.
bool startsWithWord(const char* p, std::string_view word) {
    for (const char w : word) {
        if (lowerAscii(*p) != w) return false;  // also at the text's end
        ++p;
    }
    return true;
}

// One pass over the text: every GET logs, so the words are looked for only
// where their first letter stands.
bool isFailureText(const char* format) {
    // A word counts wherever it begins, also inside a longer one: "errorless" is a failure text.
    // "Unrecognized" is not, since the phrase sought starts with "not ".
    for (const char* p = format; *p != 0; ++p) {
        switch (lowerAscii(*p)) {
        case 'e':
            if (startsWithWord(p, "error") || startsWithWord(p, "exception")) return true;
            break;
        case 'i':
            if (startsWithWord(p, "invalid")) return true;
            break;
        case 'n':
            if (startsWithWord(p, "not recognized")) return true;
            break;
        default: break;
        }
    }
    return false;
}

// Opens HKLM\subkey (never creating it) and runs the step on the key.
template <class Step>
tvr_SnmpStatus withKey(const char16_t* subkey, const char16_t* name, REGSAM access, const char* what, Step step) {
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, access, &key);
    if (e == ERROR_SUCCESS) {
        // The key is closed whatever code the step returns, so a step must not keep the handle. It
        // reports failure by its return value; an exception would skip RegCloseKey.
        e = step(key);
        RegCloseKey(key);
    }
    if (e == ERROR_SUCCESS) return 0;
    UnitSubAgentLog(nullptr, kUnitError, "%s - ERROR registry %s\\%s err: %d\r\n", what,
                    tvr::str::toUtf8(subkey).c_str(), tvr::str::toUtf8(name).c_str(), static_cast<int>(e));
    return 13;
}

}  // namespace

LONG UnitSubAgentLog(CUnitSubAgentAccess*, DWORD code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    logFormatted(code, format, args);
    va_end(args);
    return 0;
}

LONG UnitLog(CUnitSubAgentAccess*, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The format is searched, not the finished text: the word "error" arriving through a %s
    // argument leaves the line at kUnitInfo.
    logFormatted(isFailureText(format) ? kUnitError : kUnitInfo, format, args);
    va_end(args);
    return 0;
}

tvr_SnmpStatus RegGetDword(const char16_t* subkey, const char16_t* name, DWORD* value) {
    // Zeroed because a stored value may be shorter than four bytes. A single byte 5 then reads as
    // 5 on a little-endian device, without leftovers in the upper bytes.
    BYTE bytes[4] = {};
    const tvr_SnmpStatus status = RegGetByte(subkey, name, bytes, sizeof bytes);
    // On failure the caller's variable is not written.
    if (status == 0) std::memcpy(value, bytes, 4);
    return status;
}

// The stored type is not compared, so REG_DWORD and REG_BINARY values are read alike, and the
// length found is not returned. A value longer than size makes the query fail with
// ERROR_MORE_DATA, which the caller sees as 13; a shorter one leaves the rest of the buffer as it
// was.
tvr_SnmpStatus RegGetByte(const char16_t* subkey, const char16_t* name, BYTE* buffer, DWORD size) {
    return withKey(subkey, name, KEY_READ, "RegGet", [&](HKEY key) {
        DWORD type = 0;
        DWORD length = size;
        return RegQueryValueExW(key, name, nullptr, &type, buffer, &length);
    });
}

tvr_SnmpStatus RegSetDword(const char16_t* subkey, const char16_t* name, DWORD value) {
    return withKey(subkey, name, KEY_WRITE, "RegSetDword", [&](HKEY key) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    });
}

tvr_SnmpStatus RegSetByte(const char16_t* subkey, const char16_t* name, const BYTE* bytes, DWORD count) {
    return withKey(subkey, name, KEY_WRITE, "RegSetByte",
                   [&](HKEY key) { return RegSetValueExW(key, name, 0, REG_BINARY, bytes, count); });
}

namespace unitpal {
// Each wrapper passes its own name as text and returns the HRESULT unchanged. The compiler does
// not check that text, so a misspelt name shows only at run time.
HRESULT PALBEEPGetVolume(DWORD* volume) { return CallPal(u"PALBEEPGetVolume", volume); }
HRESULT PALBEEPGetKeyClick(DWORD* setting) { return CallPal(u"PALBEEPGetKeyClick", setting); }
HRESULT PALPWRGetAutoShutoff(DWORD* setting) { return CallPal(u"PALPWRGetAutoShutoff", setting); }
HRESULT PALPWRGetBacklightTimeout(DWORD* seconds) { return CallPal(u"PALPWRGetBacklightTimeout", seconds); }
HRESULT PALKEYGetType(DWORD* type) { return CallPal(u"PALKEYGetType", type); }
HRESULT PALKEYCapsLockOn() { return CallPal(u"PALKEYCapsLockOn"); }
HRESULT PALKEYCapsLockOff() { return CallPal(u"PALKEYCapsLockOff"); }
HRESULT PALDISPGetContrast(DWORD* setting) { return CallPal(u"PALDISPGetContrast", setting); }
HRESULT PALDISPGetBacklightState(DWORD* state) { return CallPal(u"PALDISPGetBacklightState", state); }
HRESULT PALDISPHeaterEnable() { return CallPal(u"PALDISPHeaterEnable"); }
HRESULT PALDISPHeaterDisable() { return CallPal(u"PALDISPHeaterDisable"); }
HRESULT PALDISPIsHeaterInstalled() { return CallPal(u"PALDISPIsHeaterInstalled"); }
HRESULT PALDISPIsHeaterEnabled() { return CallPal(u"PALDISPIsHeaterEnabled"); }
}  // namespace unitpal

bool IntegerValue(const tvr_SnmpVarBind& vb, LONG& value) {
    const tvr_SnmpVar* var = vb.getVar();
    // Type code and class must both fit. A counter holding 7 is refused here even though its
    // number would do as an integer.
    if (var == nullptr || var->getType() != SNMP_TYPE_INTEGER) return false;
    const auto* number = dynamic_cast<const tvr_SnmpInt32*>(var);
    if (number == nullptr) return false;
    value = number->getValue();
    return true;
}

bool OctetValue(const tvr_SnmpVarBind& vb, std::string& octets) {
    const tvr_SnmpVar* var = vb.getVar();
    if (var == nullptr || var->getType() != SNMP_TYPE_OCTET_STRING) return false;
    const auto* text = dynamic_cast<const tvr_SnmpOctStr*>(var);
    if (text == nullptr) return false;
    // The length is given explicitly, so zero octets within the text are kept. Whether the octets
    // form valid UTF-8 is not checked here.
    octets.assign(reinterpret_cast<const char*>(text->data()), text->getLength());
    return true;
}

std::u16string WideText(const std::string& octets, std::size_t keep) {
    std::u16string wide = tvr::str::fromUtf8(octets);
    // Counts UTF-16 units after the conversion, not octets: a euro sign is three octets but one
    // unit.
    if (wide.size() > keep) wide.resize(keep);
    return wide;
}

void BindText(tvr_SnmpVarBind& vb, const std::string& utf8) {
    vb.bindOctStr(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<int>(utf8.size()));
}

void BindText(tvr_SnmpVarBind& vb, const std::u16string& text) { BindText(vb, tvr::str::toUtf8(text)); }

// At most four UTF-16 units go into the log; shorter texts, the empty one included, pass whole.
std::string LogPrefix(const std::u16string& text) { return tvr::str::toUtf8(text.substr(0, 4)); }
