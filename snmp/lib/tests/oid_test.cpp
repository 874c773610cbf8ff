// The object identifier: text in and out, ordering, families, prefixes and
// positions, the character forms, and what it refuses.
#include "snmp_test_support.h"

#include "tvr_SnmpOID.h"

#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

std::string print(const tvr_SnmpOID& oid) { return text(oid.toString()); }
// Goes through the text constructor, so malformed text raises here as well; the refusal tests rely
// on that.
tvr_SnmpOID oid(const std::string& s) { return tvr_SnmpOID(wide(s).c_str()); }

// "1.2.3...n" with n sub-ids.
std::string counting(int n) {
    // counting(3) gives "1.2.3". The value at each position equals the position, which lets the
    // position tests tell at once which sub-id they got.
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "." : "") + std::to_string(i);
    return s;
}

TEST(SnmpOid, TextParsesAndPrintsBack) {
    struct Case {
        std::string in;
        int count;
        std::string out;
    };
    // Input, number of sub-ids and printed form. The printed form is the normal one: no dot at
    // either end and no leading zeros.
    const Case cases[] = {
        {"1.3.6.1.4.1.32473", 7, "1.3.6.1.4.1.32473"},
        {"1.3.6.", 3, "1.3.6"},                   // trailing dot ignored
        {".1.3.6.1", 4, "1.3.6.1"},               // the form snmpwalk -On prints
        {"", 0, ""},                              // the empty OID
        {"0", 1, "0"},
        {"1.3.6.1.4.1.32473.15.3.3.1.1.7.1", 14, "1.3.6.1.4.1.32473.15.3.3.1.1.7.1"},
        {"4294967295.0.4294967294", 3, "4294967295.0.4294967294"},
        {"001.0003", 2, "1.3"},                   // leading zeros are digits
        {std::string(32, '0') + "7", 1, "7"},     // a part of m_ciSUB_ID_MAX characters
        {counting(128), 128, counting(128)},
        {counting(200), 200, counting(200)},      // no class limit on the count
    };
    for (const Case& c : cases) {
        const tvr_SnmpOID o = oid(c.in);
        EXPECT_EQ(o.countSubIDs(), c.count) << c.in;
        EXPECT_EQ(print(o), c.out) << c.in;
        EXPECT_EQ(o.getType(), SNMP_TYPE_OID);
        EXPECT_FALSE(o.isIncluded());
    }
}

TEST(SnmpOid, MalformedTextIsRefusedAndChangesNothing) {
    const char* refused[] = {
        "1..3", ".", "..", "1.3..", "..1.3",            // empty parts
        "1.3.a", "1.3a.6", "a", "1. 3", " 1.3", "1.3 ", // letters and blanks
        "-1", "1.-3", "+1.3", "1,3",                    // signs and other separators
        "4294967296", "1.99999999999999999999",         // above 4294967295
    };
    // Each text goes through the four ways text gets in: setValue, concat and two constructors.
    // The target is printed after each refusal, because a parser that stored parts as it read them
    // would leave "1.3" behind for "1.3.a".
    for (const char* t : refused) {
        tvr_SnmpOID target = oid("1.3.6");
        EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, target.setValue(wide(t).c_str())) << t;
        EXPECT_EQ(print(target), "1.3.6") << t;
        EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, target.concat(wide(t).c_str())) << t;
        EXPECT_EQ(print(target), "1.3.6") << t;
        EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, tvr_SnmpOID(wide(t).c_str())) << t;
        EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, tvr_SnmpOID(target, wide(t).c_str())) << t;
    }
    // A part one character longer than m_ciSUB_ID_MAX, even of value 1.
    EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, oid(std::string(33, '0') + "1"));
    EXPECT_RAISES_WITH_LINE(SNMPTYPES_E_BAD_TEXT, SNMPTYPES_LOG_CODE,
                            "Exception: tvr_SnmpOID::setValue(tvr_char) - Invalid OID text\n",
                            tvr_SnmpOID().setValue(u"1..3"));
}

TEST(SnmpOid, ConstructionAndAssignmentForms) {
    const tvr_SnmpOID base = oid("1.3.6");
    EXPECT_EQ(print(tvr_SnmpOID(base, u"1.2")), "1.3.6.1.2");
    EXPECT_EQ(print(tvr_SnmpOID(base, u"")), "1.3.6");  // an empty text adds nothing
    EXPECT_EQ(print(tvr_SnmpOID(base, oid("4.1"))), "1.3.6.4.1");
    EXPECT_EQ(print(tvr_SnmpOID(nullptr)), "");

    // Assignment and setValue both treat an empty OID object as nothing to copy, while an empty
    // text given to setValue does clear the target.
    tvr_SnmpOID target = oid("9.9");
    target.setInclude(true);
    target = tvr_SnmpOID();  // an empty source leaves the target as it was
    EXPECT_EQ(print(target), "9.9");
    target = base;
    EXPECT_EQ(print(target), "1.3.6");
    EXPECT_TRUE(target.isIncluded());  // the flag is not copied
    const tvr_SnmpOID& same = target;
    // Self-assignment must keep the sub-ids; releasing the old ones before copying would lose
    // them.
    target = same;
    EXPECT_EQ(print(target), "1.3.6");

    target.setValue(u"");  // an empty text empties the OID
    EXPECT_EQ(target.countSubIDs(), 0);
    target.setValue(base);
    EXPECT_EQ(print(target), "1.3.6");
    target.setValue(tvr_SnmpOID());
    EXPECT_EQ(print(target), "1.3.6");
    const ULONG raw[] = {2, 5, 4294967295u};
    target.setValue(3, raw);
    EXPECT_EQ(print(target), "2.5.4294967295");
    // A count of zero leaves the value alone, like an empty source object and unlike an empty
    // text.
    target.setValue(0, raw);
    EXPECT_EQ(print(target), "2.5.4294967295");
    auto copy = target.getValue();
    // The array counts from 0, so [2] is the third sub-id, which getIDAt would call position 3.
    EXPECT_EQ(copy[2], 4294967295u);

    target.concat(base);
    // The source is the object that grows: the six sub-ids must be appended once from their old
    // state, giving 12.
    target.concat(target);  // with itself
    EXPECT_EQ(print(target), "2.5.4294967295.1.3.6.2.5.4294967295.1.3.6");
    target.concat(u"");
    target.concat(nullptr);
    EXPECT_EQ(target.countSubIDs(), 12);

    // Neither the copy constructor nor clone carries the include flag, in line with assignment
    // above.
    tvr_SnmpOID flagged = oid("1.3");
    flagged.setInclude(true);
    EXPECT_FALSE(tvr_SnmpOID(flagged).isIncluded());
    EXPECT_FALSE(flagged.clone()->isIncluded());
    EXPECT_EQ(print(*flagged.clone()), "1.3");
}

TEST(SnmpOid, CompareIsUnsignedWithThePrefixFirst) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.3.6", "1.3.6.1", -1},
        {"1.3.6.1", "1.3.7", -1},
        {"1.3.7", "1.3.6.1", 1},
        {"1.3.6.1", "1.3.6.1", 0},
        {"1.4294967295", "1.2", 1},  // unsigned: the top sub-id sorts last
        {"1.2147483648", "1.2147483647", 1},
        {"", "0", -1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const tvr_SnmpOID a = oid(c.a);
        const tvr_SnmpOID b = oid(c.b);
        EXPECT_EQ(a.compare(b), c.expected) << c.a << " vs " << c.b;
        // The static form with its arguments swapped must give the exact opposite, and the
        // operators must agree with it. Results are exactly -1, 0 or 1.
        EXPECT_EQ(tvr_SnmpOID::compare(b, a), -c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(a < b, c.expected == -1);
        EXPECT_EQ(a > b, c.expected == 1);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a != b, c.expected != 0);
    }
    const tvr_SnmpOID one = oid("1");
    // A null pointer sorts before an OID, and two nulls are equal.
    EXPECT_EQ(tvr_SnmpOID::compare(nullptr, &one), -1);
    EXPECT_EQ(tvr_SnmpOID::compare(nullptr, nullptr), 0);
}

TEST(SnmpOid, FamiliesAndCommonPrefixes) {
    // An OID is in the family of each of its prefixes, itself and the empty OID included, but not
    // in that of a longer one.
    const tvr_SnmpOID o = oid("1.3.6.1.2");
    EXPECT_TRUE(o.inFamily(oid("1.3.6.1")));
    EXPECT_TRUE(o.inFamily(o));
    EXPECT_TRUE(o.inFamily(tvr_SnmpOID()));
    EXPECT_FALSE(oid("1.3.6").inFamily(oid("1.3.6.1")));
    EXPECT_FALSE(o.inFamily(oid("1.3.7")));

    struct Case {
        const char* base;
        int n;
        bool expected;
    };
    // Only the first n sub-ids are compared, so "1.3.9" matches 1.3.6.1.2 for n = 2 and fails for
    // n = 3. With n of zero or less nothing is compared and the answer is true.
    const Case cases[] = {
        {"9.9", 0, true}, {"9.9", -3, true}, {"1.3.9", 2, true}, {"1.3.9", 3, false},
        {"1.3.6.1.2.7", 5, true}, {"1.3.6.1.2.7", 6, false},  // the OID is shorter than n
        {"1.3", 3, false},                                    // a base shorter than n
    };
    for (const Case& c : cases) EXPECT_EQ(o.inFamily(oid(c.base), c.n), c.expected) << c.base << " " << c.n;

    // The result is the number of leading sub-ids in common: 1.3.6.1.2 and 1.3.7 share "1.3", so
    // 2.
    EXPECT_EQ(o.findCommonBaseOffset(oid("1.3.7")), 2);
    EXPECT_EQ(o.findCommonBaseOffset(oid("1.3.6.1.2.9")), 5);
    EXPECT_EQ(tvr_SnmpOID().findCommonBaseOffset(o), 0);
}

TEST(SnmpOid, StripBaseAndInstance) {
    const tvr_SnmpOID o = oid("1.3.6.1.2");
    EXPECT_EQ(print(*o.strip(oid("1.3.6"))), "1.2");
    EXPECT_EQ(print(*o.strip(tvr_SnmpOID())), "1.3.6.1.2");
    // Stripping the whole OID gives an empty object, not a null pointer.
    EXPECT_EQ(print(*o.strip(o)), "");
    EXPECT_RAISES_WITH_LINE(SNMPTYPES_E_NOT_A_BASE, SNMPTYPES_LOG_CODE,
                            "Exception: tvr_SnmpOID::strip(tvr_SnmpOID) - Given OID is not a base\n",
                            o.strip(oid("1.3.7")));
    // A base that is longer than the OID is refused too, even though the OID is a prefix of it.
    EXPECT_RAISES(SNMPTYPES_E_NOT_A_BASE, o.strip(oid("1.3.6.1.2.0")));

    struct Count {
        int n;
        const char* expected;
    };
    // Stripping by count is forgiving: more than the length leaves an empty OID, and a negative
    // count removes nothing.
    for (const Count& c : {Count{0, "1.3.6.1.2"}, Count{2, "6.1.2"}, Count{5, ""}, Count{10, ""}, Count{-1, "1.3.6.1.2"}})
        EXPECT_EQ(print(*o.strip(c.n)), c.expected) << c.n;

    // The argument is a position counted from 1, and the result runs from there to the end:
    // position 4 of 1.3.6.1.2.5 gives 1.2.5. Position 0 gives null.
    EXPECT_EQ(oid("1.3.6.1.2.5").getInstanceOID(0), nullptr);
    EXPECT_EQ(print(*oid("1.3.6.1.2.5").getInstanceOID(4)), "1.2.5");
    EXPECT_EQ(print(*oid("1.3.6.1.2.5").getInstanceOID(1)), "1.3.6.1.2.5");

    // Keeps the first n sub-ids. Zero is valid and gives an empty OID, but outside 0 to the length
    // the result is null, so callers have to check it, unlike with strip.
    EXPECT_EQ(print(*o.getBaseOID(3)), "1.3.6");
    EXPECT_EQ(print(*o.getBaseOID(0)), "");
    EXPECT_EQ(print(*o.getBaseOID(5)), "1.3.6.1.2");
    EXPECT_EQ(o.getBaseOID(6), nullptr);
    EXPECT_EQ(o.getBaseOID(-1), nullptr);
}

TEST(SnmpOid, PositionsStopAtTheLengthAndAt128) {
    tvr_SnmpOID o = oid(counting(200));
    EXPECT_EQ(o.getIDAt(1), 1u);
    EXPECT_EQ(o.getIDAt(128), 128u);
    o.setIDAt(128, 4294967295u);
    EXPECT_EQ(o.getIDAt(128), 4294967295u);
    const std::string line = "Exception: tvr_SnmpOID::setIDAt - Attempt to get/set sub greater than OID length\n";
    // 129 lies inside this OID of 200 sub-ids and is refused only because positions end at 128;
    // 201 is past both limits.
    for (int position : {0, -1, 129, 201}) {
        EXPECT_RAISES_WITH_LINE(SNMPTYPES_E_SUBID_POSITION, SNMPTYPES_LOG_CODE, line, o.getIDAt(position));
        EXPECT_RAISES(SNMPTYPES_E_SUBID_POSITION, o.setIDAt(position, 7));
    }
    tvr_SnmpOID shortOid = oid("1.3.6");
    // For a short OID its own length is the limit: position 4 of three sub-ids raises, and setting
    // it does not extend the OID.
    EXPECT_RAISES(SNMPTYPES_E_SUBID_POSITION, shortOid.getIDAt(4));
    EXPECT_RAISES(SNMPTYPES_E_SUBID_POSITION, shortOid.setIDAt(4, 1));
    EXPECT_EQ(print(shortOid), "1.3.6");
    EXPECT_RAISES(SNMPTYPES_E_SUBID_POSITION, tvr_SnmpOID().getIDAt(1));

    // 128 sub-ids are all reachable; the 129th of a longer OID is not.
    tvr_SnmpOID full = oid(counting(128));
    // Position p gets 1000 + p, so a write that landed one place off would show as 1127 or fail at
    // an end.
    for (int p = 1; p <= 128; ++p) full.setIDAt(p, static_cast<ULONG>(1000 + p));
    EXPECT_EQ(full.getIDAt(128), 1128u);
    full.concat(u"5");
    EXPECT_RAISES(SNMPTYPES_E_SUBID_POSITION, full.getIDAt(129));
}

TEST(SnmpOid, CharacterFormsRoundTrip) {
    tvr_SnmpOID o = oid("1.3");
    // One sub-id for each character, with no length sub-id in front: 'a' is 97 and 'b' is 98.
    o.concatAscii("ab");
    EXPECT_EQ(print(o), "1.3.97.98");
    // toAscii takes a position counted from 1 and a number of sub-ids; a start outside the OID
    // gives an empty string.
    EXPECT_STREQ(o.toAscii(3, 2).get(), "ab");
    EXPECT_STREQ(o.toAscii(3, 99).get(), "ab");  // the count stops at the end
    EXPECT_STREQ(o.toAscii(5, 1).get(), "");
    EXPECT_STREQ(o.toAscii(0, 2).get(), "");
    // toString counts its start from 0, so 2 here is the sub-id that toAscii calls 3. The last
    // argument picks characters (1) or dotted numbers (0).
    EXPECT_EQ(text(o.toString(2, 2, 1)), "ab");
    EXPECT_EQ(text(o.toString(0, 4, 1)), "..ab");  // 1 and 3 are not printable
    EXPECT_EQ(text(o.toString(1, 2, 0)), "3.97");
    EXPECT_EQ(text(o.toString(4, 1, 0)), "");
    EXPECT_EQ(text(o.toString(-1, 1, 0)), "");
    // 32 and 126 are the ends of the printable range and come out as a blank and "~"; 10, 127 and
    // values beyond a character become dots.
    EXPECT_EQ(text(oid("10.32.126.127.4294967295").toString(0, 5, 1)), ". ~..");

    // Bytes above 127 are sub-ids 128..255, one each.
    tvr_SnmpOID high;
    // On platforms where char is signed, 0xE9 is -23; widened without going through an unsigned
    // byte it would become 4294967273 instead of 233.
    high.concatAscii("\xE9\x7F");
    EXPECT_EQ(print(high), "233.127");
    high.concatAscii(nullptr);
    high.concatAscii("");
    EXPECT_EQ(high.countSubIDs(), 2);

    // The repeating form appends the character as many times as asked; zero and negative counts
    // add nothing.
    tvr_SnmpOID repeated = oid("1");
    repeated.concatAscii(u'x', 3);
    repeated.concatAscii(char16_t{255}, 1);
    repeated.concatAscii(u'y', 0);
    repeated.concatAscii(u'y', -4);
    EXPECT_EQ(print(repeated), "1.120.120.120.255");
    // Only 1 to 255 are accepted. The refusal comes before anything is appended, so the count
    // stays at 5.
    for (char16_t c : {char16_t{0}, char16_t{256}, char16_t{0x20AC}}) {
        EXPECT_RAISES(SNMPTYPES_E_BAD_ARGUMENT, repeated.concatAscii(c, 2)) << int(c);
        EXPECT_EQ(repeated.countSubIDs(), 5);
    }
}

}  // namespace
}  // namespace tvr::snmp::test
