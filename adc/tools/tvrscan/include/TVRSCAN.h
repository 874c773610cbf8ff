// TVRSCAN: a flat function interface over the reader object for
// applications that do not use COM themselves: open a scanner by name,
// read labels synchronously or on a thread that sends window messages,
// cancel, attributes, scanner enable, data grid, trigger, LEDs, the
// configured devices and status texts. Handles are the library's own; a
// handle that is null, closed or not the library's answers E_HANDLE.
#pragma once

#include "K7PKWALPH.h"

#include "tvr/platform/module.h"
#include "tvr/platform/window.h"

#include <cstdint>

inline constexpr DWORD kTvrscanNameCharacters = 34;
inline constexpr DWORD kTvrscanGridCharacters = 240;

// Messages of the asynchronous reader (sent, not posted).
inline constexpr UINT TVRSCAN_MSG_LABEL = 0x401;    // wParam the handle, lParam 0
inline constexpr UINT TVRSCAN_MSG_TIMEOUT = 0x402;  // wParam 0, lParam 0xC1040046
inline constexpr UINT TVRSCAN_MSG_ERROR = 0x403;    // wParam 0, lParam the status

inline constexpr HRESULT TVRSCAN_E_TIMEOUT = static_cast<HRESULT>(0xC1040046);

struct TVRSCAN_READ_DATA {
    BYTE* pbBuffer;
    DWORD dwBufferSize;
    DWORD dwBytesReturned;
    DWORD dwTimeout;
    DWORD eSymbology;  // tagBarCodeSymbologyId
    DWORD eDataType;   // tagBarCodeDataType
};

struct TVRSCAN_HANDLE_DATA {
    char16_t szDeviceName[kTvrscanNameCharacters];
    IBarCodeReaderControl* pReader;
    TVRSCAN_READ_DATA* pReadData;
    HANDLE hReadThread;
    DWORD dwRunFlag;
    DWORD dwThreadId;
    HWND hWindow;
    DWORD dwAsyncBufferSize;
    HANDLE hWaitEvent;
    DWORD dwAutoRead;
    WORD wMessagesDiscarded;
    DWORD dwBytesDiscarded;
};
using TVRSCAN_HANDLE = TVRSCAN_HANDLE_DATA*;

#pragma pack(push, 1)
struct ReadFilterBuffer {
    std::uint16_t wLength;  // characters
    char16_t szGrid[kTvrscanGridCharacters];
};
#pragma pack(pop)
static_assert(sizeof(ReadFilterBuffer) == 482);

TVR_EXPORT HRESULT TVRSCAN_Open(TVRSCAN_HANDLE* handle, LPCWSTR device);
TVR_EXPORT HRESULT TVRSCAN_Close(TVRSCAN_HANDLE handle);
TVR_EXPORT HRESULT TVRSCAN_SyncRead(TVRSCAN_HANDLE handle, TVRSCAN_READ_DATA* read);
TVR_EXPORT HRESULT TVRSCAN_OldRead(TVRSCAN_HANDLE handle, BYTE* buffer, DWORD size, DWORD* bytes, DWORD timeout,
                                   DWORD* symbology, DWORD* dataType);
TVR_EXPORT HRESULT TVRSCAN_CancelRead(TVRSCAN_HANDLE handle, BOOL flush);
TVR_EXPORT HRESULT TVRSCAN_GetAttribute(TVRSCAN_HANDLE handle, DWORD attribute, BYTE* buffer, DWORD size);
TVR_EXPORT HRESULT TVRSCAN_SetAttribute(TVRSCAN_HANDLE handle, DWORD attribute, BYTE* buffer, DWORD size);
TVR_EXPORT HRESULT TVRSCAN_SetScannerEnable(TVRSCAN_HANDLE handle, BOOL enable);
TVR_EXPORT HRESULT TVRSCAN_GetScannerEnable(TVRSCAN_HANDLE handle, BOOL* enable);
// Texts of kTvrscanGridCharacters or more are refused with E_INVALIDARG.
TVR_EXPORT HRESULT TVRSCAN_SetScannerFilterGrid(TVRSCAN_HANDLE handle, LPCWSTR grid);
// grid has room for kTvrscanGridCharacters characters.
TVR_EXPORT HRESULT TVRSCAN_GetScannerFilterGrid(TVRSCAN_HANDLE handle, LPWSTR grid, DWORD* length);
TVR_EXPORT HRESULT TVRSCAN_SetTriggerScanner(LPCWSTR device, DWORD on);
TVR_EXPORT HRESULT TVRSCAN_SetDataLED(TVRSCAN_HANDLE handle, DWORD on);
TVR_EXPORT HRESULT TVRSCAN_SetReadLED(TVRSCAN_HANDLE handle, DWORD on);
// HKLM "SOFTWARE\Travenor\ADCDevices": 0, or -1 when the key or value
// cannot be read. size is in bytes for the default device, in characters
// for a device name; in: the room, out: what was written.
TVR_EXPORT int TVRSCAN_GetDefaultDevice(LPWSTR buffer, DWORD* size);
TVR_EXPORT int TVRSCAN_GetDevice(DWORD index, LPWSTR name, DWORD* size);
TVR_EXPORT int TVRSCAN_GetDeviceTotal(DWORD* count);
// The status's text through tvr50.dll's TVRMessageWithoutDisplay; text has
// room for 256 characters.
TVR_EXPORT int TVRSCAN_GetErrorString(HRESULT status, LPWSTR text);
TVR_EXPORT HRESULT TVRSCAN_WinAsyncRead(TVRSCAN_HANDLE handle, HWND window, DWORD bufferSize);
TVR_EXPORT HRESULT TVRSCAN_SetWaitEvent(TVRSCAN_HANDLE handle);
TVR_EXPORT HRESULT TVRSCAN_SetAutoReadFlag(TVRSCAN_HANDLE handle, DWORD flag);
TVR_EXPORT HRESULT TVRSCAN_WinStopReading(TVRSCAN_HANDLE handle);
TVR_EXPORT HRESULT GetScannedDataValues(TVRSCAN_HANDLE handle, DWORD* length, DWORD* symbology, DWORD* dataType);
TVR_EXPORT HRESULT GetScannedDataBuffer(TVRSCAN_HANDLE handle, BYTE* destination);

// tvr50.dll's export that TVRSCAN_GetErrorString calls.
using PFN_TVRMessageWithoutDisplay = HRESULT (*)(HRESULT status, void* arguments, DWORD language, LPWSTR text);
