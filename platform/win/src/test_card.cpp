// The GDI test card (tvr/platform/testing/test_card.h).
#include "tvr/platform/testing/test_card.h"

#include <algorithm>
#include <array>
#include <functional>

namespace tvr::testing {
namespace {

// Builds a picture of fonts, shapes, system colours and text on a device context, and reports
// where its two English texts landed. Small builder functions each return an item with a size and
// a drawing callback; layOut measures with the DC and gives each item an origin. Drawing and
// reporting both run that same layout, so their positions agree only when they get the same width
// and a DC that measures text alike. Callbacks create their GDI objects on each call and delete
// them once the DC's former objects are selected back.
constexpr int kHeights[] = {11, 13, 18, 20};
constexpr char16_t kWrapped[] = u"Centred text wraps";
constexpr char16_t kCells[] = u"Cells";
// Margin at the card's edges and space between rows; items within a row stand kGap + 2 apart.
constexpr int kGap = 2;

// The caller owns the returned font and must delete it. A positive height asks for the cell height
// rather than the character height, which lets fontBlock stack rows by that number.
HFONT font(const char16_t* face, int height, int weight) {
    LOGFONTW log{.lfHeight = height, .lfWeight = weight, .lfFaceName = {}};
    // Stops one short of LF_FACESIZE, so the zero-initialised array keeps its terminator even for
    // a face name that is too long.
    for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i) log.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&log);
}

int length(const char16_t* s) { return static_cast<int>(std::char_traits<char16_t>::length(s)); }

// Selects the old font back before returning, because callers delete f straight afterwards and a
// font must not be deleted while selected.
SIZE extent(HDC dc, HFONT f, const char16_t* text) {
    HGDIOBJ old = SelectObject(dc, f);
    SIZE s{0, 0};
    GetTextExtentPoint32W(dc, text, length(text), &s);
    SelectObject(dc, old);
    return s;
}

// An item of the card: its size and how it draws at an origin; an English
// text item also says where, from that origin, its text goes.
struct Item {
    // Used by the layout alone. Nothing clips drawing to it, so a change to what draw paints needs
    // a matching change here.
    SIZE size;
    std::function<void(HDC, int, int)> draw;
    // Not owned: it must point to storage that outlives the item. Null keeps the item out of
    // testCardTexts.
    const char16_t* text = nullptr;
    RECT textRect{};
};

// Measures one row per height, regular then semibold 3 pixels apart, and takes the widest row. The
// heights add up to 11 + 13 + 18 + 20 = 62. The callback keeps only the face pointer, so the name
// must outlive the item.
Item fontBlock(HDC dc, const char16_t* face) {
    static constexpr char16_t kSample[] = u"Ag";
    int width = 0, height = 0;
    for (int h : kHeights) {
        HFONT regular = font(face, h, FW_NORMAL), bold = font(face, h, FW_SEMIBOLD);
        width = std::max<int>(width, extent(dc, regular, kSample).cx + 3 + extent(dc, bold, kSample).cx);
        height += h;
        DeleteObject(regular);
        DeleteObject(bold);
    }
    return Item{SIZE{width, height}, [face](HDC dc, int x, int y) {
                    for (int h : kHeights) {
                        HFONT regular = font(face, h, FW_NORMAL), bold = font(face, h, FW_SEMIBOLD);
                        HGDIOBJ old = SelectObject(dc, regular);
                        SIZE s{0, 0};
                        GetTextExtentPoint32W(dc, kSample, 2, &s);
                        TextOutW(dc, x, y, kSample, 2);
                        SelectObject(dc, bold);
                        TextOutW(dc, x + s.cx + 3, y, kSample, 2);
                        SelectObject(dc, old);
                        DeleteObject(regular);
                        DeleteObject(bold);
                        // Must advance by the same amount as the measuring loop, or the rows no
                        // longer fill the stated height.
                        y += h;
                    }
                }};
}

// The figures sit side by side at fixed offsets within 72 x 22: rectangle 0 to 16, ellipse 18 to
// 36, triangle 38 to 54, lines from 56.
Item shapes() {
    return Item{SIZE{72, 22}, [](HDC dc, int x, int y) {
                    HBRUSH grey = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
                    HGDIOBJ oldBrush = SelectObject(dc, grey);
                    Rectangle(dc, x, y, x + 16, y + 22);
                    SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
                    HPEN red = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
                    // Only this first pen selection returns the DC's own pen; later ones return
                    // pens chosen here, so their results are not kept.
                    HGDIOBJ oldPen = SelectObject(dc, red);
                    Ellipse(dc, x + 18, y, x + 36, y + 22);
                    HBRUSH blue = CreateSolidBrush(RGB(0, 64, 200));
                    SelectObject(dc, blue);
                    SelectObject(dc, GetStockObject(BLACK_PEN));
                    const POINT triangle[] = {{x + 38, y + 21}, {x + 46, y}, {x + 54, y + 21}};
                    Polygon(dc, triangle, 3);
                    HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
                    SelectObject(dc, dash);
                    MoveToEx(dc, x + 56, y, nullptr);
                    LineTo(dc, x + 72, y + 22);
                    HPEN wide = CreatePen(PS_SOLID, 2, RGB(0, 128, 0));
                    SelectObject(dc, wide);
                    const POINT zigzag[] = {{x + 57, y + 20}, {x + 62, y + 4}, {x + 66, y + 20}, {x + 71, y + 4}};
                    Polyline(dc, zigzag, 4);
                    // The DC's own pen and brush go back first, since the created ones may be
                    // deleted only when no longer selected.
                    SelectObject(dc, oldPen);
                    SelectObject(dc, oldBrush);
                    DeleteObject(red);
                    DeleteObject(blue);
                    DeleteObject(dash);
                    DeleteObject(wide);
                    const RECT frame{x + 2, y + 2, x + 14, y + 20};
                    FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
                    // Inverts a band across the ellipse, so it has to follow the ellipse's
                    // drawing.
                    const RECT inverted{x + 20, y + 8, x + 34, y + 14};
                    InvertRect(dc, &inverted);
                }};
}

Item sysColours() {
    static constexpr std::array<int, 12> kColours = {
        COLOR_WINDOW,    COLOR_WINDOWTEXT,    COLOR_BTNFACE,  COLOR_BTNTEXT,     COLOR_BTNSHADOW, COLOR_HIGHLIGHT,
        COLOR_HIGHLIGHTTEXT, COLOR_GRAYTEXT, COLOR_WINDOWFRAME, COLOR_STATIC, COLOR_STATICTEXT, COLOR_SCROLLBAR};
    return Item{SIZE{49, 17}, [](HDC dc, int x, int y) {
                    for (std::size_t i = 0; i < kColours.size(); ++i) {
                        // Cells are 9 pixels wide but step by 8, so neighbours share a frame line:
                        // six columns take 6 * 8 + 1 = 49 and two rows 17. Colour 7 lands in
                        // column 1, row 1, at (x + 8, y + 8).
                        const int cx = x + static_cast<int>(i % 6) * 8, cy = y + static_cast<int>(i / 6) * 8;
                        const RECT r{cx, cy, cx + 9, cy + 9};
                        // System colour brushes belong to the system and are not deleted.
                        FillRect(dc, &r, GetSysColorBrush(kColours[i]));
                        FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                    }
                }};
}

Item symbols(HDC dc) {
    static constexpr char16_t kText[] = u"\u221A \u20AC";
    HFONT f = font(u"Tahoma", 13, FW_NORMAL);
    SIZE s = extent(dc, f, kText);
    // Room for the focus rectangle: text starts one pixel down, leaving a pixel above and below.
    s.cy += 2;
    DeleteObject(f);
    return Item{s, [](HDC dc, int x, int y) {
                    HFONT f = font(u"Tahoma", 13, FW_NORMAL);
                    HGDIOBJ old = SelectObject(dc, f);
                    TextOutW(dc, x, y + 1, kText, length(kText));
                    SIZE s{0, 0};
                    GetTextExtentPoint32W(dc, kText, length(kText), &s);
                    // Reaches one pixel beyond the item's width on either side, which the gaps
                    // between items absorb.
                    const RECT focus{x - 1, y, x + s.cx + 1, y + s.cy + 2};
                    DrawFocusRect(dc, &focus);
                    SelectObject(dc, old);
                    DeleteObject(f);
                }};
}

Item wrapped() {
    return Item{SIZE{64, 26},
                [](HDC dc, int x, int y) {
                    HFONT f = font(u"Tahoma", 13, FW_NORMAL);
                    HGDIOBJ old = SelectObject(dc, f);
                    RECT r{x, y, x + 64, y + 26};
                    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                    // Keeps the text's background from being painted over the frame.
                    SetBkMode(dc, TRANSPARENT);
                    DrawTextW(dc, kWrapped, -1, &r, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
                    SetBkMode(dc, OPAQUE);
                    SelectObject(dc, old);
                    DeleteObject(f);
                },
                kWrapped, RECT{0, 0, 64, 26}};
}

Item cells() {
    return Item{SIZE{5 * 9 + 2, 15},
                [](HDC dc, int x, int y) {
                    HFONT f = font(u"Courier New", 13, FW_NORMAL);
                    HGDIOBJ old = SelectObject(dc, f);
                    // One advance per character of kCells, overriding the font's own widths; a
                    // longer text needs more entries and a wider item.
                    const int advances[] = {9, 9, 9, 9, 9};
                    const RECT r{x, y, x + 5 * 9 + 2, y + 15};
                    const COLORREF text = SetTextColor(dc, RGB(255, 255, 255));
                    const COLORREF back = SetBkColor(dc, RGB(0, 0, 128));
                    // ETO_OPAQUE fills the whole rectangle with the background colour, not just
                    // the area behind the glyphs.
                    ExtTextOutW(dc, x + 1, y + 1, ETO_OPAQUE | ETO_CLIPPED, &r, kCells, 5, advances);
                    // drawTestCard sets the text colours once for the whole card, so later items
                    // rely on them being put back.
                    SetTextColor(dc, text);
                    SetBkColor(dc, back);
                    SelectObject(dc, old);
                    DeleteObject(f);
                },
                kCells, RECT{0, 0, 5 * 9 + 2, 15}};
}

Item line(HDC dc, const char16_t* text, const char16_t* face) {
    HFONT f = font(face, 13, FW_NORMAL);
    const SIZE s = extent(dc, f, text);
    DeleteObject(f);
    return Item{s, [text, face](HDC dc, int x, int y) {
                    HFONT f = font(face, 13, FW_NORMAL);
                    HGDIOBJ old = SelectObject(dc, f);
                    TextOutW(dc, x, y, text, length(text));
                    SelectObject(dc, old);
                    DeleteObject(f);
                }};
}

struct Placed {
    Item item;
    POINT origin;
};

// The card's items, flowing left to right and wrapping at the width.
std::vector<Placed> layOut(HDC dc, int width) {
    std::vector<Item> items = {
        fontBlock(dc, u"Tahoma"),
        fontBlock(dc, u"Courier New"),
        shapes(),
        sysColours(),
        symbols(dc),
        wrapped(),
        cells(),
        line(dc, u"\u4E2D\u6587\u5B57", u"Tahoma"),
        line(dc, u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", u"Tahoma"),
    };
    std::vector<Placed> placed;
    int x = kGap, y = kGap, row = 0;
    for (Item& item : items) {
        // The first test keeps an item wider than the card on an empty row instead of wrapping it
        // again. At width 120, shapes at x = 2 moves x to 78; sysColours would end at 127, past
        // 118, and wraps.
        if (x > kGap && x + item.size.cx > width - kGap) {
            x = kGap;
            y += row + kGap;
            row = 0;
        }
        // Copied before the item is moved into the list.
        const int cx = item.size.cx, cy = item.size.cy;
        placed.push_back(Placed{std::move(item), POINT{x, y}});
        x += cx + kGap + 2;
        row = std::max(row, cy);
    }
    return placed;
}

}  // namespace

void drawTestCard(HDC dc, int width, int height) {
    const RECT all{0, 0, width, height};
    // FillRect accepts a system colour index plus one in place of a brush handle.
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    // Height plays no part in the layout, so on a low card the last rows run past the bottom.
    for (const Placed& p : layOut(dc, width)) p.item.draw(dc, p.origin.x, p.origin.y);
}

std::vector<TestCardText> testCardTexts(HDC dc, int width, int height) {
    std::vector<TestCardText> texts;
    for (const Placed& p : layOut(dc, width)) {
        if (p.item.text == nullptr) continue;
        const RECT& r = p.item.textRect;
        const RECT at{p.origin.x + r.left, p.origin.y + r.top, p.origin.x + r.right, p.origin.y + r.bottom};
        // Drops a text that would be cut off at the right or bottom. Cells at (2, 30) ends at (49,
        // 45), so it needs a card at least 49 by 45. Origins start at kGap, so left and top need
        // no test.
        if (at.right <= width && at.bottom <= height) texts.push_back(TestCardText{p.item.text, at});
    }
    return texts;
}

}  // namespace tvr::testing
