// The standard controls STATIC, BUTTON, LISTBOX and SCROLLBAR and the
// scroll bars of windows, as children of a plain parent window that
// records what they tell it: styles and colours on the screen, check
// states and BN_CLICKED from keys, taps and messages, list rows,
// selection moves and notices, scroll numbers and taps, the dump lines,
// and bad input.
#include "tvr/platform/controls.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/screen_text.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using tvr::win::testing::WinScript;
using tvr::win::testing::WinTestRoot;

// What the parent heard: "command <id> <notice>", "vscroll <code> <pos> <from>", ...
std::vector<std::string> g_heard;
// The parent's answer to WM_CTLCOLORSTATIC for one control id (0: the defaults).
struct Colours {
    // Compared with the control id of the window in lParam, so that one control gets the custom
    // answer while its neighbours keep the defaults.
    int id = -1;
    // While this is null parentProc gives no custom answer at all, whatever the id. The brush is
    // lent: the test that created it also deletes it.
    HBRUSH brush = nullptr;
    COLORREF text = 0;
    COLORREF background = CLR_INVALID;  // the text's background, when set
};
// Kept global because a window procedure is a plain function with no access to the fixture. SetUp
// puts it back to its defaults before each test.
Colours g_colours;
// The one colour message that gets the custom answer. Tests of buttons or list boxes change it to
// their own message before they make the controls.
UINT g_colourMessage = WM_CTLCOLORSTATIC;

// Turns scroll, size and command messages into lines of text in g_heard and answers colour
// requests from g_colours. Scroll bar tests also make child windows of this class, so the messages
// such a child receives land in the same log.
LRESULT parentProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    char line[96];
    switch (message) {
    case WM_COMMAND:
        std::snprintf(line, sizeof line, "command %d %d", LOWORD(wParam), HIWORD(wParam));
        g_heard.push_back(line);
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        // The high word holds the thumb's position, and lParam is the scroll bar control's window.
        // For a window's own bar lParam is null, which is how "control" and "window" are told
        // apart.
        std::snprintf(line, sizeof line, "%s %d %d %s", message == WM_VSCROLL ? "vscroll" : "hscroll", LOWORD(wParam),
                      HIWORD(wParam), lParam != 0 ? "control" : "window");
        g_heard.push_back(line);
        return 0;
    case WM_SIZE:
        std::snprintf(line, sizeof line, "size %d %d", LOWORD(lParam), HIWORD(lParam));
        g_heard.push_back(line);
        return 0;
    default: break;
    }
    // For colour messages lParam is the control's window and wParam its device context. The
    // colours must be set on that context before the brush is returned, since the control draws
    // with it afterwards.
    if (message == g_colourMessage && g_colours.brush != nullptr &&
        GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == g_colours.id) {
        SetTextColor(reinterpret_cast<HDC>(wParam), g_colours.text);
        // CLR_INVALID means the test does not care about the text's background, so the context
        // keeps the one it came with.
        if (g_colours.background != CLR_INVALID) SetBkColor(reinterpret_cast<HDC>(wParam), g_colours.background);
        return reinterpret_cast<LRESULT>(g_colours.brush);
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

// Empties the log as it reads it, so a test sees just what was heard since the previous call.
// Tests also call it and drop the result to get rid of messages from their own setup.
std::vector<std::string> take() {
    auto out = g_heard;
    g_heard.clear();
    return out;
}

using Rgb = std::array<int, 3>;
// Puts a COLORREF into the red, green, blue order that at() gives for screen pixels, so the two
// can be compared directly.
Rgb rgbOf(COLORREF c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }

class Controls : public ::testing::Test {
protected:
    Controls() : root_(WinTestRoot::Options{.virtualTime = true}) {}
    void SetUp() override {
        // The log and the colour settings are globals that outlive the fixture object, so
        // leftovers of an earlier test have to be cleared here.
        g_heard.clear();
        g_colours = Colours{};
        g_colourMessage = WM_CTLCOLORSTATIC;
        WNDCLASSW wc{};
        wc.lpfnWndProc = parentProc;
        wc.lpszClassName = u"CtlParent";
        // Win32 takes a system colour in place of a brush as its index plus one, so that index 0
        // is not mistaken for "no brush".
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
        // A fatal failure in SetUp makes gtest skip the test body, so tests can rely on parent_
        // without checking it.
        ASSERT_NE(RegisterClassW(&wc), 0);
        parent_ = CreateWindowExW(0, u"CtlParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(parent_, nullptr);
        pump();
        // Creating and showing the parent already produces messages, WM_SIZE for one. They are
        // handled first and then dropped, so each test starts with an empty log.
        g_heard.clear();
    }
    // The order matters: a window class cannot be unregistered while a window of it exists, and
    // SetUp of the next test registers the same name again. Destroying the parent takes its
    // remaining children along.
    void TearDown() override {
        DestroyWindow(parent_);
        pump();
        UnregisterClassW(u"CtlParent", nullptr);
    }
    // A child control; later ones follow earlier ones in z-order (as a dialog's items).
    HWND make(const char16_t* cls, const char16_t* text, DWORD style, int x, int y, int w, int h, int id) {
        // For a child window the menu parameter carries the control id, which is what comes back
        // in WM_COMMAND and from GetDlgCtrlID.
        HWND c = CreateWindowExW(0, cls, text, style | WS_CHILD | WS_VISIBLE, x, y, w, h, parent_,
                                 reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(c, nullptr);
        // A new child would otherwise go on top. Moving it to the bottom makes the z-order the
        // same as the order of creation, which radio groups and overlapping controls depend on.
        // The flags keep place, size and activation as they are.
        SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return c;
    }
    // Handles messages until the queue is empty and then returns, without waiting for more.
    // TranslateMessage is needed because typed characters reach a list box as WM_CHAR, made from
    // the key messages.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    static void keys(const char* script) {
        std::string error;
        // A script that cannot be typed is reported with its error. The assertion leaves this
        // helper alone, so the calling test carries on after the failure.
        ASSERT_TRUE(WinScript::type(script, &error)) << error;
        pump();
    }
    // A tap at a screen point, the device clock moved on so that taps never pair into a double tap.
    void tap(int x, int y) {
        root_.clock()->advance(1000);
        WinScript::tapNow(x, y);
        pump();
    }
    // Pending paints are handled before the capture, so the picture shows the state after the
    // latest change. The result is empty when no capture could be made.
    static std::optional<tvr::win::ScreenCapture> shot() {
        pump();
        return tvr::win::captureScreen();
    }
    static Rgb at(const tvr::win::ScreenCapture& c, int x, int y) {
        const auto* p = c.at(x, y);
        return {p[0], p[1], p[2]};
    }
    // The first and last column (x) or row (y) of a rectangle in which some
    // pixel differs from `background`; -1 for none.
    static std::pair<int, int> inkSpan(const tvr::win::ScreenCapture& c, RECT r, Rgb background, bool columns) {
        int first = -1, last = -1;
        const int from = columns ? r.left : r.top, to = columns ? r.right : r.bottom;
        const int acrossFrom = columns ? r.top : r.left, acrossTo = columns ? r.bottom : r.right;
        for (int i = from; i < to; ++i)
            for (int j = acrossFrom; j < acrossTo; ++j)
                if (at(c, columns ? i : j, columns ? j : i) != background) {
                    // The first hit fixes the start and each later line with ink moves the end.
                    // One differing pixel settles a line, hence the break; gaps between letters do
                    // not end the span.
                    if (first < 0) first = i;
                    last = i;
                    break;
                }
        return {first, last};
    }
    static std::pair<int, int> inkColumns(const tvr::win::ScreenCapture& c, RECT r, Rgb background) {
        return inkSpan(c, r, background, true);
    }
    static std::pair<int, int> inkRows(const tvr::win::ScreenCapture& c, RECT r, Rgb background) {
        return inkSpan(c, r, background, false);
    }
    // Cuts the dump at its first line, so checks made on it are not met by text from a line
    // further down.
    static std::string dumpOf(HWND w) {
        std::string d = tvr::win::dumpWindows(w);
        return d.substr(0, d.find('\n'));
    }
    // Measures the line height of the font a fresh screen context carries, so that expectations
    // scale with the font instead of fixing a number of pixels.
    static int systemLineHeight() {
        HDC dc = GetDC(nullptr);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        ReleaseDC(nullptr, dc);
        return tm.tmHeight;
    }

    WinTestRoot root_;
    // Made in SetUp and destroyed in TearDown. It sits at (0, 0) without a frame, so positions of
    // children in it are screen positions too.
    HWND parent_ = nullptr;
};

// ---- STATIC -------------------------------------------------------------------

TEST_F(Controls, StaticTextIsPlacedByItsStyle) {
    struct Case {
        DWORD style;
        const char16_t* text;
        const char* expect;  // where the ink lies: "left", "centre", "right"
        int lines;           // rows of text drawn
    };
    const Case cases[] = {
        {SS_LEFT, u"Left", "left", 1},
        {SS_CENTER, u"Mid", "centre", 1},
        {SS_RIGHT, u"Right", "right", 1},
        {SS_LEFT, u"one two three four five six", "left", 2},          // wrapped at the words
        {SS_LEFTNOWORDWRAP, u"one two three four five six", "left", 1},  // cut, not wrapped
        {SS_LEFTNOWORDWRAP, u"one\ntwo", "left", 2},                     // "\n" breaks lines in every style
        {SS_CENTER, u"a\nb\nc", "centre", 3},
    };
    const int lineHeight = systemLineHeight();
    const Rgb background = rgbOf(GetSysColor(COLOR_STATIC));
    for (const Case& c : cases) {
        SCOPED_TRACE(tvr::str::toUtf8(c.text));
        // Four lines high while the longest case draws three, so the text's own height is measured
        // and nothing is cut at the bottom.
        HWND s = make(u"STATIC", c.text, c.style, 20, 20, 120, 4 * lineHeight, 1);
        const auto picture = shot();
        ASSERT_TRUE(picture);
        const RECT area{20, 20, 140, 20 + 4 * lineHeight};
        const auto [left, right] = inkColumns(*picture, area, background);
        // A first column of -1 means that nothing was drawn, and the comparisons below would then
        // say nothing about placement.
        ASSERT_GE(left, 0);
        const std::string expect = c.expect;
        if (expect == "left") {
            // Two pixels are allowed because a glyph's ink may start a little inside its cell.
            EXPECT_LE(left - 20, 2);
        } else if (expect == "right") {
            // The control covers columns 20 to 139, so the last ink has to be in column 137 or
            // later.
            EXPECT_GE(right, 140 - 3);
        } else {
            // Compares the free space on both sides. Ink from 60 to 99 leaves 40 columns left and
            // 139 - 99 = 40 right; a difference of up to 2 allows for odd widths and glyph edges.
            EXPECT_LE(std::abs((left - 20) - (140 - 1 - right)), 2);
        }
        const auto [top, bottom] = inkRows(*picture, area, background);
        // The two bounds together pin the number of lines. With lines of 16, two of them must
        // cover more than 16 rows and at most 32, so neither one line nor three would pass.
        EXPECT_GT(bottom - top + 1, (c.lines - 1) * lineHeight);
        EXPECT_LE(bottom - top + 1, c.lines * lineHeight);
        EXPECT_EQ(SendMessageW(s, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
        DestroyWindow(s);
    }
}

TEST_F(Controls, AnAmpersandMarksAMnemonicUnlessTheStaticSaysNoPrefix) {
    // "&File" draws "File" with the F underlined: as wide as "File",
    // deeper than "File" alone; with SS_NOPREFIX the '&' is drawn too;
    // "&&" draws one '&'.
    const Rgb background = rgbOf(GetSysColor(COLOR_STATIC));
    // Draws one text alone at a fixed place and destroys the control before returning, so the four
    // results are measured from the same origin and can be compared directly.
    auto ink = [&](const char16_t* text, DWORD style) {
        HWND s = make(u"STATIC", text, style, 10, 10, 200, 30, 1);
        const auto picture = shot();
        DestroyWindow(s);
        const RECT area{10, 10, 210, 40};
        return std::pair{inkColumns(*picture, area, background), inkRows(*picture, area, background)};
    };
    const auto plain = ink(u"File", SS_LEFT);
    const auto mnemonic = ink(u"&File", SS_LEFT);
    const auto literal = ink(u"&File", SS_LEFT | SS_NOPREFIX);
    const auto doubled = ink(u"&&File", SS_LEFT);
    // The underline spans the F's cell, which may start a pixel before its ink.
    EXPECT_LE(std::abs(mnemonic.first.first - plain.first.first), 1);
    // The same last column shows that the '&' took no room of its own.
    EXPECT_EQ(mnemonic.first.second, plain.first.second);
    EXPECT_GT(mnemonic.second.second, plain.second.second);  // the underline below the letters
    EXPECT_GT(literal.first.second, plain.first.second);
    // "&&File" and the no-prefix "&File" both draw the letters &File, so their ink must agree in
    // both directions.
    EXPECT_EQ(doubled.first, literal.first);
    EXPECT_EQ(doubled.second, literal.second);
}

TEST_F(Controls, TheParentsAnswerToCtlColorStaticGivesTheBrushTextAndBackground) {
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    // The id 2 picks the middle control. The text and its background get colours different from
    // the brush, so each of the three answers can be seen separately.
    g_colours = Colours{2, red, RGB(0, 0, 255), RGB(0, 200, 0)};
    make(u"STATIC", u"Default", SS_LEFT, 10, 10, 100, 20, 1);
    HWND coloured = make(u"STATIC", u"Coloured", SS_LEFT, 10, 40, 100, 20, 2);
    HWND off = make(u"STATIC", u"Disabled", SS_LEFT | WS_DISABLED, 10, 70, 100, 20, 3);
    const auto picture = shot();
    ASSERT_TRUE(picture);
    // Column 108 is close to the right edge of a control that ends at 109, beyond the short text,
    // so this pixel shows the brush and not a letter.
    EXPECT_EQ(at(*picture, 108, 12), rgbOf(GetSysColor(COLOR_STATIC)));
    EXPECT_EQ(at(*picture, 108, 42), (Rgb{200, 0, 0}));
    // Ink in each: the default text colour, the parent's blue, the grey of a disabled text.
    auto hasInk = [&](int top, Rgb colour) {
        // Searches a control's whole area of 100 by 20 pixels for an exact colour. A blend of text
        // and background does not count, so at least one pixel must carry the pure colour.
        for (int y = top; y < top + 20; ++y)
            for (int x = 10; x < 110; ++x)
                if (at(*picture, x, y) == colour) return true;
        return false;
    };
    EXPECT_TRUE(hasInk(10, rgbOf(GetSysColor(COLOR_STATICTEXT))));
    EXPECT_TRUE(hasInk(40, (Rgb{0, 0, 255})));
    EXPECT_TRUE(hasInk(40, (Rgb{0, 200, 0})));  // behind the letters: the parent's text background
    // The colours given for control 2 must not reach control 1, which asks the same parent with
    // the same message.
    EXPECT_FALSE(hasInk(10, (Rgb{0, 200, 0})));
    EXPECT_TRUE(hasInk(70, rgbOf(GetSysColor(COLOR_GRAYTEXT))));
    EXPECT_FALSE(hasInk(70, rgbOf(GetSysColor(COLOR_STATICTEXT))));
    // Enabled again, it is drawn in the normal text colour.
    EnableWindow(off, TRUE);
    // A second picture is needed, as the first was taken while the control was disabled. Both
    // loops stop at the first pixel in the normal text colour.
    const auto again = shot();
    bool normal = false;
    for (int y = 70; y < 90 && !normal; ++y)
        for (int x = 10; x < 110 && !normal; ++x) normal = at(*again, x, y) == rgbOf(GetSysColor(COLOR_STATICTEXT));
    EXPECT_TRUE(normal);
    // The control is destroyed before the brush it is painted with.
    DestroyWindow(coloured);
    DeleteObject(red);
}

TEST_F(Controls, ANotifyingStaticReportsTapsAndABitmapStaticKeepsItsId) {
    HWND tapMe = make(u"STATIC", u"Tap me", SS_NOTIFY, 10, 10, 100, 20, 5);
    make(u"STATIC", u"Not me", SS_LEFT, 10, 40, 100, 20, 6);
    // The first tap falls on the control with SS_NOTIFY, the second on the one without it. One
    // line in the log therefore means that the plain one stayed silent.
    tap(20, 15);
    tap(20, 45);
    EXPECT_EQ(take(), (std::vector<std::string>{"command 5 0"}));

    // A title that begins with 0xFFFF names a resource by number, here 123, instead of giving
    // text. That is why the text length is 0 while the dump still shows the number.
    const char16_t bitmapName[] = {0xFFFF, 123, 0};
    HWND bitmap = make(u"STATIC", bitmapName, SS_BITMAP, 10, 70, 32, 32, 7);
    EXPECT_EQ(GetWindowTextLengthW(bitmap), 0);
    EXPECT_NE(dumpOf(bitmap).find("SS_BITMAP bitmap 123"), std::string::npos) << dumpOf(bitmap);
    // The dump gives edges, not a size: 10 + 100 = 110 on the right and 10 + 20 = 30 at the
    // bottom.
    EXPECT_NE(dumpOf(tapMe).find("\"Tap me\" (10,10,110,30)"), std::string::npos);
    EXPECT_NE(dumpOf(tapMe).find("SS_LEFT SS_NOTIFY"), std::string::npos);
}

TEST_F(Controls, StaticAndButtonTextsReadBackFromTheScreen) {
    TVR_REQUIRE_PROGRAMS("tesseract");
    make(u"STATIC", u"Scanner ready", SS_LEFT, 10, 10, 150, 20, 1);
    make(u"STATIC", u"Centred", SS_CENTER, 10, 40, 150, 20, 2);
    make(u"STATIC", u"Right", SS_RIGHT, 10, 70, 150, 20, 3);
    make(u"STATIC", u"Two lines\nof text", SS_LEFT, 10, 100, 150, 40, 4);
    // This label holds a mnemonic and the next one a doubled '&', so what stands on the screen
    // differs from the window text in both.
    make(u"BUTTON", u"&Cancel", BS_PUSHBUTTON, 10, 150, 80, 24, 5);
    make(u"STATIC", u"Salt && pepper", SS_LEFT, 10, 180, 150, 20, 6);
    pump();
    const auto report = tvr::testing::checkScreenText(parent_);
    std::string failures;
    for (const auto& f : report.failures) failures += f + "\n";
    EXPECT_TRUE(report.ok()) << failures;
    // Without the count a report that had checked nothing would pass as well. Six controls were
    // made, so six must have been looked at.
    EXPECT_EQ(report.checked.size(), 6u);
}

// ---- BUTTON -------------------------------------------------------------------

enum class Act { Space, Enter, Click, Tap, Focus };

// Runs each kind of button through a list of actions and then compares the final check state, the
// number of clicks the parent heard and the pressed state.
TEST_F(Controls, ButtonsAnswerKeysTapsAndClicksByTheirKind) {
    struct Case {
        const char* name;
        DWORD style;
        std::vector<Act> acts;
        LRESULT check;  // BM_GETCHECK afterwards
        int clicks;     // BN_CLICKED heard
    };
    const std::vector<Case> cases = {
        {"push space", BS_PUSHBUTTON, {Act::Space}, BST_UNCHECKED, 1},
        {"push enter", BS_PUSHBUTTON, {Act::Enter}, BST_UNCHECKED, 1},
        {"push click", BS_PUSHBUTTON, {Act::Click, Act::Click}, BST_UNCHECKED, 2},
        {"push tap", BS_PUSHBUTTON, {Act::Tap}, BST_UNCHECKED, 1},
        {"default push enter", BS_DEFPUSHBUTTON, {Act::Enter}, BST_UNCHECKED, 1},
        {"check box space", BS_CHECKBOX, {Act::Space}, BST_UNCHECKED, 1},  // the parent checks it
        {"check box enter", BS_CHECKBOX, {Act::Enter}, BST_UNCHECKED, 0},
        {"auto check box space", BS_AUTOCHECKBOX, {Act::Space}, BST_CHECKED, 1},
        {"auto check box twice", BS_AUTOCHECKBOX, {Act::Space, Act::Tap}, BST_UNCHECKED, 2},
        {"auto check box click", BS_AUTOCHECKBOX, {Act::Click}, BST_CHECKED, 1},
        {"radio click", BS_RADIOBUTTON, {Act::Click}, BST_UNCHECKED, 1},
        {"radio focus", BS_RADIOBUTTON, {Act::Focus}, BST_UNCHECKED, 1},
        {"auto radio tap", BS_AUTORADIOBUTTON, {Act::Tap}, BST_CHECKED, 1},
        {"auto radio focus", BS_AUTORADIOBUTTON, {Act::Focus}, BST_CHECKED, 1},
        {"auto radio again", BS_AUTORADIOBUTTON, {Act::Click, Act::Space}, BST_CHECKED, 2},
        {"group box", BS_GROUPBOX, {Act::Space, Act::Click, Act::Tap, Act::Enter}, BST_UNCHECKED, 0},
        {"disabled push", BS_PUSHBUTTON | WS_DISABLED, {Act::Click, Act::Tap}, BST_UNCHECKED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second button takes the focus first, so that every case starts with the tested one
        // unfocused. This matters for radio buttons, which count receiving the focus as a click.
        HWND other = make(u"BUTTON", u"Other", BS_PUSHBUTTON | WS_TABSTOP, 10, 100, 80, 24, 2);
        HWND b = make(u"BUTTON", u"Go", c.style | WS_TABSTOP, 10, 10, 80, 24, 1);
        SetFocus(other);
        pump();
        take();
        for (Act a : c.acts) {
            // Keys go to the focused window, so Space and Enter need the focus on the button
            // first. In "auto radio again" the click has already checked the button, the focus
            // then adds nothing, and Space brings the second click.
            if (a != Act::Focus && a != Act::Tap && a != Act::Click) SetFocus(b);
            switch (a) {
            case Act::Space: keys("Space"); break;
            case Act::Enter: keys("Enter"); break;
            case Act::Click: SendMessageW(b, BM_CLICK, 0, 0); break;
            // The point lies inside the button, which covers columns 10 to 89 and rows 10 to 33.
            case Act::Tap: tap(30, 20); break;
            case Act::Focus: SetFocus(b); break;
            }
            pump();
        }
        int clicks = 0;
        // The comparison adds 1 for a match and 0 otherwise. Id 1 with notice 0, BN_CLICKED, is
        // the tested button; anything from the helper button with id 2 is left out.
        for (const std::string& h : take()) clicks += h == "command 1 0";
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), c.check);
        // Whatever the actions were, the button must not be left looking pressed.
        EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
        DestroyWindow(b);
        DestroyWindow(other);
    }
}

TEST_F(Controls, ButtonsAnswerGetDlgCodeStateAndStyleMessages) {
    struct Case {
        DWORD style;
        LRESULT code;
    };
    const Case cases[] = {
        {BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON}, {BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
        {BS_CHECKBOX, DLGC_BUTTON},                          {BS_AUTOCHECKBOX, DLGC_BUTTON},
        {BS_RADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},    {BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
        {BS_GROUPBOX, DLGC_STATIC},
    };
    // The group box answers as a static and not as a button, so a dialog does not treat it as
    // something to press.
    for (const Case& c : cases) {
        HWND b = make(u"BUTTON", u"B", c.style, 10, 10, 80, 24, 1);
        EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), c.code) << c.style;
        DestroyWindow(b);
    }
    // BM_SETSTYLE turns a push button into the default one and back.
    HWND b = make(u"BUTTON", u"OK", BS_PUSHBUTTON, 10, 10, 80, 24, 1);
    // The last argument asks for a redraw. The new kind has to show in both the dialog code and
    // the dump.
    SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    EXPECT_NE(dumpOf(b).find("BS_DEFPUSHBUTTON"), std::string::npos);
    SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    // A push button has no check; focus and a held Space show in its state.
    SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
    // Setting a check on a push button is ignored without an error, so reading it back is the way
    // to see that nothing was stored.
    EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SetFocus(b);
    // The whole state is compared, not one bit, so a check left over from BM_SETCHECK would show
    // here too.
    EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), BST_FOCUS);
    // Key down and key up are sent separately so that the state can be read while Space is held.
    // Together they make one click, which the log confirms below.
    SendMessageW(b, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), BST_FOCUS | BST_PUSHED);
    EXPECT_NE(dumpOf(b).find("BS_PUSHBUTTON pushed"), std::string::npos) << dumpOf(b);
    SendMessageW(b, WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), BST_FOCUS);
    EXPECT_EQ(take(), (std::vector<std::string>{"command 1 0"}));
    // A check box's state is its dump's.
    HWND box = make(u"BUTTON", u"Beep", BS_AUTOCHECKBOX, 10, 40, 80, 24, 2);
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_NE(dumpOf(box).find("\"Beep\""), std::string::npos);
    EXPECT_NE(dumpOf(box).find("BS_AUTOCHECKBOX checked"), std::string::npos) << dumpOf(box);
}

// Groups follow the z-order: one starts at a control with WS_GROUP and runs up to the next such
// control. make() keeps the z-order equal to the order of creation, so d ends the first group.
TEST_F(Controls, AnAutomaticRadioButtonUnchecksTheOthersOfItsGroupOnly) {
    // Group one: a, b, c (a starts it); group two: d, e.
    HWND a = make(u"BUTTON", u"a", BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 60, 20, 11);
    HWND b = make(u"BUTTON", u"b", BS_AUTORADIOBUTTON, 10, 30, 60, 20, 12);
    HWND c = make(u"BUTTON", u"c", BS_AUTORADIOBUTTON, 10, 50, 60, 20, 13);
    HWND d = make(u"BUTTON", u"d", BS_AUTORADIOBUTTON | WS_GROUP, 10, 80, 60, 20, 14);
    HWND e = make(u"BUTTON", u"e", BS_AUTORADIOBUTTON, 10, 100, 60, 20, 15);
    // Gives the five check states as digits in the order a to e: "10010" means that a and d are
    // checked.
    auto checks = [&] {
        std::string out;
        for (HWND h : {a, b, c, d, e}) out += SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0';
        return out;
    };
    SendMessageW(a, BM_CLICK, 0, 0);
    SendMessageW(d, BM_CLICK, 0, 0);
    EXPECT_EQ(checks(), "10010");
    // Row 35 is inside b, which covers rows 30 to 49. a loses its check while d, in the other
    // group, keeps its own.
    tap(20, 35);  // b
    EXPECT_EQ(checks(), "01010");
    // Setting the check from the program clears the rest of the group just as a click does: b goes
    // out when c is set.
    SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(checks(), "00110");
    SendMessageW(e, BM_CLICK, 0, 0);
    EXPECT_EQ(checks(), "00101");
    // The keyboard's focus (a dialog's arrows) chooses the radio button it reaches.
    take();
    SetFocus(a);
    // a takes over from c, while e in the second group is untouched.
    EXPECT_EQ(checks(), "10001");
    EXPECT_EQ(take(), (std::vector<std::string>{"command 11 0"}));
    // Focus on a checked one says nothing more.
    SetFocus(d);
    // The move to d checks it, clears e and sends a notice. Coming back to a finds it still
    // checked, so d's notice is the only one heard.
    SetFocus(a);
    EXPECT_EQ(checks(), "10010");
    EXPECT_EQ(take(), (std::vector<std::string>{"command 14 0"}));
}

// A group box above the controls it frames (a dialog's usual order: the
// first item is on top) draws its frame and label only: the controls and
// the parent show inside it, and taps there go through to them.
TEST_F(Controls, AGroupBoxOverItsControlsLeavesItsInsideToThem) {
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    // The later static under the push button has the id 51 as well, so it would show up in red if
    // it were not covered.
    g_colours = Colours{.id = 51, .brush = red, .text = RGB(255, 255, 255)};
    // Made before the static it frames, and so above it in z-order.
    HWND group = make(u"BUTTON", u"Frame", BS_GROUPBOX, 10, 10, 120, 80, 50);
    HWND inner = make(u"STATIC", u"", SS_LEFT, 30, 40, 40, 20, 51);
    const Rgb window = rgbOf(GetSysColor(COLOR_WINDOW));
    // Looks at five points of the frame, which covers columns 10 to 129 and rows 10 to 89: one in
    // the red control, one in the free space inside, and one on each of the left, right and bottom
    // edges.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto c = shot();
        // An assertion in a lambda leaves the lambda alone, so a failed capture ends this one
        // check and the test goes on with the next.
        ASSERT_TRUE(c);
        EXPECT_EQ(at(*c, 40, 50), (Rgb{200, 0, 0})) << "the framed control";
        EXPECT_EQ(at(*c, 100, 70), window) << "the parent inside the frame";
        EXPECT_NE(at(*c, 10, 60), window) << "the frame's left line";
        EXPECT_NE(at(*c, 129, 60), window) << "the frame's right line";
        EXPECT_NE(at(*c, 70, 89), window) << "the frame's bottom line";
    };
    check("shown");
    // Each repaints on its own and the other stays.
    InvalidateRect(inner, nullptr, TRUE);
    check("the control painted again");
    InvalidateRect(group, nullptr, TRUE);
    check("the group box painted again");
    InvalidateRect(parent_, nullptr, TRUE);
    check("the parent painted again");
    // A new font moves the label's band; the inside follows it.
    SendMessageW(group, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), TRUE);
    check("a new font");
    // Taps must agree with what is seen. Inside the frame the point belongs to the control or the
    // parent, while on a line or the label it belongs to the group box.
    EXPECT_EQ(WindowFromPoint(POINT{40, 50}), inner);
    EXPECT_EQ(WindowFromPoint(POINT{100, 70}), parent_);
    EXPECT_EQ(WindowFromPoint(POINT{10, 60}), group);
    EXPECT_EQ(WindowFromPoint(POINT{20, 12}), group) << "the label";
    // Other buttons still cover what lies beneath them.
    HWND push = make(u"BUTTON", u"", BS_PUSHBUTTON, 150, 10, 40, 20, 52);
    // Lies wholly within the push button, at columns 160 to 169 and rows 15 to 24, and below it in
    // z-order because it was made later.
    make(u"STATIC", u"", SS_LEFT, 160, 15, 10, 10, 51);
    const auto c = shot();
    ASSERT_TRUE(c);
    EXPECT_NE(at(*c, 165, 20), (Rgb{200, 0, 0}));
    EXPECT_EQ(WindowFromPoint(POINT{165, 20}), push);
    // Stops the parent from answering with the brush before the brush is deleted, since later
    // paints would ask for it again.
    g_colours = Colours{};
    DeleteObject(red);
}

TEST_F(Controls, AFocusedButtonShowsAFocusRectangleAndTheParentsBrush) {
    HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
    // Buttons ask for their colours with a message of their own. The id 3 limits the green answer
    // to the check box, so the push button can be compared with its normal face.
    g_colourMessage = WM_CTLCOLORBTN;
    g_colours = Colours{3, green, RGB(255, 255, 255)};
    HWND other = make(u"BUTTON", u"Other", BS_PUSHBUTTON, 100, 100, 60, 24, 2);
    HWND b = make(u"BUTTON", u"Go", BS_PUSHBUTTON, 10, 10, 80, 24, 1);
    HWND greenBox = make(u"BUTTON", u"Green", BS_AUTOCHECKBOX, 10, 50, 80, 20, 3);
    // The focus is parked on another button for the first picture. The two pictures then differ at
    // the tested button by the focus alone.
    SetFocus(other);
    const auto before = shot();
    SetFocus(b);
    const auto after = shot();
    ASSERT_TRUE(before && after);
    // The dotted rectangle three pixels inside the frame: its top row changed, the face outside it did not.
    int changed = 0;
    // Row 13 is three below the button's top at 10. The rectangle there is dotted, so a part of
    // the 72 columns compared changes and more than 20 is enough.
    for (int x = 14; x < 86; ++x) changed += at(*before, x, 13) != at(*after, x, 13);
    EXPECT_GT(changed, 20);
    EXPECT_EQ(at(*before, 12, 30), at(*after, 12, 30));
    // This point is near the right end of the check box, past its label, so it shows the parent's
    // brush.
    EXPECT_EQ(at(*after, 88, 52), (Rgb{0, 160, 0}));
    // The push button has id 1 and must keep the system's face colour, although it sends the
    // parent the same kind of message.
    EXPECT_EQ(at(*after, 50, 12), rgbOf(GetSysColor(COLOR_BTNFACE)));
    DestroyWindow(greenBox);
    DeleteObject(green);
}

// ---- LISTBOX ------------------------------------------------------------------

class ListBoxes : public Controls {
protected:
    // A fixed row height lets the tests work out pixel positions: row n of the view starts 16 * n
    // below the top of the list.
    static constexpr int kRow = 16;
    // A list of `view` rows of 16 pixels at (20, 20), 100 wide.
    HWND list(DWORD style, int view = 5, int id = 9) {
        // Without LBS_NOINTEGRALHEIGHT the list could shrink itself to whole rows of its font,
        // before the row height is set to 16.
        HWND l = make(u"LISTBOX", u"", style | LBS_NOINTEGRALHEIGHT, 20, 20, 100, view * kRow, id);
        SendMessageW(l, LB_SETITEMHEIGHT, 0, MAKELPARAM(kRow, 0));
        return l;
    }
    // The numbers start from 0 in each call, so a second call on the same list repeats names that
    // are already there.
    static void fill(HWND l, int n) {
        for (int i = 0; i < n; ++i) {
            const std::u16string row = u"row " + tvr::str::fromUtf8(std::to_string(i));
            SendMessageW(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
        }
    }
    // Joins the rows with commas in list order. Each buffer is sized from LB_GETTEXTLEN, which
    // leaves the terminator out, hence the one extra unit.
    static std::string rows(HWND l) {
        std::string out;
        const LRESULT n = SendMessageW(l, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            std::u16string text(static_cast<std::size_t>(SendMessageW(l, LB_GETTEXTLEN, i, 0)), u'\0');
            std::vector<char16_t> buffer(text.size() + 1);
            SendMessageW(l, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
            out += (i != 0 ? "," : "") + tvr::str::toUtf8(buffer.data());
        }
        return out;
    }
    // The answer is the index where the row landed, which in a sorted list need not be the end.
    static LRESULT add(HWND l, const char16_t* text) { return SendMessageW(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
    static LRESULT insert(HWND l, WPARAM at, const char16_t* text) {
        return SendMessageW(l, LB_INSERTSTRING, at, reinterpret_cast<LPARAM>(text));
    }
    // Counts LBN_SELCHANGE, notice 1, from the list with id 9, so a list made with another id
    // always gives 0. The log is emptied by the call, other lines included.
    static int selChanges() {
        int n = 0;
        for (const std::string& h : take()) n += h == "command 9 1";
        return n;
    }
};

TEST_F(ListBoxes, RowsAreAddedInsertedDeletedAndResetWithTheSelectionFollowing) {
    HWND l = list(0);
    EXPECT_EQ(add(l, u"b"), 0);
    EXPECT_EQ(add(l, u"d"), 1);
    EXPECT_EQ(insert(l, 0, u"a"), 0);
    EXPECT_EQ(insert(l, 2, u"c"), 2);
    EXPECT_EQ(insert(l, static_cast<WPARAM>(-1), u"e"), 4);  // -1: at the end
    EXPECT_EQ(rows(l), "a,b,c,d,e");
    // The selection is put on "d" and followed through the changes. Inserting at 1 moves it from 3
    // to 4, deleting row 0 brings it back to 3, and deleting row 3 removes the selected row
    // itself.
    EXPECT_EQ(SendMessageW(l, LB_SETCURSEL, 3, 0), 3);
    insert(l, 1, u"a2");  // before the selection: it moves with its row
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(SendMessageW(l, LB_DELETESTRING, 0, 0), 5);  // the rows left
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendMessageW(l, LB_DELETESTRING, 3, 0), 4);  // the selected row: nothing selected
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(rows(l), "a2,b,c,e");
    // Item data stays with its row.
    EXPECT_EQ(SendMessageW(l, LB_SETITEMDATA, 2, 0x1234), LB_OKAY);
    insert(l, 0, u"z");
    // The value was set on "c" at index 2 and must have moved to 3 with it when "z" came in first.
    // Index 2 now holds "b", whose value was never set and reads 0. The dump shows 0x1234 as 4660.
    EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 3, 0), 0x1234);
    EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 2, 0), 0);
    EXPECT_NE(dumpOf(l).find("sel -1 top 0 rows 5 [\"z\", \"a2\", \"b\", \"c\" data 4660, \"e\"]"), std::string::npos)
        << dumpOf(l);
    // A selection is made first, so that the reset has one to clear.
    SendMessageW(l, LB_SETCURSEL, 1, 0);
    EXPECT_EQ(SendMessageW(l, LB_RESETCONTENT, 0, 0), LB_OKAY);
    EXPECT_EQ(SendMessageW(l, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 0);
    EXPECT_EQ(take(), std::vector<std::string>{});  // no notices for what the program did
}

// By plain character codes "Zebra" would come before "apple"; without regard to case it comes
// last. "apple" equals "Apple" and goes behind it, so rows that compare equal stay in the order
// they were added.
TEST_F(ListBoxes, ASortedListPlacesRowsWithoutRegardToCaseAfterTheirEquals) {
    HWND l = list(LBS_SORT);
    EXPECT_EQ(add(l, u"pear"), 0);
    EXPECT_EQ(add(l, u"Apple"), 0);
    EXPECT_EQ(add(l, u"banana"), 1);
    EXPECT_EQ(add(l, u"apple"), 1);
    EXPECT_EQ(add(l, u"Zebra"), 4);
    EXPECT_EQ(rows(l), "Apple,apple,banana,pear,Zebra");
    // LB_INSERTSTRING puts a row where it is asked, sorted or not.
    EXPECT_EQ(insert(l, 0, u"zz"), 0);
    EXPECT_EQ(rows(l), "zz,Apple,apple,banana,pear,Zebra");
}

TEST_F(ListBoxes, FindStringMatchesPrefixesAndFindStringExactWholeRowsWithoutRegardToCase) {
    HWND l = list(0);
    // The indexes the cases refer to are Apple 0, apricot 1, Banana 2 and APP 3.
    for (const char16_t* r : {u"Apple", u"apricot", u"Banana", u"APP"}) add(l, r);
    struct Case {
        UINT message;
        WPARAM after;
        const char16_t* text;
        LRESULT found;
    };
    // A search starts at the row behind `after`, goes round past the end and tries the row `after`
    // last. For "ap" after 1, Banana fails and APP matches at 3; after 3 the search wraps to Apple
    // at 0.
    const Case cases[] = {
        {LB_FINDSTRING, static_cast<WPARAM>(-1), u"ap", 0},
        {LB_FINDSTRING, 0, u"ap", 1},
        {LB_FINDSTRING, 1, u"ap", 3},
        {LB_FINDSTRING, 3, u"ap", 0},  // round past the end
        {LB_FINDSTRING, 0, u"APPLE", 0},  // only itself: found after going round
        {LB_FINDSTRING, static_cast<WPARAM>(-1), u"b", 2},
        {LB_FINDSTRING, static_cast<WPARAM>(-1), u"cherry", LB_ERR},
        {LB_FINDSTRING, static_cast<WPARAM>(-1), u"Apples", LB_ERR},
        {LB_FINDSTRING, 99, u"ap", 0},  // a start past the end: from the first
        {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"app", 3},
        {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"appl", LB_ERR},
        {LB_FINDSTRINGEXACT, 3, u"APPLE", 0},
        {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"banana", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageW(l, c.message, c.after, reinterpret_cast<LPARAM>(c.text)), c.found)
            << c.message << " " << static_cast<long>(c.after) << " " << tvr::str::toUtf8(c.text);
    // LB_SELECTSTRING selects the row it finds, and nothing when none matches.
    EXPECT_EQ(SendMessageW(l, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"ban")), 2);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageW(l, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"kiwi")), LB_ERR);
    // The failed search for "kiwi" leaves the earlier selection on row 2 and does not clear it.
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
}

TEST_F(ListBoxes, KeysMoveTheSelectionKeepItInViewAndStopAtTheEnds) {
    HWND l = list(LBS_NOTIFY, 5);
    fill(l, 20);
    SetFocus(l);
    take();
    struct Step {
        const char* key;
        int selected, top, notices;
    };
    // Twenty rows with five in view make a page of four. PgDn from 1 goes to 5, and the top moves
    // by one to show rows 1 to 5. PgUp from 19 reaches 15, already the top row, so nothing
    // scrolls; the next one reaches 11 and the top follows.
    const Step steps[] = {
        {"Down", 0, 0, 1},   // nothing selected: the first row in view
        {"Up", 0, 0, 0},     // at the start: no wrap, no notice
        {"PgUp", 0, 0, 0},
        {"Down", 1, 0, 1},
        {"PgDn", 5, 1, 1},   // a page is the rows in view less one
        {"PgDn", 9, 5, 1},
        {"Up", 8, 5, 1},
        {"End", 19, 15, 1},
        {"Down", 19, 15, 0},  // at the end: no wrap
        {"PgDn", 19, 15, 0},
        {"End", 19, 15, 0},
        {"PgUp", 15, 15, 1},
        {"PgUp", 11, 11, 1},
        {"Home", 0, 0, 1},
        {"Home", 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        keys(s.key);
        EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), s.selected);
        EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), s.top);
        // selChanges() empties the log each time, so every step is judged by its own notices. A
        // key that cannot move the selection must send none.
        EXPECT_EQ(selChanges(), s.notices);
    }
    // Without LBS_NOTIFY the keys move the selection silently; a character
    // selects the next row that begins with it.
    HWND quiet = list(0, 5, 10);
    for (const char16_t* r : {u"alpha", u"beta", u"bravo", u"charlie"}) add(quiet, r);
    SetFocus(quiet);
    take();
    // End selects "charlie" at 3. The search for "b" begins behind it, wraps round and finds
    // "beta" at 1; the next "b" goes on to "bravo" at 2.
    keys("End b");
    EXPECT_EQ(SendMessageW(quiet, LB_GETCURSEL, 0, 0), 1);
    keys("b");
    EXPECT_EQ(SendMessageW(quiet, LB_GETCURSEL, 0, 0), 2);
    for (const std::string& h : take()) EXPECT_EQ(h.find("command 10 1"), std::string::npos) << h;
    // These codes tell a dialog to leave the arrow keys and characters to the list, which the
    // behaviour tested above needs.
    EXPECT_EQ(SendMessageW(quiet, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
}

TEST_F(ListBoxes, TapsSelectAndTheListTellsOfSelectionDoubleTapsAndFocus) {
    HWND l = list(LBS_NOTIFY, 5);
    fill(l, 8);
    // Another control holds the focus first, so that the tap on the list makes the focus move and
    // LBN_SETFOCUS can be heard.
    HWND other = make(u"BUTTON", u"x", BS_PUSHBUTTON, 150, 150, 40, 20, 3);
    SetFocus(other);
    take();
    // The point is at row 20 + 32 + 3 = 55, three pixels into the third row.
    tap(30, 20 + 2 * kRow + 3);  // the third row in view
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(GetFocus(), l);
    EXPECT_EQ(take(), (std::vector<std::string>{"command 9 4", "command 9 1"}));  // LBN_SETFOCUS, LBN_SELCHANGE
    tap(30, 20 + 2 * kRow + 3);  // the same row again: no change
    EXPECT_EQ(take(), std::vector<std::string>{});
    SendMessageW(l, LB_SETTOPINDEX, 3, 0);
    tap(30, 20 + 3);  // the first row in view is row 3 now
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(selChanges(), 1);
    // Two taps on one place at once are a double tap.
    WinScript::tapNow(30, 20 + kRow + 3);
    // tapNow is used directly because tap() moves the clock on before each tap, and the two would
    // then not pair. With row 3 on top the point falls on row 4: the first tap selects it, the
    // second reports the double tap.
    WinScript::tapNow(30, 20 + kRow + 3);
    pump();
    EXPECT_EQ(take(), (std::vector<std::string>{"command 9 1", "command 9 2"}));  // LBN_SELCHANGE, LBN_DBLCLK
    SetFocus(other);
    EXPECT_EQ(take(), (std::vector<std::string>{"command 9 5"}));  // LBN_KILLFOCUS
    // A tap below the last row selects nothing.
    SendMessageW(l, LB_SETTOPINDEX, 0, 0);
    // Deleting from the end keeps the smaller indexes valid. Four of the eight rows remain in a
    // view of five, so the fifth place is empty and the tap lands there.
    SendMessageW(l, LB_DELETESTRING, 7, 0);
    SendMessageW(l, LB_DELETESTRING, 6, 0);
    SendMessageW(l, LB_DELETESTRING, 5, 0);
    SendMessageW(l, LB_DELETESTRING, 4, 0);
    SendMessageW(l, LB_SETCURSEL, 1, 0);
    tap(30, 20 + 4 * kRow + 3);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 1);
}

TEST_F(ListBoxes, TheTopIndexStaysWithinTheRowsAndPointsMapToRows) {
    HWND l = list(0, 5);
    fill(l, 12);
    EXPECT_EQ(SendMessageW(l, LB_SETTOPINDEX, 4, 0), LB_OKAY);
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 4);
    EXPECT_EQ(SendMessageW(l, LB_SETTOPINDEX, 10, 0), LB_OKAY);  // the last page is kept full
    // With 12 rows and 5 in view the largest top row is 12 - 5 = 7, so the request for 10 is
    // accepted but cut to 7.
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 7);
    EXPECT_EQ(SendMessageW(l, LB_SETCURSEL, 1, 0), 1);  // selecting scrolls the row into view
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 1);
    RECT r{};
    EXPECT_EQ(SendMessageW(l, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r)), 1);
    // The rectangle is relative to the view, not to the first row of the list. With row 1 on top,
    // row 3 is at place 2, which gives 32 to 48.
    EXPECT_EQ(r.top, 2 * kRow);
    EXPECT_EQ(r.bottom, 3 * kRow);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(SendMessageW(l, LB_GETITEMHEIGHT, 0, 0), kRow);
    struct Case {
        int x, y;
        int row;
        int outside;
    };
    // Row 1 is on top here, so y = 0 is row 1 and y = 79 row 5. A point outside still gets the
    // nearest row in view together with the outside flag: y = 110 gives row 5, and x = -3 gives
    // row 1.
    const Case cases[] = {{5, 0, 1, 0}, {5, kRow + 1, 2, 0}, {5, 5 * kRow - 1, 5, 0}, {5, 5 * kRow + 30, 5, 1},
                          {-3, 5, 1, 1}, {150, 5, 1, 1}};
    for (const Case& c : cases) {
        // Both coordinates are packed as 16-bit words. Without the cast to WORD the sign bits of a
        // negative x could spill into the half that holds y.
        const LRESULT hit = SendMessageW(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
        EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(hit)), c.row) << c.x << "," << c.y;
        EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(hit)), c.outside) << c.x << "," << c.y;
    }
    // Deleting rows near the end pulls the top back so the view stays full.
    SendMessageW(l, LB_SETTOPINDEX, 7, 0);
    SendMessageW(l, LB_DELETESTRING, 11, 0);
    SendMessageW(l, LB_DELETESTRING, 10, 0);
    // Ten rows remain, so the largest top row is now 10 - 5 = 5 and the earlier 7 no longer fills
    // the view.
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 5);
}

TEST_F(ListBoxes, BadIndexesAndNullTextsAnswerLbErr) {
    HWND l = list(0);
    fill(l, 3);
    RECT r{};
    std::vector<char16_t> buffer(16);
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // The list holds rows 0 to 2, so index 3 is the first bad one. "select none" belongs here
    // although it is a valid request: LB_SETCURSEL with -1 clears the selection and still answers
    // LB_ERR.
    const Case cases[] = {
        {"text past the end", LB_GETTEXT, 3, reinterpret_cast<LPARAM>(buffer.data())},
        {"text of -1", LB_GETTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buffer.data())},
        {"text into null", LB_GETTEXT, 0, 0},
        {"length past the end", LB_GETTEXTLEN, 3, 0},
        {"data past the end", LB_GETITEMDATA, 7, 0},
        {"set data past the end", LB_SETITEMDATA, 3, 5},
        {"delete past the end", LB_DELETESTRING, 3, 0},
        {"insert past the end", LB_INSERTSTRING, 5, reinterpret_cast<LPARAM>(u"x")},
        {"insert null", LB_INSERTSTRING, 0, 0},
        {"add null", LB_ADDSTRING, 0, 0},
        {"top past the end", LB_SETTOPINDEX, 3, 0},
        {"select past the end", LB_SETCURSEL, 3, 0},
        {"select none", LB_SETCURSEL, static_cast<WPARAM>(-1), 0},
        {"rect past the end", LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r)},
        {"rect into null", LB_GETITEMRECT, 0, 0},
        {"find null", LB_FINDSTRING, static_cast<WPARAM>(-1), 0},
        {"find exact null", LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), 0},
        {"select string null", LB_SELECTSTRING, static_cast<WPARAM>(-1), 0},
        {"item height 0", LB_SETITEMHEIGHT, 0, 0},
        {"item height 300", LB_SETITEMHEIGHT, 0, MAKELPARAM(300, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(SendMessageW(l, c.message, c.wParam, c.lParam), LB_ERR) << c.name;
    // Rows, selection and row height are read back to show that the calls answered with LB_ERR
    // left the list as it was.
    EXPECT_EQ(rows(l), "row 0,row 1,row 2");
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(l, LB_GETITEMHEIGHT, 0, 0), kRow);
    // An empty list finds nothing and answers points as outside.
    SendMessageW(l, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageW(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"")), LB_ERR);
    EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(SendMessageW(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 5)))), 1);
    SetFocus(l);
    keys("Down End");
    // Keys on an empty list must not select a row that is not there.
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(ListBoxes, ARowOf64KCharactersIsKeptWholeAndCopiedIntoABufferOfItsLength) {
    HWND l = list(0);
    // The length is one more than a 16-bit count can hold, so a length kept in 16 bits would read
    // as 0. The different first and last characters show whether either end was lost.
    std::u16string big(65536, u'x');
    big[0] = u'B';
    big.back() = u'E';
    EXPECT_EQ(add(l, big.c_str()), 0);
    EXPECT_EQ(add(l, u"short"), 1);
    const LRESULT n = SendMessageW(l, LB_GETTEXTLEN, 0, 0);
    ASSERT_EQ(n, 65536);
    std::vector<char16_t> exact(static_cast<std::size_t>(n) + 1);  // the sanitizers catch a byte more
    // The answer counts the characters copied, without the terminator that takes the buffer's last
    // place.
    EXPECT_EQ(SendMessageW(l, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(exact.data())), n);
    EXPECT_EQ(std::u16string(exact.data()), big);
    std::vector<char16_t> shortBuffer(static_cast<std::size_t>(SendMessageW(l, LB_GETTEXTLEN, 1, 0)) + 1);
    EXPECT_EQ(SendMessageW(l, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(shortBuffer.data())), 5);
    EXPECT_EQ(std::u16string(shortBuffer.data()), u"short");
    pump();  // painted without trouble
    // The search has to compare the whole long text and not a shortened copy of it.
    EXPECT_EQ(SendMessageW(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(big.c_str())), 0);
}

// The console's menu list: a subclass that takes Down itself (wrapping to the
// first row) and leaves everything else to the list box.
WNDPROC g_listProc = nullptr;
// Counts the Down keys the subclass took, which proves that they passed through it and not
// straight to the list box.
int g_subclassDowns = 0;
LRESULT menuList(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_DOWN) {
        ++g_subclassDowns;
        // The list is asked through its original procedure and not with SendMessageW, which would
        // come back through this function first.
        const LRESULT n = CallWindowProcW(g_listProc, w, LB_GETCOUNT, 0, 0);
        const LRESULT at = CallWindowProcW(g_listProc, w, LB_GETCURSEL, 0, 0);
        // With four rows, row 3 gives 4 < 4, which is false, so the selection wraps to 0. With
        // nothing selected LB_GETCURSEL answers -1, and -1 + 1 selects row 0.
        CallWindowProcW(g_listProc, w, LB_SETCURSEL, at + 1 < n ? at + 1 : 0, 0);
        // The key ends here. Passing it on as well would make the list box move the selection a
        // second time.
        return 0;
    }
    return CallWindowProcW(g_listProc, w, message, wParam, lParam);
}

TEST_F(ListBoxes, ASubclassingProcedureKeepsTheListsDefaultsForWhatItPassesOn) {
    HWND l = list(LBS_NOTIFY, 3);
    fill(l, 4);
    g_subclassDowns = 0;
    // SetWindowLongPtrW answers the previous procedure. It has to be stored before the list
    // handles further messages, because menuList passes everything on through g_listProc.
    g_listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(l, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(menuList)));
    ASSERT_NE(g_listProc, nullptr);
    SetFocus(l);
    take();
    // From no selection the five keys go to rows 0, 1, 2, 3 and back to 0.
    keys("Down Down Down Down Down");
    EXPECT_EQ(g_subclassDowns, 5);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 0);  // wrapped by the subclass
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 0);
    EXPECT_EQ(selChanges(), 0);  // LB_SETCURSEL tells nothing
    keys("End");  // the list's own key
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 3);
    // Three rows are in view, so showing row 3 at the bottom puts row 1 on top.
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 1);
    EXPECT_EQ(selChanges(), 1);
    EXPECT_EQ(SendMessageW(l, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
    // Replacing a row in place, as the console changes one line.
    SendMessageW(l, LB_DELETESTRING, 2, 0);
    insert(l, 2, u"2  changed");
    // Deleting and inserting shift the selection along with the rows, so the changed row has to be
    // selected again explicitly.
    SendMessageW(l, LB_SETCURSEL, 2, 0);
    EXPECT_EQ(rows(l), "row 0,row 1,2  changed,row 3");
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
}

TEST_F(ListBoxes, TheSelectedRowIsDrawnInTheHighlightAndTheParentsBrushElsewhere) {
    HBRUSH yellow = CreateSolidBrush(RGB(250, 240, 0));
    // List boxes ask for their colours with this message; the id 9 is the default id that list()
    // gives.
    g_colourMessage = WM_CTLCOLORLISTBOX;
    g_colours = Colours{9, yellow, RGB(0, 0, 0)};
    HWND l = list(0, 5);
    fill(l, 3);
    SendMessageW(l, LB_SETCURSEL, 1, 0);
    const auto picture = shot();
    ASSERT_TRUE(picture);
    // Column 115 is past the text, so the highlight has to cover the full width of the row and not
    // just the letters.
    EXPECT_EQ(at(*picture, 20 + 95, 20 + kRow + 8), rgbOf(GetSysColor(COLOR_HIGHLIGHT)));
    EXPECT_EQ(at(*picture, 20 + 95, 20 + 8), (Rgb{250, 240, 0}));
    // The fifth place holds no row, and the space below the last row must be filled with the
    // parent's brush too.
    EXPECT_EQ(at(*picture, 20 + 95, 20 + 4 * kRow + 8), (Rgb{250, 240, 0}));
    bool highlightText = false;
    for (int x = 22; x < 80 && !highlightText; ++x)
        for (int y = 20 + kRow; y < 20 + 2 * kRow && !highlightText; ++y)
            highlightText = at(*picture, x, y) == rgbOf(GetSysColor(COLOR_HIGHLIGHTTEXT));
    EXPECT_TRUE(highlightText);
    // The list is destroyed before the brush it paints with.
    DestroyWindow(l);
    DeleteObject(yellow);
}

TEST_F(ListBoxes, WithoutNoIntegralHeightTheListShowsWholeRowsOnly) {
    HWND l = make(u"LISTBOX", u"", WS_BORDER, 20, 20, 100, 100, 9);
    const LRESULT row = SendMessageW(l, LB_GETITEMHEIGHT, 0, 0);
    EXPECT_EQ(row, systemLineHeight());
    RECT client{};
    GetClientRect(l, &client);
    EXPECT_EQ(client.bottom % row, 0);
    // The border takes one pixel on each side, which leaves 98 of the 100. The division rounds
    // down to whole rows: with rows of 16, 98 / 16 = 6 and the client is 96 high.
    EXPECT_EQ(client.bottom, (98 / row) * row);
    // A new font brings its own row height.
    HFONT big = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
    SendMessageW(l, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
    EXPECT_GT(SendMessageW(l, LB_GETITEMHEIGHT, 0, 0), row);
    GetClientRect(l, &client);
    // The list has to fit its height again after the font change; keeping the old height would
    // leave part of a row showing.
    EXPECT_EQ(client.bottom % SendMessageW(l, LB_GETITEMHEIGHT, 0, 0), 0);
    // The list goes first because it still uses the font that is deleted next.
    DestroyWindow(l);
    DeleteObject(big);
}

TEST_F(ListBoxes, ItsOwnBarComesWithMoreRowsThanTheViewAndFollowsTheTopRow) {
    HWND l = list(WS_VSCROLL, 5);
    // Three rows fit a view of five, so the bar is taken away although the list was made with
    // WS_VSCROLL. The style bit therefore tells whether the bar is shown, not what was asked for
    // at creation.
    fill(l, 3);
    EXPECT_EQ(GetWindowLongW(l, GWL_STYLE) & WS_VSCROLL, 0);  // nothing to scroll: no bar
    RECT client{};
    GetClientRect(l, &client);
    EXPECT_EQ(client.right, 100);
    fill(l, 7);
    EXPECT_NE(GetWindowLongW(l, GWL_STYLE) & WS_VSCROLL, 0);
    GetClientRect(l, &client);
    // The bar takes its width from the client area, so rows have less room while it is shown.
    EXPECT_EQ(client.right, 100 - GetSystemMetrics(SM_CXVSCROLL));
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(l, SB_VERT, &info));
    EXPECT_EQ(info.nMin, 0);
    // Positions count from 0, so ten rows give a largest position of 9. The page is the five rows
    // in view.
    EXPECT_EQ(info.nMax, 9);
    EXPECT_EQ(info.nPage, 5u);
    EXPECT_EQ(info.nPos, 0);
    SendMessageW(l, LB_SETCURSEL, 8, 0);
    // Row 8 becomes the last row in view, so the top row is 8 - 4 = 4, and the bar's position
    // follows the top row and not the selection.
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 4);
    EXPECT_NE(dumpOf(l).find("vscroll 0..9 page 5 pos 4"), std::string::npos) << dumpOf(l);
    // A tap on the bar's up arrow scrolls a row; on the page area below the thumb a page.
    const int barX = 20 + 100 - 5;
    tap(barX, 20 + 3);
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 3);
    // Three pixels above the lower end is the down arrow, which takes the top from 3 back to 4.
    tap(barX, 20 + 5 * kRow - 3);
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 4);
    SendMessageW(l, LB_SETTOPINDEX, 0, 0);
    tap(barX, 20 + 5 * kRow - 20);
    // A page on the bar moves the top by all five rows in view, from 0 to 5, while PgDn on the
    // keyboard moves the selection by four. 5 is also the largest top for ten rows.
    EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 5);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 8);  // scrolling leaves the selection
    // Emptied, the bar goes again.
    SendMessageW(l, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(GetWindowLongW(l, GWL_STYLE) & WS_VSCROLL, 0);
}

// ---- Scroll bars --------------------------------------------------------------

class ScrollBars : public Controls {};

TEST_F(ScrollBars, NumbersAreClampedToTheRangeAndThePage) {
    // A child window of the parent's own class, because that class has no scroll behaviour of its
    // own that could change the numbers.
    HWND w = make(u"CtlParent", u"", WS_VSCROLL | WS_HSCROLL, 10, 10, 100, 100, 4);
    struct Case {
        const char* name;
        UINT mask;
        int min, max;
        UINT page;
        int pos;
        int wantMin, wantMax;
        UINT wantPage;
        int wantPos;
    };
    // The cases build on one another: a field not named in the mask keeps its value from the case
    // before. The largest position is max - page + 1, so 99 - 10 + 1 = 90 and 50 - 20 + 1 = 31. A
    // page is cut to the number of positions, 100 for 0 to 99. A refused range becomes 0 to 0,
    // which holds one position and cuts the page to 1.
    const Case cases[] = {
        {"plain", SIF_ALL, 0, 99, 10, 40, 0, 99, 10, 40},
        {"position past the last page", SIF_POS, 0, 0, 0, 95, 0, 99, 10, 90},
        {"position before the start", SIF_POS, 0, 0, 0, -5, 0, 99, 10, 0},
        {"page larger than the range", SIF_PAGE, 0, 0, 500, 0, 0, 99, 100, 0},
        {"page 0: every position", SIF_PAGE | SIF_POS, 0, 0, 0, 99, 0, 99, 0, 99},
        {"negative range", SIF_RANGE | SIF_PAGE | SIF_POS, -50, 50, 20, 40, -50, 50, 20, 31},
        {"range backwards: empty", SIF_RANGE, 10, 5, 0, 0, 0, 0, 1, 0},
        {"range too wide: empty", SIF_RANGE, -2000000000, 2000000000, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SIF_DISABLENOSCROLL keeps the bar in place when a case leaves it nothing to scroll; it
        // would be hidden otherwise.
        const SCROLLINFO in{sizeof(SCROLLINFO), c.mask | SIF_DISABLENOSCROLL, c.min, c.max, c.page, c.pos, 0};
        EXPECT_EQ(SetScrollInfo(w, SB_VERT, &in, TRUE), c.wantPos);
        SCROLLINFO out{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &out));
        EXPECT_EQ(out.nMin, c.wantMin);
        EXPECT_EQ(out.nMax, c.wantMax);
        EXPECT_EQ(out.nPage, c.wantPage);
        EXPECT_EQ(out.nPos, c.wantPos);
    }
    // SetScrollPos answers the previous position and clamps the new one.
    SetScrollRange(w, SB_HORZ, 0, 20, FALSE);
    EXPECT_EQ(SetScrollPos(w, SB_HORZ, 15, TRUE), 0);
    // The answer 15 is the position set just before. That 99 was cut to 20 can be seen only by
    // asking for the position afterwards.
    EXPECT_EQ(SetScrollPos(w, SB_HORZ, 99, TRUE), 15);
    EXPECT_EQ(GetScrollPos(w, SB_HORZ), 20);
    int lo = -1, hi = -1;
    EXPECT_TRUE(GetScrollRange(w, SB_HORZ, &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 20);
    SetScrollRange(w, SB_HORZ, 0, 10, TRUE);  // a smaller range pulls the position in
    EXPECT_EQ(GetScrollPos(w, SB_HORZ), 10);
    EXPECT_NE(dumpOf(w).find("hscroll 0..10 page 0 pos 10"), std::string::npos) << dumpOf(w);
}

TEST_F(ScrollBars, ABarWithNothingToScrollIsHiddenOrWithDisableNoScrollDisabled) {
    HWND w = make(u"CtlParent", u"", WS_VSCROLL, 10, 10, 100, 100, 4);
    take();
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    // Positions 0 to 5 are six and the page is ten, so everything fits and there is nothing to
    // scroll.
    SCROLLINFO fits{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 5, 10, 0, 0};
    SetScrollInfo(w, SB_VERT, &fits, TRUE);
    EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL, 0);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 100);
    // Hiding the bar gives its width back to the client area, and the window must hear of that as
    // a WM_SIZE with the full 100.
    EXPECT_EQ(take(), (std::vector<std::string>{"size 100 100"}));
    // Needed again: shown.
    SCROLLINFO needs{sizeof(SCROLLINFO), SIF_RANGE, 0, 50, 0, 0, 0};
    // The mask names the range alone, so the page is still the one from `fits`, cut to the six
    // positions of 0 to 5. It stays at 6 in the wider range, as the last dump shows.
    SetScrollInfo(w, SB_VERT, &needs, TRUE);
    EXPECT_NE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL, 0);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 100 - bar);
    EXPECT_EQ(take(), (std::vector<std::string>{"size " + std::to_string(100 - bar) + " 100"}));
    // With SIF_DISABLENOSCROLL it stays, disabled, and comes back enabled.
    fits.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(w, SB_VERT, &fits, TRUE);
    EXPECT_NE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL, 0);
    EXPECT_NE(dumpOf(w).find("vscroll 0..5 page 6 pos 0 disabled"), std::string::npos) << dumpOf(w);
    needs.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(w, SB_VERT, &needs, TRUE);
    EXPECT_EQ(dumpOf(w).find("disabled"), std::string::npos) << dumpOf(w);
    // ShowScrollBar and EnableScrollBar.
    EXPECT_TRUE(ShowScrollBar(w, SB_VERT, FALSE));
    EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL, 0);
    // SB_BOTH also brings a horizontal bar, which this window was made without, and the client
    // area loses height to it.
    EXPECT_TRUE(ShowScrollBar(w, SB_BOTH, TRUE));
    EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), WS_VSCROLL | WS_HSCROLL);
    GetClientRect(w, &client);
    EXPECT_EQ(client.bottom, 100 - GetSystemMetrics(SM_CYHSCROLL));
    EXPECT_TRUE(EnableScrollBar(w, SB_VERT, ESB_DISABLE_UP));
    // FALSE here is not an error: the call answers whether anything changed, and the arrow was
    // already disabled.
    EXPECT_FALSE(EnableScrollBar(w, SB_VERT, ESB_DISABLE_UP));  // as it was
    EXPECT_NE(dumpOf(w).find("vscroll 0..50 page 6 pos 0 disabled-up"), std::string::npos) << dumpOf(w);
    EXPECT_TRUE(EnableScrollBar(w, SB_BOTH, ESB_ENABLE_BOTH));
}

TEST_F(ScrollBars, BadWindowsBarsAndRecordsAreRefused) {
    HWND w = make(u"CtlParent", u"", WS_VSCROLL, 10, 10, 100, 100, 4);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 10, 0, 0, 0};
    // The record states a size four bytes too small. Everything else in it is valid, so the size
    // alone must cause the refusal.
    SCROLLINFO shortRecord{sizeof(SCROLLINFO) - 4, SIF_ALL, 0, 10, 0, 0, 0};
    // Made and destroyed at once to get a handle that was once valid, which tests a different
    // thing from a null handle.
    HWND gone = make(u"CtlParent", u"", 0, 0, 0, 10, 10, 5);
    DestroyWindow(gone);
    struct Case {
        const char* name;
        HWND window;
        int bar;
        SCROLLINFO* record;
        DWORD error;
    };
    const Case cases[] = {
        {"a destroyed window", gone, SB_VERT, &info, ERROR_INVALID_WINDOW_HANDLE},
        {"no window", nullptr, SB_VERT, &info, ERROR_INVALID_WINDOW_HANDLE},
        {"SB_CTL of a window that is no scroll bar", w, SB_CTL, &info, ERROR_INVALID_PARAMETER},
        {"bar 7", w, 7, &info, ERROR_INVALID_PARAMETER},
        {"bar -1", w, -1, &info, ERROR_INVALID_PARAMETER},
        {"no record", w, SB_VERT, nullptr, ERROR_INVALID_PARAMETER},
        {"a record of the wrong size", w, SB_VERT, &shortRecord, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetScrollInfo answers 0 on failure, but 0 is also a valid position, so the last error
        // has to tell. It is cleared before each of the two calls so that neither can pass on the
        // other's error.
        SetLastError(0);
        EXPECT_EQ(SetScrollInfo(c.window, c.bar, c.record, TRUE), 0);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(GetScrollInfo(c.window, c.bar, c.record));
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    // SetScrollRange refuses a backwards range with an error, while SetScrollInfo in the test of
    // the numbers above turns the same range into an empty one.
    EXPECT_FALSE(SetScrollRange(w, SB_VERT, 10, 5, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SCROLLBAR_RANGE);
    EXPECT_FALSE(GetScrollRange(w, SB_VERT, nullptr, nullptr));
    EXPECT_EQ(GetScrollPos(gone, SB_VERT), 0);
    EXPECT_FALSE(ShowScrollBar(gone, SB_VERT, TRUE));
    EXPECT_FALSE(EnableScrollBar(w, SB_VERT, 9));
    EXPECT_FALSE(EnableScrollBar(w, 9, ESB_DISABLE_BOTH));
}

TEST_F(ScrollBars, TapsOnAScrollBarControlTellTheParentTheirPart) {
    // A vertical bar 13 wide, 100 high: arrows of 13, the thumb of a page of 10 in 0..99.
    HWND bar = make(u"SCROLLBAR", u"", SBS_VERT, 200, 20, 13, 100, 8);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 0, 0};
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &info, TRUE), 0);
    take();
    struct Case {
        const char* name;
        int y;
        std::vector<std::string> heard;
    };
    // The first number is the scroll code: 0 and 1 are a line up and down, 3 a page down, 5
    // tracking the thumb, 4 letting it go, and 8 the end that closes every sequence. The parent
    // never moves the thumb, so the position stays 0 and the cases do not affect one another.
    const std::vector<Case> cases = {
        {"up arrow", 20 + 4, {"vscroll 0 0 control", "vscroll 8 0 control"}},
        {"down arrow", 20 + 96, {"vscroll 1 0 control", "vscroll 8 0 control"}},
        {"page below the thumb", 20 + 60, {"vscroll 3 0 control", "vscroll 8 0 control"}},
        {"thumb", 20 + 15, {"vscroll 5 0 control", "vscroll 4 0 control", "vscroll 8 0 control"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tap(206, c.y);
        EXPECT_EQ(take(), c.heard);
    }
    // With the position moved to the end, the page area is above the thumb.
    SetScrollPos(bar, SB_CTL, 90, TRUE);
    // With the thumb at its last position, 90, the point 30 pixels from the top lies between the
    // up arrow and the thumb, so code 2, a page up, is expected.
    tap(206, 20 + 30);
    EXPECT_EQ(take(), (std::vector<std::string>{"vscroll 2 0 control", "vscroll 8 0 control"}));
    EXPECT_NE(dumpOf(bar).find("SBS_VERT 0..99 page 10 pos 90"), std::string::npos) << dumpOf(bar);
    // A horizontal one tells WM_HSCROLL; a disabled arrow says nothing.
    HWND across = make(u"SCROLLBAR", u"", SBS_HORZ, 20, 200, 100, 13, 9);
    SetScrollRange(across, SB_CTL, 0, 10, TRUE);
    // The bar covers columns 20 to 119 and its right arrow the last 13 of them, so column 116 is
    // on the arrow.
    tap(20 + 96, 206);
    EXPECT_EQ(take(), (std::vector<std::string>{"hscroll 1 0 control", "hscroll 8 0 control"}));
    EnableScrollBar(across, SB_CTL, ESB_DISABLE_RTDN);
    tap(20 + 96, 206);
    EXPECT_EQ(take(), std::vector<std::string>{});
    // A range with nothing to scroll takes no taps.
    SetScrollRange(across, SB_CTL, 0, 0, TRUE);
    // This is the left arrow, which the call above did not disable. Its silence therefore comes
    // from the empty range.
    tap(20 + 4, 206);
    EXPECT_EQ(take(), std::vector<std::string>{});
}

TEST_F(ScrollBars, DraggingTheThumbOfAControlTracksThePosition) {
    HWND bar = make(u"SCROLLBAR", u"", SBS_VERT, 200, 20, 13, 113, 8);  // a track of 87
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 0, 0};
    SetScrollInfo(bar, SB_CTL, &info, TRUE);
    take();
    // Messages are sent directly because a tap presses and releases in one place, while a drag
    // needs moves in between. The upper arrow ends at 13, so y = 15 is just inside the thumb.
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(6, 15));
    SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(6, 113 - 13 - 1));  // to the end of the track
    SCROLLINFO track{sizeof(SCROLLINFO), SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(bar, SB_CTL, &track);
    // The end of the track stands for the last position, 99 - 10 + 1 = 90.
    EXPECT_EQ(track.nTrackPos, 90);
    EXPECT_EQ(track.nPos, 0);  // the owner moves the position itself
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(6, 100));
    // Pressing reports the position 0, the move reports 90, and the release sends the final
    // position followed by the end of scrolling.
    EXPECT_EQ(take(), (std::vector<std::string>{"vscroll 5 0 control", "vscroll 5 90 control", "vscroll 4 90 control",
                                                "vscroll 8 0 control"}));
}

TEST_F(ScrollBars, TapsOnAWindowsOwnBarComeAsScrollMessagesToTheWindow) {
    HWND w = make(u"CtlParent", u"", WS_VSCROLL | WS_HSCROLL, 10, 10, 100, 100, 4);
    SetScrollRange(w, SB_VERT, 0, 50, TRUE);
    SetScrollRange(w, SB_HORZ, 0, 50, TRUE);
    take();
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    // The window covers 10 to 109 in both directions. The vertical bar is at its right edge, so
    // half a bar's width from the edge is the middle of the bar.
    tap(10 + 100 - bar / 2, 10 + 3);  // the vertical bar's up arrow
    // The horizontal bar stops before the corner under the vertical one, so its right arrow is
    // found a bar's width further in.
    tap(10 + 100 - bar - 3, 10 + 100 - bar / 2);  // the horizontal bar's right arrow
    tap(10 + 50, 10 + 50);  // the client area: no scroll message
    EXPECT_EQ(take(), (std::vector<std::string>{"vscroll 0 0 window", "vscroll 8 0 window", "hscroll 1 0 window",
                                                "hscroll 8 0 window"}));
    // The bars are drawn: the arrows' frames in the frame colour.
    const auto picture = shot();
    ASSERT_TRUE(picture);
    EXPECT_EQ(at(*picture, 10 + 100 - bar, 10), rgbOf(GetSysColor(COLOR_WINDOWFRAME)));
    // Half way down the vertical bar, away from the arrows and from the thumb at position 0, the
    // plain track shows.
    EXPECT_EQ(at(*picture, 10 + 100 - 2, 10 + 50), rgbOf(GetSysColor(COLOR_SCROLLBAR)));
}

// ---- Bad input ----------------------------------------------------------------

TEST_F(Controls, TextsOf64KCharactersAndNullTextsNeverBreakAControl) {
    std::u16string big(65536, u'w');
    // A space in every sixth place makes words of five letters, so a control that wraps its text
    // has very many places to break it.
    for (std::size_t i = 5; i < big.size(); i += 6) big[i] = u' ';
    for (const char16_t* cls : {u"STATIC", u"BUTTON", u"LISTBOX", u"SCROLLBAR"}) {
        SCOPED_TRACE(tvr::str::toUtf8(cls));
        HWND c = make(cls, big.c_str(), 0, 10, 10, 100, 60, 1);
        ASSERT_NE(c, nullptr);
        pump();
        // A null text is accepted and means an empty one, which the length read next confirms.
        EXPECT_TRUE(SetWindowTextW(c, nullptr));
        EXPECT_EQ(GetWindowTextLengthW(c), 0);
        EXPECT_TRUE(SetWindowTextW(c, big.c_str()));
        pump();
        DestroyWindow(c);
    }
    // Here the null text is given at creation. The check box must still work, so it is clicked and
    // its check read back before it is painted.
    HWND b = make(u"BUTTON", nullptr, BS_AUTOCHECKBOX, 10, 10, 100, 20, 1);
    SendMessageW(b, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_CHECKED);
    pump();
}

}  // namespace
