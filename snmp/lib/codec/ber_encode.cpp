#include "ber_object.h"
#include "codec_failure.h"
#include "tvr_SnmpBER.h"
#include "tvr_buffer.h"

#include <algorithm>
#include <array>
#include <span>

using tvr::snmp::rejectPacket;

namespace {

constexpr const char* kEncode = "encode";
constexpr const char* kNormalPdu = "encodeSnmpNormalPdu";

// Octets of a whole element with `contents` octets of contents.
std::size_t full(std::size_t contents) { return 1 + tvr::ber::lengthOfLength(contents) + contents; }
std::size_t full(const BerObject& element) { return full(static_cast<std::size_t>(element.getContentLength())); }

BerOid oidElement(const tvr_SnmpOID* oid) {
    if (oid == nullptr || oid->countSubIDs() < 2) rejectPacket(kEncode, u"Invalid OID\n");
    BerOid element(oid->data(), oid->countSubIDs());
    if (!element.encodable()) rejectPacket(kEncode, u"Invalid OID\n");
    return element;
}

std::array<BYTE, 4> addressOf(const tvr_SnmpIP* ip) {
    std::array<BYTE, 4> a{};
    if (ip != nullptr)
        for (int i = 0; i < 4; ++i) a[static_cast<std::size_t>(i)] = ip->byteAt(i);
    return a;
}

// Builds the element object of a value and hands it to `use`.
template <typename Use>
void withValueElement(const tvr_SnmpVar* value, Use&& use) {
    if (value == nullptr) rejectPacket(kEncode, u"Missing value\n");
    const auto number = [&] { return static_cast<const tvr_SnmpInt32*>(value)->getValue(); };
    switch (value->getType()) {
    case SNMP_TYPE_INTEGER: use(BerInt(number())); return;
    case SNMP_TYPE_OCTET_STRING: {
        const auto* s = static_cast<const tvr_SnmpOctStr*>(value);
        use(BerOctetString(std::span<const BYTE>(s->data(), s->getLength())));
        return;
    }
    case SNMP_TYPE_NULL: use(BerNull()); return;
    case SNMP_TYPE_OID: use(oidElement(static_cast<const tvr_SnmpOID*>(value))); return;
    case SNMP_TYPE_IPADDRESS: use(BerIpAddress(addressOf(static_cast<const tvr_SnmpIP*>(value)))); return;
    // The three share the INTEGER's 32-bit value, read unsigned.
    case SNMP_TYPE_COUNTER: use(BerCounter(static_cast<ULONG>(number()))); return;
    case SNMP_TYPE_GAUGE: use(BerGauge(static_cast<ULONG>(number()))); return;
    case SNMP_TYPE_TIMETICKS: use(BerTimeTicks(static_cast<ULONG>(number()))); return;
    default: rejectPacket(kEncode, u"Invalid value type\n");
    }
}

// Contents octets of one binding: its name and its value.
std::size_t bindingLength(const tvr_SnmpVarBind& b) {
    std::size_t n = full(oidElement(b.getOID()));
    withValueElement(b.getVar(), [&](const BerObject& value) { n += full(value); });
    return n;
}

// The PDU's fields in packet order as element objects: the lengths pass
// sums them, the writing pass writes them.
struct Measure {
    std::size_t total = 0;
    void operator()(const BerObject& element) { total += full(element); }
};

struct Write {
    tvr_buffer& buffer;
    void operator()(const BerObject& element) { element.encode(buffer); }
};

template <typename Each>
void trapFields(const tvr_SnmpTrapPDU& trap, Each&& each) {
    each(oidElement(trap.getEnterprise()));
    each(BerIpAddress(addressOf(trap.getIpAddress().get())));
    each(BerInt(trap.getGenericTrap()));
    each(BerInt(trap.getSpecificTrap()));
    const auto stamp = trap.getTimeTicks();
    each(BerTimeTicks(stamp != nullptr ? stamp->getValue() : 0u));
}

template <typename Each>
void normalFields(const tvr_SnmpRRPDU& rr, Each&& each) {
    each(BerInt(static_cast<LONG>(rr.getRRID())));
    each(BerInt(static_cast<LONG>(rr.getErrStat())));
    each(BerInt(static_cast<LONG>(rr.getErrIdx())));
}

// The PDU as the codec writes it: tag, fields, bindings.
struct PduPlan {
    BYTE tag = 0;
    const tvr_SnmpTrapPDU* trap = nullptr;
    const tvr_SnmpRRPDU* rr = nullptr;

    template <typename Each>
    void fields(Each&& each) const {
        if (trap != nullptr) trapFields(*trap, each);
        else normalFields(*rr, each);
    }
};

PduPlan planOf(const tvr_SnmpPDU& pdu) {
    PduPlan plan;
    const auto* trap = dynamic_cast<const tvr_SnmpTrapPDU*>(&pdu);
    if (pdu.getType() == SNMP_PDU_V1TRAP && trap != nullptr) {
        plan.tag = SNMP_PDU_V1TRAP_PACKET;
        plan.trap = trap;
        return plan;
    }
    const BYTE type = pdu.getType();
    plan.rr = dynamic_cast<const tvr_SnmpRRPDU*>(&pdu);
    if (type < SNMP_PDU_GET || type > SNMP_PDU_SET || plan.rr == nullptr) rejectPacket(kNormalPdu, u"Invalid PDU type\n");
    plan.tag = type;
    return plan;
}

}  // namespace

std::unique_ptr<BYTE[]> tvr_SnmpBER::encode(const tvr_SnmpMsg& message, int* length) {
    if (length != nullptr) *length = 0;
    if (message.getVersion() != 0) return tvr::snmp::codecAllocating([] { return std::make_unique<BYTE[]>(0); });
    const tvr_SnmpPDU* pdu = message.getPDU();
    if (pdu == nullptr) rejectPacket(kEncode, u"No PDU\n");

    return tvr::snmp::codecAllocating([&] {
        // The community's octets, without a copy when the context holds them.
        std::unique_ptr<BYTE[]> communityCopy;
        std::span<const BYTE> community;
        if (const auto* c = dynamic_cast<const tvr_SnmpCommunityContext*>(message.getContext())) {
            community = std::span<const BYTE>(c->data(), c->getLength());
        } else {
            int n = 0;
            communityCopy = message.getContext()->getValue(&n);
            community = std::span<const BYTE>(communityCopy.get(), static_cast<std::size_t>(n));
        }

        // Lengths first, in packet order, which also refuses what cannot be
        // written before anything is.
        const PduPlan plan = planOf(*pdu);
        Measure fields;
        plan.fields(fields);
        const tvr_SnmpVarBindList* bindings = pdu->getVarBindList();
        tvr::snmp::pool::Vector<std::size_t> lengths;
        std::size_t list = 0;
        if (bindings != nullptr) {
            lengths.reserve(static_cast<std::size_t>(bindings->getCount()));
            for (tvr_SnmpVarBindList::Enumeration e(*bindings); e.hasMoreElements();) {
                lengths.push_back(bindingLength(*e.nextElement()));
                list += full(lengths.back());
            }
        }
        const std::size_t pduLength = fields.total + full(list);
        const std::size_t messageLength = 3 + full(community.size()) + full(pduLength);
        if (messageLength > static_cast<std::size_t>(kMaxElementLength)) rejectPacket(kEncode, u"Message too long\n");

        // Then every element object in packet order into one buffer.
        const std::size_t total = full(messageLength);
        tvr_buffer buffer(static_cast<int>(total));
        const auto header = [&](BYTE tag, std::size_t n) { BerObject::writeHeader(buffer, tag, static_cast<int>(n)); };
        header(tvr::ber::kSequence, messageLength);
        BerInt(0).encode(buffer);
        BerOctetString(community).encode(buffer);
        header(plan.tag, pduLength);
        plan.fields(Write{buffer});
        header(tvr::ber::kSequence, list);
        if (bindings != nullptr) {
            std::size_t i = 0;
            for (tvr_SnmpVarBindList::Enumeration e(*bindings); e.hasMoreElements();) {
                const tvr_SnmpVarBind& b = *e.nextElement();
                header(tvr::ber::kSequence, lengths[i++]);
                oidElement(b.getOID()).encode(buffer);
                withValueElement(b.getVar(), Write{buffer});
            }
        }

        auto out = std::make_unique_for_overwrite<BYTE[]>(total);
        std::copy_n(buffer.toByteArray(), total, out.get());
        if (length != nullptr) *length = static_cast<int>(total);
        return out;
    });
}
