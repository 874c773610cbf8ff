// The GDI from several threads at once: each paints its own memory DC with
// fonts, brushes and blits made and freed as it goes, while the objects
// they share (stock objects, system colours, realised fonts) stay whole.
#include "tvr/platform/gdi.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// What one thread draws; the same picture wherever it runs.
std::vector<COLORREF> paint(int seed) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(64, 32, 1, 24, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    for (int round = 0; round < 50; ++round) {
        const RECT all{0, 0, 64, 32};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        HFONT font = CreateFontW(13 + (seed + round) % 3, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                                 round % 2 ? u"Tahoma" : u"Courier New");
        HGDIOBJ oldFont = SelectObject(dc, font);
        HBRUSH brush = CreateSolidBrush(RGB(seed * 40, round, 0));
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        Rectangle(dc, 2, 2, 30, 30);
        TextOutW(dc, 4, 4, u"Ab\u4E2D", 3);
        BitBlt(dc, 32, 0, 32, 32, dc, 0, 0, SRCINVERT);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldFont);
        DeleteObject(brush);
        DeleteObject(font);
    }
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) pixels.push_back(GetPixel(dc, x, y));
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return pixels;
}

TEST(GdiThreads, ThreadsPaintingAtOnceDrawWhatEachDrawsAlone) {
    std::vector<std::vector<COLORREF>> alone;
    for (int seed = 0; seed < 4; ++seed) alone.push_back(paint(seed));
    std::vector<std::vector<COLORREF>> together(4);
    std::vector<std::thread> threads;
    for (int seed = 0; seed < 4; ++seed) threads.emplace_back([&, seed] { together[seed] = paint(seed); });
    for (auto& t : threads) t.join();
    for (int seed = 0; seed < 4; ++seed) EXPECT_EQ(together[seed], alone[seed]) << "thread " << seed;
}

}  // namespace
