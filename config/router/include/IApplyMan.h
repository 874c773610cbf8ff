// IApplyMan: the settings router's interface. A settings path, a value-type
// name and a value cross it as text; every call is synchronous and returns
// a status (negative is failure).
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/oleauto.h"

// {B12CD332-AF57-11D2-A541-00C04F8F3EBB} "AtlApply.ApplyMan"
inline constexpr CLSID CLSID_ApplyMan = {0xB12CD332, 0xAF57, 0x11D2, {0xA5, 0x41, 0x00, 0xC0, 0x4F, 0x8F, 0x3E, 0xBB}};
// {B12CD331-AF57-11D2-A541-00C04F8F3EBB}
inline constexpr IID IID_IApplyMan = {0xB12CD331, 0xAF57, 0x11D2, {0xA5, 0x41, 0x00, 0xC0, 0x4F, 0x8F, 0x3E, 0xBB}};

// Text arguments are read as NUL-terminated UTF-16 strings (a BSTR length
// prefix is never consulted, so plain wide strings may be passed). A value
// returned through psValue is a new BSTR that the caller frees.
struct IApplyMan : IUnknown {
    virtual HRESULT SnmpSet(BSTR sOID, BSTR sType, BSTR sValue) = 0;
    virtual HRESULT SnmpGet(BSTR sOID, BSTR sType, BSTR* psValue) = 0;
    virtual HRESULT SnmpSetEncrypted(BSTR sOID, BSTR sType, BSTR sValue) = 0;
    virtual HRESULT SnmpGetEncrypted(BSTR sOID, BSTR sType, BSTR* psValue) = 0;
    // oids and types: count texts; values: count pointers to BSTR slots;
    // status: count pointers to result slots.
    virtual HRESULT SnmpGetList(BSTR* oids, BSTR* types, BSTR** values, LONG** status, LONG count) = 0;
    // Three arrays of count texts; reserved is ignored.
    virtual HRESULT SnmpSetList(BSTR* oids, BSTR* types, BSTR* values, LONG reserved, LONG count) = 0;

protected:
    ~IApplyMan() = default;
};
