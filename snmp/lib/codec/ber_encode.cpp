#include "codec_failure.h"
#include "tvr_SnmpBER.h"

#include "tvr/snmpengine/ber.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

using tvr::ber::Writer;
using tvr::snmp::rejectPacket;

namespace {

constexpr const char* kEncode = "encode";
constexpr const char* kNormalPdu = "encodeSnmpNormalPdu";

void writeOid(Writer& w, const tvr_SnmpOID* oid) {
    if (oid == nullptr || oid->countSubIDs() < 2) rejectPacket(kEncode, u"Invalid OID\n");
    w.writeObjectId(std::span<const std::uint32_t>(oid->data(), static_cast<std::size_t>(oid->countSubIDs())));
    if (w.status() == tvr::ber::Status::BadObjectId) rejectPacket(kEncode, u"Invalid OID\n");
}

std::array<std::uint8_t, 4> addressOf(const tvr_SnmpIP* ip) {
    std::array<std::uint8_t, 4> a{};
    if (ip != nullptr)
        for (int i = 0; i < 4; ++i) a[static_cast<std::size_t>(i)] = ip->byteAt(i);
    return a;
}

void writeValue(Writer& w, const tvr_SnmpVar* value) {
    if (value == nullptr) rejectPacket(kEncode, u"Missing value\n");
    switch (value->getType()) {
    case SNMP_TYPE_INTEGER: w.writeInt32(static_cast<const tvr_SnmpInt32*>(value)->getValue()); return;
    case SNMP_TYPE_OCTET_STRING: {
        const auto* s = static_cast<const tvr_SnmpOctStr*>(value);
        w.writeOctets(std::span<const std::uint8_t>(s->data(), s->getLength()));
        return;
    }
    case SNMP_TYPE_NULL: w.writeNull(); return;
    case SNMP_TYPE_OID: writeOid(w, static_cast<const tvr_SnmpOID*>(value)); return;
    case SNMP_TYPE_IPADDRESS: w.writeIpAddress(addressOf(static_cast<const tvr_SnmpIP*>(value))); return;
    case SNMP_TYPE_COUNTER:
    case SNMP_TYPE_GAUGE:
    case SNMP_TYPE_TIMETICKS:
        // The three share the INTEGER's 32-bit value, read unsigned.
        w.writeUnsigned32(value->getType(), static_cast<ULONG>(static_cast<const tvr_SnmpInt32*>(value)->getValue()));
        return;
    default: rejectPacket(kEncode, u"Invalid value type\n");
    }
}

void writeVarBinds(Writer& w, const tvr_SnmpPDU& pdu) {
    w.begin(tvr::ber::kSequence);
    for (int i = 1; i <= pdu.getVarBindCount(); ++i) {
        const tvr_SnmpVarBind* b = pdu.getVarBind(i);
        w.begin(tvr::ber::kSequence);
        writeOid(w, b->getOID());
        writeValue(w, b->getVar());
        w.end();
    }
    w.end();
}

void writeTrap(Writer& w, const tvr_SnmpTrapPDU& trap) {
    w.begin(SNMP_PDU_V1TRAP_PACKET);
    writeOid(w, trap.getEnterprise());
    w.writeIpAddress(addressOf(trap.getIpAddress().get()));
    w.writeInt32(trap.getGenericTrap());
    w.writeInt32(trap.getSpecificTrap());
    const auto stamp = trap.getTimeTicks();
    w.writeUnsigned32(tvr::ber::kTimeTicks, stamp != nullptr ? stamp->getValue() : 0u);
    writeVarBinds(w, trap);
    w.end();
}

void writeNormal(Writer& w, const tvr_SnmpPDU& pdu) {
    const BYTE type = pdu.getType();
    const auto* rr = dynamic_cast<const tvr_SnmpRRPDU*>(&pdu);
    if (type < SNMP_PDU_GET || type > SNMP_PDU_SET || rr == nullptr) rejectPacket(kNormalPdu, u"Invalid PDU type\n");
    w.begin(type);
    w.writeInt32(static_cast<std::int32_t>(rr->getRRID()));
    w.writeInt32(static_cast<std::int32_t>(rr->getErrStat()));
    w.writeInt32(static_cast<std::int32_t>(rr->getErrIdx()));
    writeVarBinds(w, pdu);
    w.end();
}

}  // namespace

std::unique_ptr<BYTE[]> tvr_SnmpBER::encode(const tvr_SnmpMsg& message, int* length) {
    if (length != nullptr) *length = 0;
    if (message.getVersion() != 0) return tvr::snmp::codecAllocating([] { return std::make_unique<BYTE[]>(0); });
    const tvr_SnmpPDU* pdu = message.getPDU();
    if (pdu == nullptr) rejectPacket(kEncode, u"No PDU\n");

    Writer w(kMaxElementLength);
    tvr::snmp::codecAllocating([&] {
        w.begin(tvr::ber::kSequence);
        w.writeInt32(0);
        int communityLength = 0;
        const auto community = message.getContext()->getValue(&communityLength);
        w.writeOctets(std::span<const std::uint8_t>(community.get(), static_cast<std::size_t>(communityLength)));
        const auto* trap = dynamic_cast<const tvr_SnmpTrapPDU*>(pdu);
        if (pdu->getType() == SNMP_PDU_V1TRAP && trap != nullptr) writeTrap(w, *trap);
        else writeNormal(w, *pdu);
        w.end();
    });
    if (w.status() == tvr::ber::Status::LengthTooLong) rejectPacket(kEncode, u"Message too long\n");
    if (!w.complete()) rejectPacket(kEncode, u"Invalid OID\n");

    const std::vector<std::uint8_t>& bytes = w.bytes();
    auto out = tvr::snmp::codecAllocating([&] { return std::make_unique_for_overwrite<BYTE[]>(bytes.size()); });
    std::copy(bytes.begin(), bytes.end(), out.get());
    if (length != nullptr) *length = static_cast<int>(bytes.size());
    return out;
}
