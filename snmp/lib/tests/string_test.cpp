// tvr_String growth and searches, tvr_buffer growth, and the shared
// handle tvr_Pointer with tvr_PointerError.
#include "snmp_test_support.h"

#include "tvr_String.h"
#include "tvr_buffer.h"

#include <cstring>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

std::string str(const tvr_String& s) { return text(s.toString()); }

// Each row names a constructor call with the text, length, capacity and quantum it must give.
// Capacity counts the terminator: it is the larger of the requested minimum and the length, plus
// one, so "abc" with minimum 10 gives 11 and "abcdef" with minimum 2 gives 7.
TEST(SnmpString, ConstructionFixesCapacityAndTerminator) {
    struct Case {
        tvr_String s;
        std::string text;
        unsigned int length;
        unsigned int capacity;
        unsigned int quantum;
    };
    // A count before the text cuts it, and a null text is empty whatever the count. The narrow row
    // shows bytes read as Windows-1252: 0xE9 becomes U+00E9 and 0x80 becomes U+20AC, so 5 bytes
    // give 5 characters but 8 bytes of UTF-8. The pairs of plain numbers reach the unsigned and
    // signed overloads, and negative ones count as 0.
    const Case cases[] = {
        {tvr_String(static_cast<const char16_t*>(nullptr)), "", 0, 1, 128},
        {tvr_String(u"abc"), "abc", 3, 4, 128},
        {tvr_String(u"abc", 10, 7), "abc", 3, 11, 7},
        {tvr_String(u"abcdef", 2), "abcdef", 6, 7, 128},
        {tvr_String(2, u"abcdef"), "ab", 2, 3, 128},
        {tvr_String(0, u"abc"), "", 0, 1, 128},
        {tvr_String(4, static_cast<const char16_t*>(nullptr)), "", 0, 1, 128},
        {tvr_String(5, "caf\xE9\x80"), "caf\xC3\xA9\xE2\x82\xAC", 5, 6, 128},
        {tvr_String(100u, 0u), "", 0, 101, 0},
        {tvr_String(100, 0), "", 0, 101, 0},
        {tvr_String(-5, -1), "", 0, 1, 0},
        {tvr_String(tvr_String(u"abcd"), 2, 9), "abcd", 4, 5, 9},    // minimum below the length
        {tvr_String(tvr_String(u"abcd"), 20, 9), "abcd", 4, 21, 9},  // else minimum + 1
        {tvr_String(), "", 0, 1, 128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(c.s), c.text);
        EXPECT_EQ(c.s.length(), c.length) << c.text;
        EXPECT_EQ(c.s.capacity(), c.capacity) << c.text;
        EXPECT_EQ(c.s.GetQuantum(), c.quantum) << c.text;
        // Reads the unit just past the text, which must be zero even for strings built with spare
        // room or cut from a longer text.
        EXPECT_EQ(c.s.toString()[c.s.length()], 0) << c.text;
    }
}

// A string that must grow gets its new length plus the quantum, and a quantum of 0 counts as 1 so
// that the terminator still fits. With quantum 100, adding 200 units to "abc" gives length 203 and
// capacity 303.
TEST(SnmpString, GrowthUsesTheQuantumAndKeepsRoomForTheTerminator) {
    const std::u16string add200(200, u'x');
    for (unsigned int quantum : {0u, 1u, 100u, 128u}) {
        tvr_String s(3u, quantum);
        s += u"abc";  // fits capacity 4
        EXPECT_EQ(s.capacity(), 4u) << quantum;
        s += add200.c_str();
        const unsigned int step = quantum == 0 ? 1 : quantum;
        EXPECT_EQ(s.capacity(), 203u + step) << quantum;
        EXPECT_EQ(s.length(), 203u);
        EXPECT_EQ(s.toString()[203], 0);
        // Length 204 needs 205 units with the terminator. Quantum 0 or 1 left capacity 204, so the
        // string grows to 205; quantum 100 left 303 and 128 left 331, so those stay as they are.
        s.append(u'y');  // room left only when the quantum gave some
        EXPECT_EQ(s.capacity(), quantum <= 1 ? 204u + step : 203u + step) << quantum;
        EXPECT_EQ(s.charAt(203), u'y');
        EXPECT_EQ(s.toString()[204], 0);
        for (int i = 0; i < 50; ++i) s.append(u'z');
        EXPECT_EQ(s.length(), 254u);
        EXPECT_EQ(s.toString()[254], 0);
        EXPECT_GE(s.capacity(), 255u);
    }
    tvr_String s(u"ab");
    // A null text, an empty text and a zero character each add nothing, so the length stays 2. A
    // stored zero character would otherwise end the text early for readers that stop at the
    // terminator.
    s += static_cast<const char16_t*>(nullptr);
    s += u"";
    s.append(0);
    EXPECT_EQ(s.length(), 2u);
    // Capacity is 3 here and "abab" needs 5, so the buffer is replaced while it is also the
    // source. The old text must stay readable until it has been copied.
    s += s;  // its own text
    EXPECT_EQ(str(s), "abab");
    EXPECT_EQ(str(s + u"!" + tvr_String(u"?")), "abab!?");
}

// Assigning a text that does not fit sizes the buffer as length plus quantum: "abc" with quantum
// 10 gives 13.
TEST(SnmpString, AssignmentSizesByTheQuantum) {
    tvr_String s(u"", 0, 10);
    s = u"abc";
    EXPECT_EQ(s.capacity(), 13u);
    tvr_String zero(0u, 0u);
    zero = u"abc";
    EXPECT_EQ(zero.capacity(), 4u);  // quantum 0 still holds the terminator
    EXPECT_EQ(zero.toString()[3], 0);

    tvr_String source(u"wxyz", 0, 3);
    // The order shows in the numbers: 4 units plus the old quantum 10 give 14, whereas taking over
    // the source's quantum 3 first would give 7.
    s = source;  // this quantum for the size, then the source's quantum
    EXPECT_EQ(s.capacity(), 14u);
    EXPECT_EQ(s.GetQuantum(), 3u);
    EXPECT_EQ(str(s), "wxyz");
    const tvr_String& same = s;
    s = same;
    EXPECT_EQ(str(s), "wxyz");
    // Source and destination overlap by all but one unit, so the assignment must not free or
    // overwrite the buffer before the text has been read.
    s = s.toString() + 1;  // a text inside its own buffer
    EXPECT_EQ(str(s), "xyz");
    s.SetQuantum(50);
    EXPECT_EQ(s.GetQuantum(), 50u);
}

TEST(SnmpString, ComparisonsAndSearches) {
    const tvr_String abc(u"abc");
    EXPECT_TRUE(abc == u"abc");
    EXPECT_TRUE(abc < u"abd");
    EXPECT_TRUE(abc < u"abcd");  // a proper prefix first
    EXPECT_TRUE(abc > u"ab");
    EXPECT_TRUE(abc <= tvr_String(u"abc"));
    EXPECT_TRUE(abc >= u"abc");
    EXPECT_TRUE(abc != u"ABC");
    // Taken as a signed 16-bit unit, 0xFFFF would be -1 and sort before "a".
    EXPECT_TRUE(tvr_String(u"\xFFFF") > u"a");  // unsigned units
    // A null text compares as an empty one rather than being read.
    EXPECT_TRUE(tvr_String(u"") == static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(abc.equalsIgnoreCase(u"ABC"));
    // Case is ignored beyond ASCII as well, here for U+00C9 and U+00E9.
    EXPECT_TRUE(tvr_String(u"\u00c9t\u00e9").equalsIgnoreCase(tvr_String(u"\u00e9T\u00c9")));
    EXPECT_FALSE(abc.equalsIgnoreCase(u"abcd"));

    struct Find {
        const char16_t* haystack;
        const char16_t* needle;
        int start;
        int expected;
    };
    // A match must fit between `start` and the end: from 3, "cd" fits in the five units of "abccd"
    // but not in the four of "abcd". An empty needle is found at `start` itself, up to and
    // including the length, so 3 works for "abc" and 4 gives -1. A negative start finds nothing.
    const Find finds[] = {
        {u"abcd", u"cd", 3, -1},  // 3 + 2 > 4
        {u"abccd", u"cd", 3, 3},
        {u"abcabc", u"bc", 0, 1},
        {u"abcabc", u"bc", 2, 4},
        {u"abc", u"", 2, 2},
        {u"abc", u"", 3, 3},
        {u"abc", u"", 4, -1},
        {u"abc", u"x", 0, -1},
        {u"abc", u"a", -1, -1},
    };
    for (const Find& f : finds)
        EXPECT_EQ(tvr_String(f.haystack).indexOf(f.needle, f.start), f.expected) << text(f.haystack) << " " << f.start;
}

// `substring` takes a start and an exclusive end, `substringLen` a start and a count, so (1, 3)
// and (1, 2) both give "bc". A range that leaves the text gives an empty string; it is not cut to
// what fits.
TEST(SnmpString, SubstringsAndCharactersStayInside) {
    const tvr_String four(u"abcd");
    EXPECT_EQ(str(*four.substring(1, 3)), "bc");
    EXPECT_EQ(str(*four.substring(2, 5)), "");  // end past the length
    EXPECT_EQ(str(*four.substring(3, 2)), "");
    EXPECT_EQ(str(*four.substring(-1, 2)), "");
    EXPECT_EQ(str(*four.substring(0, 4)), "abcd");
    EXPECT_EQ(str(four.substringLen(1, 2)), "bc");
    EXPECT_EQ(str(four.substringLen(3, 2)), "");
    EXPECT_EQ(str(four.substringLen(4, 0)), "");
    EXPECT_EQ(str(four.substringLen(-1, 2)), "");
    // Start plus count overflows a 32-bit int here, so a bounds check that adds the two could let
    // the range through.
    EXPECT_EQ(str(four.substringLen(0x7FFFFFFF, 0x7FFFFFFF)), "");

    const tvr_String three(u"xyz");
    EXPECT_EQ(three.charAt(10), 0);
    // Index 3 is one past the last character of "xyz"; like the positions further out on either
    // side, it gives 0.
    EXPECT_EQ(three.charAt(3), 0);
    EXPECT_EQ(three.charAt(-7), 0);
    EXPECT_EQ(three[1], u'y');

    EXPECT_EQ(str(*tvr_String(u"MiXeD \u00c9").toLowerCase()), "mixed \xC3\xA9");
    EXPECT_EQ(str(*tvr_String(u"MiXeD \u00e9").toUpperCase()), "MIXED \xC3\x89");
}

TEST(SnmpString, DecimalValuesAndBytes) {
    EXPECT_EQ(str(tvr_String::valueOf(BYTE{255})), "255");
    EXPECT_EQ(str(tvr_String::valueOf(WORD{65535})), "65535");
    EXPECT_EQ(str(tvr_String::valueOf(-42)), "-42");
    // The lowest int is written as a subtraction because 2147483648 does not fit an int. Its text
    // also cannot be made by negating the value first.
    EXPECT_EQ(str(tvr_String::valueOfInt(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(str(tvr_String::valueOf(4294967295u)), "4294967295");
    EXPECT_EQ(str(tvr_String::valueOfULong(4294967295u)), "4294967295");
    EXPECT_EQ(str(tvr_String::valueOfLong(-7)), "-7");
    EXPECT_EQ(str(tvr_String::valueOfByte(7)), "7");

    // The bytes are the UTF-16 units, low byte first, with the terminator included: two characters
    // and the zero make 3 units, or 6 bytes, and U+20AC appears as AC 20.
    const tvr_buffer bytes = tvr_String(u"A\u20AC").getBytes();
    ASSERT_EQ(bytes.getLength(), 6);
    const BYTE expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes.toByteArray(), expected, 6), 0);
    EXPECT_NE(tvr_String(u"a").RetPtr(), 0u);
}

// Writes round the needed size up to the next 100: 250 bytes give 300, and the 301st byte gives
// 400. `setLength` takes its size exactly, and neither a shorter length nor `reset` gives memory
// back.
TEST(SnmpBuffer, GrowsInStepsOf100ExceptSetLength) {
    std::vector<BYTE> data(400);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);

    tvr_buffer b;
    EXPECT_EQ(b.getMaxBufferSize(), 100);
    b.write(data.data(), 0, 250);
    EXPECT_EQ(b.getMaxBufferSize(), 300);
    EXPECT_EQ(b.getLength(), 250);
    b.write(data.data(), 250, 50);  // exactly full
    EXPECT_EQ(b.getMaxBufferSize(), 300);
    b.write(BYTE{7});
    EXPECT_EQ(b.getMaxBufferSize(), 400);
    EXPECT_EQ(b.getLength(), 301);
    EXPECT_EQ(std::memcmp(b.toByteArray(), data.data(), 300), 0);
    EXPECT_EQ(static_cast<BYTE*>(b)[300], 7);

    b.setLength(1000);
    EXPECT_EQ(b.getMaxBufferSize(), 1000);
    EXPECT_EQ(b.getLength(), 1000);
    // Growing keeps the old bytes and fills the new ones with zeros. The pattern wraps at 256, so
    // `data[299]` is 43 and cannot pass for a zeroed byte.
    EXPECT_EQ(b.toByteArray()[299], data[299]);
    EXPECT_EQ(b.toByteArray()[999], 0);
    b.setLength(10);
    EXPECT_EQ(b.getMaxBufferSize(), 1000);
    b.reset();
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_EQ(b.getMaxBufferSize(), 1000);

    // Negative sizes, offsets and counts, and null data, change nothing.
    b.write(data.data(), -1, 5);
    b.write(data.data(), 0, -5);
    b.write(nullptr, 0, 5);
    b.setLength(-1);
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_EQ(tvr_buffer(-3).getMaxBufferSize(), 0);

    // Growth must also start from no memory at all: one byte in a buffer of size 0 brings it to a
    // full step of 100.
    tvr_buffer zero(0);
    zero.write(BYTE{1});
    EXPECT_EQ(zero.getMaxBufferSize(), 100);

    b.write(data.data(), 0, 3);
    tvr_buffer copy(b);
    // A copy takes over the source's capacity as well as its contents: 1000 here for 3 bytes.
    // Assignment does the same in place of the target's own 5.
    EXPECT_EQ(copy.getMaxBufferSize(), 1000);
    EXPECT_EQ(copy.getLength(), 3);
    tvr_buffer assigned(5);
    assigned = b;
    EXPECT_EQ(assigned.getMaxBufferSize(), 1000);
    EXPECT_EQ(assigned.toByteArray()[2], 2);
}

TEST(SnmpPointer, SharedRecordDeletesAtZero) {
    tvr_Pointer a(new tvr_String(u"shared"));
    EXPECT_EQ(a.useCount(), 1u);
    EXPECT_TRUE(a.getError() == tvr_PointerError::no_error);
    {
        tvr_Pointer b(a);
        tvr_Pointer c;
        EXPECT_TRUE(c.isNull());
        c = b;
        // `a`, `b` and `c` share one record. Assigning `c` to itself below must leave the count at
        // 3, and the end of the block takes it back to 1.
        EXPECT_EQ(a.useCount(), 3u);
        // Set through `c` and read through `a` after `c` is gone, which shows that the error lives
        // in the shared record and not in the handle.
        c.setError(tvr_PointerError::tvr_unknown);
        const tvr_Pointer& same = c;
        c = same;
        EXPECT_EQ(a.useCount(), 3u);
    }
    EXPECT_EQ(a.useCount(), 1u);
    EXPECT_EQ(static_cast<unsigned int>(a.getError()), 0xFFFFu);  // one record for all copies
    EXPECT_EQ(str(*a), "shared");
    // `a` is the last holder, so replacing it with an empty handle brings the count to 0 and
    // deletes the string.
    a = tvr_Pointer();  // the string goes here (LeakSanitizer checks)
    EXPECT_TRUE(a.isNull());

    EXPECT_EQ(static_cast<unsigned int>(tvr_PointerError::no_error), 0u);
    // A default-made error takes the next number, so two made in a row differ by 1 and compare
    // unequal. The test relies on the step and not on the starting number; errors built from the
    // same number are equal.
    const tvr_PointerError first;
    const tvr_PointerError second;
    EXPECT_EQ(static_cast<unsigned int>(second), static_cast<unsigned int>(first) + 1);
    EXPECT_TRUE(first != second);
    EXPECT_TRUE(tvr_PointerError(5u) == tvr_PointerError(5u));
}

}  // namespace
}  // namespace tvr::snmp::test
