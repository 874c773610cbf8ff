// INTEGER, Counter, Gauge, TimeTicks, NULL, IpAddress and OCTET STRING:
// values, texts, copies and refusals.
#include "snmp_test_support.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpValues.h"

#include <cstring>
#include <memory>
#include <string>

namespace tvr::snmp::test {
namespace {

// Each row is read through a tvr_SnmpVar pointer, so type, text and clone have to come from the
// object's own class. The later checks use concrete types to separate what follows the object from
// what follows the type of the reference.
TEST(SnmpValues, IntegersPrintSignedAndTheUnsignedTypesUnsigned) {
    struct Case {
        std::unique_ptr<tvr_SnmpVar> value;
        BYTE type;
        std::string text;
    };
    // The lowest INTEGER is written as -2147483647 - 1 because 2147483648 does not fit an int
    // before the minus sign applies. The Counter and Gauge rows use values above 2147483647, which
    // would print as negative if taken as signed.
    Case cases[] = {
        {std::make_unique<tvr_SnmpInt32>(), 2, "0"},
        {std::make_unique<tvr_SnmpInt32>(-2147483647 - 1), 2, "-2147483648"},
        {std::make_unique<tvr_SnmpInt32>(2147483647), 2, "2147483647"},
        {std::make_unique<tvr_SnmpInt32>(-1), 2, "-1"},
        {std::make_unique<tvr_SnmpCounter>(4294967295u), 65, "4294967295"},
        {std::make_unique<tvr_SnmpCounter>(), 65, "0"},
        {std::make_unique<tvr_SnmpGauge>(2147483648u), 66, "2147483648"},
        {std::make_unique<tvr_SnmpTimeTicks>(), 67, "0:0:0:0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value->getType(), c.type) << c.text;
        EXPECT_EQ(text(c.value->toString()), c.text);
        // A clone keeps class, type and text.
        const auto copy = c.value->clone();
        EXPECT_EQ(copy->getType(), c.type) << c.text;
        EXPECT_EQ(text(copy->toString()), c.text);
    }
    tvr_SnmpCounter counter(4294967295u);
    EXPECT_EQ(counter.getValue(), 4294967295u);
    // The same 32 bits read as INTEGER: 4294967295 is 0xFFFFFFFF, which is -1 when signed.
    // getValue() goes by the type of the reference, unlike getType() and clone().
    EXPECT_EQ(static_cast<const tvr_SnmpInt32&>(counter).getValue(), -1);
    counter.setValue(7);
    EXPECT_EQ(counter.getValue(), 7u);
    EXPECT_EQ(counter.clone()->getType(), SNMP_TYPE_COUNTER);
    // Through the INTEGER interface the clone is still a Counter.
    EXPECT_EQ(static_cast<const tvr_SnmpInt32&>(counter).clone()->getType(), SNMP_TYPE_COUNTER);
    EXPECT_EQ(tvr_SnmpTimeTicks(tvr_SnmpTimeTicks(5)).getType(), SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(tvr_SnmpGauge(tvr_SnmpGauge(5)).getValue(), 5u);
}

// The tick count is split from the right. For 9876543, 43 are hundredths and 98765 are whole
// seconds; that is 1 day with 12365 left, then 3 hours, 26 minutes and 5 seconds, giving
// 1:3:26:5.43. Only the hundredths are padded to two digits.
TEST(SnmpValues, TimeTicksTextIsDaysHoursMinutesSecondsAndHundredths) {
    struct Case {
        ULONG ticks;
        const char* text;
    };
    // The rows sit on the carries between units: 8639999 is one tick short of a day and 8640000 is
    // exactly one. The last row is the largest 32-bit count.
    const Case cases[] = {
        {0, "0:0:0:0.00"},
        {5, "0:0:0:0.05"},  // five hundredths, not half a second
        {100, "0:0:0:1.00"},
        {6000, "0:0:1:0.00"},
        {360000, "0:1:0:0.00"},
        {8640000, "1:0:0:0.00"},
        {8639999, "0:23:59:59.99"},
        {9876543, "1:3:26:5.43"},
        {4294967295u, "497:2:27:52.95"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(tvr_SnmpTimeTicks(c.ticks).toString()), c.text) << c.ticks;
}

TEST(SnmpValues, NullPrintsNull) {
    tvr_SnmpNull null;
    EXPECT_EQ(null.getType(), SNMP_TYPE_NULL);
    EXPECT_EQ(text(null.toString()), "NULL");
    EXPECT_EQ(null.clone()->getType(), SNMP_TYPE_NULL);
}

TEST(SnmpValues, IpAddressTextsAndWords) {
    for (const char* t : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.1.20", "127.0.0.1"}) {
        const tvr_SnmpIP ip(wide(t).c_str());
        EXPECT_EQ(text(ip.toString()), t);
        EXPECT_EQ(ip.getType(), SNMP_TYPE_IPADDRESS);
    }
    // Leading zeros are dropped and the part stays decimal, so 010 is 10 and not octal 8. Three
    // digits are the limit: 0001 is among the refused texts below.
    EXPECT_EQ(text(tvr_SnmpIP(u"010.000.1.02").toString()), "10.0.1.2");

    // Memory order: the first address byte is the lowest-addressed one.
    const tvr_SnmpIP ip(u"10.1.2.3");
    // On a little-endian machine this word is 0x0302010A, so it must be compared byte by byte and
    // not as a number. Passing it back to the constructor has to restore the same text.
    const ULONG word = ip.getValue();
    BYTE bytes[4];
    std::memcpy(bytes, &word, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 3);
    EXPECT_EQ(text(tvr_SnmpIP(word).toString()), "10.1.2.3");
    EXPECT_EQ(text(tvr_SnmpIP().toString()), "0.0.0.0");

    const char* refused[] = {"",          "300.1.2.3", "256.0.0.0",   "1.2.3",       "1.2.3.4.5",  "1.2.3.",
                             ".1.2.3",    "1..2.3",    "a.b.c.d",     "1.2.3.4a",    "-1.2.3.4",   " 1.2.3.4",
                             "1.2.3.4 ",  "0001.2.3.4", "1.2.3.4.",   "1.2.3.255255", "12345678901234567890"};
    // A refused text must leave the earlier address whole, so a setter may not store parts as it
    // reads them. The constructor has to refuse the same texts.
    for (const char* t : refused) {
        tvr_SnmpIP target(u"9.8.7.6");
        EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, target.setValue(wide(t).c_str())) << t;
        EXPECT_EQ(text(target.toString()), "9.8.7.6") << t;
        EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, tvr_SnmpIP(wide(t).c_str())) << t;
    }
    tvr_SnmpIP target;
    // The cast gives the null pointer the text type. A null text is refused like a malformed one
    // and does not become 0.0.0.0.
    EXPECT_RAISES(SNMPTYPES_E_BAD_TEXT, target.setValue(static_cast<const char16_t*>(nullptr)));
    EXPECT_RAISES_WITH_LINE(SNMPTYPES_E_BAD_TEXT, SNMPTYPES_LOG_CODE,
                            "Exception: tvr_SnmpIP::setValue(tvr_char) - Invalid IP address text\n",
                            target.setValue(u"300.1.2.3"));
}

TEST(SnmpValues, OctetStringsKeepEveryOctet) {
    // Zeros in the middle and an octet above 127 show that the length, and not a terminator,
    // decides where the value ends.
    const BYTE withZeros[] = {'a', 0, 'b', 0, 0xE9};
    tvr_SnmpOctStr s(withZeros, 5);
    EXPECT_EQ(s.getType(), SNMP_TYPE_OCTET_STRING);
    EXPECT_EQ(s.getLength(), 5u);
    const auto value = s.getValue();
    EXPECT_EQ(std::memcmp(value.get(), withZeros, 5), 0);
    // The appended NUL lies past the five counted octets and is not part of getLength().
    EXPECT_EQ(value[5], 0);  // one NUL appended

    BYTE out[8] = {};
    // The copy stops at the smaller of the buffer size and the value length, and returns that
    // count. The third octet is 'b', so out[2] still being 0 proves nothing was written past the
    // two allowed.
    EXPECT_EQ(s.toByteArray(out, 2), 2u);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(s.toByteArray(out, 8), 5u);
    EXPECT_EQ(out[4], 0xE9);
    EXPECT_EQ(s.toByteArray(nullptr, 8), 0u);

    // The text is Windows-1252 and ends at the first zero octet.
    const tvr_SnmpOctStr latin("caf\xE9 \x80");
    EXPECT_EQ(latin.getLength(), 6u);
    // text() gives UTF-8 here: octet E9 becomes C3 A9, and 80, the euro sign in Windows-1252,
    // becomes E2 82 AC. Six octets therefore turn into nine bytes.
    EXPECT_EQ(text(latin.toString()), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(text(s.toString()), "a");

    const auto copy = s.clone();
    EXPECT_EQ(copy->getLength(), 5u);
    EXPECT_EQ(std::memcmp(copy->data(), withZeros, 5), 0);

    s.setValue("xyz");
    EXPECT_EQ(s.getLength(), 3u);
    s.setValue(withZeros, 2);
    EXPECT_EQ(s.getLength(), 2u);
    EXPECT_EQ(s.data()[1], 0);
    // A negative length empties the value instead of turning into a huge unsigned size, and
    // getValue() still returns a readable NUL.
    s.setValue(withZeros, -4);
    EXPECT_EQ(s.getLength(), 0u);
    EXPECT_EQ(s.getValue()[0], 0);
    EXPECT_EQ(tvr_SnmpOctStr(static_cast<const char*>(nullptr)).getLength(), 0u);
    // With no bytes to read, the stated length of 9 is ignored.
    EXPECT_EQ(tvr_SnmpOctStr(nullptr, 9).getLength(), 0u);
    EXPECT_EQ(tvr_SnmpOctStr().getLength(), 0u);
}

TEST(SnmpValues, PolymorphicClonesKeepTheClass) {
    std::unique_ptr<tvr_SnmpVar> values[] = {
        std::make_unique<tvr_SnmpOID>(u"1.3.6"), std::make_unique<tvr_SnmpInt32>(-5),
        std::make_unique<tvr_SnmpCounter>(5u),   std::make_unique<tvr_SnmpGauge>(6u),
        std::make_unique<tvr_SnmpTimeTicks>(7u), std::make_unique<tvr_SnmpNull>(),
        std::make_unique<tvr_SnmpIP>(u"1.2.3.4"), std::make_unique<tvr_SnmpOctStr>("x"),
    };
    // Type and text alone would also match if clone() handed back the same object, hence the check
    // that the pointers differ.
    for (const auto& v : values) {
        const auto copy = v->clone();
        EXPECT_EQ(copy->getType(), v->getType());
        EXPECT_EQ(text(copy->toString()), text(v->toString()));
        EXPECT_NE(copy.get(), v.get());
    }
}

}  // namespace
}  // namespace tvr::snmp::test
