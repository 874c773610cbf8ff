#include "codec_failure.h"
#include "tvr_SnmpBER.h"

#include "tvr/snmpengine/ber.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

using tvr::ber::Element;
using tvr::ber::Reader;
using tvr::ber::Status;
using tvr::snmp::rejectPacket;

namespace {

constexpr const char* kDecode = "decode";
constexpr const char* kNormalPdu = "decodeSnmpNormalPdu";
constexpr const char* kTrapPdu = "decodeSnmpV1TrapPdu";
constexpr const char* kToBer = "decodeToBER";
constexpr const char* kVarBinds = "decodeVarBindList";

// Nesting of an SNMPv1 message: message, PDU, binding list, binding.
constexpr std::size_t kMaxDepth = 4;

bool isHeader(std::uint8_t tag) { return tag == tvr::ber::kSequence || (tag >= 0xA0 && tag <= 0xA4); }

bool isValue(std::uint8_t tag) {
    switch (tag) {
    case tvr::ber::kInteger:
    case tvr::ber::kOctetString:
    case tvr::ber::kNull:
    case tvr::ber::kObjectId:
    case tvr::ber::kIpAddress:
    case tvr::ber::kCounter32:
    case tvr::ber::kGauge32:
    case tvr::ber::kTimeTicks: return true;
    default: return false;
    }
}

using Arcs = std::array<std::uint32_t, tvr::ber::kMaxOidArcs>;

// Contents check of a primitive by its tag.
bool wellFormed(const Element& e) {
    std::int32_t i;
    std::uint32_t u;
    Arcs arcs;
    std::size_t n;
    std::array<std::uint8_t, 4> ip;
    switch (e.tag) {
    case tvr::ber::kInteger: return tvr::ber::decodeInt32(e.contents, i) == Status::Ok;
    case tvr::ber::kNull: return tvr::ber::decodeNull(e.contents) == Status::Ok;
    case tvr::ber::kObjectId: return tvr::ber::decodeObjectId(e.contents, arcs, n) == Status::Ok;
    case tvr::ber::kIpAddress: return tvr::ber::decodeIpAddress(e.contents, ip) == Status::Ok;
    case tvr::ber::kCounter32:
    case tvr::ber::kGauge32:
    case tvr::ber::kTimeTicks: return tvr::ber::decodeUnsigned32(e.contents, u) == Status::Ok;
    default: return true;
    }
}

// The walk over every element of the packet: lengths inside their parents,
// known tags only, the SNMPv1 nesting depth, well-formed values.
void walk(std::span<const std::uint8_t> packet) {
    std::array<Reader, kMaxDepth + 1> levels{Reader(packet), Reader({}), Reader({}), Reader({}), Reader({})};
    std::size_t depth = 1;
    while (depth > 0) {
        Reader& level = levels[depth - 1];
        if (level.atEnd()) {
            --depth;
            continue;
        }
        Element e;
        const Status s = level.next(e);
        if (s == Status::MultiOctetTag) rejectPacket(kToBer, u"Error Not a valid Snmp Type\n");
        if (s != Status::Ok) rejectPacket(kToBer, u"Illegal packet length\n");
        if (isHeader(e.tag)) {
            if (depth >= levels.size()) rejectPacket(kToBer, u"Illegal packet length\n");
            levels[depth++] = Reader(e.contents, e.offset + e.headerLength);
        } else if (!isValue(e.tag)) {
            rejectPacket(kToBer, u"Error Not a valid Snmp Type\n");
        } else if (!wellFormed(e)) {
            rejectPacket(kToBer, u"Error Not a valid Snmp Type\n");
        }
    }
}

// The OID of an element the walk found well formed.
std::unique_ptr<tvr_SnmpOID> oidOf(std::span<const std::uint8_t> contents) {
    Arcs arcs;
    std::size_t n = 0;
    (void)tvr::ber::decodeObjectId(contents, arcs, n);
    auto oid = std::make_unique<tvr_SnmpOID>();
    oid->setValue(static_cast<int>(n), arcs.data());
    return oid;
}

// The next element as an OBJECT IDENTIFIER; false when it is none.
bool readOid(Reader& r, std::unique_ptr<tvr_SnmpOID>& oid) {
    Element e;
    if (r.expect(tvr::ber::kObjectId, e) != Status::Ok) return false;
    oid = oidOf(e.contents);
    return true;
}

// The address as tvr_SnmpIP holds it: first byte lowest in memory.
ULONG ipWord(const std::array<std::uint8_t, 4>& a) {
    ULONG word;
    std::memcpy(&word, a.data(), 4);
    return word;
}

std::unique_ptr<tvr_SnmpPDU> normalPdu(std::uint8_t tag, Reader& pdu) {
    auto rr = std::make_unique<tvr_SnmpRRPDU>();
    rr->setType(tag);
    std::int32_t v = 0;
    if (pdu.readInt32(v) != Status::Ok) rejectPacket(kNormalPdu, u"No packet id\n");
    rr->setRRID(static_cast<ULONG>(v));
    if (pdu.readInt32(v) != Status::Ok) rejectPacket(kNormalPdu, u"No error\n");
    rr->setErrStat(static_cast<ULONG>(v));
    if (pdu.readInt32(v) != Status::Ok) rejectPacket(kNormalPdu, u"No error index\n");
    rr->setErrIdx(static_cast<ULONG>(v));
    return rr;
}

std::unique_ptr<tvr_SnmpPDU> trapPdu(Reader& pdu) {
    auto trap = std::make_unique<tvr_SnmpTrapPDU>();
    trap->setType(SNMP_PDU_V1TRAP);
    std::unique_ptr<tvr_SnmpOID> enterprise;
    if (!readOid(pdu, enterprise)) rejectPacket(kTrapPdu, u"No Object id\n");
    trap->setEnterprise(std::move(enterprise));
    std::array<std::uint8_t, 4> address{};
    if (pdu.readIpAddress(address) != Status::Ok) rejectPacket(kTrapPdu, u"No IP address\n");
    trap->setIpAddress(std::make_unique<tvr_SnmpIP>(ipWord(address)));
    std::int32_t v = 0;
    if (pdu.readInt32(v) != Status::Ok) rejectPacket(kTrapPdu, u"No Generic \n");
    trap->setGenericTrap(v);
    if (pdu.readInt32(v) != Status::Ok) rejectPacket(kTrapPdu, u"No Specific\n");
    trap->setSpecificTrap(v);
    std::uint32_t ticks = 0;
    if (pdu.readUnsigned32(tvr::ber::kTimeTicks, ticks) != Status::Ok) rejectPacket(kTrapPdu, u"No time ticks\n");
    trap->setTimeTicks(std::make_unique<tvr_SnmpTimeTicks>(ticks));
    return trap;
}

// The value element of a binding, bound by its tag.
void bindValue(tvr_SnmpVarBind& binding, const Element& e) {
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::array<std::uint8_t, 4> ip{};
    switch (e.tag) {
    case tvr::ber::kInteger:
        (void)tvr::ber::decodeInt32(e.contents, i);
        binding.bindInt32(i);
        return;
    case tvr::ber::kOctetString:
        binding.bindOctStr(e.contents.data(), static_cast<int>(e.contents.size()));
        return;
    case tvr::ber::kNull: binding.bindNull(); return;
    case tvr::ber::kObjectId: binding.setVar(oidOf(e.contents)); return;
    case tvr::ber::kIpAddress:
        (void)tvr::ber::decodeIpAddress(e.contents, ip);
        binding.setVar(std::make_unique<tvr_SnmpIP>(ipWord(ip)));
        return;
    case tvr::ber::kCounter32:
        (void)tvr::ber::decodeUnsigned32(e.contents, u);
        binding.bindCounter(u);
        return;
    case tvr::ber::kGauge32:
        (void)tvr::ber::decodeUnsigned32(e.contents, u);
        binding.bindGauge(u);
        return;
    case tvr::ber::kTimeTicks:
        (void)tvr::ber::decodeUnsigned32(e.contents, u);
        binding.bindTimeTicks(u);
        return;
    default: rejectPacket(kVarBinds, u"Expecting a data type from a Varbind\n");
    }
}

void varBinds(Reader& pdu, tvr_SnmpPDU& target) {
    Reader list(std::span<const std::uint8_t>{});
    if (pdu.enter(tvr::ber::kSequence, list) != Status::Ok) rejectPacket(kVarBinds, u"Not a varbind list sequence\n");
    if (!pdu.atEnd()) rejectPacket(kVarBinds, u"Illegal packet length\n");
    while (!list.atEnd()) {
        Reader one(std::span<const std::uint8_t>{});
        if (list.enter(tvr::ber::kSequence, one) != Status::Ok) rejectPacket(kVarBinds, u"Expecting a VarBind\n");
        std::unique_ptr<tvr_SnmpOID> name;
        if (!readOid(one, name)) rejectPacket(kVarBinds, u"Expecting a Varbind OID\n");
        auto binding = std::make_unique<tvr_SnmpVarBind>(std::move(name));
        Element value;
        if (one.next(value) != Status::Ok || value.constructed())
            rejectPacket(kVarBinds, u"Expecting a data type from a Varbind\n");
        bindValue(*binding, value);
        if (!one.atEnd()) rejectPacket(kVarBinds, u"Illegal packet length\n");
        target.addVarBind(std::move(binding));
    }
    target.setValid();
}

}  // namespace

std::unique_ptr<tvr_SnmpMsg> tvr_SnmpBER::decode(const BYTE* packet, int length) {
    if (packet == nullptr || length <= 0) rejectPacket(kDecode, u"First sequence is wrong\n");
    const std::span<const std::uint8_t> bytes(packet, static_cast<std::size_t>(length));
    walk(bytes);

    Reader top(bytes);
    Reader message(std::span<const std::uint8_t>{});
    if (top.enter(tvr::ber::kSequence, message) != Status::Ok) rejectPacket(kDecode, u"First sequence is wrong\n");
    if (!top.atEnd()) rejectPacket(kDecode, u"Illegal packet length\n");

    auto msg = tvr::snmp::codecAllocating([] { return std::make_unique<tvr_SnmpMsg>(); });
    std::int32_t version = -1;
    if (message.readInt32(version) != Status::Ok || version != 0) rejectPacket(kDecode, u"Bad SNMP Version\n");
    msg->setVersion(version);

    std::span<const std::uint8_t> community;
    if (message.readOctets(community) != Status::Ok) rejectPacket(kDecode, u"No Context\n");
    msg->setContext(std::make_unique<tvr_SnmpCommunityContext>(community.data(), static_cast<int>(community.size())));

    Element header;
    Reader probe = message;
    if (probe.next(header) != Status::Ok || header.tag < 0xA0 || header.tag > 0xA4)
        rejectPacket(kDecode, u"No PDU\n");
    Reader pdu(std::span<const std::uint8_t>{});
    (void)message.enter(header.tag, pdu);
    if (!message.atEnd()) rejectPacket(kDecode, u"Illegal packet length\n");

    std::unique_ptr<tvr_SnmpPDU> decoded = header.tag == SNMP_PDU_V1TRAP_PACKET ? trapPdu(pdu) : normalPdu(header.tag, pdu);
    varBinds(pdu, *decoded);
    msg->setPDU(std::move(decoded));
    return msg;
}
