/*
 * Appends one Pdu to a byte vector as an AgentX PDU, the inverse of decode. encode writes the
 * header with a payload length of 0, lets encodePayload add the fields of the type through a
 * Writer, and then patches the real length in. The Writer records the first error but goes on
 * appending, so encode is where a failed or too large PDU is cut off again and the output gets
 * back its old length.
 */
#include "tvr/snmpengine/agentx.h"

#include <cstring>

namespace tvr::agentx {

namespace {

// A request or answer of a few bindings fits; longer ones grow as needed.
constexpr std::size_t kUsualPdu = 256;

class Writer {
public:
    Writer(std::vector<std::uint8_t>& out, bool bigEndian) : out_(out), big_(bigEndian) {}

    Status status() const { return status_; }
    void fail(Status s) {
        if (status_ == Status::Ok) status_ = s;
    }

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        std::uint8_t* p = grow(2);
        p[big_ ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
        p[big_ ? 1 : 0] = static_cast<std::uint8_t>(v);
    }
    void u32(std::uint32_t v) { put32(grow(4), v); }
    void u64(std::uint64_t v) {
        const auto high = static_cast<std::uint32_t>(v >> 32);
        const auto low = static_cast<std::uint32_t>(v);
        u32(big_ ? high : low);
        u32(big_ ? low : high);
    }
    // Overwrites a u32 written earlier at `at`.
    void patch32(std::size_t at, std::uint32_t v) { put32(out_.data() + at, v); }

    void oid(const Oid& oid) {
        const auto& ids = oid.ids;
        if (ids.size() > kMaxOidSubIds) return fail(Status::OidTooLong);
        // The internet prefix 1.3.6.1.<n> with n in 1..255 travels as one byte.
        const bool prefixed = ids.size() >= 5 && ids[0] == 1 && ids[1] == 3 && ids[2] == 6 && ids[3] == 1 &&
                              ids[4] >= 1 && ids[4] <= 255;
        // 1.3.6.1.4.1.32473.99 has 8 sub-ids, so it goes out as count 3, prefix 4 and three words,
        // 16 bytes instead of 36.
        const std::size_t skip = prefixed ? 5 : 0;
        std::uint8_t* p = grow(4 + 4 * (ids.size() - skip));
        p[0] = static_cast<std::uint8_t>(ids.size() - skip);
        p[1] = prefixed ? static_cast<std::uint8_t>(ids[4]) : 0;
        p[2] = oid.include ? 1 : 0;
        p[3] = 0;
        // p moves before the write, so the first sub-id lands right behind the 4-byte head. One
        // grow covers them all, which keeps p valid through the loop.
        for (std::size_t i = skip; i < ids.size(); ++i) put32(p += 4, ids[i]);
    }

    void octets(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() > UINT32_MAX) return fail(Status::TooBig);
        const std::size_t padded = (bytes.size() + 3) & ~std::size_t{3};
        std::uint8_t* p = grow(4 + padded);
        put32(p, static_cast<std::uint32_t>(bytes.size()));
        // data() of an empty vector may be null, which memcpy does not allow even for 0 bytes.
        if (!bytes.empty()) std::memcpy(p + 4, bytes.data(), bytes.size());
        std::memset(p + 4 + bytes.size(), 0, padded - bytes.size());
    }

    void varbind(const VarBind& vb) {
        u16(static_cast<std::uint16_t>(vb.type));
        u16(0);
        oid(vb.name);
        switch (vb.type) {
        case ValueType::Integer:
        case ValueType::Counter32:
        case ValueType::Gauge32:
        case ValueType::TimeTicks: u32(static_cast<std::uint32_t>(vb.number)); break;
        case ValueType::Counter64: u64(vb.number); break;
        case ValueType::IpAddress:
            if (vb.octets.size() != 4) return fail(Status::BadIpAddress);
            octets(vb.octets);
            break;
        case ValueType::OctetString:
        case ValueType::Opaque: octets(vb.octets); break;
        case ValueType::ObjectId: oid(vb.oid); break;
        case ValueType::Null:
        case ValueType::NoSuchObject:
        case ValueType::NoSuchInstance:
        case ValueType::EndOfMibView: break;
        default: fail(Status::BadValueType);
        }
    }

private:
    // Room for n more bytes at the end; their address.
    std::uint8_t* grow(std::size_t n) {
        // resize can move the buffer, so the position is kept as an offset and the returned
        // address holds just until the next grow.
        const std::size_t at = out_.size();
        out_.resize(at + n);
        return out_.data() + at;
    }
    void put32(std::uint8_t* p, std::uint32_t v) const {
        // i counts from the low byte: 0x01020304 puts 4 in p[3] for big-endian and in p[0] for
        // little-endian.
        for (int i = 0; i < 4; ++i) p[big_ ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::vector<std::uint8_t>& out_;
    bool big_;
    Status status_ = Status::Ok;
};

// Field order and conditions must match decodePayload, which reads the same layout back.
void encodePayload(Writer& w, const Pdu& pdu) {
    const PduType type = pdu.header.type;
    if (carriesContext(type) && (pdu.header.flags & kNonDefaultContext) != 0) w.octets(pdu.context);
    switch (type) {
    case PduType::Open:
        w.u8(pdu.timeout);
        w.u8(0), w.u8(0), w.u8(0);
        w.oid(pdu.id);
        w.octets(pdu.descr);
        break;
    case PduType::Close:
        w.u8(pdu.reason);
        w.u8(0), w.u8(0), w.u8(0);
        break;
    case PduType::Register:
    case PduType::Unregister:
        w.u8(type == PduType::Register ? pdu.timeout : 0);
        w.u8(pdu.priority);
        w.u8(pdu.rangeSubId);
        w.u8(0);
        w.oid(pdu.subtree);
        if (pdu.rangeSubId != 0) w.u32(pdu.upperBound);
        break;
    case PduType::GetBulk:
        w.u16(pdu.nonRepeaters);
        w.u16(pdu.maxRepetitions);
        [[fallthrough]];
    case PduType::Get:
    case PduType::GetNext:
        // No count is written; the reader takes pairs until the payload length is used up.
        for (const auto& range : pdu.ranges) {
            w.oid(range.start);
            w.oid(range.end);
        }
        break;
    case PduType::Response:
        w.u32(pdu.sysUpTime);
        w.u16(pdu.error);
        w.u16(pdu.index);
        [[fallthrough]];
    case PduType::TestSet:
    case PduType::Notify:
    case PduType::IndexAllocate:
    case PduType::IndexDeallocate:
        for (const auto& vb : pdu.varbinds) w.varbind(vb);
        break;
    case PduType::AddAgentCaps:
        w.oid(pdu.id);
        w.octets(pdu.descr);
        break;
    case PduType::RemoveAgentCaps: w.oid(pdu.id); break;
    case PduType::CommitSet:
    case PduType::UndoSet:
    case PduType::CleanupSet:
    case PduType::Ping: break;
    // By now the header, and a context if flagged, is already in the buffer; encode removes it on
    // this status.
    default: w.fail(Status::UnknownType);
    }
}

}  // namespace

// Appends behind what out already holds, so PDUs can be put one after another. limit counts the
// bytes of this PDU with its header, not the whole vector.
Status encode(const Pdu& pdu, std::vector<std::uint8_t>& out, std::size_t limit) {
    if (pdu.header.version != kVersion) return Status::BadVersion;
    const std::size_t start = out.size();
    // Room for a usual PDU at once: growing field by field would move the
    // bytes several times for every request and answer.
    out.reserve(start + kUsualPdu);
    Writer w(out, pdu.header.bigEndian());
    w.u8(pdu.header.version);
    w.u8(static_cast<std::uint8_t>(pdu.header.type));
    w.u8(pdu.header.flags);
    w.u8(0);
    w.u32(pdu.header.sessionId);
    w.u32(pdu.header.transactionId);
    w.u32(pdu.header.packetId);
    // Payload length, at offset 16 of the PDU, filled in once the size is known.
    w.u32(0);
    encodePayload(w, pdu);
    Status s = w.status();
    const std::size_t size = out.size() - start;
    if (s == Status::Ok && size > limit) s = Status::TooBig;
    if (s != Status::Ok) {
        // Restores the caller's bytes, so a refused PDU leaves no half-written tail.
        out.resize(start);
        return s;
    }
    // A 40-byte PDU gets 20 here. start is added because the PDU may not begin at the front of
    // out.
    w.patch32(start + 16, static_cast<std::uint32_t>(size - kHeaderSize));
    return Status::Ok;
}

}  // namespace tvr::agentx
