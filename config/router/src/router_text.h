// The texts that cross the settings router's interface: which road a path
// takes, the value-type names, the plug-in paths and the value texts of the
// SNMP road. Pure functions, shared by the router and its fuzz target.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvr::router {

enum class Road { Snmp, Configlet, Registry };

// First character a digit: SNMP; "cfg|" (case-sensitive): a plug-in;
// anything else, a null path included, the registry.
Road RouteOf(const char16_t* path);

// How the SNMP road binds a value of an `ApplyManValueType` name. Names
// compare without regard to case, except that only "Hex" spelled so reads
// the text as hexadecimal pairs (other spellings bind the text's bytes)
// and "ReaderCmd" counts only in that case.
enum class ValueType { Integer, OctetString, Hex, IpAddress, Counter, Gauge, TimeTicks, Unknown };
ValueType ApplyManValueType(const char16_t* name);

// "cfg|id|field" with an optional "#instance": the id between the first two
// "|", the field up to the first "#" after it, the instance after that "#".
struct ConfigletPath {
    std::u16string id;
    std::u16string field;
    std::u16string instance;  // empty: none
};
// Nothing unless the path has both "|" and a non-empty field.
std::optional<ConfigletPath> CrackConfiglet(std::u16string_view path);

// An id that may name a library: 1 to kMaxConfigletId letters, digits and
// '_'. Ids come from menu files, downloaded data maps and scripts, so
// nothing in them may steer the library name to another directory.
inline constexpr std::size_t kMaxConfigletId = 64;
bool IsPlainConfigletId(std::u16string_view id);

// Decimal texts of the SNMP road: an optional sign (Integer only) and at
// least one digit, nothing else, within the type's 32 bits.
std::optional<std::int32_t> ParseSigned32(std::u16string_view text);
std::optional<std::uint32_t> ParseUnsigned32(std::u16string_view text);
// The dotted address of an "IP Address" value (the text after the first
// "/" when it holds one): four parts of 1 to 3 digits, each at most 255.
std::optional<std::u16string> IpAddressText(std::u16string_view text);

// The number a registry-path write of type "Integer" stores: an optional
// sign and the digits up to the first other character (none: 0), taken
// modulo 2^32, so that -5 is 4294967291.
std::uint32_t RegistryNumber(std::u16string_view text);

// The registry road's split of a path: the key path before the last "\"
// and the value name after it; nothing when the path has no "\".
struct RegistryPathParts {
    std::u16string_view key;
    std::u16string_view value;
};
std::optional<RegistryPathParts> SplitRegistryPath(std::u16string_view path);

}  // namespace tvr::router
