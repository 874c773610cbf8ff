// IMibNxLMan: the interface-description class of the settings router. It
// walks the interface table of the device's own agent.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/oleauto.h"

// {609E1925-CF4B-11D2-A58E-00C04F8F3EBB} "AtlApply.MibNxLMan"
inline constexpr CLSID CLSID_MibNxLMan = {0x609E1925, 0xCF4B, 0x11D2, {0xA5, 0x8E, 0x00, 0xC0, 0x4F, 0x8F, 0x3E, 0xBB}};
// {609E1924-CF4B-11D2-A58E-00C04F8F3EBB}
inline constexpr IID IID_IMibNxLMan = {0x609E1924, 0xCF4B, 0x11D2, {0xA5, 0x8E, 0x00, 0xC0, 0x4F, 0x8F, 0x3E, 0xBB}};

struct IMibNxLMan : IUnknown {
    // The descriptions (ifDescr.n) of the agent's interfaces joined by "|"
    // as a new BSTR, at most 1023 characters (only whole descriptions), and
    // the interface count (ifNumber).
    virtual HRESULT GetDescrTable(BSTR* pbstrDescTable, LONG* pCnt) = 0;

protected:
    ~IMibNxLMan() = default;
};
