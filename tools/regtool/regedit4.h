// The REGEDIT4 text form of registry contents, read and written.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Travenor]
//   @="default value"
//   "Name"="text"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,00,00,00          REG_EXPAND_SZ as UTF-16LE bytes
//   "List"=hex(7):61,00,00,00,00,00    REG_MULTI_SZ
//   "Gone"=-                           deletes the value
//   [-HKEY_LOCAL_MACHINE\Software\Old] deletes the key and all below it
//
// Text is Windows-1252 (a file that starts with a UTF-8 byte-order mark is
// read as UTF-8); quoted strings escape \ and " with a backslash, and
// control characters (line breaks, ESC) as \xHH; hex lists
// continue on the next line after a trailing backslash; lines starting with
// ";" are comments. Strings that cannot be written as quoted 1252 text are
// exported as hex(1).
#pragma once

#include "tvr/platform/registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvr::regtool {

// A key named by its root and the path below it.
struct KeyName {
    HKEY root = nullptr;
    std::u16string rootName;  // HKEY_LOCAL_MACHINE, ...
    std::u16string path;      // components joined by single backslashes

    std::u16string full() const { return path.empty() ? rootName : rootName + u'\\' + path; }
};

// "HKEY_LOCAL_MACHINE\Software\x" or "HKLM\Software\x"; false if the root
// is unknown or a component is empty or over 255 characters.
bool parseKeyName(std::u16string_view text, KeyName& out);

struct RegOp {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    KeyName key;
    std::u16string name;  // value name; empty for the default value
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    int line = 0;
};

struct ParseError {
    int line = 0;
    std::string message;
};

// Parses a whole file; on the first error returns false with its line.
bool parseRegedit4(std::string_view file, std::vector<RegOp>& ops, ParseError& error);

struct ExportValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
};

inline constexpr const char* kHeader = "REGEDIT4";
inline constexpr const char* kNewline = "\r\n";

// True when text survives the trip through Windows-1252 unchanged (names
// that do not are written with '?' in their place).
bool representable(std::u16string_view text);

// False for a key name with a control character: a key line cannot hold
// it, so such a key is not exported.
bool keyNameExportable(std::u16string_view name);

// A name for messages on a terminal: control characters and the
// backslash written as \xHH.
std::string displayText(std::u16string_view text);
// A string value as `get` prints it, one that reads back: UTF-8 with
// control characters as \xHH and the backslash doubled (the escapes of a
// quoted string in an exported file).
std::string valueText(std::u16string_view text);

// "[<full key name>]" and its value lines, appended to out (1252 text).
void formatKey(std::string& out, std::u16string_view fullName, const std::vector<ExportValue>& values);
void formatValue(std::string& out, const ExportValue& value);

}  // namespace tvr::regtool
