// Registry paths and configuration values: a settings path that names a
// registry value directly (HKEY_LOCAL_MACHINE\Software\Travenor\VirtualWedge
// \CodePage is the value CodePage of that key), the small value
// type that carries a DWORD or a text, and the hexadecimal text conversions.
// Shared by the settings router, the configuration console and the registry
// loader (static library tvrregpath).
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The fourth root a path may name. The device registry keeps no store
// behind it, so every call on it answers ERROR_INVALID_HANDLE.
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

// A DWORD or a text. Its text form is "%u" of the number, the text, or
// empty for a value of neither kind.
class ConfigValue {
public:
    enum class Kind { None = 0, Dword = 1, Text = 2 };

    ConfigValue() = default;
    // A null text gives an empty text.
    explicit ConfigValue(const char16_t* text) : kind_(Kind::Text), text_(text != nullptr ? text : u"") {}
    explicit ConfigValue(std::u16string text) : kind_(Kind::Text), text_(std::move(text)) {}
    explicit ConfigValue(DWORD number) : kind_(Kind::Dword), number_(number) {}

    Kind kind() const { return kind_; }
    DWORD number() const { return number_; }
    const std::u16string& text() const { return text_; }
    std::u16string textForm() const;

private:
    Kind kind_ = Kind::None;
    DWORD number_ = 0;
    std::u16string text_;
};

// A read or a write of the value a path names.
struct RegPathRequest {
    enum class Mode { Write = 0, Read = 1 };
    Mode mode = Mode::Read;
    std::u16string path;
    ConfigValue value;  // what a write stores
};

// The root named by the text before the first "\" (matched exactly:
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
// "HKEY_USERS"), or null.
HKEY RegPathRoot(std::u16string_view name);

// Opens (create: creates when missing) the key a path names: root name,
// then the subkey, if any. Null on an unknown root or a registry failure.
// The caller closes the key.
HKEY OpenRegPathKey(std::u16string_view path, bool create, REGSAM access);

// A string-typed value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, the strings of
// a multi-string joined by single spaces) or a REG_DWORD (as "%lu") whose
// name equals `name` without regard to case. Values whose data exceed the
// 4096-byte read buffer are passed over.
std::optional<std::u16string> FindRegStringValue(HKEY key, std::u16string_view name);
std::optional<std::u16string> FindRegDwordValue(HKEY key, std::u16string_view name);

// The value the path names (key path before the last "\", value name after
// it), read into `result` or written. A value is never created: a write
// keeps a DWORD a DWORD (a text changes nothing and fails) and rewrites any
// other type as REG_SZ. False when nothing was read or written.
bool ApplyRegPath(const RegPathRequest& request, std::u16string& result);

// Two upper-case hexadecimal digits per byte, high nibble first; nothing for
// an empty input.
std::optional<std::u16string> BytesToHexText(const BYTE* bytes, std::size_t count);
// Bytes of a non-empty, even-length text of hexadecimal digits (either case)
// into buffer; the byte count, or -1 for any other text or a buffer smaller
// than half the text's length.
int HexTextToBytes(std::u16string_view text, BYTE* buffer, std::size_t size);
