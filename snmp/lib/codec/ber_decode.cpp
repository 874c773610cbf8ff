#include "ber_object.h"
#include "codec_failure.h"
#include "tvr_SnmpBER.h"
#include "tvr_SnmpPool.h"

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

// A structural refusal of the single pass: the step and the text of the
// check. It is reported only after the walk has found every element well
// formed, so that a packet gets the walk's text when both would refuse it.
struct Refusal {
    const char* step;
    const char16_t* check;
};

[[noreturn]] void refuse(const char* step, const char16_t* check) { throw Refusal{step, check}; }

std::unique_ptr<tvr_SnmpOID> oidOf(const BerOid& element) {
    const auto ids = element.getIds();
    auto oid = std::make_unique<tvr_SnmpOID>();
    oid->setValue(static_cast<int>(ids.size()), ids.data());
    return oid;
}

// The address as tvr_SnmpIP holds it: first byte lowest in memory.
ULONG ipWord(const std::array<std::uint8_t, 4>& a) {
    ULONG word;
    std::memcpy(&word, a.data(), 4);
    return word;
}

LONG readInt(Reader& r, const char* step, const char16_t* check) {
    Status s;
    const BerInt value(r, s);
    if (s != Status::Ok) refuse(step, check);
    return value.getValue();
}

std::unique_ptr<tvr_SnmpPDU> normalPdu(std::uint8_t tag, Reader& pdu) {
    auto rr = std::make_unique<tvr_SnmpRRPDU>();
    rr->setType(tag);
    rr->setRRID(static_cast<ULONG>(readInt(pdu, kNormalPdu, u"No packet id\n")));
    rr->setErrStat(static_cast<ULONG>(readInt(pdu, kNormalPdu, u"No error\n")));
    rr->setErrIdx(static_cast<ULONG>(readInt(pdu, kNormalPdu, u"No error index\n")));
    return rr;
}

std::unique_ptr<tvr_SnmpPDU> trapPdu(Reader& pdu) {
    auto trap = std::make_unique<tvr_SnmpTrapPDU>();
    trap->setType(SNMP_PDU_V1TRAP);
    Status s;
    const BerOid enterprise(pdu, s);
    if (s != Status::Ok) refuse(kTrapPdu, u"No Object id\n");
    trap->setEnterprise(oidOf(enterprise));
    const BerIpAddress address(pdu, s);
    if (s != Status::Ok) refuse(kTrapPdu, u"No IP address\n");
    trap->setIpAddress(std::make_unique<tvr_SnmpIP>(ipWord(address.getAddress())));
    trap->setGenericTrap(readInt(pdu, kTrapPdu, u"No Generic \n"));
    trap->setSpecificTrap(readInt(pdu, kTrapPdu, u"No Specific\n"));
    const BerTimeTicks stamp(pdu, s);
    if (s != Status::Ok) refuse(kTrapPdu, u"No time ticks\n");
    trap->setTimeTicks(std::make_unique<tvr_SnmpTimeTicks>(stamp.getValue()));
    return trap;
}

// Reads the value element of a binding through its element object and
// binds it.
void bindValue(tvr_SnmpVarBind& binding, Reader& one) {
    constexpr const char16_t* kNoValue = u"Expecting a data type from a Varbind\n";
    Status s = Status::WrongTag;
    if (one.atEnd()) refuse(kVarBinds, kNoValue);
    switch (one.peekTag()) {
    case tvr::ber::kInteger: {
        const BerInt v(one, s);
        if (s == Status::Ok) binding.bindInt32(v.getValue());
        break;
    }
    case tvr::ber::kOctetString: {
        const BerOctetString v(one, s);
        if (s == Status::Ok) binding.bindOctStr(v.getBytes(), static_cast<int>(v.bytes().size()));
        break;
    }
    case tvr::ber::kNull: {
        const BerNull v(one, s);
        if (s == Status::Ok) binding.bindNull();
        break;
    }
    case tvr::ber::kObjectId: {
        const BerOid v(one, s);
        if (s == Status::Ok) binding.setVar(oidOf(v));
        break;
    }
    case tvr::ber::kIpAddress: {
        const BerIpAddress v(one, s);
        if (s == Status::Ok) binding.setVar(std::make_unique<tvr_SnmpIP>(ipWord(v.getAddress())));
        break;
    }
    case tvr::ber::kCounter32: {
        const BerCounter v(one, s);
        if (s == Status::Ok) binding.bindCounter(v.getValue());
        break;
    }
    case tvr::ber::kGauge32: {
        const BerGauge v(one, s);
        if (s == Status::Ok) binding.bindGauge(v.getValue());
        break;
    }
    case tvr::ber::kTimeTicks: {
        const BerTimeTicks v(one, s);
        if (s == Status::Ok) binding.bindTimeTicks(v.getValue());
        break;
    }
    default: break;
    }
    if (s != Status::Ok) refuse(kVarBinds, kNoValue);
}

void varBinds(Reader& pdu, tvr_SnmpPDU& target) {
    Reader list(std::span<const std::uint8_t>{});
    Status s;
    const BerSequence listHeader(pdu, list, s);
    if (s != Status::Ok) refuse(kVarBinds, u"Not a varbind list sequence\n");
    if (!pdu.atEnd()) refuse(kVarBinds, u"Illegal packet length\n");
    tvr::snmp::pool::Local pool;  // the thread's block lists, looked up once
    while (!list.atEnd()) {
        Reader one(std::span<const std::uint8_t>{});
        const BerSequence bindingHeader(list, one, s);
        if (s != Status::Ok) refuse(kVarBinds, u"Expecting a VarBind\n");
        // The name and the usual values are kept in the binding itself; a
        // name that fits is read straight into it.
        std::unique_ptr<tvr_SnmpVarBind> binding(::new (pool.allocate(sizeof(tvr_SnmpVarBind))) tvr_SnmpVarBind());
        const BerOid name(one, s, binding->oidRoom());
        if (s != Status::Ok) refuse(kVarBinds, u"Expecting a Varbind OID\n");
        const auto ids = name.getIds();
        if (name.inRoom()) binding->keepOID(ids.size());
        else binding->setOID(static_cast<int>(ids.size()), ids.data());
        bindValue(*binding, one);
        if (!one.atEnd()) refuse(kVarBinds, u"Illegal packet length\n");
        target.addVarBind(std::move(binding));
    }
    target.setValid();
}

// One pass over the packet in packet order, one element object per element.
std::unique_ptr<tvr_SnmpMsg> decodeMessage(std::span<const std::uint8_t> bytes) {
    Reader top(bytes);
    Reader message(std::span<const std::uint8_t>{});
    Status s;
    const BerSequence messageHeader(top, message, s);
    if (s != Status::Ok) refuse(kDecode, u"First sequence is wrong\n");
    if (!top.atEnd()) refuse(kDecode, u"Illegal packet length\n");

    const BerInt version(message, s);
    if (s != Status::Ok || version.getValue() != 0) refuse(kDecode, u"Bad SNMP Version\n");

    const BerOctetString community(message, s);
    if (s != Status::Ok) refuse(kDecode, u"No Context\n");
    auto context =
        std::make_unique<tvr_SnmpCommunityContext>(community.getBytes(), static_cast<int>(community.bytes().size()));

    const std::uint8_t tag = message.atEnd() ? 0 : message.peekTag();
    if (tag < 0xA0 || tag > 0xA4) refuse(kDecode, u"No PDU\n");
    Reader pdu(std::span<const std::uint8_t>{});
    if (message.enter(tag, pdu) != Status::Ok) refuse(kDecode, u"No PDU\n");
    if (!message.atEnd()) refuse(kDecode, u"Illegal packet length\n");

    std::unique_ptr<tvr_SnmpPDU> decoded = tag == SNMP_PDU_V1TRAP_PACKET ? trapPdu(pdu) : normalPdu(tag, pdu);
    varBinds(pdu, *decoded);
    return std::make_unique<tvr_SnmpMsg>(std::move(decoded), std::move(context), version.getValue());
}

}  // namespace

std::unique_ptr<tvr_SnmpMsg> tvr_SnmpBER::decode(const BYTE* packet, int length) {
    if (packet == nullptr || length <= 0) rejectPacket(kDecode, u"First sequence is wrong\n");
    const std::span<const std::uint8_t> bytes(packet, static_cast<std::size_t>(length));
    // The single pass reads and checks every element of a packet it takes.
    // When it refuses one, the walk over every element decides first, so
    // that an element no SNMPv1 packet holds is named as such wherever it
    // stands; only then the structural check's text is given.
    Refusal refusal{};
    try {
        return tvr::snmp::codecAllocating([&] { return decodeMessage(bytes); });
    } catch (const Refusal& r) {
        refusal = r;
    }
    walk(bytes);
    rejectPacket(refusal.step, refusal.check);
}
