// RxMatch: the regular-expression class Rxg. One object compiles one POSIX
// extended pattern, matches it against wide strings and builds output text
// from the last match.
#pragma once

#include "tvr/platform/com.h"

// {BA41C3AC-3249-4DB9-ADE5-C854C24A897C} "Travenor.Rxg.1", "Travenor.Rxg"
inline constexpr CLSID CLSID_Rxg = {0xBA41C3AC, 0x3249, 0x4DB9, {0xAD, 0xE5, 0xC8, 0x54, 0xC2, 0x4A, 0x89, 0x7C}};
// {4AD47930-4518-454F-9197-B60D19C3755D}
inline constexpr IID IID_IRxg = {0x4AD47930, 0x4518, 0x454F, {0x91, 0x97, 0xB6, 0x0D, 0x19, 0xC3, 0x75, 0x5D}};

// Offsets and lengths are in UTF-16 code units of the string matched.
struct IRxg : IUnknown {
    // S_OK, or E_FAIL when the pattern does not compile (GetLastError tells
    // why) or is longer than kMaxRxPatternLength.
    virtual HRESULT Compile(LPCWSTR pattern) = 0;
    // Searches string[0, length) (it may hold 0 characters and need not be
    // terminated): S_OK when the pattern matched, E_FAIL when it did not,
    // could not be run or no pattern is compiled.
    virtual HRESULT Match(LPCWSTR string, DWORD length) = 0;
    // The engine's message for the last compilation status, copied when it
    // fits (with its terminator) into bufferLength characters;
    // messageLength receives the length the engine reports (with the
    // terminator). Always S_OK.
    virtual HRESULT GetLastError(LPWSTR buffer, DWORD bufferLength, DWORD* messageLength) = 0;
    // The number of parenthesised groups of the compiled pattern (0 before
    // any compilation and after a failed one).
    virtual HRESULT GetNumSubpatterns(DWORD* count) = 0;
    // Register index of the last match (0: the whole match): E_INVALIDARG
    // for an index not below the group count. A group that took no part
    // gives start -1 and length 0.
    virtual HRESULT GetSubpattern(DWORD index, LONG* start, LONG* length) = 0;
    // Builds text from the last match of string in out: "&" is the string
    // from its start to the end of the whole match, "\0".."\9" the
    // registers, "\n" "\r" "\t" control characters, "\x" with up to four
    // hex digits one character, "\" before anything else that character.
    // out must hold size + 1 characters; E_OUTOFMEMORY (out not
    // terminated) when the text is longer than size.
    virtual HRESULT FormatOutputString(LPCWSTR string, LPCWSTR outputPattern, LPWSTR out, DWORD size,
                                       DWORD* length) = 0;

protected:
    ~IRxg() = default;
};

// Patterns are outside input (grid texts): longer ones are refused before
// the engine sees them, which with the engine's own state limit keeps both
// compilation and matching bounded.
inline constexpr DWORD kMaxRxPatternLength = 4096;
