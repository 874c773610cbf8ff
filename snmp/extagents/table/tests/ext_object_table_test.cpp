// The query dispatch over a small table of its own: a scalar, a scalar
// whose read fails, a column and a scalar without handler. The dispatch
// over a real library's view is in the LampAgent tests.
#include "ExtObjectTable.h"

#include "binding_helpers.h"

#include <gtest/gtest.h>

using namespace tvr::extagent;
using extagent_test::Bindings;
using extagent_test::valueText;

namespace {

// Runs extQuery over a table of four objects and checks the status, error index, names and values
// it leaves in the bindings. The tests build their requests with Bindings and most send them
// through query, which hands back the result and both error fields together. The read handlers
// count their calls in g_reads, which the fixture resets before each test, so a test can also
// prove that a handler did not run.
int g_reads = 0;

LONG readText(AsnAny& v) {
    ++g_reads;
    return extSetOctets(v, "abc", 3);
}
LONG readFails(AsnAny&) {
    ++g_reads;
    return SNMP_ERRORSTATUS_GENERR;
}
LONG readNumber(AsnAny& v) {
    ++g_reads;
    return extSetInteger(v, 7);
}

// The view has nine sub-identifiers and each object adds two, hence the lengths 9 and 11 in the
// tables below. The column kC ends in .3.1, and its instances add further sub-identifiers, as in
// .3.1.1.
constexpr UINT kView[] = {1, 3, 6, 1, 4, 1, 32473, 99, 7};
constexpr UINT kA[] = {1, 3, 6, 1, 4, 1, 32473, 99, 7, 1, 0};
constexpr UINT kB[] = {1, 3, 6, 1, 4, 1, 32473, 99, 7, 2, 0};
constexpr UINT kC[] = {1, 3, 6, 1, 4, 1, 32473, 99, 7, 3, 1};
constexpr UINT kD[] = {1, 3, 6, 1, 4, 1, 32473, 99, 7, 4, 0};

// The last field links each object to the one after it, in ascending order of names, and the last
// object ends the chain with null. Inserting an object means mending the link before it, the
// indexes after it and both counts.
constexpr ExtObject kObjects[4] = {
    {11, kA, ExtObjectKind::Scalar, ASN_OCTETSTRING, 0, &extScalar<readText>, &kObjects[1]},
    {11, kB, ExtObjectKind::Scalar, ASN_OCTETSTRING, 0, &extScalar<readFails>, &kObjects[2]},
    {11, kC, ExtObjectKind::Column, ASN_INTEGER, 0, &extColumn<readNumber>, &kObjects[3]},
    {11, kD, ExtObjectKind::Scalar, ASN_INTEGER, 0, nullptr, nullptr},
};
constexpr ExtAgentTable kTable{9, kView, kObjects, 4};

const std::string kV = "1.3.6.1.4.1.32473.99.7";

struct Answer {
    BOOL result;
    LONG status;
    LONG index;
};

// Status and index start at -1, a value no expected answer uses for the status, so a field that
// extQuery leaves alone can be told from one it sets.
Answer query(BYTE type, Bindings& b) {
    Answer a{FALSE, -1, -1};
    a.result = extQuery(kTable, type, &b.list, &a.status, &a.index);
    return a;
}

class ExtObjectTableTest : public ::testing::Test {
protected:
    void SetUp() override { g_reads = 0; }
};

TEST_F(ExtObjectTableTest, FailuresCarryTheirStatusAndTheOneBasedIndex) {
    struct Case {
        BYTE type;
        const char* name;
        LONG status;
        const char* answered;
    };
    // Names are suffixes to the view's name. The get-next from .1.0 shows that the name has
    // already moved to .2.0 when that object's read fails, so the failure is reported under the
    // new name.
    const Case cases[] = {
        {SNMP_EXTENSION_GET, ".2.0", SNMP_ERRORSTATUS_GENERR, ".2.0"},
        {SNMP_EXTENSION_GETNEXT, ".1.0", SNMP_ERRORSTATUS_GENERR, ".2.0"},
        // A handler that is missing answers noSuchName; a get-next that
        // ends on it is the end of the view.
        {SNMP_EXTENSION_GET, ".4.0", SNMP_ERRORSTATUS_NOSUCHNAME, ".4.0"},
        {SNMP_EXTENSION_GETNEXT, ".3.1.1", SNMP_ERRORSTATUS_NOERROR, "END"},
        {SNMP_EXTENSION_GETNEXT, ".3.1.1.1", SNMP_ERRORSTATUS_NOERROR, "END"},
        {SNMP_EXTENSION_SET_COMMIT, ".1.0", SNMP_ERRORSTATUS_READONLY, ".1.0"},
        {SNMP_EXTENSION_SET_COMMIT, ".3.1", SNMP_ERRORSTATUS_READONLY, ".3.1"},
        {SNMP_EXTENSION_SET_COMMIT, ".5", SNMP_ERRORSTATUS_NOSUCHNAME, ".5"},
        // Requests other than get, get-next and set change nothing.
        {SNMP_EXTENSION_SET_TEST, ".1.0", SNMP_ERRORSTATUS_NOERROR, ".1.0"},
        {SNMP_EXTENSION_SET_CLEANUP, ".3.1", SNMP_ERRORSTATUS_NOERROR, ".3.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
        Bindings b{kV + c.name};
        const Answer a = query(c.type, b);
        EXPECT_EQ(a.result, TRUE);
        EXPECT_EQ(a.status, c.status);
        // With a single binding the failing index can only be 1; on success the -1 from query must
        // still be there.
        EXPECT_EQ(a.index, c.status == 0 ? -1 : 1);
        // END stands for the view's own name with its last sub-identifier raised by one, from 99.7
        // to 99.8, which is the first name behind everything in the view.
        EXPECT_EQ(b.name(0), std::string(c.answered) == "END" ? "1.3.6.1.4.1.32473.99.8" : kV + c.answered);
        EXPECT_EQ(b[0].value.type, ASN_NULL);
    }
}

TEST_F(ExtObjectTableTest, TheBindingAfterAFailureIsLeftUntouched) {
    // The second name lacks the instance .0 of the scalar, so it fails between two good ones. The
    // first keeps its answer, and the third is neither read nor changed, which is why only one
    // read is counted.
    Bindings b{kV + ".1.0", kV + ".1", kV + ".3.1.1"};
    const Answer a = query(SNMP_EXTENSION_GET, b);
    EXPECT_EQ(a.status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(a.index, 2);
    EXPECT_EQ(valueText(b[0].value), "STRING: abc");
    EXPECT_EQ(b[2].value.type, ASN_NULL);
    EXPECT_EQ(b.name(2), kV + ".3.1.1");
    EXPECT_EQ(g_reads, 1);
}

TEST_F(ExtObjectTableTest, SuccessLeavesTheErrorIndexAsItWas) {
    Bindings b{kV + ".1.0", kV + ".3.1.1"};
    // Both start values differ from any answer expected here: the status must be overwritten with
    // 0, while the index must keep its 42.
    LONG status = 9, index = 42;
    EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_GET, &b.list, &status, &index), TRUE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(index, 42);
    EXPECT_EQ(valueText(b[1].value), "INTEGER: 7");
}

TEST_F(ExtObjectTableTest, MissingArgumentsAreRefused) {
    Bindings b{kV + ".1.0"};
    LONG status = 0, index = 0;
    EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_GET, nullptr, &status, &index), FALSE);
    EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_GET, &b.list, nullptr, &index), FALSE);
    EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_GET, &b.list, &status, nullptr), FALSE);
    // A null array is refused only when the count claims entries; with count 0 there is nothing to
    // read and the query succeeds.
    SnmpVarBindList holey{nullptr, 3};
    EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_GET, &holey, &status, &index), FALSE);
    SnmpVarBindList empty{nullptr, 0};
    EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_GET, &empty, &status, &index), TRUE);
    EXPECT_EQ(status, 0);
}

TEST_F(ExtObjectTableTest, NamesOfNoAndOfManySubIdentifiers) {
    std::string deep = kV + ".3.1";
    // The column's name has 11 sub-identifiers, so 189 more make 200, each the largest 32-bit
    // value. The name sorts behind the column's instance and before .4.0, which has no handler, so
    // get-next runs to the end of the view.
    for (int i = 0; i < 200 - 11; ++i) deep += ".4294967295";
    std::string deepBefore = kV;
    // Here 9 and 191 make 200. The zeros sort before .1.0, so get-next has to answer the first
    // object although the asked name is far longer.
    for (int i = 0; i < 200 - 9; ++i) deepBefore += ".0";
    struct Case {
        BYTE type;
        std::string name;
        LONG status;
        std::string answered;
    };
    const Case cases[] = {
        {SNMP_EXTENSION_GET, "", SNMP_ERRORSTATUS_NOSUCHNAME, ""},
        {SNMP_EXTENSION_GETNEXT, "", 0, kV + ".1.0"},
        {SNMP_EXTENSION_SET_COMMIT, "", SNMP_ERRORSTATUS_NOSUCHNAME, ""},
        {SNMP_EXTENSION_GET, deep, SNMP_ERRORSTATUS_NOSUCHNAME, deep},
        {SNMP_EXTENSION_GETNEXT, deep, 0, "1.3.6.1.4.1.32473.99.8"},
        {SNMP_EXTENSION_GETNEXT, deepBefore, 0, kV + ".1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.name.size()));
        Bindings b{c.name};
        const Answer a = query(c.type, b);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(b.name(0), c.answered);
    }
    // A name record with sub-identifiers but no array is no name.
    Bindings b{kV};
    snmp_oid_free(&b[0].name);
    b[0].name.count = 5;
    EXPECT_EQ(query(SNMP_EXTENSION_GETNEXT, b).status, SNMP_ERRORSTATUS_GENERR);
    // Restores a consistent empty name before the destructor of Bindings frees it.
    b[0].name.count = 0;
}

TEST_F(ExtObjectTableTest, ASetOfEveryValueTypeIsReadOnlyAndKeepsTheValue) {
    const BYTE types[] = {ASN_INTEGER, ASN_BITS, ASN_OCTETSTRING, ASN_NULL, ASN_OBJECTIDENTIFIER, ASN_SEQUENCE,
                          ASN_IPADDRESS, ASN_COUNTER32, ASN_GAUGE32, ASN_TIMETICKS, ASN_OPAQUE, ASN_COUNTER64,
                          ASN_UNSIGNED32, SNMP_EXCEPTION_NOSUCHOBJECT, 0x99};
    for (BYTE type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        // Two names that belong to objects, the scalar and a column instance, and one behind the
        // last object.
        Bindings b{kV + ".1.0", kV + ".3.1.1", kV + ".9.0"};
        for (UINT i = 0; i < 3; ++i) {
            SnmpVarBind& vb = b[i];
            vb.value.type = type;
            if (type == ASN_BITS || type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE) {
                // The source only borrows the literal, hence owned is FALSE. The copy gives the
                // binding bytes of its own, which Bindings can free later.
                AsnOctetString src{reinterpret_cast<BYTE*>(const_cast<char*>("wxyz")), 4, FALSE};
                ASSERT_EQ(snmp_octets_copy(&vb.value.value.string, &src), 1);
            } else if (type == ASN_OBJECTIDENTIFIER) {
                vb.value.value.object = extagent_test::allocOid({1, 3, 6});
            } else {
                // Fills the value with a pattern of eight bytes for the types not given an octet
                // string or an object identifier above.
                vb.value.value.counter64 = 0x1122334455667788ull;
            }
        }
        // One binding at a time: readOnly for the objects, noSuchName past them.
        const LONG expected[] = {SNMP_ERRORSTATUS_READONLY, SNMP_ERRORSTATUS_READONLY, SNMP_ERRORSTATUS_NOSUCHNAME};
        for (UINT i = 0; i < 3; ++i) {
            // The list of one borrows the binding from b, which still frees it. A query over all
            // three would stop at the first failure and never reach the others.
            SnmpVarBindList one{&b[i], 1};
            LONG status = 0, index = 0;
            EXPECT_EQ(extQuery(kTable, SNMP_EXTENSION_SET_COMMIT, &one, &status, &index), TRUE);
            EXPECT_EQ(status, expected[i]);
            EXPECT_EQ(index, 1);
            EXPECT_EQ(b[i].value.type, type);
        }
        // Refusing a set must not call the read handlers.
        EXPECT_EQ(g_reads, 0);
    }
}

TEST_F(ExtObjectTableTest, ValueMakersOwnTheirBytes) {
    AsnAny v{};
    // Even a value of no bytes has to be marked as owned, so that it is freed like any other. The
    // test frees v itself, before each reuse and at the end, since no Bindings holds it.
    ASSERT_EQ(extSetOctets(v, "", 0), 0);
    EXPECT_EQ(v.type, ASN_OCTETSTRING);
    EXPECT_EQ(v.value.string.length, 0u);
    EXPECT_EQ(v.value.string.owned, TRUE);
    snmp_any_free(&v);
    const BYTE address[4] = {10, 1, 2, 3};
    ASSERT_EQ(extSetIpAddress(v, address), 0);
    EXPECT_EQ(valueText(v), "IpAddress: 10.1.2.3");
    snmp_any_free(&v);
}

}  // namespace
