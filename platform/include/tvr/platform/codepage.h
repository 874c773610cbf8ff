// Code-page conversion between the device's multibyte code pages and UTF-16,
// over iconv, for a fixed list of supported pages.
#pragma once

#include "tvr/platform/types.h"

inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

inline constexpr DWORD CP_INSTALLED = 0x01;
inline constexpr DWORD CP_SUPPORTED = 0x02;
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

using CODEPAGE_ENUMPROCW = BOOL (*)(LPWSTR codePage);

// Converts `byteCount` bytes (-1: up to and with the NUL) into at most
// `capacity` UTF-16 units; capacity 0 asks for the length. Flags: the
// pages' characters are precomposed already (MB_PRECOMPOSED is the
// default); MB_USEGLYPHCHARS turns 0x01-0x1F into their display glyphs;
// MB_ERR_INVALID_CHARS fails on bytes the page does not define (else they
// become U+FFFD). 0 on failure with ERROR_INVALID_PARAMETER (unknown page,
// null buffer), ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER or
// ERROR_NO_UNICODE_TRANSLATION. CP_ACP is 1252.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteCount, LPWSTR wide, int capacity);
// UTF-16 to the page; characters the page lacks become `defaultChar` (or
// "?"), with *usedDefault set. Same failures.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR bytes, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefault);
// Calls `proc` with each supported page number as text until it returns
// FALSE; installed and supported are the same list here.
BOOL EnumSystemCodePagesW(CODEPAGE_ENUMPROCW proc, DWORD flags);
BOOL IsValidCodePage(UINT codePage);
