// The device clipboard and global memory. The clipboard's data lives in
// the display service of tvrplatd, so every process of the device sees
// the same text; only CF_UNICODETEXT is kept.
//
// Opening: one opener at a time across the device (a thread, optionally
// with its window). OpenClipboard while another thread of any process
// holds it fails with ERROR_ACCESS_DENIED; the opener's process ending
// closes it. EmptyClipboard, SetClipboardData and GetClipboardData need
// the clipboard open by the calling thread (else ERROR_CLIPBOARD_NOT_OPEN).
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/window.h"

using SIZE_T = std::size_t;

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

inline constexpr DWORD ERROR_NOT_LOCKED = 158;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// The most one format may hold (bytes); more is refused with
// ERROR_NOT_ENOUGH_MEMORY.
inline constexpr SIZE_T kClipboardMaxBytes = 1 << 20;

// GlobalAlloc flags. Every block is fixed: the handle is the address of
// its bytes, and GlobalLock gives that address back. Flags other than
// GMEM_ZEROINIT change nothing.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
// The largest block (1 GB): more than any device has.
inline constexpr SIZE_T kGlobalMaxBytes = SIZE_T{1} << 30;

// Null with ERROR_NOT_ENOUGH_MEMORY when it cannot be had or is larger
// than kGlobalMaxBytes. A size of 0 gives a block of 0 bytes.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address; null with ERROR_INVALID_HANDLE for a handle that is
// not a live block.
void* GlobalLock(HGLOBAL memory);
// TRUE while still locked; FALSE with last error 0 when unlocked, FALSE with
// ERROR_NOT_LOCKED (158) when it was not locked, ERROR_INVALID_HANDLE.
BOOL GlobalUnlock(HGLOBAL memory);
// Null when freed; the handle back with ERROR_INVALID_HANDLE when it is not
// a live block (a block handed to the clipboard belongs to it).
HGLOBAL GlobalFree(HGLOBAL memory);
// 0 with ERROR_INVALID_HANDLE for a handle that is not a live block.
SIZE_T GlobalSize(HGLOBAL memory);

// `owner` may be null. FALSE with ERROR_ACCESS_DENIED while another thread
// holds it, ERROR_INVALID_WINDOW_HANDLE for a stale window; opening it again
// on the thread that holds it succeeds.
BOOL OpenClipboard(HWND owner);
// FALSE with ERROR_CLIPBOARD_NOT_OPEN when the calling thread does not hold it.
BOOL CloseClipboard();
// Clears every format.
BOOL EmptyClipboard();
// CF_UNICODETEXT only (others: null with ERROR_NOT_SUPPORTED). The block's
// bytes (its GlobalSize) are copied to the device's clipboard and the block
// then belongs to the clipboard: it is freed by the library, the caller
// must not use it again. Null with ERROR_INVALID_HANDLE for a null or dead
// block, ERROR_NOT_ENOUGH_MEMORY for more than kClipboardMaxBytes.
HANDLE SetClipboardData(UINT format, HANDLE memory);
// A block owned by the clipboard holding the format's bytes, valid until
// the calling process next opens the clipboard; the caller must not free
// it (GlobalFree refuses it).
// Null with ERROR_NOT_SUPPORTED for a format other than CF_UNICODETEXT,
// ERROR_FILE_NOT_FOUND (2) when the clipboard holds none.
HANDLE GetClipboardData(UINT format);
// Needs no opening; FALSE for every format but CF_UNICODETEXT.
BOOL IsClipboardFormatAvailable(UINT format);
