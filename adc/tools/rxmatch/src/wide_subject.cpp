/*
 * Widens UTF-16 to UTF-32 in a single pass, recording where each character began.
 */
#include "wide_subject.h"

static_assert(sizeof(wchar_t) == 4, "the engine's wide interface takes UTF-32 here");

namespace rxmatch {

WideSubject::WideSubject(std::u16string_view text) {
    chars_.reserve(text.size() + 1);
    offsets_.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        offsets_.push_back(static_cast<long>(i));
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            chars_.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            chars_.push_back(static_cast<wchar_t>(c));
        }
    }
    // One offset more than there are characters, so a match ending at size() maps too.
    offsets_.push_back(static_cast<long>(text.size()));
    chars_.push_back(0);
}

}  // namespace rxmatch
