// The gallery on the screen of each profile: goldens of the states a
// person looks at (the focus on each control in turn, a selected list row,
// an edit with a selection and its caret, the message box over the
// gallery), pixel for pixel, gathered into one contact sheet; and the
// screen text check on the gallery and on the message box.
#include "gallery_fixture.h"

#include "tvr/platform/controls.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/testing/golden.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/screen_text.h"

#include <map>

namespace {

using namespace tvr::gallery::testing;
using tvr::win::testing::WinScript;
using tvr::win::testing::WinTestRoot;

const std::string kGoldens = GALLERY_GOLDEN_DIR;
const std::string kOutput = GALLERY_OUTPUT_DIR;

const std::map<int, std::string>& controlNames() {
    static const std::map<int, std::string> names{
        {IDC_PUSH, "push"},       {IDC_DEFAULT, "default"},   {IDC_CHECK, "check"},       {IDC_AUTOCHECK, "autocheck"},
        {IDC_RADIO, "radio"},     {IDC_MSGBOX, "msgbox"},     {IDC_ONE, "radio_group"},   {IDC_EDIT, "edit"},
        {IDC_NUMBER, "number"},   {IDC_PASSWORD, "password"}, {IDC_READONLY, "readonly"}, {IDC_UPPER, "upper"},
        {IDC_LOWER, "lower"},     {IDC_MULTI, "multiline"},   {IDC_LIST, "list"},         {IDOK, "ok"},
        {IDCANCEL, "cancel"},
    };
    return names;
}

struct Profile {
    int width, height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

class GalleryScreen : public ::testing::TestWithParam<Profile> {
protected:
    WinTestRoot root_{{.width = GetParam().width, .height = GetParam().height}};
    WinScript script_;
    std::vector<std::string> pictures_;

    // Compares the screen now with the golden NAME of this profile.
    void shot(const std::string& state) {
        script_.check([this, state] {
            const std::string name = "gallery_" + GetParam().name() + "_" + state;
            std::string error;
            auto capture = tvr::win::captureScreen({}, &error);
            ASSERT_TRUE(capture.has_value()) << error;
            const tvr::win::Pixels pixels{capture->rgb.data(), capture->width, capture->height, capture->width * 3};
            const auto result = tvr::testing::compareWithGolden(pixels, kGoldens + "/" + name + ".png", kOutput);
            EXPECT_TRUE(result.same) << result.message;
            if (!result.actualPath.empty()) pictures_.push_back(result.actualPath);
        });
    }
};

TEST_P(GalleryScreen, EveryStateMatchesItsGoldenPixelForPixel) {
    // The focus on each tab stop in turn, in the dialog's own order.
    script_.check([this] {
        HWND g = galleryWindow();
        HWND first = GetNextDlgTabItem(g, nullptr, FALSE);
        ASSERT_NE(first, nullptr);
        std::vector<int> order;
        for (HWND c = first; c != nullptr;) {
            order.push_back(GetDlgCtrlID(c));
            c = GetNextDlgTabItem(g, c, FALSE);
            if (c == first || order.size() > 40) break;
        }
        // Steps queued from a step run after it, in order.
        for (int id : order) {
            ASSERT_TRUE(controlNames().count(id)) << id;
            script_.check([id] { focusControl(id); });
            shot("focus_" + controlNames().at(id));
        }
        // A selected list row.
        script_.check([] { focusControl(IDC_LIST); });
        script_.keys("Down Down");
        shot("list_row");
        // An edit with a selection and the caret at its end.
        script_.check([] {
            focusControl(IDC_EDIT);
            SendDlgItemMessageW(galleryWindow(), IDC_EDIT, EM_SETSEL, 1, 3);
        });
        shot("edit_selection");
        // The message box over the gallery.
        script_.check([] { focusControl(IDC_MSGBOX); });
        script_.keys("Enter");
        script_.expectWindow(u"Gallery");
        shot("message_box");
        // Keys go to the window active when they are typed: one at a time.
        script_.keys("Esc").keys("Esc");
    });
    EXPECT_EQ(runGalleryWith(script_), IDCANCEL);
    EXPECT_GT(pictures_.size(), 15u);
    std::string error;
    EXPECT_TRUE(tvr::testing::writeContactSheet(pictures_, kOutput + "/gallery_" + GetParam().name() + "_sheet.png", &error))
        << error;
}

TEST_P(GalleryScreen, EveryTextOfTheGalleryAndItsMessageBoxReadsBack) {
    TVR_REQUIRE_PROGRAMS("tesseract");
    script_.check([] {
        const auto report = tvr::testing::checkScreenText(galleryWindow());
        EXPECT_TRUE(report.ok()) << joinedLines(report.failures) << joinedLines(report.checked);
        EXPECT_GT(report.checked.size(), 20u) << joinedLines(report.checked);
    });
    script_.check([] { focusControl(IDC_MSGBOX); });
    script_.keys("Enter");
    script_.expectWindow(u"Gallery");
    script_.check([] {
        const auto report = tvr::testing::checkScreenText(GetActiveWindow());
        EXPECT_TRUE(report.ok()) << joinedLines(report.failures) << joinedLines(report.checked);
    });
    script_.keys("Esc").keys("Esc");
    EXPECT_EQ(runGalleryWith(script_), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Profiles, GalleryScreen, ::testing::Values(Profile{240, 320}, Profile{160, 160}),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
