// The registration table: its edge cases, and random adds, removes and
// lookups against a std::map with the same order.
#include "tvr_SnmpMibTree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

// The tests fill small registration tables and compare the status, OID and handler of each Result
// with what is expected. Status 0 is success, 2 means nothing was found, and 3 means the OID was
// already registered. Handlers are plain integers cast to pointers: the tests compare them and do
// not dereference them, so a small number is enough to tell entries apart. The last test runs the
// same random operations on a table and on a reference model, whose state must stay in step from
// one operation to the next.
tvr_SnmpOID oid(const char16_t* text) { return tvr_SnmpOID(text); }
void* handler(std::uintptr_t n) { return reinterpret_cast<void*>(n); }
std::u16string text(const tvr_SnmpOID& o) { return o.toString().get(); }

// A refused add hands back an empty Result, with a null handler and an OID of no sub-ids. The
// entry from the first add keeps its handler, so adding is not a way to change one.
TEST(MibTree, AddingTwiceKeepsOneEntry) {
    tvr_SnmpMibTree tree;
    EXPECT_EQ(tree.add(oid(u"1.3.6.1.4"), handler(1)).status, 0);
    const auto again = tree.add(oid(u"1.3.6.1.4"), handler(2));
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.handler, nullptr);
    EXPECT_EQ(again.oid.countSubIDs(), 0);
    EXPECT_EQ(tree.getCount(), 1);
    EXPECT_EQ(tree.get(oid(u"1.3.6.1.4")).handler, handler(1));
}

// The two entries are added in descending order, so the expected answers hold only if the table
// sorts by OID and does not keep the order of insertion.
TEST(MibTree, LookupsFollowTheOidOrder) {
    tvr_SnmpMibTree tree;
    tree.add(oid(u"1.3.6.1.4"), handler(4));
    tree.add(oid(u"1.3.6.1.2"), handler(2));
    struct Case {
        const char* op;
        const char16_t* in;
        int status;
        const char16_t* out;
    };
    const Case cases[] = {
        {"next", u"1.3.6.1.2", 0, u"1.3.6.1.4"},     {"next", u"1.3.6.1.2.5", 0, u"1.3.6.1.4"},
        {"next", u"1.3.6.1.4", 2, u""},              {"next", u"1", 0, u"1.3.6.1.2"},
        {"base", u"1.3.6.1.4.7.0", 0, u"1.3.6.1.4"}, {"base", u"1.3.6.1.3", 2, u""},
        {"base", u"1.3.6.1.2", 0, u"1.3.6.1.2"},     {"base", u"1.3.6.1", 2, u""},
        {"prev", u"1.3.6.1.3", 0, u"1.3.6.1.2"},     {"prev", u"1.3.6.1.1", 2, u""},
        {"prev", u"1.3.6.1.4", 0, u"1.3.6.1.4"},     {"get", u"1.3.6.1.3", 2, u""},
    };
    for (const auto& c : cases) {
        const std::string op = c.op;
        // An op other than "next", "base" or "prev" falls through to get, so a misspelt row would
        // test the exact lookup.
        const tvr_SnmpMibTree::Result r = op == "next"   ? tree.getNext(oid(c.in))
                                          : op == "base" ? tree.getBaseOID(oid(c.in))
                                          : op == "prev" ? tree.getPreviousToNext(oid(c.in))
                                                         : tree.get(oid(c.in));
        EXPECT_EQ(r.status, c.status) << c.op;
        EXPECT_EQ(text(r.oid), std::u16string(c.out)) << c.op;
        // The handler is null exactly when the status is not 0, so a caller may test either one.
        EXPECT_EQ(r.handler == nullptr, c.status != 0) << c.op;
    }
}

// In OID order 1.3.6.1.2.9 stands directly before 1.3.6.1.2.10 but is no prefix of it. The lookup
// therefore cannot stop at the preceding entry and has to go on to the shorter 1.3.6.1.2.
TEST(MibTree, TheBaseIsTheLongestRegisteredPrefix) {
    tvr_SnmpMibTree tree;
    tree.add(oid(u"1.3.6.1.2"), handler(1));
    tree.add(oid(u"1.3.6.1.2.9"), handler(2));
    EXPECT_EQ(text(tree.getBaseOID(oid(u"1.3.6.1.2.9.1")).oid), u"1.3.6.1.2.9");
    EXPECT_EQ(text(tree.getBaseOID(oid(u"1.3.6.1.2.10")).oid), u"1.3.6.1.2");
    EXPECT_EQ(tree.getBaseOID(oid(u"1.3.6.1.2.10")).handler, handler(1));
}

TEST(MibTree, GrowsByItsStepAndReplaceKeepsTheOid) {
    tvr_SnmpMibTree tree;
    // The last two sub-ids are the units and the tens of i, which makes 32 distinct OIDs: i = 31
    // gives 1.3.1.3. A repeat would be refused and leave the table one entry short of full.
    for (int i = 0; i < 32; ++i) tree.add(oid((u"1.3." + std::u16string(1, char16_t(u'0' + i % 10)) + u"." +
                                                std::u16string(1, char16_t(u'0' + i / 10)))
                                                   .c_str()),
                                            handler(1));
    EXPECT_EQ(tree.getCapacity(), 32u);
    // The 33rd entry no longer fits into 32 places, so the capacity grows by one step of 32.
    tree.add(oid(u"1.4"), handler(1));
    EXPECT_EQ(tree.getCapacity(), 64u);
    EXPECT_EQ(tree.getCount(), 33);
    // A replace returns the entry as it was, which is how the caller gets the old handler back. It
    // does not insert: for the unregistered 1.5 it reports 2.
    const auto old = tree.replace(oid(u"1.4"), handler(9));
    EXPECT_EQ(old.handler, handler(1));
    EXPECT_EQ(tree.get(oid(u"1.4")).handler, handler(9));
    EXPECT_EQ(tree.replace(oid(u"1.5"), handler(9)).status, 2);
    // With zero for both sizes the table must still grow, here by one place for each add.
    tvr_SnmpMibTree tiny(0, 0);
    tiny.add(oid(u"1"), handler(1));
    tiny.add(oid(u"2"), handler(1));
    EXPECT_EQ(tiny.getCapacity(), 2u);
}

TEST(MibTree, RandomOperationsAgreeWithAnOrderedMap) {
    // The model has to sort by the same comparison as the table; otherwise upper_bound would not
    // predict getNext.
    struct Less {
        bool operator()(const tvr_SnmpOID& a, const tvr_SnmpOID& b) const { return tvr_SnmpOID::compare(&a, &b) < 0; }
    };
    // Short OIDs, and long ones around the sub-ids an entry keeps in itself
    // (they share a fixed first part, so the search must compare past it).
    struct Lengths {
        // The first `fixed` sub-ids are 7 in each OID. Lengths run from `least` to `least + spread
        // - 1`, so {0, 1, 5} gives 1 to 5 sub-ids and {8, 9, 7} gives 9 to 15.
        int fixed;
        int least;
        int spread;
    };
    for (const Lengths lengths : {Lengths{0, 1, 5}, Lengths{8, 9, 7}}) {
        SCOPED_TRACE(lengths.least);
        std::map<tvr_SnmpOID, std::uintptr_t, Less> model;
        // Small sizes in place of the defaults make the table outgrow its storage early and often.
        tvr_SnmpMibTree tree(4, 3);
        // The fixed seed makes a failing step come back at the same number in the next run.
        std::mt19937 rng(56);
        tvr_SnmpMibTree::Result kept;
        auto randomOid = [&] {
            std::vector<ULONG> ids(lengths.least + rng() % lengths.spread);
            // Few distinct sub-ids, so that prefixes and repeats are common;
            // one large value to exercise the unsigned order.
            for (std::size_t i = 0; i < ids.size(); ++i)
                ids[i] = static_cast<int>(i) < lengths.fixed ? 7 : rng() % 7 == 0 ? 0xFFFFFFF0u : rng() % 3;
            tvr_SnmpOID o;
            o.setValue(static_cast<int>(ids.size()), ids.data());
            return o;
        };
        for (int step = 0; step < 20000; ++step) {
            const tvr_SnmpOID o = randomOid();
            // Values 2 and 3 both mean a lookup, so about half of the steps query the table and a
            // quarter each add and remove.
            const int op = static_cast<int>(rng() % 4);
            if (op == 0) {
                // Counting from 1 keeps the handler from being null, which would look like a
                // failed Result.
                const auto h = static_cast<std::uintptr_t>(step + 1);
                // Like add, emplace leaves an existing entry alone, so after a duplicate both
                // sides still hold the first handler.
                const bool fresh = model.emplace(o, h).second;
                ASSERT_EQ(tree.add(o, handler(h)).status, fresh ? 0 : 3);
            } else if (op == 1) {
                const bool had = model.erase(o) == 1;
                ASSERT_EQ(tree.remove(o).status, had ? 0 : 2);
            } else {
                // The first key greater than o is what getNext must return, whether or not o
                // itself is stored.
                auto it = model.upper_bound(o);
                const auto r = tree.getNext(o);
                // The kept result answers the same, whatever it held before.
                ASSERT_EQ(tree.getNext(o, kept), r.status);
                ASSERT_EQ(kept.status, r.status);
                ASSERT_EQ(kept.handler, r.handler);
                ASSERT_EQ(tvr_SnmpOID::compare(kept.oid, r.oid), 0);
                if (it == model.end()) {
                    ASSERT_EQ(r.status, 2);
                } else {
                    ASSERT_EQ(r.status, 0);
                    ASSERT_EQ(tvr_SnmpOID::compare(r.oid, it->first), 0);
                    ASSERT_EQ(r.handler, handler(it->second));
                    // Asked about its own OID, it moves on to the next entry.
                    ASSERT_EQ(tree.getNext(kept.oid, kept), std::next(it) == model.end() ? 2 : 0);
                }
                // The base: the longest stored prefix of the OID.
                const tvr_SnmpOID* expected = nullptr;
                // The reference answer comes from a plain scan: among the stored keys that o lies
                // under, the one with the most sub-ids wins. An exact match counts as its own
                // base.
                for (const auto& [k, v] : model)
                    if (o.inFamily(k) && (expected == nullptr || k.countSubIDs() > expected->countSubIDs()))
                        expected = &k;
                const auto b = tree.getBaseOID(o);
                ASSERT_EQ(b.status, expected != nullptr ? 0 : 2);
                if (expected != nullptr) {
                    ASSERT_EQ(tvr_SnmpOID::compare(b.oid, *expected), 0);
                }
            }
            // Checked after each step, so a count that drifts is caught at the operation that
            // caused it.
            ASSERT_EQ(tree.getCount(), static_cast<int>(model.size()));
        }
    }
}

}  // namespace
