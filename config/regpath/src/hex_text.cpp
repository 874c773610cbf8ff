/*
 * Converts bytes to hexadecimal text and back, two digits per byte. Only the way back can meet bad
 * digits, which nibble reports as -1.
 */
#include "RegPath.h"

namespace {

int nibble(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::u16string> BytesToHexText(const BYTE* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0) return std::nullopt;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

int HexTextToBytes(std::u16string_view text, BYTE* buffer, std::size_t size) {
    if (text.empty() || text.size() % 2 != 0 || buffer == nullptr || size < text.size() / 2) return -1;
    // The count is returned as an int, so it has to fit one.
    if (text.size() / 2 > static_cast<std::size_t>(INT32_MAX)) return -1;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        // Bytes before the bad digit are already stored: "000G" writes one 00, then answers -1.
        if (high < 0 || low < 0) return -1;
        buffer[i / 2] = static_cast<BYTE>(high << 4 | low);
    }
    return static_cast<int>(text.size() / 2);
}
