// DecoderPick.rc as windres compiled it into the program: the dialog
// template holds the controls of the dialog with their ids and texts, the
// label and the notice in dialog units that put them between the places
// the program gives the heading, the list and the buttons, and the string
// table its texts.
#include "DecoderPick.h"

#include "dialog_template.h"

#include "tvr/platform/resources.h"

#include <gtest/gtest.h>

#include <string>

namespace decoderpick::test {
namespace {

struct ExpectedItem {
    int id;
    std::u16string cls;  // by atom or by name
    bool textIsId;
    WORD textId;
    short x, y, cx, cy;
};

TEST(DecoderPickResources, TheTemplateHoldsTheDialogsControls) {
    std::string error;
    const auto t = tvr::win::dlg::loadDialogTemplate(nullptr, MAKEINTRESOURCEW(kDialogTemplate), &error);
    ASSERT_TRUE(t) << error;
    EXPECT_FALSE(t->extended);
    EXPECT_EQ(t->caption, u"DecoderPick");
    EXPECT_EQ(t->cx, 160);
    EXPECT_EQ(t->cy, 135);
    EXPECT_EQ(t->style & (WS_POPUP | WS_VISIBLE | WS_CAPTION), WS_POPUP | WS_VISIBLE);
    EXPECT_TRUE(t->hasFont);
    EXPECT_EQ(t->face, u"Viridarov Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    const ExpectedItem expected[] = {
        {kHeading, u"STATIC", false, 0, 0, 0, 0, 0},       {kLabel, u"STATIC", false, 0, 3, 18, 95, 9},
        {kList, u"LISTBOX", false, 0, 0, 0, 0, 0},         {kArrow, u"STATIC", true, kArrowBitmap, 0, 0, 0, 0},
        {kNotice, u"STATIC", false, 0, 3, 52, 100, 17},    {IDOK, u"BUTTON", false, 0, 0, 0, 0, 0},
        {IDCANCEL, u"BUTTON", false, 0, 0, 0, 0, 0},
    };
    ASSERT_EQ(t->items.size(), std::size(expected));
    for (std::size_t i = 0; i < t->items.size(); ++i) {
        const auto& item = t->items[i];
        const ExpectedItem& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(item.id, DWORD(e.id));
        const std::u16string cls(item.cls.isId ? tvr::win::dlg::atomClassName(item.cls.id) : item.cls.name);
        EXPECT_EQ(cls, e.cls);
        EXPECT_EQ(item.text.isId, e.textIsId);
        if (e.textIsId) {
            EXPECT_EQ(item.text.id, e.textId);
        } else {
            EXPECT_EQ(item.text.name, u"");
        }
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
    }
    EXPECT_EQ(t->items[3].style & 0x1F, 0x0Eu);  // SS_BITMAP
    EXPECT_EQ(t->items[5].style & 0x0F, 0x01u);  // BS_DEFPUSHBUTTON: Finish is the default
}

TEST(DecoderPickResources, TheStringTableHoldsTheTexts) {
    const std::pair<UINT, std::u16string> strings[] = {
        {IDS_DP_HEADING, u"Decodes Engine Select"},
        {IDS_DP_SECOND_ENGINE, u"Zelmora Compatible"},
        {IDS_DP_MAIN_ENGINE, u"KV915 Compatible"},
        {IDS_DP_LABEL, u"Decodes Engine:"},
        {IDS_DP_NOTICE, u"A warm boot is needed for the change to take effect"},
    };
    for (const auto& [id, text] : strings) {
        char16_t buffer[80];
        EXPECT_EQ(LoadStringW(nullptr, id, buffer, 80), int(text.size()));
        EXPECT_EQ(std::u16string(buffer), text);
    }
}

}  // namespace
}  // namespace decoderpick::test
