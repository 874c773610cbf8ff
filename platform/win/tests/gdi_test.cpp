// The GDI's behaviour: objects and their lifetimes, DCs, clipping and saved
// states, drawing and blits, text layout and metrics, the screen DC, the
// DCs of the painting seam, the recording DC, and bad input of every kind
// answered with the documented error, a box, never a crash.
#include "gdi_target.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/display.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/testing/memory_dc.h"
#include "tvr/platform/testing/recording_dc.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/hal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

HBRUSH stockBrush(int which) { return static_cast<HBRUSH>(GetStockObject(which)); }
// A class brush value is the colour index plus one, cast to a handle. The one keeps index 0 from
// becoming a null handle; COLOR_WINDOW, index 5, travels as 6.
HBRUSH sysBrush(int colour) { return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(colour + 1)); }

// A memory DC over a white 24-bit bitmap.
class Canvas : public tvr::testing::MemoryDc {
public:
    Canvas(int w, int h) : MemoryDc(w, h) {
        // The right and bottom edges of a rectangle are exclusive, so 0,0,w,h covers the whole
        // bitmap. The two readers below take white as "nothing drawn" and depend on this fill.
        const RECT all{0, 0, w, h};
        FillRect(dc(), &all, stockBrush(WHITE_BRUSH));
    }
    // Rows of '#' (not white) and '.' (white), for small pictures.
    std::string picture(RECT r) const {
        std::string out;
        for (int y = r.top; y < r.bottom; ++y) {
            // GetPixel answers CLR_INVALID outside the bitmap or the clip, and that is not white,
            // so it would read as '#'. Ask only for rectangles inside the bitmap, and lift a clip
            // before taking the picture.
            for (int x = r.left; x < r.right; ++x) out += GetPixel(dc(), x, y) == kWhite ? '.' : '#';
            out += '\n';
        }
        return out;
    }
    int inked(RECT r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += GetPixel(dc(), x, y) != kWhite;
        return n;
    }
};

// Takes the height before the weight and the width last, unlike CreateFontW, which wants the width
// second; the remaining settings stay zero. The caller owns the font and has to deselect it before
// deleting it.
HFONT makeFont(const char16_t* face, LONG height, LONG weight = FW_NORMAL, LONG width = 0, BYTE pitch = 0) {
    return CreateFontW(height, width, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, pitch, face);
}

// ---- objects ----------------------------------------------------------------

TEST(GdiObjects, StockObjectsSurviveDeleteObjectAndStayUsable) {
    for (int which : {WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH, WHITE_PEN, BLACK_PEN,
                      NULL_PEN, SYSTEM_FONT}) {
        SCOPED_TRACE(which);
        HGDIOBJ o = GetStockObject(which);
        ASSERT_NE(o, nullptr);
        // The result is not looked at: what counts is that the handle still has a type afterwards
        // and that asking again gives the same handle.
        DeleteObject(o);
        EXPECT_NE(GetObjectType(o), 0u) << "a stock object was freed";
        EXPECT_EQ(GetStockObject(which), o);
    }
    // The last error is cleared first here and in the tests below, so that a code left by an
    // earlier call cannot pass for the expected one.
    SetLastError(0);
    // No stock object has the number 9, although 9 lies between valid ones, so a plain upper bound
    // would not catch it.
    EXPECT_EQ(GetStockObject(9), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GdiObjects, AnObjectSelectedIntoADcIsNotFreedUntilDeselected) {
    Canvas c(4, 4);
    HBRUSH brush = CreateSolidBrush(kRed);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HFONT font = makeFont(u"Tahoma", 13);
    for (HGDIOBJ o : std::vector<HGDIOBJ>{brush, pen, font}) {
        SCOPED_TRACE(GetObjectType(o));
        // The object that was selected before is kept, because putting it back is the only way
        // here to release the new one. Brush, pen and font each replace only the object of their
        // own kind.
        HGDIOBJ previous = SelectObject(c.dc(), o);
        ASSERT_NE(previous, nullptr);
        SetLastError(0);
        // A refused deletion leaves the object whole: it can still be used in the DC, and the same
        // call succeeds once the object has been deselected.
        EXPECT_FALSE(DeleteObject(o));
        EXPECT_EQ(GetLastError(), ERROR_BUSY);
        EXPECT_NE(GetObjectType(o), 0u);
        SelectObject(c.dc(), previous);
        EXPECT_TRUE(DeleteObject(o));
        EXPECT_EQ(GetObjectType(o), 0u);
        // A freed handle is refused, not followed.
        SetLastError(0);
        EXPECT_EQ(SelectObject(c.dc(), o), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetObjectW(o, 0, nullptr), 0);
    }
    // A bitmap in a DC, and one held by a saved state.
    EXPECT_FALSE(DeleteObject(c.bitmap()));
    HDC other = CreateCompatibleDC(nullptr);
    HBITMAP held = CreateBitmap(2, 2, 1, 24, nullptr);
    HGDIOBJ first = SelectObject(other, held);
    // SaveDC records the selected bitmap. After the next line the saved state is the only holder
    // of it, which must be enough to refuse the deletion.
    const int saved = SaveDC(other);
    SelectObject(other, first);
    EXPECT_FALSE(DeleteObject(held));
    // Restoring uses the saved state up and makes the bitmap current again. It takes one more
    // SelectObject to drop the last hold, and only then does DeleteObject succeed.
    EXPECT_TRUE(RestoreDC(other, saved));
    SelectObject(other, first);
    EXPECT_TRUE(DeleteObject(held));
    EXPECT_TRUE(DeleteDC(other));
}

TEST(GdiObjects, ABitmapIsSelectedIntoOneMemoryDcAtATime) {
    Canvas c(4, 4);
    HDC other = CreateCompatibleDC(c.dc());
    SetLastError(0);
    // The bitmap is still selected in the canvas, so a second memory DC may not take it; the
    // refusal is a null return and not a silent move from one DC to the other.
    EXPECT_EQ(SelectObject(other, c.bitmap()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(SelectObject(screen, CreateBitmap(1, 1, 1, 24, nullptr)), nullptr);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    // A second release finds the handle already gone and answers 0. DeleteDC below reports a
    // repeated deletion in the same way.
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_FALSE(DeleteDC(other));
}

TEST(GdiObjects, GetObjectAnswersEachRecordAndItsSize) {
    HPEN pen = CreatePen(PS_DASH, 1, RGB(1, 2, 3));
    LOGPEN lp{};
    // With no buffer the call only tells the size of the record. With one, the return is the
    // number of bytes written.
    EXPECT_EQ(GetObjectW(pen, 0, nullptr), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(GetObjectW(pen, sizeof lp, &lp), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DASH));
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    // One byte short is refused outright; a pen's record is not cut to fit.
    EXPECT_EQ(GetObjectW(pen, sizeof lp - 1, &lp), 0);

    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectW(GetStockObject(NULL_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbStyle, BS_NULL);

    // The record must come back as it was asked for: the height stays -13 and is not turned into a
    // cell height, and the face keeps its requested name whichever font ends up drawing it.
    const LOGFONTW asked{.lfHeight = -13, .lfWeight = FW_SEMIBOLD, .lfItalic = 1, .lfPitchAndFamily = 0x31,
                         .lfFaceName = u"Courier New"};
    HFONT font = CreateFontIndirectW(&asked);
    LOGFONTW back{};
    EXPECT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(back.lfWeight, FW_SEMIBOLD);
    EXPECT_EQ(back.lfItalic, 1);
    EXPECT_EQ(back.lfPitchAndFamily, 0x31);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"Courier New");

    // Seventeen one-bit pixels would fit into 3 bytes; rounding up to whole 16-bit words gives two
    // words, the 4 bytes expected below.
    HBITMAP mono = CreateBitmap(17, 3, 1, 1, nullptr);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 17);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmWidthBytes, 4);  // rows padded to 16 bits
    for (HGDIOBJ o : std::vector<HGDIOBJ>{pen, font, mono}) EXPECT_TRUE(DeleteObject(o));
}

TEST(GdiObjects, SystemColoursFollowSetSysColorsInBrushesAndClassBrushValues) {
    // The system colours outlive this test, so the old value is kept and set again in the last
    // line.
    const COLORREF before = GetSysColor(COLOR_BTNFACE);
    // Fetched before the colour changes, on purpose: the fill below must come out green, which
    // shows that the brush looks the colour up when it paints.
    HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
    Canvas c(4, 1);
    const int index = COLOR_BTNFACE;
    const COLORREF green = RGB(0, 200, 0);
    ASSERT_TRUE(SetSysColors(1, &index, &green));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), green);
    const RECT a{0, 0, 1, 1}, b{1, 0, 2, 1};
    FillRect(c.dc(), &a, brush);
    FillRect(c.dc(), &b, sysBrush(COLOR_BTNFACE));
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), green);
    EXPECT_EQ(GetPixel(c.dc(), 1, 0), green);
    EXPECT_TRUE(DeleteObject(brush));  // ignored: it belongs to the system
    EXPECT_NE(GetObjectType(brush), 0u);
    // A bad index changes nothing.
    const int bad[] = {COLOR_BTNFACE, 999};
    const COLORREF values[] = {kRed, kRed};
    // The first index is valid and its red must still not be applied: the list is accepted as a
    // whole or not at all, so the colour stays green.
    EXPECT_FALSE(SetSysColors(2, bad, values));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), green);
    ASSERT_TRUE(SetSysColors(1, &index, &before));
}

// ---- drawing ----------------------------------------------------------------

TEST(GdiDrawing, ShapesCoverTheirPixelsAndLeaveTheRightAndBottomEdge) {
    // Each drawing starts on a white canvas of 6 x 5 with the DC's default objects. The expected
    // text holds five rows of six characters, in the form that picture() returns.
    struct Case {
        const char* name;
        void (*draw)(HDC);
        const char* expected;  // 6 x 5 from (0,0)
    } cases[] = {
        {"FillRect", [](HDC dc) { const RECT r{1, 1, 4, 3}; FillRect(dc, &r, stockBrush(BLACK_BRUSH)); },
         "......\n.###..\n.###..\n......\n......\n"},
        {"FrameRect", [](HDC dc) { const RECT r{0, 0, 5, 4}; FrameRect(dc, &r, stockBrush(BLACK_BRUSH)); },
         "#####.\n#...#.\n#...#.\n#####.\n......\n"},
        {"Rectangle with the null brush", [](HDC dc) {
             // Without the null brush the inside would be filled. The default black pen draws the
             // frame over columns 1 to 4 and rows 0 to 3, one short of the given right and bottom.
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             Rectangle(dc, 1, 0, 5, 4);
         },
         ".####.\n.#..#.\n.#..#.\n.####.\n......\n"},
        {"LineTo leaves its end point", [](HDC dc) {
             // The line climbs from (0,4) to (4,0). It draws four pixels and leaves (4,0), the end
             // point, white.
             MoveToEx(dc, 0, 4, nullptr);
             LineTo(dc, 4, 0);
         },
         "......\n...#..\n..#...\n.#....\n#.....\n"},
        {"Polyline", [](HDC dc) {
             // The corner at (3,0) is drawn as the start of the second segment, while the last
             // point, (3,3), is left out, so column 3 ends at row 2.
             const POINT p[] = {{0, 0}, {3, 0}, {3, 3}};
             Polyline(dc, p, 3);
         },
         "####..\n...#..\n...#..\n......\n......\n"},
        {"Polygon", [](HDC dc) {
             // Unlike Rectangle, a polygon's outline passes through its vertices, so corners from
             // 0 to 4 cover five columns and five rows.
             SelectObject(dc, GetStockObject(BLACK_BRUSH));
             const POINT p[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
             Polygon(dc, p, 4);
         },
         "#####.\n#####.\n#####.\n#####.\n#####.\n"},
        {"Ellipse", [](HDC dc) { Ellipse(dc, 0, 0, 5, 5); }, ".###..\n#...#.\n#...#.\n#...#.\n.###..\n"},
        {"SetPixel", [](HDC dc) { SetPixel(dc, 5, 4, kBlack); }, "......\n......\n......\n......\n.....#\n"},
        {"PatBlt DSTINVERT", [](HDC dc) { PatBlt(dc, 2, 1, 2, 2, DSTINVERT); }, "......\n..##..\n..##..\n......\n......\n"},
        {"PatBlt with a negative width", [](HDC dc) {
             // A negative width counts to the left: starting at 3 with -2 covers columns 1 and 2
             // and leaves column 3 alone.
             SelectObject(dc, GetStockObject(BLACK_BRUSH));
             PatBlt(dc, 3, 0, -2, 1, PATCOPY);
         },
         ".##...\n......\n......\n......\n......\n"},
        {"DrawFocusRect twice leaves nothing", [](HDC dc) {
             // The focus rectangle is drawn by inverting pixels, so a second drawing at the same
             // place takes the first one away.
             const RECT r{0, 0, 6, 5};
             DrawFocusRect(dc, &r);
             DrawFocusRect(dc, &r);
         },
         "......\n......\n......\n......\n......\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh canvas for each case, so that neither pixels nor a selected brush carry over
        // into the next one.
        Canvas c(6, 5);
        k.draw(c.dc());
        EXPECT_EQ(c.picture(RECT{0, 0, 6, 5}), k.expected);
    }
}

TEST(GdiDrawing, DashedAndWidePensDraw) {
    Canvas c(30, 6);
    HPEN dash = CreatePen(PS_DASH, 1, kBlack);
    HGDIOBJ old = SelectObject(c.dc(), dash);
    MoveToEx(c.dc(), 0, 0, nullptr);
    LineTo(c.dc(), 30, 0);
    // The dash is six pixels on and three off. Eighteen columns show exactly two periods, so a
    // pattern that drifts would be seen in the second.
    EXPECT_EQ(c.picture(RECT{0, 0, 18, 1}), "######...######...\n");
    HPEN wide = CreatePen(PS_SOLID, 3, kBlack);
    SelectObject(c.dc(), wide);
    // A pen three wide centred on row 4 covers rows 3 to 5. The segment takes columns 2 to 5, and
    // one more at each end makes 1 to 6.
    MoveToEx(c.dc(), 2, 4, nullptr);
    LineTo(c.dc(), 6, 4);
    // Square ends of half the width beyond both end points.
    EXPECT_EQ(c.picture(RECT{0, 3, 8, 6}), ".######.\n.######.\n.######.\n");
    // Selecting the first pen again releases the wide one; the dashed one was released when the
    // wide one took its place. Both can now be deleted.
    SelectObject(c.dc(), old);
    DeleteObject(dash);
    DeleteObject(wide);
}

TEST(GdiDrawing, BitBltCombinesSourceAndDestinationByItsRop) {
    // The colours are worked out per channel: with 0xF0 in the source over 0x33, the exclusive or
    // gives 0xC3, the and 0x30, the or 0xF3. The three source channels differ, so swapped channels
    // would show.
    struct Case {
        DWORD rop;
        COLORREF expected;
    } cases[] = {
        {SRCCOPY, RGB(0xF0, 0x0F, 0x55)},
        {SRCINVERT, RGB(0xF0 ^ 0x33, 0x0F ^ 0x33, 0x55 ^ 0x33)},
        {SRCAND, RGB(0xF0 & 0x33, 0x0F & 0x33, 0x55 & 0x33)},
        {SRCPAINT, RGB(0xF0 | 0x33, 0x0F | 0x33, 0x55 | 0x33)},
        {DSTINVERT, RGB(0xCC, 0xCC, 0xCC)},
        {PATCOPY, kBlack},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rop);
        Canvas source(1, 1), dest(1, 1);
        SetPixel(source.dc(), 0, 0, RGB(0xF0, 0x0F, 0x55));
        SetPixel(dest.dc(), 0, 0, RGB(0x33, 0x33, 0x33));
        // Only PATCOPY uses the brush. Black is neither the source nor the destination colour, so
        // the case fails if either of them is copied instead.
        SelectObject(dest.dc(), GetStockObject(BLACK_BRUSH));
        ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 1, 1, source.dc(), 0, 0, k.rop));
        EXPECT_EQ(GetPixel(dest.dc(), 0, 0), k.expected);
    }
}

TEST(GdiDrawing, BitBltBetweenDcsOfDifferentSizesCopiesOnlyWhatTheSourceHas) {
    Canvas small(2, 2), big(6, 4);
    const RECT all{0, 0, 2, 2};
    FillRect(small.dc(), &all, stockBrush(BLACK_BRUSH));
    // Asked for 6 x 4 from (-1,-1) of a 2 x 2 source: the 2 x 2 lands at (2,1).
    EXPECT_TRUE(BitBlt(big.dc(), 1, 0, 6, 4, small.dc(), -1, -1, SRCCOPY));
    EXPECT_EQ(big.picture(RECT{0, 0, 6, 4}), "......\n..##..\n..##..\n......\n");
    // Beyond the source entirely: nothing, and no failure.
    EXPECT_TRUE(BitBlt(big.dc(), 0, 0, 6, 4, small.dc(), 100, 100, SRCCOPY));
    // Overlapping copy within one DC.
    EXPECT_TRUE(BitBlt(big.dc(), 1, 1, 4, 2, big.dc(), 2, 1, SRCCOPY));
    // Source columns 2 to 5 hold two black and two white pixels and land on 1 to 4. Column 3 turns
    // white, so the pixels have to be read as they were before the copy began to overwrite them.
    EXPECT_EQ(big.picture(RECT{0, 0, 6, 4}), "......\n.##...\n.##...\n......\n");
}

TEST(GdiDrawing, MonochromeBitmapsTakeTheColoursOfTheDcTheyAreBlittedInto) {
    const std::uint8_t rows[] = {0xA0, 0x00};  // 1 0 1 0 (16-bit padded row)
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, rows);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, mono);
    Canvas c(4, 1);
    // The colours are set on the destination: the monochrome source has none of its own, and those
    // of the memory DC play no part in this copy.
    SetTextColor(c.dc(), kRed);
    SetBkColor(c.dc(), RGB(0, 0, 255));
    BitBlt(c.dc(), 0, 0, 4, 1, memory, 0, 0, SRCCOPY);
    // Set bits are white: the background colour; clear bits the text colour.
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(c.dc(), 1, 0), kRed);
    // Drawing into a monochrome bitmap keeps black and white only.
    EXPECT_EQ(SetPixel(memory, 1, 0, RGB(200, 200, 200)), kWhite);
    // The depth reported is that of the bitmap now selected, not a fixed property of the DC.
    EXPECT_EQ(GetDeviceCaps(memory, BITSPIXEL), 1);
    // As on the device, a bitmap compatible with a memory DC that still has
    // its default bitmap is monochrome too.
    HDC fresh = CreateCompatibleDC(nullptr);
    HBITMAP compatible = CreateCompatibleBitmap(fresh, 8, 8);
    BITMAP bm{};
    GetObjectW(compatible, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(compatible);
    DeleteDC(fresh);
    // The bitmap has to leave the memory DC, or its deletion two lines below would be refused.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(mono);
}

TEST(GdiDrawing, ScrollDcMovesPixelsAndReportsWhatItUncovered) {
    Canvas c(4, 4);
    SetPixel(c.dc(), 1, 3, kBlack);
    // ScrollDC fills in a region that already exists, so an empty one is created for it and
    // remains the test's to delete.
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    const RECT area{0, 0, 4, 4};
    // Scrolling by -2 moves the pixel at (1,3) up to (1,1). Rows 2 and 3 receive nothing from
    // inside the area; they are what the region and the box must report.
    ASSERT_TRUE(ScrollDC(c.dc(), 0, -2, &area, &area, update, &box));
    EXPECT_EQ(c.picture(area), "....\n.#..\n....\n.#..\n");  // the old bottom rows stay until repainted
    EXPECT_EQ(box.top, 2);
    EXPECT_EQ(box.bottom, 4);
    RECT rgnBox{};
    EXPECT_EQ(GetRgnBox(update, &rgnBox), SIMPLEREGION);
    EXPECT_EQ(rgnBox.top, 2);
    DeleteObject(update);
}

// ---- clipping, saved states, the painting seam -------------------------------

TEST(GdiClipping, UserClipsNarrowDrawingAndRestoreDcTakesThemBack) {
    Canvas c(6, 3);
    const int saved = SaveDC(c.dc());
    EXPECT_EQ(IntersectClipRect(c.dc(), 1, 0, 5, 3), SIMPLEREGION);
    // Columns 1 to 4 remain after the intersection. Taking out column 2 leaves column 1 and
    // columns 3 to 4, two separate rectangles, hence the complex region.
    EXPECT_EQ(ExcludeClipRect(c.dc(), 2, 0, 3, 3), COMPLEXREGION);
    // The pen is changed only to see it come back: RestoreDC has to return the black pen together
    // with the old clip.
    SelectObject(c.dc(), GetStockObject(WHITE_PEN));
    const RECT row{0, 0, 6, 1};
    FillRect(c.dc(), &row, stockBrush(BLACK_BRUSH));
    RECT box{};
    // The box is the bound of the whole region, so it runs from 1 to 5 and does not show the hole
    // at column 2.
    EXPECT_EQ(GetClipBox(c.dc(), &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(GetPixel(c.dc(), 2, 0), CLR_INVALID) << "outside the clip";
    ASSERT_TRUE(RestoreDC(c.dc(), saved));
    // Read after the restore, because a pixel outside the clip would read as CLR_INVALID and count
    // as ink. Columns 1, 3 and 4 are what the clipped fill reached.
    EXPECT_EQ(c.picture(row), ".#.##.\n");
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_PEN), GetStockObject(BLACK_PEN));
    const RECT second{0, 1, 6, 2};
    FillRect(c.dc(), &second, stockBrush(BLACK_BRUSH));
    EXPECT_EQ(c.picture(second), "######\n");
    HRGN region = CreateRectRgn(4, 0, 6, 3);
    EXPECT_EQ(SelectClipRgn(c.dc(), region), SIMPLEREGION);
    DeleteObject(region);  // the DC keeps its own copy
    const RECT third{0, 2, 6, 3};
    FillRect(c.dc(), &third, stockBrush(BLACK_BRUSH));
    // A null region removes the user clip, which must happen before the picture of the third row
    // is taken.
    EXPECT_EQ(SelectClipRgn(c.dc(), nullptr), SIMPLEREGION);
    EXPECT_EQ(c.picture(third), "....##\n");
    // The one saved state was used up by the restore above, so neither an absolute level nor a
    // relative one finds anything to go back to.
    EXPECT_FALSE(RestoreDC(c.dc(), 1));
    EXPECT_FALSE(RestoreDC(c.dc(), -1));
}

TEST(GdiClipping, ATargetDcDrawsAtItsOriginInsideItsVisibleRectangles) {
    std::vector<std::uint8_t> bits(8 * 4 * 3, 0xFF);
    const tvr::win::gdi::Pixels target{bits.data(), 8, 4, 8 * 3};
    // Looks at the bits themselves and not through GetPixel, so the result does not depend on the
    // origin or the clip under test. One channel is enough, as only black and white are drawn.
    auto pixelAt = [&](int x, int y) { return bits[(y * 8 + x) * 3] == 0 ? '#' : '.'; };
    auto row = [&](int y) {
        std::string s;
        for (int x = 0; x < 8; ++x) s += pixelAt(x, y);
        return s;
    };
    // The origin and the visible rectangle are both given in pixels of the target, so the DC's own
    // (0,0) is the target's (2,1).
    HDC dc = tvr::win::gdi::openTargetDc(target, POINT{2, 1}, {RECT{2, 1, 6, 3}}, nullptr);
    ASSERT_NE(dc, nullptr);
    const RECT all{-10, -10, 100, 100};
    // A user clip applies inside the visible region, in the DC's coordinates.
    IntersectClipRect(dc, 1, 0, 10, 10);
    // The user clip starts at 1 in the DC's coordinates, which is column 3 of the target. Cut with
    // the visible columns 2 to 5 it leaves 3 to 5, on rows 1 and 2.
    FillRect(dc, &all, stockBrush(BLACK_BRUSH));
    EXPECT_EQ(row(0), "........");
    EXPECT_EQ(row(1), "...###..");
    EXPECT_EQ(row(2), "...###..");
    EXPECT_EQ(row(3), "........");
    // Moved: objects and the user clip stay; the origin and region change.
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // The DC now starts at the target's corner and may touch row 3 only.
    tvr::win::gdi::retargetDc(dc, target, POINT{0, 0}, {RECT{0, 3, 8, 4}});
    // A white fill asked for over the whole target must leave the black of rows 1 and 2 in place,
    // since they are no longer visible to this DC.
    PatBlt(dc, 0, 0, 8, 4, PATCOPY);
    EXPECT_EQ(row(3), "........" );
    EXPECT_EQ(row(2), "...###..");
    EXPECT_FALSE(DeleteDC(dc));  // the painting frees it
    // Closing frees the handle, so a second close finds no DC and says so.
    EXPECT_TRUE(tvr::win::gdi::closeTargetDc(dc));
    EXPECT_FALSE(tvr::win::gdi::closeTargetDc(dc));
    // An empty visible region draws nothing.
    HDC hidden = tvr::win::gdi::openTargetDc(target, POINT{0, 0}, {}, nullptr);
    FillRect(hidden, &all, stockBrush(BLACK_BRUSH));
    EXPECT_EQ(row(0), "........");
    EXPECT_EQ(GetPixel(hidden, 0, 0), CLR_INVALID);
    tvr::win::gdi::closeTargetDc(hidden);
}

// ---- the screen DC -------------------------------------------------------------

TEST(GdiScreen, DeviceCapsComeFromTheProfileAndTheDeviceDescription) {
    tvr::plat::testing::ScopedDeviceRoot root;
    // The description is written before the screen DC is asked for. All values differ from one
    // another, so an answer taken from the wrong field fails; the one LogPixels value serves both
    // axes.
    ASSERT_TRUE(tvr::sim::writeDeviceDescription(
        {{"ScreenWidth", "160"}, {"ScreenHeight", "141"}, {"LogPixels", "128"}, {"BitsPerPixel", "16"}}));
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 160);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 141);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 128);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 128);
    // Drawing on the screen DC shows nowhere and harms nothing.
    const RECT r{0, 0, 160, 141};
    EXPECT_TRUE(FillRect(screen, &r, stockBrush(BLACK_BRUSH)));
    EXPECT_EQ(GetPixel(screen, 0, 0), CLR_INVALID);
    // Only a screen DC reaches the display driver.
    Canvas memory(1, 1);
    SetLastError(0);
    EXPECT_EQ(ExtEscape(memory.dc(), tvr::plat::kEscBacklightOn, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The same escape with the same arguments succeeds here, so the refusal above was due to the
    // kind of DC and not to the request.
    EXPECT_GT(ExtEscape(screen, tvr::plat::kEscBacklightOn, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

// ---- text ----------------------------------------------------------------------

TEST(GdiText, AdvanceArraysPlaceEachCharacterOnItsCell) {
    tvr::testing::RecordingDc rec(80, 20);
    HFONT font = makeFont(u"Courier New", 13, FW_NORMAL, 7, 0x31);
    SelectObject(rec.dc(), font);
    // The font's own advance is 7. Steps of 10 make sure that the positions come from the array
    // and not from the font.
    const int dx[] = {10, 10, 10, 10};
    SetBkMode(rec.dc(), TRANSPARENT);
    ASSERT_TRUE(ExtTextOutW(rec.dc(), 0, 0, 0, nullptr, u"IIII", 4, dx));
    // Each "I" is drawn in its own 10-pixel cell: ink in every cell, the same shape.
    Canvas probe(1, 1);
    std::vector<std::string> cells;
    for (int i = 0; i < 4; ++i) {
        std::string s;
        // Thirteen rows of ten columns, one character per pixel, so two cells compare as plain
        // strings.
        for (int y = 0; y < 13; ++y)
            for (int x = i * 10; x < i * 10 + 10; ++x) s += GetPixel(rec.dc(), x, y) == kWhite ? '.' : '#';
        cells.push_back(s);
    }
    EXPECT_NE(cells[0].find('#'), std::string::npos);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(cells[i], cells[0]);
    // The listing is cut at the text call, which drops the font selection before it. The
    // comparison then runs to the end of the listing, so the GetPixel calls made in between must
    // not have added a line.
    EXPECT_EQ(rec.listing().substr(rec.listing().find("ExtTextOutW")),
              "ExtTextOutW 0,0 font \"Courier New\" 13x7 400 text 000000 bk ffffff transparent \"IIII\" dx 10,10,10,10\n");
    SelectObject(rec.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(GdiText, AWidthAsksForThatAverageAdvance) {
    Canvas c(1, 1);
    for (int width : {6, 7, 9, 14}) {
        SCOPED_TRACE(width);
        HFONT font = makeFont(u"Lucida Console", 16, FW_NORMAL, width, 0x31);
        SelectObject(c.dc(), font);
        SIZE s{};
        // A wide, a narrow, a digit and a full stop: they add up to four times the width only if
        // each of them takes the same cell, 24 for a width of 6.
        GetTextExtentPoint32W(c.dc(), u"Wi0.", 4, &s);
        EXPECT_EQ(s.cx, 4 * width);
        TEXTMETRICW tm{};
        GetTextMetricsW(c.dc(), &tm);
        EXPECT_EQ(tm.tmAveCharWidth, width);
        // The height must stay at 16 for every width; asking for a wider cell does not make the
        // font taller.
        EXPECT_EQ(tm.tmHeight, 16);
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
    }
}

TEST(GdiText, HeightsMeanCellOrCharacterHeightAsLogfontSays) {
    Canvas c(1, 1);
    // A positive height is that of the whole cell; a negative one is that of the characters
    // without the internal leading. For -13 the cell is taller than 13, and taking the leading off
    // gives 13 again.
    struct Case {
        LONG height;
        int cell;  // expected tmHeight; 0: more than the character height
    } cases[] = {{11, 11}, {13, 13}, {20, 20}, {-13, 0}, {-20, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.height);
        HFONT font = makeFont(u"Tahoma", k.height);
        SelectObject(c.dc(), font);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
        if (k.cell != 0) {
            EXPECT_EQ(tm.tmHeight, k.cell);
        } else {
            EXPECT_GT(tm.tmHeight, -k.height);
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -k.height);
        }
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
    }
}

TEST(GdiText, FaceTableAndStylesChooseTheDejaVuFaces) {
    Canvas c(1, 1);
    // Measures a word in the given font and then deletes the font, so each call needs one of its
    // own. Faces are compared by this extent: the same number stands for the same font behind two
    // names.
    auto extentOf = [&](HFONT f) {
        SelectObject(c.dc(), f);
        SIZE s{};
        GetTextExtentPoint32W(c.dc(), u"Illumination", 12, &s);
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
        return s.cx;
    };
    const LONG sans = extentOf(makeFont(u"Tahoma", 13));
    for (const char16_t* face : {u"System", u"MS Sans Serif", u"Arial", u"No Such Face"})
        EXPECT_EQ(extentOf(makeFont(face, 13)), sans) << "a proportional face";
    const LONG mono = extentOf(makeFont(u"Courier New", 13));
    EXPECT_NE(mono, sans);
    // The name in lower case must find the same face, so the lookup does not depend on case.
    for (const char16_t* face : {u"Courier", u"lucida console"}) EXPECT_EQ(extentOf(makeFont(face, 13)), mono);
    EXPECT_EQ(extentOf(makeFont(u"Tahoma", 13, FW_NORMAL, 0, FIXED_PITCH)), mono) << "a fixed-pitch request";
    EXPECT_GT(extentOf(makeFont(u"Tahoma", 13, FW_SEMIBOLD)), sans) << "weight 600 is bold";
    // Together with the line above this pins the border: 599 still measures like the normal
    // weight, 600 no longer does.
    EXPECT_EQ(extentOf(makeFont(u"Tahoma", 13, 599)), sans);
}

TEST(GdiText, EveryFaceOfTheTableIsInstalled) {
    // Set up before the first font is made, so that a message about a missing family is caught
    // whether it comes from creating the font or from drawing with it.
    tvr::plat::DebugCapture debug;
    Canvas c(40, 20);
    for (const char16_t* face : {u"Tahoma", u"Courier New"})
        for (LONG weight : {FW_NORMAL, FW_BOLD})
            for (BYTE italic : {0, 1}) {
                HFONT f = CreateFontW(13, 0, 0, 0, weight, italic, 0, 0, 0, 0, 0, 0, 0, face);
                SelectObject(c.dc(), f);
                // A Latin, a Chinese and a Thai character in one call, so that the fonts behind
                // the fallback are needed too, in each weight and slant.
                TextOutW(c.dc(), 0, 0, u"A\u4E2D\u0E01", 3);
                SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
                DeleteObject(f);
            }
    EXPECT_EQ(debug.text().find(u"is not installed"), std::u16string::npos)
        << "install the fonts of tools/install-deps";
}

TEST(GdiText, UnderlineAndStrikeOutDrawLinesAcrossTheText) {
    // Draws the same text with the given lines and counts the inked pixels. The background is
    // transparent, so only the letters and the lines count.
    auto ink = [](BYTE underline, BYTE strike) {
        Canvas c(60, 20);
        HFONT f = CreateFontW(13, 0, 0, 0, FW_NORMAL, 0, underline, strike, 0, 0, 0, 0, 0, u"Tahoma");
        SelectObject(c.dc(), f);
        SetBkMode(c.dc(), TRANSPARENT);
        TextOutW(c.dc(), 0, 0, u"ab ab", 5);
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
        return c.inked(RECT{0, 0, 60, 20});
    };
    const int plain = ink(0, 0);
    // The margins are lower bounds, not exact counts. Nothing in the text descends to the
    // underline, while a line through the letters partly falls on ink that is already there, so
    // less is asked of it.
    EXPECT_GT(ink(1, 0), plain + 15);
    EXPECT_GT(ink(0, 1), plain + 10);
}

TEST(GdiText, AlignmentAndOpaqueRectangles) {
    Canvas c(60, 20);
    HFONT f = makeFont(u"Tahoma", 13);
    SelectObject(c.dc(), f);
    SIZE s{};
    GetTextExtentPoint32W(c.dc(), u"Hi", 2, &s);
    // With right alignment the x passed below, 50, is the right edge of the text and no longer its
    // start.
    SetTextAlign(c.dc(), TA_RIGHT | TA_TOP);
    SetBkColor(c.dc(), RGB(0, 0, 255));
    TextOutW(c.dc(), 50, 0, u"Hi", 2);
    // OPAQUE fills the text's cell: from 50 - width to 50.
    EXPECT_EQ(GetPixel(c.dc(), 50 - s.cx, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(c.dc(), 50 - s.cx - 1, 0), kWhite);
    EXPECT_EQ(GetPixel(c.dc(), 50, 0), kWhite);
    // ETO_OPAQUE | ETO_CLIPPED: the rectangle filled, the text cut at it.
    SetTextAlign(c.dc(), TA_LEFT | TA_BASELINE);
    // The rectangle is four columns wide and the baseline is put at row 19, so most of the text
    // lies to its right and has to be cut off.
    const RECT r{0, 14, 4, 20};
    // The text starts with a full stop, whose ink stays near the baseline. The pixel at (1,14), at
    // the top of the rectangle, therefore shows the fill and not a letter.
    ExtTextOutW(c.dc(), 0, 19, ETO_OPAQUE | ETO_CLIPPED, &r, u".WWW", 4, nullptr);
    EXPECT_EQ(GetPixel(c.dc(), 1, 14), RGB(0, 0, 255));
    int beyond = 0;
    for (int x = 4; x < 60; ++x)
        for (int y = 14; y < 20; ++y) beyond += GetPixel(c.dc(), x, y) != kWhite;
    EXPECT_EQ(beyond, 0);
    SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, DrawTextLaysOutLinesWordsAndPrefixes) {
    Canvas c(200, 100);
    HFONT f = makeFont(u"Tahoma", 13);
    SelectObject(c.dc(), f);
    SIZE one{};
    // The exact extent of the phrase is the border case: at this width it stays on one line, and
    // one pixel less sends the second word to the next.
    GetTextExtentPoint32W(c.dc(), u"alpha beta", 10, &one);
    // The number of lines is what each format has to arrive at. A word longer than the width stays
    // whole on its line, a carriage return with a line feed is one break, and an empty text still
    // has the height of a line.
    struct Case {
        const char16_t* text;
        UINT format;
        LONG width;
        int lines;
    } cases[] = {
        {u"alpha beta", DT_SINGLELINE, 10, 1},
        {u"alpha beta", DT_WORDBREAK, one.cx, 1},
        {u"alpha beta", DT_WORDBREAK, one.cx - 1, 2},
        {u"alpha\nbeta\r\ngamma", 0, 200, 3},
        {u"alpha\nbeta", DT_SINGLELINE, 200, 1},
        {u"averyveryverylongword x", DT_WORDBREAK, 20, 2},
        {u"", 0, 200, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text, k.text + std::char_traits<char16_t>::length(k.text)));
        // DT_CALCRECT measures without drawing and writes its result into the rectangle, so every
        // case starts from a bottom of 0.
        RECT r{0, 0, k.width, 0};
        // A length of -1 means that the text runs to its terminating null.
        const int height = DrawTextW(c.dc(), k.text, -1, &r, k.format | DT_CALCRECT);
        EXPECT_EQ(height, 13 * k.lines);
        EXPECT_EQ(r.bottom, 13 * k.lines);
    }
    // Tabs expand to stops of eight average widths.
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc(), &tm);
    SIZE b{};
    GetTextExtentPoint32W(c.dc(), u"b", 1, &b);
    RECT tabbed{0, 0, 200, 0};
    DrawTextW(c.dc(), u"a\tb", -1, &tabbed, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    // The letter a ends before the first stop, so b starts exactly on it and the right edge is the
    // stop plus the width of b.
    EXPECT_EQ(tabbed.right, 8 * tm.tmAveCharWidth + b.cx);
    // The prefix character underlines the next and is not drawn itself.
    SIZE plain{};
    GetTextExtentPoint32W(c.dc(), u"Save", 4, &plain);
    RECT r{0, 0, 200, 0};
    DrawTextW(c.dc(), u"&Save", -1, &r, DT_CALCRECT);
    EXPECT_EQ(r.right, plain.cx);
    // The call before has changed the rectangle, so it is set again; otherwise this measurement
    // would start from the earlier result.
    r = RECT{0, 0, 200, 0};
    DrawTextW(c.dc(), u"&Save", -1, &r, DT_CALCRECT | DT_NOPREFIX);
    EXPECT_GT(r.right, plain.cx);
    // Centred in both directions on one line.
    RECT box{0, 20, 100, 60};
    SetBkColor(c.dc(), RGB(0, 0, 255));
    const int bottom = DrawTextW(c.dc(), u"Save", 4, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    // The return value counts from the top of the rectangle, not of the bitmap: (40 - 13) / 2 = 13
    // above the text and 13 for the line give 26.
    EXPECT_EQ(bottom, (40 - 13) / 2 + 13);
    // The blue background marks the text's cell. Its first pixel lies in row 20 + 13 = 33, and the
    // pixel to the left of it must still be white.
    EXPECT_EQ(GetPixel(c.dc(), (100 - plain.cx) / 2, 20 + (40 - 13) / 2), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(c.dc(), (100 - plain.cx) / 2 - 1, 20 + (40 - 13) / 2), kWhite);
    SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, ExtentsCountFittingUnitsWithoutSplittingASurrogatePair) {
    Canvas c(1, 1);
    HFONT f = makeFont(u"Courier New", 13, FW_NORMAL, 8, 0x31);
    SelectObject(c.dc(), f);
    const char16_t text[] = u"ab\U0001F600cd";  // a pair in the middle: 6 units
    int fit = -1;
    int partial[6] = {};
    SIZE s{};
    // At 8 pixels a cell, a and b take 16 of the 20 allowed, and the next character would pass the
    // limit.
    ASSERT_TRUE(GetTextExtentExPointW(c.dc(), text, 6, 20, &fit, partial, &s));
    EXPECT_EQ(fit, 2) << "the pair does not fit whole, so neither half counts";
    EXPECT_EQ(partial[0], 8);
    // Units 2 and 3 are the two halves of the pair and share one running total, so a caller who
    // cuts between them sees no advance for the second half.
    EXPECT_EQ(partial[2], partial[3]);
    // The array of partial extents may be left out, and a limit wider than the text counts all six
    // units.
    ASSERT_TRUE(GetTextExtentExPointW(c.dc(), text, 6, 1000, &fit, nullptr, &s));
    EXPECT_EQ(fit, 6);
    int widths[3] = {};
    // The last character is included in the range, so a to c fills three entries.
    ASSERT_TRUE(GetCharWidth32W(c.dc(), 'a', 'c', widths));
    EXPECT_EQ(widths[0], 8);
    EXPECT_EQ(widths[2], 8);
    SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, TheConsolesSymbolsAndFallbackScriptsDrawGlyphsNotBoxes) {
    // A box and a glyph differ: a box is a hollow frame of the average width.
    auto shape = [](const char16_t* text, int units) {
        Canvas c(40, 20);
        HFONT f = makeFont(u"Tahoma", 18);
        SelectObject(c.dc(), f);
        SetBkMode(c.dc(), TRANSPARENT);
        TextOutW(c.dc(), 0, 0, text, units);
        std::string p = c.picture(RECT{0, 0, 40, 20});
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
        return p;
    };
    const std::string box = shape(u"\U000E0FFF", 2);  // a code point no face has
    // Makes sure that the reference is not blank. The comparisons below would mean little if a
    // missing glyph drew nothing.
    EXPECT_NE(box.find('#'), std::string::npos) << "a missing glyph is drawn as a box";
    EXPECT_EQ(shape(u"\xDC00", 1), box) << "an unpaired surrogate is a box";
    EXPECT_EQ(shape(u"\xD800", 1), box);
    for (const char16_t* text : {u"\u221A", u"\u20AC", u"\u4E2D", u"\u0E01"}) {
        // A glyph has to differ from the box and also leave ink, since a blank picture would
        // differ from the box as well.
        const std::string glyph = shape(text, 1);
        EXPECT_NE(glyph, box);
        EXPECT_NE(glyph.find('#'), std::string::npos);
    }
}

// ---- bad input -----------------------------------------------------------------

TEST(GdiBadInput, AbsurdFontsSizesAndHandlesGiveTheDocumentedErrors) {
    // Each entry makes one bad call and returns true if it failed; the loop then reads the last
    // error. The canvases and DCs of an entry are cleaned up between the two, so that cleanup must
    // leave the error as it is.
    struct Case {
        const char* name;
        bool (*fails)();
        DWORD error;
    } cases[] = {
        {"font of height 10000", [] { return makeFont(u"Tahoma", 10000) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"font of height -10000", [] { return makeFont(u"Tahoma", -10000) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"font of width -5", [] { return makeFont(u"Tahoma", 13, FW_NORMAL, -5) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"null font record", [] { return CreateFontIndirectW(nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"bitmap of negative size", [] { return CreateBitmap(-1, 4, 1, 24, nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"bitmap of 100000 x 1", [] { return CreateBitmap(100000, 1, 1, 24, nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"bitmap of 7 bits", [] { return CreateBitmap(4, 4, 1, 7, nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"pen of an unknown style", [] { return CreatePen(77, 1, 0) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"compatible bitmap of a bad DC",
         [] { return CreateCompatibleBitmap(reinterpret_cast<HDC>(0x1234), 4, 4) == nullptr; }, ERROR_INVALID_HANDLE},
        {"drawing on a bad DC",
         [] {
             const RECT r{0, 0, 1, 1};
             return FillRect(reinterpret_cast<HDC>(0x1234), &r, stockBrush(BLACK_BRUSH)) == 0;
         },
         ERROR_INVALID_HANDLE},
        {"text on a freed DC",
         [] {
             HDC dc = CreateCompatibleDC(nullptr);
             DeleteDC(dc);
             return TextOutW(dc, 0, 0, u"x", 1) == FALSE;
         },
         ERROR_INVALID_HANDLE},
        {"a freed brush", [] {
             Canvas c(2, 2);
             HBRUSH b = CreateSolidBrush(kRed);
             DeleteObject(b);
             const RECT r{0, 0, 2, 2};
             // Refusing is not enough: the pixel must still be white, so nothing was painted
             // before the handle was found to be bad.
             return FillRect(c.dc(), &r, b) == 0 && GetPixel(c.dc(), 0, 0) == kWhite;
         },
         ERROR_INVALID_HANDLE},
        {"BitBlt of a negative width", [] {
             Canvas a(2, 2), b(2, 2);
             return BitBlt(a.dc(), 0, 0, -2, 2, b.dc(), 0, 0, SRCCOPY) == FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"BitBlt of an unknown ROP", [] {
             Canvas a(2, 2), b(2, 2);
             return BitBlt(a.dc(), 0, 0, 2, 2, b.dc(), 0, 0, 0x00112233) == FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"BitBlt from the screen", [] {
             Canvas a(2, 2);
             HDC screen = GetDC(nullptr);
             // The outcome is stored first, because the screen DC has to be released before the
             // function returns.
             const bool failed = BitBlt(a.dc(), 0, 0, 2, 2, screen, 0, 0, SRCCOPY) == FALSE;
             ReleaseDC(nullptr, screen);
             return failed;
         },
         ERROR_NOT_SUPPORTED},
        {"text of negative length", [] {
             Canvas a(2, 2);
             return TextOutW(a.dc(), 0, 0, u"x", -1) == FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"DrawTextW without a rectangle", [] {
             Canvas a(2, 2);
             return DrawTextW(a.dc(), u"x", 1, nullptr, 0) == 0;
         },
         ERROR_INVALID_PARAMETER},
        {"GetObjectW of a DC", [] {
             // A DC is a live handle but not an object with a record, so it is answered like a bad
             // handle.
             Canvas a(2, 2);
             LOGFONTW f{};
             return GetObjectW(a.dc(), sizeof f, &f) == 0;
         },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetLastError(0);
        EXPECT_TRUE(k.fails());
        EXPECT_EQ(GetLastError(), k.error);
    }
}

TEST(GdiBadInput, TinyFontsFarOffShapesAndHugeCoordinatesDrawWithoutHarm) {
    Canvas c(20, 20);
    // These are heights that must be accepted, in contrast to the 10000 refused above. Even a
    // height of 0 or 1 has to give a font that draws and reports a cell taller than nothing.
    for (LONG height : {0L, -1L, 1L, 1000L, -1000L}) {
        SCOPED_TRACE(height);
        HFONT f = makeFont(u"Tahoma", height);
        ASSERT_NE(f, nullptr);
        SelectObject(c.dc(), f);
        EXPECT_TRUE(TextOutW(c.dc(), 0, 0, u"Wg\u4E2D", 3));
        TEXTMETRICW tm{};
        EXPECT_TRUE(GetTextMetricsW(c.dc(), &tm));
        EXPECT_GT(tm.tmHeight, 0);
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
    }
    const RECT all{0, 0, 20, 20};
    // The text drawn above is wiped, so that the pixel checked further down can only be changed by
    // the shapes that follow.
    FillRect(c.dc(), &all, stockBrush(WHITE_BRUSH));
    // The value itself fits into 32 bits, but twice the value, 4,000,000,000, does not. Each
    // width, sum or difference formed from these coordinates therefore tests the arithmetic inside
    // the calls.
    const int big = 2'000'000'000;
    const RECT far{big - 10, big - 10, big, big};
    EXPECT_TRUE(FillRect(c.dc(), &far, stockBrush(BLACK_BRUSH)));
    EXPECT_TRUE(Rectangle(c.dc(), -big, -big, -big + 5, -big + 5));
    EXPECT_TRUE(Ellipse(c.dc(), -big, -big, big, big));  // the whole DC lies inside
    EXPECT_EQ(GetPixel(c.dc(), 10, 10), kWhite);
    EXPECT_TRUE(MoveToEx(c.dc(), -big, -big, nullptr));
    // The line spans 4,000,000,000 columns and crosses the small canvas on its way, so only the
    // part inside matters to the result.
    EXPECT_TRUE(LineTo(c.dc(), big, big));
    const POINT far3[] = {{big, big}, {-big, big}, {big, -big}};
    SelectObject(c.dc(), GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(Polygon(c.dc(), far3, 3));
    EXPECT_TRUE(TextOutW(c.dc(), big, -big, u"far", 3));
    const RECT inverted{15, 15, 5, 5};  // right and left swapped: nothing
    EXPECT_TRUE(FillRect(c.dc(), &inverted, stockBrush(BLACK_BRUSH)));
    // A pixel outside the bitmap is not set, and the call says so with CLR_INVALID and not with
    // the colour it was given.
    EXPECT_EQ(SetPixel(c.dc(), big, big, kBlack), CLR_INVALID);
    EXPECT_EQ(GetPixel(c.dc(), -1, 0), CLR_INVALID);
    // Start plus size passes the 32-bit range. The right edge must not wrap round to a negative
    // number, and the call still counts as a success with nothing to draw.
    EXPECT_TRUE(PatBlt(c.dc(), big, big, big, big, DSTINVERT));
    EXPECT_TRUE(BitBlt(c.dc(), big, big, 20, 20, c.dc(), 0, 0, SRCCOPY));
}

// ---- the recording DC ------------------------------------------------------------

TEST(GdiRecording, ListsEveryCallInOrderWithObjectsByWhatTheyAre) {
    tvr::testing::RecordingDc rec(40, 30);
    // Drops whatever was recorded up to here, since the listing is compared as a whole at the end.
    rec.clear();
    HDC dc = rec.dc();
    HFONT font = makeFont(u"Courier New", 13, FW_NORMAL, 7, 0x31);
    HGDIOBJ old = SelectObject(dc, font);
    HPEN pen = CreatePen(PS_DASH, 1, RGB(0, 0, 255));
    SelectObject(dc, pen);
    const RECT r{0, 0, 40, 13};
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    const int dx[] = {7, 7};
    ExtTextOutW(dc, 1, 0, ETO_OPAQUE, &r, u"AB", 2, dx);
    // The brush is passed as a class brush value. The listing names it by its colour index, 5, and
    // not by the handle value, which is one more.
    FillRect(dc, &r, sysBrush(COLOR_WINDOW));
    MoveToEx(dc, 0, 20, nullptr);
    LineTo(dc, 39, 20);
    BitBlt(dc, 0, 0, 4, 4, dc, 10, 10, SRCINVERT);
    SelectObject(dc, old);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    // Setting the colours and moving the pen position leave no lines of their own; they appear in
    // the calls that use them, as the text and bk colours and as the start point of LineTo.
    // Colours are written red first, so RGB(0, 0, 255) reads 0000ff.
    EXPECT_EQ(rec.listing(),
              "SelectObject font \"Courier New\" 13x7 400\n"
              "SelectObject pen dash 1 0000ff\n"
              "ExtTextOutW 1,0 ETO_OPAQUE 0,0,40,13 font \"Courier New\" 13x7 400 text ffffff bk 000000 opaque \"AB\" dx 7,7\n"
              "FillRect 0,0,40,13 syscolour 5\n"
              "LineTo 0,20 39,20 pen dash 1 0000ff\n"
              "BitBlt 0,0,4,4 from 10,10 SRCINVERT\n"
              "SelectObject font \"System\" 0 400\n"
              "SelectObject pen solid 1 000000\n");
    DeleteObject(font);
    DeleteObject(pen);
}

TEST(GdiRecording, WatchesDcsOpenedWhileItAsksForThem) {
    std::vector<std::uint8_t> bits(4 * 4 * 3, 0xFF);
    const tvr::win::gdi::Pixels target{bits.data(), 4, 4, 12};
    tvr::testing::GdiRecording recording;
    HDC before = tvr::win::gdi::openTargetDc(target, POINT{0, 0}, {RECT{0, 0, 4, 4}}, nullptr);
    // Watching is decided when a DC is opened. The first DC stays unwatched although it is still
    // open, and the second stays watched after the switch is turned off again.
    recording.watchNewDcs(true);
    HDC during = tvr::win::gdi::openTargetDc(target, POINT{0, 0}, {RECT{0, 0, 4, 4}}, nullptr);
    recording.watchNewDcs(false);
    const RECT r{0, 0, 1, 1};
    // Both DCs get the same call, so the count of one is what tells them apart.
    InvertRect(before, &r);
    InvertRect(during, &r);
    ASSERT_EQ(recording.calls().size(), 1u);
    EXPECT_EQ(recording.calls()[0].text, "InvertRect 0,0,1,1");
    tvr::win::gdi::closeTargetDc(before);
    tvr::win::gdi::closeTargetDc(during);
}

}  // namespace
