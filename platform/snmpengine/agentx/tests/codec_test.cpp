// The AgentX codec: exact bytes of a few PDUs in both byte orders, round
// trips of every PDU type, and the refusals of bad input.
#include "tvr/snmpengine/agentx.h"

#include <gtest/gtest.h>

#include <string>

namespace tvr::agentx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Oid oid(std::initializer_list<std::uint32_t> ids, bool include = false) { return Oid{ids, include}; }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Spells the bytes out by hand, so that the test input does not depend on the Writer under test.
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A header with the payload length given explicitly (little-endian).
Bytes header(std::uint8_t type, std::uint32_t payloadLength, std::uint8_t flags = 0) {
    // Writes session 1, transaction 2 and packet 3. Nothing ties payloadLength or flags to what
    // follows, so a test can make the header contradict its bytes; the words stay little-endian
    // whatever flags says.
    return cat({{1, type, flags, 0}, le32(1), le32(2), le32(3), le32(payloadLength)});
}

TEST(AgentxCodec, RegisterHasTheRfcLayoutInBothByteOrders) {
    Pdu pdu;
    pdu.header.type = PduType::Register;
    pdu.header.sessionId = 7;
    pdu.header.packetId = 3;
    pdu.timeout = 2;
    pdu.priority = 127;
    // 1.3.6.1.4 shrinks to prefix 4, leaving 1, 32473 (0x7ED9) and 99 as three words: hence 3, 4
    // in the expected bytes and a payload of 4 + 4 + 12 = 20.
    pdu.subtree = oid({1, 3, 6, 1, 4, 1, 32473, 99});
    Bytes little;
    ASSERT_EQ(encode(pdu, little), Status::Ok);
    const Bytes expectLittle = {1, 3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 20, 0, 0, 0,
                                2, 127, 0, 0, 3, 4, 0, 0, 1, 0, 0, 0, 0xD9, 0x7E, 0, 0, 99, 0, 0, 0};
    EXPECT_EQ(little, expectLittle);

    pdu.header.flags = kNetworkByteOrder;
    // A non-zero rangeSubId brings in the upper bound, one more word, so the payload grows from 20
    // to 24.
    pdu.rangeSubId = 8;
    pdu.upperBound = 22;
    Bytes big;
    ASSERT_EQ(encode(pdu, big), Status::Ok);
    const Bytes expectBig = {1, 3, 0x10, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 24,
                             2, 127, 8, 0, 3, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0x7E, 0xD9, 0, 0, 0, 99, 0, 0, 0, 22};
    EXPECT_EQ(big, expectBig);
}

TEST(AgentxCodec, OctetStringsArePaddedAndOidsOutsideTheInternetPrefixKeepAllSubIds) {
    Pdu pdu;
    pdu.header.type = PduType::Open;
    pdu.timeout = 1;
    pdu.id = oid({1, 2});
    pdu.descr = {'a', 'b', 'c', 'd', 'e'};
    Bytes out;
    ASSERT_EQ(encode(pdu, out), Status::Ok);
    const Bytes payload = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    EXPECT_EQ(Bytes(out.begin() + kHeaderSize, out.end()), payload);
    // Byte 16 is the low byte of the little-endian payload length; 4 for the timeout word, 12 for
    // the OID and 12 for the string make 28, which fits in it.
    EXPECT_EQ(out[16], payload.size());
}

// Every PDU type with every field it carries, and a Response with every
// value type and exception.
std::vector<Pdu> samplePdus(std::uint8_t flags) {
    std::vector<Pdu> all;
    // The reference points into all, and the next make call may move the vector, so a PDU has to
    // be filled in before another one is made.
    auto make = [&](PduType type) -> Pdu& {
        Pdu& p = all.emplace_back();
        p.header.type = type;
        p.header.flags = flags;
        p.header.sessionId = 0x01020304;
        p.header.transactionId = 0x0A0B0C0D;
        p.header.packetId = 0xFFFFFFF0;
        if (carriesContext(type) && (flags & kNonDefaultContext)) p.context = {'c', 't', 'x'};
        return p;
    };
    const Oid sub = oid({1, 3, 6, 1, 4, 1, 32473, 99, 1});
    // -7 as 32 bits; it must come back without sign extension.
    VarBind vInt{ValueType::Integer, sub, 0xFFFFFFF9, {}, {}};
    // Five octets need three bytes of padding, and the 0 inside would cut the value short if it
    // were handled as a C string.
    VarBind vStr{ValueType::OctetString, oid({1, 3, 6, 1, 4, 1, 32473, 99, 2}), 0, {'h', 'i', 0, 0xFF, 7}, {}};
    VarBind vNull{ValueType::Null, oid({1, 2, 3}), 0, {}, {}};
    // The name 1.3.6.1.2 is as short as a prefixed one can be: it travels as count 0 and prefix 2.
    VarBind vOid{ValueType::ObjectId, oid({1, 3, 6, 1, 2}), 0, {}, oid({1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0})};
    VarBind vIp{ValueType::IpAddress, sub, 0, {10, 1, 2, 3}, {}};
    VarBind vC32{ValueType::Counter32, sub, 4000000000u, {}, {}};
    VarBind vG32{ValueType::Gauge32, sub, 17, {}, {}};
    VarBind vTicks{ValueType::TimeTicks, sub, 9876543, {}, {}};
    VarBind vOpaque{ValueType::Opaque, sub, 0, {1, 2, 3, 4}, {}};
    VarBind vC64{ValueType::Counter64, sub, 0x0123456789ABCDEFull, {}, {}};
    VarBind vNso{ValueType::NoSuchObject, sub, 0, {}, {}};
    VarBind vNsi{ValueType::NoSuchInstance, sub, 0, {}, {}};
    VarBind vEnd{ValueType::EndOfMibView, oid({}), 0, {}, {}};

    Pdu& open = make(PduType::Open);
    open.timeout = 25;
    open.descr = {'d', 'e', 'm', 'o'};
    make(PduType::Close).reason = kReasonShutdown;
    for (PduType t : {PduType::Register, PduType::Unregister}) {
        Pdu& reg = make(t);
        // Unregister sends 0 in this place, so another value would be lost on the round trip.
        reg.timeout = t == PduType::Register ? 2 : 0;
        reg.priority = 128;
        // Has to be non-zero, or upperBound would not be sent and would come back as 0.
        reg.rangeSubId = 10;
        reg.subtree = oid({1, 3, 6, 1, 2, 1, 2, 2, 1, 1});
        reg.upperBound = 22;
    }
    for (PduType t : {PduType::Get, PduType::GetNext, PduType::GetBulk}) {
        Pdu& get = make(t);
        get.ranges = {{sub, oid({})}, {oid({1, 3, 6, 1, 4, 1, 32473, 99}, true), oid({1, 3, 6, 1, 4, 1, 32473, 100})}};
        if (t == PduType::GetBulk) get.nonRepeaters = 1, get.maxRepetitions = 0x1234;
    }
    for (PduType t : {PduType::TestSet, PduType::Notify, PduType::IndexAllocate, PduType::IndexDeallocate})
        make(t).varbinds = {vInt, vStr};
    for (PduType t : {PduType::CommitSet, PduType::UndoSet, PduType::CleanupSet, PduType::Ping}) make(t);
    Pdu& caps = make(PduType::AddAgentCaps);
    caps.id = sub;
    caps.descr = {'x'};
    make(PduType::RemoveAgentCaps).id = sub;
    Pdu& resp = make(PduType::Response);
    resp.sysUpTime = 12345;
    resp.error = kDuplicateRegistration;
    resp.index = 2;
    resp.varbinds = {vInt, vStr, vNull, vOid, vIp, vC32, vG32, vTicks, vOpaque, vC64, vNso, vNsi, vEnd};
    return all;
}

TEST(AgentxCodec, EveryPduTypeRoundTripsInBothByteOrdersWithAndWithoutContext) {
    for (std::uint8_t flags : {std::uint8_t{0}, kNetworkByteOrder, kNonDefaultContext,
                               static_cast<std::uint8_t>(kNetworkByteOrder | kNonDefaultContext)}) {
        for (const Pdu& pdu : samplePdus(flags)) {
            SCOPED_TRACE(testing::Message() << "type " << int(pdu.header.type) << " flags " << int(flags));
            Bytes bytes;
            ASSERT_EQ(encode(pdu, bytes), Status::Ok);
            Pdu back;
            std::size_t consumed = 0;
            ASSERT_EQ(decode(bytes, back, &consumed), Status::Ok);
            EXPECT_EQ(consumed, bytes.size());
            Pdu expected = pdu;
            // encode works the length out itself and does not write it back to pdu, so the
            // expected copy needs it set.
            expected.header.payloadLength = static_cast<std::uint32_t>(bytes.size() - kHeaderSize);
            EXPECT_EQ(back, expected);
            Bytes again;
            ASSERT_EQ(encode(back, again), Status::Ok);
            EXPECT_EQ(again, bytes);
        }
    }
}

TEST(AgentxCodec, APduDecodedIntoAnObjectThatHeldAnotherKeepsNothingOfIt) {
    // With the flag set, some types that carry a context are followed by ones that do not, so a
    // leftover context would show.
    const auto samples = samplePdus(kNonDefaultContext);
    Pdu reused;
    // The second round starts with an Open decoded over the last Response and its thirteen
    // bindings, a sequence the first round does not have.
    for (int round = 0; round < 2; ++round) {
        for (const Pdu& pdu : samples) {
            Bytes bytes;
            ASSERT_EQ(encode(pdu, bytes), Status::Ok);
            ASSERT_EQ(decode(bytes, reused), Status::Ok);
            Pdu fresh;
            ASSERT_EQ(decode(bytes, fresh), Status::Ok);
            EXPECT_EQ(reused, fresh) << int(pdu.header.type);
        }
    }
}

TEST(AgentxCodec, DecodingStopsAtThePayloadLengthAndReportsWhatItTook) {
    // The four extra bytes lie outside the payload of length 0, so they are not TrailingBytes but
    // belong to whatever comes next; consumed is 20.
    Bytes bytes = cat({header(13, 0), {0xEE, 0xEE, 0xEE, 0xEE}});
    Pdu pdu;
    std::size_t consumed = 0;
    ASSERT_EQ(decode(bytes, pdu, &consumed), Status::Ok);
    EXPECT_EQ(consumed, kHeaderSize);
    EXPECT_EQ(pdu.header.type, PduType::Ping);
    EXPECT_EQ(pdu.header.sessionId, 1u);
    EXPECT_EQ(pdu.header.packetId, 3u);
}

struct BadInput {
    const char* what;
    Bytes bytes;
    Status expected;
};

// Sub-ids run from 0 to count - 1, little-endian, so the result is 4 + 4 * count bytes. A prefix
// is put in the head and not expanded.
Bytes oidBytes(std::uint8_t count, std::uint8_t prefix) {
    Bytes b = {count, prefix, 0, 0};
    for (int i = 0; i < count; ++i) {
        const Bytes id = le32(static_cast<std::uint32_t>(i));
        b.insert(b.end(), id.begin(), id.end());
    }
    return b;
}

TEST(AgentxCodec, BadInputGetsAClearStatus) {
    std::vector<BadInput> cases;
    const Bytes ping = header(13, 0);
    // Every length from 0 to 19, as one byte less than the header is already too short.
    for (std::size_t n = 0; n < kHeaderSize; ++n)
        cases.push_back({"short record", Bytes(ping.begin(), ping.begin() + static_cast<std::ptrdiff_t>(n)), Status::ShortHeader});
    Bytes v2 = header(13, 0);
    v2[0] = 2;
    cases.push_back({"version 2", v2, Status::BadVersion});
    cases.push_back({"type 0", header(0, 0), Status::UnknownType});
    cases.push_back({"type 19", header(19, 0), Status::UnknownType});
    cases.push_back({"type 255", header(255, 0), Status::UnknownType});
    cases.push_back({"payload past the record", cat({header(13, 8), {0, 0, 0, 0}}), Status::PayloadPastInput});
    cases.push_back({"payload length 0xFFFFFFFF", header(13, 0xFFFFFFFF), Status::PayloadPastInput});
    // Three bytes do follow, so the check against the record passes and the alignment check is
    // what refuses it.
    cases.push_back({"payload length not aligned", cat({header(13, 3), {0, 0, 0}}), Status::PayloadNotAligned});
    // A little-endian record whose header claims network byte order: its
    // payload length reads as 0x04000000.
    cases.push_back({"wrong byte order", cat({header(2, 4, kNetworkByteOrder), {5, 0, 0, 0}}), Status::PayloadPastInput});
    // All 200 sub-ids are there and four zero bytes add an empty end OID, so nothing but the
    // sub-id limit can refuse it.
    const Bytes oid200 = oidBytes(200, 0);
    cases.push_back({"OID of 200 sub-ids", cat({header(5, static_cast<std::uint32_t>(oid200.size() + 4)), oid200, {0, 0, 0, 0}}),
                     Status::OidTooLong});
    const Bytes oid124 = oidBytes(124, 4);
    cases.push_back({"prefix plus 124 sub-ids", cat({header(5, static_cast<std::uint32_t>(oid124.size() + 4)), oid124, {0, 0, 0, 0}}),
                     Status::OidTooLong});
    cases.push_back({"n_subid with no bytes", cat({header(5, 4), {3, 0, 0, 0}}), Status::FieldPastPayload});
    cases.push_back({"half a search range", cat({header(6, 8), oidBytes(1, 0)}), Status::FieldPastPayload});
    // 9 octets pad to 12, but four are left after the timeout word, the OID and the length.
    cases.push_back({"octet string longer than the PDU",
                     cat({header(1, 16), {1, 0, 0, 0}, oidBytes(0, 0), le32(9), {'a', 'b', 'c', 'd'}}), Status::FieldPastPayload});
    cases.push_back({"octet string length 0xFFFFFFFF", cat({header(1, 12), {1, 0, 0, 0}, oidBytes(0, 0), le32(0xFFFFFFFF)}),
                     Status::FieldPastPayload});
    cases.push_back({"context longer than the PDU", cat({header(13, 4, kNonDefaultContext), le32(100)}), Status::FieldPastPayload});
    cases.push_back({"unknown value type", cat({header(8, 8), {3, 0, 0, 0}, oidBytes(0, 0)}), Status::BadValueType});
    // The padding is in place and the payload length fits (4 + 4 + 4 + 8 = 20), so the octet count
    // is the one thing wrong.
    cases.push_back({"IpAddress of 5 octets",
                     cat({header(8, 20), {64, 0, 0, 0}, oidBytes(0, 0), le32(5), {1, 2, 3, 4, 5, 0, 0, 0}}), Status::BadIpAddress});
    // The two words are the fixed part of a Response; the binding then has its type but no name.
    cases.push_back({"integer binding cut", cat({header(18, 12), le32(0), le32(0), {2, 0, 0, 0}}), Status::FieldPastPayload});
    cases.push_back({"Close with trailing bytes", cat({header(2, 8), {5, 0, 0, 0, 0, 0, 0, 0}}), Status::TrailingBytes});
    cases.push_back({"Response too short", cat({header(18, 4), le32(0)}), Status::FieldPastPayload});
    cases.push_back({"Register without its upper bound", cat({header(3, 8), {0, 0, 5, 0}, oidBytes(0, 0)}),
                     Status::FieldPastPayload});
    for (const auto& c : cases) {
        Pdu pdu;
        // A marker value: decode must leave consumed alone when it fails.
        std::size_t consumed = 77;
        EXPECT_EQ(decode(c.bytes, pdu, &consumed), c.expected) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(consumed, 77u) << c.what;
        EXPECT_STRNE(statusText(c.expected), "unknown status");
    }
}

TEST(AgentxCodec, EncodingRefusesWhatTheWireCannotCarryAndLeavesTheOutputAlone) {
    const Bytes before = {9, 9};
    // Starts from two bytes already in out, so that a refusal has to cut back to them and not to
    // empty.
    auto refused = [&](const Pdu& pdu, std::size_t limit = SIZE_MAX) {
        Bytes out = before;
        const Status s = encode(pdu, out, limit);
        EXPECT_EQ(out, before);
        return s;
    };
    Pdu longOid;
    longOid.header.type = PduType::Register;
    longOid.subtree.ids.assign(129, 7);
    EXPECT_EQ(refused(longOid), Status::OidTooLong);

    Pdu badType;
    badType.header.type = PduType::Response;
    badType.varbinds.push_back(VarBind{static_cast<ValueType>(3), oid({1}), 0, {}, {}});
    EXPECT_EQ(refused(badType), Status::BadValueType);

    Pdu badIp;
    badIp.header.type = PduType::Response;
    badIp.varbinds.push_back(VarBind{ValueType::IpAddress, oid({1}), 0, {1, 2, 3}, {}});
    EXPECT_EQ(refused(badIp), Status::BadIpAddress);

    Pdu big;
    big.header.type = PduType::Response;
    big.varbinds.push_back(VarBind{ValueType::OctetString, oid({1}), 0, Bytes(1500, 'x'), {}});
    EXPECT_EQ(refused(big, 1480), Status::TooBig);
    Bytes fits;
    // Taken off are header 20, the Response's fixed part 8, OID name 8, type word 4 and string
    // length 4. The 1436 octets left need no padding, so the PDU is exactly as long as the limit,
    // which is still allowed.
    big.varbinds[0].octets.resize(1480 - 20 - 8 - 8 - 4 - 4);
    EXPECT_EQ(encode(big, fits, 1480), Status::Ok);
    EXPECT_EQ(fits.size(), 1480u);

    Pdu unknown;
    // Gets past the header and fails in encodePayload, so the bytes written by then have to go.
    unknown.header.type = static_cast<PduType>(40);
    EXPECT_EQ(refused(unknown), Status::UnknownType);
    Pdu version;
    version.header.version = 2;
    EXPECT_EQ(refused(version), Status::BadVersion);
}

}  // namespace
}  // namespace tvr::agentx
