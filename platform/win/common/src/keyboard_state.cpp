/*
 * Keeps the down and toggle bits of the virtual keys and turns keystrokes into the Windows key
 * messages that go with them. eventsOfStep expands one script step into press, release and
 * character events and only reads the state; applyKey takes one press or release, updates the
 * state and builds the message from it. Events have to be applied in the order given, since each
 * message depends on the keys already down.
 */
#include "tvr/win/keyboard_state.h"

namespace tvr::win {
namespace {

constexpr UINT kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkCapital = 0x14, kVkF10 = 0x79;
constexpr UINT kWM_KEYDOWN = 0x100, kWM_KEYUP = 0x101, kWM_SYSKEYDOWN = 0x104, kWM_SYSKEYUP = 0x105;

// The generic key of a side key (VK_LSHIFT -> VK_SHIFT), else 0.
UINT genericOf(UINT vk) {
    switch (vk) {
    case 0xA0: case 0xA1: return kVkShift;
    case 0xA2: case 0xA3: return kVkControl;
    case 0xA4: case 0xA5: return kVkMenu;
    default: return 0;
    }
}

}  // namespace

// A key's bit is vk & 7 of byte vk >> 3, so 0x41 is bit 1 of byte 8. Codes from 256 up have no bit
// and are ignored.
void KeyboardState::setDown(UINT vk, bool on) {
    if (vk >= 256) return;
    if (on) keys[vk >> 3] = static_cast<std::uint8_t>(keys[vk >> 3] | (1u << (vk & 7)));
    else keys[vk >> 3] = static_cast<std::uint8_t>(keys[vk >> 3] & ~(1u << (vk & 7)));
}

void KeyboardState::setToggled(UINT vk, bool on) {
    if (vk >= 256) return;
    if (on) toggles[vk >> 3] = static_cast<std::uint8_t>(toggles[vk >> 3] | (1u << (vk & 7)));
    else toggles[vk >> 3] = static_cast<std::uint8_t>(toggles[vk >> 3] & ~(1u << (vk & 7)));
}

// Same form as GetKeyState: bit 15 makes the result negative while the key is down, bit 0 is the
// toggle.
short KeyboardState::state(UINT vk) const {
    unsigned v = 0;
    if (down(vk)) v |= 0x8000;
    if (toggled(vk)) v |= 1;
    return static_cast<short>(v);
}

KeyMessage applyKey(KeyboardState& state, UINT vk, bool up) {
    vk &= 0xFF;
    // Has to be read before setDown overwrites it: a press of a key already down is a repeat,
    // which sets bit 30 and must not flip Caps Lock again.
    const bool wasDown = state.down(vk);
    if (!up && vk == kVkCapital && !wasDown) state.setToggled(kVkCapital, !state.toggled(kVkCapital));
    state.setDown(vk, !up);
    if (const UINT generic = genericOf(vk)) {
        // The generic key is down while either side is.
        const bool either = state.down(generic == kVkShift ? 0xA0 : generic == kVkControl ? 0xA2 : 0xA4) ||
                            state.down(generic == kVkShift ? 0xA1 : generic == kVkControl ? 0xA3 : 0xA5);
        state.setDown(generic, either);
    }
    // By now setDown has cleared VK_MENU on its own release, so that release is counted as Alt
    // here and still becomes WM_SYSKEYUP unless Ctrl is down.
    const bool alt = state.alt() || (vk == kVkMenu && up);
    const bool sys = (alt && !state.ctrl()) || vk == kVkF10;
    KeyMessage m;
    m.vk = vk;
    m.message = sys ? (up ? kWM_SYSKEYUP : kWM_SYSKEYDOWN) : (up ? kWM_KEYUP : kWM_KEYDOWN);
    // Repeat count 1 in the low word, scan code in bits 16 to 23. A release sets bits 30 and 31
    // even if the key was not down, giving 0xC0000001 before the other fields.
    m.lParam = 1u | (scanCodeOfKey(vk) & 0xFF) << 16;
    if (isExtendedKey(vk)) m.lParam |= 1u << 24;
    if (alt) m.lParam |= 1u << 29;
    if (up || wasDown) m.lParam |= 1u << 30;
    if (up) m.lParam |= 1u << 31;
    return m;
}

std::vector<KeyEvent> eventsOfStep(const KeyStep& step, const KeyboardState& state) {
    std::vector<KeyEvent> out;
    auto press = [&](UINT vk) { out.push_back({KeyEvent::Kind::Press, vk, 0}); };
    auto release = [&](UINT vk) { out.push_back({KeyEvent::Kind::Release, vk, 0}); };
    auto withModifiers = [&](UINT vk, UINT modifiers) {
        // Modifiers go down in this order and up in reverse. One already down in the state is left
        // alone: Ctrl+Shift with Ctrl held gives Shift down, key down, key up, Shift up.
        const UINT order[] = {kVkControl, kVkMenu, kVkShift};
        const UINT bits[] = {kModCtrl, kModAlt, kModShift};
        UINT pressed[3];
        int n = 0;
        for (int i = 0; i < 3; ++i)
            if ((modifiers & bits[i]) != 0 && !state.down(order[i])) press(pressed[n++] = order[i]);
        press(vk);
        release(vk);
        while (n > 0) release(pressed[--n]);
    };
    switch (step.kind) {
    case KeyStep::Kind::Press: withModifiers(step.vk, step.modifiers); break;
    case KeyStep::Kind::Trigger: break;
    case KeyStep::Kind::Text:
        for (std::size_t i = 0; i < step.text.size(); ++i) {
            char32_t c = step.text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < step.text.size() && step.text[i + 1] >= 0xDC00 &&
                step.text[i + 1] < 0xE000) {
                // Joins a surrogate pair and skips its second half: D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (step.text[++i] - 0xDC00);
            }
            const auto key = keyOfCharacter(c);
            if (!key) {
                out.push_back({KeyEvent::Kind::Character, 0, c});
                continue;
            }
            // With Caps Lock on, Shift gives a letter in lower case.
            const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
            const bool shift = letter && state.capsLock() ? !key->shift : key->shift;
            withModifiers(key->vk, shift ? kModShift : 0);
        }
        break;
    }
    return out;
}

}  // namespace tvr::win
