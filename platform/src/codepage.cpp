// Code pages over iconv: each conversion opens its own descriptor, so that
// threads never share one.
#include "tvr/platform/codepage.h"

#include "tvr/platform/errors.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts text between code pages and UTF-16 through iconv, and lists and checks the pages it
// knows. Both conversions take the same path: flags and arguments are checked, the page number is
// looked up in one table, and the whole input is converted into a growing string. Only then does
// the capacity count: zero returns the size needed, and a buffer that is too small fails with
// nothing written to it. A failed conversion returns 0 and sets the last error.
struct PageName {
    UINT page;
    const char* iconvName;
};

// A row here makes a page convertible, valid and enumerated at once; the enumeration follows this
// order.
constexpr PageName kPages[] = {
    {437, "CP437"},   {850, "CP850"},   {852, "CP852"},   {866, "CP866"},       {874, "CP874"},
    {932, "CP932"},   {936, "CP936"},   {949, "CP949"},   {950, "CP950"},       {1250, "CP1250"},
    {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"}, {1254, "CP1254"},     {1255, "CP1255"},
    {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"}, {20127, "ASCII"},     {28591, "ISO-8859-1"},
    {28605, "ISO-8859-15"}, {65001, "UTF-8"},
};

// Display glyphs of the control bytes 0x01-0x1F.
constexpr char16_t kGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// CP_ACP is turned into 1252 before the search, so it needs no row. The conversions report a null
// result as ERROR_INVALID_PARAMETER.
const char* iconvNameOf(UINT page) {
    if (page == CP_ACP) page = 1252;
    for (const PageName& p : kPages)
        if (p.page == page) return p.iconvName;
    return nullptr;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    // iconv_open signals failure with (iconv_t)-1, not null, and such a value must not reach
    // iconv_close.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

int failZero(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteCount, LPWSTR wide, int capacity) {
    // MB_PRECOMPOSED and MB_COMPOSITE exclude each other, but neither changes the conversion
    // below.
    if ((flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0 ||
        ((flags & MB_PRECOMPOSED) != 0 && (flags & MB_COMPOSITE) != 0))
        return failZero(ERROR_INVALID_FLAGS);
    const char* name = iconvNameOf(codePage);
    if (name == nullptr || bytes == nullptr || byteCount == 0 || byteCount < -1 || capacity < 0 ||
        (capacity > 0 && wide == nullptr))
        return failZero(ERROR_INVALID_PARAMETER);
    // A count of -1 takes in the terminator, so "abc" has length 4 and the result ends in a zero.
    // With an explicit count no terminator is added.
    const std::size_t length = byteCount == -1 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(byteCount);
    // Naming the byte order keeps iconv from putting a byte order mark before the text.
    Iconv cd("UTF-16LE", name);
    if (!cd.ok()) return failZero(ERROR_INVALID_PARAMETER);

    std::u16string out;
    std::vector<char> chunk(4096);
    char* in = const_cast<char*>(bytes);
    std::size_t left = length;
    while (left > 0) {
        char* to = chunk.data();
        std::size_t room = chunk.size();
        const std::size_t r = iconv(cd.get(), &in, &left, &to, &room);
        // iconv has moved `to` past what it wrote, two bytes a unit. This output is saved before
        // the error check because the characters ahead of a bad byte are already converted.
        const std::size_t made = static_cast<std::size_t>(to - chunk.data()) / 2;
        const std::size_t at = out.size();
        out.resize(at + made);
        std::memcpy(out.data() + at, chunk.data(), made * 2);
        if (r != static_cast<std::size_t>(-1)) continue;
        // The chunk was full. iconv has advanced `in` and `left`, so the next round goes on from
        // there with an empty chunk.
        if (errno == E2BIG) continue;
        // An undefined byte, or a multibyte character cut off at the end.
        if ((flags & MB_ERR_INVALID_CHARS) != 0) return failZero(ERROR_NO_UNICODE_TRANSLATION);
        // One byte is given up for each U+FFFD, then conversion resumes: bytes 41 80 42 in page
        // 20127 give A, U+FFFD, B.
        out.push_back(u'\xFFFD');
        ++in;
        --left;
    }
    // Runs on the converted text, so line breaks change too: 0x0A becomes U+25D9. Zero is left
    // alone, which keeps the terminator.
    if ((flags & MB_USEGLYPHCHARS) != 0)
        for (char16_t& c : out)
            if (c > 0 && c < 0x20) c = kGlyphs[c];
    // The size query comes after the full conversion, so it fails on invalid bytes under
    // MB_ERR_INVALID_CHARS just as the real call does.
    if (capacity == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(capacity)) return failZero(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(wide, out.data(), out.size() * 2);
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR bytes, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefault) {
    if (flags != 0) return failZero(ERROR_INVALID_FLAGS);
    const char* name = iconvNameOf(codePage);
    if (name == nullptr || wide == nullptr || wideCount == 0 || wideCount < -1 || capacity < 0 ||
        (capacity > 0 && bytes == nullptr))
        return failZero(ERROR_INVALID_PARAMETER);
    std::size_t length = 0;
    if (wideCount == -1) {
        while (wide[length] != 0) ++length;
        // The terminator is counted, as in the other direction.
        ++length;
    } else {
        length = static_cast<std::size_t>(wideCount);
    }
    Iconv cd(name, "UTF-16LE");
    if (!cd.ok()) return failZero(ERROR_INVALID_PARAMETER);
    // Only the first byte of defaultChar is used, and it goes into the output unconverted.
    const std::string substitute = defaultChar != nullptr && *defaultChar != 0 ? std::string(1, *defaultChar) : "?";
    // Cleared only once the arguments have passed; a call rejected earlier leaves the caller's
    // variable as it was.
    if (usedDefault != nullptr) *usedDefault = FALSE;

    std::string out;
    std::vector<char> chunk(4096);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(wide));
    // iconv counts bytes, so three units make 6.
    std::size_t left = length * 2;
    while (left > 0) {
        char* to = chunk.data();
        std::size_t room = chunk.size();
        const std::size_t r = iconv(cd.get(), &in, &left, &to, &room);
        out.append(chunk.data(), static_cast<std::size_t>(to - chunk.data()));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A character the page lacks, or a lone surrogate: one unit skipped.
        out += substitute;
        if (usedDefault != nullptr) *usedDefault = TRUE;
        // Skipping one unit splits a surrogate pair: a character beyond U+FFFF that the page lacks
        // yields two substitutes, the second for the low half left alone.
        const std::size_t skip = left >= 2 ? 2 : left;
        in += skip;
        left -= skip;
    }
    if (capacity == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(capacity)) return failZero(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(bytes, out.data(), out.size());
    return static_cast<int>(out.size());
}

// Both accepted flags give the same list. A callback that returns FALSE ends the listing early,
// and the result is still TRUE.
BOOL EnumSystemCodePagesW(CODEPAGE_ENUMPROCW proc, DWORD flags) {
    if (proc == nullptr || (flags != CP_INSTALLED && flags != CP_SUPPORTED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const PageName& p : kPages) {
        const std::string digits = std::to_string(p.page);
        // The callback gets the number as decimal text in a buffer that lasts only for that call.
        std::u16string text(digits.begin(), digits.end());
        if (proc(text.data()) == FALSE) break;
    }
    return TRUE;
}

// CP_ACP is ruled out first because iconvNameOf would accept it as 1252.
BOOL IsValidCodePage(UINT codePage) { return codePage != CP_ACP && iconvNameOf(codePage) != nullptr ? TRUE : FALSE; }
