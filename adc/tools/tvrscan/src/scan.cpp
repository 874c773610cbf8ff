// Open, close, reads, cancel, attributes, grid, trigger and LEDs.
#include "TVRSCAN.h"

#include "handles.h"

#include "IADC.h"
#include "TVRAdcDevMgmt.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <cstring>
#include <new>

using tvrscan::liveHandle;

namespace {

constexpr DWORD kScannerEnableAttribute = 129;
// The label-broker client's "no answer within the time-out": a read whose
// time-out passed without a label.
constexpr HRESULT kNoAnswerInTime = static_cast<HRESULT>(0xC1600004);
constexpr DWORD kReadFlags = 2;  // read-ahead

// Looks at no more than limit characters, so a text without a terminator in that range returns
// limit itself. Callers take a result equal to the limit as too long.
std::size_t length(LPCWSTR text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// The common path of TVRSCAN_SyncRead and TVRSCAN_OldRead. The details start zeroed and are copied
// out whatever the status, so symbology and data type are 0 when the reader does not fill them in.
HRESULT read(TVRSCAN_HANDLE h, BYTE* buffer, DWORD size, DWORD* bytes, DWORD timeout, DWORD* symbology,
             DWORD* dataType) {
    tagTVRBarCodeDetails details{};
    details.wStructSize = 30;
    const HRESULT hr = h->pReader->Read(buffer, size, bytes, &details, timeout);
    *symbology = details.eSymbology;
    *dataType = details.eDataType;
    // Only the broker's time-out is translated; other statuses pass through unchanged. The read
    // thread and TVRSCAN_OldRead compare against the translated value.
    return hr == kNoAnswerInTime ? TVRSCAN_E_TIMEOUT : hr;
}

// Only the low byte decides: 0x100 is off, 0x101 is on.
BOOL onRule(DWORD on) { return (on & 0xFF) != 0 ? TRUE : FALSE; }

}  // namespace

// Opens the reader first, then builds the handle around it. A null device skips the name check, is
// passed on as it is and leaves szDeviceName empty. The caller's variable is written only on
// success.
TVR_EXPORT HRESULT TVRSCAN_Open(TVRSCAN_HANDLE* handle, LPCWSTR device) {
    if (handle == nullptr) return E_POINTER;
    // The name is kept in a field of 34 characters with its terminator.
    if (device != nullptr && length(device, kTvrscanNameCharacters) >= kTvrscanNameCharacters) return E_INVALIDARG;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IBarCodeReaderControl* reader = nullptr;
    const HRESULT hr = TVRDeviceOpen(device, IID_IBarCodeReaderControl, kReadFlags, reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    auto* h = new (std::nothrow) TVRSCAN_HANDLE_DATA{};
    auto* block = new (std::nothrow) TVRSCAN_READ_DATA{};
    // Either allocation may have failed; deleting a null pointer does nothing, so both are simply
    // deleted. The reader is already open and has to be closed here, as no handle will own it.
    if (h == nullptr || block == nullptr) {
        delete h;
        delete block;
        IUnknown* object = reader;
        TVRDeviceClose(&object);
        return E_OUTOFMEMORY;
    }
    h->pReader = reader;
    h->pReadData = block;
    // Copies no terminator: at most 33 characters go into the 34, and the zeroed structure
    // supplies the rest.
    if (device != nullptr) std::memcpy(h->szDeviceName, device, length(device, kTvrscanNameCharacters) * 2);
    // Registered once the handle is complete, because from here on the other functions accept it.
    tvrscan::addHandle(h);
    *handle = h;
    return S_OK;
}

TVR_EXPORT HRESULT TVRSCAN_Close(TVRSCAN_HANDLE h) {
    if (!liveHandle(h)) return E_HANDLE;
    // A read thread still running is stopped and waited for before the
    // handle goes: it uses the handle and its read block to the end. The
    // caller's thread runs messages the thread sends meanwhile.
    if (h->hReadThread != nullptr) {
        TVRSCAN_WinStopReading(h);
        // A thread that checked the run flag just before it was cleared
        // enters its read after the cancel: cancel again until it ends.
        while (tvr::win::waitDispatchingSent(h->hReadThread, 100) == WAIT_TIMEOUT) TVRSCAN_CancelRead(h, TRUE);
        CloseHandle(h->hReadThread);
        h->hReadThread = nullptr;
    }
    // The event goes after the thread has ended, since the thread may be waiting on it until then.
    if (h->hWaitEvent != nullptr) {
        CloseHandle(h->hWaitEvent);
        h->hWaitEvent = nullptr;
    }
    IUnknown* object = h->pReader;
    const HRESULT hr = TVRDeviceClose(&object);
    // The handle and its block are freed only when the device closed. After a failure the handle
    // is still registered and Close can be called again; the thread and event fields are null by
    // then, so those steps are skipped.
    if (SUCCEEDED(hr)) {
        tvrscan::removeHandle(h);
        delete h->pReadData;
        delete h;
    }
    return hr;
}

TVR_EXPORT HRESULT TVRSCAN_SyncRead(TVRSCAN_HANDLE h, TVRSCAN_READ_DATA* block) {
    if (!liveHandle(h)) return E_HANDLE;
    if (block == nullptr) return E_POINTER;
    return read(h, block->pbBuffer, block->dwBufferSize, &block->dwBytesReturned, block->dwTimeout,
                &block->eSymbology, &block->eDataType);
}

TVR_EXPORT HRESULT TVRSCAN_OldRead(TVRSCAN_HANDLE h, BYTE* buffer, DWORD size, DWORD* bytes, DWORD timeout,
                                   DWORD* symbology, DWORD* dataType) {
    if (!liveHandle(h)) return E_HANDLE;
    if (bytes == nullptr || symbology == nullptr || dataType == nullptr) return E_POINTER;
    const HRESULT hr = read(h, buffer, size, bytes, timeout, symbology, dataType);
    // Here a time-out counts as success, so the caller tells it from a label by the byte count.
    return hr == TVRSCAN_E_TIMEOUT ? S_OK : hr;
}

TVR_EXPORT HRESULT TVRSCAN_CancelRead(TVRSCAN_HANDLE h, BOOL flush) {
    if (!liveHandle(h)) return E_HANDLE;
    WORD messages = 0;
    DWORD bytes = 0;
    const HRESULT hr = h->pReader->CancelReadRequest(flush, &messages, &bytes);
    // The counts are stored whatever the status, and are 0 when the reader reports none. Each
    // cancel overwrites those of the one before, including the cancels made by the read thread and
    // by Close.
    h->wMessagesDiscarded = messages;
    h->dwBytesDiscarded = bytes;
    return hr;
}

TVR_EXPORT HRESULT TVRSCAN_GetAttribute(TVRSCAN_HANDLE h, DWORD attribute, BYTE* buffer, DWORD size) {
    if (!liveHandle(h)) return E_HANDLE;
    return h->pReader->QueryAttribute(attribute, buffer, size);
}

TVR_EXPORT HRESULT TVRSCAN_SetAttribute(TVRSCAN_HANDLE h, DWORD attribute, BYTE* buffer, DWORD size) {
    if (!liveHandle(h)) return E_HANDLE;
    return h->pReader->SetAttribute(attribute, buffer, size);
}

TVR_EXPORT HRESULT TVRSCAN_SetScannerEnable(TVRSCAN_HANDLE h, BOOL enable) {
    if (!liveHandle(h)) return E_HANDLE;
    // The attribute travels as a four-byte number, and every nonzero enable is brought to 1.
    DWORD value = enable != 0 ? 1 : 0;
    return h->pReader->SetAttribute(kScannerEnableAttribute, reinterpret_cast<BYTE*>(&value), sizeof(value));
}

TVR_EXPORT HRESULT TVRSCAN_GetScannerEnable(TVRSCAN_HANDLE h, BOOL* enable) {
    if (!liveHandle(h)) return E_HANDLE;
    if (enable == nullptr) return E_POINTER;
    DWORD value = 0;
    const HRESULT hr = h->pReader->QueryAttribute(kScannerEnableAttribute, reinterpret_cast<BYTE*>(&value),
                                                  sizeof(value));
    // After a failure the caller's variable keeps its old value.
    if (SUCCEEDED(hr)) *enable = value != 0 ? TRUE : FALSE;
    return hr;
}

TVR_EXPORT HRESULT TVRSCAN_SetScannerFilterGrid(TVRSCAN_HANDLE h, LPCWSTR grid) {
    if (!liveHandle(h)) return E_HANDLE;
    if (grid == nullptr) return E_POINTER;
    // The record holds 240 characters with the terminator.
    const std::size_t n = length(grid, kTvrscanGridCharacters);
    // At most 239 characters pass, which leaves the last of the 240 for the terminator that the
    // zeroed record provides.
    if (n >= kTvrscanGridCharacters) return E_INVALIDARG;
    ReadFilterBuffer record{};
    // Counts characters without the terminator, while the size passed below is always that of the
    // whole record, 2 + 240 * 2 = 482 bytes.
    record.wLength = static_cast<std::uint16_t>(n);
    std::memcpy(record.szGrid, grid, n * 2);
    return h->pReader->SetAttribute(TVR_ATTR_READFILTER, reinterpret_cast<BYTE*>(&record), sizeof(record));
}

// The returned length is counted from the text in the record, not taken from wLength. The count
// stops at 239, so the terminator lands at grid[239] at the latest. The parameter named length
// hides the helper function, hence the :: in its call.
TVR_EXPORT HRESULT TVRSCAN_GetScannerFilterGrid(TVRSCAN_HANDLE h, LPWSTR grid, DWORD* length) {
    if (!liveHandle(h)) return E_HANDLE;
    if (grid == nullptr || length == nullptr) return E_POINTER;
    ReadFilterBuffer record{};
    const HRESULT hr = h->pReader->QueryAttribute(TVR_ATTR_READFILTER, reinterpret_cast<BYTE*>(&record),
                                                  sizeof(record));
    if (FAILED(hr)) return hr;
    // Never past the record, whatever its length field says.
    const std::size_t n = ::length(record.szGrid, kTvrscanGridCharacters - 1);
    std::memcpy(grid, record.szGrid, n * 2);
    grid[n] = 0;
    *length = static_cast<DWORD>(n);
    return hr;
}

// Takes a device name, not a handle: it opens the device for this one call and closes it again.
// The caller gets the status of the failed open or else that of the trigger.
TVR_EXPORT HRESULT TVRSCAN_SetTriggerScanner(LPCWSTR device, DWORD on) {
    TVRSCAN_HANDLE h = nullptr;
    const HRESULT opened = TVRSCAN_Open(&h, device);
    if (FAILED(opened)) return opened;
    const HRESULT hr = h->pReader->TriggerScanner(onRule(on));
    TVRSCAN_Close(h);
    return hr;
}

TVR_EXPORT HRESULT TVRSCAN_SetDataLED(TVRSCAN_HANDLE h, DWORD on) {
    if (!liveHandle(h)) return E_HANDLE;
    return h->pReader->ControlLED(TVR_BARCODE_LASER_DATA_VALID_LED, onRule(on));
}

TVR_EXPORT HRESULT TVRSCAN_SetReadLED(TVRSCAN_HANDLE h, DWORD on) {
    if (!liveHandle(h)) return E_HANDLE;
    return h->pReader->ControlLED(TVR_BARCODE_LASER_GOOD_READ_LED, onRule(on));
}
