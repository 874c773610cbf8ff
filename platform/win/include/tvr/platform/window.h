// Windowing stand-in, headless and per process: window classes and
// windows owned by the thread that created them, one message queue per
// thread, posted messages, and sent messages that run on the owner's
// thread while the sender waits (as the device's windowing does).
// Dialogs, controls, keys and the text dump of the window tree build on
// this.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>

struct tvr_window;
using HWND = tvr_window*;
using HMENU = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = std::uint16_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// A class name already registered by this process: 0 with
// ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// A window of a registered class owned by the calling thread; it receives
// WM_CREATE before this returns. The first window becomes the foreground
// window when there is none.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// WM_DESTROY, then the handle is stale: every call on it fails (IsWindow
// false, SendMessageW 0, PostMessageW FALSE with ERROR_INVALID_WINDOW_HANDLE).
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// On the owner's thread the procedure is called at once; from another
// thread the message waits in the owner's queue until the owner takes
// messages (GetMessageW, PeekMessageW, or tvr::win::dispatchSentMessages),
// the sender running messages sent to its own thread meanwhile. 0 when the
// window is destroyed before the message ran.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Runs waiting sent messages, then takes the next posted message for the
// thread (window null: any of its windows). FALSE for WM_QUIT.
BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last);
BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove);
LRESULT DispatchMessageW(const MSG* message);
BOOL TranslateMessage(const MSG* message);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);

namespace tvr::win {

// Runs the messages other threads sent to the calling thread's windows
// and returns how many ran; for a thread that waits on something else
// while another thread may be sending to it.
int dispatchSentMessages();
// Waits up to ms for the handle while running sent messages (the waiting
// part of MsgWaitForMultipleObjects); WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD waitDispatchingSent(HANDLE handle, DWORD ms);

}  // namespace tvr::win
