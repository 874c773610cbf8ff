// The rule store in the registry: what each operation writes and answers,
// and that failing operations leave the stored lists as they were.
#include "store_fixture.h"

namespace tvr::statuslight::test {
namespace {

using S = SlpStatus;

// Runs the rule store's add, remove, store, read and load operations against registry keys and
// compares both the answered code and what the registry holds afterwards. Tests either build their
// content through the operations themselves, often with addBasics, or plant raw values with
// setText and setDword where the operations would not write such content. States and rules live
// under their own keys, and the ordered list refers to them by path, so a change to either shows
// up when the list is loaded. Refusals are checked by reading the store again after the failing
// call.
class RuleStore : public StoreFixture {
protected:
    // Two rules and two states, the ordered list [Off, A, Busy].
    void addBasics() {
        // Rule B is stored but left out of the ordered list, so tests can tell the available rules
        // from the ordered ones and have a valid rule to spare.
        ASSERT_EQ(AddRule(rule(u"App", u"A")), S::Done);
        ASSERT_EQ(AddRule(rule(u"App", u"B")), S::Done);
        ASSERT_EQ(StoreStateList({{u"Off", u"0"}, {u"Busy", u"5"}}), S::Done);
        // Comes last because each entry must already exist: an unknown rule or state is refused
        // with NoSuchRule. The states are given with an empty light, as the light is looked up
        // under States when the list is loaded.
        ASSERT_EQ(StoreOrderedList({state(u"Off", u""), rule(u"App", u"A"), state(u"Busy", u"")}), S::Done);
    }
    // Uses EXPECT because a gtest ASSERT can only stand in a function returning void. After a
    // failed load the caller still gets the vector, and its own comparison then reports the
    // difference.
    static std::vector<SlpRuleRecord> loaded() {
        std::vector<SlpRuleRecord> entries;
        EXPECT_EQ(LoadOrderedList(entries), S::Done);
        return entries;
    }
};

TEST_F(RuleStore, AddingWritesBooleanFalseAndASecondAddKeepsTheValue) {
    ASSERT_EQ(AddRule(rule(u"App", u"A")), S::Done);
    const auto key = slp(u"AvailableRules\\App\\A");
    EXPECT_EQ(text(key, u"Type"), u"BOOLEAN");
    EXPECT_EQ(text(key, u"Value"), u"FALSE");
    // The value is changed to TRUE behind the store's back, since a second add that wrote FALSE
    // again could not be noticed otherwise.
    ASSERT_EQ(setText(key, u"Value", u"TRUE"), 0);
    EXPECT_EQ(AddRule(rule(u"App", u"A")), S::RuleExists);
    EXPECT_EQ(text(key, u"Value"), u"TRUE");
}

TEST_F(RuleStore, RemovingAnswersSevenForWhatIsNotThereAndKeepsTheApplication) {
    ASSERT_EQ(AddRule(rule(u"App", u"A")), S::Done);
    // The rows run in order against one store and depend on it: the third removes App\A, so the
    // identical fourth finds nothing. A backslash would split the name into two registry keys,
    // hence BadValue and not NoSuchRule.
    const struct {
        SlpRuleRecord r;
        SlpStatus want;
    } cases[] = {{rule(u"Nobody", u"A"), S::NoSuchRule}, {rule(u"App", u"Z"), S::NoSuchRule},
                 {rule(u"App", u"A"), S::Done},          {rule(u"App", u"A"), S::NoSuchRule},
                 {rule(u"App", u"x\\y"), S::BadValue}};
    for (const auto& c : cases) EXPECT_EQ(RemoveRule(c.r), c.want) << str::toUtf8(c.r.application + u"/" + c.r.rule);
    std::vector<SlpRuleRecord> rules;
    // The App key is still there but has no rule below it, and that counts as an empty list just
    // as a missing AvailableRules key does.
    EXPECT_EQ(ReadAvailableRules(rules), S::EmptyList);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, slp(u"AvailableRules\\App").c_str(), 0, KEY_READ, &k), 0);
    RegCloseKey(k);
}

TEST_F(RuleStore, OrderedListRoundTripsWithFullKeyPaths) {
    addBasics();
    // Value names are positions counted from 0, so "1" is the second entry of [Off, A, Busy]. The
    // data is the whole key path, which tells a rule from a state.
    EXPECT_EQ(text(slp(u"OrderedRules"), u"1"), slp(u"AvailableRules\\App\\A"));
    EXPECT_EQ(text(slp(u"OrderedRules"), u"2"), slp(u"States\\Busy"));
    // The lights "0" and "5" were not in the list that addBasics stored; the load takes them from
    // the states' own keys.
    const std::vector<SlpRuleRecord> want = {state(u"Off", u"0"), rule(u"App", u"A"), state(u"Busy", u"5")};
    EXPECT_EQ(loaded(), want);
    std::vector<SlpRuleRecord> rules;
    ASSERT_EQ(ReadAvailableRules(rules), S::Done);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].rule, u"B");
    EXPECT_EQ(rules[1].type, u"BOOLEAN");
}

TEST_F(RuleStore, ARefusedOrderedListLeavesTheStoredOneUnchanged) {
    addBasics();
    // Names a rule that exists, so only its type can be the cause of the refusal.
    SlpRuleRecord other = rule(u"App", u"A");
    other.kind = SlpRuleKind::Other;
    other.type = u"NUMBER";
    const struct {
        const char* what;
        std::vector<SlpRuleRecord> list;
        SlpStatus want;
    } cases[] = {
        {"unknown rule last", {rule(u"App", u"A"), rule(u"App", u"Never")}, S::NoSuchRule},
        {"unknown state", {state(u"Gone", u"")}, S::NoSuchRule},
        {"unknown application", {rule(u"Other", u"A")}, S::NoSuchRule},
        {"other type", {rule(u"App", u"B"), other}, S::WrongType},
        {"backslash path", {rule(u"App\\A", u"..")}, S::NoSuchRule},
    };
    // One snapshot serves every row, because no row may change the list. Rows such as A followed
    // by an unknown rule start with a valid entry, so a store that wrote entries before checking
    // them all would fail the comparison.
    const auto before = loaded();
    for (const auto& c : cases) {
        EXPECT_EQ(StoreOrderedList(c.list), c.want) << c.what;
        EXPECT_EQ(loaded(), before) << c.what;
    }
}

TEST_F(RuleStore, AStateListReplacesEveryStateAndTheOrderedListNoLongerLoads) {
    addBasics();
    std::vector<SlpStateRecord> states;
    // Off and Busy disappear with this call, while the ordered list keeps its paths to them.
    // Loading it therefore answers Failure with no entries, not a shortened list.
    ASSERT_EQ(StoreStateList({{u"Done", u"255"}}), S::Done);
    ASSERT_EQ(ReadStateList(states), S::Done);
    EXPECT_EQ(states, (std::vector<SlpStateRecord>{{u"Done", u"255"}}));
    std::vector<SlpRuleRecord> entries;
    EXPECT_EQ(LoadOrderedList(entries), S::Failure);
    EXPECT_TRUE(entries.empty());
    // A state name that cannot be a key keeps the states as they were.
    EXPECT_EQ(StoreStateList({{u"Ok", u"1"}, {u"a\\b", u"2"}}), S::BadValue);
    // Ok came before the bad name in the refused list and still must not appear. The vector
    // already holds Done from the earlier read, so the comparison also requires ReadStateList to
    // replace its content and not append.
    ASSERT_EQ(ReadStateList(states), S::Done);
    EXPECT_EQ(states, (std::vector<SlpStateRecord>{{u"Done", u"255"}}));
}

TEST_F(RuleStore, MissingKeysGiveTen) {
    std::vector<SlpStateRecord> states;
    std::vector<SlpRuleRecord> rules;
    EXPECT_EQ(ReadStateList(states), S::EmptyList);
    EXPECT_EQ(ReadAvailableRules(rules), S::EmptyList);
    EXPECT_EQ(LoadOrderedList(rules), S::EmptyList);
    // The failed read left the vector empty, and an empty vector still gives a complete document.
    // The declaration is spelled out here instead of taken from the constant, which pins its exact
    // text.
    EXPECT_EQ(stateListXml(states), u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><StateList></StateList>");
}

// Values of the wrong type or shape under SLP fail the read with 1 and
// change nothing stored.
TEST_F(RuleStore, HostileRegistryContentFailsTheReadAndIsKept) {
    // The lambdas capture nothing, so they convert to plain function pointers. An ordered entry
    // named "7" fails because it is the only one, and with a count of 1 the only valid index is 0.
    const struct {
        const char* what;
        void (*plant)();
        SlpStatus (*read)();
    } cases[] = {
        {"Type as DWORD", [] { setDword(slp(u"AvailableRules\\App\\A"), u"Type", 1); },
         [] { std::vector<SlpRuleRecord> r; return ReadAvailableRules(r); }},
        {"Type too long", [] { setText(slp(u"AvailableRules\\App\\A"), u"Type", std::u16string(200, u'B')); },
         [] { std::vector<SlpRuleRecord> r; return ReadAvailableRules(r); }},
        {"Light as DWORD", [] { setDword(slp(u"States\\S"), u"Light", 5); },
         [] { std::vector<SlpStateRecord> r; return ReadStateList(r); }},
        {"Light too long", [] { setText(slp(u"States\\S"), u"Light", std::u16string(40, u'9')); },
         [] { std::vector<SlpStateRecord> r; return ReadStateList(r); }},
        {"entry name not a number", [] { setText(slp(u"OrderedRules"), u"x", slp(u"States\\S")); },
         [] { std::vector<SlpRuleRecord> r; return LoadOrderedList(r); }},
        {"entry index past the count", [] { setText(slp(u"OrderedRules"), u"7", slp(u"States\\S")); },
         [] { std::vector<SlpRuleRecord> r; return LoadOrderedList(r); }},
        {"entry as DWORD", [] { setDword(slp(u"OrderedRules"), u"0", 3); },
         [] { std::vector<SlpRuleRecord> r; return LoadOrderedList(r); }},
        {"entry path missing", [] { setText(slp(u"OrderedRules"), u"0", slp(u"States\\Nowhere")); },
         [] { std::vector<SlpRuleRecord> r; return LoadOrderedList(r); }},
        {"rule Value as DWORD",
         [] {
             // Type is valid here, so the DWORD Value alone makes the load fail.
             setText(slp(u"AvailableRules\\App\\A"), u"Type", u"BOOLEAN");
             setDword(slp(u"AvailableRules\\App\\A"), u"Value", 1);
             // The rule has to be in the ordered list, since this case reads it through
             // LoadOrderedList.
             setText(slp(u"OrderedRules"), u"0", slp(u"AvailableRules\\App\\A"));
         },
         [] { std::vector<SlpRuleRecord> r; return LoadOrderedList(r); }},
        {"rule of another type",
         [] {
             // Both values are well-formed strings; it is the type NUMBER that the load refuses.
             setText(slp(u"AvailableRules\\App\\A"), u"Type", u"NUMBER");
             setText(slp(u"AvailableRules\\App\\A"), u"Value", u"1");
             setText(slp(u"OrderedRules"), u"0", slp(u"AvailableRules\\App\\A"));
         },
         [] { std::vector<SlpRuleRecord> r; return LoadOrderedList(r); }},
    };
    for (const auto& c : cases) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, std::u16string(kSlpKeyPath).c_str());
        c.plant();
        EXPECT_EQ(c.read(), S::Failure) << c.what;
    }
    // A bad state list in the store cannot be restored, so it is not replaced.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, std::u16string(kSlpKeyPath).c_str());
    setDword(slp(u"States\\S"), u"Light", 5);
    // The new list is acceptable in itself, so the Failure comes from the stored state S, whose
    // Light is a DWORD.
    EXPECT_EQ(StoreStateList({{u"T", u"1"}}), S::Failure);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, slp(u"States\\S").c_str(), 0, KEY_READ, &k), 0);
    RegCloseKey(k);
}

}  // namespace
}  // namespace tvr::statuslight::test
