// DecoderPick's dialog on a thread of its own, keys from the test thread,
// in a fresh device root with TVRComServer registered.
#include "comserver_fixture.h"

#include "DecoderPick.h"
#include "dialog_screen_check.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/dialog_runner.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/sim/hal.h"

#include <optional>
#include <string>

namespace decoderpick::test {
namespace {

using tvr::win::testing::DialogRunner;

class Pick : public tvr::comserver::test::ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        ASSERT_EQ(registerServer(), S_OK);
    }
    static std::optional<DWORD> selection() {
        DWORD v = 0, size = 4, type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kDecodesKey, kSelectionValue, RRF_RT_REG_DWORD, &type, &v, &size) != 0)
            return std::nullopt;
        return v;
    }
    static std::u16string link() {
        char16_t text[300] = {};
        DWORD size = sizeof(text) - 2, type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices\\QV27\\ConfigProps", nullptr,
                         RRF_RT_REG_SZ, &type, text, &size) != 0)
            return u"(none)";
        return text;
    }
};

TEST_F(Pick, TheDialogShowsItsTextsAndLayout) {
    DialogRunner run(decoderpick::run);
    ASSERT_NE(run.dialog(), nullptr);
    // The program sets its font of 11-pixel characters on all but the
    // heading and the arrow, which keep the template's 8 points (the same
    // height); the label and the notice stand where the template's dialog
    // units put them, between the heading, the list and the buttons.
    const std::string font = " font \"Viridarov Sans Serif\" -11";
    EXPECT_EQ(run.dump(),
              "dialog 101 \"DecoderPick\" size 160x135 show 11 cursor arrow\n"
              "  1013 static (5,5,143,14) shown colours FFFFFF/000000" + font +
                  " text \"Decodes Engine Select\" SS_LEFT\n"
              "  1032 static (5,29,143,15) shown colours 000000/FFFFFF" + font + " text \"Decodes Engine:\" SS_LEFT\n"
              "  1010 listbox (20,50,150,28) shown focus colours 000000/FFFFFF" + font +
                  " text \"\" sel 1 top 0 rows 2 [\"Zelmora Compatible\", \"KV915 Compatible\"]\n"
              "  1011 bitmap (5,66,12,10) shown colours 000000/FFFFFF" + font + " text \"\" SS_BITMAP bitmap 103\n"
              "  1033 static (5,85,150,28) shown colours 000000/FFFFFF" + font +
                  " text \"A warm boot is needed for the change to take effect\" SS_LEFT\n"
              "  1 button (75,116,70,14) shown colours 000000/FFFFFF" + font + " text \"Finish [Enter]\" BS_DEFPUSHBUTTON\n"
              "  2 button (5,116,70,14) shown colours 000000/FFFFFF" + font + " text \"Cancel [Esc]\" BS_PUSHBUTTON\n");
    run.key(VK_ESCAPE);
    EXPECT_EQ(run.finished(), 1);
}

TEST_F(Pick, KeysAndTheirEffect) {
    struct Case {
        const char* name;
        std::optional<DWORD> stored;
        std::vector<WPARAM> keys;  // before the last key
        WPARAM last;
        int row;     // selected before the last key
        int arrowY;  // the arrow's y then
        std::optional<DWORD> written;
        std::u16string link;
    };
    const std::u16string zel = kSecondEngineTarget, id1 = kMainEngineTarget, none = u"(none)";
    const Case cases[] = {
        {"Finish without a change", std::nullopt, {}, VK_RETURN, 1, 66, std::nullopt, none},
        {"row 0 chosen with no value", std::nullopt, {VK_UP}, VK_RETURN, 0, 53, 3, zel},
        {"row 1 chosen from 3", 3, {VK_DOWN}, VK_RETURN, 1, 66, 4, id1},
        {"another value is the main engine", 7, {VK_DOWN}, VK_RETURN, 1, 66, 7, none},
        {"up at row 0 stays", 3, {VK_UP, VK_UP}, VK_RETURN, 0, 53, 3, none},
        {"left, right and F2 do nothing", std::nullopt, {VK_LEFT, VK_RIGHT, VK_F2}, VK_RETURN, 1, 66, std::nullopt,
         none},
        {"Cancel writes nothing", std::nullopt, {VK_UP}, VK_ESCAPE, 0, 53, std::nullopt, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices");
        if (c.stored) setDword(HKEY_LOCAL_MACHINE, kDecodesKey, kSelectionValue, *c.stored);
        DialogRunner run(decoderpick::run);
        ASSERT_NE(run.dialog(), nullptr);
        for (WPARAM k : c.keys) run.key(k);
        const std::string dump = run.dump();
        EXPECT_NE(dump.find(" sel " + std::to_string(c.row) + " "), std::string::npos) << dump;
        EXPECT_NE(dump.find("1011 bitmap (5," + std::to_string(c.arrowY) + ","), std::string::npos) << dump;
        run.key(c.last);
        EXPECT_EQ(run.finished(), 1);
        EXPECT_EQ(selection(), c.written);
        EXPECT_EQ(link(), c.link);
    }
}

TEST_F(Pick, WithoutTheConfigurationClassTheSelectionIsStillWritten) {
    ASSERT_EQ(unregisterServer(), S_OK);
    DialogRunner run(decoderpick::run);
    ASSERT_NE(run.dialog(), nullptr);
    run.key(VK_UP);
    run.key(VK_RETURN);
    EXPECT_EQ(run.finished(), 1);
    EXPECT_EQ(selection(), 3u);
    EXPECT_EQ(link(), u"(none)");
}

// DecoderPick is a program of the imager handheld, whose screen is 240 x
// 320: there, with the layout the program sets as it starts, every text a
// person reads is read back inside the screen and fits its item, and no
// two items overlap, with the arrow beside either row. The captures are
// left in the test's output folder for review.
TEST_F(Pick, OnTheDevicesScreenEveryTextReadsBackInsideItsItem) {
    TVR_REQUIRE_PROGRAMS("tesseract");
    ASSERT_TRUE(tvr::sim::writeDeviceDescription(
        {{"ScreenWidth", "240"}, {"ScreenHeight", "320"}, {"TaskbarHeight", "0"}, {"LogPixels", "96"}, {"BitsPerPixel", "16"}}));
    const std::vector<std::u16string> texts = {
        u"Decodes Engine Select", u"Decodes Engine:",  u"A warm boot is needed for the change to take effect",
        u"Zelmora Compatible",    u"KV915 Compatible", u"Finish [Enter]",
        u"Cancel [Esc]",
    };
    struct Step {
        const char* keys;  // before the check
        const char* name;
        int row, arrowY;
    };
    tvr::win::testing::WinScript script;
    for (const Step& step : {Step{nullptr, "row1", 1, kArrowRow1Y}, Step{"Up", "row0", 0, kArrowRow0Y}}) {
        if (step.keys != nullptr) script.keys(step.keys);
        script.check([&texts, step] {
            SCOPED_TRACE(step.name);
            HWND dialog = tvr::win::dialogs().back();
            EXPECT_EQ(SendDlgItemMessageW(dialog, kList, LB_GETCURSEL, 0, 0), step.row);
            RECT arrow{};
            GetWindowRect(GetDlgItem(dialog, kArrow), &arrow);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&arrow), 2);
            EXPECT_EQ(arrow.top, step.arrowY);
            // The dialog's background is white, below the buttons as elsewhere.
            const auto corner = tvr::win::captureScreen({.rect = RECT{230, 210, 231, 211}});
            ASSERT_TRUE(corner.has_value());
            EXPECT_EQ(std::vector<std::uint8_t>(corner->rgb.begin(), corner->rgb.end()), (std::vector<std::uint8_t>{255, 255, 255}));
            const auto seen = tvr::adctools::testing::checkDialogOnScreen(
                dialog, {kList}, std::string(DECODERPICK_SCREEN_DIR) + "/decoderpick_240x320_" + step.name + ".png");
            EXPECT_TRUE(seen.failures.empty()) << tvr::adctools::testing::joinedLines(seen.failures) << seen.log;
            for (const auto& missing : seen.unchecked(texts)) ADD_FAILURE() << "not read: " << tvr::str::toUtf8(missing);
        });
    }
    script.keys("Esc");
    INT_PTR result = 0;
    script.run([&result] { result = decoderpick::run(); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(script.failures().empty()) << tvr::adctools::testing::joinedLines(script.failures());
    EXPECT_EQ(selection(), std::nullopt);
}

}  // namespace
}  // namespace decoderpick::test
