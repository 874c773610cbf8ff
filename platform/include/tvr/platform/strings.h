// UTF-16 text helpers: the system's wide strings are char16_t, never wchar_t.
// Narrow text is Windows-1252 (the device's code page) unless UTF-8 is named.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace tvr::str {

// Length of a zero-terminated UTF-16 string (0 for null).
std::size_t length(const char16_t* s);

// UTF-16 <-> UTF-8. Unpaired surrogates and invalid UTF-8 become U+FFFD.
std::string toUtf8(std::u16string_view s);
std::u16string fromUtf8(std::string_view s);

// UTF-16 <-> Windows-1252. Characters without a 1252 form become '?'.
std::string toCp1252(std::u16string_view s);
std::u16string fromCp1252(std::string_view s);

// Case-insensitive comparison as the device's registry and file system do it
// (ASCII and Latin-1 letters fold; others compare as they are).
char16_t foldCase(char16_t c);
bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b);
int compareIgnoreCase(std::u16string_view a, std::u16string_view b);
std::u16string toLower(std::u16string_view s);
std::u16string toUpper(std::u16string_view s);

// printf-style formatting for log and diagnostic texts. Conversions:
// %d %i %u %x %X %o %c %s %ls %S %p %% with flags (- 0 + space #), width,
// precision (also *), and the length modifiers h, hh, l, ll, I64 and z.
// %s takes a narrow string (Windows-1252 bytes passed through); %ls and %S
// take a char16_t string; %lc a char16_t. Null strings print "(null)".
// As on the device, l is 32 bits (DWORD, LONG); 64-bit values take ll or
// I64. An unknown conversion is printed as it stands and takes no argument
// (there is no %n); widths and precisions are capped at 4096. %p prints the
// pointer as fixed-width upper-case hex.
std::u16string format(const char16_t* fmt, ...);
std::u16string vformat(const char16_t* fmt, std::va_list args);
std::string formatNarrow(const char* fmt, ...);
std::string vformatNarrow(const char* fmt, std::va_list args);

}  // namespace tvr::str
