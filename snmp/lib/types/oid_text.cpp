/*
 * Turns dotted decimal text into 32-bit sub-ids and back: parseOidText() walks the parts between
 * dots and hands each to parsePart(), while oidText() prints the sub-ids as numbers or as
 * characters.
 */
#include "oid_text.h"

#include "text.h"

#include <cstdint>

namespace tvr::snmp {

namespace {

bool parsePart(std::u16string_view part, ULONG& value) {
    if (part.empty() || part.size() > kSubIdTextMax) return false;
    std::uint64_t v = 0;
    for (char16_t c : part) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - u'0');
        // Testing after each digit keeps `v` far below the 64-bit limit, even for 33 digits.
        // Leading zeros are accepted, so 007 is 7.
        if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<ULONG>(v);
    return true;
}

}  // namespace

bool parseOidText(std::u16string_view text, tvr::snmp::OidIds& ids) {
    if (text.empty()) return true;
    if (text.front() == u'.') text.remove_prefix(1);
    if (!text.empty() && text.back() == u'.') text.remove_suffix(1);
    // A lone "." is malformed, though the empty text above is accepted.
    if (text.empty()) return false;

    std::size_t parts = 1;
    for (char16_t c : text) parts += c == u'.' ? 1 : 0;
    const std::size_t before = ids.size();
    // Room for all parts is made before the first push_back, so a failed allocation here leaves
    // `ids` unchanged.
    ids.reserve(before + parts);
    for (std::size_t at = 0;;) {
        const std::size_t dot = text.find(u'.', at);
        const std::size_t end = dot == std::u16string_view::npos ? text.size() : dot;
        ULONG value = 0;
        if (!parsePart(text.substr(at, end - at), value)) {
            // Removes the parts already appended: "1.3.x" adds two before the third fails.
            ids.resize(before);
            return false;
        }
        ids.push_back(value);
        if (dot == std::u16string_view::npos) return true;
        at = dot + 1;
    }
}

std::u16string oidText(const ULONG* ids, std::size_t count, bool asChars) {
    std::u16string out;
    out.reserve(asChars ? count : count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        if (asChars) {
            out.push_back(ids[i] >= 32 && ids[i] <= 126 ? static_cast<char16_t>(ids[i]) : u'.');
        } else {
            if (i != 0) out.push_back(u'.');
            appendDecimal(out, ids[i]);
        }
    }
    return out;
}

}  // namespace tvr::snmp
