/*
 * Tests ExtViewAccess, the handler between SNMP operations and an extension library, together with
 * the value translation under it. A FakeLibrary stands in for the library: each test gives it a
 * behaviour that answers one binding, runs get, getNext, query (the test phase), set or cleanup,
 * then checks the status, the binding and the calls the fake recorded. The first half covers
 * reads, error mapping and types; the second half follows transactions through test, commit, undo
 * and cleanup, including who frees the context block.
 */
#include "ExtValueTranslation.h"
#include "ExtViewAccess.h"
#include "fake_library.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpMsg.h"
#include "tvr_SnmpValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace tvr::extagent::test {
namespace {

// The view all tests work in. Its nine sub-ids are the prefix that under() adds and instanceOf()
// removes.
const std::vector<UINT> kView = {1, 3, 6, 1, 4, 1, 32473, 99, 1};

// Narrows every UTF-16 unit to a char, which suits the digits, dots and signs compared here but
// not general text.
std::string text(const tvr_SnmpVar* v)
{
    if (v == nullptr)
        return "(none)";
    std::string s;
    const auto t = v->toString();
    for (const char16_t* p = t.get(); *p; ++p)
        s.push_back(static_cast<char>(*p));
    return s;
}


// Signed values go in by their bits, so -5 is passed as static_cast<ULONG>(-5) and read back
// through the signed member.
AsnAny number(BYTE type, ULONG value)
{
    AsnAny a{};
    a.type = type;
    a.value.unsigned32 = value;
    return a;
}

// A value over borrowed bytes (owned flag 0).
AsnAny bytesOf(BYTE type, const void* bytes, UINT length)
{
    AsnAny a{};
    a.type = type;
    a.value.string = {static_cast<BYTE*>(const_cast<void*>(bytes)), length, FALSE};
    return a;
}

// Holds one fake library per test and publishes it through currentFake() while the test runs.
class ExtView : public ::testing::Test {
protected:
    void SetUp() override { currentFake() = &fake; }
    // The fake is a member of this fixture, so the pointer is cleared before the object it refers
    // to is gone.
    void TearDown() override { currentFake() = nullptr; }

    tvr_SnmpOID view() const
    {
        tvr_SnmpOID o;
        o.setValue(static_cast<int>(kView.size()), kView.data());
        return o;
    }
    // The view OID followed by the instance's sub-ids.
    tvr_SnmpOID under(std::vector<UINT> instance) const
    {
        std::vector<UINT> ids = kView;
        ids.insert(ids.end(), instance.begin(), instance.end());
        tvr_SnmpOID o;
        o.setValue(static_cast<int>(ids.size()), ids.data());
        return o;
    }
    // Builds a handler for a library that exports the chosen entries. withEx stands for
    // SnmpExtensionQueryEx and withQuery for SnmpExtensionQuery. Every call overwrites the agent
    // member, so let go of the previous handler first, as the loops below do by scope.
    std::unique_ptr<ExtViewAccess> access(bool withEx = true, bool withQuery = true)
    {
        agent = fake.agent(withEx, withQuery);
        const AsnObjectIdentifier v{static_cast<UINT>(kView.size()), const_cast<UINT*>(kView.data())};
        return std::make_unique<ExtViewAccess>(v, agent);
    }
    // A message of integer bindings at view.<i>.0 for each i.
    static tvr_SnmpMsg message(const ExtView& self, std::vector<UINT> objects)
    {
        tvr_SnmpMsg msg;
        for (UINT i : objects)
            msg.addVarBind(std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(self.under({i, 0})),
                                                             std::make_unique<tvr_SnmpInt32>(static_cast<LONG>(40 + i))));
        return msg;
    }
    // The reverse of under(): drops the nine view sub-ids, so view.2.0 becomes 2.0, the form the
    // handler takes as its instance argument.
    static tvr_SnmpOID instanceOf(const tvr_SnmpVarBind& vb) { return *vb.getOID()->strip(static_cast<int>(kView.size())); }

    tvr_SnmpStatus get(ExtViewAccess& a, tvr_SnmpVarBind& vb)
    {
        tvr_SnmpMsg msg;
        // The message is empty, as only the binding matters for a read. Transaction id 7 is what
        // the request test expects to find in the recorded call.
        return a.get(msg, vb, instanceOf(vb), 7);
    }

    FakeLibrary fake;
    ExtAgent agent;
};

// Library errors 0 to 18 pass unchanged and everything else becomes genErr (5). 19 and -1 sit just
// outside the range. 128 matters because it is also the handler's own status for noSuchObject,
// which a library must not be able to produce through its error field.
TEST_F(ExtView, LibraryErrorStatusesPassWhenKnownElseGenErr)
{
    const struct {
        LONG error;
        tvr_SnmpStatus expected;
    } cases[] = {{1, 1}, {3, 3}, {4, 4}, {15, 15}, {17, 17}, {18, 18}, {19, 5}, {25, 5}, {-1, 5}, {128, 5}};
    auto a = access();
    for (auto c : cases) {
        fake.behaviour = [&](UINT, SnmpVarBind& b, AsnOctetString*, LONG& error) {
            // A good value is supplied along with the error, which shows that the error status
            // wins over the value.
            answerWith(b, number(ASN_INTEGER, 1));
            error = c.error;
            return TRUE;
        };
        tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({1, 0})));
        EXPECT_EQ(get(*a, vb), c.expected) << "library error " << c.error;
        EXPECT_EQ(vb.getErrorStat(), c.expected);
    }
    // mapStatus leaves 2 (noSuchName) alone as well. The special treatment of that status in the
    // next tests therefore happens outside this function.
    for (LONG e = 0; e <= 18; ++e)
        EXPECT_EQ(ExtViewAccess::mapStatus(e), e);
}

// noSuchName is a library's SNMPv1 word for "not here": a get answers the
// exception noSuchObject (noSuchInstance when the library holds the object)
// and a get-next the end of the view, which the master turns back into
// noSuchName for SNMPv1 managers only. In the set phases it is noCreation
// (notWritable for an object the library holds).
TEST_F(ExtView, NoSuchNameOfALibraryIsAnExceptionForReads)
{
    const struct {
        const char* what;
        bool withEx;
        int operation;  // 0 get, 1 get-next, 2 test, 3 commit
        tvr_SnmpStatus expected;
    } cases[] = {
        {"get, Ex", true, 0, SNMP_NO_SUCH_OBJECT},        {"get, Query only", false, 0, SNMP_NO_SUCH_OBJECT},
        {"get-next, Ex", true, 1, SNMP_END_OF_MIB_VIEW},   {"get-next, Query only", false, 1, SNMP_END_OF_MIB_VIEW},
        {"test, Ex", true, 2, 11},                         {"test, Query only", false, 2, 11},
        {"commit, Ex", true, 3, 2},                        {"commit, Query only", false, 3, 2},
    };
    // Says noSuchName to every request, so a further probe by the handler finds no object either.
    // That is why the get rows expect noSuchObject and not noSuchInstance.
    fake.behaviour = [](UINT, SnmpVarBind&, AsnOctetString*, LONG& error) {
        error = SNMP_ERRORSTATUS_NOSUCHNAME;
        return TRUE;
    };
    for (const auto& c : cases) {
        auto a = access(c.withEx, true);
        // One binding, view.9.0 with the value 49; bindings in a PDU are counted from 1.
        tvr_SnmpMsg msg = message(*this, {9});
        auto* vb = msg.getPDU()->getVarBind(1);
        tvr_SnmpStatus status = 0;
        switch (c.operation) {
        case 0: status = a->get(msg, *vb, instanceOf(*vb), 1); break;
        case 1: status = a->getNext(msg, *vb, instanceOf(*vb), 1); break;
        case 2: status = a->query(msg, *vb, instanceOf(*vb), 1); break;
        // The commit rows expect 2: at this phase the library's status comes through as it is,
        // unlike at the test, where it becomes 11 (noCreation).
        default: status = a->set(msg, *vb, instanceOf(*vb), 1); break;
        }
        EXPECT_EQ(status, c.expected) << c.what;
        EXPECT_EQ(vb->getErrorStat(), c.expected) << c.what;
        // A test opens a transaction, so it is closed here before the handler goes out of scope.
        if (c.operation == 2)
            a->cleanup(msg, *vb, instanceOf(*vb), 1, CLEANUP_COMMITTED);
    }
}

// A library that holds object 9 (instance 0 only) and says noSuchName for
// everything else: its missing instances are told from its missing objects.
TEST_F(ExtView, NoSuchNameOfAnObjectTheLibraryHoldsIsAMissingInstance)
{
    // The full name view.9.0, the only instance this library knows.
    const std::vector<UINT> held = [&] {
        std::vector<UINT> ids = kView;
        ids.insert(ids.end(), {9, 0});
        return ids;
    }();
    fake.behaviour = [&](UINT request, SnmpVarBind& b, AsnOctetString*, LONG& error) {
        if (request == SNMP_EXTENSION_GET && idsOf(b.name) == held) {
            answerWith(b, number(ASN_INTEGER, 4));
            return TRUE;
        }
        // Comparing vectors element by element gives the same order as OIDs, with a prefix sorting
        // first. Any name before view.9.0 is therefore answered with view.9.0 itself.
        if (request == SNMP_EXTENSION_GETNEXT && idsOf(b.name) < held) {
            snmp_oid_free(&b.name);
            const AsnObjectIdentifier n{static_cast<UINT>(held.size()), const_cast<UINT*>(held.data())};
            snmp_oid_copy(&b.name, &n);
            answerWith(b, number(ASN_INTEGER, 4));
            return TRUE;
        }
        error = SNMP_ERRORSTATUS_NOSUCHNAME;
        return TRUE;
    };
    const struct {
        std::vector<UINT> instance;
        tvr_SnmpStatus get, test;
    } cases[] = {
        {{9, 5}, SNMP_NO_SUCH_INSTANCE, SNMP_ERRORSTATUS_NOTWRITABLE},
        {{9, 0, 0}, SNMP_NO_SUCH_INSTANCE, SNMP_ERRORSTATUS_NOTWRITABLE},  // past the instance 9.0
        {{9, 0, 1, 2}, SNMP_NO_SUCH_INSTANCE, SNMP_ERRORSTATUS_NOTWRITABLE},
        {{8, 0}, SNMP_NO_SUCH_OBJECT, SNMP_ERRORSTATUS_NOCREATION},
        {{10, 0}, SNMP_NO_SUCH_OBJECT, SNMP_ERRORSTATUS_NOCREATION},
    };
    for (bool withEx : {true, false}) {
        auto a = access(withEx, true);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << withEx << " " << c.instance[0] << "." << c.instance[1] << " ("
                                            << c.instance.size() << " sub-ids)");
            tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under(c.instance)));
            EXPECT_EQ(get(*a, vb), c.get);
            tvr_SnmpMsg msg;
            msg.addVarBind(std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(under(c.instance)),
                                                             std::make_unique<tvr_SnmpInt32>(1)));
            auto* set = msg.getPDU()->getVarBind(1);
            // The test phase draws the same distinction as the get, with notWritable for a held
            // object and noCreation for an absent one.
            EXPECT_EQ(a->query(msg, *set, instanceOf(*set), 3), c.test);
            a->cleanup(msg, *set, instanceOf(*set), 3, CLEANUP_COMMITTED);
        }
    }
}

// The three exception types turn into the statuses 128 to 130, and types without a binding form
// give genErr.
TEST_F(ExtView, ReturnedTypesGiveTheirStatus)
{
    const struct {
        BYTE type;
        tvr_SnmpStatus expected;
    } cases[] = {{SNMP_EXCEPTION_NOSUCHOBJECT, 128}, {SNMP_EXCEPTION_NOSUCHINSTANCE, 129},
                 {SNMP_EXCEPTION_ENDOFMIBVIEW, 130}, {ASN_INTEGER, 0},
                 {ASN_NULL, 5},  {ASN_COUNTER64, 5}, {0x00, 5}, {0x99, 5}, {0x45, 5}};
    auto a = access();
    for (auto c : cases) {
        fake.behaviour = [&](UINT, SnmpVarBind& b, AsnOctetString*, LONG&) {
            // The value that came in is released before its type is overwritten; after that,
            // snmp_any_free could not tell what the union held.
            snmp_any_free(&b.value);
            b.value.type = c.type;
            b.value.value.counter64 = 77;
            return TRUE;
        };
        tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({1, 0})));
        EXPECT_EQ(get(*a, vb), c.expected) << "type " << int(c.type);
        // Holds for the error rows too: a failed get must leave a binding that can still be used.
        EXPECT_TRUE(vb.isValid());
    }
}

// Each row is a way for a library to fail without naming an error status; all of them must end in
// genErr for get and get-next alike.
TEST_F(ExtView, FailuresOfTheLibraryAreGenErr)
{
    // Only TRUE itself counts as success, so a return of 2 is a failure. The exception must be
    // caught inside the handler, or it would end the test. The last row succeeds as a call and
    // fails in toBinding, which needs four address bytes.
    const struct {
        const char* what;
        bool withEx, withQuery;
        Behaviour behaviour;
    } cases[] = {
        {"FALSE", true, true, [](UINT, SnmpVarBind&, AsnOctetString*, LONG&) { return FALSE; }},
        {"2 for TRUE", true, true, [](UINT, SnmpVarBind&, AsnOctetString*, LONG&) { return 2; }},
        {"throws", true, true,
         [](UINT, SnmpVarBind&, AsnOctetString*, LONG&) -> BOOL { throw std::runtime_error("library fault"); }},
        {"no query entry", false, false, nullptr},
        {"IpAddress of 3 bytes", true, true,
         [](UINT, SnmpVarBind& b, AsnOctetString*, LONG&) {
             static const BYTE three[] = {10, 1, 2};
             answerWith(b, bytesOf(ASN_IPADDRESS, three, 3));
             return TRUE;
         }},
    };
    for (const auto& c : cases) {
        fake.behaviour = c.behaviour;
        fake.calls.clear();
        auto a = access(c.withEx, c.withQuery);
        tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({1, 0})));
        EXPECT_EQ(get(*a, vb), 5) << c.what;
        tvr_SnmpMsg msg;
        EXPECT_EQ(a->getNext(msg, vb, instanceOf(vb), 3), 5) << c.what;
    }
}

TEST_F(ExtView, ALibraryThatHandsBackNoListGivesGenErr)
{
    auto a = access();
    // The library reports success and fills in its answer, but the bindings list is gone when the
    // handler looks for it. The handler must notice this for reads and for the test phase.
    fake.dropList = true;
    fake.behaviour = [](UINT, SnmpVarBind& b, AsnOctetString*, LONG&) {
        answerWith(b, number(ASN_INTEGER, 1));
        return TRUE;
    };
    tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({1, 0})));
    EXPECT_EQ(get(*a, vb), 5);
    tvr_SnmpMsg msg;
    EXPECT_EQ(a->getNext(msg, vb, instanceOf(vb), 2), 5);
    EXPECT_EQ(a->query(msg, vb, instanceOf(vb), 2), 5);
}

// Checks the request as the library sees it: code, transaction id, full name and a NULL value for
// a get.
TEST_F(ExtView, TheLibraryIsAskedForTheViewAndInstanceWithTheRequestCode)
{
    auto a = access();
    fake.behaviour = [](UINT, SnmpVarBind& b, AsnOctetString*, LONG&) {
        answerWith(b, number(ASN_INTEGER, 5));
        return TRUE;
    };
    tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({2, 0})));
    ASSERT_EQ(get(*a, vb), 0);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].request, 0xA0u);
    EXPECT_EQ(fake.calls[0].transactionId, 7u);
    // The library expects the complete name, so the handler has to put the view in front of the
    // instance 2.0 it was given.
    std::vector<UINT> expected = kView;
    expected.insert(expected.end(), {2, 0});
    EXPECT_EQ(fake.calls[0].name, expected);
    EXPECT_EQ(fake.calls[0].valueType, ASN_NULL);
    EXPECT_NE(fake.calls[0].context, nullptr);  // an empty block for a get
    EXPECT_EQ(text(vb.getVar()), "5");

    // 200 sub-ids reach the library as they are.
    std::vector<UINT> deep(191, 7);
    // Nine view sub-ids and 191 more make 200, which shows that no shorter limit cuts the name.
    tvr_SnmpVarBind long_(std::make_unique<tvr_SnmpOID>(under(deep)));
    EXPECT_EQ(get(*a, long_), 0);
    EXPECT_EQ(fake.calls.back().name.size(), 200u);
}

TEST_F(ExtView, GetNextOutsideTheViewIsTheEndOfTheView)
{
    auto a = access();
    std::vector<UINT> answerName;
    // Answers with whatever name the current case holds and always with a value, so only the name
    // can decide the result.
    fake.behaviour = [&](UINT request, SnmpVarBind& b, AsnOctetString*, LONG&) {
        EXPECT_EQ(request, 0xA1u);
        snmp_oid_free(&b.name);
        const AsnObjectIdentifier n{static_cast<UINT>(answerName.size()), answerName.data()};
        snmp_oid_copy(&b.name, &n);
        answerWith(b, number(ASN_GAUGE32, 9));
        return TRUE;
    };
    // A name is inside when it starts with all nine view sub-ids, and the view OID itself counts.
    // A sibling view, a name shorter than the view and an empty name each end the walk with 130.
    const struct {
        std::vector<UINT> name;
        tvr_SnmpStatus expected;
    } cases[] = {
        {{1, 3, 6, 1, 4, 1, 32473, 99, 1, 3, 0}, 0},
        {{1, 3, 6, 1, 4, 1, 32473, 99, 1}, 0},
        {{1, 3, 6, 1, 4, 1, 32473, 99, 2}, 130},  // past the view, with a value
        {{1, 3, 6, 1, 4, 1, 32473, 99}, 130},
        {{}, 130},
    };
    for (const auto& c : cases) {
        answerName = c.name;
        tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({2, 0})));
        tvr_SnmpMsg msg;
        EXPECT_EQ(a->getNext(msg, vb, instanceOf(vb), 11), c.expected) << c.name.size();
        if (c.expected == 0) {
            // On success the binding must carry the library's name and not the one that was asked
            // for.
            EXPECT_EQ(std::vector<UINT>(vb.getOID()->data(), vb.getOID()->data() + vb.getOID()->countSubIDs()), c.name);
            EXPECT_EQ(vb.getVar()->getType(), SNMP_TYPE_GAUGE);
        }
    }
}

// Every row of both translation tables, through the handler: a get takes
// the record into the binding, a commit hands the binding to the library.
TEST_F(ExtView, ValuesRoundTripThroughBothTables)
{
    static const BYTE ip[] = {10, 1, 2, 3};
    static const BYTE octets[] = {'a', 0, 'z', 0xFF};
    static UINT ids[] = {1, 3, 6, 1, 2, 1};
    AsnAny oid{};
    oid.type = ASN_OBJECTIDENTIFIER;
    oid.value.object = {6, ids};
    // bindingType is what a get must produce and backType what the library receives when that
    // binding is committed. The two directions are not symmetric: Unsigned32 7 comes back as
    // INTEGER, and BIT STRING, SEQUENCE and Opaque come back as OCTET STRING. An empty bindingText
    // skips the text check. The empty OCTET STRING row has no bytes but length 9 and must read as
    // empty. Counter32 4294967295 would show as -1 if it were treated as signed.
    const struct {
        const char* what;
        AsnAny record;
        BYTE bindingType;
        std::string bindingText;
        BYTE backType;  // the record a commit of that binding hands over
    } rows[] = {
        {"INTEGER", number(ASN_INTEGER, static_cast<ULONG>(-5)), SNMP_TYPE_INTEGER, "-5", ASN_INTEGER},
        {"Unsigned32", number(ASN_UNSIGNED32, 7), SNMP_TYPE_INTEGER, "7", ASN_INTEGER},
        {"BIT STRING", bytesOf(ASN_BITS, octets, 4), SNMP_TYPE_OCTET_STRING, "", ASN_OCTETSTRING},
        {"OCTET STRING", bytesOf(ASN_OCTETSTRING, octets, 4), SNMP_TYPE_OCTET_STRING, "", ASN_OCTETSTRING},
        {"SEQUENCE", bytesOf(ASN_SEQUENCE, octets, 4), SNMP_TYPE_OCTET_STRING, "", ASN_OCTETSTRING},
        {"Opaque", bytesOf(ASN_OPAQUE, octets, 4), SNMP_TYPE_OCTET_STRING, "", ASN_OCTETSTRING},
        {"empty OCTET STRING", bytesOf(ASN_OCTETSTRING, nullptr, 9), SNMP_TYPE_OCTET_STRING, "", ASN_OCTETSTRING},
        {"OID", oid, SNMP_TYPE_OID, "1.3.6.1.2.1", ASN_OBJECTIDENTIFIER},
        {"IpAddress", bytesOf(ASN_IPADDRESS, ip, 4), SNMP_TYPE_IPADDRESS, "10.1.2.3", ASN_IPADDRESS},
        {"Counter32", number(ASN_COUNTER32, 0xFFFFFFFFu), SNMP_TYPE_COUNTER, "4294967295", ASN_COUNTER32},
        {"Gauge32", number(ASN_GAUGE32, 12), SNMP_TYPE_GAUGE, "12", ASN_GAUGE32},
        {"TimeTicks", number(ASN_TIMETICKS, 360000), SNMP_TYPE_TIMETICKS, "", ASN_TIMETICKS},
    };
    auto a = access();
    for (const auto& row : rows) {
        fake.behaviour = [&](UINT, SnmpVarBind& b, AsnOctetString*, LONG&) {
            answerWith(b, row.record);
            return TRUE;
        };
        tvr_SnmpVarBind vb(std::make_unique<tvr_SnmpOID>(under({1, 0})));
        ASSERT_EQ(get(*a, vb), 0) << row.what;
        ASSERT_NE(vb.getVar(), nullptr);
        EXPECT_EQ(vb.getVar()->getType(), row.bindingType) << row.what;
        if (!row.bindingText.empty()) {
            EXPECT_EQ(text(vb.getVar()), row.bindingText) << row.what;
        }

        // Back: the library sees the binding's value as a record.
        AsnAny seen{};
        fake.behaviour = [&](UINT request, SnmpVarBind& b, AsnOctetString*, LONG&) {
            EXPECT_EQ(request, 0xA3u);
            // A deep copy, because the record belongs to the call and is gone when the assertions
            // below run. snmp_any_free at the end of the loop releases it.
            snmp_any_copy(&seen, &b.value);
            return TRUE;  // the value stays: it goes back into the binding
        };
        tvr_SnmpMsg msg;
        ASSERT_EQ(a->set(msg, vb, instanceOf(vb), 9), 0) << row.what;
        EXPECT_EQ(seen.type, row.backType) << row.what;
        if (row.record.type == ASN_IPADDRESS) {
            ASSERT_EQ(seen.value.string.length, 4u);
            EXPECT_EQ(std::memcmp(seen.value.string.bytes, ip, 4), 0);  // never byte-swapped
            EXPECT_EQ(seen.value.string.owned, TRUE);
        } else if (row.backType == ASN_OCTETSTRING) {
            // The row with a null pointer has length 9, and yet 0 bytes must reach the library.
            const UINT n = row.record.value.string.bytes == nullptr ? 0 : 4;
            ASSERT_EQ(seen.value.string.length, n) << row.what;
            EXPECT_EQ(seen.value.string.owned, TRUE);
            if (n != 0) {
                EXPECT_EQ(std::memcmp(seen.value.string.bytes, octets, 4), 0);
            }
        } else if (row.backType == ASN_OBJECTIDENTIFIER) {
            EXPECT_EQ(idsOf(seen.value.object), (std::vector<UINT>{1, 3, 6, 1, 2, 1}));
        } else {
            // Compares bits, which also covers the signed -5.
            EXPECT_EQ(seen.value.unsigned32, row.record.value.unsigned32) << row.what;
        }
        EXPECT_EQ(vb.getVar()->getType(), row.bindingType);
        snmp_any_free(&seen);
    }
}

// Types outside the tables are refused in both directions, and a refusal leaves no half-written
// output.
TEST_F(ExtView, ValuesWithoutARecordFormAreRefused)
{
    tvr_SnmpNull null;
    AsnAny out{};
    EXPECT_FALSE(fromValue(&null, out));
    // fromValue clears its output before looking at the value, so type 0 stays after a refusal.
    EXPECT_EQ(out.type, 0);
    EXPECT_FALSE(fromValue(nullptr, out));
    tvr_SnmpVarBind vb;
    // A known value to start from, so that any write by a refused toBinding would show.
    vb.bindInt32(3);
    for (BYTE type : {ASN_NULL, ASN_COUNTER64, BYTE{0}, BYTE{0x80}}) {
        AsnAny record = number(type, 1);
        EXPECT_FALSE(toBinding(record, vb)) << int(type);
        EXPECT_EQ(text(vb.getVar()), "3");  // unchanged
    }
    // A commit of a NULL value never reaches the library.
    auto a = access();
    tvr_SnmpVarBind nullValue(std::make_unique<tvr_SnmpOID>(under({1, 0})), std::make_unique<tvr_SnmpNull>());
    tvr_SnmpMsg msg;
    EXPECT_EQ(a->set(msg, nullValue, instanceOf(nullValue), 1), 5);
    EXPECT_EQ(a->query(msg, nullValue, instanceOf(nullValue), 1), 5);
    // Both calls answered genErr; the recorded requests confirm that no set request went out for
    // the NULL value.
    for (const auto& call : fake.calls)
        EXPECT_NE(call.request, 0xA3u);
}

// The library keeps something of its own in the transaction's block: one
// block serves every phase of every binding and is freed once.
struct TransactionCase {
    const char* what;
    // Object numbers, one binding each: {1, 2, 3} becomes view.1.0, view.2.0 and view.3.0.
    std::vector<UINT> objects;
    // When true, the commit phase is skipped and cleanup is called with CLEANUP_UNDO.
    bool undo;
    std::vector<UINT> requests;  // the library's calls in order
};

// Adds the parameter to the same fixture, so these tests share its fake and its helpers.
class ExtViewTransactions : public ExtView, public ::testing::WithParamInterface<TransactionCase> {};

// Runs test, commit unless undo is set, and cleanup over all bindings of one message, and checks
// that the library meets the same block throughout.
TEST_P(ExtViewTransactions, OneBlockServesTheWholeTransaction)
{
    const TransactionCase& c = GetParam();
    auto a = access();
    AsnOctetString* first = nullptr;
    fake.behaviour = [&](UINT request, SnmpVarBind&, AsnOctetString* context, LONG&) {
        EXPECT_NE(context, nullptr);
        // The first request plays a library that allocates its state. Every later request must
        // come with the same struct address and the same length, so a handler that passed a copy
        // would fail here.
        if (first == nullptr) {
            first = context;
            context->bytes = static_cast<BYTE*>(snmp_mem_alloc(16));  // freed by the handler
            context->length = 16;
            context->owned = TRUE;
        }
        EXPECT_EQ(context, first) << "request " << request;
        EXPECT_EQ(context->length, 16u) << "request " << request;
        return TRUE;
    };
    tvr_SnmpMsg msg = message(*this, c.objects);
    // Fetches the bindings from the message anew for each phase, counting from 1 as the PDU does.
    auto bindings = [&] {
        std::vector<tvr_SnmpVarBind*> out;
        for (int i = 1; i <= msg.getPDU()->getVarBindCount(); ++i)
            out.push_back(msg.getPDU()->getVarBind(i));
        return out;
    };
    for (auto* vb : bindings())
        ASSERT_EQ(a->query(msg, *vb, instanceOf(*vb), 21), 0);
    EXPECT_EQ(a->openTransactions(), 1u);
    if (!c.undo) {
        for (auto* vb : bindings())
            ASSERT_EQ(a->set(msg, *vb, instanceOf(*vb), 21), 0);
    }
    for (auto* vb : bindings()) {
        // The transaction has to stay open until the last binding is cleaned up. Closing it
        // earlier would take the block away from the bindings still to come.
        EXPECT_EQ(a->openTransactions(), 1u);
        ASSERT_EQ(a->cleanup(msg, *vb, instanceOf(*vb), 21, c.undo ? CLEANUP_UNDO : CLEANUP_COMMITTED), 0);
    }
    EXPECT_EQ(a->openTransactions(), 0u);
    std::vector<UINT> requests;
    for (const auto& call : fake.calls) {
        requests.push_back(call.request);
        EXPECT_EQ(call.transactionId, 21u);
    }
    EXPECT_EQ(requests, c.requests) << c.what;
}

// A commit runs phase by phase over all bindings: 0xE0 for the tests, 0xA3 for the commits, 0xE2
// for the cleanups. An undo runs binding by binding, because one cleanup call with CLEANUP_UNDO
// sends 0xE1 and then 0xE2 for its binding; three bindings thus give three tests followed by three
// such pairs.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ExtViewTransactions,
    ::testing::Values(TransactionCase{"commit, one binding", {1}, false, {0xE0, 0xA3, 0xE2}},
                      TransactionCase{"commit, three bindings", {1, 2, 3}, false,
                                      {0xE0, 0xE0, 0xE0, 0xA3, 0xA3, 0xA3, 0xE2, 0xE2, 0xE2}},
                      TransactionCase{"undo, one binding", {1}, true, {0xE0, 0xE1, 0xE2}},
                      TransactionCase{"undo, three bindings", {1, 2, 3}, true,
                                      {0xE0, 0xE0, 0xE0, 0xE1, 0xE2, 0xE1, 0xE2, 0xE1, 0xE2}}));

TEST_F(ExtView, AFailedUndoFreesTheBlockAndAnswersGenErr)
{
    auto a = access();
    fake.behaviour = [&](UINT request, SnmpVarBind&, AsnOctetString* context, LONG&) {
        if (request == 0xE0 && context->bytes == nullptr) {
            context->bytes = static_cast<BYTE*>(snmp_mem_alloc(8));
            context->length = 8;
            context->owned = TRUE;
        }
        // Only the undo fails; test and cleanup requests would succeed.
        return request == 0xE1 ? FALSE : TRUE;
    };
    // Two bindings, of which only the first is used. The failed undo must therefore close the
    // transaction even though this is not the last binding of the message.
    tvr_SnmpMsg msg = message(*this, {1, 2});
    auto* vb = msg.getPDU()->getVarBind(1);
    ASSERT_EQ(a->query(msg, *vb, instanceOf(*vb), 4), 0);
    EXPECT_EQ(a->cleanup(msg, *vb, instanceOf(*vb), 4, CLEANUP_UNDO), 5);
    EXPECT_EQ(a->openTransactions(), 0u);  // LeakSanitizer would see the 8 bytes otherwise
    EXPECT_EQ(fake.calls.back().request, 0xE1u);  // no cleanup after a failed undo
}

// Three transactions are tested and none is cleaned up. Starting a new id must release the block
// of the one before, so at most one is open at a time.
TEST_F(ExtView, ABlockLeftByAnAbandonedTransactionGoesWithTheNext)
{
    auto a = access();
    fake.behaviour = [](UINT, SnmpVarBind&, AsnOctetString* context, LONG&) {
        // A new transaction must start with an empty block; one that still held the earlier bytes
        // would not be filled here.
        if (context->bytes == nullptr) {
            context->bytes = static_cast<BYTE*>(snmp_mem_alloc(8));
            context->length = 8;
            context->owned = TRUE;
        }
        return TRUE;
    };
    tvr_SnmpMsg msg = message(*this, {1});
    auto* vb = msg.getPDU()->getVarBind(1);
    ASSERT_EQ(a->query(msg, *vb, instanceOf(*vb), 1), 0);
    ASSERT_EQ(a->query(msg, *vb, instanceOf(*vb), 2), 0);
    EXPECT_EQ(a->openTransactions(), 1u);
    ASSERT_EQ(a->query(msg, *vb, instanceOf(*vb), 3), 0);
    EXPECT_EQ(a->openTransactions(), 1u);  // the handler frees the last one
}

// A library with only SnmpExtensionQuery sets a binding in one call and
// cannot take it back. That call is made at the test, so that a library
// refusing the value (a read-only object: readOnly) fails the test and the
// manager gets the library's status; a commit after a failed test would
// instead end in commitFailed and an undo that cannot succeed. The commit
// of a binding set at its test answers 0 without a second call, an undo
// answers 15, a cleanup 0; nothing of this needs a context block.
TEST_F(ExtView, ALibraryWithOnlyQuerySetsAtTheTestAndCannotUndo)
{
    // Without the Ex entry and with the plain one, which selects the one-phase path.
    auto a = access(false, true);
    // The library's values by full name, which later lets a get prove that the set at the test
    // took effect.
    std::map<std::vector<UINT>, LONG> stored;
    fake.behaviour = [&](UINT request, SnmpVarBind& b, AsnOctetString* context, LONG& error) {
        EXPECT_EQ(context, nullptr);
        const std::vector<UINT> name = idsOf(b.name);
        if (request == 0xA0)
            answerWith(b, number(ASN_INTEGER, static_cast<ULONG>(stored[name])));
        else if (request == 0xA3 && name.at(kView.size()) == 4)
            error = SNMP_ERRORSTATUS_READONLY;
        else if (request == 0xA3)
            stored[name] = b.value.value.number;
        return TRUE;
    };
    // Returns the request codes since the last call and clears the record, so each part below sees
    // only its own requests.
    auto requests = [&] {
        std::vector<UINT> out;
        for (const auto& call : fake.calls)
            out.push_back(call.request);
        fake.calls.clear();
        return out;
    };
    const std::vector<UINT> oneSetEach = {0xA3, 0xA3, 0xA3};

    // Test, commit, cleanup: each binding set once, at its test.
    tvr_SnmpMsg msg = message(*this, {1, 2, 3});
    for (int i = 1; i <= 3; ++i) {
        auto* vb = msg.getPDU()->getVarBind(i);
        EXPECT_EQ(a->query(msg, *vb, instanceOf(*vb), 5), 0);
    }
    // Three tests have already sent three sets, before any commit.
    EXPECT_EQ(requests(), oneSetEach);
    EXPECT_EQ(fake.calls.size(), 0u);
    for (int i = 1; i <= 3; ++i) {
        auto* vb = msg.getPDU()->getVarBind(i);
        // Succeeds without a call to the library, because this binding was set at its test under
        // the same transaction id 5.
        EXPECT_EQ(a->set(msg, *vb, instanceOf(*vb), 5), 0);
        EXPECT_TRUE(vb->isValid());
        EXPECT_EQ(a->cleanup(msg, *vb, instanceOf(*vb), 5, CLEANUP_COMMITTED), 0);
    }
    EXPECT_TRUE(requests().empty());
    auto* second = msg.getPDU()->getVarBind(2);
    EXPECT_EQ(get(*a, *second), 0);
    // message() gives object i the value 40 + i, so object 2 reads back as 42.
    EXPECT_EQ(text(second->getVar()), "42");
    // Drops the request made by the get, which would otherwise be counted in the next part.
    requests();

    // Test, undo: the value stays set, and the undo says so.
    tvr_SnmpMsg undone = message(*this, {1, 2, 3});
    for (int i = 1; i <= 3; ++i) {
        auto* vb = undone.getPDU()->getVarBind(i);
        EXPECT_EQ(a->query(undone, *vb, instanceOf(*vb), 6), 0);
        // 15 is undoFailed: the value is already stored and this library has no request that takes
        // it back. The cleanup that follows still answers 0.
        EXPECT_EQ(a->cleanup(undone, *vb, instanceOf(*vb), 6, CLEANUP_UNDO), 15);
        EXPECT_EQ(a->cleanup(undone, *vb, instanceOf(*vb), 6, CLEANUP_COMMITTED), 0);
    }
    EXPECT_EQ(requests(), oneSetEach);

    // A read-only object fails its test with the library's readOnly.
    tvr_SnmpMsg readOnly = message(*this, {4});
    auto* vb = readOnly.getPDU()->getVarBind(1);
    EXPECT_EQ(a->query(readOnly, *vb, instanceOf(*vb), 7), 4);
    EXPECT_EQ(vb->getErrorStat(), 4);
    // A binding whose test failed can be cleaned up as well, without a further request.
    EXPECT_EQ(a->cleanup(readOnly, *vb, instanceOf(*vb), 7, CLEANUP_COMMITTED), 0);
    EXPECT_EQ(requests(), std::vector<UINT>{0xA3});

    // A commit that no test of its transaction set (the test belonged to
    // another transaction) still makes the one-phase set.
    EXPECT_EQ(a->query(msg, *second, instanceOf(*second), 8), 0);
    // Transaction 9 differs from the 8 used at the test, so the handler cannot take the value as
    // set and sends it again, which makes two sets in all.
    EXPECT_EQ(a->set(msg, *second, instanceOf(*second), 9), 0);
    EXPECT_EQ(requests(), (std::vector<UINT>{0xA3, 0xA3}));
    // Library calls on this path carry no context block, and no transaction is left open although
    // id 8 was not cleaned up.
    EXPECT_EQ(a->openTransactions(), 0u);
}

}  // namespace
}  // namespace tvr::extagent::test
