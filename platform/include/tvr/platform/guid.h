// Class and interface ids: the 128-bit GUID, its braced text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and the lookup of a ProgID's class
// id in the classes root of the registry (HKCR\<ProgID>\CLSID).
#pragma once

#include "tvr/platform/types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// Writes the braced form (38 characters and a NUL); returns the characters
// written including the NUL, or 0 when capacity is below 39.
int StringFromGUID2(const GUID& guid, LPWSTR buffer, int capacity);
// Parses the braced form; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);
// The same for interface ids; CO_E_IIDSTRING for anything else.
HRESULT IIDFromString(LPCWSTR text, IID* iid);
// Braced text or a ProgID registered under HKCR; CO_E_CLASSSTRING when the
// ProgID is unknown or its CLSID value is not a class id.
HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID* clsid);
