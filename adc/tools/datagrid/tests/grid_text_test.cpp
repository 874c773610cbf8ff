// The grammar of grid texts on its own.
#include "grid_text.h"

#include <gtest/gtest.h>

namespace datagrid {
namespace {

// Checks the two steps of reading a grid text directly, without the COM object or packets.
// splitGrids cuts at separators, drops empty pieces and leaves escapes in place; parseGrid then
// takes one piece apart. Backslashes pair from the left: in "a\\\;b" the third one escapes the
// separator, so the text stays whole.
TEST(GridText, SeparatorsSplitUnlessEscaped) {
    struct Case {
        std::u16string_view text;
        bool fromFile;
        std::vector<std::u16string> grids;
    };
    const Case cases[] = {
        {u"a;b", false, {u"a", u"b"}},
        {u"a\\;b;c", false, {u"a\\;b", u"c"}},
        {u"a\\\\;b", false, {u"a\\\\", u"b"}},
        {u"a\\\\\\;b", false, {u"a\\\\\\;b"}},
        {u";;a;;", false, {u"a"}},
        {u"", false, {}},
        {u"a;\r\nb;\nc;\n\nd", true, {u"a", u"b", u"c", u"\nd"}},
        {u"a;\r\nb", false, {u"a", u"\r\nb"}},
        {u"a;\r", true, {u"a", u"\r"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitGrids(c.text, c.fromFile), c.grids);
}

TEST(GridText, AGridIsAnOptionalTagAPatternAndAnOptionalFormat) {
    struct Case {
        std::u16string_view grid;
        std::u16string tag, pattern;
        std::optional<std::u16string> format;
    };
    // A tag is "]", a capital letter and at most one digit; otherwise the brackets belong to the
    // pattern. The first unescaped "=>" starts the format, and "a=>" has an empty format, which
    // differs from none.
    const Case cases[] = {
        {u"<]C0>[0-9]+=>x&", u"]C0", u"[0-9]+", u"x&"},
        {u"<]E>a", u"]E", u"a", std::nullopt},
        {u"<]e0>a", u"", u"<]e0>a", std::nullopt},
        {u"<]C01>a", u"", u"<]C01>a", std::nullopt},
        {u"<]>a", u"", u"<]>a", std::nullopt},
        {u"<]C0>", u"]C0", u".*", std::nullopt},
        {u"=>X", u"", u".*", u"X"},
        {u"a\\=>b=>c", u"", u"a\\=>b", u"c"},
        {u"a=b=>c=>d", u"", u"a=b", u"c=>d"},
        {u"a=>", u"", u"a", u""},
        {u"a\\\\=>b", u"", u"a\\\\", u"b"},
    };
    for (const Case& c : cases) {
        const GridParts p = parseGrid(c.grid);
        EXPECT_EQ(p.tag, c.tag) << std::string(c.grid.begin(), c.grid.end());
        EXPECT_EQ(p.pattern, c.pattern);
        EXPECT_EQ(p.format, c.format);
    }
}

}  // namespace
}  // namespace datagrid
