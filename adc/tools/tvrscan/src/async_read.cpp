// The asynchronous reader: a thread per handle that reads and sends the
// window messages.
#include "TVRSCAN.h"

#include "handles.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <cstring>
#include <vector>

using tvrscan::liveHandle;

namespace {

// The run and auto-read flags are shared by the thread, the caller and the
// window procedure.
DWORD load(DWORD& field) { return std::atomic_ref<DWORD>(field).load(); }
void store(DWORD& field, DWORD value) { std::atomic_ref<DWORD>(field).store(value); }

// Loops while the run flag is 1: wait for the event unless auto-read is on, read into the handle's
// own block, send the outcome to the window. SendMessageW returns only after the window procedure
// has handled the message, so the procedure can fetch the label with GetScannedDataValues and
// GetScannedDataBuffer before the next read overwrites the block.
DWORD readThread(void* parameter) {
    auto* h = static_cast<TVRSCAN_HANDLE>(parameter);
    std::vector<BYTE> buffer(h->dwAsyncBufferSize);
    TVRSCAN_READ_DATA* block = h->pReadData;
    block->pbBuffer = buffer.data();
    block->dwBufferSize = static_cast<DWORD>(buffer.size());
    block->dwBytesReturned = 0;
    // The read has no time-out to end it, so a stop depends on TVRSCAN_CancelRead to get the
    // thread out of it.
    block->dwTimeout = INFINITE;
    while (load(h->dwRunFlag) == 1) {
        // The flag is read where it matters: a caller may set it while the
        // thread waits for its first read.
        if (load(h->dwAutoRead) == 0) {
            WaitForSingleObject(h->hWaitEvent, INFINITE);
            // The event is manual-reset: left signalled, it would let the next round through
            // without a new TVRSCAN_SetWaitEvent.
            ResetEvent(h->hWaitEvent);
            if (load(h->dwRunFlag) != 1) break;  // released to stop
        }
        const HRESULT hr = TVRSCAN_SyncRead(h, block);
        // Checked again because a stop cancels the pending read; the outcome of that read is
        // dropped, not sent.
        if (load(h->dwRunFlag) != 1) break;
        if (SUCCEEDED(hr))
            SendMessageW(h->hWindow, TVRSCAN_MSG_LABEL, reinterpret_cast<WPARAM>(h), 0);
        else if (hr == TVRSCAN_E_TIMEOUT)
            SendMessageW(h->hWindow, TVRSCAN_MSG_TIMEOUT, 0, static_cast<LPARAM>(hr));
        else
            SendMessageW(h->hWindow, TVRSCAN_MSG_ERROR, 0, static_cast<LPARAM>(hr));
        if (load(h->dwAutoRead) == 0) {
            // The cancel's status goes out as an error message even when it is S_OK, so a released
            // read that finds a label gives two messages: the label, then TVRSCAN_MSG_ERROR with
            // lParam 0.
            const HRESULT cancelled = TVRSCAN_CancelRead(h, TRUE);
            if (cancelled != TVRSCAN_E_TIMEOUT)
                SendMessageW(h->hWindow, TVRSCAN_MSG_ERROR, 0, static_cast<LPARAM>(cancelled));
        }
    }
    // The buffer dies with this function, so the block must not keep pointing at it;
    // GetScannedDataBuffer then copies nothing and answers S_OK.
    block->pbBuffer = nullptr;
    block->dwBufferSize = 0;
    return 0;
}

}  // namespace

TVR_EXPORT HRESULT TVRSCAN_WinAsyncRead(TVRSCAN_HANDLE h, HWND window, DWORD bufferSize) {
    if (!liveHandle(h)) return E_HANDLE;
    // One read thread per handle.
    if (h->hReadThread != nullptr) return E_FAIL;
    h->hWindow = window;
    h->dwAsyncBufferSize = bufferSize;
    if (h->hWaitEvent == nullptr) h->hWaitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h->hWaitEvent == nullptr) return E_FAIL;
    // Both flags are set before the thread exists, since its first act in the loop is to test
    // them. Auto-read starts at 0, so a caller turns it on after this call, not before.
    store(h->dwRunFlag, 1);
    store(h->dwAutoRead, 0);
    DWORD id = 0;
    h->hReadThread = CreateThread(nullptr, 0, readThread, h, 0, &id);
    if (h->hReadThread == nullptr) {
        store(h->dwRunFlag, 0);
        return E_FAIL;
    }
    h->dwThreadId = id;
    return S_OK;
}

TVR_EXPORT HRESULT TVRSCAN_SetWaitEvent(TVRSCAN_HANDLE h) {
    if (!liveHandle(h)) return E_HANDLE;
    if (h->hWaitEvent == nullptr) return E_FAIL;
    SetEvent(h->hWaitEvent);
    return S_OK;
}

TVR_EXPORT HRESULT TVRSCAN_SetAutoReadFlag(TVRSCAN_HANDLE h, DWORD flag) {
    if (!liveHandle(h)) return E_HANDLE;
    // Only 1 turns auto-read on; a flag of 2, say, is stored as 0.
    store(h->dwAutoRead, flag == 1 ? 1 : 0);
    return S_OK;
}

TVR_EXPORT HRESULT TVRSCAN_WinStopReading(TVRSCAN_HANDLE h) {
    if (!liveHandle(h)) return E_HANDLE;
    // The flag is cleared before the event is set, so a thread released from its wait finds it 0
    // and leaves. The cancel then ends a read in progress. This call does not wait for the thread;
    // TVRSCAN_Close does.
    store(h->dwRunFlag, 0);
    if (h->hWaitEvent != nullptr) SetEvent(h->hWaitEvent);
    return TVRSCAN_CancelRead(h, TRUE);
}

TVR_EXPORT HRESULT GetScannedDataValues(TVRSCAN_HANDLE h, DWORD* length, DWORD* symbology, DWORD* dataType) {
    if (!liveHandle(h)) return E_HANDLE;
    if (length == nullptr || symbology == nullptr || dataType == nullptr) return E_POINTER;
    *length = h->pReadData->dwBytesReturned;
    *symbology = h->pReadData->eSymbology;
    *dataType = h->pReadData->eDataType;
    return S_OK;
}

TVR_EXPORT HRESULT GetScannedDataBuffer(TVRSCAN_HANDLE h, BYTE* destination) {
    if (!liveHandle(h)) return E_HANDLE;
    const TVRSCAN_READ_DATA* block = h->pReadData;
    // Copies the smaller of the two sizes: 300 bytes reported for a 256-byte buffer gives 256. The
    // destination needs room for that many.
    const DWORD n = block->dwBytesReturned <= block->dwBufferSize ? block->dwBytesReturned : block->dwBufferSize;
    if (n == 0 || block->pbBuffer == nullptr) return S_OK;
    if (destination == nullptr) return E_POINTER;
    std::memcpy(destination, block->pbBuffer, n);
    return S_OK;
}
