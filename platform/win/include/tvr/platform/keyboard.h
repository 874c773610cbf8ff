// Keyboard input of the device. Keys and character runs from any process
// (keybd_event, PostKeybdMessage), from tools, tests and the viewer go to
// the display service of tvrplatd, which keeps the keyboard's state and
// routes each input to the thread of the foreground window, where it
// reaches that thread's focus window as key messages, in the order each
// sender made them. With no foreground window an input is dropped with a
// line in the simulated device's "ui" journal.
//
// The keypad type is the registry value Type under
// HKLM\HARDWARE\DEVICEMAP\KEYBD (0-24); the display service stands in for
// the keyboard driver and listens on its event "KeypadTypeEvent". Key
// names (the grammar of tvr/win/key_layout.h) follow the binding file of
// the current type.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/platform/window.h"
#include "tvr/win/key_layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using KEY_STATE_FLAGS = UINT;
using ULONG_PTR = std::uintptr_t;

inline constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
// The window argument of PostKeybdMessage that means the focus window.
inline const HWND HWND_FOCUS_WINDOW = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// Virtual keys.
inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_CLEAR = 0x0C;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_SELECT = 0x29;
inline constexpr UINT VK_PRINT = 0x2A;
inline constexpr UINT VK_EXECUTE = 0x2B;
inline constexpr UINT VK_SNAPSHOT = 0x2C;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_HELP = 0x2F;
// '0'-'9' and 'A'-'Z' are their own virtual keys.
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_RWIN = 0x5C;
inline constexpr UINT VK_APPS = 0x5D;
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_NUMPAD9 = 0x69;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SEPARATOR = 0x6C;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F2 = 0x71;
inline constexpr UINT VK_F3 = 0x72;
inline constexpr UINT VK_F4 = 0x73;
inline constexpr UINT VK_F5 = 0x74;
inline constexpr UINT VK_F6 = 0x75;
inline constexpr UINT VK_F7 = 0x76;
inline constexpr UINT VK_F8 = 0x77;
inline constexpr UINT VK_F9 = 0x78;
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_F11 = 0x7A;
inline constexpr UINT VK_F12 = 0x7B;
inline constexpr UINT VK_F13 = 0x7C;
inline constexpr UINT VK_F14 = 0x7D;
inline constexpr UINT VK_F15 = 0x7E;
inline constexpr UINT VK_F16 = 0x7F;
inline constexpr UINT VK_F17 = 0x80;
inline constexpr UINT VK_F18 = 0x81;
inline constexpr UINT VK_F19 = 0x82;
inline constexpr UINT VK_F20 = 0x83;
inline constexpr UINT VK_F21 = 0x84;
inline constexpr UINT VK_F22 = 0x85;
inline constexpr UINT VK_F23 = 0x86;
inline constexpr UINT VK_F24 = 0x87;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;
inline constexpr UINT VK_OEM_1 = 0xBA;       // ; :
inline constexpr UINT VK_OEM_PLUS = 0xBB;    // = +
inline constexpr UINT VK_OEM_COMMA = 0xBC;   // , <
inline constexpr UINT VK_OEM_MINUS = 0xBD;   // - _
inline constexpr UINT VK_OEM_PERIOD = 0xBE;  // . >
inline constexpr UINT VK_OEM_2 = 0xBF;       // / ?
inline constexpr UINT VK_OEM_3 = 0xC0;       // ` ~
inline constexpr UINT VK_OEM_4 = 0xDB;       // [ {
inline constexpr UINT VK_OEM_5 = 0xDC;       // \ |
inline constexpr UINT VK_OEM_6 = 0xDD;       // ] }
inline constexpr UINT VK_OEM_7 = 0xDE;       // ' "
// Keys of the device's keypad that a PC keyboard lacks (the terminal's key
// tables queue them); a binding file names them for scripts.
inline constexpr UINT VK_DEVICE_9D = 0x9D;
inline constexpr UINT VK_DEVICE_9E = 0x9E;
inline constexpr UINT VK_BROWSER_HOME = 0xAC;
inline constexpr UINT VK_DEVICE_C4 = 0xC4;
inline constexpr UINT VK_DEVICE_C5 = 0xC5;
inline constexpr UINT VK_DEVICE_C6 = 0xC6;
inline constexpr UINT VK_DEVICE_C7 = 0xC7;
inline constexpr UINT VK_DEVICE_D2 = 0xD2;
inline constexpr UINT VK_DEVICE_E0 = 0xE0;
inline constexpr UINT VK_ICO_HELP = 0xE3;
inline constexpr UINT VK_ICO_00 = 0xE4;
inline constexpr UINT VK_DEVICE_E8 = 0xE8;
inline constexpr UINT VK_OEM_RESET = 0xE9;
inline constexpr UINT VK_OEM_JUMP = 0xEA;
inline constexpr UINT VK_OEM_PA1 = 0xEB;
inline constexpr UINT VK_OEM_PA2 = 0xEC;
inline constexpr UINT VK_OEM_PA3 = 0xED;
inline constexpr UINT VK_OEM_WSCTRL = 0xEE;
inline constexpr UINT VK_OEM_CUSEL = 0xEF;
inline constexpr UINT VK_OEM_ATTN = 0xF0;
inline constexpr UINT VK_OEM_FINISH = 0xF1;
inline constexpr UINT VK_OEM_COPY = 0xF2;
inline constexpr UINT VK_OEM_AUTO = 0xF3;
inline constexpr UINT VK_OEM_ENLW = 0xF4;
inline constexpr UINT VK_OEM_BACKTAB = 0xF5;
inline constexpr UINT VK_ATTN = 0xF6;
inline constexpr UINT VK_CRSEL = 0xF7;
inline constexpr UINT VK_EXSEL = 0xF8;
inline constexpr UINT VK_EREOF = 0xF9;
inline constexpr UINT VK_PLAY = 0xFA;
inline constexpr UINT VK_ZOOM = 0xFB;
inline constexpr UINT VK_NONAME = 0xFC;
inline constexpr UINT VK_PA1 = 0xFD;

// Posts `count` characters (32-bit values) to the focus window of the
// foreground thread as one run of WM_CHAR messages; the window must be
// HWND_FOCUS_WINDOW. FALSE with ERROR_INVALID_WINDOW_HANDLE for any other
// window or when there is no foreground window, ERROR_INVALID_PARAMETER
// for a null character buffer with a count, ERROR_BUSY when the
// foreground process has fallen too far behind.
BOOL PostKeybdMessage(HWND window, UINT virtualKey, KEY_STATE_FLAGS keyState, UINT count, UINT* shiftStates,
                      UINT* characters);
// A key press (flags 0) or release (KEYEVENTF_KEYUP) of the virtual key.
void keybd_event(BYTE virtualKey, BYTE scan, DWORD flags, ULONG_PTR extra);
// The key's state as of the message the thread took last: bit 15 down,
// bit 0 toggled (Caps Lock). VK_SHIFT, VK_CONTROL and VK_MENU answer for
// either side.
short GetKeyState(int virtualKey);
// The live state of the device's keyboard: bit 15 down.
short GetAsyncKeyState(int virtualKey);

namespace tvr::win {

// One input of a FocusInput.
struct KeyInput {
    enum class Kind { KeyDown, KeyUp, Characters };
    Kind kind = Kind::Characters;
    UINT virtualKey = 0;
    std::u32string characters;
};

// A hidden top-level window of its own, served on a thread of its own,
// made the device's foreground window: what is typed into it comes out of
// next(). A second claim takes the foreground over from the first.
class FocusInput {
public:
    // Null when no window could be made.
    static std::unique_ptr<FocusInput> claim();
    ~FocusInput();
    FocusInput(const FocusInput&) = delete;
    FocusInput& operator=(const FocusInput&) = delete;
    // The next input (a posted run stays one Characters input), waiting up
    // to timeoutMs (INFINITE allowed).
    std::optional<KeyInput> next(DWORD timeoutMs);
    HWND window() const;
    struct State;

private:
    FocusInput();
    std::shared_ptr<State> state_;
};

// The layout of the keypad type the device has now.
KeyLayout currentLayout();

// Where an input went: the process and thread of the foreground window
// (0s when it was dropped), and its number in that process's inputs.
struct InputRoute {
    DWORD status = 0;  // ERROR_SUCCESS, ERROR_BUSY, or a transport error
    DWORD seq = 0;
    DWORD pid = 0;
    DWORD tid = 0;
    HWND window = nullptr;
};

// Types one step of a key script through the display service: a key with
// its modifiers pressed around it, text as the keys that type it (a
// character without a key as a posted character), or the trigger held
// for 100 ms. `hold` does the waiting of a Trigger (null: Sleep on the
// device clock).
InputRoute sendKeyStep(const KeyStep& step, void (*hold)(DWORD ms) = nullptr);
// A tap: press and release at a screen point (or one of them, or a move).
enum class TapKind { Down = 0, Up = 1, Move = 2 };
InputRoute sendTap(TapKind kind, int x, int y);

// Waits (up to ms of host time) until the process has taken input number
// `seq` and thread `tid` of it waits for messages with nothing to do.
// false on time-out, or when the process has no idle page.
bool waitInputIdle(DWORD pid, DWORD tid, DWORD seq, DWORD ms);

}  // namespace tvr::win
