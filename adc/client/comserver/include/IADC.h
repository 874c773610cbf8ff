// IADC: the reading interface of the reader object ("Travenor.BarCodeReader"),
// the interface IADCConnection::OpenDevice initialises.
#pragma once

#include "tvr/platform/com.h"

// {BF32EFE2-E845-11D2-BEAE-0060970791B6}
inline constexpr IID IID_IADC = {0xBF32EFE2, 0xE845, 0x11D2, {0xBE, 0xAE, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};

// tagTVRAttrib: the attribute ids IADC passes through unchanged.
inline constexpr DWORD TVR_ATTR_DEVICE_ENABLE = 1;
inline constexpr DWORD TVR_ATTR_READFILTER = 2;
inline constexpr DWORD TVR_ATTR_DI_GRID = 64;
inline constexpr DWORD TVR_MULTICLIENT_ENABLE = 67;
inline constexpr DWORD TVR_ATTR_READ_FILTER_EX = 71;

struct IADC : IUnknown {
    virtual HRESULT Initialize(LPCWSTR device, DWORD flags) = 0;
    // The label data at the start of buffer; its time stamp (16 bytes,
    // SYSTEMTIME) in time when not null.
    virtual HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesReturned, void* time, DWORD timeoutMs) = 0;
    virtual HRESULT CancelReadRequest(BOOL flush, WORD* messages, DWORD* bytes) = 0;
    virtual HRESULT SetAttribute(DWORD id, const BYTE* data, DWORD size) = 0;
    virtual HRESULT QueryAttribute(DWORD id, BYTE* buffer, DWORD size, DWORD* bytesReturned) = 0;
    virtual HRESULT Clone(void** object) = 0;
    virtual HRESULT QueryData(DWORD* totalBytes, WORD* messages, DWORD* nextSize) = 0;

protected:
    ~IADC() = default;
};
