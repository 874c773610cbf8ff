// Keyboard input of the device: one focus window per device root takes what
// every process types. Key presses and releases by virtual key
// (keybd_event) and posted character runs (PostKeybdMessage) reach the
// focus window's input queue in the order each sender made them. The queue
// is a datagram socket in the device's runtime directory, so the focus
// window may live in another process (tools/keysink is one).
#pragma once

#include "tvr/platform/types.h"
#include "tvr/platform/window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using KEY_STATE_FLAGS = UINT;
using ULONG_PTR = std::uintptr_t;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
// The window argument of PostKeybdMessage that means the focus window.
inline const HWND HWND_FOCUS_WINDOW = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// Posts `count` characters (32-bit values) to the focus window as one run;
// the window must be HWND_FOCUS_WINDOW. FALSE with ERROR_INVALID_WINDOW_HANDLE
// for any other window or when no focus window exists, ERROR_INVALID_PARAMETER
// for a null character buffer with a count.
BOOL PostKeybdMessage(HWND window, UINT virtualKey, KEY_STATE_FLAGS keyState, UINT count, UINT* shiftStates,
                      UINT* characters);
// A key press (flags 0) or release (KEYEVENTF_KEYUP) of the virtual key,
// sent to the focus window; lost when there is none.
void keybd_event(BYTE virtualKey, BYTE scan, DWORD flags, ULONG_PTR extra);

namespace tvr::win {

// One entry of the focus window's input queue.
struct KeyInput {
    enum class Kind { KeyDown, KeyUp, Characters };
    Kind kind = Kind::Characters;
    UINT virtualKey = 0;
    std::u32string characters;
};

// The focus window's input queue. While one object lives it is the device's
// focus window; a second claim takes the focus over from the first.
class FocusInput {
public:
    // Null when the runtime directory cannot hold the queue.
    static std::unique_ptr<FocusInput> claim();
    ~FocusInput();
    FocusInput(const FocusInput&) = delete;
    FocusInput& operator=(const FocusInput&) = delete;
    // The next input, waiting up to timeoutMs (INFINITE allowed).
    std::optional<KeyInput> next(DWORD timeoutMs);

private:
    explicit FocusInput(int fd, std::string path);
    int fd_;
    std::string path_;
    unsigned long inode_ = 0;
};

}  // namespace tvr::win
