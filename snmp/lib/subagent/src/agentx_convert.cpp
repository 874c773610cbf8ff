/*
 * Translates in both directions between AgentX records and the SNMP value classes. An incoming PDU
 * becomes a message whose bindings own their names and values, so handlers can replace either; an
 * answered binding becomes a wire binding whose type follows from its error status first and its
 * value second. The include flag is carried only for the start of a search range and is cleared on
 * every other name or value.
 */
#include "agentx_convert.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"

#include <cstring>

namespace tvr::subagent {

agentx::Oid toAgentx(const tvr_SnmpOID& oid) {
    agentx::Oid out;
    out.ids.assign(oid.data(), oid.data() + oid.countSubIDs());
    out.include = oid.isIncluded();
    return out;
}

void fromAgentx(const agentx::Oid& from, tvr_SnmpOID& to) {
    // setValue keeps the old sub-ids for an empty source.
    if (from.ids.empty()) to = tvr_SnmpOID();
    else to.setValue(static_cast<int>(from.ids.size()), from.ids.data());
    to.setInclude(from.include);
}

namespace {

std::unique_ptr<tvr_SnmpVar> valueOf(const agentx::VarBind& vb) {
    using agentx::ValueType;
    // Reduced to 32 bits once, then read as each type needs: 0xFFFFFFFF becomes -1 as an Integer
    // but 4294967295 as a Gauge32.
    const auto number = static_cast<ULONG>(vb.number);
    switch (vb.type) {
    case ValueType::Integer: return std::make_unique<tvr_SnmpInt32>(static_cast<LONG>(number));
    case ValueType::OctetString:
        return std::make_unique<tvr_SnmpOctStr>(vb.octets.data(), static_cast<int>(vb.octets.size()));
    case ValueType::ObjectId: {
        auto oid = std::make_unique<tvr_SnmpOID>();
        fromAgentx(vb.oid, *oid);
        oid->setInclude(false);
        return oid;
    }
    case ValueType::IpAddress: {
        auto ip = std::make_unique<tvr_SnmpIP>();
        // The word holds the address bytes in memory order.
        ULONG word = 0;
        std::memcpy(&word, vb.octets.data(), 4);
        ip->setValue(word);
        return ip;
    }
    case ValueType::Counter32: return std::make_unique<tvr_SnmpCounter>(number);
    case ValueType::Gauge32: return std::make_unique<tvr_SnmpGauge>(number);
    case ValueType::TimeTicks: return std::make_unique<tvr_SnmpTimeTicks>(number);
    default: return std::make_unique<tvr_SnmpNull>();
    }
}

std::unique_ptr<tvr_SnmpVarBind> binding(const agentx::Oid& name, std::unique_ptr<tvr_SnmpVar> value) {
    auto oid = std::make_unique<tvr_SnmpOID>();
    fromAgentx(name, *oid);
    return std::make_unique<tvr_SnmpVarBind>(std::move(oid), std::move(value));
}

}  // namespace

std::unique_ptr<tvr_SnmpMsg> convertToInternalForm(const agentx::Pdu& pdu) {
    auto rr = std::make_unique<tvr_SnmpRRPDU>();
    rr->setRRID(pdu.header.packetId);
    // Ranges keep their order and come first, so binding i of a GetNext belongs to range i; the
    // walk relies on this to find its end OID.
    for (const auto& range : pdu.ranges) rr->addVarBind(binding(range.start, std::make_unique<tvr_SnmpNull>()));
    for (const auto& vb : pdu.varbinds) {
        agentx::Oid name = vb.name;
        name.include = false;
        rr->addVarBind(binding(name, valueOf(vb)));
    }
    std::unique_ptr<tvr_SnmpContext> context;
    // Both tests are needed: the flag must be set and the PDU type must be one that carries a
    // context. Otherwise the message gets a null context.
    if ((pdu.header.flags & agentx::kNonDefaultContext) != 0 && agentx::carriesContext(pdu.header.type))
        context = std::make_unique<tvr_SnmpCommunityContext>(pdu.context.data(), static_cast<int>(pdu.context.size()));
    return std::make_unique<tvr_SnmpMsg>(std::move(rr), std::move(context));
}

agentx::VarBind toAgentx(const tvr_SnmpVarBind& vb) {
    using agentx::ValueType;
    agentx::VarBind out;
    if (vb.getOID() != nullptr) {
        out.name = toAgentx(*vb.getOID());
        out.name.include = false;
    }
    const int error = vb.getErrorStat();
    // An exception replaces whatever value the binding holds. The cast works because AgentX
    // numbers its exception types as the statuses are numbered: 128 noSuchObject, 129
    // noSuchInstance, 130 endOfMibView.
    if (error >= 128 && error <= 130) {
        out.type = static_cast<ValueType>(error);
        return out;
    }
    const tvr_SnmpVar* value = vb.getVar();
    // Errors 1 to 127 pass this test and keep their value, since the error itself travels in the
    // Response's own error field.
    if (error > 130 || error < 0 || value == nullptr) return out;  // NULL
    switch (value->getType()) {
    case SNMP_TYPE_INTEGER:
        out.type = ValueType::Integer;
        // A negative INTEGER travels as its 32-bit pattern: -1 becomes 4294967295, which valueOf
        // turns back into -1.
        out.number = static_cast<ULONG>(static_cast<const tvr_SnmpInt32*>(value)->getValue());
        break;
    case SNMP_TYPE_COUNTER:
    case SNMP_TYPE_GAUGE:
    case SNMP_TYPE_TIMETICKS:
        out.type = static_cast<ValueType>(value->getType());
        out.number = static_cast<ULONG>(static_cast<const tvr_SnmpInt32*>(value)->getValue());
        break;
    case SNMP_TYPE_OCTET_STRING: {
        const auto* s = static_cast<const tvr_SnmpOctStr*>(value);
        out.type = ValueType::OctetString;
        out.octets.assign(s->data(), s->data() + s->getLength());
        break;
    }
    case SNMP_TYPE_OID:
        out.type = ValueType::ObjectId;
        out.oid = toAgentx(*static_cast<const tvr_SnmpOID*>(value));
        out.oid.include = false;
        break;
    case SNMP_TYPE_IPADDRESS: {
        const auto* ip = static_cast<const tvr_SnmpIP*>(value);
        out.type = ValueType::IpAddress;
        out.octets = {ip->byteAt(0), ip->byteAt(1), ip->byteAt(2), ip->byteAt(3)};
        break;
    }
    default: break;  // NULL
    }
    return out;
}

}  // namespace tvr::subagent
