// IADCLabelBroker: one process's handle on one reader of the label broker
// (class LabelBrokerAPI, "Travenor.LabelBrokerAPI").
#pragma once

#include "tvr/platform/com.h"

// {A3D165D1-E893-11D2-9F18-00C04F86C055}
inline constexpr IID IID_IADCLabelBroker = {0xA3D165D1, 0xE893, 0x11D2, {0x9F, 0x18, 0x00, 0xC0, 0x4F, 0x86, 0xC0, 0x55}};

inline constexpr HRESULT LBAPI_S_ALREADY_OPEN = 0x01600001;
inline constexpr HRESULT LBAPI_E_NO_DATA = static_cast<HRESULT>(0xC1040046);       // the broker's list was empty
inline constexpr HRESULT LBAPI_E_BUFFER_SMALL = static_cast<HRESULT>(0xC104001B);  // caller's buffer too small
inline constexpr HRESULT LBAPI_E_ATTRIBUTE_68 = static_cast<HRESULT>(0xC1600005);

// Attribute ids the client maps or answers itself.
inline constexpr DWORD LBATTR_READFILTER = 2;      // a ReadFilterBuffer: u16 characters, then UTF-16 text
inline constexpr DWORD LBATTR_READ_FILTER_EX = 71;  // what the broker is asked instead: the text alone
inline constexpr DWORD LBATTR_68 = 68;

struct IADCLabelBroker : IUnknown {
    virtual HRESULT Initialize(LPCWSTR device, DWORD flags) = 0;
    // reserved is neither read nor written.
    virtual HRESULT Read(void* reserved, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeoutMs) = 0;
    virtual HRESULT Write(const BYTE* data, DWORD length, BYTE* answer, DWORD answerSize, DWORD* answerBytes,
                          DWORD timeoutMs) = 0;
    // messages and bytes may be null.
    virtual HRESULT CancelReadRequest(LONG flush, WORD* messages, DWORD* bytes) = 0;
    virtual HRESULT SetAttribute(DWORD id, const BYTE* data, DWORD size) = 0;
    virtual HRESULT QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) = 0;
    // Each out pointer may be null; reserved is not used.
    virtual HRESULT QueryData(DWORD reserved, DWORD* totalBytes, WORD* messages, DWORD* nextSize) = 0;

protected:
    ~IADCLabelBroker() = default;
};
