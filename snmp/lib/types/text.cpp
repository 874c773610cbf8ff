/*
 * Builds NUL-terminated wide copies and appends decimal numbers to a text.
 */
#include "text.h"

#include <algorithm>

namespace tvr::snmp {

std::unique_ptr<char16_t[]> newWideText(std::u16string_view text) {
    auto out = std::make_unique_for_overwrite<char16_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), out.get());
    out[text.size()] = 0;
    return out;
}

void appendDecimal(std::u16string& out, std::uint64_t value, int minDigits) {
    char16_t digits[20];  // 2^64 - 1 has 20 digits
    int n = 0;
    // The body runs once even for 0, which gives the single digit 0.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 20);
    // Digits were collected lowest first: 7 with minDigits 3 pushes two zeros, then 7.
    for (int pad = n; pad < minDigits; ++pad) out.push_back(u'0');
    while (n > 0) out.push_back(digits[--n]);
}

void appendSigned(std::u16string& out, std::int64_t value) {
    if (value < 0) {
        out.push_back(u'-');
        // Adding 1 before negating keeps the lowest int64 in range, as its magnitude does not fit.
        appendDecimal(out, static_cast<std::uint64_t>(-(value + 1)) + 1);
    } else {
        appendDecimal(out, static_cast<std::uint64_t>(value));
    }
}

}  // namespace tvr::snmp
