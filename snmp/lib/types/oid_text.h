// Parsing and printing of OID texts.
#pragma once

#include "tvr_SnmpOID.h"

#include "tvr/platform/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace tvr::snmp {

// Longest part between two dots that the parser takes.
inline constexpr std::size_t kSubIdTextMax = 33;

// Appends the sub-ids of `text` to `ids`. False for a malformed text, with
// `ids` unchanged. Accepts one leading and one trailing dot; every part must
// be 1..kSubIdTextMax decimal digits of a value up to 4294967295. The empty
// text appends nothing.
bool parseOidText(std::u16string_view text, tvr::snmp::OidIds& ids);

// Sub-ids joined by "." or, asChars, one character each (32..126 as
// itself, else ".") without separators.
std::u16string oidText(const ULONG* ids, std::size_t count, bool asChars);

}  // namespace tvr::snmp
