// CAdapterReg: the supported network adapters among the platform's
// interfaces, shared by the process through GetCAdapterRegPtr; and the
// names of the PRISM b/g radio, found once per process.
#pragma once

#include "NetRegStatus.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

enum AdapterType : int {
    ADAPTER_TYPE_ETHERNET = 1,  // "PCI\RTL81391", miniport "RTL8139"
    ADAPTER_TYPE_QUORVIX = 3,   // "Quorvix1", miniport "QUORVIX"
    ADAPTER_TYPE_PRISM_BG = 4,  // names from CAdapterNameStringsIntersilBGRadios
};

inline constexpr std::size_t NETREG_ADAPTER_DESCRIPTION_CHARS = 256;
inline constexpr std::size_t NETREG_ADAPTER_KEY_CHARS = 129;

// One adapter's description and registry key name as the arrays hold them.
using ADAPTER_DESCRIPTION = WCHAR[NETREG_ADAPTER_DESCRIPTION_CHARS];
using ADAPTER_REG_KEY = WCHAR[NETREG_ADAPTER_KEY_CHARS];

class TVR_NETREG_API CAdapterReg {
public:
    // Enumerates the adapters (GetNumberSupportAdapters): a platform failure
    // raises 0xC1F5000B.
    CAdapterReg();
    virtual ~CAdapterReg();
    CAdapterReg(const CAdapterReg&) = delete;
    CAdapterReg& operator=(const CAdapterReg&) = delete;

    // Names of a type (out: NETREG_ADAPTER_KEY_CHARS characters); false for
    // another type.
    static bool AdapterTypeToName(AdapterType type, LPWSTR out);
    static bool AdapterTypeToMiniportName(AdapterType type, LPWSTR out);

    DWORD GetAdapterCount() const;
    DWORD GetAdapterCount(AdapterType type) const;
    // The arrays, in the platform's table order; null when count is 0.
    const DWORD* GetAdapterIndexes() const;
    const AdapterType* GetAdapterTypes() const;
    const ADAPTER_DESCRIPTION* GetAdapterDescriptions() const;
    const ADAPTER_REG_KEY* GetAdapterRegKeys() const;

    // An adapter of type 3 or 4 exists.
    bool IsRadioActive() const;
    bool IsThisAdapterActive(AdapterType type) const;
    // n = GetAdapterCount(type); numbers 1..n and the key names of the
    // adapters of that type in table order; both empty when n is 0.
    void QueryThisAdapterInfo(AdapterType type, DWORD* n, std::vector<DWORD>* numbers,
                              std::vector<std::u16string>* keys) const;
    // -1 unless key is the PRISM b/g key name; else the DWORD Radio_Max_Rate
    // of HKEY_LOCAL_MACHINE\Comm\<key>\Status, 0 when it cannot be read.
    static long GetWaveLanRadioMaxRate(LPCWSTR key);

private:
    void GetNumberSupportAdapters();
    // One Ethernet adapter with index 2 in place of the platform's table
    // (a development aid, not used).
    void TemporaryInitialize();
    void add(DWORD index, AdapterType type, LPCWSTR key);

    DWORD count_ = 0;
    std::vector<DWORD> indexes_;
    std::vector<AdapterType> types_;
    std::vector<std::array<WCHAR, NETREG_ADAPTER_DESCRIPTION_CHARS>> descriptions_;
    std::vector<std::array<WCHAR, NETREG_ADAPTER_KEY_CHARS>> keys_;
};

// The process-wide adapter object: created on the first call (exceptions of
// its constructor reach the caller), one reference added per call.
TVR_NETREG_API CAdapterReg* GetCAdapterRegPtr();
// Drops one reference; the last one destroys the object.
TVR_NETREG_API void DeleteCAdapterRegPtr();

// The PRISM b/g radio's names, taken once per process from the first adapter
// of the platform's adapter list: "PCI\PRISM1" (miniport "PRISM") or
// "PCI\PRISMICB1" (miniport "PRISMICB"); both empty otherwise.
class TVR_NETREG_API CAdapterNameStringsIntersilBGRadios {
public:
    static void Initialize();
    // Initialize first, then the name (empty when there is none).
    static LPCWSTR GetMiniportNameIntBGRad();
    static LPCWSTR GetRegisterKeyStringIntBGRad();
};
