// Text checks and hexadecimal conversions.
#include "CNetUtility.h"

namespace {

// ASCII letters only: accented and other national letters fail, whatever the locale.
bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAlnum(char16_t c) { return isLetter(c) || isDigit(c); }

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit; both 'b' and 'B' give
// 11.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Every one of the first n characters (stopping at a terminator) passes.
template <typename Test>
bool every(LPCWSTR text, DWORD n, Test test) {
    // A null text passes only when no characters were asked for.
    if (text == nullptr) return n == 0;
    for (DWORD i = 0; i < n && text[i] != u'\0'; ++i)
        if (!test(text[i])) return false;
    return true;
}

}  // namespace

// Null and empty texts pass. The overload with a length differs: there a null text with a nonzero
// n fails.
bool CNetUtility::IsAlphaNumeric(LPCWSTR text) {
    if (text == nullptr) return true;
    for (; *text != u'\0'; ++text)
        if (!isAlnum(*text)) return false;
    return true;
}

bool CNetUtility::IsAlphaNumeric(LPCWSTR text, DWORD n) { return every(text, n, isAlnum); }

bool CNetUtility::IsPrintable(LPCWSTR text, DWORD n) {
    // Accepts space (0x20) up to '~' (0x7E); control characters and DEL fail.
    return every(text, n, [](char16_t c) { return c >= 0x20 && c < 0x7F; });
}

bool CNetUtility::IsASCII(LPCWSTR text, DWORD n) {
    return every(text, n, [](char16_t c) { return c <= 127; });
}

// Needs a leading letter, then letters, digits or hyphens: "A-1" passes, while "1A" and an empty
// text fail. Length is not limited here.
bool CNetUtility::IsDeviceNameOK(LPCWSTR text) {
    if (text == nullptr || !isLetter(text[0])) return false;
    for (++text; *text != u'\0'; ++text)
        if (!isAlnum(*text) && *text != u'-') return false;
    return true;
}

// The caller's buffer must hold 2 * n + 1 characters. Bytes 0x0A 0xF3 become "0AF3"; null bytes
// give an empty text.
void CNetUtility::HexNumberToAsciiString(const BYTE* bytes, DWORD n, LPWSTR text) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    if (text == nullptr) return;
    for (DWORD i = 0; bytes != nullptr && i < n; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[bytes != nullptr ? 2 * n : 0] = u'\0';
}

// n counts digits, not bytes. With "1A2" and n = 3 only 0x1A is stored: the odd last digit is
// checked but dropped. A terminator inside the first n characters counts as a bad digit, and bytes
// converted before a bad digit stay written.
bool CNetUtility::AsciiStringToHexNumber(LPCWSTR text, DWORD n, BYTE* bytes) {
    if (text == nullptr || bytes == nullptr) return false;
    for (DWORD i = 0; i < n; i += 2) {
        const int high = hexValue(text[i]);
        if (high < 0) return false;
        if (i + 1 >= n) break;  // an odd last digit
        const int low = hexValue(text[i + 1]);
        if (low < 0) return false;
        bytes[i / 2] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}
