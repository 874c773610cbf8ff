// The KWAL setting objects: each names a short list of scanner setting
// items {group, function} and shows their values as one SNMP value. The
// table of objects is data; one routine, tvrGetSetConfig, serves them all.
#pragma once

#include "KWALSubAgent.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class KwalMode : std::uint8_t {
    Integer,    // one item, an INTEGER
    Text,       // fixed-width decimal fields, one per item, an OCTET STRING
    Character,  // one item as characters, an OCTET STRING
};

struct KwalItem {
    std::uint8_t group;
    std::uint8_t function;
};

// One row of the object table. The marker stands, on a get, for an item the
// scanner did not report and, on a set, for an item to leave as it is: 'N'
// for text objects, 255 for character objects, 9/99/9999/99999 for integer
// objects. entryEvent 0: the handler logs its function-entry text.
struct KwalObject {
    const char* oid;   // below the subtree, without the port
    const char* name;
    KwalMode mode;
    const char* items;   // "GG/FF GG/FF ..." in hexadecimal
    const char* widths;  // one digit per item; empty for integer objects
    long marker;
    DWORD entryEvent;
};

// The 78 KWAL setting objects in MIB order.
std::span<const KwalObject> KwalObjectTable();

// A row's items and widths taken apart (the table keeps them as text so
// that it reads as it was transcribed).
struct KwalFormat {
    std::vector<KwalItem> items;
    std::vector<int> widths;
    int widthSum() const;
    // Whether a text of that length ends where a field ends (or goes on
    // past the last field).
    bool endsOnField(std::size_t length) const;
};
KwalFormat ParseKwalFormat(const KwalObject& object);

// Kinds of a setting value, from the top two bits of the function.
enum class KwalValueKind : std::uint8_t { None = 0, Byte = 1, Word = 2, String = 3 };
inline KwalValueKind KwalKindOf(std::uint8_t function) { return static_cast<KwalValueKind>(function >> 6); }

// One record found in a KWAL answer; the value bytes lie in the answer.
struct KwalRecord {
    std::uint8_t group;
    std::uint8_t function;
    std::span<const std::uint8_t> value;
};

// The record of an item in the answer: the records are walked from the
// start, each stepped over by its own length, until the item's or the end
// (a record cut by the end of the answer ends the walk).
std::optional<KwalRecord> FindKwalRecord(std::span<const std::uint8_t> answer, KwalItem item);

// The value text of a get, before escaping (at most 39 characters), or the
// integer value; from an answer and an object's format.
struct KwalGetValue {
    std::u16string text;
    long value = 0;
};
KwalGetValue FormatKwalAnswer(std::span<const std::uint8_t> answer, const KwalFormat& format, KwalMode mode,
                              long marker);

// The records a set writes for the (unescaped) text; empty when every
// field holds the marker. Fields past the end of the text are left out.
std::vector<std::uint8_t> BuildKwalRecords(std::u16string_view text, const KwalFormat& format, KwalMode mode,
                                           long marker);

// Control characters as escapes; the backslash becomes "\x5C" so that an
// escaped text unescapes to the same characters.
std::u16string EscapeKwalText(std::u16string_view text);
// A backslash followed by x or X and up to two hex digits gives that code,
// by a, b, f, n, r, t or v the control character, by anything else that
// character; a character 0 ends the text, as does a backslash at its end.
std::u16string UnescapeKwalText(std::u16string_view text);

// The routine behind every KWAL setting object.
tvr_SnmpStatus tvrGetSetConfig(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                               const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type,
                               const BYTE* items, DWORD itemBytes, long marker, bool characterFlag,
                               const int* widths);

// The handler of the table's row.
KwalObjectHandler KwalObjectHandlerAt(std::size_t row);

// Limits of a value: the KWAL answer read, the get text before escaping,
// the value bytes on both sides and the set text.
inline constexpr DWORD KWAL_ANSWER_BYTES = 80;
inline constexpr std::size_t KWAL_GET_TEXT_CHARS = 39;
inline constexpr std::size_t KWAL_VALUE_BYTES = 120;
inline constexpr std::size_t KWAL_SET_TEXT_CHARS = 40;
