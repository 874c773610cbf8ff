/*
 * Turns the bytes of one AgentX PDU into a Pdu, or into a Status that tells why they were refused.
 * decode resets the caller's Pdu, has decodeHeader check and read the 20-byte header, then bounds
 * a Cursor to the payload and hands it to decodePayload, which picks the fields by PDU type. The
 * Cursor holds the position and the first error, so field reads can follow one another unchecked
 * and the status is looked at once at the end. The same Pdu can be passed in again, as its list
 * buffers are kept.
 */
#include "tvr/snmpengine/agentx.h"

namespace tvr::agentx {

namespace {

// Reads fields of one payload in the byte order of its header; every read
// checks the bytes left first and, once one fails, all later reads fail.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> data, bool bigEndian) : data_(data), big_(bigEndian) {}

    bool atEnd() const { return at_ == data_.size(); }
    Status status() const { return status_; }
    void fail(Status s) {
        if (status_ == Status::Ok) status_ = s;
    }

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[at_++];
    }
    std::uint16_t u16() {
        if (!need(2)) return 0;
        const std::uint8_t a = data_[at_], b = data_[at_ + 1];
        at_ += 2;
        return big_ ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
    }
    // Bytes are widened to 32 bits unsigned first, as a byte of 0x80 or more shifted by 24 would
    // reach the sign bit of int.
    std::uint32_t u32() {
        if (!need(4)) return 0;
        const std::uint8_t* p = data_.data() + at_;
        at_ += 4;
        return big_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                    : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
    }
    // Both halves come through u32 in the right byte order, so just their own order is left: the
    // low half is first in little-endian.
    std::uint64_t u64() {
        const std::uint64_t first = u32();
        const std::uint64_t second = u32();
        return big_ ? (first << 32 | second) : (second << 32 | first);
    }
    void skip(std::size_t n) {
        if (need(n)) at_ += n;
    }

    // An OID is four bytes (count, prefix, include, reserved) and then count sub-ids of four
    // bytes. On failure out keeps its old content.
    void oid(Oid& out) {
        const std::uint8_t count = u8();
        const std::uint8_t prefix = u8();
        const std::uint8_t include = u8();
        skip(1);
        if (status_ != Status::Ok) return;
        // A non-zero prefix n stands for the five sub-ids 1.3.6.1.n, so count 3 with prefix 4
        // gives 8 in total, and 124 with a prefix gives 129, one over the limit.
        const std::size_t total = count + (prefix != 0 ? 5u : 0u);
        if (total > kMaxOidSubIds) return fail(Status::OidTooLong);
        if (!need(std::size_t{count} * 4)) return;
        out.ids.resize(total);
        std::uint32_t* ids = out.ids.data();
        if (prefix != 0) {
            ids[0] = 1, ids[1] = 3, ids[2] = 6, ids[3] = 1, ids[4] = prefix;
            ids += 5;
        }
        for (std::uint8_t i = 0; i < count; ++i) ids[i] = u32();
        out.include = include != 0;
    }

    void octets(std::vector<std::uint8_t>& out) {
        const std::uint32_t length = u32();
        if (status_ != Status::Ok) return;
        // Strings are padded to whole 4-byte words: length 5 takes 8 bytes, length 4 takes 4. The
        // length itself leaves the padding out.
        const std::size_t padded = (std::size_t{length} + 3) & ~std::size_t{3};
        if (!need(padded)) return;
        out.assign(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                   data_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += padded;
    }

    void varbind(VarBind& vb) {
        const std::uint16_t type = u16();
        skip(2);
        oid(vb.name);
        if (status_ != Status::Ok) return;
        vb.type = static_cast<ValueType>(type);
        switch (vb.type) {
        case ValueType::Integer:
        case ValueType::Counter32:
        case ValueType::Gauge32:
        case ValueType::TimeTicks: vb.number = u32(); break;
        case ValueType::Counter64: vb.number = u64(); break;
        case ValueType::OctetString:
        case ValueType::Opaque: octets(vb.octets); break;
        case ValueType::IpAddress:
            octets(vb.octets);
            if (status_ == Status::Ok && vb.octets.size() != 4) fail(Status::BadIpAddress);
            break;
        case ValueType::ObjectId: oid(vb.oid); break;
        case ValueType::Null:
        case ValueType::NoSuchObject:
        case ValueType::NoSuchInstance:
        case ValueType::EndOfMibView: break;
        default: fail(Status::BadValueType);
        }
    }

    // Lists reuse the bindings (and their buffers) of the PDU decoded
    // before into the same object.
    void varbinds(std::vector<VarBind>& out) {
        std::size_t used = 0;
        // Ends for certain, as a binding takes at least 8 bytes (type, reserved, OID head) or sets
        // the status.
        while (status_ == Status::Ok && !atEnd()) {
            if (used == out.size()) out.emplace_back();
            VarBind& vb = out[used++];
            // varbind fills just the members its type uses, so the rest must be emptied here or a
            // Null could show the number of an older binding. The name needs no reset, since oid
            // overwrites it.
            vb.number = 0;
            vb.octets.clear();
            vb.oid.ids.clear();
            vb.oid.include = false;
            varbind(vb);
        }
        out.resize(used);
    }

    // No count is sent: pairs are read until the payload ends. A start OID without its end makes
    // the second oid call fail with FieldPastPayload.
    void ranges(std::vector<SearchRange>& out) {
        std::size_t used = 0;
        while (status_ == Status::Ok && !atEnd()) {
            if (used == out.size()) out.emplace_back();
            SearchRange& range = out[used++];
            oid(range.start);
            oid(range.end);
        }
        out.resize(used);
    }

private:
    bool need(std::size_t n) {
        if (status_ != Status::Ok) return false;
        // at_ stays at or below the size, so the subtraction cannot wrap, whereas at_ + n could
        // for a large n.
        if (data_.size() - at_ < n) {
            status_ = Status::FieldPastPayload;
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> data_;
    bool big_;
    std::size_t at_ = 0;
    Status status_ = Status::Ok;
};

void decodePayload(Cursor& c, Pdu& pdu) {
    const PduType type = pdu.header.type;
    if (carriesContext(type) && (pdu.header.flags & kNonDefaultContext) != 0) c.octets(pdu.context);
    // Stays true for types with a known last field, after which nothing may follow. List types
    // read to the end of the payload by themselves.
    bool fixedForm = true;
    switch (type) {
    case PduType::Open:
        pdu.timeout = c.u8();
        c.skip(3);
        c.oid(pdu.id);
        c.octets(pdu.descr);
        break;
    case PduType::Close:
        pdu.reason = c.u8();
        c.skip(3);
        break;
    case PduType::Register:
    case PduType::Unregister:
        pdu.timeout = c.u8();
        pdu.priority = c.u8();
        pdu.rangeSubId = c.u8();
        c.skip(1);
        c.oid(pdu.subtree);
        if (pdu.rangeSubId != 0) pdu.upperBound = c.u32();
        // The reserved byte of an Unregister stands where a Register's timeout does.
        if (type == PduType::Unregister) pdu.timeout = 0;
        break;
    case PduType::GetBulk:
        pdu.nonRepeaters = c.u16();
        pdu.maxRepetitions = c.u16();
        [[fallthrough]];
    case PduType::Get:
    case PduType::GetNext:
        c.ranges(pdu.ranges);
        fixedForm = false;
        break;
    case PduType::Response:
        pdu.sysUpTime = c.u32();
        pdu.error = c.u16();
        pdu.index = c.u16();
        [[fallthrough]];
    case PduType::TestSet:
    case PduType::Notify:
    case PduType::IndexAllocate:
    case PduType::IndexDeallocate:
        c.varbinds(pdu.varbinds);
        fixedForm = false;
        break;
    case PduType::AddAgentCaps:
        c.oid(pdu.id);
        c.octets(pdu.descr);
        break;
    case PduType::RemoveAgentCaps: c.oid(pdu.id); break;
    case PduType::CommitSet:
    case PduType::UndoSet:
    case PduType::CleanupSet:
    case PduType::Ping: break;
    }
    const bool hasRanges = type == PduType::Get || type == PduType::GetNext || type == PduType::GetBulk;
    if (!hasRanges) pdu.ranges.clear();
    // reset leaves both lists alone, so a type that does not fill one has to clear it here, or a
    // Ping after a Response would still show bindings.
    if (fixedForm || hasRanges) pdu.varbinds.clear();
    if (fixedForm && c.status() == Status::Ok && !c.atEnd()) c.fail(Status::TrailingBytes);
}

}  // namespace

const char* statusText(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::ShortHeader: return "shorter than the 20-byte header";
    case Status::BadVersion: return "version is not 1";
    case Status::UnknownType: return "unknown PDU type";
    case Status::PayloadPastInput: return "payload length past the record";
    case Status::PayloadNotAligned: return "payload length not a multiple of 4";
    case Status::FieldPastPayload: return "field past the payload";
    case Status::OidTooLong: return "OID of more than 128 sub-ids";
    case Status::BadValueType: return "unknown value type";
    case Status::BadIpAddress: return "IpAddress not 4 octets";
    case Status::TrailingBytes: return "bytes after the last field";
    case Status::TooBig: return "PDU over the size limit";
    }
    return "unknown status";
}

// Shared by decodePayload and encodePayload, so both agree on where a context string may stand.
// For the types listed, the context flag is ignored.
bool carriesContext(PduType type) {
    switch (type) {
    case PduType::Open:
    case PduType::Close:
    case PduType::CommitSet:
    case PduType::UndoSet:
    case PduType::CleanupSet:
    case PduType::Response: return false;
    default: return true;
    }
}

Status decodeHeader(std::span<const std::uint8_t> input, Header& header) {
    if (input.size() < kHeaderSize) return Status::ShortHeader;
    if (input[0] != kVersion) return Status::BadVersion;
    // decodePayload's switch has no default and relies on this range: 1 to 18 are the known types.
    if (input[1] < 1 || input[1] > 18) return Status::UnknownType;
    header.version = input[0];
    header.type = static_cast<PduType>(input[1]);
    header.flags = input[2];
    // The fields before this are single bytes; from here on byte order matters, so flags must
    // already be set. Sixteen bytes hold exactly the four u32 reads, hence no status check.
    Cursor c(input.subspan(4, 16), header.bigEndian());
    header.sessionId = c.u32();
    header.transactionId = c.u32();
    header.packetId = c.u32();
    header.payloadLength = c.u32();
    return Status::Ok;
}

namespace {

// Back to the defaults, keeping the buffers of the lists and strings (the
// lists are emptied by the payload's decoder).
void reset(Pdu& pdu) {
    pdu.header = Header{};
    pdu.context.clear();
    pdu.timeout = 0;
    pdu.id = Oid{};
    pdu.descr.clear();
    pdu.reason = 0;
    pdu.priority = 0;
    pdu.rangeSubId = 0;
    pdu.subtree.ids.clear();
    pdu.subtree.include = false;
    pdu.upperBound = 0;
    pdu.nonRepeaters = 0;
    pdu.maxRepetitions = 0;
    pdu.sysUpTime = 0;
    pdu.error = 0;
    pdu.index = 0;
}

}  // namespace

// Reads one PDU from the front of input; more may follow it, and consumed tells where. consumed is
// written on success alone and may be null. After a failure pdu can be partly filled.
Status decode(std::span<const std::uint8_t> input, Pdu& pdu, std::size_t* consumed) {
    reset(pdu);
    if (const Status s = decodeHeader(input, pdu.header); s != Status::Ok) return s;
    const std::uint32_t length = pdu.header.payloadLength;
    if (length > input.size() - kHeaderSize) return Status::PayloadPastInput;
    if (length % 4 != 0) return Status::PayloadNotAligned;
    Cursor c(input.subspan(kHeaderSize, length), pdu.header.bigEndian());
    decodePayload(c, pdu);
    if (c.status() != Status::Ok) return c.status();
    if (consumed != nullptr) *consumed = kHeaderSize + length;
    return Status::Ok;
}

}  // namespace tvr::agentx
