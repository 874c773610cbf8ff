// The screen text check on a sample dialog: its correct form passes; a
// clipped label and two overlapping buttons are reported by name. The
// GDI's test card on the screen of each profile: its English lines read
// back where the card drew them.
#include "tvr/platform/gdi.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/screen_text.h"
#include "tvr/platform/testing/test_card.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A label (left, vertically centred) or a button (framed, centred) that
// paints its own text in its font.
LRESULT control(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages other than WM_PAINT get default handling. That also stores the text given at
    // creation, which GetWindowTextW reads back below.
    if (message != WM_PAINT) return DefWindowProcW(w, message, wParam, lParam);
    // One procedure serves both control classes, so the class name decides between the framed,
    // centred look and the plain, left-aligned one.
    char16_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    const bool button = std::u16string(cls) == u"SampleButton";
    PAINTSTRUCT ps{};
    // BeginPaint marks the window as painted. Without it WM_PAINT would keep coming and the
    // message loop in dialog() would not end.
    HDC dc = BeginPaint(w, &ps);
    RECT r{};
    GetClientRect(w, &r);
    // Win32 takes a system colour index plus one in place of a brush handle. Without the one, the
    // neighbouring colour would be used.
    FillRect(dc, &r, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>((button ? COLOR_BTNFACE : COLOR_WINDOW) + 1)));
    if (button) FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    char16_t text[128] = {};
    const int n = GetWindowTextW(w, text, 128);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    // Opaque mode, the default, would put a box in the background colour behind the letters, which
    // would show on the button face.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    // DT_VCENTER works only together with DT_SINGLELINE. DT_NOCLIP is left out, so text wider than
    // the control is cut at its edge, as the clipped label test needs.
    DrawTextW(dc, text, n, &r, (button ? DT_CENTER : DT_LEFT) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    EndPaint(w, &ps);
    return 0;
}

// Each entry ends in a newline and an empty list gives an empty string, so the result can be
// streamed into a failure message as it is.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// One child window for dialog(). The rectangle's right and bottom hold a size, not an edge: {8,
// 70, 80, 26} covers x 8 to 88 and y 70 to 96 in the dialog's client area.
struct Control {
    const char16_t* cls;
    const char16_t* text;
    int id;
    RECT r;  // x, y, width, height
};

class ScreenText : public ::testing::Test {
protected:
    void SetUp() override {
        TVR_REQUIRE_PROGRAMS("tesseract");
        WNDCLASSW wc{};
        wc.lpfnWndProc = control;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
        // The dialog class uses DefWindowProcW and shows just its background brush, while the
        // other two paint through control(). The result of RegisterClassW is not checked: after an
        // earlier test in the same process the names are taken, and the first registration serves.
        for (const char16_t* name : {u"SampleLabel", u"SampleButton", u"SampleDialog"}) {
            wc.lpszClassName = name;
            wc.lpfnWndProc = std::u16string(name) == u"SampleDialog" ? DefWindowProcW : control;
            RegisterClassW(&wc);
        }
    }
    // Builds the dialog and its controls and returns it painted. The caller destroys it, and the
    // children go with it.
    HWND dialog(const std::vector<Control>& controls) {
        HWND d = CreateWindowExW(0, u"SampleDialog", u"Scanner setup", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 20, 220, 130,
                                 nullptr, nullptr, nullptr, nullptr);
        for (const Control& c : controls)
            CreateWindowExW(0, c.cls, c.text, WS_CHILD | WS_VISIBLE, c.r.left, c.r.top, c.r.right, c.r.bottom, d,
                            reinterpret_cast<HMENU>(static_cast<std::intptr_t>(c.id)), nullptr, nullptr);
        // The controls draw when their WM_PAINT is dispatched, so the queue is emptied here before
        // anyone looks at the screen.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        return d;
    }
    // As a member it is set up before SetUp makes any window and outlives the test body. Each test
    // gets a new one.
    tvr::win::testing::WinTestRoot root_;
};

TEST_F(ScreenText, TheSampleDialogReadsAsItShould) {
    HWND d = dialog({{u"SampleLabel", u"Scanner ready", 3, {8, 8, 190, 20}},
                     {u"SampleLabel", u"Port 2 at 9600 baud", 4, {8, 32, 190, 20}},
                     {u"SampleButton", u"OK", 1, {8, 70, 80, 26}},
                     {u"SampleButton", u"Cancel", 2, {110, 70, 80, 26}}});
    const auto report = tvr::testing::checkScreenText(d);
    EXPECT_TRUE(report.ok()) << joined(report.failures) << joined(report.checked);
    // Four controls and the caption "Scanner setup" make five texts.
    EXPECT_EQ(report.checked.size(), 5u) << joined(report.checked);
    DestroyWindow(d);
}

TEST_F(ScreenText, AClippedLabelAndOverlappingButtonsAreNamed) {
    // 60 pixels are too few for the label's 21 characters. OK runs from x 8 to 88 and Cancel
    // starts at 60, so the buttons share 28 pixels.
    HWND d = dialog({{u"SampleLabel", u"Scanner ready to read", 3, {8, 8, 60, 20}},
                     {u"SampleButton", u"OK", 1, {8, 70, 80, 26}},
                     {u"SampleButton", u"Cancel", 2, {60, 70, 80, 26}}});
    const auto report = tvr::testing::checkScreenText(d);
    const std::string all = joined(report.failures);
    // Both fragments must stand in the same failure, so pieces of two different messages cannot
    // pass as one.
    auto has = [&](const std::string& a, const std::string& b) {
        for (const auto& f : report.failures)
            if (f.find(a) != std::string::npos && f.find(b) != std::string::npos) return true;
        return false;
    };
    // The clipped label is reported twice: once because its text does not fit, and once because
    // what was read differs.
    EXPECT_TRUE(has("\"Scanner ready to read\" in window", "(SampleLabel id 3): does not fit")) << all;
    EXPECT_TRUE(has("\"Scanner ready to read\" in window", ": read \"")) << all;
    // Either button may be named first. In client coordinates the overlap is (60,70,88,96), and
    // the message gives it in screen coordinates, shifted here by 10 and 21.
    EXPECT_TRUE(has("(SampleButton id 1) \"OK\" and", "(SampleButton id 2) \"Cancel\" overlap at (70,91,98,117)") ||
                has("(SampleButton id 2) \"Cancel\" and", "(SampleButton id 1) \"OK\" overlap")) << all;
    DestroyWindow(d);
}

// The card as a program shows it: a top-level window over the whole screen
// that paints it.
LRESULT testCardWindow(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(w, message, wParam, lParam);
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(w, &ps);
    RECT r{};
    GetClientRect(w, &r);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    tvr::testing::drawTestCard(dc, r.right, r.bottom);
    EndPaint(w, &ps);
    return 0;
}

struct Profile {
    int width, height;
};

class TestCardOnScreen : public ::testing::TestWithParam<Profile> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can already be
    // used here to size the screen.
    tvr::win::testing::WinTestRoot root_{{.width = GetParam().width, .height = GetParam().height}};
};

TEST_P(TestCardOnScreen, ItsEnglishLinesReadBackWhereTheCardDrewThem) {
    TVR_REQUIRE_PROGRAMS("tesseract");
    const Profile p = GetParam();
    WNDCLASSW wc{};
    wc.lpfnWndProc = testCardWindow;
    wc.lpszClassName = u"TestCardWindow";
    // The class stays registered in this process after the first profile.
    ASSERT_TRUE(RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    // A popup without caption or border at 0,0 has client coordinates equal to screen coordinates,
    // so the card's text rectangles can be used on the capture unchanged.
    HWND w = CreateWindowExW(0, u"TestCardWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, p.width, p.height, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    HDC dc = GetDC(w);
    const auto texts = tvr::testing::testCardTexts(dc, p.width, p.height);
    ReleaseDC(w, dc);
    // Every profile shows both.
    ASSERT_EQ(texts.size(), 2u);
    std::string error;
    const auto capture = tvr::win::captureScreen({}, &error);
    ASSERT_TRUE(capture) << error;
    // Checked first, because the rectangles below were worked out for the profile's width.
    ASSERT_EQ(capture->width, p.width);
    for (const auto& t : texts) {
        const auto report = tvr::testing::checkTextAt(*capture, t.rect, t.text);
        EXPECT_TRUE(report.ok()) << joined(report.failures) << joined(report.checked);
        EXPECT_EQ(report.checked.size(), 1u);
    }
    // A text looked for where another one stands is not read there.
    const auto swapped = tvr::testing::checkTextAt(*capture, texts[0].rect, texts[1].text);
    // The second text is looked for in the first one's place. The single failure must name the
    // text wanted, the place and what was read there.
    ASSERT_EQ(swapped.failures.size(), 1u) << joined(swapped.checked);
    EXPECT_NE(swapped.failures[0].find("\"" + tvr::str::toUtf8(texts[1].text) + "\" at ("),
              std::string::npos)
        << swapped.failures[0];
    EXPECT_NE(swapped.failures[0].find("): read \""), std::string::npos) << swapped.failures[0];
    // A place off the capture is named, not read.
    const auto off = tvr::testing::checkTextAt(*capture, RECT{p.width - 10, 0, p.width + 10, 20}, u"Cells");
    // At width 240 the rectangle runs from 230 to 250, ten pixels past the right edge, and the
    // message must begin "Cells" at (230,0,250,20).
    ASSERT_EQ(off.failures.size(), 1u);
    EXPECT_NE(off.failures[0].find("\"Cells\" at (" + std::to_string(p.width - 10) + ",0," + std::to_string(p.width + 10) +
                                   ",20): not inside the capture"),
              std::string::npos)
        << off.failures[0];
    DestroyWindow(w);
}

INSTANTIATE_TEST_SUITE_P(Profiles, TestCardOnScreen,
                         ::testing::Values(Profile{240, 320}, Profile{160, 160}, Profile{160, 141}), [](const auto& info) {
                             // Gives test names such as 240x320. GoogleTest takes only letters,
                             // digits and underscores here, and no name twice.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// One replaced letter and one dropped letter each count as 1. From an empty string, the distance
// is the other's length, 2 for "OK".
TEST(ScreenTextDistance, EditsAreCounted) {
    EXPECT_EQ(tvr::testing::editDistance(u"Cancel", u"Cancel"), 0u);
    EXPECT_EQ(tvr::testing::editDistance(u"Cancel", u"Cancal"), 1u);
    EXPECT_EQ(tvr::testing::editDistance(u"", u"OK"), 2u);
    EXPECT_EQ(tvr::testing::editDistance(u"Scanner", u"Scaner"), 1u);
}

}  // namespace
