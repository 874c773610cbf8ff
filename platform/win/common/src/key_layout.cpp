// Key names, the layout's characters and the binding files.
#include "tvr/win/key_layout.h"

#include "tvr/sim/device_state.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tvr::win {
namespace {

constexpr UINT kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10, kControl = 0x11, kMenu = 0x12,
               kCapital = 0x14, kEscape = 0x1B, kSpace = 0x20, kPrior = 0x21, kNext = 0x22, kEnd = 0x23,
               kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E,
               kF1 = 0x70, kNumpad0 = 0x60, kMultiply = 0x6A, kAdd = 0x6B, kSubtract = 0x6D, kDecimal = 0x6E,
               kDivide = 0x6F;

struct NamedKey {
    const char* name;
    UINT vk;
};
// Names are upper case because keyOfName compares them with upper-cased input. nameOfKey pairs
// these entries with its own titles by index, so an insertion or a move here needs the same one
// there.
constexpr NamedKey kNames[] = {
    {"SPACE", kSpace}, {"ENTER", kReturn}, {"ESC", kEscape}, {"TAB", kTab},   {"BKSP", kBack},
    {"DEL", kDelete},  {"INS", kInsert},   {"HOME", kHome},   {"END", kEnd},   {"PGUP", kPrior},
    {"PGDN", kNext},   {"UP", kUp},        {"DOWN", kDown},   {"LEFT", kLeft}, {"RIGHT", kRight},
    {"CAPSLOCK", kCapital},
};

// US layout: the punctuation keys with their plain and shifted characters.
struct Punct {
    UINT vk;
    char plain, shifted;
};
// Searched in both directions: by vk in characterOfKey, by either character in keyOfCharacter.
constexpr Punct kPunct[] = {
    {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'}, {0xBE, '.', '>'}, {0xBF, '/', '?'},
    {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};
// Indexed by the digit: position 0 is ')' for Shift+0, position 1 is '!' for Shift+1.
constexpr char kDigitShifted[] = ")!@#$%^&*(";

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 0x7F can be where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Takes one or two digits, already upper-cased by the caller, since a to f are not matched: "C1"
// gives 12 * 16 + 1 = 193. On failure value may hold a partial result.
bool hexDigits(std::string_view s, UINT& value) {
    if (s.empty() || s.size() > 2) return false;
    value = 0;
    for (char c : s) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'F')                  ? c - 'A' + 10
                                                                : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<UINT>(d);
    }
    return true;
}

// "VK_C1", "0xC1" or "193".
bool keyNumber(std::string_view text, UINT& vk) {
    // Upper-casing first lets "vk_c1" and "0xc1" through the prefix checks and hexDigits. Key 0 is
    // refused in each of the three forms.
    const std::string u = upper(text);
    if (u.rfind("VK_", 0) == 0) return hexDigits(std::string_view(u).substr(3), vk) && vk != 0;
    if (u.rfind("0X", 0) == 0) return hexDigits(std::string_view(u).substr(2), vk) && vk != 0;
    // The limit of three digits also keeps stoul within range, so it cannot throw; 256 to 999 are
    // turned down below.
    if (u.empty() || u.size() > 3 || !std::all_of(u.begin(), u.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    vk = static_cast<UINT>(std::stoul(u));
    return vk > 0 && vk < 256;
}

// A letter must come first, so a binding cannot take over a digit or punctuation name. With "-"
// excluded, a bound name cannot be mistaken for one with a modifier prefix either.
bool bindingName(std::string_view s) {
    if (s.empty() || s.size() > 32 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// UTF-8 to UTF-16; false for a malformed sequence.
bool utf16Of(std::string_view in, std::u16string& out) {
    // Each round decodes one character and moves i past its n bytes. Units are appended as they
    // are decoded, so after a failure out may hold the part before the bad sequence.
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        char32_t cp = 0;
        std::size_t n = 0;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else return false;
        // Refuses a sequence cut off by the end of the input before its continuation bytes are
        // read.
        if (i + n > in.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Surrogate values are not characters in UTF-8; let through, they would put unpaired
        // halves into the UTF-16 text.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into two halves: U+1F600 becomes
            // 0xF600, giving 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return true;
}

}  // namespace

std::filesystem::path KeyLayout::bindingFile(DWORD type) {
    return sim::simDir() / ("keypad-" + std::to_string(type) + ".keys");
}

KeyLayout KeyLayout::forKeypadType(DWORD type, std::vector<std::string>* problems) {
    KeyLayout layout;
    // A type outside 0 to 24, like a missing file below, gives the built-in layout and reports no
    // problem.
    if (type > 24) return layout;
    std::ifstream in(bindingFile(type));
    if (!in) return layout;
    // A binding file is a few lines; anything beyond 64 KiB is not one.
    std::string text;
    text.resize(65536);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early; gcount tells how much arrived, and the
    // rest of the buffer must go or its zero bytes would be parsed as a line.
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto bad = layout.addBindings(text);
    if (problems != nullptr) problems->insert(problems->end(), bad.begin(), bad.end());
    return layout;
}

std::vector<std::string> KeyLayout::addBindings(std::string_view text) {
    std::vector<std::string> bad;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        // Counted before anything is skipped, so blank and comment lines keep the reported numbers
        // in step with the file.
        ++lineNo;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves an empty view, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The comment goes before "=" is looked for, so a "=" inside a comment does not turn the
        // line into a binding.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (eq == std::string_view::npos) {
            bad.push_back(where + "no \"=\"");
            continue;
        }
        const std::string_view name = trim(line.substr(0, eq));
        const std::string_view key = trim(line.substr(eq + 1));
        UINT vk = 0;
        // Stored under the upper-cased name, which is what keyOfName looks up: "scan = 0xC1" puts
        // 193 under "SCAN". A later line for the same name replaces the earlier one.
        if (!bindingName(name)) bad.push_back(where + "bad name");
        else if (!keyNumber(key, vk)) bad.push_back(where + "bad key");
        else bindings_[upper(name)] = vk;
    }
    return bad;
}

// Tries the bindings, then single characters, the named keys, F1 to F24 and last the VK_ form.
// Bindings come first, so a file can redefine a built-in name, even a single letter.
std::optional<KeyLayout::Named> KeyLayout::keyOfName(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    const std::string u = upper(name);
    if (const auto b = bindings_.find(u); b != bindings_.end()) return Named{b->second, 0};
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        // Letters name the key, not the character: "a" and "A" both give 0x41 without Shift.
        if (std::isalnum(c)) return Named{static_cast<UINT>(std::toupper(c)), 0};
        // The range test keeps control characters, the blank and bytes above ASCII from being
        // names, though keyOfCharacter knows keys for some of them. "!" gives the key of 1 with
        // kModShift.
        if (const auto k = keyOfCharacter(c); k && c > 0x20 && c < 0x7F) return Named{k->vk, k->shift ? kModShift : 0u};
        return std::nullopt;
    }
    for (const NamedKey& k : kNames)
        if (u == k.name) return Named{k.vk, 0};
    // A lone "F" was answered as a letter above, so at least one digit follows here and stoi has a
    // number to read. F13 gives 0x70 + 12 = 0x7C.
    if (u[0] == 'F' && u.size() <= 3 && std::all_of(u.begin() + 1, u.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int n = std::stoi(u.substr(1));
        if (n >= 1 && n <= 24) return Named{kF1 + static_cast<UINT>(n - 1), 0};
        return std::nullopt;
    }
    UINT vk = 0;
    // Only the VK_ form counts as a name; the decimal and 0x forms that keyNumber also reads are
    // for binding files.
    if (u.rfind("VK_", 0) == 0 && keyNumber(u, vk)) return Named{vk, 0};
    return std::nullopt;
}

bool KeyLayout::parse(std::string_view script, std::vector<KeyStep>& steps, KeyScriptError* error) const {
    // Steps gather here and reach the caller's vector only once the whole script has parsed; they
    // are then appended after what it already holds.
    std::vector<KeyStep> out;
    auto fail = [&](std::size_t at, std::string message) {
        if (error != nullptr) *error = {at, std::move(message)};
        return false;
    };
    std::size_t i = 0;
    while (i < script.size()) {
        if (std::isspace(static_cast<unsigned char>(script[i]))) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // Quoted text ends at its closing quote, not at a blank, so "ab"Enter is two steps. A
        // quote inside a word that began otherwise is part of that word.
        if (script[i] == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < script.size()) {
                const char c = script[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash escapes only a quote or another backslash; before any other
                // character it stays in the text as typed.
                if (c == '\\' && i < script.size() && (script[i] == '"' || script[i] == '\\')) {
                    text += script[i++];
                    continue;
                }
                text += c;
            }
            if (!closed) return fail(start, "text without its closing quote");
            KeyStep step;
            step.kind = KeyStep::Kind::Text;
            if (!utf16Of(text, step.text)) return fail(start, "text that is not UTF-8");
            out.push_back(std::move(step));
            continue;
        }
        while (i < script.size() && !std::isspace(static_cast<unsigned char>(script[i]))) ++i;
        std::string_view word = script.substr(start, i - start);
        UINT modifiers = 0;
        // Modifier prefixes; a lone "-" or "S-" itself is the key's name.
        while (word.size() > 2 && word[1] == '-') {
            const char m = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            const UINT bit = m == 'S' ? kModShift : m == 'C' ? kModCtrl : m == 'A' ? kModAlt : 0;
            // An unknown prefix stays on the word, which then fails as a key name. Known ones add
            // up: C-S-Home leaves "Home" with 2 | 1 = 3, and C-- leaves "-" with Ctrl.
            if (bit == 0) break;
            modifiers |= bit;
            word.remove_prefix(2);
        }
        // Trigger is a step kind of its own without a key. Once a binding file names TRIGGER, the
        // word goes through keyOfName like any other and may take modifiers.
        if (upper(word) == "TRIGGER" && bindings_.find("TRIGGER") == bindings_.end()) {
            if (modifiers != 0) return fail(start, "Trigger takes no modifier");
            KeyStep step;
            step.kind = KeyStep::Kind::Trigger;
            out.push_back(step);
            continue;
        }
        const auto key = keyOfName(word);
        // Reports the word as written, modifiers included, at the offset where it starts.
        if (!key) return fail(start, "unknown key name \"" + std::string(script.substr(start, i - start)) + "\"");
        KeyStep step;
        step.vk = key->vk;
        // Joins the prefixes with the Shift the character itself may need: "C-!" is the key of 1
        // with Ctrl and Shift.
        step.modifiers = modifiers | key->modifiers;
        out.push_back(step);
    }
    steps.insert(steps.end(), out.begin(), out.end());
    return true;
}

std::optional<char32_t> characterOfKey(UINT vk, bool shift, bool ctrl, bool alt, bool capsLock) {
    // Ctrl and Alt together make no character on any key; Alt alone changes nothing here.
    if (ctrl && alt) return std::nullopt;
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl with a letter makes the control codes 1 to 26, whatever Shift and Caps Lock say:
        // Ctrl+C is 3.
        if (ctrl) return static_cast<char32_t>(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other, so both together give a small letter. Digits and
        // punctuation below follow Shift alone.
        const bool up = shift != capsLock;
        return static_cast<char32_t>(up ? vk : vk - 'A' + 'a');
    }
    if (vk >= '0' && vk <= '9') {
        if (ctrl) return std::nullopt;
        return static_cast<char32_t>(shift ? kDigitShifted[vk - '0'] : static_cast<char>(vk));
    }
    if (vk >= kNumpad0 && vk <= kNumpad0 + 9) return ctrl ? std::nullopt : std::optional<char32_t>(U'0' + (vk - kNumpad0));
    switch (vk) {
    case kSpace: return U' ';
    case kBack: return ctrl ? std::optional<char32_t>(0x7F) : std::optional<char32_t>(8);
    case kTab: return ctrl ? std::nullopt : std::optional<char32_t>(9);
    case kReturn: return ctrl ? U'\n' : U'\r';
    case kEscape: return static_cast<char32_t>(27);
    case kMultiply: return U'*';
    case kAdd: return U'+';
    case kSubtract: return U'-';
    case kDecimal: return U'.';
    case kDivide: return U'/';
    default: break;
    }
    for (const Punct& p : kPunct) {
        if (p.vk != vk) continue;
        if (ctrl) {
            if (p.plain == '[') return static_cast<char32_t>(27);
            if (p.plain == '\\') return static_cast<char32_t>(28);
            if (p.plain == ']') return static_cast<char32_t>(29);
            return std::nullopt;
        }
        return static_cast<char32_t>(static_cast<unsigned char>(shift ? p.shifted : p.plain));
    }
    return std::nullopt;
}

// Goes back from a character to a key of the main block. Numeric pad keys are not returned,
// although characterOfKey gives characters for them: "*" comes back as Shift+8, found among the
// shifted digits.
std::optional<KeyForChar> keyOfCharacter(char32_t c) {
    if (c >= U'a' && c <= U'z') return KeyForChar{static_cast<UINT>(c - U'a' + 'A'), false};
    if (c >= U'A' && c <= U'Z') return KeyForChar{static_cast<UINT>(c), true};
    if (c >= U'0' && c <= U'9') return KeyForChar{static_cast<UINT>(c), false};
    for (int d = 0; d < 10; ++d)
        if (c == static_cast<char32_t>(kDigitShifted[d])) return KeyForChar{static_cast<UINT>('0' + d), true};
    switch (c) {
    case U' ': return KeyForChar{kSpace, false};
    case 8: return KeyForChar{kBack, false};
    case 9: return KeyForChar{kTab, false};
    case 13: return KeyForChar{kReturn, false};
    case 27: return KeyForChar{kEscape, false};
    default: break;
    }
    for (const Punct& p : kPunct) {
        if (c == static_cast<char32_t>(static_cast<unsigned char>(p.plain))) return KeyForChar{p.vk, false};
        if (c == static_cast<char32_t>(static_cast<unsigned char>(p.shifted))) return KeyForChar{p.vk, true};
    }
    return std::nullopt;
}

UINT scanCodeOfKey(UINT vk) {
    // Built once, on the first call; keys not set below stay 0, the answer for a key without a
    // scan code.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        const char* row1 = "QWERTYUIOP";
        const char* row2 = "ASDFGHJKL";
        const char* row3 = "ZXCVBNM";
        // Codes run on along a keyboard row, so the position in the string is the offset: E is
        // third in its row, 0x10 + 2 = 0x12.
        for (int i = 0; row1[i]; ++i) t[static_cast<unsigned char>(row1[i])] = static_cast<std::uint8_t>(0x10 + i);
        for (int i = 0; row2[i]; ++i) t[static_cast<unsigned char>(row2[i])] = static_cast<std::uint8_t>(0x1E + i);
        for (int i = 0; row3[i]; ++i) t[static_cast<unsigned char>(row3[i])] = static_cast<std::uint8_t>(0x2C + i);
        // 1 to 9 take 0x02 to 0x0A; 0 sits after 9 on the keyboard and so gets 0x0B instead of a
        // place before 1.
        for (int d = 1; d <= 9; ++d) t['0' + d] = static_cast<std::uint8_t>(0x01 + d);
        t['0'] = 0x0B;
        t[kEscape] = 0x01, t[kBack] = 0x0E, t[kTab] = 0x0F, t[kReturn] = 0x1C, t[kControl] = 0x1D, t[kShift] = 0x2A;
        t[kMenu] = 0x38, t[kSpace] = 0x39, t[kCapital] = 0x3A;
        t[0xBD] = 0x0C, t[0xBB] = 0x0D, t[0xDB] = 0x1A, t[0xDD] = 0x1B, t[0xBA] = 0x27, t[0xDE] = 0x28;
        t[0xC0] = 0x29, t[0xDC] = 0x2B, t[0xBC] = 0x33, t[0xBE] = 0x34, t[0xBF] = 0x35;
        // The function keys fall into separate runs: F1 to F10 from 0x3B, F11 and F12 at 0x57 and
        // 0x58, F13 to F23 from 0x64, and F24 alone at 0x76.
        for (int f = 0; f < 10; ++f) t[kF1 + f] = static_cast<std::uint8_t>(0x3B + f);
        t[kF1 + 10] = 0x57, t[kF1 + 11] = 0x58;
        for (int f = 12; f < 23; ++f) t[kF1 + f] = static_cast<std::uint8_t>(0x64 + f - 12);
        t[kF1 + 23] = 0x76;
        t[kHome] = 0x47, t[kUp] = 0x48, t[kPrior] = 0x49, t[kLeft] = 0x4B, t[kRight] = 0x4D, t[kEnd] = 0x4F;
        t[kDown] = 0x50, t[kNext] = 0x51, t[kInsert] = 0x52, t[kDelete] = 0x53;
        t[0x90] = 0x45, t[0x91] = 0x46, t[kMultiply] = 0x37, t[kSubtract] = 0x4A, t[kAdd] = 0x4E;
        t[kDivide] = 0x35, t[kDecimal] = 0x53;
        // Indexed by the pad's digit. These codes are shared with the cursor keys, 7 with Home at
        // 0x47 for one; isExtendedKey tells such pairs apart.
        const std::uint8_t pad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
        for (int d = 0; d < 10; ++d) t[kNumpad0 + d] = pad[d];
        t[0xA0] = 0x2A, t[0xA1] = 0x36, t[0xA2] = 0x1D, t[0xA3] = 0x1D, t[0xA4] = 0x38, t[0xA5] = 0x38;
        return t;
    }();
    return vk < 256 ? table[vk] : 0;
}

// Needed beside scanCodeOfKey wherever two keys share a code: the pad's divide key and the / key
// are both 0x35, and only the first is extended.
bool isExtendedKey(UINT vk) {
    switch (vk) {
    case kPrior: case kNext: case kEnd: case kHome: case kLeft: case kUp: case kRight: case kDown:
    case kInsert: case kDelete: case kDivide: case 0xA3: case 0xA5: case 0x90:
        return true;
    default: return false;
    }
}

std::string nameOfKey(UINT vk) {
    // Display spellings in the order of kNames, one for each entry; a kNames entry without a title
    // here would make the loop read past the end.
    static const char* const titles[] = {"Space", "Enter", "Esc", "Tab", "BkSp", "Del", "Ins", "Home",
                                         "End", "PgUp", "PgDn", "Up", "Down", "Left", "Right", "CapsLock"};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (kNames[i].vk == vk) return titles[i];
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk));
    if (vk >= kF1 && vk < kF1 + 24) return "F" + std::to_string(vk - kF1 + 1);
    char text[8];
    // The mask keeps the number to two digits, so the text fits the buffer; 0xC1 gives "VK_C1", a
    // form keyOfName accepts.
    std::snprintf(text, sizeof text, "VK_%02X", vk & 0xFF);
    return text;
}

}  // namespace tvr::win
