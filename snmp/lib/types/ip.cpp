/*
 * Holds an IPv4 address as four bytes in text order and converts it from and to dotted text and a
 * 32-bit word. Both text entries go through parseDottedQuad(), which writes to bytes_ only after
 * the whole text has passed, and otherwise raise SNMPTYPES_E_BAD_TEXT.
 */
#include "tvr_SnmpValues.h"

#include "failure.h"
#include "text.h"

#include <cstring>
#include <string>
#include <string_view>

using tvr::snmp::allocating;
using tvr::snmp::raiseTypesFailure;

const int tvr_SnmpIP::m_ciIP_STR_MAX = 20;

namespace {

constexpr const char* kIpNoMemory = "Exception: tvr_SnmpIP::toString() - Unable to allocate memory\n";

// Four decimal parts of 0..255 (one to three digits each) joined by three
// dots, shorter than the text buffer.
bool parseDottedQuad(const char16_t* text, BYTE (&out)[4]) {
    if (text == nullptr) return false;
    const std::u16string_view s(text);
    if (s.size() >= static_cast<std::size_t>(tvr_SnmpIP::m_ciIP_STR_MAX)) return false;
    BYTE bytes[4] = {};
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned value = 0;
        std::size_t digits = 0;
        // Up to four digits are read so that a part such as 1234 is seen as too long below;
        // `value` stays at most 9999 and cannot overflow.
        while (at < s.size() && s[at] >= u'0' && s[at] <= u'9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(s[at] - u'0');
            ++at;
            ++digits;
        }
        // Leading zeros do not mean octal: 010 is 10, not 8.
        if (digits == 0 || digits > 3 || value > 255) return false;
        bytes[part] = static_cast<BYTE>(value);
        if (part < 3) {
            if (at >= s.size() || s[at] != u'.') return false;
            ++at;
        }
    }
    // Rejects anything after the fourth part, such as the end of 1.2.3.4.5 or a trailing space.
    if (at != s.size()) return false;
    std::memcpy(out, bytes, 4);
    return true;
}

}  // namespace

tvr_SnmpIP::tvr_SnmpIP(const char16_t* text) : tvr_SnmpVar(SNMP_TYPE_IPADDRESS) {
    if (!parseDottedQuad(text, bytes_))
        raiseTypesFailure(SNMPTYPES_E_BAD_TEXT, "Exception: tvr_SnmpIP::tvr_SnmpIP(tvr_char) - Invalid IP address text\n");
}

tvr_SnmpIP::tvr_SnmpIP(ULONG word) : tvr_SnmpVar(SNMP_TYPE_IPADDRESS) { setValue(word); }

tvr_SnmpIP::~tvr_SnmpIP() = default;

void tvr_SnmpIP::setValue(const char16_t* text) {
    if (!parseDottedQuad(text, bytes_))
        raiseTypesFailure(SNMPTYPES_E_BAD_TEXT, "Exception: tvr_SnmpIP::setValue(tvr_char) - Invalid IP address text\n");
}

// Memory order: the first address byte is the lowest-addressed byte.
void tvr_SnmpIP::setValue(ULONG word) { std::memcpy(bytes_, &word, 4); }

ULONG tvr_SnmpIP::getValue() const {
    ULONG word;
    std::memcpy(&word, bytes_, 4);
    return word;
}

std::unique_ptr<char16_t[]> tvr_SnmpIP::toString() const {
    return allocating(kIpNoMemory, [&] {
        std::u16string text;
        for (int i = 0; i < 4; ++i) {
            if (i != 0) text.push_back(u'.');
            tvr::snmp::appendDecimal(text, bytes_[i]);
        }
        return tvr::snmp::newWideText(text);
    });
}

tvr_SnmpIP* tvr_SnmpIP::cloneVar() const {
    return allocating(kIpNoMemory, [&] { return new tvr_SnmpIP(*this); });
}
