// The list template: the built-in cursor across inserts and removals,
// positions, Enumerations beside it, and cursors whose nodes or list went.
#include "snmp_test_support.h"

#include "tvr_LinkList.h"

#include <memory>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

using List = tvr_LinkList<const char*>;

std::string all(const List& list) {
    std::string out;
    List::Enumeration e(list);
    while (e.hasMoreElements()) out += e.nextElement();
    return out;
}

TEST(SnmpLinkList, RemovingDuringAWalkKeepsTheWalkOnTrack) {
    List list;
    list.append("a");
    list.append("b");
    list.append("c");
    list.reset();
    EXPECT_STREQ(list.currentElement(), "a");
    list.remove();
    EXPECT_STREQ(list.currentElement(), "b");
    EXPECT_EQ(list.getCount(), 2);
    EXPECT_RAISES_WITH_LINE(TVRLIST_E_INVALID_NODE, TVRLIST_LOG_CODE,
                            "Exception: tvr_LinkList<T>::getElementAt - Invalid node\n", list.getElementAt(2));
    EXPECT_STREQ(list.getElementAt(1), "c");

    // Removing the last element moves the tail back: append goes after "b".
    EXPECT_STREQ(list.currentElement(), "c");
    list.remove();
    list.append("d");
    EXPECT_EQ(all(list), "bd");
    EXPECT_STREQ(list.currentElement(), "d");
    EXPECT_FALSE(list.hasMoreElements());
    EXPECT_RAISES_WITH_LINE(TVRLIST_E_INVALID_NODE, TVRLIST_LOG_CODE,
                            "Exception: tvr_LinkList<T>::currentElement - Invalid node\n", list.currentElement());

    // Every element removed in one walk.
    list.reset();
    while (list.hasMoreElements()) {
        list.currentElement();
        list.remove();
    }
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(all(list), "");
    EXPECT_RAISES_WITH_LINE(TVRLIST_E_INVALID_NODE, TVRLIST_LOG_CODE,
                            "Exception: tvr_LinkList<T>::remove - Invalid node\n", list.remove());
    list.append("e");  // the tail is the head again
    EXPECT_EQ(all(list), "e");
}

TEST(SnmpLinkList, InsertGoesBeforeTheCursor) {
    List list;
    list.insert("x");  // empty list, cursor on the head: first and tail
    EXPECT_EQ(list.getCount(), 1);
    list.append("y");
    EXPECT_EQ(all(list), "xy");
    list.insert("w");  // cursor still on the head: new first element
    EXPECT_EQ(all(list), "wxy");
    list.reset();
    list.currentElement();  // w
    list.currentElement();  // x
    list.insert("v");       // before x; the cursor stays on x
    EXPECT_EQ(all(list), "wvxy");
    EXPECT_STREQ(list.currentElement(), "y");
    list.insert("u");  // before the tail
    list.append("z");
    EXPECT_EQ(all(list), "wvxuyz");
    EXPECT_EQ(list.getCount(), 6);
    for (int i : {-1, 6}) EXPECT_RAISES(TVRLIST_E_INVALID_NODE, list.getElementAt(i));
}

TEST(SnmpLinkList, EnumerationsSurviveRemovalsAndTheirList) {
    auto list = std::make_unique<List>();
    for (const char* s : {"a", "b", "c", "d"}) list->append(s);
    List::Enumeration first(*list);
    List::Enumeration second(*list);
    EXPECT_STREQ(first.nextElement(), "a");
    EXPECT_STREQ(first.nextElement(), "b");
    EXPECT_STREQ(second.nextElement(), "a");
    List::Enumeration copy(first);  // on "b" too

    // Removing the node an Enumeration stands on moves it back one node.
    list->reset();
    list->currentElement();
    list->currentElement();  // b
    list->remove();
    EXPECT_STREQ(first.nextElement(), "c");
    EXPECT_STREQ(copy.nextElement(), "c");
    EXPECT_STREQ(second.nextElement(), "c");

    list->reset();
    list->currentElement();  // a
    list->remove();
    List::Enumeration assigned(*list);
    assigned = second;
    EXPECT_STREQ(assigned.nextElement(), "d");

    // The list goes: every Enumeration reports the end and refuses to go on.
    list.reset();
    EXPECT_FALSE(first.hasMoreElements());
    EXPECT_FALSE(assigned.hasMoreElements());
    EXPECT_RAISES_WITH_LINE(TVRLIST_E_INVALID_NODE, TVRLIST_LOG_CODE,
                            "Exception: tvr_LinkList class Enumeration - Invalid node\n", first.nextElement());
    List::Enumeration late(copy);
    EXPECT_FALSE(late.hasMoreElements());
}

TEST(SnmpLinkList, CursorUsedAfterTheListWasEmptied) {
    List list;
    for (const char* s : {"a", "b", "c"}) list.append(s);
    List::Enumeration walk(list);
    walk.nextElement();
    walk.nextElement();  // on b
    list.reset();
    while (list.hasMoreElements()) {
        list.currentElement();
        list.remove();
    }
    EXPECT_FALSE(walk.hasMoreElements());  // back on the head, which has no next node
    EXPECT_RAISES(TVRLIST_E_INVALID_NODE, walk.nextElement());
    EXPECT_RAISES(TVRLIST_E_INVALID_NODE, list.currentElement());
    list.append("n");  // and the walk goes on over what is added
    EXPECT_STREQ(walk.nextElement(), "n");
}

// Nodes come in blocks and removed ones are used again: a list that grows
// over several blocks, is churned and emptied keeps its order and its
// cursors right.
TEST(SnmpLinkList, NodesReusedAcrossBlocksKeepOrderAndCursors) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back(std::to_string(i) + ",");
    List list;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        list.append(names[static_cast<std::size_t>(i)].c_str());
        expected += names[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(all(list), expected);

    // Take every other element out, then add as many again: the freed nodes
    // hold the new ones at the end.
    list.reset();
    bool drop = true;
    while (list.hasMoreElements()) {
        list.currentElement();
        if (drop) list.remove();
        drop = !drop;
    }
    expected.clear();
    for (int i = 1; i < 200; i += 2) expected += names[static_cast<std::size_t>(i)];
    for (int i = 200; i < 300; ++i) {
        list.append(names[static_cast<std::size_t>(i)].c_str());
        expected += names[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(list.getCount(), 200);
    EXPECT_EQ(all(list), expected);

    // removeAll: empty, every cursor back on the head, and usable again.
    List::Enumeration walk(list);
    walk.nextElement();
    list.reset();
    list.currentElement();
    list.removeAll();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_FALSE(walk.hasMoreElements());
    EXPECT_FALSE(list.hasMoreElements());
    EXPECT_RAISES(TVRLIST_E_INVALID_NODE, list.remove());
    list.append("x");
    list.reset();
    list.insert("w");
    EXPECT_EQ(all(list), "wx");
    EXPECT_STREQ(walk.nextElement(), "w");
}

TEST(SnmpLinkList, ElementsAreNeverDeletedByTheList) {
    std::vector<std::unique_ptr<int>> owned;
    {
        tvr_LinkList<int*> list;
        for (int i = 0; i < 3; ++i) {
            owned.push_back(std::make_unique<int>(i));
            list.append(owned.back().get());
        }
        list.getElementAt(1) = owned[2].get();  // a reference into the node
        EXPECT_EQ(*list.getElementAt(1), 2);
    }
    EXPECT_EQ(*owned[1], 1);
}

}  // namespace
}  // namespace tvr::snmp::test
