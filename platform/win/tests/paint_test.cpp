// Painting in one process: the order of erase and paint, update regions,
// clipping of children and siblings, what uncovering repaints, scrolling,
// the caret and the surfaces the composer reads.
#include "tvr/platform/clock.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"
#include "tvr/win/display_wire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <map>
#include <string>
#include <vector>

namespace {

namespace wire = tvr::win::wire;

// The window procedure has no pointer to the fixture, so what it records goes into these globals.
// SetUp empties both, so that no lines or handles of an earlier test are left.
std::vector<std::string> g_log;
// Serves twice: it gives recording() the label for a window, and it is the list of windows that
// TearDown() destroys. A window made without make() has to be entered by hand.
std::map<HWND, std::string> g_names;

// The casts match %ld whatever type LONG is here. Four 32-bit values take at most 11 characters
// each, so with the five marks and the ending zero the text needs 50 of the 64 bytes.
std::string rectText(const RECT& r) {
    char b[64];
    std::snprintf(b, sizeof b, "(%ld,%ld,%ld,%ld)", static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right), static_cast<long>(r.bottom));
    return b;
}

// Logs the three painting messages and passes the frame and erase messages on to DefWindowProcW,
// which does the drawing with the class's brush. Paint is handled here in full, and BeginPaint and
// EndPaint are what validates the region; without them WM_PAINT would keep coming and pump() would
// not end.
LRESULT recording(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Asks with count() first because operator[] would add an entry for an unknown window. A
    // message that comes before make() has stored the name is logged as "?".
    const std::string name = g_names.count(w) != 0 ? g_names[w] : "?";
    switch (message) {
    case WM_NCPAINT: g_log.push_back(name + " ncpaint"); break;
    case WM_ERASEBKGND: g_log.push_back(name + " erase"); break;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(w, &ps);
        RECT clip{};
        GetClipBox(dc, &clip);
        // rcPaint is in client coordinates. " fErase" is added when the background is still
        // unerased after BeginPaint, so its absence from the expected lines shows that the erase
        // was done.
        g_log.push_back(name + " paint " + rectText(ps.rcPaint) + (ps.fErase ? " fErase" : ""));
        EndPaint(w, &ps);
        return 0;
    }
    default: break;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

class Painting : public ::testing::Test {
protected:
    // Two classes share one procedure and differ in their brush, so the colour of a captured pixel
    // tells which window's background was drawn there.
    void SetUp() override {
        g_log.clear();
        g_names.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = recording;
        wc.lpszClassName = u"PaintWhite";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        ASSERT_NE(RegisterClassW(&wc), 0);
        wc.lpszClassName = u"PaintBlack";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    // The IsWindow test skips children that went with their parent and windows that a test
    // destroyed itself. Destroying sends messages to recording() during the loop, which is sound
    // because that function does not add to the map. The classes go last, since a class cannot be
    // unregistered while it has windows.
    void TearDown() override {
        for (auto& [w, n] : g_names)
            if (IsWindow(w)) DestroyWindow(w);
        pump();
        UnregisterClassW(u"PaintWhite", nullptr);
        UnregisterClassW(u"PaintBlack", nullptr);
    }
    // The rectangle gives edges, not a size: {10, 10, 50, 50} makes a window of 40 by 40. With a
    // parent it becomes a child placed in the parent's client area, without one a popup placed on
    // the screen.
    HWND make(const char* name, const char16_t* cls, DWORD style, RECT r, HWND parent = nullptr) {
        HWND w = CreateWindowExW(0, cls, u"", style | WS_VISIBLE | (parent != nullptr ? WS_CHILD : WS_POPUP), r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        g_names[w] = name;
        return w;
    }
    // Takes every message of the thread; the surfaces are published at the end.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    // Hands over the lines and empties the log, so each expectation sees just what happened since
    // the last call.
    static std::vector<std::string> take() {
        auto out = g_log;
        g_log.clear();
        return out;
    }
    // Takes screen coordinates and subtracts the corner of the captured area, so the same point
    // can be used whether the capture holds the screen or a part of it.
    static std::array<int, 3> pixel(const tvr::win::ScreenCapture& c, int x, int y) {
        const auto* p = c.at(x - c.area.left, y - c.area.top);
        return {p[0], p[1], p[2]};
    }
    // Destroyed after TearDown() has run, so the windows and classes are still cleaned up on a
    // live device.
    tvr::win::testing::WinTestRoot root_;
};

using Rgb = std::array<int, 3>;
const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};
const Rgb kDesktop{tvr::win::kDesktopRgb[0], tvr::win::kDesktopRgb[1], tvr::win::kDesktopRgb[2]};

TEST_F(Painting, AShownTreeIsErasedAndPaintedParentFirstAndInvalidationsAddUp) {
    HWND top = make("top", u"PaintWhite", 0, {0, 0, 100, 100});
    make("child", u"PaintWhite", 0, {10, 10, 50, 50}, top);
    pump();
    // Each window reports in its own client coordinates: the child at (10,10)-(50,50) paints
    // (0,0,40,40).
    EXPECT_EQ(take(), (std::vector<std::string>{"top ncpaint", "top erase", "top paint (0,0,100,100)", "child ncpaint",
                                                "child erase", "child paint (0,0,40,40)"}));

    // Without erase: only the paint, of the bounds of what was invalidated.
    RECT a{5, 5, 20, 20}, b{30, 40, 35, 45};
    EXPECT_TRUE(InvalidateRect(top, &a, FALSE));
    EXPECT_TRUE(InvalidateRect(top, &b, FALSE));
    RECT update{};
    EXPECT_TRUE(GetUpdateRect(top, &update, FALSE));
    // The bounds take the smallest left and top and the largest right and bottom: (5,5,20,20) with
    // (30,40,35,45) gives (5,5,35,45), including the gap between them.
    EXPECT_EQ(rectText(update), "(5,5,35,45)");
    pump();
    EXPECT_EQ(take(), (std::vector<std::string>{"top paint (5,5,35,45)"}));
    EXPECT_FALSE(GetUpdateRect(top, &update, FALSE));

    // With erase; a validated part is not painted; UpdateWindow paints at once.
    EXPECT_TRUE(InvalidateRect(top, nullptr, TRUE));
    RECT lower{0, 50, 100, 100};
    EXPECT_TRUE(ValidateRect(top, &lower));
    EXPECT_TRUE(UpdateWindow(top));
    // The whole client area was invalid and the lower half, from y 50, was validated, so
    // (0,0,100,50) is left. The log is read before any pump, which shows that UpdateWindow did the
    // work itself.
    EXPECT_EQ(take(), (std::vector<std::string>{"top erase", "top paint (0,0,100,50)"}));
    pump();
    EXPECT_TRUE(take().empty());

    // RedrawWindow with its children, painted before it returns.
    EXPECT_TRUE(RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW));
    EXPECT_EQ(take(), (std::vector<std::string>{"top erase", "top paint (0,0,100,100)", "child erase", "child paint (0,0,40,40)"}));
    // Without RDW_ALLCHILDREN the child is left alone.
    EXPECT_TRUE(RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    EXPECT_EQ(take(), (std::vector<std::string>{"top paint (0,0,100,100)"}));
}

TEST_F(Painting, BadArgumentsGiveTheirErrors) {
    HWND top = make("top", u"PaintWhite", 0, {0, 0, 10, 10});
    PAINTSTRUCT ps{};
    SetLastError(0);
    EXPECT_EQ(BeginPaint(nullptr, &ps), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(BeginPaint(top, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(EndPaint(top, nullptr));
    PAINTSTRUCT bogus{};
    bogus.hdc = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x1234));
    EXPECT_FALSE(EndPaint(top, &bogus));
    HWND stale = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFFFFF0));
    EXPECT_FALSE(InvalidateRect(stale, nullptr, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(ValidateRect(stale, nullptr));
    EXPECT_FALSE(UpdateWindow(stale));
    EXPECT_EQ(GetDC(stale), nullptr);
    EXPECT_EQ(ReleaseDC(top, bogus.hdc), 0);
    // Rectangles far off the window and of negative size paint nothing.
    RECT far{100000, 100000, 200000, 200000}, negative{50, 50, 10, 10};
    // Drains the first paint of the new window, so the empty log expected below speaks of the two
    // invalidations alone.
    pump();
    take();
    EXPECT_TRUE(InvalidateRect(top, &far, TRUE));
    // Here right is less than left, so the rectangle holds no pixel. The call still succeeds, as
    // it does for the one far outside.
    EXPECT_TRUE(InvalidateRect(top, &negative, TRUE));
    pump();
    EXPECT_TRUE(take().empty());
    // A window far bigger than the screen and one of no size: painted (the
    // big one in its top-left part), captured, never a crash.
    HWND huge = make("huge", u"PaintBlack", 0, {-50, -50, 1000000, 1000000});
    // Left equals right and top equals bottom, so this window has no area; GetDC is expected to
    // give null for it below.
    HWND none = make("none", u"PaintBlack", 0, {5, 5, 5, 5});
    pump();
    const auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(*c, 100, 100), kBlack);
    EXPECT_EQ(GetDC(none), nullptr);
    EXPECT_TRUE(DestroyWindow(huge));
}

TEST_F(Painting, AChildIsClippedToItsParentAndItsSiblingAbove) {
    // The black child reaches beyond its white parent's client area; a white
    // sibling above it covers its corner.
    HWND parent = make("parent", u"PaintWhite", 0, {0, 0, 50, 50});
    make("black", u"PaintBlack", 0, {30, 30, 90, 90}, parent);
    // Made after the black one and so above it in the z-order; it covers 40 to 44 in both
    // directions, which the pixel at (42,42) tests.
    make("white", u"PaintWhite", 0, {40, 40, 45, 45}, parent);
    pump();
    std::string error;
    const auto c = tvr::win::captureScreen({}, &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(pixel(*c, 29, 29), kWhite);
    // The black child begins at 30 and is cut off at the parent's edge at 50, which is exclusive:
    // 31 and 49 are black, while 50 already shows the desktop.
    EXPECT_EQ(pixel(*c, 31, 31), kBlack);
    EXPECT_EQ(pixel(*c, 49, 49), kBlack);
    EXPECT_EQ(pixel(*c, 42, 42), kWhite);   // the sibling above
    EXPECT_EQ(pixel(*c, 50, 50), kDesktop); // outside the parent
    EXPECT_EQ(pixel(*c, 60, 35), kDesktop);
}

TEST_F(Painting, TheFrameIsDrawnInTheSystemColoursAndGetUpdateRectCanEraseFirst) {
    // Created directly because make() gives an empty title; the entry in g_names lets recording()
    // name it and TearDown() destroy it.
    HWND w = CreateWindowExW(0, u"PaintWhite", u"Setup", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 100, 60, nullptr, nullptr,
                             nullptr, nullptr);
    g_names[w] = "framed";
    pump();
    auto colour = [](int index) {
        const COLORREF c = GetSysColor(index);
        return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)};
    };
    auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(*c, 10, 40), colour(COLOR_WINDOWFRAME));  // the border
    // The window starts at x 10 and is 100 wide, so its last column is 109.
    EXPECT_EQ(pixel(*c, 109, 40), colour(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixel(*c, 90, 15), colour(COLOR_HIGHLIGHT));     // the caption bar
    EXPECT_EQ(pixel(*c, 50, 50), kWhite);                      // the client area
    take();
    // The erase now; the paint, without another erase, later.
    RECT r{0, 0, 10, 10}, update{};
    InvalidateRect(w, &r, TRUE);
    // TRUE sends the erase at once but leaves the region invalid, which is why the log shows the
    // erase now and a paint with no second erase after the pump.
    EXPECT_TRUE(GetUpdateRect(w, &update, TRUE));
    EXPECT_EQ(take(), (std::vector<std::string>{"framed erase"}));
    pump();
    EXPECT_EQ(take(), (std::vector<std::string>{"framed paint (0,0,10,10)"}));
}

// One way to take the upper child away. The action is a plain function pointer, so the lambdas
// given for it must not capture; the text names the test.
struct Uncovering {
    const char* what;
    void (*act)(HWND);
};

// Painting already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Uncover : public Painting, public ::testing::WithParamInterface<Uncovering> {};

TEST_P(Uncover, OnlyWhatTheUpperChildCoveredIsRepainted) {
    HWND parent = make("parent", u"PaintWhite", 0, {0, 0, 100, 100});
    make("lower", u"PaintWhite", 0, {10, 10, 60, 60}, parent);
    HWND upper = make("upper", u"PaintBlack", 0, {30, 30, 80, 80}, parent);
    pump();
    take();
    GetParam().act(upper);
    pump();
    std::vector<std::string> seen;
    // The upper child's own lines are dropped because a moved child may paint itself while a
    // hidden or destroyed one cannot; the rest has to be the same for all three actions.
    for (const auto& line : take())
        if (line.rfind("upper", 0) != 0) seen.push_back(line);
    // The parent gets the upper child's rectangle (less the lower child,
    // which it does not paint on), the lower child what was over it.
    EXPECT_EQ(seen, (std::vector<std::string>{"parent erase", "parent paint (30,30,80,80)", "lower erase",
                                              "lower paint (20,20,50,50)"}));
    const auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    // The upper child was black, so white proves the repaint: (35,35) lies on the lower child, the
    // other two points on the parent alone.
    for (const POINT p : {POINT{35, 35}, POINT{70, 70}, POINT{55, 75}}) EXPECT_EQ(pixel(*c, p.x, p.y), kWhite);
}

// The move goes to (200,200) in a parent of 100 by 100, so the child ends up wholly clipped away
// and uncovers as much as hiding it does.
INSTANTIATE_TEST_SUITE_P(HiddenMovedDestroyed, Uncover,
                         ::testing::Values(Uncovering{"hidden", [](HWND w) { ShowWindow(w, SW_HIDE); }},
                                           Uncovering{"moved", [](HWND w) { MoveWindow(w, 200, 200, 50, 50, TRUE); }},
                                           Uncovering{"destroyed", [](HWND w) { DestroyWindow(w); }}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Painting, ScrollingMovesThePixelsAndInvalidatesWhatItUncovers) {
    HWND top = make("top", u"PaintWhite", 0, {0, 0, 100, 100});
    HWND child = make("child", u"PaintWhite", 0, {10, 10, 20, 20}, top);
    pump();
    HDC dc = GetDC(top);
    ASSERT_NE(dc, nullptr);
    // A black bar drawn straight through the DC serves as a marker: a paint would fill it with
    // white, so it can turn up in its new place only if the pixels themselves were moved.
    RECT black{50, 0, 60, 100};
    FillRect(dc, &black, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(ReleaseDC(top, dc), 1);
    take();
    RECT uncovered{};
    EXPECT_EQ(ScrollWindowEx(top, -20, 0, nullptr, nullptr, nullptr, &uncovered, SW_INVALIDATE | SW_ERASE | SW_SCROLLCHILDREN),
              SIMPLEREGION);
    // Moving 100 columns left by 20 leaves the last 20 without content, hence 80 to 100 over the
    // full height.
    EXPECT_EQ(rectText(uncovered), "(80,0,100,100)");
    RECT childRect{};
    GetWindowRect(child, &childRect);
    // SW_SCROLLCHILDREN moves the child window as well: 10 to 20 becomes -10 to 0, with y
    // unchanged. The parent sits at the screen's origin, so screen and client coordinates agree.
    EXPECT_EQ(rectText(childRect), "(-10,10,0,20)");
    pump();
    const auto log = take();
    EXPECT_NE(std::find(log.begin(), log.end(), "top paint (80,0,100,100)"), log.end());
    const auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    // The bar went from 50-59 to 30-39, so x 35 is black, and x 55 now holds the white that was at
    // 75.
    EXPECT_EQ(pixel(*c, 35, 50), kBlack);
    EXPECT_EQ(pixel(*c, 55, 50), kWhite);
}

TEST_F(Painting, ADcHeldAcrossAMoveDrawsWhereItsWindowIsNow) {
    HWND top = make("top", u"PaintWhite", 0, {0, 0, 100, 100});
    HWND child = make("child", u"PaintWhite", 0, {10, 10, 20, 20}, top);
    pump();
    HDC dc = GetDC(child);
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(MoveWindow(child, 50, 50, 10, 10, TRUE));
    // Lets the repaints caused by the move finish before the black is drawn; coming later, they
    // would fill it with white again.
    pump();
    RECT all{0, 0, 10, 10};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(ReleaseDC(child, dc), 1);
    pump();
    const auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    // The DC was taken at (10,10), yet its (0,0)-(10,10) must land at 50 to 59. The old place
    // stays white, and 61 lies just beyond the child.
    EXPECT_EQ(pixel(*c, 55, 55), kBlack);
    EXPECT_EQ(pixel(*c, 15, 15), kWhite);
    EXPECT_EQ(pixel(*c, 61, 61), kWhite);
}

TEST_F(Painting, TheCaretIsInvertedInCapturesSteadyOn) {
    HWND top = make("top", u"PaintWhite", 0, {0, 0, 60, 60});
    pump();
    ASSERT_TRUE(CreateCaret(top, nullptr, 2, 10));
    ASSERT_TRUE(SetCaretPos(20, 20));
    ASSERT_TRUE(ShowCaret(top));
    pump();
    // Captures twice because the caret is shown by inversion: if a capture left the inverted
    // pixels behind, the second one would turn them white again.
    for (int i = 0; i < 2; ++i) {
        const auto c = tvr::win::captureScreen();
        ASSERT_TRUE(c);
        EXPECT_EQ(pixel(*c, 20, 20), kBlack);
        // The caret is 2 wide and 10 high at (20,20), so (21,29) is its last pixel and x 22 is
        // already outside.
        EXPECT_EQ(pixel(*c, 21, 29), kBlack);
        EXPECT_EQ(pixel(*c, 22, 20), kWhite);
    }
    ASSERT_TRUE(HideCaret(top));
    pump();
    const auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(*c, 20, 20), kWhite);
    DestroyCaret();
}

// The viewer's caret blinks by the device tick at the moment it composes:
// no timer runs for it, so a device on virtual time still goes idle.
TEST(CaretBlink, FollowsTheDeviceTickOnVirtualTime) {
    tvr::win::testing::WinTestRoot::Options options;
    // The tick moves by the advance() calls below, so the phase of the blink does not depend on
    // how fast the test runs.
    options.virtualTime = true;
    tvr::win::testing::WinTestRoot root(options);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"BlinkWhite";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND w = CreateWindowExW(0, u"BlinkWhite", u"", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(CreateCaret(w, nullptr, 2, 10));
    ASSERT_TRUE(SetCaretPos(5, 5));
    ASSERT_TRUE(ShowCaret(w));
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    // This is the time of one half, on or off, so a full period is twice as long.
    const UINT blink = GetCaretBlinkTime();
    tvr::win::CaptureOptions o;
    o.blink = true;
    auto caretOn = [&] {
        const auto c = tvr::win::captureScreen(o);
        // The window is white and the caret inverts it, so a first colour byte of 0 means that the
        // caret is on.
        return c && c->at(5, 5)[0] == 0;
    };
    // To the start of a blink period: on; half a period later: off.
    root.clock()->advance(blink * 2 - GetTickCount() % (blink * 2));
    // The advance above ends at a multiple of the full period. With a blink time of 500 and a tick
    // of 1300 it adds 1000 - 300 = 700 and reaches 2000.
    EXPECT_TRUE(caretOn());
    root.clock()->advance(blink);
    EXPECT_FALSE(caretOn());
    root.clock()->advance(blink);
    EXPECT_TRUE(caretOn());
    // Steady on without blink, whatever the tick.
    root.clock()->advance(blink);
    // Three half periods have passed since the start, so a blinking caret would be off now; seeing
    // it on shows that the default options ignore the tick.
    const auto steady = tvr::win::captureScreen();
    ASSERT_TRUE(steady);
    EXPECT_EQ(steady->at(5, 5)[0], 0);
    DestroyCaret();
    DestroyWindow(w);
    UnregisterClassW(u"BlinkWhite", nullptr);
}

// A surface a process hands over must be a sealed memory file matching its
// header; one whose header goes bad later is left out of captures.
TEST_F(Painting, ADamagedSurfaceIsRefusedOrSkippedWithALine) {
    HWND top = make("top", u"PaintBlack", 0, {0, 0, 40, 40});
    pump();
    // Sends a raw request for one window and returns the server's error code. An fd of -1 sends no
    // file, and reply may be null where no answer is read.
    auto call = [](wire::Op op, std::uint32_t hwnd, int fd, tvr::plat::wire::Message* reply) {
        tvr::plat::wire::WireWriter out;
        out.u32(hwnd);
        const auto payload = out.take();
        // The span handed to call() refers to this array, so it has to live until the call
        // returns.
        const int fds[] = {fd};
        return tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(op), payload, reply,
                                                            fd >= 0 ? std::span<const int>(fds) : std::span<const int>());
    };
    const auto hwnd = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(top));
    // Of the wrong size, and unsealed.
    const int small = memfd_create("small", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(ftruncate(small, 4096), 0);
    EXPECT_EQ(call(wire::Op::SurfacePut, hwnd, small, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Sealing against shrinking and growing fixes the size, so a reader's mapping cannot lose its
    // pages. The file is still 4096 bytes long, so this second refusal tests the size apart from
    // the missing seals.
    fcntl(small, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    EXPECT_EQ(call(wire::Op::SurfacePut, hwnd, small, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    close(small);
    // The real one, its header then spoiled (as a faulty process could).
    tvr::plat::wire::Message reply;
    ASSERT_EQ(call(wire::Op::SurfaceGet, hwnd, -1, &reply), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(reply.fds.size(), 1u);
    // MAP_SHARED makes the write below reach the memory that the capture reads; a private mapping
    // would change a copy.
    void* map = mmap(nullptr, wire::kSurfaceHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, reply.fds[0].get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* header = static_cast<wire::SurfaceHeader*>(map);
    const std::uint32_t width = header->width;
    // The window is 40 wide, so a width of 4000 no longer agrees with the surface behind it; the
    // old value is kept to be put back.
    header->width = 4000;
    const auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    // One bad surface must not fail the capture: it succeeds, reports one skipped line, and the
    // desktop shows where the window would be.
    ASSERT_EQ(c->skipped.size(), 1u);
    EXPECT_NE(c->skipped[0].find("damaged"), std::string::npos) << c->skipped[0];
    EXPECT_EQ(pixel(*c, 10, 10), kDesktop);
    header->width = width;
    munmap(map, wire::kSurfaceHeaderBytes);
    const auto again = tvr::win::captureScreen();
    ASSERT_TRUE(again);
    // With the width restored the same surface is captured again, so the skip holds for a single
    // capture and is not remembered.
    EXPECT_TRUE(again->skipped.empty());
    EXPECT_EQ(pixel(*again, 10, 10), kBlack);
}

TEST_F(Painting, ACaptureOfAWindowOrARectangleAndItsBacklight) {
    HWND top = make("top", u"PaintBlack", 0, {20, 30, 60, 50});
    pump();
    tvr::win::CaptureOptions o;
    o.window = top;
    auto c = tvr::win::captureScreen(o);
    ASSERT_TRUE(c);
    // The area is the window's rectangle on the screen, so the width is 60 - 20 = 40.
    EXPECT_EQ(rectText(c->area), "(20,30,60,50)");
    EXPECT_EQ(c->width, 40);
    EXPECT_TRUE(c->backlightOn);
    // Cleared so that the rectangle set next decides the area and not the window.
    o.window = nullptr;
    o.rect = RECT{230, 310, 300, 400};  // clipped to the screen
    c = tvr::win::captureScreen(o);
    ASSERT_TRUE(c);
    // The screen is 240 by 320 here, so (230,310,300,400) keeps a corner of 10 by 10 pixels. The
    // two rectangles below have nothing left on the screen or no area at all, and there the
    // capture fails.
    EXPECT_EQ(rectText(c->area), "(230,310,240,320)");
    std::string error;
    o.rect = RECT{1000, 1000, 1100, 1100};
    EXPECT_FALSE(tvr::win::captureScreen(o, &error));
    EXPECT_FALSE(error.empty());
    o.rect = RECT{50, 50, 10, 10};
    EXPECT_FALSE(tvr::win::captureScreen(o, &error));
}

}  // namespace
