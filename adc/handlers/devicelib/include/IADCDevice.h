// The device-handler interface that the label broker drives, its two enums,
// the records that travel through Write, and the label packet that Read
// fills. Every record is little-endian and read and written field by field.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

enum tagDeviceFlags : DWORD {
    TVR_DHDEVFLAG_NONREADAHEAD = 1,
    TVR_DHDEVFLAG_READAHEAD = 2,
    TVR_DHDEVFLAG_NODATA = 3,
    TVR_DHDEVFLAG_READ_SOLO = 4,
};

enum tagDeviceAttributes : DWORD {
    TVR_DHATTR_DEVICE_ENABLE = 1,
    TVR_DHATTR_READFILTER = 2,
    TVR_DHATTR_LAST = 64,
};

// {55F435F7-F037-42A1-A4B4-3D02246EE2B3}
inline constexpr IID IID_IADCDevice = {0x55F435F7, 0xF037, 0x42A1, {0xA4, 0xB4, 0x3D, 0x02, 0x24, 0x6E, 0xE2, 0xB3}};

struct IADCDevice : IUnknown {
    virtual HRESULT Initialize(DWORD dwPortID, DWORD dwDeviceType, LPCWSTR pszCommPort, LPCWSTR pszDeviceSubKey,
                               LPCWSTR pszPortSubKey) = 0;
    virtual HRESULT Read(WORD* pbSequenceNum, DWORD* pdwClientHandle, DWORD* pdwDataClass, BYTE* pBuffer,
                         DWORD dwBufferSize, DWORD* pnBytesReturned) = 0;
    virtual HRESULT Open(WORD wSequenceNum, tagDeviceFlags stDevFlags, DWORD* pwClientHandle) = 0;
    virtual HRESULT Close(WORD bSequenceNum, DWORD dwClientHandle) = 0;
    virtual HRESULT Write(WORD wSequenceNum, DWORD dwClientHandle, const BYTE* pWriteBuffer, DWORD dwBytesWrite,
                          BYTE* pWriteRspBuffer, DWORD dwWriteRspBufferSize, DWORD* pdwBytesReturned) = 0;
    virtual HRESULT ReadDataClass(WORD bSequenceNum, DWORD dwClientHandle, DWORD dwDataClass,
                                  LONG fDiscardQueuedData) = 0;
    virtual HRESULT CancelRequest(WORD bSequenceNum, DWORD dwClientHandle) = 0;
    virtual HRESULT SetAttribute(WORD bSequenceNum, tagDeviceAttributes eAttribID, const BYTE* pbData) = 0;
    virtual HRESULT QueryAttribute(WORD bSequenceNum, tagDeviceAttributes eAttribID, BYTE* pbBuffer,
                                   DWORD dwBufferSize, DWORD* pnBufferData) = 0;

protected:
    ~IADCDevice() = default;
};

namespace devicelib {

// Status codes shared by the handlers. The broker grows its buffer and reads
// again on kStatusBufferTooSmall.
inline constexpr HRESULT kStatusBufferTooSmall = static_cast<HRESULT>(0xC104001Bu);
inline constexpr DWORD kStatusNoRoom = 0xC1620024;        // an answer or value does not fit
inline constexpr DWORD kStatusSettingLoad = 0xC1620022;   // a DWORD setting fell back to its default
inline constexpr DWORD kStatusSettingStore = 0xC1620023;  // a DWORD setting could not be written
inline constexpr DWORD kInfoCode = 0x41620000;            // information texts of the library
inline constexpr DWORD kErrorCode = 0xC1620000;

inline DWORD readLe32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
inline void writeLe32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}

// DhWriteRequest: u32 type, u32 data length, the data.
enum DhRequestType : DWORD {
    kDhRequestTrigger = 2,
    kDhRequestKwal = 4,
    kDhRequestLed = 5,
    kDhRequestSetGoodReadLed = 6,
    kDhRequestGetGoodReadLed = 7,
    kDhRequestStatus = 12,
    kDhRequestSetScannerEnable = 13,
    kDhRequestGetScannerEnable = 14,
};
inline constexpr std::size_t kDhRequestHeader = 8;

// DhWriteResponse: u32 type, u32 data length, i32 status, up to 256 data bytes.
enum DhResponseType : DWORD {
    kDhResponseAck = 3,
    kDhResponseGoodReadLed = 8,
    kDhResponseKwal = 11,
    kDhResponseScannerEnable = 15,
};
inline constexpr std::size_t kDhResponseHeader = 12;
inline constexpr std::size_t kDhResponseMaxData = 256;

// KwalMessage: a big-endian request code, then KwalCommand records. Handlers
// look at byte 1 only.
inline constexpr BYTE kKwalSetupRead = 0x40;
inline constexpr BYTE kKwalSetupWrite = 0x41;
inline constexpr std::size_t kKwalMessageMax = 256;

// The request as the handler receives it; valid() is false when the buffer
// is shorter than its header or its length runs past the buffer.
struct DhRequestView {
    DhRequestView(const BYTE* buffer, DWORD size);
    bool valid() const { return valid_; }
    DWORD type() const { return type_; }
    const BYTE* data() const { return data_; }
    DWORD length() const { return length_; }

private:
    bool valid_ = false;
    DWORD type_ = 0;
    const BYTE* data_ = nullptr;
    DWORD length_ = 0;
};

// Writes a response into the caller's buffer, never past dwWriteRspBufferSize.
// Each writer writes only the words its answer defines; one that does not
// fit writes nothing and returns kStatusBufferTooSmall.
class DhResponseWriter {
public:
    DhResponseWriter(BYTE* buffer, DWORD size, DWORD* bytesReturned);
    // Type 3, length 4, the status.
    HRESULT acknowledge(HRESULT status);
    // Type 8 or 15 with a u32 value.
    HRESULT value(DhResponseType type, HRESULT status, DWORD v);
    // Type 11 with the KWAL response bytes (at most 256).
    HRESULT kwal(HRESULT status, const BYTE* data, DWORD length);
    // Only the status word (requests whose other words keep the caller's values).
    HRESULT statusOnly(HRESULT status);

private:
    HRESULT put(DWORD type, HRESULT status, const BYTE* data, DWORD length, DWORD lengthField);
    BYTE* buffer_;
    DWORD size_;
    DWORD* returned_;
};

}  // namespace devicelib
