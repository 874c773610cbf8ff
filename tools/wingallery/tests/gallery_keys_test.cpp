// The dialog keyboard over the gallery: the Tab order skips hidden,
// disabled and non-tab-stop items both ways and wraps; arrows move within
// a radio group and check the automatic radio they land on; Enter gives
// the focused push button, else the default button, else IDOK, and goes
// to a multi-line edit that claims every key; Esc gives IDCANCEL; a
// character nobody takes is dropped; the nested message box answers into
// the gallery and gives the focus back.
#include "gallery_fixture.h"

#include "tvr/platform/controls.h"
#include "tvr/platform/edit.h"
#include "tvr/sim/device_state.h"

namespace {

using namespace tvr::gallery::testing;
using tvr::win::testing::WinScript;
using tvr::win::testing::WinTestRoot;

class GalleryKeys : public ::testing::Test {
protected:
    WinTestRoot root_;
    WinScript script_;

    void expectFocus(int id, const std::string& after) {
        script_.check([id, after] { EXPECT_EQ(focusId(), id) << "after " << after; });
    }
};

TEST_F(GalleryKeys, TabVisitsTheTabStopsInOrderSkippingHiddenDisabledAndPlainItems) {
    // From the first tab stop; "Off" (disabled), "Hidden", the statics,
    // group boxes and the scroll bar are never visited; the radio group is
    // one stop, at its checked button.
    const int forward[] = {IDC_DEFAULT, IDC_CHECK, IDC_AUTOCHECK, IDC_RADIO, IDC_MSGBOX, IDC_ONE, IDC_EDIT, IDC_NUMBER,
                           IDC_PASSWORD, IDC_READONLY, IDC_UPPER, IDC_LOWER, IDC_MULTI};
    expectFocus(IDC_PUSH, "the start");
    for (std::size_t i = 0; i < std::size(forward); ++i) {
        script_.keys("Tab");
        expectFocus(forward[i], "Tab " + std::to_string(i + 1));
    }
    // The list box onwards, and round to the first again.
    script_.check([] { focusControl(IDC_LIST); });
    for (int id : {IDOK, IDCANCEL, IDC_PUSH}) {
        script_.keys("Tab");
        expectFocus(id, "Tab from the list on");
    }
    // Backwards from the first: round to the end.
    for (int id : {IDCANCEL, IDOK, IDC_LIST}) {
        script_.keys("S-Tab");
        expectFocus(id, "Shift+Tab from the first on");
    }
    script_.check([] { focusControl(IDC_EDIT); });
    for (int id : {IDC_ONE, IDC_MSGBOX, IDC_RADIO, IDC_AUTOCHECK, IDC_CHECK, IDC_DEFAULT, IDC_PUSH}) {
        script_.keys("S-Tab");
        expectFocus(id, "Shift+Tab from the edit on");
    }
    script_.keys("Esc");
    EXPECT_EQ(runGalleryWith(script_), IDCANCEL);
}

TEST_F(GalleryKeys, ArrowsMoveWithinTheRadioGroupAndCheckTheRadioTheyReach) {
    script_.check([] { focusControl(IDC_ONE); });
    struct Step {
        const char* key;
        int focus;
    };
    const Step steps[] = {{"Right", IDC_TWO}, {"Down", IDC_THREE}, {"Down", IDC_ONE}, {"Up", IDC_THREE}, {"Left", IDC_TWO}};
    for (const Step& s : steps) {
        script_.keys(s.key);
        script_.check([s] {
            EXPECT_EQ(focusId(), s.focus) << s.key;
            HWND g = galleryWindow();
            for (int id : {IDC_ONE, IDC_TWO, IDC_THREE})
                EXPECT_EQ(IsDlgButtonChecked(g, id), id == s.focus ? BST_CHECKED : BST_UNCHECKED) << s.key << " " << id;
        });
    }
    // Tab leaves the group from where the focus is; the group's one tab
    // stop is its checked button (every radio of the .rc is a tab stop).
    script_.keys("Tab");
    expectFocus(IDC_EDIT, "Tab out of the group");
    script_.keys("S-Tab");
    expectFocus(IDC_TWO, "Shift+Tab into the group");
    script_.keys("Esc");
    EXPECT_EQ(runGalleryWith(script_), IDCANCEL);
}

struct EnterCase {
    const char* name;
    int focus;
    const char* keys;
    bool dropDefault;             // DM_SETDEFID 0 first: no default button
    INT_PTR result;               // 0: the gallery is still up afterwards
    const char16_t* status;       // the status line afterwards (when still up)
};

const EnterCase kEnterCases[] = {
    {"EnterOnAnEditGivesTheDefaultButton", IDC_EDIT, "Enter", false, 0, u"Clicked: Default"},
    {"EnterOnAPushButtonGivesThatButton", IDC_PUSH, "Enter", false, 0, u"Clicked: Push"},
    {"EnterWithoutADefaultGivesIdOk", IDC_EDIT, "Enter", true, IDOK, nullptr},
    {"EnterInAMultiLineEditStaysThere", IDC_MULTI, "Enter", false, 0, u"Ready"},
    {"EscGivesIdCancel", IDC_EDIT, "Esc", false, IDCANCEL, nullptr},
    {"EscOnAButtonGivesIdCancel", IDC_CHECK, "Esc", false, IDCANCEL, nullptr},
    {"SpaceClicksTheFocusedCheckBox", IDC_CHECK, "Space", false, 0, u"Clicked: Check"},
    {"ACharacterOnAButtonIsDropped", IDC_PUSH, "x", false, 0, u"Ready"},
};

class GalleryEnter : public ::testing::TestWithParam<EnterCase> {
protected:
    WinTestRoot root_;
};

TEST_P(GalleryEnter, TheKeyGoesWhereTheDialogRulesSay) {
    const EnterCase& c = GetParam();
    WinScript script;
    std::u16string multiBefore;
    script.check([&] {
        HWND g = galleryWindow();
        if (c.dropDefault) SendMessageW(g, DM_SETDEFID, 0, 0);
        focusControl(c.focus);
        multiBefore.resize(256);
        multiBefore.resize(static_cast<std::size_t>(GetDlgItemTextW(g, IDC_MULTI, multiBefore.data(), 256)));
        // The caret at the end, instead of the whole text selected as the
        // focus move leaves it.
        const auto end = static_cast<WPARAM>(multiBefore.size());
        SendDlgItemMessageW(g, IDC_MULTI, EM_SETSEL, end, static_cast<LPARAM>(end));
    });
    script.keys(c.keys);
    if (c.result == 0) {
        script.check([&] {
            EXPECT_EQ(statusText(), c.status);
            char16_t multi[256] = {};
            GetDlgItemTextW(galleryWindow(), IDC_MULTI, multi, 256);
            // Only the multi-line edit takes Enter as text.
            const bool newLine = std::u16string(multi).find(u"\r\n") != std::u16string::npos;
            EXPECT_EQ(newLine, c.focus == IDC_MULTI) << std::string(c.name);
            if (c.focus == IDC_MULTI) {
                EXPECT_EQ(std::u16string(multi), multiBefore + u"\r\n");
            }
            // Esc, too, is the multi-line edit's own.
            focusControl(IDC_EDIT);
        });
        script.keys("Esc");
    }
    const INT_PTR result = runGalleryWith(script);
    EXPECT_EQ(result, c.result == 0 ? IDCANCEL : c.result);
}

INSTANTIATE_TEST_SUITE_P(Keys, GalleryEnter, ::testing::ValuesIn(kEnterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GalleryKeys, TheNestedMessageBoxAnswersIntoTheGalleryAndGivesTheFocusBack) {
    HWND box = nullptr;
    script_.check([] { focusControl(IDC_MSGBOX); });
    script_.keys("Enter");
    script_.expectWindow(u"Gallery");
    script_.check([&] {
        box = GetActiveWindow();
        EXPECT_NE(box, galleryWindow());
        EXPECT_FALSE(IsWindowEnabled(galleryWindow()));
        EXPECT_EQ(GetWindow(box, GW_OWNER), galleryWindow());
    });
    script_.keys("Tab Enter");
    script_.check([&] {
        EXPECT_EQ(statusText(), u"Answer: No");
        EXPECT_FALSE(IsWindow(box));
        EXPECT_TRUE(IsWindowEnabled(galleryWindow()));
        EXPECT_EQ(GetActiveWindow(), galleryWindow());
        EXPECT_EQ(focusId(), IDC_MSGBOX);
    });
    script_.keys("Esc");
    EXPECT_EQ(runGalleryWith(script_), IDCANCEL);
    const auto ui = tvr::sim::readJournal("ui");
    bool asked = false, answered = false;
    for (const auto& l : ui) {
        asked = asked || l.find("caption \"Gallery\" text \"Keep the changes made in the gallery?\" buttons "
                                "YESNOCANCEL icon question") != std::string::npos;
        answered = answered || l.find("result IDNO") != std::string::npos;
    }
    EXPECT_TRUE(asked && answered) << joinedLines(ui);
}

TEST_F(GalleryKeys, ListKeysAndTheScrollBarReportIntoTheStatusLine) {
    script_.check([] { focusControl(IDC_LIST); });
    script_.keys("Down");
    script_.check([] { EXPECT_EQ(statusText(), u"Selected: Row 1"); });
    script_.keys("Down Down");
    script_.check([] { EXPECT_EQ(statusText(), u"Selected: Row 3"); });
    script_.keys("End");
    script_.check([] {
        EXPECT_EQ(statusText(), u"Selected: Row 12");
        EXPECT_EQ(SendDlgItemMessageW(galleryWindow(), IDC_LIST, LB_GETCURSEL, 0, 0), 11);
    });
    script_.keys("Esc");
    EXPECT_EQ(runGalleryWith(script_), IDCANCEL);
}

}  // namespace
