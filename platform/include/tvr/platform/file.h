// Files and devices opened by name. CreateFileW sends "XXXn:" names to
// devices (COM1: to COM9: are serial ports, handled in this process; any
// other prefix is a stream driver in the device host); every other name is a
// file of the device file system (see device_root.h). ReadFile, WriteFile
// and CloseHandle work on all three kinds.
#pragma once

#include "tvr/platform/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Overlapped I/O is not offered: calls given one fail with
// ERROR_NOT_SUPPORTED. The record exists so that callers compile.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// security and templateFile are accepted and ignored. Fails with
// INVALID_HANDLE_VALUE and the last error: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED,
// ERROR_DEV_NOT_EXIST (no such device), ERROR_INVALID_PARAMETER. A file that
// CREATE_ALWAYS or OPEN_ALWAYS found existing leaves ERROR_ALREADY_EXISTS.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);

// Reads and writes block (serial ports follow their time-outs). A read at
// the end of a file succeeds with 0 bytes.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped);

// On a device, the driver's seek entry point answers.
DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh);
BOOL FlushFileBuffers(HANDLE handle);
BOOL DeleteFileW(LPCWSTR name);
