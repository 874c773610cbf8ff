// Bindings, PDUs, contexts and messages: flags, ownership in every order
// the classes allow (the sanitizer build finds any leak or double free),
// deep clones and the refusals of addVarBind.
#include "snmp_test_support.h"

#include "SnmpTypes.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

std::unique_ptr<tvr_SnmpOID> oid(const char16_t* t) { return std::make_unique<tvr_SnmpOID>(t); }

// The name goes in through the constructor and the value through a shortcut, so the binding is
// complete when it is handed over.
std::unique_ptr<tvr_SnmpVarBind> binding(const char16_t* name, LONG value) {
    auto b = std::make_unique<tvr_SnmpVarBind>(oid(name));
    b->bindInt32(value);
    return b;
}

// "name=value" of every binding of a PDU, in order.
std::vector<std::string> bindings(const tvr_SnmpPDU& pdu) {
    // Positions start at 1, so the loop runs up to and including the count. Each binding must have
    // a name, since getOID() is dereferenced unchecked; a missing value is shown as "-".
    std::vector<std::string> out;
    for (int i = 1; i <= pdu.getVarBindCount(); ++i) {
        const tvr_SnmpVarBind* b = pdu.getVarBind(i);
        out.push_back(text(b->getOID()->toString()) + "=" +
                      (b->getVar() ? text(b->getVar()->toString()) : std::string("-")));
    }
    return out;
}

using Strings = std::vector<std::string>;

// Follows the complete flag through both orders of giving name and value, and shows that valid and
// the error status are set by hand, independently of it.
TEST(SnmpVarBind, CompleteOnceNameAndValueAreGiven) {
    tvr_SnmpVarBind b(oid(u"1.3.6.1"));
    EXPECT_FALSE(b.isComplete());
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.getErrorStat(), 0);
    b.bindNull();
    EXPECT_TRUE(b.isComplete());
    // removeVar passes ownership to the caller and leaves the binding with a null value, so code
    // that relies on isComplete() alone must still check getVar() after a removal.
    auto value = b.removeVar();
    EXPECT_EQ(value->getType(), SNMP_TYPE_NULL);
    EXPECT_EQ(b.getVar(), nullptr);
    EXPECT_TRUE(b.isComplete());  // removing leaves the flag

    tvr_SnmpVarBind empty;
    EXPECT_FALSE(empty.isComplete());
    // The other order: the value comes first, and the flag turns true when the name follows.
    empty.bindCounter(3);
    EXPECT_FALSE(empty.isComplete());  // no name yet
    empty.setOID(oid(u"1.3"));
    EXPECT_TRUE(empty.isComplete());

    tvr_SnmpVarBind both(oid(u"1.3"), std::make_unique<tvr_SnmpGauge>(9u));
    EXPECT_TRUE(both.isComplete());
    // A null value given to the constructor counts as no value.
    EXPECT_FALSE(tvr_SnmpVarBind(oid(u"1.3"), nullptr).isComplete());

    // Handing a binding back its own value keeps it alive.
    tvr_SnmpVar* held = both.getVar();
    // For a moment the binding and the new unique_ptr both own the same object. setVar has to
    // notice that the pointer is the one it holds and must not delete it, or getVar() would return
    // a dangling pointer. The name gets the same treatment below, checked through its text.
    both.setVar(std::unique_ptr<tvr_SnmpVar>(held));
    EXPECT_EQ(both.getVar(), held);
    tvr_SnmpOID* name = both.getOID();
    both.setOID(std::unique_ptr<tvr_SnmpOID>(name));
    EXPECT_EQ(text(both.getOID()->toString()), "1.3");

    both.setValid();
    EXPECT_TRUE(both.isValid());
    both.setInvalid();
    EXPECT_FALSE(both.isValid());
    both.setErrorStat(SNMP_END_OF_MIB_VIEW);
    EXPECT_EQ(both.getErrorStat(), 130);
}

// Runs each shortcut over a binding that already has a value, checks the type and text that
// result, then shows that refused input leaves the old value in place.
TEST(SnmpVarBind, ValueShortcutsBindTheirTypes) {
    struct Case {
        // A plain function pointer suffices because none of the lambdas below captures anything.
        void (*bind)(tvr_SnmpVarBind&);
        BYTE type;
        std::string text;
    };
    const tvr_SnmpOID source(u"1.3.6.1.2.1");
    // A lambda may use a static variable without capturing it, which is how the row for bindOID
    // reaches the local source object. The pointer must be set before the rows run and is valid
    // while this test is running.
    static const tvr_SnmpOID* sourcePtr;
    sourcePtr = &source;
    // The octet string row binds 7 octets with a zero in the middle, and its text ends at that
    // zero: "pub". 100 time ticks are one second, shown as 1.00.
    const Case cases[] = {
        {[](tvr_SnmpVarBind& b) { b.bindInt32(-4); }, 2, "-4"},
        {[](tvr_SnmpVarBind& b) { b.bindTimeTicks(100); }, 67, "0:0:0:1.00"},
        {[](tvr_SnmpVarBind& b) { b.bindCounter(4294967295u); }, 65, "4294967295"},
        {[](tvr_SnmpVarBind& b) { b.bindGauge(12); }, 66, "12"},
        {[](tvr_SnmpVarBind& b) { b.bindNull(); }, 5, "NULL"},
        {[](tvr_SnmpVarBind& b) { b.bindIP(u"10.0.0.1"); }, 64, "10.0.0.1"},
        {[](tvr_SnmpVarBind& b) { b.bindOID(u"1.3.6.1.6.3.1.1.5.1"); }, 6, "1.3.6.1.6.3.1.1.5.1"},
        {[](tvr_SnmpVarBind& b) { b.bindOID(sourcePtr); }, 6, "1.3.6.1.2.1"},
        {[](tvr_SnmpVarBind& b) { b.bindOctStr(reinterpret_cast<const BYTE*>("pub\0lic"), 7); }, 4, "pub"},
    };
    for (const Case& c : cases) {
        tvr_SnmpVarBind b(oid(u"1.3"));
        b.bindInt32(1);  // replaced (and freed) by the shortcut
        c.bind(b);
        // ASSERT and not EXPECT, because the following lines dereference the value.
        ASSERT_NE(b.getVar(), nullptr) << c.text;
        EXPECT_EQ(b.getVar()->getType(), c.type) << c.text;
        EXPECT_EQ(text(b.getVar()->toString()), c.text);
    }
    tvr_SnmpVarBind b(oid(u"1.3"));
    b.bindOID(sourcePtr);
    EXPECT_NE(b.getVar(), sourcePtr);  // a copy is bound
    // A null source is ignored and the value bound before stays. The cast picks the overload,
    // since a bare nullptr would fit the text version as well.
    b.bindOID(static_cast<const tvr_SnmpOID*>(nullptr));
    EXPECT_EQ(text(b.getVar()->toString()), "1.3.6.1.2.1");
    // Both texts are refused before the held value is touched: the address has three parts, and
    // the OID has an empty sub-id. The last check finds the earlier OID still bound.
    EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, b.bindIP(u"1.2.3"));
    EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, b.bindOID(u"1..2"));
    EXPECT_EQ(text(b.getVar()->toString()), "1.3.6.1.2.1");
}

// Sets every piece of state a binding carries, the name's include flag among them, so that a field
// forgotten in clone shows up here.
TEST(SnmpVarBind, CloneIsDeep) {
    auto b = binding(u"1.3.6.1.4.1.32473.1", 42);
    b->getOID()->setInclude(true);
    b->setValid();
    b->setErrorStat(SNMP_NO_SUCH_INSTANCE);
    auto copy = b->clone();
    b.reset();  // the copy owns its own name and value
    EXPECT_EQ(text(copy->getOID()->toString()), "1.3.6.1.4.1.32473.1");
    EXPECT_TRUE(copy->getOID()->isIncluded());
    EXPECT_EQ(text(copy->getVar()->toString()), "42");
    EXPECT_TRUE(copy->isValid());
    EXPECT_TRUE(copy->isComplete());
    EXPECT_EQ(copy->getErrorStat(), 129);
    // A binding with neither name nor value can be cloned too, and the copy's name stays null.
    EXPECT_EQ(tvr_SnmpVarBind().clone()->getOID(), nullptr);
}

// A name given by sub-ids and a shortcut's value live in the binding
// itself: every way they leave it (move, move-assignment, clone, remove)
// must carry them out whole, for names that fit the object and longer ones,
// and for octet strings beyond what an octet string keeps in itself.
// A name written in place replaces the one held, wherever that one lives,
// and takes nothing of it along (sub-ids, include flag).
TEST(SnmpVarBind, NameWrittenInPlaceReplacesTheOneHeld) {
    // The in-place protocol has two steps: oidRoom() empties the name and returns space to write
    // sub-ids into, and keepOID(n) makes the first n of them the name.
    std::vector<ULONG> sixty(60, 9);
    // The include flag is set here so that the check after keepOID can tell whether the old name's
    // flag leaked into the new one.
    const auto heapName = [](tvr_SnmpVarBind& b) {
        auto name = oid(u"1.3.6.1.4.1.32473.99.98.97");
        name->setInclude(true);
        b.setOID(std::move(name));
    };
    // The three starting states are no name, an adopted name object, and sixty sub-ids given by
    // count and pointer. The last needs a capture, hence std::function.
    const std::function<void(tvr_SnmpVarBind&)> before[] = {
        [](tvr_SnmpVarBind&) {},
        heapName,
        [&](tvr_SnmpVarBind& b) { b.setOID(static_cast<int>(sixty.size()), sixty.data()); },
    };
    for (std::size_t i = 0; i < std::size(before); ++i) {
        tvr_SnmpVarBind b;
        before[i](b);
        // From this call on the old name is gone: the count is 0 and the binding is incomplete,
        // even before a sub-id is written. The span offers at least 20 places, and a writer must
        // stay within its size.
        const std::span<ULONG> room = b.oidRoom();
        ASSERT_GE(room.size(), 20u) << i;
        EXPECT_EQ(b.getOID()->countSubIDs(), 0) << i;
        EXPECT_FALSE(b.isComplete()) << i;
        room[0] = 1;
        room[1] = 3;
        // The largest 32-bit sub-id, to show that the full range survives.
        room[2] = 4294967295u;
        // The count is 3 because three places were filled; the rest of the room does not become
        // part of the name.
        b.keepOID(3);
        EXPECT_EQ(text(b.getOID()->toString()), "1.3.4294967295") << i;
        EXPECT_FALSE(b.getOID()->isIncluded()) << i;
        EXPECT_FALSE(b.isComplete()) << i;
        // The name alone did not complete the binding; the value now does, whichever state the
        // binding started from.
        b.bindNull();
        EXPECT_TRUE(b.isComplete()) << i;
        const auto copy = b.clone();
        EXPECT_EQ(text(copy->getOID()->toString()), "1.3.4294967295") << i;
    }
}

// Pairs every name length with every kind of value and sends each pair through move construction,
// move assignment, clone and removal. After each step the same check runs on the new holder, and
// the old holder is emptied, changed or destroyed, so a part still pointing into it would show.
TEST(SnmpVarBind, PartsKeptInTheBindingLeaveItWhole) {
    struct Value {
        void (*bind)(tvr_SnmpVarBind&);
        BYTE type;
        std::string text;
    };
    // 9876543 hundredths split into 1 day (8640000), 3 hours (1080000), 26 minutes (156000) and
    // 543 left over, which gives 1:3:26:5.43.
    const Value values[] = {
        {[](tvr_SnmpVarBind& b) { b.bindInt32(-7); }, 2, "-7"},
        {[](tvr_SnmpVarBind& b) { b.bindTimeTicks(9876543); }, 67, "1:3:26:5.43"},
        {[](tvr_SnmpVarBind& b) { b.bindCounter(4294967295u); }, 65, "4294967295"},
        {[](tvr_SnmpVarBind& b) { b.bindGauge(5); }, 66, "5"},
        {[](tvr_SnmpVarBind& b) { b.bindNull(); }, 5, "NULL"},
        {[](tvr_SnmpVarBind& b) { b.bindIP(u"255.255.255.255"); }, 64, "255.255.255.255"},
        {[](tvr_SnmpVarBind& b) { b.bindOctStr(reinterpret_cast<const BYTE*>("short"), 5); }, 4, "short"},
        {[](tvr_SnmpVarBind& b) {
             // The string ends with the lambda, so the later checks pass only if bindOctStr copied
             // the octets. Forty of them make this the long counterpart to the five of the row
             // above.
             const std::string s(40, 'x');
             b.bindOctStr(reinterpret_cast<const BYTE*>(s.data()), 40);
         },
         4, std::string(40, 'x')},
    };
    // 20 and 21 stand on either side of the least room the previous test asks of oidRoom(), with 2
    // and 60 well to each side.
    for (const int arcs : {2, 20, 21, 60}) {
        std::vector<ULONG> ids(static_cast<std::size_t>(arcs));
        std::string name;
        for (int i = 0; i < arcs; ++i) {
            // The sub-ids are all different (1, 1000, 2000 and so on), so one that is lost or out
            // of place changes the text. For two arcs the name is "1.1000".
            ids[static_cast<std::size_t>(i)] = i == 0 ? 1 : 1000u * static_cast<ULONG>(i);
            name += (i ? "." : "") + std::to_string(ids[static_cast<std::size_t>(i)]);
        }
        for (const Value& v : values) {
            const std::string label = std::to_string(arcs) + " arcs, " + v.text;
            // The ASSERT lines return from this lambda, not from the test, so a failure here is
            // reported and the next step still runs. The label and the step's name tell which
            // combination failed.
            const auto check = [&](const tvr_SnmpVarBind& b, const char* how) {
                ASSERT_NE(b.getOID(), nullptr) << label << ", " << how;
                ASSERT_NE(b.getVar(), nullptr) << label << ", " << how;
                EXPECT_EQ(text(b.getOID()->toString()), name) << label << ", " << how;
                EXPECT_EQ(b.getVar()->getType(), v.type) << label << ", " << how;
                EXPECT_EQ(text(b.getVar()->toString()), v.text) << label << ", " << how;
                EXPECT_TRUE(b.isComplete()) << label << ", " << how;
            };
            tvr_SnmpVarBind original;
            original.setOID(oid(u"1.3.9"));  // a name object, replaced by the sub-ids
            // The value object set here is there to be replaced: the shortcut run two lines below
            // has to free it before its own value takes over.
            original.setVar(std::make_unique<tvr_SnmpGauge>(1u));
            original.setOID(arcs, ids.data());
            v.bind(original);
            check(original, "bound");

            // A part kept inside the binding cannot be handed over by copying a pointer, since
            // that pointer would still lead into the old object. The checks ask for whole parts in
            // the new binding and null ones in the old.
            tvr_SnmpVarBind moved(std::move(original));
            check(moved, "moved");
            EXPECT_EQ(original.getOID(), nullptr);
            EXPECT_EQ(original.getVar(), nullptr);

            // The target already owns a name and a value, so move assignment has to release these
            // as well as take over the new parts.
            tvr_SnmpVarBind assigned(oid(u"1.3.8"), std::make_unique<tvr_SnmpInt32>(3));
            assigned = std::move(moved);
            check(assigned, "move-assigned");

            auto copy = assigned.clone();
            // Overwrites the source's name and value after cloning; a copy that shared storage
            // with it would change too.
            assigned.setOID(2, ids.data());  // the copy keeps its own parts
            assigned.bindInt32(0);
            check(*copy, "cloned");

            // Set before the removal so that the check at the end shows the flag leaving together
            // with the name.
            copy->getOID()->setInclude(true);
            // Removal hands out objects owned by the caller, also when the name or value was kept
            // inside the binding. The destruction of the binding below would otherwise leave them
            // dangling.
            std::unique_ptr<tvr_SnmpOID> removedName = copy->removeOID();
            std::unique_ptr<tvr_SnmpVar> removedValue = copy->removeVar();
            EXPECT_EQ(copy->getOID(), nullptr);
            EXPECT_EQ(copy->getVar(), nullptr);
            copy.reset();  // the removed parts do not depend on the binding
            EXPECT_EQ(text(removedName->toString()), name) << label;
            EXPECT_TRUE(removedName->isIncluded()) << label;
            EXPECT_EQ(removedValue->getType(), v.type) << label;
            EXPECT_EQ(text(removedValue->toString()), v.text) << label;
        }
    }
    // No sub-ids: an empty name, which still counts as a name.
    tvr_SnmpVarBind empty;
    // The value comes first, so completeness depends on the empty name alone. A null pointer is
    // acceptable with a count of 0.
    empty.bindNull();
    empty.setOID(0, nullptr);
    ASSERT_NE(empty.getOID(), nullptr);
    EXPECT_EQ(empty.getOID()->countSubIDs(), 0);
    EXPECT_TRUE(empty.isComplete());
}

// Follows a PDU's binding list from empty, through detaching, to a second list, and hands the
// detached one to another PDU. The plain fields are checked at the end.
TEST(SnmpPdu, BindingsByPositionAndDetachedLists) {
    tvr_SnmpRRPDU pdu;
    EXPECT_EQ(pdu.getVarBindCount(), 0);
    EXPECT_FALSE(pdu.isValid());
    EXPECT_EQ(pdu.getType(), 0);
    pdu.addVarBind(binding(u"1.3.6.1.2.1.1.1.0", 1));
    EXPECT_EQ(text(pdu.getVarBind(1)->getOID()->toString()), "1.3.6.1.2.1.1.1.0");
    // With one binding the single good position is 1. The positions just below, just above and
    // negative all raise the list's own error and log line.
    for (int position : {0, 2, -1}) {
        EXPECT_RAISES_WITH_LINE(TVRLIST_E_INVALID_NODE, TVRLIST_LOG_CODE,
                                "Exception: tvr_LinkList<T>::getElementAt - Invalid node\n", pdu.getVarBind(position));
    }
    // A null binding is dropped silently and the count stays at 1.
    pdu.addVarBind(nullptr);
    EXPECT_EQ(pdu.getVarBindCount(), 1);

    // The caller now owns the list and its bindings. The PDU has no list at all, yet
    // getVarBindCount() still answers 0, while getVarBind raises the same code as for a bad
    // position.
    tvr_VarBindListPtr list = pdu.removeVarBindList();
    EXPECT_EQ(list->getCount(), 1);
    EXPECT_EQ(pdu.getVarBindCount(), 0);
    EXPECT_EQ(pdu.getVarBindList(), nullptr);
    EXPECT_RAISES(TVRLIST_E_INVALID_NODE, pdu.getVarBind(1));
    pdu.addVarBind(binding(u"1.3.2", 2));  // a new list
    EXPECT_EQ(bindings(pdu), (Strings{"1.3.2=2"}));

    // A detached list goes, with its bindings, into another PDU.
    tvr_SnmpRRPDU adopted(std::move(list));
    EXPECT_EQ(bindings(adopted), (Strings{"1.3.6.1.2.1.1.1.0=1"}));

    pdu.setType(SNMP_PDU_SET);
    pdu.setValid();
    // The largest 32-bit value, to show that the id is kept unsigned and whole.
    pdu.setRRID(0xFFFFFFFFu);
    pdu.setErrStat(5);
    pdu.setErrIdx(1);
    EXPECT_EQ(pdu.getType(), 0xA3);
    EXPECT_TRUE(pdu.isValid());
    EXPECT_EQ(pdu.getRRID(), 0xFFFFFFFFu);
    EXPECT_EQ(pdu.getErrStat(), 5u);
    EXPECT_EQ(pdu.getErrIdx(), 1u);
}

// Fills each field with a different number, so that two fields swapped by clone would be noticed.
TEST(SnmpPdu, RequestCloneCopiesFieldsAndBindings) {
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(SNMP_PDU_RESPONSE);
    pdu->setValid();
    pdu->setRRID(77);
    pdu->setErrStat(2);
    pdu->setErrIdx(3);
    pdu->addVarBind(binding(u"1.3.1", 10));
    pdu->addVarBind(binding(u"1.3.2", 20));
    auto copy = pdu->clone();
    // The copy has bindings of its own: changing or deleting the source
    // leaves it alone.
    pdu->getVarBind(1)->bindInt32(99);
    pdu.reset();
    // clone() returns the base type; the cast succeeds only if the copy was made as the derived
    // class, and it is needed to reach the request's own fields.
    auto* rr = dynamic_cast<tvr_SnmpRRPDU*>(copy.get());
    ASSERT_NE(rr, nullptr);
    EXPECT_EQ(rr->getType(), 0xA2);
    EXPECT_TRUE(rr->isValid());
    EXPECT_EQ(rr->getRRID(), 77u);
    EXPECT_EQ(rr->getErrStat(), 2u);
    EXPECT_EQ(rr->getErrIdx(), 3u);
    EXPECT_EQ(bindings(*rr), (Strings{"1.3.1=10", "1.3.2=20"}));

    // The manager's pattern: clone, take the list off the copy, drop both.
    auto again = rr->clone();
    // The list must survive the PDU it came from: after removal the destructor of the copy has
    // nothing of it left to free.
    auto list = again->removeVarBindList();
    again.reset();
    EXPECT_EQ(list->getCount(), 2);
}

// Covers the trap's own parts, which are null until set, are replaced by a second set, and are
// copied by clone. The second half builds a notification from an OID and a ready list.
TEST(SnmpTrapPdu, OwnsEnterpriseStampAndAddress) {
    tvr_SnmpTrapPDU empty;
    EXPECT_EQ(empty.getIpAddress(), nullptr);
    EXPECT_EQ(empty.getTimeTicks(), nullptr);
    EXPECT_EQ(empty.getEnterprise(), nullptr);
    EXPECT_EQ(empty.getGenericTrap(), 0);
    EXPECT_EQ(empty.getVarBindCount(), 0);

    auto trap = std::make_unique<tvr_SnmpTrapPDU>(oid(u"1.3.6.1.4.1.32473"));
    trap->setType(SNMP_PDU_V1TRAP);
    trap->setGenericTrap(6);
    trap->setSpecificTrap(17);
    trap->setTimeTicks(std::make_unique<tvr_SnmpTimeTicks>(12345u));
    trap->setIpAddress(std::make_unique<tvr_SnmpIP>(u"10.0.0.9"));
    trap->setTimeTicks(std::make_unique<tvr_SnmpTimeTicks>(100u));  // the first is freed
    trap->addVarBind(binding(u"1.3.6.1.4.1.32473.2", 5));
    // Replaces the enterprise given to the constructor; the clone below must carry this later one.
    trap->setEnterprise(oid(u"1.3.6.1.4.1.32473.9"));

    // The getters return smart pointers, not raw ones. The address is asked for twice below and is
    // there both times, so reading it does not take it away from the trap.
    const auto stamp = trap->getTimeTicks();
    EXPECT_EQ(stamp->getValue(), 100u);
    EXPECT_EQ(text(trap->getIpAddress()->toString()), "10.0.0.9");
    EXPECT_NE(trap->getIpAddress().get(), nullptr);

    // The source is destroyed before the copy is read, so a stamp, address or enterprise shared
    // between the two would be used after it was freed.
    auto copy = trap->clone();
    trap.reset();
    auto* t = dynamic_cast<tvr_SnmpTrapPDU*>(copy.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getType(), 0xA7);
    EXPECT_EQ(t->getGenericTrap(), 6);
    EXPECT_EQ(t->getSpecificTrap(), 17);
    EXPECT_EQ(text(t->getEnterprise()->toString()), "1.3.6.1.4.1.32473.9");
    EXPECT_EQ(t->getTimeTicks()->getValue(), 100u);
    EXPECT_EQ(text(t->getIpAddress()->toString()), "10.0.0.9");
    EXPECT_EQ(bindings(*t), (Strings{"1.3.6.1.4.1.32473.2=5"}));

    // A notification: the trap OID and its adopted bindings.
    tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
    // append takes a raw pointer, so release() gives up ownership here and the list becomes
    // responsible for the binding. The list then moves into the trap as a whole.
    list->append(binding(u"1.3.6.1.2.1.1.3.0", 1).release());
    tvr_SnmpTrapPDU notification(oid(u"1.3.6.1.6.3.1.1.5.3"), std::move(list));
    EXPECT_EQ(notification.getVarBindCount(), 1);
    EXPECT_EQ(text(tvr_SnmpTrapPDU::getTrapOID()->toString()), "1.3.6.1.6.3.1.1.4.1.0");
    // getTrapOID() returns the address of one static object and no new copy, so callers must not
    // delete it.
    EXPECT_EQ(notification.getTrapOID(), &tvr_SnmpTrapPDU::m_SnmpTrapOID);
}

// Checks how a context stores octets: in place when the new value is shorter, one octet per
// character when it is given as text, and as length 0 for the different kinds of empty input.
TEST(SnmpContext, CommunityOctetsReuseTheirBuffer) {
    tvr_SnmpCommunityContext context(reinterpret_cast<const BYTE*>("0123456789"), 10);
    EXPECT_EQ(context.getLength(), 10u);
    // Comparing the address before and after shows that the shorter value went into the same
    // memory. A pointer taken from data() therefore sees the contents change when setValue is
    // called.
    const BYTE* before = context.data();
    context.setValue(reinterpret_cast<const BYTE*>("abc"), 3);
    EXPECT_EQ(context.data(), before);
    EXPECT_EQ(context.getLength(), 3u);
    int length = -1;
    auto bytes = context.getValue(&length);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(bytes.get(), "abc", 3), 0);

    // Six characters give six octets, and U+00E9 becomes the single octet E9, not the two octets
    // of UTF-8.
    tvr_SnmpCommunityContext text16(u"publ\u00e9c");
    EXPECT_EQ(text16.getLength(), 6u);
    EXPECT_EQ(text16.data()[4], 0xE9);
    // 14 characters do not fit the six octets held so far, so this is the growing case; null then
    // empties the name.
    text16.setCommunityName(u"private-longer");
    EXPECT_EQ(text16.getLength(), 14u);
    text16.setCommunityName(nullptr);
    EXPECT_EQ(text16.getLength(), 0u);

    tvr_SnmpCommunityContext empty;
    EXPECT_EQ(empty.getLength(), 0u);
    // Preset to a value that no length can have, so the 0 checked below must have been written by
    // getValue. The pointer returned is not null even for an empty context.
    length = -1;
    EXPECT_NE(empty.getValue(&length), nullptr);
    EXPECT_EQ(length, 0);
    // A negative length is treated as 0 and the octet given is not taken over.
    EXPECT_EQ(tvr_SnmpCommunityContext(reinterpret_cast<const BYTE*>("x"), -3).getLength(), 0u);

    // The source is changed after cloning; the copy still reports the three octets of "abc".
    auto copy = context.clone();
    context.setValue(reinterpret_cast<const BYTE*>("zz"), 2);
    EXPECT_EQ(copy->getLength(), 3u);
}

// Shows that a message has a context in every state tried here, a null one being replaced by an
// empty one, while its PDU may well be null.
TEST(SnmpMsg, NewMessagesAndTheirContexts) {
    tvr_SnmpMsg msg;
    ASSERT_TRUE(msg.hasContext());
    EXPECT_EQ(msg.getContext()->getLength(), 0u);
    EXPECT_EQ(msg.getPDU(), nullptr);
    EXPECT_EQ(msg.getVersion(), 0);
    EXPECT_FALSE(msg.isEncryptionRequired());

    msg.setContext(std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    EXPECT_EQ(msg.getContext()->getLength(), 6u);
    msg.setContext(nullptr);
    EXPECT_TRUE(msg.hasContext());
    EXPECT_EQ(msg.getContext()->getLength(), 0u);
    msg.addEmptyContext();
    EXPECT_TRUE(msg.hasContext());

    tvr_SnmpMsg withNull(std::make_unique<tvr_SnmpRRPDU>(), nullptr, 1);
    EXPECT_EQ(withNull.getContext()->getLength(), 0u);
    EXPECT_EQ(withNull.getVersion(), 1);

    // setPDU hands back the PDU it held.
    auto first = std::make_unique<tvr_SnmpRRPDU>();
    tvr_SnmpPDU* firstPtr = first.get();
    // Nothing was held before, so null comes back. The next call returns this same PDU, compared
    // by address, and with it the ownership.
    EXPECT_EQ(msg.setPDU(std::move(first)), nullptr);
    auto back = msg.setPDU(std::make_unique<tvr_SnmpTrapPDU>());
    EXPECT_EQ(back.get(), firstPtr);
    // The returned pointer is the trap PDU put in by the previous call. It is a temporary and is
    // destroyed at the end of the statement.
    EXPECT_EQ(msg.setPDU(nullptr)->getVarBindCount(), 0);
    EXPECT_EQ(msg.getPDU(), nullptr);
}

// Goes through the overloads for numbers, texts, octets and ready bindings, then compares the
// names, values and types in the order they were added.
TEST(SnmpMsg, AddVarBindFormsBindTheirTypes) {
    tvr_SnmpMsg msg;
    // The message has no PDU yet, so this call creates one: a request PDU of type GETNEXT. A
    // caller who wants another type has to set it.
    msg.addVarBind(u"1.3.6.1.2.1.1.7.0", SNMP_TYPE_INTEGER, 72);
    ASSERT_NE(msg.getPDU(), nullptr);
    EXPECT_EQ(msg.getPDU()->getType(), SNMP_PDU_GETNEXT);
    EXPECT_NE(dynamic_cast<tvr_SnmpRRPDU*>(msg.getPDU()), nullptr);
    EXPECT_TRUE(msg.getPDU()->getVarBind(1)->isComplete());

    msg.addVarBind(u"1.3.1", SNMP_TYPE_COUNTER, 4294967295u);
    msg.addVarBind(u"1.3.2", SNMP_TYPE_GAUGE, 0);
    msg.addVarBind(u"1.3.3", SNMP_TYPE_TIMETICKS, 9876543u);
    msg.addVarBind(u"1.3.4", SNMP_TYPE_OID, u"1.3.6.1.4.1.32473");
    msg.addVarBind(u"1.3.5", SNMP_TYPE_IPADDRESS, u"192.168.0.1");
    msg.addVarBind(u"1.3.6", SNMP_TYPE_OCTET_STRING, reinterpret_cast<const BYTE*>("device"), 6);
    msg.addVarBind(binding(u"1.3.7", -1));
    EXPECT_EQ(bindings(*msg.getPDU()),
              (Strings{"1.3.6.1.2.1.1.7.0=72", "1.3.1=4294967295", "1.3.2=0", "1.3.3=1:3:26:5.43",
                       "1.3.4=1.3.6.1.4.1.32473", "1.3.5=192.168.0.1", "1.3.6=device", "1.3.7=-1"}));
    // The types in the order of the calls above. They are compared as well as the texts because an
    // integer, a counter and a gauge of the same value read alike.
    const BYTE types[] = {2, 65, 66, 67, 6, 64, 4, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(msg.getPDU()->getVarBind(i + 1)->getVar()->getType(), types[i]);
}

// Each form accepts its own set of types: numbers cannot be bound as octet strings or null, text
// cannot be bound as an integer even when it reads "5", and octets cannot be bound as an OID.
// Malformed text raises a different code, from the constructor of the OID or address.
TEST(SnmpMsg, AddVarBindRefusesOtherTypesAndBadTexts) {
    struct Case {
        void (*add)(tvr_SnmpMsg&);
        DWORD code;
        const char* line;
    };
    const Case cases[] = {
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1.3", SNMP_TYPE_OCTET_STRING, 5u); }, SNMPTYPES_E_BAD_VAR_TYPE,
         "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_ulong) - Invalid Snmp variable type\n"},
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1.3", SNMP_TYPE_NULL, 0); }, SNMPTYPES_E_BAD_VAR_TYPE,
         "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_ulong) - Invalid Snmp variable type\n"},
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1.3", SNMP_TYPE_INTEGER, u"5"); }, SNMPTYPES_E_BAD_VAR_TYPE,
         "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_char) - Invalid Snmp variable type\n"},
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1.3", SNMP_TYPE_OID, reinterpret_cast<const BYTE*>("x"), 1); },
         SNMPTYPES_E_BAD_VAR_TYPE,
         "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_byte, tvr_int) - Invalid Snmp variable type\n"},
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1..3", SNMP_TYPE_INTEGER, 5); }, SNMPTYPES_E_BAD_TEXT,
         "Exception: tvr_SnmpOID::tvr_SnmpOID(tvr_char) - Invalid OID text\n"},
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1.3", SNMP_TYPE_IPADDRESS, u"1.2.3.400"); }, SNMPTYPES_E_BAD_TEXT,
         "Exception: tvr_SnmpIP::tvr_SnmpIP(tvr_char) - Invalid IP address text\n"},
        {[](tvr_SnmpMsg& m) { m.addVarBind(u"1.3", SNMP_TYPE_OID, u"1.3.x"); }, SNMPTYPES_E_BAD_TEXT,
         "Exception: tvr_SnmpOID::tvr_SnmpOID(tvr_char) - Invalid OID text\n"},
    };
    for (const Case& c : cases) {
        tvr_SnmpMsg msg;
        // One good binding goes in first, so the count of 1 afterwards shows both that the refused
        // one was not added and that the earlier one was not lost.
        msg.addVarBind(u"1.3.6", SNMP_TYPE_INTEGER, 1);
        EXPECT_RAISES_WITH_LINE(c.code, SNMPTYPES_LOG_CODE, c.line, c.add(msg));
        EXPECT_EQ(msg.getPDU()->getVarBindCount(), 1) << c.line;  // nothing appended
    }
}

// The source is built with version 1 and the clone reports 0, so a caller who needs the version
// has to set it on the copy.
TEST(SnmpMsg, CloneIsDeepAndVersionZero) {
    auto msg = std::make_unique<tvr_SnmpMsg>(std::make_unique<tvr_SnmpRRPDU>(),
                                             std::make_unique<tvr_SnmpCommunityContext>(u"public"), 1);
    msg->addVarBind(u"1.3.6.1.2.1.1.5.0", SNMP_TYPE_OCTET_STRING, reinterpret_cast<const BYTE*>("unit"), 4);
    auto copy = msg->clone();
    msg.reset();
    EXPECT_EQ(copy->getVersion(), 0);
    EXPECT_FALSE(copy->isEncryptionRequired());
    EXPECT_EQ(copy->getContext()->getLength(), 6u);
    EXPECT_EQ(bindings(*copy->getPDU()), (Strings{"1.3.6.1.2.1.1.5.0=unit"}));

    // Without a PDU the clone has none either, but it still has a context.
    tvr_SnmpMsg bare;
    auto bareCopy = bare.clone();
    EXPECT_EQ(bareCopy->getPDU(), nullptr);
    EXPECT_TRUE(bareCopy->hasContext());
}

// Ownership in every order: objects built, cloned, adopted, detached,
// moved and destroyed; under the sanitizer build any leak, double free or
// use after free fails this test.
TEST(SnmpOwnership, EveryOrderOfAdoptionAndRelease) {
    // Builds a fresh set of objects for each order. Whatever an order leaves behind is destroyed
    // at the end of the loop body, in reverse order of declaration, so those final releases are
    // tested too.
    for (int order = 0; order < 6; ++order) {
        auto msg = std::make_unique<tvr_SnmpMsg>();
        for (int i = 0; i < 3; ++i) msg->addVarBind(binding(u"1.3.6.1.4.1.32473.1", i));
        auto trap = std::make_unique<tvr_SnmpTrapPDU>(oid(u"1.3.6.1.4.1.32473"));
        trap->setTimeTicks(std::make_unique<tvr_SnmpTimeTicks>(1u));
        trap->setIpAddress(std::make_unique<tvr_SnmpIP>(u"127.0.0.1"));
        trap->addVarBind(binding(u"1.3.9", 9));
        auto msgCopy = msg->clone();
        auto trapCopy = trap->clone();

        switch (order) {
        case 0: {  // the request's list moves into the trap's clone's place
            auto list = msg->getPDU()->removeVarBindList();
            auto adopted = std::make_unique<tvr_SnmpTrapPDU>(oid(u"1.3"), std::move(list));
            // The old request PDU comes back from setPDU and is destroyed at once. Its list has
            // already left, so the bindings, now owned by the trap, must not be freed with it.
            msg->setPDU(std::move(adopted));
            break;
        }
        case 1:  // the message gives its PDU away and is destroyed first
            // A swap through one variable: the trap's clone goes into the message and the request
            // PDU comes out into trapCopy. Destroying the message then frees the clone and must
            // leave the request PDU alone.
            trapCopy = msg->setPDU(std::move(trapCopy));
            msg.reset();
            break;
        case 2: {  // bindings move between PDUs one by one
            // This pointer does not own the list, which stays with the message's PDU.
            tvr_SnmpVarBindList* list = msg->getPDU()->getVarBindList();
            list->reset();
            while (list->hasMoreElements()) {
                // The binding is adopted by the trap while the list still refers to it, so
                // remove() may unlink the node but must not delete the binding. remove() also
                // makes the next element current, which is why the loop has no step of its own.
                trap->addVarBind(std::unique_ptr<tvr_SnmpVarBind>(list->currentElement()));
                list->remove();
            }
            // The trap had one binding and receives three.
            EXPECT_EQ(trap->getVarBindCount(), 4);
            EXPECT_EQ(msg->getPDU()->getVarBindCount(), 0);
            break;
        }
        case 3: {  // moved messages and PDUs
            // Moves the contents out of the objects, not the unique_ptrs, so msg and trap still
            // point at moved-from objects that are destroyed later. The moved ones end with this
            // block, before their sources.
            tvr_SnmpMsg moved(std::move(*msg));
            EXPECT_EQ(moved.getPDU()->getVarBindCount(), 3);
            tvr_SnmpTrapPDU movedTrap(std::move(*trap));
            EXPECT_EQ(movedTrap.getVarBindCount(), 1);
            trap->addVarBind(binding(u"1.3.10", 10));  // the moved-from PDU still works
            break;
        }
        case 4: {  // names and values detached from bindings outlive them
            // The name comes from the first binding and the value from the second, which leaves
            // two half-empty bindings for the message to destroy. Values were numbered from 0, so
            // the second binding holds 1.
            auto name = msg->getPDU()->getVarBind(1)->removeOID();
            auto value = msg->getPDU()->getVarBind(2)->removeVar();
            msg.reset();
            EXPECT_EQ(text(name->toString()), "1.3.6.1.4.1.32473.1");
            EXPECT_EQ(text(value->toString()), "1");
            break;
        }
        // Reached with order 5. The sources live on to the end of the loop body, so anything a
        // clone had shared with them would be freed twice.
        default:  // clones destroyed before their sources
            msgCopy.reset();
            trapCopy.reset();
            break;
        }
    }
}

}  // namespace
}  // namespace tvr::snmp::test
