// The PRISM b/g radio's driver settings.
#include "CIntersilReg.h"

#include "netreg_internal.h"

#include <algorithm>

namespace {
// Ends in a backslash because Initialize appends the instance name directly.
constexpr char16_t kInstanceRoot[] = u"Drivers\\Builtin\\PCI\\Instance\\";
}

// Builds the path that the getters and setters below use, so it has to run before them. The first
// four characters are dropped without being compared: "PCI\ABC1" gives "ABC1". A null key, or one
// of four characters or fewer, leaves just the root.
void CIntersilReg::Initialize(LPCWSTR key) {
    std::u16string name = key != nullptr ? key : u"";
    // The key name without its "PCI\".
    name.erase(0, std::min<std::size_t>(4, name.size()));
    path_ = kInstanceRoot + name;
}

// Throw mode is off, so failures come back as codes. A missing key and an unreadable value both
// give NETREG_E_FAIL, and the caller's value is changed only on success.
HRESULT CIntersilReg::getDword(LPCWSTR name, DWORD* value) {
    if (value == nullptr) return NETREG_E_FAIL;
    CVqeRegistry registry;
    registry.SetThrowMode(false);
    bool found = false;
    registry.Open(HKEY_LOCAL_MACHINE, path_.c_str(), &found);
    DWORD v = 0;
    if (!found || registry.QueryValue(name, &v) != 0) return NETREG_E_FAIL;
    *value = v;
    return 0;
}

// Uses Create where getDword uses Open, so a write does not rely on the key being there already.
// The value is written only if Create returned 0.
HRESULT CIntersilReg::setDword(LPCWSTR name, DWORD value) {
    CVqeRegistry registry;
    registry.SetThrowMode(false);
    if (registry.Create(HKEY_LOCAL_MACHINE, path_.c_str()) != 0 || registry.SetValue(name, value) != 0)
        return NETREG_E_FAIL;
    return 0;
}

// size counts characters, not bytes, and must be at least 1. A missing key is reported as
// NETREG_E_FAIL before any query is made.
HRESULT CIntersilReg::getText(LPCWSTR name, LPWSTR text, DWORD size) {
    if (text == nullptr || size == 0) return NETREG_E_FAIL;
    CVqeRegistry registry;
    registry.SetThrowMode(false);
    bool found = false;
    registry.Open(HKEY_LOCAL_MACHINE, path_.c_str(), &found);
    if (!found || registry.QueryValue(name, text, size) != 0) return NETREG_E_FAIL;
    return 0;
}

// Null is refused, but an empty text is passed on and stored like any other.
HRESULT CIntersilReg::setText(LPCWSTR name, LPCWSTR text) {
    if (text == nullptr) return NETREG_E_FAIL;
    CVqeRegistry registry;
    registry.SetThrowMode(false);
    if (registry.Create(HKEY_LOCAL_MACHINE, path_.c_str()) != 0 || registry.SetValue(name, text) != 0)
        return NETREG_E_FAIL;
    return 0;
}

// From here on each pair only binds a value name to the helpers above. Numbers are stored as
// given, with no range check.
HRESULT CIntersilReg::GetTransmitRate(DWORD* value) { return getDword(u"DataRate", value); }
HRESULT CIntersilReg::SetTransmitRate(DWORD value) { return setDword(u"DataRate", value); }
HRESULT CIntersilReg::GetRTSThreshold(DWORD* value) { return getDword(u"RTSThresh", value); }
HRESULT CIntersilReg::SetRTSThreshold(DWORD value) { return setDword(u"RTSThresh", value); }
HRESULT CIntersilReg::GetAPDensity(DWORD* value) { return getDword(u"APDensity", value); }
HRESULT CIntersilReg::SetAPDensity(DWORD value) { return setDword(u"APDensity", value); }
HRESULT CIntersilReg::GetPowerManagementMode(DWORD* value) { return getDword(u"PSMode", value); }
HRESULT CIntersilReg::SetPowerManagementMode(DWORD value) { return setDword(u"PSMode", value); }
HRESULT CIntersilReg::GetListenInterval(DWORD* value) { return getDword(u"ListenInterval", value); }
HRESULT CIntersilReg::SetListenInterval(DWORD value) { return setDword(u"ListenInterval", value); }
// The text getters hand the caller's buffer and its size straight to getText, so its limits apply.
HRESULT CIntersilReg::GetStationName(LPWSTR text, DWORD size) { return getText(u"StationName", text, size); }
HRESULT CIntersilReg::SetStationName(LPCWSTR text) { return setText(u"StationName", text); }
HRESULT CIntersilReg::GetCountryCode(LPWSTR text, DWORD size) { return getText(u"CountryCode", text, size); }
HRESULT CIntersilReg::SetCountryCode(LPCWSTR text) { return setText(u"CountryCode", text); }
