// BSTR and a minimal VARIANT for in-process callers.
//
// A BSTR points at UTF-16 text that is preceded by its length in bytes (a
// 32-bit value) and followed by a NUL that the length does not count; the
// text may hold NULs of its own. A null BSTR is the empty string.
//
// The VARIANT holds empty, null, VT_I2, VT_I4, VT_UI4, VT_BOOL, VT_BSTR and
// VT_UNKNOWN; it is laid out for this process only (never stored or sent).
#pragma once

#include "tvr/platform/com.h"

#include <cstdint>

using BSTR = char16_t*;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

BSTR SysAllocString(const char16_t* text);
// length characters from text, or length NULs when text is null.
BSTR SysAllocStringLen(const char16_t* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
};

struct VARIANT {
    VARTYPE vt;
    USHORT wReserved1;
    USHORT wReserved2;
    USHORT wReserved3;
    union {
        SHORT iVal;
        LONG lVal;
        ULONG ulVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};
using VARIANTARG = VARIANT;

inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);

// VariantChangeType flag: a VT_BOOL becomes "True" or "False" instead of
// "-1" or "0".
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANT* v);
// Frees the BSTR or releases the unknown; DISP_E_BADVARTYPE (v unchanged)
// for a type outside the list.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src: a BSTR is duplicated, an unknown gains a
// reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts src to vt (VT_I4, VT_BOOL or VT_BSTR) into dest; dest may be
// src. Numbers and booleans convert among each other (true is -1, any
// number but 0 is true); text reads as a decimal number or as "True" /
// "False" (any case), with blanks around. DISP_E_TYPEMISMATCH for null,
// unknowns and text that is neither, DISP_E_OVERFLOW for a number beyond
// the target, DISP_E_BADVARTYPE for another target. dest is unchanged on
// failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
