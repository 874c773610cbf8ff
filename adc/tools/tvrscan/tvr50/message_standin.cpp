// Stand-in of the application library's message lookup until that library
// is built: the texts of the few statuses the scanning library's users
// meet most, 0x01910000 when the status has a text, 0xC1910010 when not.
// The text buffer holds at least 256 characters.
#include "TVRSCAN.h"

#include <cstring>
#include <string>

namespace {

struct Text {
    DWORD status;
    const char16_t* text;
};

constexpr Text kTexts[] = {
    {0x00000000, u"The operation completed successfully."},
    {0xC1040046, u"No label was read before the time-out."},
    {0xC14E0000, u"The scanner was not found."},
    {0xC1560002, u"The scanner has no such LED."},
    {0xC1600008, u"The reader is not initialised."},
};

}  // namespace

TVR_EXPORT HRESULT TVRMessageWithoutDisplay(HRESULT status, void*, DWORD, LPWSTR text) {
    for (const Text& t : kTexts) {
        if (t.status != static_cast<DWORD>(status)) continue;
        if (text != nullptr) std::memcpy(text, t.text, (std::char_traits<char16_t>::length(t.text) + 1) * 2);
        return static_cast<HRESULT>(0x01910000);
    }
    return static_cast<HRESULT>(0xC1910010);
}
