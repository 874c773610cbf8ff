// The device's keyboard layout and the one grammar of key names that
// scripts, tools, tests and the viewer's bindings use.
//
// Names, compared without regard to case: 0-9, a-z, a punctuation
// character (the key that types it, with Shift where the character needs
// it), Space, Enter, Esc, Tab, BkSp, Del, Ins, Home, End, PgUp, PgDn, Up,
// Down, Left, Right, CapsLock, F1-F24, VK_XX (any virtual key in one or two
// hexadecimal digits), Trigger (the simulated hardware trigger), the names
// of the keypad's binding file, and "quoted text" typed as characters (\"
// and \\ inside). Modifiers go before a name: S- (Shift), C- (Ctrl), A-
// (Alt), as in S-Tab, C-F1, A-x, C-S-Home.
//
// A binding file (<root>/sim/keypad-<type>.keys for keypad type 0-24)
// holds lines "NAME = KEY", KEY a virtual key in decimal, 0x hexadecimal
// or VK_XX form; "#" begins a comment. Its names come before the built-in
// ones. A bad line is skipped and reported; the others apply.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::win {

inline constexpr UINT kModShift = 1;
inline constexpr UINT kModCtrl = 2;
inline constexpr UINT kModAlt = 4;

struct KeyStep {
    enum class Kind { Press, Text, Trigger };
    Kind kind = Kind::Press;
    UINT vk = 0;
    UINT modifiers = 0;  // kMod*
    std::u16string text;
};

struct KeyScriptError {
    std::size_t offset = 0;  // in the script, of the word that failed
    std::string message;
};

class KeyLayout {
public:
    // The built-in layout, without bindings.
    KeyLayout() = default;
    // The layout of a keypad type: built-in names plus its binding file in
    // the device root when one exists. Problems of the file go to `problems`.
    static KeyLayout forKeypadType(DWORD type, std::vector<std::string>* problems = nullptr);
    static std::filesystem::path bindingFile(DWORD type);

    // Reads binding lines; returns the bad ones ("line N: why").
    std::vector<std::string> addBindings(std::string_view text);

    // A name (without modifiers) to a virtual key and the modifiers its
    // character needs (for punctuation such as "!"); nullopt when unknown.
    struct Named {
        UINT vk = 0;
        UINT modifiers = 0;
    };
    std::optional<Named> keyOfName(std::string_view name) const;

    // Parses a whole script; on failure nothing of it is returned.
    bool parse(std::string_view script, std::vector<KeyStep>& steps, KeyScriptError* error = nullptr) const;

    const std::map<std::string, UINT>& bindings() const { return bindings_; }

private:
    std::map<std::string, UINT> bindings_;  // by upper-case name
};

// The character a key makes with the given state, as TranslateMessage
// makes it: nullopt when the key makes none.
std::optional<char32_t> characterOfKey(UINT vk, bool shift, bool ctrl, bool alt, bool capsLock);
// The key (and whether Shift is needed) that types a character; nullopt
// for characters without a key.
struct KeyForChar {
    UINT vk = 0;
    bool shift = false;
};
std::optional<KeyForChar> keyOfCharacter(char32_t c);

// The PC scan code of a virtual key (0 for keys without one), and whether
// it is one of the separate cursor keys (bit 24 of a key message's lParam).
UINT scanCodeOfKey(UINT vk);
bool isExtendedKey(UINT vk);

// The name a virtual key is shown by (for dumps and tools): "Enter", "F13",
// "A", else "VK_XX".
std::string nameOfKey(UINT vk);

}  // namespace tvr::win
