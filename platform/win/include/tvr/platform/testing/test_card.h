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

// The English texts of the card, as a person reads them.
std::vector<std::u16string> testCardTexts();

}  // namespace tvr::testing
