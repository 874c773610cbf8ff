#include "ber_object.h"
#include "codec_failure.h"
#include "tvr_SnmpBER.h"
#include "tvr_SmallVector.h"

#include <algorithm>
#include <array>
#include <span>

using tvr::snmp::rejectPacket;

namespace {

constexpr const char* kEncode = "encode";
constexpr const char* kEncodeNormalPdu = "encodeSnmpNormalPdu";

// Octets of a whole element with `contents` octets of contents.
std::size_t full(std::size_t contents) { return 1 + tvr::ber::lengthOfLength(contents) + contents; }
std::size_t full(const BerObject& element) { return full(static_cast<std::size_t>(element.getContentLength())); }

// The sub-ids of an OID the codec writes: at least two of them.
std::span<const ULONG> idsOf(const tvr_SnmpOID* oid) {
    if (oid == nullptr || oid->countSubIDs() < 2) rejectPacket(kEncode, u"Invalid OID\n");
    return std::span<const ULONG>(oid->data(), static_cast<std::size_t>(oid->countSubIDs()));
}

// The element object of an OID, refused when it cannot be written.
struct OidElement : BerOid {
    explicit OidElement(const tvr_SnmpOID* oid, int contentLength = -1) : BerOid(idsOf(oid), contentLength) {
        if (!encodable()) rejectPacket(kEncode, u"Invalid OID\n");
    }
};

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
    case SNMP_TYPE_OID: use(OidElement(static_cast<const tvr_SnmpOID*>(value))); return;
    case SNMP_TYPE_IPADDRESS: use(BerIpAddress(addressOf(static_cast<const tvr_SnmpIP*>(value)))); return;
    // The three share the INTEGER's 32-bit value, read unsigned.
    case SNMP_TYPE_COUNTER: use(BerCounter(static_cast<ULONG>(number()))); return;
    case SNMP_TYPE_GAUGE: use(BerGauge(static_cast<ULONG>(number()))); return;
    case SNMP_TYPE_TIMETICKS: use(BerTimeTicks(static_cast<ULONG>(number()))); return;
    default: rejectPacket(kEncode, u"Invalid value type\n");
    }
}

// Contents octets of one binding (its name and its value) and of its name.
struct BindingLength {
    std::size_t contents;
    int name;
};
BindingLength bindingLength(const tvr_SnmpVarBind& b) {
    const OidElement name(b.getOID());
    std::size_t n = full(name);
    withValueElement(b.getVar(), [&](const BerObject& value) { n += full(value); });
    return {n, name.getContentLength()};
}

// The PDU's fields in packet order as element objects: the lengths pass
// sums them, the writing pass writes them.
struct Measure {
    std::size_t total = 0;
    void operator()(const BerObject& element) { total += full(element); }
};

struct Write {
    BYTE*& out;
    void operator()(const BerObject& element) { out = element.encode(out); }
};

template <typename Each>
void trapFields(const tvr_SnmpTrapPDU& trap, Each&& each) {
    each(OidElement(trap.getEnterprise()));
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
    const BYTE type = pdu.getType();
    if (type == SNMP_PDU_V1TRAP) {
        if (const auto* trap = dynamic_cast<const tvr_SnmpTrapPDU*>(&pdu)) {
            plan.tag = SNMP_PDU_V1TRAP_PACKET;
            plan.trap = trap;
            return plan;
        }
    }
    plan.rr = dynamic_cast<const tvr_SnmpRRPDU*>(&pdu);
    if (type < SNMP_PDU_GET || type > SNMP_PDU_SET || plan.rr == nullptr) rejectPacket(kEncodeNormalPdu, u"Invalid PDU type\n");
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
        // Lengths of the bindings' contents, kept for the writing pass.
        tvr::snmp::SmallVector<BindingLength, 64> lengths;
        std::size_t list = 0;
        if (bindings != nullptr) {
            lengths.reserve(static_cast<std::size_t>(bindings->getCount()));
            for (tvr_SnmpVarBindList::Enumeration e(*bindings); e.hasMoreElements();) {
                lengths.push_back(bindingLength(*e.nextElement()));
                list += full(lengths[lengths.size() - 1].contents);
            }
        }
        const std::size_t pduLength = fields.total + full(list);
        const std::size_t messageLength = 3 + full(community.size()) + full(pduLength);
        if (messageLength > static_cast<std::size_t>(kMaxElementLength)) rejectPacket(kEncode, u"Message too long\n");

        // Then every element object in packet order into the packet, which
        // has exactly the room they take.
        const std::size_t total = full(messageLength);
        auto out = std::make_unique_for_overwrite<BYTE[]>(total);
        BYTE* at = out.get();
        const auto header = [&](BYTE tag, std::size_t n) { at = BerObject::writeHeader(at, tag, static_cast<int>(n)); };
        header(tvr::ber::kSequence, messageLength);
        at = BerInt(0).encode(at);
        at = BerOctetString(community).encode(at);
        header(plan.tag, pduLength);
        plan.fields(Write{at});
        header(tvr::ber::kSequence, list);
        if (bindings != nullptr) {
            std::size_t i = 0;
            for (tvr_SnmpVarBindList::Enumeration e(*bindings); e.hasMoreElements();) {
                const tvr_SnmpVarBind& b = *e.nextElement();
                header(tvr::ber::kSequence, lengths[i].contents);
                at = OidElement(b.getOID(), lengths[i].name).encode(at);
                ++i;
                withValueElement(b.getVar(), Write{at});
            }
        }
        if (length != nullptr) *length = static_cast<int>(total);
        return out;
    });
}
