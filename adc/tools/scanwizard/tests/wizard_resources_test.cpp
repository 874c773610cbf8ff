// TVRScanWizard.rc as windres compiled it into the program: the extended
// dialog template holds the wizard's controls with their ids and places
// as the wizard has always had them.
#include "TVRScanWizard.h"

#include "dialog_template.h"

#include "tvr/platform/resources.h"

#include <gtest/gtest.h>

#include <string>

namespace scanwizard::test {
namespace {

TEST(ScanWizardResources, TheTemplateHoldsTheWizardsControls) {
    std::string error;
    // The null module means the running program itself, so the template must be linked into this
    // test.
    const auto t = tvr::win::dlg::loadDialogTemplate(nullptr, MAKEINTRESOURCEW(kDialogTemplate), &error);
    ASSERT_TRUE(t) << error;
    EXPECT_TRUE(t->extended);
    EXPECT_EQ(t->caption, u"TVRScanWizard");
    EXPECT_EQ(t->cx, 160);
    EXPECT_EQ(t->cy, 140);
    // The mask includes WS_CAPTION but the expected value does not: the window must have no title
    // bar, although the template carries a caption text.
    EXPECT_EQ(t->style & (WS_POPUP | WS_VISIBLE | WS_CAPTION), WS_POPUP | WS_VISIBLE);
    EXPECT_TRUE(t->hasFont);
    EXPECT_EQ(t->face, u"Viridarov Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->weight, 400);
    struct Expected {
        int id;
        std::u16string cls;
        short x, y, cx, cy;
    };
    // Compared by position, so the order of the controls counts too. The list and the status line
    // overlap on purpose of the layout: the wizard shows one or the other.
    const Expected expected[] = {
        {kTitle, u"STATIC", 5, 5, 150, 14},      {kList, u"LISTBOX", 5, 24, 150, 80},
        {kStatus, u"STATIC", 5, 40, 150, 40},    {kLeftKey, u"STATIC", 5, 120, 70, 14},
        {kRightKey, u"STATIC", 85, 120, 70, 14},
    };
    // Stops here on a different count, which keeps expected[i] within its bounds.
    ASSERT_EQ(t->items.size(), std::size(expected));
    for (std::size_t i = 0; i < t->items.size(); ++i) {
        const auto& item = t->items[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(item.id, DWORD(e.id));
        ASSERT_TRUE(item.cls.isId);
        EXPECT_EQ(tvr::win::dlg::atomClassName(item.cls.id), e.cls);
        // The template holds no texts; the wizard sets them at run time.
        EXPECT_EQ(item.text.name, u"");
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        // The status line starts visible as well and is hidden when the wizard enters Choose.
        EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
    }
}

}  // namespace
}  // namespace scanwizard::test
