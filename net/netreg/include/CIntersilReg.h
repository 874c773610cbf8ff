// CIntersilReg: the PRISM b/g radio's driver settings under
// HKEY_LOCAL_MACHINE\Drivers\Builtin\PCI\Instance\<key name less "PCI\">.
#pragma once

#include "NetRegStatus.h"

#include <string>

inline constexpr HRESULT NETREG_E_FAIL = static_cast<HRESULT>(0x80004005);

class TVR_NETREG_API CIntersilReg {
public:
    // Builds the driver path from the radio's key name ("PCI\PRISM1").
    void Initialize(LPCWSTR key);

    // Gets: 0, or E_FAIL when the value cannot be read. Sets create the key
    // when needed and return 0 (E_FAIL when the registry refuses).
    HRESULT GetTransmitRate(DWORD* value);  // DataRate
    HRESULT SetTransmitRate(DWORD value);
    HRESULT GetRTSThreshold(DWORD* value);  // RTSThresh
    HRESULT SetRTSThreshold(DWORD value);
    HRESULT GetAPDensity(DWORD* value);
    HRESULT SetAPDensity(DWORD value);
    HRESULT GetPowerManagementMode(DWORD* value);  // PSMode
    HRESULT SetPowerManagementMode(DWORD value);
    HRESULT GetListenInterval(DWORD* value);
    HRESULT SetListenInterval(DWORD value);
    // Strings into size characters (terminated).
    HRESULT GetStationName(LPWSTR text, DWORD size);
    HRESULT SetStationName(LPCWSTR text);
    HRESULT GetCountryCode(LPWSTR text, DWORD size);
    HRESULT SetCountryCode(LPCWSTR text);

    const std::u16string& Path() const { return path_; }

private:
    HRESULT getDword(LPCWSTR name, DWORD* value);
    HRESULT setDword(LPCWSTR name, DWORD value);
    HRESULT getText(LPCWSTR name, LPWSTR text, DWORD size);
    HRESULT setText(LPCWSTR name, LPCWSTR text);

    std::u16string path_;
};
