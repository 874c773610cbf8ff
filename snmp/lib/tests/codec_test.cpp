// The SNMPv1 codec over byte tables: packets decoded field by field and
// written back octet for octet, traps both ways, and every refusal with
// its text (nothing built for a refused packet is left behind: the
// sanitizer build checks).
#include "snmp_samples.h"
#include "snmp_test_support.h"

#include "SnmpTypes.h"
#include "tvr_SnmpBER.h"

#include "tvr/platform/debug.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Passes the whole vector with its exact size, and an empty vector is a valid call. A packet that
// is refused raises an error instead of returning null, which is why the refusal tests wrap this
// call in EXPECT_RAISES. The caller owns the message it gets back.
std::unique_ptr<tvr_SnmpMsg> decoded(const Bytes& b) { return tvr_SnmpBER::decode(b.data(), static_cast<int>(b.size())); }

// Wraps a PDU into a v1 message with community "public".
Bytes message(const Bytes& pdu, std::uint8_t version = 0) {
    // The version and the community take 11 octets before the PDU: 02 01 vv, then 04 06 and six
    // letters.
    Bytes inner = {0x02, 0x01, version, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'};
    inner.insert(inner.end(), pdu.begin(), pdu.end());
    // The outer length is written in the short form, one octet up to 127, so this helper holds
    // only for PDUs of at most 116 octets. A longer one needs a header built by hand, as the case
    // of the 200-arc OID does.
    Bytes out = {0x30, static_cast<std::uint8_t>(inner.size())};
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// GetResponse, request id 5, one binding 1.3.6.1.2.1.1.3.0 = TimeTicks 100.
Bytes fixLengths() {
    // Other tests patch and cut this packet, so its layout matters to them: 41 octets, each length
    // in one octet, and the version value at index 4. A change to the community, the id or the
    // binding moves the octets they rely on.
    tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>(), std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    auto* pdu = static_cast<tvr_SnmpRRPDU*>(msg.getPDU());
    pdu->setType(SNMP_PDU_RESPONSE);
    pdu->setRRID(5);
    msg.addVarBind(u"1.3.6.1.2.1.1.3.0", SNMP_TYPE_TIMETICKS, 100u);
    return encoded(msg);
}

// Checks the encoder against fixed octets first, then the decoder by its fields, then the encoder
// again on the decoded message. A mistake made alike in both directions would pass a plain round
// trip but not the fixed octets.
TEST(SnmpCodec, ResponseDecodesFieldByFieldAndEncodesToTheSameOctets) {
    const Bytes packet = fixLengths();
    // The lengths nest: the binding holds 10 octets of name and 3 of value (0D), its list 15 (0F),
    // the PDU three 3-octet integers and the 17-octet list (1A = 26), the message 11 + 28 = 39
    // (27). The name starts with 2B because BER packs the first two arcs as 1 * 40 + 3 = 43.
    EXPECT_EQ(hex(packet),
              "30 27 02 01 00 04 06 70 75 62 6C 69 63 A2 1A 02 01 05 02 01 00 02 01 00 30 0F 30 0D 06 08 2B 06 01 "
              "02 01 01 03 00 43 01 64");
    const auto msg = decoded(packet);
    EXPECT_EQ(msg->getVersion(), 0);
    int n = 0;
    // The community comes back as octets with a separate count, so the string is built from both
    // and needs no terminating zero.
    const auto community = msg->getContext()->getValue(&n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(community.get()), n), "public");
    // The dynamic cast checks which class the decoder built. It must be an ASSERT on the next
    // line, since everything after it goes through this pointer.
    const auto* pdu = dynamic_cast<const tvr_SnmpRRPDU*>(msg->getPDU());
    ASSERT_NE(pdu, nullptr);
    EXPECT_EQ(pdu->getType(), SNMP_PDU_RESPONSE);
    EXPECT_EQ(pdu->getRRID(), 5u);
    EXPECT_EQ(pdu->getErrStat(), 0u);
    EXPECT_EQ(pdu->getErrIdx(), 0u);
    EXPECT_TRUE(pdu->isValid());
    ASSERT_EQ(pdu->getVarBindCount(), 1);
    EXPECT_EQ(text(pdu->getVarBind(1)->getOID()->toString()), "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(pdu->getVarBind(1)->getVar()->getType(), SNMP_TYPE_TIMETICKS);
    // TimeTicks count hundredths of a second, so 100 prints as one second.
    EXPECT_EQ(text(pdu->getVarBind(1)->getVar()->toString()), "0:0:0:1.00");
    EXPECT_EQ(hex(encoded(*msg)), hex(packet));
}

// The values sit at the edges of their types, and the expected text and tags below are listed in
// the order in which the bindings are added. A binding added here needs an entry in both arrays
// and a higher count.
TEST(SnmpCodec, EveryValueTypeRoundTrips) {
    tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>(), std::make_unique<tvr_SnmpCommunityContext>(u"private"));
    msg.getPDU()->setType(SNMP_PDU_SET);
    static_cast<tvr_SnmpRRPDU*>(msg.getPDU())->setRRID(0x7FFFFFFF);
    // Written as a subtraction because 2147483648 does not fit an int, so a plain negated literal
    // would have a wider type.
    msg.addVarBind(u"1.3.6.1.4.1.32473.1", SNMP_TYPE_INTEGER, -2147483647 - 1);
    // With the top bit set, an unsigned value needs a leading 00 octet in BER, or it would read as
    // negative. The gauge below, 2147483648, is the smallest 32-bit value with that need.
    msg.addVarBind(u"1.3.6.1.4.1.32473.2", SNMP_TYPE_COUNTER, 4294967295u);
    msg.addVarBind(u"1.3.6.1.4.1.32473.3", SNMP_TYPE_GAUGE, 2147483648u);
    msg.addVarBind(u"1.3.6.1.4.1.32473.4", SNMP_TYPE_TIMETICKS, 0u);
    // Only under first arc 2 may the second arc pass 39. The two pack into 2 * 40 + 999 = 1079,
    // which takes two octets, 88 37, so the decoder must split a first sub-id longer than one
    // octet.
    msg.addVarBind(u"1.3.6.1.4.1.32473.5", SNMP_TYPE_OID, u"2.999.4294967295");
    msg.addVarBind(u"1.3.6.1.4.1.32473.6", SNMP_TYPE_IPADDRESS, u"255.255.255.255");
    // Zeros at the start and the end show that the length counts and not a terminator.
    const BYTE octets[] = {0, 1, 0xFF, 0};
    msg.addVarBind(u"1.3.6.1.4.1.32473.7", SNMP_TYPE_OCTET_STRING, octets, 4);
    auto nullBinding = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"0.0"));
    nullBinding->bindNull();
    msg.addVarBind(std::move(nullBinding));

    const Bytes packet = encoded(msg);
    const auto back = decoded(packet);
    const tvr_SnmpPDU* pdu = back->getPDU();
    ASSERT_EQ(pdu->getVarBindCount(), 8);
    const char* expected[] = {"-2147483648", "4294967295",      "2147483648", "0:0:0:0.00",
                              "2.999.4294967295", "255.255.255.255", "",           "NULL"};
    // The BER tags in decimal: 65, 66 and 67 are 0x41 to 0x43, and 64 is 0x40.
    const BYTE types[] = {2, 65, 66, 67, 6, 64, 4, 5};
    // Bindings are numbered from 1, the arrays from 0.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pdu->getVarBind(i + 1)->getVar()->getType(), types[i]);
        EXPECT_EQ(text(pdu->getVarBind(i + 1)->getVar()->toString()), expected[i]) << i;
    }
    // The text of this value is empty, as the table above expects, so only the raw octets can show
    // that all four came through.
    const auto* s = static_cast<const tvr_SnmpOctStr*>(pdu->getVarBind(7)->getVar());
    EXPECT_EQ(hex(s->data(), s->getLength()), "00 01 FF 00");
    EXPECT_EQ(static_cast<const tvr_SnmpRRPDU*>(pdu)->getRRID(), 0x7FFFFFFFu);
    EXPECT_EQ(hex(encoded(*back)), hex(packet));
}

// Binding names of every length around the 20 sub-ids a binding holds in
// itself, with one-octet and five-octet sub-ids (more octets than sub-ids),
// up to the 128 an OID may have.
TEST(SnmpCodec, BindingNamesOfEveryLengthDecodeWhole) {
    // A sub-id carries 7 bits an octet: 7 takes one octet, and 4294967295, with 32 bits, takes
    // five. At 128 arcs the larger value gives 1 + 126 * 5 = 631 octets of name, so the lengths
    // around it need the long form too.
    for (const ULONG big : {7u, 4294967295u}) {
        for (const int arcs : {2, 18, 19, 20, 21, 22, 40, 128}) {
            std::vector<ULONG> ids(static_cast<std::size_t>(arcs), big);
            // The first two arcs are packed into one sub-id and have narrow ranges, so the big
            // value can stand only from the third arc on.
            ids[0] = 1;
            ids[1] = 3;
            std::string name;
            for (ULONG id : ids) name += (name.empty() ? "" : ".") + std::to_string(id);
            tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>(), std::make_unique<tvr_SnmpCommunityContext>(u"public"));
            msg.getPDU()->setType(SNMP_PDU_RESPONSE);
            // Two bindings with the same name and the values 0 and 1: the second shows that
            // decoding goes on at the right octet after a long name, and the values tell the two
            // apart.
            for (int copy = 0; copy < 2; ++copy) {
                auto oid = std::make_unique<tvr_SnmpOID>();
                oid->setValue(arcs, ids.data());
                auto b = std::make_unique<tvr_SnmpVarBind>(std::move(oid));
                b->bindGauge(static_cast<ULONG>(copy));
                msg.addVarBind(std::move(b));
            }
            const Bytes packet = encoded(msg);
            const auto back = decoded(packet);
            ASSERT_EQ(back->getPDU()->getVarBindCount(), 2) << name;
            for (int i = 1; i <= 2; ++i) {
                const tvr_SnmpVarBind* b = back->getPDU()->getVarBind(i);
                EXPECT_EQ(text(b->getOID()->toString()), name) << arcs << " arcs of " << big;
                EXPECT_FALSE(b->getOID()->isIncluded());
                EXPECT_TRUE(b->isComplete());
                EXPECT_EQ(text(b->getVar()->toString()), std::to_string(i - 1));
            }
            EXPECT_EQ(hex(encoded(*back)), hex(packet)) << arcs << " arcs of " << big;
        }
    }
}

TEST(SnmpCodec, TrapsDecodeAsType0xA7AndEncodeAs0xA4) {
    const auto msg = sampleTrap(std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    const Bytes packet = encoded(*msg);
    EXPECT_EQ(hex(packet),
              "30 3C 02 01 00 04 06 70 75 62 6C 69 63 A4 2F 06 08 2B 06 01 04 01 81 FD 59 40 04 0A 01 02 03 02 01 06 "
              "02 01 11 43 01 64 30 14 30 12 06 09 2B 06 01 04 01 81 FD 59 01 04 05 68 65 6C 6C 6F");
    const auto back = decoded(packet);
    expectSampleTrap(*back);
    // Tag A4 must appear again here, so a type that differs in memory may not reach the wire.
    EXPECT_EQ(hex(encoded(*back)), hex(packet));
}

TEST(SnmpCodec, LengthFormsEmptyListsAndOtherVersions) {
    // An empty binding list is 30 00 and decodes to a valid PDU.
    tvr_SnmpMsg empty(std::make_unique<tvr_SnmpRRPDU>());
    // This message has no community context and no request id set. They are written as an empty
    // OCTET STRING, 04 00, and as 0.
    empty.getPDU()->setType(SNMP_PDU_GET);
    const Bytes packet = encoded(empty);
    EXPECT_EQ(hex(packet), "30 12 02 01 00 04 00 A0 0B 02 01 00 02 01 00 02 01 00 30 00");
    const auto back = decoded(packet);
    EXPECT_EQ(back->getPDU()->getVarBindCount(), 0);
    EXPECT_TRUE(back->getPDU()->isValid());

    // A community of 200 octets: 04 81 C8.
    const std::vector<BYTE> long200(200, 'c');
    // Past 127 octets a length needs the long form. The community takes 3 + 200 octets, the
    // version 3 and the PDU 13, which makes 219, or DB, in the outer header.
    tvr_SnmpMsg longCommunity(std::make_unique<tvr_SnmpRRPDU>(),
                              std::make_unique<tvr_SnmpCommunityContext>(long200.data(), 200));
    longCommunity.getPDU()->setType(SNMP_PDU_GET);
    const Bytes longPacket = encoded(longCommunity);
    EXPECT_EQ(hex(Bytes(longPacket.begin(), longPacket.begin() + 9)), "30 81 DB 02 01 00 04 81 C8");
    EXPECT_EQ(decoded(longPacket)->getContext()->getLength(), 200u);

    // Any other version: an empty packet.
    tvr_SnmpMsg v2(std::make_unique<tvr_SnmpRRPDU>(), nullptr, 1);
    // Starts at -1 so that the 0 below must have been written by the call. This case returns a
    // buffer with length 0 and raises nothing, unlike the messages in the last test.
    int n = -1;
    EXPECT_NE(tvr_SnmpBER::encode(v2, &n), nullptr);
    EXPECT_EQ(n, 0);

    // Longer length forms than needed are read.
    const Bytes longForm = {0x30, 0x82, 0x00, 0x13, 0x02, 0x01, 0x00, 0x04, 0x81, 0x00, 0xA0, 0x0B, 0x02, 0x01,
                            0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00};
    // 82 00 13 stands where 13 would do, and 81 00 where 00 would. The packet is not encoded again
    // for comparison, because the encoder writes the short forms.
    EXPECT_EQ(decoded(longForm)->getPDU()->getType(), SNMP_PDU_GET);
}

TEST(SnmpCodec, RefusedPacketsWithTheirChecks) {
    // The check is the full debug text of the refusal, and the step is the tvr_SnmpBER method
    // named in the trace line. Together they pin where a packet is refused, since several cases
    // share one text.
    struct Case {
        const char* what;
        Bytes packet;
        const char16_t* check;
        const char* step;
    };
    // The outer length still says 39, but 40 octets now follow it.
    Bytes longer = fixLengths();
    longer.push_back(0x00);
    Bytes v2c = fixLengths();
    // Index 4 is the value of the version INTEGER, after 30 27 02 01.
    v2c[4] = 0x01;
    Bytes nested = {0x30, 0x00};
    // Wraps from the inside out: each round puts a header with the current size in front. The
    // first 64 sequences use two-octet headers and the other 936 use four, 3872 octets in all.
    // Every length is right, so the depth alone is at fault.
    for (int i = 1; i < 1000; ++i) {
        const std::size_t n = nested.size();
        Bytes header = n < 128 ? Bytes{0x30, static_cast<std::uint8_t>(n)}
                               : Bytes{0x30, 0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        nested.insert(nested.begin(), header.begin(), header.end());
    }
    // A request whose one binding is named by an OID of 200 arcs.
    Bytes longName = {0x06, 0x81, 0xC7, 0x2B};
    // The content is 2B, which gives arcs 1 and 3, and 198 one-octet arcs: 199 octets, or C7, for
    // 200 arcs.
    longName.insert(longName.end(), 198, 0x01);
    // From here each level adds its own header to the size of the one inside: 204 in the binding,
    // 207 in the list, 219 in the PDU and 233 in the message. All stay below 256, so the one-octet
    // casts lose nothing, and the number of arcs is the only thing wrong.
    Bytes binding = {0x30, 0x81, static_cast<std::uint8_t>(longName.size() + 2)};
    binding.insert(binding.end(), longName.begin(), longName.end());
    binding.insert(binding.end(), {0x05, 0x00});
    Bytes list = {0x30, 0x81, static_cast<std::uint8_t>(binding.size())};
    list.insert(list.end(), binding.begin(), binding.end());
    Bytes pdu200 = {0xA0, 0x81, static_cast<std::uint8_t>(list.size() + 9), 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    pdu200.insert(pdu200.end(), list.begin(), list.end());
    Bytes arcs200 = {0x30, 0x82, 0x00, static_cast<std::uint8_t>(pdu200.size() + 11), 0x02, 0x01, 0x00,
                     0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'};
    arcs200.insert(arcs200.end(), pdu200.begin(), pdu200.end());
    // Cases with the step decodeToBER fail while the octets are read as BER: a bad length, tag or
    // value. The others are well-formed BER and fail later, when a method looks for the next
    // expected part of the message, PDU or binding list and finds something else.
    const Case cases[] = {
        {"empty", {}, u"First sequence is wrong\n", "decode"},
        {"0-length INTEGER", {0x30, 0x02, 0x02, 0x00}, u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"OID of 200 arcs", arcs200, u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"not a sequence", {0x02, 0x01, 0x00}, u"First sequence is wrong\n", "decode"},
        {"one octet more", longer, u"Illegal packet length\n", "decodeToBER"},
        {"v2c", v2c, u"Bad SNMP Version\n", "decode"},
        {"empty PDU", message({0xA0, 0x00}, 0), u"No packet id\n", "decodeSnmpNormalPdu"},
        {"no community", {0x30, 0x05, 0x02, 0x01, 0x00, 0x05, 0x00}, u"No Context\n", "decode"},
        {"version is an OCTET STRING", {0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 'p'}, u"Bad SNMP Version\n", "decode"},
        {"no PDU", {0x30, 0x05, 0x02, 0x01, 0x00, 0x04, 0x00}, u"No PDU\n", "decode"},
        {"noSuchObject", message({0xA2, 0x13, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x08, 0x30, 0x06,
                                  0x06, 0x02, 0x2B, 0x06, 0x80, 0x00}),
         u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"GetBulk", message({0xA5, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x0A, 0x30, 0x00}),
         u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00}, u"Illegal packet length\n", "decodeToBER"},
        {"length past the end", {0x30, 0x10, 0x02, 0x01, 0x00}, u"Illegal packet length\n", "decodeToBER"},
        {"6-octet INTEGER", {0x30, 0x08, 0x02, 0x06, 0x01, 0, 0, 0, 0, 0}, u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"0-length OID", message({0xA0, 0x0F, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x04, 0x30, 0x02,
                                  0x06, 0x00}),
         u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"leading 0x80 sub-id", message({0xA0, 0x12, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x07, 0x30,
                                         0x05, 0x06, 0x03, 0x2B, 0x80, 0x01}),
         u"Error Not a valid Snmp Type\n", "decodeToBER"},
        {"1000 nested sequences", nested, u"Illegal packet length\n", "decodeToBER"},
        {"missing error index", message({0xA2, 0x08, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00, 0x30, 0x00}), u"No error index\n",
         "decodeSnmpNormalPdu"},
        {"binding without value", message({0xA2, 0x10, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x05,
                                           0x30, 0x03, 0x06, 0x01, 0x2B}),
         u"Expecting a data type from a Varbind\n", "decodeVarBindList"},
        {"binding name not an OID", message({0xA2, 0x10, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x05,
                                             0x30, 0x03, 0x02, 0x01, 0x00}),
         u"Expecting a Varbind OID\n", "decodeVarBindList"},
        {"no binding list", message({0xA2, 0x09, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}),
         u"Not a varbind list sequence\n", "decodeVarBindList"},
        {"trap without address", message({0xA4, 0x0A, 0x06, 0x03, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x06, 0x30, 0x00}),
         u"No IP address\n", "decodeSnmpV1TrapPdu"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, with the event log cleared before decoding, so the text and
        // the trace line compared below belong to this packet. The whole text is compared, so a
        // second message would fail the case as well.
        tvr::plat::DebugCapture debug;
        passTraceLines();
        (void)TVRClearEventLog();
        EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, decoded(c.packet)) << c.what;
        EXPECT_EQ(text(debug.text().c_str()), text(c.check)) << c.what;
        EXPECT_EQ(lastTraceLine(SNMPCLIENT_LOG_CODE),
                  std::string("Exception: tvr_SnmpBER::") + c.step + " - Illegal SNMP Packet\n")
            << c.what;
    }
    // The packet cut short at every octet.
    const Bytes full = fixLengths();
    // Runs from no octets to all but the last, 40 of 41; the full packet decodes and is left out.
    // From two octets on, the outer length promises more than is left.
    for (std::size_t cut = 0; cut < full.size(); ++cut)
        EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, decoded(Bytes(full.begin(), full.begin() + cut))) << cut;
}

TEST(SnmpCodec, MessagesThatCannotBeEncoded) {
    // Each message is built by a function, so every case gets its own when its turn comes, and the
    // table need not hold objects that own their parts.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<tvr_SnmpMsg>()> make;
        const char16_t* check;
    };
    // Takes over the binding and puts it into a request with no community. The default type is a
    // valid one, so a case that leaves it alone fails for its binding only.
    auto withBinding = [](std::unique_ptr<tvr_SnmpVarBind> b, BYTE type = SNMP_PDU_GET) {
        auto msg = std::make_unique<tvr_SnmpMsg>(std::make_unique<tvr_SnmpRRPDU>());
        msg->getPDU()->setType(type);
        msg->addVarBind(std::move(b));
        return msg;
    };
    const Case cases[] = {
        {"PDU type 0xA4 on a request PDU",
         [&] {
             // Name and value are fine here; only the trap tag on a request PDU is wrong.
             auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3"));
             b->bindNull();
             return withBinding(std::move(b), SNMP_PDU_V1TRAP_PACKET);
         },
         u"Invalid PDU type\n"},
        {"binding without value",
         [&] { return withBinding(std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3"))); },
         u"Missing value\n"},
        {"one-arc name",
         [&] {
             // BER joins the first two arcs into one sub-id, so a name with a single arc has no
             // encoding.
             auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1"));
             b->bindNull();
             return withBinding(std::move(b));
         },
         u"Invalid OID\n"},
        {"first arc 3",
         [&] {
             auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3"));
             // The name is valid and the value is not: a first arc can be 0, 1 or 2. This shows
             // that OID values are checked as names are.
             b->bindOID(u"3.1");
             return withBinding(std::move(b));
         },
         u"Invalid OID\n"},
        {"value over 65535 octets",
         [&] {
             auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3"));
             const std::vector<BYTE> big(70000, 1);
             b->bindOctStr(big.data(), 70000);
             return withBinding(std::move(b));
         },
         u"Message too long\n"},
        {"no PDU", [] { return std::make_unique<tvr_SnmpMsg>(); }, u"No PDU\n"},
    };
    for (const Case& c : cases) {
        // Built before the capture starts, so the text compared below comes from encoding alone.
        const auto msg = c.make();
        tvr::plat::DebugCapture debug;
        int n = -1;
        EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, tvr_SnmpBER::encode(*msg, &n)) << c.what;
        EXPECT_EQ(text(debug.text().c_str()), text(c.check)) << c.what;
    }
}

}  // namespace
}  // namespace tvr::snmp::test
