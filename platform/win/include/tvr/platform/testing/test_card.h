// The GDI's test card: lines, rectangles, brushes, the system colours,
// DrawTextW with word break and centring, ExtTextOutW with an advance
// array, both faces at 11, 13, 18 and 20 pixels in weights 400 and 600,
// U+221A and U+20AC, a CJK and a Thai line from the fallback faces. Items
// flow left to right and wrap, so the card fills each screen profile.
#pragma once

#include "tvr/platform/gdi.h"

#include <string>
#include <vector>

namespace tvr::testing {

// Draws the card over (0,0)-(width,height) of `dc`.
void drawTestCard(HDC dc, int width, int height);

// An English text of the card, as a person reads it, and the rectangle the
// card draws it in.
struct TestCardText {
    std::u16string text;
    RECT rect;
};

// The English texts that drawTestCard(dc, width, height) draws whole inside
// the card, from the same layout, with the font metrics of `dc`.
std::vector<TestCardText> testCardTexts(HDC dc, int width, int height);

}  // namespace tvr::testing
