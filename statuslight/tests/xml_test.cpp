// The XML forms: parsing through the DOM, the codes of malformed texts, and
// generated texts that an outside parser accepts and that parse back.
#include "store_fixture.h"

#include "tvr/platform/testing/outside_peers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tvr::statuslight::test {
namespace {

using S = SlpStatus;

// Checks the XML side of the rule store in both directions: texts parsed into records with a
// status code, and records turned into texts. Parsing goes through the DOM document doc_ that the
// fixture provides, and the same document is used again for every text in a test. The generated
// texts are compared character by character, then given to xmllint and parsed back to show that
// nothing is lost. The helper here puts the standard declaration before a body; texts that test
// its absence are written without it.
std::u16string withDecl(std::u16string body) { return std::u16string(kXmlDeclaration) + body; }

// Adds nothing to the fixture; it gives these tests their own suite name while they use its doc_
// and root_.
class StatLampXml : public StoreFixture {};

TEST_F(StatLampXml, RuleTextsGiveTheirCodes) {
    const std::u16string big(100000, u'x');
    // The text is balanced and holds a complete Rule in the middle, so its nesting depth is the
    // only reason for it to be refused.
    std::u16string deep;
    for (int i = 0; i < 10000; ++i) deep += u"<a>";
    deep += u"<Rule ApplicationName=\"A\" RuleName=\"R\" />";
    for (int i = 0; i < 10000; ++i) deep += u"</a>";
    const struct {
        const char* what;
        std::u16string text;
        SlpStatus want;
    } cases[] = {
        {"full rule", withDecl(u"<Rule ApplicationName=\"App\" RuleName=\"R\" RuleType=\"BOOLEAN\" Value=\"TRUE\" Reason=\"why\" />"), S::Done},
        {"nested deeper", withDecl(u"<x><y/><z><Rule ApplicationName=\"App\" RuleName=\"R\" /></z></x>"), S::Done},
        {"no declaration", u"<Rule ApplicationName=\"App\" RuleName=\"R\" />", S::Done},
        {"no RuleName", withDecl(u"<Rule ApplicationName=\"App\" />"), S::MissingAttribute},
        {"empty ApplicationName", withDecl(u"<Rule ApplicationName=\"\" RuleName=\"R\" />"), S::MissingAttribute},
        {"backslash in rule", withDecl(u"<Rule ApplicationName=\"App\" RuleName=\"a\\b\" />"), S::BadValue},
        {"backslash in app", withDecl(u"<Rule ApplicationName=\"..\\x\" RuleName=\"R\" />"), S::BadValue},
        {"no Rule element", withDecl(u"<RuleList />"), S::Failure},
        {"not XML", u"hello", S::Failure},
        {"empty", u"", S::Failure},
        {"unclosed", withDecl(u"<Rule ApplicationName=\"App\" RuleName=\"R\">"), S::Failure},
        {"10000 nested elements", deep, S::Failure},
        {"100000-character attribute", withDecl(u"<Rule ApplicationName=\"" + big + u"\" RuleName=\"R\" />"), S::Done},
        // A lone surrogate reads as U+FFFD.
        {"lone surrogate", withDecl(u"<Rule ApplicationName=\"\xD800\" RuleName=\"R\" />"), S::Done},
        {"entity reference", u"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Rule ApplicationName=\"&e;\" RuleName=\"R\" />", S::Failure},
    };
    // Each row gets a fresh record, so nothing from an earlier row can pass for a result.
    for (const auto& c : cases) {
        SlpRuleRecord r;
        EXPECT_EQ(parseRule(*doc_, c.text, r), c.want) << c.what;
    }
    SlpRuleRecord r;
    // Refers to the first row by index, so the full rule has to stay at the top of the table.
    ASSERT_EQ(parseRule(*doc_, cases[0].text, r), S::Done);
    EXPECT_EQ(r, (SlpRuleRecord{u"App", u"R", SlpRuleKind::Boolean, u"BOOLEAN", u"TRUE", u"why"}));
    // The type is matched with its case: "boolean" is a rule of kind Other, and the parse still
    // succeeds.
    ASSERT_EQ(parseRule(*doc_, withDecl(u"<Rule ApplicationName=\"A\" RuleName=\"R\" RuleType=\"boolean\" />"), r), S::Done);
    EXPECT_EQ(r.kind, SlpRuleKind::Other);
    // The same record held the reason "why" from the parse before, so this also shows that a parse
    // clears an attribute the new text lacks.
    EXPECT_FALSE(r.reason.has_value());
    ASSERT_EQ(parseRule(*doc_, withDecl(u"<Rule ApplicationName=\"" + big + u"\" RuleName=\"R\" />"), r), S::Done);
    // Guards against silent truncation: all 100000 characters must arrive, not just a Done.
    EXPECT_EQ(r.application.size(), big.size());
}

TEST_F(StatLampXml, ListsSkipOtherChildrenAndStopAtTheFirstBadOne) {
    // The count is what the caller's list holds afterwards. In the row whose second rule has no
    // name the first rule is good, yet the count is 0: a failing list gives back no partial
    // result.
    const struct {
        const char* what;
        std::u16string text;
        SlpStatus want;
        std::size_t count;
    } rules[] = {
        {"two rules among others",
         withDecl(u"<RuleList><Rule ApplicationName=\"A\" RuleName=\"1\" RuleType=\"BOOLEAN\"/>text<Other/>"
                  u"<Rule ApplicationName=\"SystemLight\" RuleName=\"Off\" RuleType=\"StateChange\"/></RuleList>"),
         S::Done, 2},
        {"no children", withDecl(u"<RuleList></RuleList>"), S::EmptyList, 0},
        {"only other children", withDecl(u"<RuleList><State/></RuleList>"), S::EmptyList, 0},
        {"second rule without name",
         withDecl(u"<RuleList><Rule ApplicationName=\"A\" RuleName=\"1\"/><Rule ApplicationName=\"A\"/></RuleList>"),
         S::MissingAttribute, 0},
        {"list nested", withDecl(u"<a><RuleList><Rule ApplicationName=\"A\" RuleName=\"1\"/></RuleList></a>"), S::Done, 1},
    };
    for (const auto& c : rules) {
        std::vector<SlpRuleRecord> list;
        EXPECT_EQ(parseRuleList(*doc_, c.text, list), c.want) << c.what;
        EXPECT_EQ(list.size(), c.count) << c.what;
    }
    // LightValue "x" is accepted in the first row, so the parser asks for the attribute but does
    // not require a number.
    const struct {
        const char* what;
        std::u16string text;
        SlpStatus want;
    } states[] = {
        {"two states", withDecl(u"<StateList><State StateName=\"Off\" LightValue=\"0\"/><State StateName=\"On\" LightValue=\"x\"/></StateList>"), S::Done},
        {"no LightValue", withDecl(u"<StateList><State StateName=\"Off\"/></StateList>"), S::MissingAttribute},
        {"backslash", withDecl(u"<StateList><State StateName=\"O\\ff\" LightValue=\"0\"/></StateList>"), S::BadValue},
        {"empty", withDecl(u"<StateList/>"), S::EmptyList},
        {"no StateList", withDecl(u"<RuleList/>"), S::Failure},
    };
    for (const auto& c : states) {
        std::vector<SlpStateRecord> list;
        EXPECT_EQ(parseStateList(*doc_, c.text, list), c.want) << c.what;
    }
}

TEST_F(StatLampXml, GeneratedTextsHaveTheirExactForm) {
    // This form lists what can be chosen and has no Value attribute, whereas the ordered form
    // below carries one for each entry.
    EXPECT_EQ(availableRulesXml({rule(u"App", u"A")}),
              withDecl(u"<RuleList><Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\" /></RuleList>"));
    // A state is written as a Rule too: its name becomes RuleName, its light becomes Value, and
    // the application SystemLight with type StateChange marks it as a state.
    EXPECT_EQ(orderedListXml({state(u"Off", u"0"), rule(u"App", u"A", u"TRUE")}),
              withDecl(u"<RuleList><Rule ApplicationName=\"SystemLight\" RuleName=\"Off\" RuleType=\"StateChange\" "
                       u"Value=\"0\" /><Rule ApplicationName=\"App\" RuleName=\"A\" RuleType=\"BOOLEAN\" Value=\"TRUE\" "
                       u"/></RuleList>"));
    EXPECT_EQ(stateListXml({{u"Busy", u"5"}}), withDecl(u"<StateList><State StateName=\"Busy\" LightValue=\"5\" /></StateList>"));
    // An empty list is written as an opening and a closing tag, not as one self-closed element,
    // and parsing it answers EmptyList.
    EXPECT_EQ(availableRulesXml({}), withDecl(u"<RuleList></RuleList>"));
}

// Every generated text, special characters included, is well-formed to
// xmllint when read as the UTF-16 it declares, and parses back unchanged.
TEST_F(StatLampXml, GeneratedTextsPassAnOutsideParserAndParseBack) {
    TVR_REQUIRE_PROGRAMS("xmllint");
    // Quotes, ampersand and angle brackets need escaping in an attribute. Tab, line feed and
    // carriage return are the harder part: an XML parser turns them into spaces when they stand
    // there literally, so they only survive as character references.
    const std::u16string odd = u"a\"b&c<d>e'f \x00E9\x20AC\n\t\r";
    const std::vector<SlpRuleRecord> ordered = {state(odd, u"5"), rule(odd, u"R" + odd, u"TRUE")};
    const std::vector<SlpStateRecord> states = {{odd, u"7"}, {u"Plain", u"0"}};
    // The order matters below, where texts[1] is parsed back as the ordered list and texts[2] as
    // the state list.
    const std::u16string texts[] = {availableRulesXml(ordered), orderedListXml(ordered), stateListXml(states),
                                    stateListXml({})};
    const auto file = std::filesystem::path(root_.path()) / "generated.xml";
    for (const auto& t : texts) {
        {
            // The inner block closes the stream, and so flushes it, before xmllint opens the file.
            // Binary mode keeps the line-feed bytes from being translated.
            std::ofstream out(file, std::ios::binary);
            for (char16_t c : t) {
                // Low byte first, which makes the file UTF-16 little-endian whatever the byte
                // order of the host: U+20AC is written as AC 20.
                out.put(static_cast<char>(c & 0xFF));
                out.put(static_cast<char>(c >> 8));
            }
        }
        EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << str::toUtf8(t);
    }
    std::vector<SlpRuleRecord> back;
    ASSERT_EQ(parseRuleList(*doc_, texts[1], back), S::Done);
    ASSERT_EQ(back.size(), 2u);
    // A state comes back as a rule record with the state's name in the rule field; its application
    // is the fixed one, so the odd text is looked for here.
    EXPECT_EQ(back[0].rule, odd);
    EXPECT_EQ(back[1].application, odd);
    EXPECT_EQ(back[1].value, u"TRUE");
    std::vector<SlpStateRecord> backStates;
    ASSERT_EQ(parseStateList(*doc_, texts[2], backStates), S::Done);
    EXPECT_EQ(backStates, states);
}

}  // namespace
}  // namespace tvr::statuslight::test
