// CNetUtility: text checks and hexadecimal conversions of the settings.
#pragma once

#include "NetRegStatus.h"

class TVR_NETREG_API CNetUtility {
public:
    // Every character a letter or digit (an empty text passes).
    static bool IsAlphaNumeric(LPCWSTR text);
    // The same, IsPrintable and IsASCII (every character at most 127) over
    // the first n characters.
    static bool IsAlphaNumeric(LPCWSTR text, DWORD n);
    static bool IsPrintable(LPCWSTR text, DWORD n);
    static bool IsASCII(LPCWSTR text, DWORD n);
    // Not empty, a letter first, then letters, digits or "-".
    static bool IsDeviceNameOK(LPCWSTR text);
    // 2n upper-case hexadecimal digits and a terminator (2n + 1 characters).
    static void HexNumberToAsciiString(const BYTE* bytes, DWORD n, LPWSTR text);
    // Pairs of hexadecimal digits of either case into bytes, from at most n
    // characters of text; false at the first other character (the bytes
    // before it are kept); an odd last digit is ignored.
    static bool AsciiStringToHexNumber(LPCWSTR text, DWORD n, BYTE* bytes);
};
