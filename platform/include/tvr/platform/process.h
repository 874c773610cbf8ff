// Processes and thread handles. Programs of the install are started by
// their device name or path ("\Windows\LabelBroker.exe", "regtool"): the
// file name without ".exe" is looked up, without regard to case, in
// <install>/bin; other paths name files of the device file system. A
// started program inherits the device root (TVR_DEVICE_ROOT) and install
// directory (TVR_INSTALL_DIR) through its environment.
//
// Process and thread handles are waitable: they signal when the process or
// thread has ended.
#pragma once

#include "tvr/platform/handle.h"  // CloseHandle, for the handles here
#include "tvr/platform/show_command.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Accepted and ignored, as on the device.
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwFlags;
    WORD wShowWindow;
};

// The device's form: `applicationName` is the program and `commandLine`
// only its arguments. With no application name the first word of the
// command line is the program. `currentDirectory` (a device path) may be
// null. The handles in `information` are the caller's to close.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* information);

inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    void* hwnd;
    LPCWSTR lpVerb;        // null or "open"
    LPCWSTR lpFile;        // a program, or a CAB package (handed to wceload)
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;   // device path of the working folder, or null
    int nShow;
    HINSTANCE hInstApp;    // > 32 on success
    void* lpIDList;
    LPCWSTR lpClass;
    void* hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;       // with SEE_MASK_NOCLOSEPROCESS
};
BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info);

// A handle to a running process of this device, for waiting on its end.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
// STILL_ACTIVE while it runs. The code of an ended process is known for
// processes this process started; others report 0.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessIdOfHandle(HANDLE process);

// Pseudo handles of the caller, valid in waits and the calls above without
// being opened or closed.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// A thread with a waitable handle. CREATE_SUSPENDED holds it until
// ResumeThread. The handle signals when the thread has ended, after the
// mutexes it still held have been abandoned.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD ResumeThread(HANDLE thread);

namespace tvr::plat {

// Splits a command line as the device's C runtime does: blanks separate
// words, double quotes group, backslashes escape a following quote.
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);

// The host file of a program named as on the device; empty when none.
std::filesystem::path resolveProgram(std::u16string_view name);

}  // namespace tvr::plat
