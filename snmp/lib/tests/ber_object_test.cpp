// The element objects: the encodings of the value table written and read
// back, content lengths, length forms, the time-tick parts and the trace
// texts.
#include "snmp_test_support.h"

#include "ber_object.h"
#include "tvr_SnmpBER.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes into a local buffer and copies the octets out, so the returned vector does not depend on
// the buffer's lifetime. Each call starts from an empty buffer, and the result is therefore
// exactly one object's encoding.
Bytes written(const BerObject& o) {
    tvr_buffer buffer;
    o.encode(buffer);
    return Bytes(buffer.toByteArray(), buffer.toByteArray() + buffer.getLength());
}

std::string str(const tvr_String& s) { return text(s.toString()); }

// Takes every row through a round trip: build the object, compare its octets with the table,
// decode those octets, compare the text and tag, then encode the decoded object again. An error
// that encoding and decoding share still shows, because the octets are written out by hand.
TEST(SnmpBerObject, ValuesWriteTheTableAndReadBack) {
    struct Case {
        // Both factories are std::function and not plain function pointers, because the two rows
        // that build an OID from sub-ids capture the arrays above by reference.
        std::function<std::unique_ptr<BerObject>()> build;
        std::function<std::unique_ptr<BerObject>(const Bytes&)> decode;
        Bytes bytes;
        std::string text;
    };
    // The first two sub-ids share one octet, 1 * 40 + 3 = 43 = 0x2B. 32473 is 1 * 16384 + 125 *
    // 128 + 89, so it takes three base-128 octets, 81 FD 59, with the high bit set on all but the
    // last.
    const ULONG enterprise[] = {1, 3, 6, 1, 4, 1, 32473};
    // Chosen for the long sub-ids: 16384 is 128 squared and gives 81 80 00, while 2147483648 needs
    // five octets, 88 80 80 80 00. With the shared first octet that makes 9 content octets.
    const ULONG big[] = {1, 3, 16384, 2147483648u};
    // Integers take the fewest octets that keep the sign: 128 needs a leading 00 because 80 alone
    // would read as -128, and -129 needs FF 7F. The unsigned types follow the same rule, so
    // 4294967295 takes five content octets. In the last row the octet E9 is shown as the character
    // U+00E9, which is C3 A9 in UTF-8.
    const Case cases[] = {
        {[] { return std::make_unique<BerInt>(-1); }, [](const Bytes& b) { return std::make_unique<BerInt>(b, 0); },
         {0x02, 0x01, 0xFF}, "-1"},
        {[] { return std::make_unique<BerInt>(128); }, [](const Bytes& b) { return std::make_unique<BerInt>(b, 0); },
         {0x02, 0x02, 0x00, 0x80}, "128"},
        {[] { return std::make_unique<BerInt>(-129); }, [](const Bytes& b) { return std::make_unique<BerInt>(b, 0); },
         {0x02, 0x02, 0xFF, 0x7F}, "-129"},
        {[] { return std::make_unique<BerCounter>(4294967295u); },
         [](const Bytes& b) { return std::make_unique<BerCounter>(b, 0); },
         {0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {[] { return std::make_unique<BerGauge>(2147483648u); },
         [](const Bytes& b) { return std::make_unique<BerGauge>(b, 0); },
         {0x42, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, "2147483648"},
        {[] { return std::make_unique<BerTimeTicks>(8640001u); },
         [](const Bytes& b) { return std::make_unique<BerTimeTicks>(b, 0); },
         {0x43, 0x04, 0x00, 0x83, 0xD6, 0x01}, "1:0:0:0:1"},
        {[&] { return std::make_unique<BerOid>(enterprise, 7); },
         [](const Bytes& b) { return std::make_unique<BerOid>(b, 0); },
         {0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59}, "1.3.6.1.4.1.32473"},
        {[&] { return std::make_unique<BerOid>(big, 4); }, [](const Bytes& b) { return std::make_unique<BerOid>(b, 0); },
         {0x06, 0x09, 0x2B, 0x81, 0x80, 0x00, 0x88, 0x80, 0x80, 0x80, 0x00}, "1.3.16384.2147483648"},
        {[] { return std::make_unique<BerNull>(); }, [](const Bytes& b) { return std::make_unique<BerNull>(b, 0); },
         {0x05, 0x00}, "Null"},
        {[] { return std::make_unique<BerIpAddress>(tvr_String(u"10.1.2.3")); },
         [](const Bytes& b) { return std::make_unique<BerIpAddress>(b, 0); }, {0x40, 0x04, 0x0A, 0x01, 0x02, 0x03},
         "10.1.2.3"},
        {[] { return std::make_unique<BerIpAddress>(tvr_String(u"255.255.255.255")); },
         [](const Bytes& b) { return std::make_unique<BerIpAddress>(b, 0); }, {0x40, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
         "255.255.255.255"},
        {[] { return std::make_unique<BerOctetString>(3, reinterpret_cast<const BYTE*>("ab\xE9")); },
         [](const Bytes& b) { return std::make_unique<BerOctetString>(b, 0); }, {0x04, 0x03, 'a', 'b', 0xE9},
         "ab\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const auto built = c.build();
        EXPECT_EQ(hex(written(*built)), hex(c.bytes)) << c.text;
        // The subtraction of 2 stands for one tag octet and one length octet. It holds while every
        // row has fewer than 128 content octets; a longer row would need more length octets and a
        // different sum.
        EXPECT_EQ(built->getContentLength(), static_cast<int>(c.bytes.size()) - 2) << c.text;
        const auto back = c.decode(c.bytes);
        EXPECT_EQ(str(back->toString()), c.text);
        EXPECT_EQ(back->getTag(), c.bytes[0]);
        // Writing the decoded object again shows that decoding fills in what encode needs, and not
        // just the text.
        EXPECT_EQ(hex(written(*back)), hex(c.bytes)) << c.text;
    }
    // Built from sub-ids, the OID's text has a dot after every sub-id.
    EXPECT_EQ(str(BerOid(enterprise, 7).getText()), "1.3.6.1.4.1.32473.");
    // 0x52 is 82, which is 2 * 40 + 2, so one content octet yields two sub-ids. Text read from
    // octets has no dot at the end, unlike the text above.
    EXPECT_EQ(str(BerOid(Bytes{0x06, 0x01, 0x52}, 0).getText()), "2.2");
    EXPECT_EQ(BerInt(Bytes{0x02, 0x01, 0xFF}, 0).getValue(), -1);
    EXPECT_EQ(BerCounter(Bytes{0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0).getValue(), 4294967295u);

    // 8640001 hundredths are one day (8640000) and one hundredth, so the parts between must come
    // out as zero.
    const BerTimeTicks ticks(Bytes{0x43, 0x04, 0x00, 0x83, 0xD6, 0x01}, 0);
    EXPECT_EQ(ticks.getDays(), 1);
    EXPECT_EQ(ticks.getHours(), 0);
    EXPECT_EQ(ticks.getMinutes(), 0);
    EXPECT_EQ(ticks.getSeconds(), 0);
    EXPECT_EQ(ticks.getHundredths(), 1);
}

// Covers the length field by itself: setLength gives a header a length with no content behind it,
// and encode writes just the tag and the length octets.
TEST(SnmpBerObject, HeadersAndLengthForms) {
    struct Case {
        std::unique_ptr<BerObject> header;
        int length;
        std::string bytes;
        std::string text;
    };
    // The lengths sit around the changes of form: 127 is the last that fits one octet, 128 the
    // first that needs 81 in front, and 65535 the largest that two octets hold. 300 is 1 * 256 +
    // 44, hence 82 01 2C.
    Case cases[] = {
        {std::make_unique<BerSequence>(), 200, "30 81 C8", "Seq-200"},
        {std::make_unique<BerSequence>(), 300, "30 82 01 2C", "Seq-300"},
        {std::make_unique<BerGetPdu>(), 5, "A0 05", "Get-5"},
        {std::make_unique<BerGetNextPdu>(), 127, "A1 7F", "GetNext-127"},
        {std::make_unique<BerResponsePdu>(), 128, "A2 81 80", "Response-128"},
        {std::make_unique<BerSetPdu>(), 65535, "A3 82 FF FF", "Set-65535"},
        {std::make_unique<BerTrapPdu>(), 0, "A4 00", "Trap-0"},
    };
    for (Case& c : cases) {
        c.header->setLength(c.length);
        EXPECT_EQ(hex(written(*c.header)), c.bytes);
        EXPECT_EQ(str(c.header->toString()), c.text);
    }
    // The result counts the whole length field with its leading 81 or 82, so 255 gives 2 and 256
    // gives 3.
    EXPECT_EQ(BerObject::lengthOfLength(127), 1);
    EXPECT_EQ(BerObject::lengthOfLength(255), 2);
    EXPECT_EQ(BerObject::lengthOfLength(256), 3);

    // Long forms read back; a header reads its length and stops.
    Bytes packet = {0x30, 0x82, 0x01, 0x2C};
    // The zero octets added here make the packet as long as its header declares: 4 header octets
    // and 300 of content. Without them the header would claim more than the packet holds.
    packet.resize(4 + 300);
    EXPECT_EQ(BerSequence(packet, 0).getLength(), 300);
    Bytes short200 = {0x30, 0x81, 0xC8};
    short200.resize(3 + 200);
    EXPECT_EQ(BerSequence(short200, 0).getLength(), 200);

    // Over 65535 octets, fewer than two sub-ids, and packets that do not fit.
    BerSequence huge;
    // setLength takes the oversized value without complaint; the refusal comes when encode has to
    // write it.
    huge.setLength(65536);
    tvr_buffer buffer;
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, huge.encode(buffer));
    const ULONG one[] = {1};
    // The first content octet joins two sub-ids, so a single one cannot be written.
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, BerOid(one, 1).encode(buffer));
    // The first packet declares two content octets and holds one; the second is whole, but the
    // start offset 3 is already past its end.
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, BerInt(Bytes{0x02, 0x02, 0x01}, 0));
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, BerInt(Bytes{0x02, 0x01, 0x01}, 3));
    // A well-formed element with the wrong tag is refused too, and so is an address whose content
    // is not four octets long.
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, BerNull(Bytes{0x02, 0x00}, 0));
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, BerIpAddress(Bytes{0x40, 0x03, 1, 2, 3}, 0));
    // Bad address text raises a different code from bad packets, so callers can tell the two
    // apart. Here a part is missing, and in the next line a part is above 255.
    EXPECT_RAISES(SNMPCLIENT_E_ADDRESS, BerIpAddress(tvr_String(u"1.2.3")));
    EXPECT_RAISES(SNMPCLIENT_E_ADDRESS, BerIpAddress(tvr_String(u"1.2.3.256")));
}

}  // namespace
}  // namespace tvr::snmp::test
