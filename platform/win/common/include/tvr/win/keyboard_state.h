// The keyboard's state (keys down, toggles) and the key messages a press
// or release makes from it: one path for the display service, which keeps
// the device's keyboard, and for test scripts that feed a thread's queue.
#pragma once

#include "tvr/win/key_layout.h"

#include <cstdint>
#include <vector>

namespace tvr::win {

struct KeyboardState {
    std::uint8_t keys[32] = {};
    std::uint8_t toggles[32] = {};

    bool down(UINT vk) const { return vk < 256 && (keys[vk >> 3] >> (vk & 7) & 1) != 0; }
    bool toggled(UINT vk) const { return vk < 256 && (toggles[vk >> 3] >> (vk & 7) & 1) != 0; }
    void setDown(UINT vk, bool on);
    void setToggled(UINT vk, bool on);
    bool shift() const { return down(0x10); }
    bool ctrl() const { return down(0x11); }
    bool alt() const { return down(0x12); }
    bool capsLock() const { return toggled(0x14); }
    // GetKeyState's answer: bit 15 down, bit 0 toggled.
    short state(UINT vk) const;
};

struct KeyMessage {
    UINT message = 0;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP
    UINT vk = 0;
    UINT lParam = 0;
};

// Applies a press or release to the state (a side key moves its generic
// key too; Caps Lock toggles on its press) and gives the message it makes.
KeyMessage applyKey(KeyboardState& state, UINT vk, bool up);

// What one step of a script types, in order: presses and releases, and
// characters without a key of their own (posted as characters).
struct KeyEvent {
    enum class Kind { Press, Release, Character };
    Kind kind = Kind::Press;
    UINT vk = 0;
    char32_t character = 0;
};
// Modifiers already held in `state` are not pressed again. A Trigger step
// makes no key events.
std::vector<KeyEvent> eventsOfStep(const KeyStep& step, const KeyboardState& state);

}  // namespace tvr::win
