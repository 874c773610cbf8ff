// The dialog manager: templates from resources and memory, dialog units
// per screen profile, the dialog keyboard, nested and cross-thread modal
// loops, the item calls, and bad templates.
#include "dialog_test_ids.h"

#include "tvr/platform/dialog.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/testing/dialog_bytes.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/win/display_wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvr::win::testing::asTemplate;
using tvr::win::testing::DialogBytes;
using tvr::win::testing::WinScript;
using tvr::win::testing::WinTestRoot;

// The atoms by which a template names the standard classes, in place of a class name string.
constexpr WORD kButton = 0x80, kStatic = 0x82;
// Used both in the templates and in expectedUnits; the two must name the same face, or the
// measured units would not be those of the dialog.
constexpr char16_t kFace[] = u"Viridarov Sans Serif";

// A missing window gives -1, so "nothing has the focus" shows up in a failure as a value none of
// the tests uses as an item id.
int idOf(HWND w) { return w != nullptr ? GetDlgCtrlID(w) : -1; }

// TRUE on WM_INITDIALOG lets the dialog manager place the focus itself; FALSE for the rest leaves
// those messages to the default dialog handling.
INT_PTR quietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// ---- Dialog units -----------------------------------------------------------

struct Profile {
    int width, height, logPixels;
};

class DialogUnits : public ::testing::TestWithParam<Profile> {};

// The base units by the rule itself: the font of the template's point
// size at the profile's pixels per inch; the average width of the 52
// letters, rounded, and the height.
std::pair<int, int> expectedUnits(int points, int logPixels) {
    HDC dc = GetDC(nullptr);
    // The +36 rounds to the nearest pixel before the division by 72. For 8 points at 96 pixels per
    // inch, 804 / 72 gives 11; at 72 pixels per inch, 612 / 72 gives 8. The minus sign asks for
    // the height of the characters and not of the cell.
    HFONT font = CreateFontW(-(points * logPixels + 36) / 72, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, kFace);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    TEXTMETRICW tm{};
    GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    GetTextMetricsW(dc, &tm);
    // The font must be out of the device context before it is deleted, as a selected font may not
    // be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    // Dividing by 26 gives twice the average width, and adding one before halving rounds it. A
    // width of 340 gives 13, then 14 / 2 = 7, where the exact average is 6.54.
    return {static_cast<int>((size.cx / 26 + 1) / 2), static_cast<int>(tm.tmHeight)};
}

TEST_P(DialogUnits, FollowTheTemplateFontAtTheProfilesPixelsPerInch) {
    const Profile profile = GetParam();
    // The screen's size and pixels per inch come from the profile, and the root must stand before
    // expectedUnits asks for a screen device context.
    WinTestRoot root({.width = profile.width, .height = profile.height, .logPixels = profile.logPixels});
    const auto [bx, by] = expectedUnits(8, profile.logPixels);
    // Guards against units so small that the sums below would agree whatever the code did.
    ASSERT_GT(bx, 1);
    ASSERT_GT(by, 4);
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        const auto t = DialogBytes(WS_POPUP, 0, 0, 100, 60, u"Units", extended)
                           .font(8, kFace)
                           .item(kStatic, 5, WS_VISIBLE, 8, 16, 40, 12, u"x")
                           .bytes();
        HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(t), nullptr, quietProc, 0, t.size());
        ASSERT_NE(d, nullptr) << GetLastError();
        RECT client{};
        GetClientRect(d, &client);
        // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of
        // the base height, rounded to the nearest pixel. The rounding matters for the heights:
        // with a base height of 13, 60 units are 97.5 pixels, and (780 + 4) / 8 gives 98.
        EXPECT_EQ(client.right, (100 * bx + 2) / 4);
        EXPECT_EQ(client.bottom, (60 * by + 4) / 8);
        RECT item{};
        GetWindowRect(GetDlgItem(d, 5), &item);
        // GetWindowRect answers in screen coordinates, so the client area's corner is turned into
        // screen coordinates too, and the difference is the item's place in the dialog.
        POINT origin{0, 0};
        ClientToScreen(d, &origin);
        EXPECT_EQ(item.left - origin.x, (8 * bx + 2) / 4);
        EXPECT_EQ(item.top - origin.y, (16 * by + 4) / 8);
        EXPECT_EQ(item.right - item.left, (40 * bx + 2) / 4);
        EXPECT_EQ(item.bottom - item.top, (12 * by + 4) / 8);
        // Four units across and eight down make exactly one base unit, so the mapped corners show
        // the base width and height directly, once and doubled.
        RECT r{4, 8, 8, 16};
        ASSERT_TRUE(MapDialogRect(d, &r));
        EXPECT_EQ(r.left, bx);
        EXPECT_EQ(r.top, by);
        EXPECT_EQ(r.right, 2 * bx);
        EXPECT_EQ(r.bottom, 2 * by);
        // The items get the template's font.
        LOGFONTW lf{};
        // The handle comes from the item and not from the dialog, which shows that the font was
        // handed down by WM_SETFONT when the items were made.
        ASSERT_NE(GetObjectW(reinterpret_cast<HGDIOBJ>(SendDlgItemMessageW(d, 5, WM_GETFONT, 0, 0)), sizeof lf, &lf), 0);
        EXPECT_EQ(tvr::str::toUtf8(lf.lfFaceName), tvr::str::toUtf8(kFace));
        EXPECT_EQ(lf.lfHeight, -(8 * profile.logPixels + 36) / 72);
        DestroyWindow(d);
    }
    RECT r{0, 0, 4, 8};
    EXPECT_FALSE(MapDialogRect(nullptr, &r));
    // One value holds both units, the width in the low word and the height in the high word.
    const LONG units = GetDialogBaseUnits();
    EXPECT_GT(LOWORD(static_cast<std::uintptr_t>(units)), 0);
    EXPECT_GT(HIWORD(static_cast<std::uintptr_t>(units)), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DialogUnits, ::testing::Values(Profile{240, 320, 96}, Profile{160, 160, 72}),
                         [](const auto& info) {
                             // The suffix becomes part of the test's name, giving 240x320 and
                             // 160x160; names may hold letters, digits and underscores, hence the
                             // x.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// ---- Templates from resources -------------------------------------------------

TEST(DialogResources, BothTemplateFormsByNumberAndByName) {
    WinTestRoot root;
    HWND plain = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, quietProc, 0);
    ASSERT_NE(plain, nullptr) << GetLastError();
    EXPECT_EQ(tvr::str::toUtf8(GetWindowTextString(plain)), "Plain form");
    EXPECT_EQ(tvr::str::toUtf8(GetWindowTextString(GetDlgItem(plain, IDC_LABEL))), "Name:");
    EXPECT_EQ(GetWindowLongPtrW(plain, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, WS_EX_DLGMODALFRAME);
    EXPECT_EQ(GetWindowLongPtrW(plain, GWL_STYLE) & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    // The template's default push button is the dialog's default.
    EXPECT_EQ(SendMessageW(plain, DM_GETDEFID, 0, 0), MAKELPARAM(IDC_GO, DC_HASDEFID));
    // WM_INITDIALOG answered TRUE: the focus is on the first tab stop once
    // the dialog is shown.
    ShowWindow(plain, SW_SHOW);
    EXPECT_EQ(idOf(GetFocus()), IDC_GO);
    DestroyWindow(plain);

    // Here the resource is found by a string name and not by a number.
    HWND extended = CreateDialogParamW(nullptr, u"EXTENDED", nullptr, quietProc, 0);
    ASSERT_NE(extended, nullptr) << GetLastError();
    EXPECT_EQ(tvr::str::toUtf8(GetWindowTextString(extended)), "Extended form \u20AC");
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(SendDlgItemMessageW(extended, IDOK, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    EXPECT_EQ(lf.lfWeight, 700);
    // DS_CENTER: in the middle of the work area.
    RECT r{}, work{};
    GetWindowRect(extended, &r);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The margins on both sides may differ by one pixel, since an odd remainder cannot be split
    // evenly.
    EXPECT_LE(std::abs((r.left - work.left) - (work.right - r.right)), 1);
    EXPECT_LE(std::abs((r.top - work.top) - (work.bottom - r.bottom)), 1);
    DestroyWindow(extended);

    // The modal call reports failure as -1, because 0 could be a result given to EndDialog. The
    // modeless call reports it as a null handle. The reason is in GetLastError for both.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, quietProc, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(CreateDialogParamW(nullptr, u"MISSING", nullptr, quietProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

LRESULT plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// A shown top-level window of a class (registered on first use) titled as the class.
HWND makeTopLevel(const char16_t* cls, WNDPROC proc) {
    // The result of RegisterClassW is not looked at, because registering a class a second time
    // fails and the class is there already. A later call with the same name and another procedure
    // would therefore still get the first procedure.
    WNDCLASSW c{};
    c.lpfnWndProc = proc;
    c.lpszClassName = cls;
    RegisterClassW(&c);
    return CreateWindowExW(0, cls, cls, WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
}

// ---- The dialog keyboard ----------------------------------------------------

// A control whose WM_GETDLGCODE answer the test sets (GWL_USERDATA), and
// which logs the keys and characters it gets.
std::vector<std::string>* g_probeLog = nullptr;
// GWL_USERDATA starts at 0, so a probe claims no keys until a test stores a DLGC_ value there. An
// entry reads "30 key 13" or "30 char 13": the control's id, the kind of message and its code.
// Keys and characters are kept from DefWindowProcW.
LRESULT probeProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETDLGCODE: return GetWindowLongPtrW(w, GWL_USERDATA);
    case WM_KEYDOWN:
        if (g_probeLog != nullptr) g_probeLog->push_back(std::to_string(GetDlgCtrlID(w)) + " key " + std::to_string(wParam));
        return 0;
    case WM_CHAR:
        if (g_probeLog != nullptr) g_probeLog->push_back(std::to_string(GetDlgCtrlID(w)) + " char " + std::to_string(wParam));
        return 0;
    default: return DefWindowProcW(w, message, wParam, lParam);
    }
}

void registerProbe() {
    WNDCLASSW c{};
    c.lpfnWndProc = probeProc;
    c.lpszClassName = u"Probe";
    RegisterClassW(&c);
}

// Set at WM_INITDIALOG, because a modal call gives its caller no handle while the dialog runs and
// the script's steps need one. It goes stale as soon as that dialog is destroyed.
HWND g_dialog = nullptr;
std::vector<std::string>* g_commands = nullptr;
INT_PTR keyboardProc(HWND d, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_dialog = d;
        // Item 11 is visible in the keyboard template and gets hidden here, so Tab has a window to
        // skip that was not hidden from the start. In a template without an item 11 the handle is
        // null.
        ShowWindow(GetDlgItem(d, 11), SW_HIDE);
        return TRUE;
    }
    // Commands are written down and nothing else: not even IDOK or IDCANCEL ends the dialog. The
    // script can therefore still look at the focus after Enter or Esc, and has to call EndDialog
    // itself.
    if (message == WM_COMMAND && g_commands != nullptr) {
        g_commands->push_back("command " + std::to_string(LOWORD(wParam)));
        return TRUE;
    }
    return FALSE;
}

// 10 push button; 11 hidden, 12 disabled, 13 not a tab stop; 20-22 a group of
// auto radio buttons (20 the tab stop); 30 a probe; 40 the default button
// (or a plain push button).
std::vector<std::uint8_t> keyboardTemplate(bool withDefault) {
    // The order of the items is the order of Tab and of the arrow keys. WS_GROUP on 20 begins the
    // radio group and WS_GROUP on 30 ends it, so both flags are needed for the arrows to stay
    // within 20 to 22.
    return DialogBytes(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 140, 120, u"Keys")
        .font(8, kFace)
        .item(kButton, 10, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 4, 40, 12, u"Ten")
        .item(u"Probe", 11, WS_VISIBLE | WS_TABSTOP, 4, 18, 40, 12)
        .item(u"Probe", 12, WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 4, 32, 40, 12)
        .item(u"Probe", 13, WS_VISIBLE, 4, 46, 40, 12)
        .item(kButton, 20, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 60, 4, 40, 12, u"A")
        .item(kButton, 21, WS_VISIBLE | BS_AUTORADIOBUTTON, 60, 18, 40, 12, u"B")
        .item(kButton, 22, WS_VISIBLE | BS_AUTORADIOBUTTON, 60, 32, 40, 12, u"C")
        .item(u"Probe", 30, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 60, 46, 40, 12)
        .item(kButton, 40, WS_VISIBLE | WS_TABSTOP | WS_GROUP | (withDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 60,
              60, 40, 12, u"Go")
        .bytes();
}

TEST(DialogKeyboard, TheKeysOfTheDialogTable) {
    struct Case {
        const char* name;
        bool withDefault;
        int from;       // the item with the focus first
        LRESULT claim;  // what probe 30 answers to WM_GETDLGCODE
        const char* keys;
        int focus;      // the item with the focus after
        std::vector<std::string> log;  // commands and the probe's keys, in order
        // The default lets the rows leave this out; a single row sets it.
        bool disableDefault = false;
    };
    const std::string enter = std::to_string(VK_RETURN), esc = std::to_string(VK_ESCAPE);
    // The rows can be traced through the template. Three Tabs from 20 go to 30, to 40 and around
    // to 10, past the rest of the radio group and past 11, 12 and 13. Where a control claims a
    // key, the log shows it arriving as a key and, if it makes one, as a character, and no command
    // follows.
    const Case cases[] = {
        // An unchecked auto radio button checks itself as it takes the focus.
        {"Tab skips hidden, disabled and non-tab-stop items", true, 10, 0, "Tab", 20, {"command 20"}},
        {"Tab through the rest wraps around", true, 20, 0, "Tab Tab Tab", 10, {}},
        {"Shift+Tab goes back, wrapping", true, 10, 0, "S-Tab", 40, {}},
        {"Shift+Tab back over the group", true, 30, 0, "S-Tab", 20, {"command 20"}},
        {"Down moves in the radio group and checks", true, 20, 0, "Down", 21, {"command 21"}},
        {"Up from the first wraps to the last of the group", true, 20, 0, "Up", 22, {"command 22"}},
        {"Down from the last wraps to the first", true, 22, 0, "Down", 20, {"command 20"}},
        {"Arrows stay in a one-item group", true, 30, 0, "Down Up", 30, {}},
        {"Enter gives the default button's command", true, 30, 0, "Enter", 30, {"command 40"}},
        {"Enter with the default button disabled gives nothing", true, 30, 0, "Enter", 30, {}, true},
        {"Enter on a push button gives its command", true, 10, 0, "Enter", 10, {"command 10"}},
        {"Enter without a default button gives IDOK", false, 30, 0, "Enter", 30, {"command 1"}},
        {"Esc gives IDCANCEL", true, 30, 0, "Esc", 30, {"command 2"}},
        {"a control claiming all keys keeps Enter", true, 30, DLGC_WANTALLKEYS, "Enter", 30,
         {"30 key " + enter, "30 char 13"}},
        {"a control claiming all keys keeps Esc", true, 30, DLGC_WANTALLKEYS, "Esc", 30,
         {"30 key " + esc, "30 char 27"}},
        {"a control claiming Tab keeps it", true, 30, DLGC_WANTTAB, "Tab", 30,
         {"30 key " + std::to_string(VK_TAB), "30 char 9"}},
        {"a control claiming arrows keeps them", true, 30, DLGC_WANTARROWS, "Down", 30,
         {"30 key " + std::to_string(VK_DOWN)}},
        {"a control claiming characters gets them", true, 30, DLGC_WANTCHARS, "x", 30,
         {"30 key " + std::to_string('X'), "30 char " + std::to_string('x')}},
        {"a character without a taker is dropped", true, 30, 0, "x", 30, {"30 key " + std::to_string('X')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so that windows and focus left by one row cannot change the
        // outcome of the next.
        WinTestRoot root;
        registerProbe();
        std::vector<std::string> log;
        g_commands = &log;
        g_probeLog = &log;
        int focus = -1;
        INT_PTR result = 0;
        WinScript script;
        script
            .check([&] {
                // The claim is stored before the keys are typed, since the dialog asks the focused
                // control for its WM_GETDLGCODE answer as it handles them.
                SetWindowLongPtrW(GetDlgItem(g_dialog, 30), GWL_USERDATA, c.claim);
                if (c.disableDefault) EnableWindow(GetDlgItem(g_dialog, 40), FALSE);
                // With TRUE as the last argument, the first is the window to focus. Going through
                // the dialog rather than SetFocus lets it keep its default button in step with the
                // focus.
                SendMessageW(g_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(g_dialog, c.from)), TRUE);
                // Moving the focus can itself give a command, as on radio button 20, which checks
                // itself. The log has to begin with the keys of the row.
                log.clear();
            })
            .keys(c.keys)
            .check([&] {
                focus = idOf(GetFocus());
                // Ends the modal loop; 77 must then come back as the result of the dialog call.
                EndDialog(g_dialog, 77);
            });
        const auto t = keyboardTemplate(c.withDefault);
        // The dialog call blocks until EndDialog, so the script's steps run from inside its modal
        // loop. The template and the log are locals that outlive the call.
        script.run([&] { result = DialogBoxIndirectParamW(nullptr, asTemplate(t), nullptr, keyboardProc, 0, t.size()); });
        // The message after the check is built only when the check fails, so front() is not
        // reached while the list is empty.
        EXPECT_TRUE(script.failures().empty()) << script.failures().front();
        EXPECT_EQ(result, 77);
        EXPECT_EQ(focus, c.focus);
        // Shift itself reaches the probe as a key; the table leaves it out.
        std::vector<std::string> pressed;
        for (const std::string& l : log)
            if (l != "30 key " + std::to_string(VK_SHIFT)) pressed.push_back(l);
        EXPECT_EQ(pressed, c.log);
        // The log ends with this pass of the loop, so the pointers to it must not outlive it.
        g_commands = nullptr;
        g_probeLog = nullptr;
    }
}

TEST(DialogKeyboard, TheRadioGroupChecksTheButtonTheArrowsReach) {
    WinTestRoot root;
    registerProbe();
    UINT checked[3] = {};
    WinScript script;
    // Focusing 20 checks it, and the two Down keys go on to 21 and 22. Each auto radio button
    // clears the others of its group, so only the last may still be checked.
    script.check([] { SendMessageW(g_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(g_dialog, 20)), TRUE); })
        .keys("Down Down")
        .check([&] {
            // Read before EndDialog, because the buttons are gone once the modal call has
            // returned.
            for (int i = 0; i < 3; ++i) checked[i] = IsDlgButtonChecked(g_dialog, 20 + i);
            EndDialog(g_dialog, 1);
        });
    const auto t = keyboardTemplate(true);
    script.run([&] { DialogBoxIndirectParamW(nullptr, asTemplate(t), nullptr, keyboardProc, 0, t.size()); });
    EXPECT_EQ(checked[0], 0u);
    EXPECT_EQ(checked[1], 0u);
    EXPECT_EQ(checked[2], static_cast<UINT>(BST_CHECKED));
}

// Radio buttons as windres writes AUTORADIOBUTTON items: every one a tab
// stop. Tab still stops once in the group, on its checked button.
TEST(DialogKeyboard, TabStopsOnceInARadioGroupOnItsCheckedButton) {
    WinTestRoot root;
    const auto t = DialogBytes(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 140, 120, u"Radios")
                       .font(8, kFace)
                       .item(kButton, 10, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 4, 40, 12, u"Ten")
                       .item(kButton, 20, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 60, 4, 40, 12, u"A")
                       .item(kButton, 21, WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 60, 18, 40, 12, u"B")
                       .item(kButton, 22, WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 60, 32, 40, 12, u"C")
                       .item(kButton, 30, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_RADIOBUTTON, 60, 46, 40, 12, u"D")
                       .item(kButton, 40, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 60, 60, 40, 12, u"Go")
                       .bytes();
    HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(t), nullptr, quietProc, 0, t.size());
    ASSERT_NE(d, nullptr) << GetLastError();
    // A row sets up the group, then asks once for the next stop from an item, forward or back.
    struct Case {
        const char* name;
        int checked;  // of 20-22; 0 for none
        int disabled;  // an item disabled; 0 for none
        int from;
        bool back;
        int next;
    };
    // For example, with 21 checked, Tab from 10 gives 21 although 20 comes first and has
    // WS_TABSTOP too. If 21 is also disabled, the check mark no longer counts and the first
    // enabled button, 20, is the stop. Leaving the group skips its other buttons: from 20 the next
    // is 30.
    const Case cases[] = {
        {"none checked: the group's first", 0, 0, 10, false, 20},
        {"the checked one", 21, 0, 10, false, 21},
        {"out of the group forward", 21, 0, 21, false, 30},
        {"out of the group from an unchecked one", 21, 0, 20, false, 30},
        {"back into the group", 22, 0, 30, true, 22},
        {"out of the group backward", 22, 0, 22, true, 10},
        {"a one-button group is its own stop", 0, 0, 22, false, 30},
        {"a disabled checked one: the first usable", 21, 21, 10, false, 20},
        {"a disabled first one, none checked", 0, 20, 10, false, 21},
        {"from nothing: the first stop", 0, 0, 0, false, 10},
        {"from nothing backward: the last stop", 0, 0, 0, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One dialog serves all rows, so the check and the enabled state of all three buttons are
        // set anew for each row.
        for (int id = 20; id <= 22; ++id) {
            CheckDlgButton(d, id, id == c.checked ? BST_CHECKED : BST_UNCHECKED);
            EnableWindow(GetDlgItem(d, id), id != c.disabled);
        }
        // A from of 0 becomes a null start, which asks for the first stop of the dialog or, going
        // back, the last.
        EXPECT_EQ(idOf(GetNextDlgTabItem(d, c.from != 0 ? GetDlgItem(d, c.from) : nullptr, c.back)), c.next);
    }
    DestroyWindow(d);
}

// A multi-line edit claims every key, yet on a dialog Tab, Esc and Enter
// (without ES_WANTRETURN) go on to the dialog as the platform's edit gives them.
std::vector<std::string>* g_clicks = nullptr;
INT_PTR editDialogProc(HWND d, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_dialog = d;
        return TRUE;
    }
    // Button clicks only (the edits' EN_ notices come this way too).
    if (message == WM_COMMAND && HIWORD(wParam) == 0 && LOWORD(wParam) < 50 && g_clicks != nullptr)
        g_clicks->push_back("command " + std::to_string(LOWORD(wParam)));
    // Commands are answered as handled, but the dialog stays open, so the focus and the text can
    // be read after Esc has given its IDCANCEL.
    return message == WM_COMMAND ? TRUE : FALSE;
}

TEST(DialogKeyboard, AMultiLineEditGivesTheDialogTabEscAndEnter) {
    constexpr WORD kEdit = 0x81;
    struct Case {
        const char* name;
        bool withDefault;
        int from;  // 50 multi-line, 51 multi-line with ES_WANTRETURN
        const char* keys;
        int focus;
        std::vector<std::string> clicks;
        std::u16string text;  // of the edit the keys started in
    };
    // Unlike the probe in the table above, the edit is expected to hand the focus over on Enter:
    // with a default button, it ends up on 40, which is also clicked. With ES_WANTRETURN the same
    // key leaves a line break, "\r\n", in the text and no command.
    const Case cases[] = {
        {"Tab moves on", true, 50, "Tab", 51, {}, u""},
        {"Shift+Tab moves back", true, 50, "S-Tab", 10, {}, u""},
        {"Esc closes the dialog: IDCANCEL", true, 50, "Esc", 50, {"command 2"}, u""},
        {"Enter gives the default button", true, 50, "Enter", 40, {"command 40"}, u""},
        {"Enter without a default button stays", false, 50, "Enter", 50, {}, u""},
        {"ES_WANTRETURN keeps Enter", true, 51, "Enter", 51, {}, u"\r\n"},
        {"ES_WANTRETURN still gives Tab", true, 51, "a Tab", 40, {}, u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinTestRoot root;
        std::vector<std::string> clicks;
        g_clicks = &clicks;
        int focus = -1;
        std::u16string text;
        WinScript script;
        script
            .check([&] {
                SendMessageW(g_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(g_dialog, c.from)), TRUE);
                // The clicks of the setup are dropped, so only those made by the typed keys are
                // compared.
                clicks.clear();
            })
            .keys(c.keys)
            .check([&] {
                focus = idOf(GetFocus());
                char16_t buffer[32] = {};
                // Taken from the edit where the keys began, not from the one with the focus, as a
                // Tab may have moved on. It has to happen before EndDialog takes the items away.
                GetDlgItemTextW(g_dialog, c.from, buffer, 32);
                text = buffer;
                EndDialog(g_dialog, 77);
            });
        // Tab goes through 10, 50, 51, 40 and the Cancel button in this order, which gives the
        // expected stops: 51 after 50, 10 before 50 and 40 after 51.
        const auto t = DialogBytes(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 140, 120, u"Edit keys")
                           .font(8, kFace)
                           .item(kButton, 10, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 4, 40, 12, u"Ten")
                           .item(kEdit, 50, WS_VISIBLE | WS_TABSTOP | ES_MULTILINE, 4, 20, 60, 30)
                           .item(kEdit, 51, WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, 70, 20, 60, 30)
                           .item(kButton, 40, WS_VISIBLE | WS_TABSTOP | (c.withDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                                 60, 60, 40, 12, u"Go")
                           .item(kButton, IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 80, 40, 12, u"Cancel")
                           .bytes();
        INT_PTR result = 0;
        script.run([&] { result = DialogBoxIndirectParamW(nullptr, asTemplate(t), nullptr, editDialogProc, 0, t.size()); });
        EXPECT_TRUE(script.failures().empty()) << script.failures().front();
        EXPECT_EQ(result, 77);
        EXPECT_EQ(focus, c.focus);
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(tvr::str::toUtf8(text), tvr::str::toUtf8(c.text));
        g_clicks = nullptr;
    }
}

TEST(DialogKeyboard, AModelessDialogTakesItsKeysThroughTheCallersLoop) {
    WinTestRoot root;
    registerProbe();
    // This window becomes the dialog's owner and later serves as the foreign window whose message
    // must be turned down.
    HWND other = makeTopLevel(u"Other", DefWindowProcW);
    std::vector<std::string> log;
    g_commands = &log;
    auto t = DialogBytes(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFOREGROUND, 0, 0, 140, 120, u"Modeless")
                 .item(kButton, 10, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 4, 40, 12, u"Ten")
                 .item(kButton, 20, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 20, 40, 12, u"Twenty")
                 .bytes();
    HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(t), other, keyboardProc, 0, t.size());
    ASSERT_NE(d, nullptr) << GetLastError();
    EXPECT_EQ(GetForegroundWindow(), d);
    EXPECT_TRUE(IsWindowEnabled(other));  // a modeless dialog leaves its owner enabled
    EXPECT_EQ(idOf(GetFocus()), 10);
    // IsDialogMessageW comes first, and what it has handled must not be translated and dispatched
    // again, or a key would act twice. The loop returns as soon as the queue is empty, so the test
    // can check the state between keys.
    auto pump = [&] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageW(d, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
    };
    // The keys are typed without a running script; nothing reacts to them until the pump below
    // takes them from the queue.
    ASSERT_TRUE(WinScript::type("Tab"));
    pump();
    EXPECT_EQ(idOf(GetFocus()), 20);
    ASSERT_TRUE(WinScript::type("Esc Enter"));
    pump();
    // Esc gives IDCANCEL though the template has no such button, and Enter gives 20, the push
    // button that the Tab before had focused.
    EXPECT_EQ(log, (std::vector<std::string>{"command 2", "command 20"}));
    // A message of another window is not the dialog's.
    MSG foreign{other, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    // The message is a Tab key, which the dialog would act on if it were its own, so the refusal
    // rests on the window alone.
    EXPECT_FALSE(IsDialogMessageW(d, &foreign));
    g_commands = nullptr;
    // The dialog goes before its owner, since destroying an owner destroys the windows it owns as
    // well.
    DestroyWindow(d);
    DestroyWindow(other);
}

// ---- Nested modal loops -----------------------------------------------------

struct Nest {
    // Indexed by depth, 0 for the outermost. The handles stay here after the dialogs are
    // destroyed, so the tests can check that they are no longer windows.
    HWND dialogs[3] = {};
    std::vector<INT_PTR> results;  // in the order the loops returned
    bool quitInnermost = false;
};
Nest* g_nest = nullptr;

// The depth appears only in the title; the buttons have the ids 1 and 2 at every depth, which are
// the numbers in the focus part of the recorded states.
std::vector<std::uint8_t> nestTemplate(int depth) {
    return DialogBytes(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 100, 60, u"Depth " + tvr::str::fromUtf8(std::to_string(depth)))
        .font(8, kFace)
        .item(kButton, 1, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 4, 40, 12, u"One")
        .item(kButton, 2, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 20, 40, 12, u"Two")
        .bytes();
}

// Command 100 opens the next dialog (owned by this one) modally.
INT_PTR nestProc(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
    // The lParam is the value handed to the dialog call, here the depth. It indexes an array of
    // three, so the nest must not go deeper than 2.
    if (message == WM_INITDIALOG) {
        g_nest->dialogs[lParam] = d;
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == 100) {
        // The depth comes from DWL_USER, which the fixture's open() fills in before it posts this
        // command.
        const int depth = static_cast<int>(GetWindowLongPtrW(d, DWL_USER));
        const auto t = nestTemplate(depth + 1);
        // This dialog is the owner of the next, so it is disabled while the inner one runs. The
        // call returns when the inner dialog has ended, and therefore the results gather with the
        // innermost first.
        const INT_PTR r = DialogBoxIndirectParamW(nullptr, asTemplate(t), d, nestProc, depth + 1, t.size());
        g_nest->results.push_back(r);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == 101) {
        // Does not end the dialog itself: the quit message has to stop the modal loops, with 9 as
        // the exit code to be found later.
        PostQuitMessage(9);
        return TRUE;
    }
    return FALSE;
}

HWND makeMainWindow(HWND* child) {
    HWND main = makeTopLevel(u"Main", plainProc);
    *child = CreateWindowExW(0, u"Main", u"", WS_CHILD | WS_VISIBLE, 2, 2, 50, 20, main,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(7)), nullptr, nullptr);
    // The child takes the focus before a dialog opens, so that there is something to give back
    // when the outermost dialog ends.
    SetFocus(*child);
    return main;
}

// The main window (a child of it focused) and the nest of dialogs over it.
class DialogNesting : public ::testing::Test {
protected:
    void SetUp() override {
        // nestProc reaches the fixture's data through this pointer, so it has to be set before a
        // dialog is made.
        g_nest = &nest;
        main = makeMainWindow(&field);
    }
    void TearDown() override {
        DestroyWindow(main);
        g_nest = nullptr;
    }
    // The dialog of that depth opens the next one.
    void open(int depth) {
        // Stored first, because nestProc reads the depth from here when the command arrives.
        SetWindowLongPtrW(nest.dialogs[depth], DWL_USER, depth);
        // Posted and not sent: the command runs a whole modal loop, so a sent message would hold
        // up the calling script step until the inner dialog had ended.
        PostMessageW(nest.dialogs[depth], WM_COMMAND, 100, 0);
    }

    // As a member, the root is there before SetUp makes the main window and is still there when
    // TearDown destroys it.
    WinTestRoot root;
    Nest nest;
    HWND field = nullptr;
    HWND main = nullptr;
};

TEST_F(DialogNesting, ThreeDeepEndInOrderWithOwnersDisabledAndFocusBack) {
    std::vector<std::string> seen;
    // Writes the state as one line, such as "two up main off off on focus 1": whether the main
    // window is enabled, then the living dialogs from the outermost in, then the id of the focused
    // control. Dialogs not opened yet or already destroyed leave no word.
    auto state = [&](const char* when) {
        std::string s = when;
        s += IsWindowEnabled(main) ? " main on" : " main off";
        for (HWND d : nest.dialogs)
            if (d != nullptr && IsWindow(d)) s += IsWindowEnabled(d) ? " on" : " off";
        s += " focus " + std::to_string(idOf(GetFocus()));
        seen.push_back(s);
    };
    WinScript script;
    // Opening and looking are separate steps, since open() only posts its command and the new
    // dialog stands once the loop has handled it. The same holds for EndDialog, whose loop returns
    // after the step is over.
    script.check([&] { state("one up"); })
        .keys("Tab")  // the focus on "Two" of the first dialog
        .check([&] { open(0); })
        .check([&] { state("two up"); })
        .check([&] { open(1); })
        .check([&] { state("three up"); })
        .check([&] { EndDialog(nest.dialogs[2], 3); })
        .check([&] { state("three ended"); })
        .check([&] { EndDialog(nest.dialogs[1], 2); })
        .check([&] { state("two ended"); })
        .check([&] { EndDialog(nest.dialogs[0], 1); });
    const auto t = nestTemplate(0);
    script.run([&] {
        nest.results.push_back(DialogBoxIndirectParamW(nullptr, asTemplate(t), main, nestProc, 0, t.size()));
    });
    EXPECT_TRUE(script.failures().empty()) << script.failures().front();
    EXPECT_EQ(nest.results, (std::vector<INT_PTR>{3, 2, 1}));
    // At each moment only the innermost dialog is enabled. The last line ends in focus 2, because
    // the outermost dialog had its focus on "Two" when it was covered and has to get it back
    // there.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "one up main off on focus 1",
                        "two up main off off on focus 1",
                        "three up main off off off on focus 1",
                        "three ended main off off on focus 1",
                        "two ended main off on focus 2",
                    }));
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(GetFocus(), field);
    for (HWND d : nest.dialogs) EXPECT_FALSE(IsWindow(d));
}

TEST_F(DialogNesting, QuitInTheInnermostEndsAllThreeAndTheThreadsLoop) {
    // -2 is none of the values GetMessageW returns, so it would show that the call after the
    // dialogs was not reached.
    BOOL got = -2;
    MSG quit{};
    WinScript script;
    script.check([&] { open(0); }).check([&] { open(1); }).check([&] {
        PostMessageW(nest.dialogs[2], WM_COMMAND, 101, 0);
    });
    const auto t = nestTemplate(0);
    script.run([&] {
        nest.results.push_back(DialogBoxIndirectParamW(nullptr, asTemplate(t), main, nestProc, 0, t.size()));
        // Each modal loop that meets WM_QUIT has to post it again for the loop outside it. After
        // three loops the message must still be there for this one, with its exit code of 9, while
        // the dialogs themselves return 0.
        got = GetMessageW(&quit, nullptr, 0, 0);
    });
    EXPECT_TRUE(script.failures().empty()) << script.failures().front();
    EXPECT_EQ(nest.results, (std::vector<INT_PTR>{0, 0, 0}));
    EXPECT_EQ(got, FALSE);
    EXPECT_EQ(quit.wParam, 9u);
    for (HWND d : nest.dialogs) EXPECT_FALSE(IsWindow(d));
    EXPECT_TRUE(IsWindowEnabled(main));
}

// ---- An owner on another thread ------------------------------------------------

constexpr UINT kAsk = WM_USER + 5;       // answered by the owner's thread
// The two directions have messages of their own, and a third, posted one sets off the question
// from the owner's side.
constexpr UINT kAskDialog = WM_USER + 6;  // sent by the owner's thread to the dialog
constexpr UINT kGoAsk = WM_USER + 7;
// Written on the owner's thread and read on the test's thread, hence atomic.
std::atomic<LRESULT> g_dialogAnswer{0};
HANDLE g_answered = nullptr;
HWND g_crossDialog = nullptr;

LRESULT ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kAsk) return 42;
    if (m == kGoAsk) {
        // Blocks the owner's thread until the dialog's thread has answered. The event is set after
        // the answer is stored, so whoever waits for it finds the answer in place.
        g_dialogAnswer = SendMessageW(g_crossDialog, kAskDialog, 0, 0);
        SetEvent(g_answered);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

INT_PTR crossProc(HWND d, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_crossDialog = d;
        return TRUE;
    }
    if (message == kAskDialog) {
        // A dialog procedure's return value just says whether it handled the message; the answer
        // for the sender goes through DWL_MSGRESULT.
        SetWindowLongPtrW(d, DWL_MSGRESULT, 1234);
        return TRUE;
    }
    return FALSE;
}

TEST(DialogOwners, AnOwnerOfAnotherThreadKeepsServingSentMessages) {
    WinTestRoot root;
    // An auto-reset event that starts unset, so the wait below can end only through the owner's
    // SetEvent.
    g_answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<HWND> owner{nullptr};
    std::atomic<DWORD> ownerThread{0};
    std::thread t([&] {
        // The window has to be made on this thread, since a window belongs to the thread that
        // creates it and gets its messages there.
        HWND w = makeTopLevel(u"Owner", ownerProc);
        // Stored before owner, because the test's thread goes on as soon as it sees owner set and
        // later needs the thread id to stop the loop.
        ownerThread = GetCurrentThreadId();
        owner = w;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(w);
    });
    while (owner.load() == nullptr) std::this_thread::yield();
    bool disabledDuring = false;
    LRESULT ownerAnswer = 0;
    DWORD waited = WAIT_FAILED;
    WinScript script;
    script.check([&] {
        disabledDuring = !IsWindowEnabled(owner);
        // Crosses to the owner's thread, whose loop has to answer although its window is disabled;
        // being disabled stops input, not sent messages.
        ownerAnswer = SendMessageW(owner, kAsk, 0, 0);
        PostMessageW(owner, kGoAsk, 0, 0);
        // The owner's thread is now sending to the dialog, which lives on this thread. A plain
        // wait would leave both threads waiting for one another until the time ran out, so sent
        // messages have to be served while waiting.
        waited = tvr::win::waitDispatchingSent(g_answered, 30000);
        EndDialog(g_crossDialog, 5);
    });
    INT_PTR result = 0;
    const auto tmpl = nestTemplate(0);
    script.run([&] {
        result = DialogBoxIndirectParamW(nullptr, asTemplate(tmpl), owner, crossProc, 0, tmpl.size());
    });
    EXPECT_TRUE(script.failures().empty()) << script.failures().front();
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(disabledDuring);
    EXPECT_EQ(ownerAnswer, 42);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(g_dialogAnswer.load(), 1234);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(g_crossDialog));
    // Ends the owner's GetMessageW loop, after which that thread destroys its own window, as no
    // other thread may. The join comes before the event's handle is closed.
    PostThreadMessageW(ownerThread, WM_QUIT, 0, 0);
    t.join();
    CloseHandle(g_answered);
}

// ---- The default procedure and the item calls -----------------------------------

TEST(DialogItems, TextNumbersChecksAndDefaults) {
    WinTestRoot root;
    const auto t = DialogBytes(WS_POPUP, 0, 0, 100, 80, u"Items")
                       .font(8, kFace)
                       .item(kStatic, 5, WS_VISIBLE, 4, 4, 40, 8, u"text")
                       .item(kButton, 20, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 4, 14, 40, 10, u"A")
                       .item(kButton, 21, WS_VISIBLE | BS_AUTORADIOBUTTON, 4, 26, 40, 10, u"B")
                       .item(kButton, 22, WS_VISIBLE | BS_AUTORADIOBUTTON, 4, 38, 40, 10, u"C")
                       .item(kButton, 30, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 4, 50, 40, 10, u"D")
                       .item(kButton, 40, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 50, 50, 40, 10, u"E")
                       .bytes();
    HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(t), nullptr, quietProc, 0, t.size());
    ASSERT_NE(d, nullptr);

    struct IntCase {
        const char16_t* text;
        BOOL isSigned;
        UINT value;
        BOOL translated;
    };
    // The rows sit on the edges of 32 bits. 4294967295 is the largest unsigned value and one more
    // is refused; 2147483648 is one too many for a signed value, while -2147483648 just fits.
    // Blanks around the digits are accepted, letters after them are not, and a refused text gives
    // 0.
    const IntCase ints[] = {
        {u"12", FALSE, 12, TRUE},          {u"  12 ", FALSE, 12, TRUE},        {u"-5", TRUE, static_cast<UINT>(-5), TRUE},
        {u"-5", FALSE, 0, FALSE},          {u"4294967295", FALSE, 0xFFFFFFFFu, TRUE},
        {u"4294967296", FALSE, 0, FALSE},  {u"2147483648", TRUE, 0, FALSE},    {u"-2147483648", TRUE, 0x80000000u, TRUE},
        {u"12a", FALSE, 0, FALSE},         {u"", FALSE, 0, FALSE},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(tvr::str::toUtf8(c.text));
        ASSERT_TRUE(SetDlgItemTextW(d, 5, c.text));
        // Neither TRUE nor FALSE, so the check below also shows that the call wrote to it.
        BOOL translated = 2;
        EXPECT_EQ(GetDlgItemInt(d, 5, &translated, c.isSigned), c.value);
        EXPECT_EQ(translated, c.translated);
    }
    // The value travels as unsigned; the last argument makes it the text "-17" and not 4294967279.
    ASSERT_TRUE(SetDlgItemInt(d, 5, static_cast<UINT>(-17), TRUE));
    char16_t text[8] = {};
    EXPECT_EQ(GetDlgItemTextW(d, 5, text, 8), 3u);
    EXPECT_EQ(tvr::str::toUtf8(text), "-17");
    ASSERT_TRUE(SetDlgItemInt(d, 5, 4000000000u, FALSE));
    EXPECT_EQ(GetDlgItemTextW(d, 5, text, 4), 3u);  // cut to the buffer, terminator kept
    EXPECT_EQ(tvr::str::toUtf8(text), "400");
    // A missing item gives a length of 0 and an empty text: the buffer still held "400" from the
    // call before and must not keep it.
    EXPECT_EQ(GetDlgItemTextW(d, 99, text, 8), 0u);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(GetDlgItem(d, 99), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(d, 99, WM_GETTEXTLENGTH, 0, 0), 0);

    ASSERT_TRUE(CheckRadioButton(d, 20, 22, 21));
    EXPECT_EQ(IsDlgButtonChecked(d, 20), 0u);
    EXPECT_EQ(IsDlgButtonChecked(d, 21), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(d, 22), 0u);
    ASSERT_TRUE(CheckDlgButton(d, 30, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(d, 30), static_cast<UINT>(BST_CHECKED));

    // The group of 21 is 20..22; tab stops are the group (on its checked
    // 21), 30, 40.
    EXPECT_EQ(idOf(GetNextDlgGroupItem(d, GetDlgItem(d, 21), FALSE)), 22);
    // The arrow order wraps inside the group: after the last, 22, comes the first, 20, and
    // backward from 20 comes 22.
    EXPECT_EQ(idOf(GetNextDlgGroupItem(d, GetDlgItem(d, 22), FALSE)), 20);
    EXPECT_EQ(idOf(GetNextDlgGroupItem(d, GetDlgItem(d, 20), TRUE)), 22);
    // A null start means the first stop. That is 21 and not 20, because the radio group is entered
    // at its checked button.
    EXPECT_EQ(idOf(GetNextDlgTabItem(d, nullptr, FALSE)), 21);
    EXPECT_EQ(idOf(GetNextDlgTabItem(d, nullptr, TRUE)), 40);
    EXPECT_EQ(idOf(GetNextDlgTabItem(d, GetDlgItem(d, 40), FALSE)), 21);

    // No default button: none reported until one is set.
    EXPECT_EQ(SendMessageW(d, DM_GETDEFID, 0, 0), 0);
    // Button 40 was made as a plain push button, so setting the default must also change its
    // style, as checked two lines on.
    EXPECT_EQ(SendMessageW(d, DM_SETDEFID, 40, 0), TRUE);
    EXPECT_EQ(SendMessageW(d, DM_GETDEFID, 0, 0), MAKELPARAM(40, DC_HASDEFID));
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(d, 40), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);

    // The call returns the value before, so 0 shows that a dialog starts with this slot empty.
    EXPECT_EQ(SetWindowLongPtrW(d, DWL_USER, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(d, DWL_USER), 77);
    HDC dc = GetDC(d);
    // The default handling must offer a brush for the dialog's background, so the answer may not
    // be null.
    EXPECT_NE(SendMessageW(d, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(d)), 0);
    ReleaseDC(d, dc);
    DestroyWindow(d);
}

// DWL_MSGRESULT is the answer of a message the dialog procedure handled.
INT_PTR answeringProc(HWND d, UINT message, WPARAM, LPARAM) {
    if (message == WM_USER + 1) {
        SetWindowLongPtrW(d, DWL_MSGRESULT, 555);
        return TRUE;
    }
    if (message == WM_USER + 2) return 9;  // handled, but DWL_MSGRESULT left 0
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(DialogItems, TheDialogProceduresAnswerIsDwlMsgResult) {
    WinTestRoot root;
    const auto t = DialogBytes(WS_POPUP, 0, 0, 60, 40, u"Answers").bytes();
    HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(t), nullptr, answeringProc, 0, t.size());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(SendMessageW(d, WM_USER + 1, 0, 0), 555);
    // The procedure's 9 only means "handled" and must not reach the sender. Nor may the 555 stored
    // for the message before show through.
    EXPECT_EQ(SendMessageW(d, WM_USER + 2, 0, 0), 0);
    // Without a template font the system font sets the units.
    RECT r{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(d, &r));
    EXPECT_EQ(r.right, LOWORD(static_cast<std::uintptr_t>(GetDialogBaseUnits())));
    EXPECT_EQ(r.bottom, HIWORD(static_cast<std::uintptr_t>(GetDialogBaseUnits())));
    DestroyWindow(d);
}

TEST(DialogItems, ADialogOfAClassOfItsOwn) {
    WinTestRoot root;
    WNDCLASSW c{};
    // A class for dialogs needs the dialog manager's own window procedure, which in turn calls the
    // dialog procedure passed at creation.
    c.lpfnWndProc = DefDlgProcW;
    // Reserves the bytes in which a dialog window keeps DWL_MSGRESULT, its procedure and DWL_USER;
    // the checks on 555 and on DWL_USER below depend on them.
    c.cbWndExtra = DLGWINDOWEXTRA;
    c.lpszClassName = u"OwnDialog";
    ASSERT_NE(RegisterClassW(&c), 0);
    const auto t = DialogBytes(WS_POPUP, 0, 0, 60, 40, u"Own").dialogClass(u"OwnDialog").bytes();
    HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(t), nullptr, answeringProc, 0, t.size());
    ASSERT_NE(d, nullptr) << GetLastError();
    char16_t name[32] = {};
    GetClassNameW(d, name, 32);
    EXPECT_EQ(tvr::str::toUtf8(name), "OwnDialog");
    EXPECT_EQ(SendMessageW(d, WM_USER + 1, 0, 0), 555);
    EXPECT_EQ(SetWindowLongPtrW(d, DWL_USER, 3), 0);
    EXPECT_EQ(GetWindowLongPtrW(d, DWL_USER), 3);
    // The dialog has no modal loop to end. EndDialog still succeeds, but it does not destroy a
    // modeless dialog, so that is done next.
    EXPECT_TRUE(EndDialog(d, 4));
    DestroyWindow(d);
    const auto missing = DialogBytes(WS_POPUP, 0, 0, 60, 40, u"Missing").dialogClass(u"NoDialogClass").bytes();
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, asTemplate(missing), nullptr, answeringProc, 0, missing.size()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// ---- Bad templates and calls --------------------------------------------------

TEST(DialogBadInput, DocumentedErrorsNeverACrash) {
    WinTestRoot root;
    const auto good = DialogBytes(WS_POPUP | WS_CAPTION, 0, 0, 100, 60, u"Good", false)
                          .font(8, kFace)
                          .item(kStatic, 5, WS_VISIBLE, 4, 4, 40, 8, u"Label")
                          .item(kButton, 6, WS_VISIBLE | WS_TABSTOP, 4, 20, 40, 12, u"OK")
                          .bytes();
    const auto goodEx = DialogBytes(WS_POPUP | WS_CAPTION, 0, 0, 100, 60, u"Good", true)
                            .font(8, kFace)
                            .item(kStatic, 5, WS_VISIBLE, 4, 4, 40, 8, u"Label")
                            .bytes();
    // Cut short anywhere: an error, each prefix in memory of its own size.
    for (const auto* whole : {&good, &goodEx}) {
        for (std::size_t n = 0; n < whole->size(); ++n) {
            std::vector<std::uint8_t> cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n));
            // Cleared so that the code checked below must come from this call and not from the
            // prefix before.
            SetLastError(0);
            HWND d = CreateDialogIndirectParamW(nullptr, cut.empty() ? nullptr : asTemplate(cut), nullptr, quietProc,
                                                0, cut.size());
            EXPECT_EQ(d, nullptr) << n;
            // With nothing to read the pointer is null, which is a wrong argument; from one byte
            // on, the argument is fine and the data is at fault.
            EXPECT_EQ(GetLastError(), cut.empty() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_DATA) << n;
        }
    }
    // The template itself is whole, but the size given is 10 bytes, less than the 18-byte header.
    // The size has to be respected even if more memory follows.
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, asTemplate(good), nullptr, quietProc, 0, 10), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, quietProc, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // An item of an unknown class: no dialog, and no window left behind.
    const auto unknown = DialogBytes(WS_POPUP, 0, 0, 60, 40, u"Unknown class")
                             .item(kStatic, 5, WS_VISIBLE, 4, 4, 40, 8, u"Label")
                             .item(u"NoSuchClass", 6, WS_VISIBLE, 4, 20, 40, 8)
                             .bytes();
    // The first item is valid and the second fails, so the dialog and its label may exist by then
    // and have to be taken down again.
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, asTemplate(unknown), nullptr, quietProc, 0, unknown.size()), -1);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, asTemplate(unknown), nullptr, quietProc, 0, unknown.size()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // 0x99 lies outside the standard atoms, so it has to fail like an unknown class name.
    const auto badAtom = DialogBytes(WS_POPUP, 0, 0, 60, 40, u"Unknown atom").item(0x99, 6, 0, 0, 0, 4, 4).bytes();
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, asTemplate(badAtom), nullptr, quietProc, 0, badAtom.size()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // The titles were used for these failing templates alone, so a window found under one of them
    // would be a leftover.
    EXPECT_EQ(FindWindowW(nullptr, u"Unknown class"), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, u"Unknown atom"), nullptr);

    // Overlapping ids: both made, GetDlgItem gives the first; zero-sized
    // items are made as they are; a text of 64 K characters is cut to the
    // window text limit.
    const std::u16string huge(65536, u'W');
    // The huge text is used twice, as the dialog's caption and as an item's text, since both are
    // checked against the title limit.
    const auto odd = DialogBytes(WS_POPUP, 0, 0, 60, 40, huge)
                         .item(kStatic, 5, WS_VISIBLE, 4, 4, 40, 8, u"first")
                         .item(kStatic, 5, WS_VISIBLE, 4, 14, 40, 8, u"second")
                         .item(kStatic, 6, WS_VISIBLE, 0, 0, 0, 0, huge)
                         .bytes();
    HWND d = CreateDialogIndirectParamW(nullptr, asTemplate(odd), nullptr, quietProc, 0, odd.size());
    ASSERT_NE(d, nullptr) << GetLastError();
    EXPECT_EQ(tvr::str::toUtf8(GetWindowTextString(GetDlgItem(d, 5))), "first");
    RECT r{};
    GetWindowRect(GetDlgItem(d, 6), &r);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(d, 6)), static_cast<int>(tvr::win::wire::kMaxTitle));
    EXPECT_EQ(GetWindowTextLengthW(d), static_cast<int>(tvr::win::wire::kMaxTitle));
    DestroyWindow(d);

    // EndDialog on what is not a dialog.
    HWND field = nullptr;
    HWND main = makeMainWindow(&field);
    // The window is real but no dialog, so its handle is reported as the wrong kind and the window
    // stays untouched.
    EXPECT_FALSE(EndDialog(main, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(EndDialog(nullptr, 1));
    EXPECT_FALSE(MapDialogRect(main, &r));
    // A window that is no dialog together with a null message: the answer has to be FALSE, as
    // nothing was handled.
    EXPECT_FALSE(IsDialogMessageW(main, nullptr));
    DestroyWindow(main);
}

}  // namespace
