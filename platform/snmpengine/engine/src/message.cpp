#include "message.h"

namespace tvr::snmpengine {

namespace {

using ber::Status;

Status decodeValue(const ber::Element& e, Value& v) {
    v = Value{};
    v.tag = e.tag;
    switch (e.tag) {
    case ber::kInteger: {
        std::int32_t i = 0;
        const Status s = ber::decodeInt32(e.contents, i);
        v.number = i;
        return s;
    }
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks: {
        std::uint32_t u = 0;
        const Status s = ber::decodeUnsigned32(e.contents, u);
        v.number = u;
        return s;
    }
    case ber::kCounter64: return ber::decodeUnsigned64(e.contents, v.counter64);
    case ber::kOctetString:
    case ber::kOpaque: v.octets.assign(e.contents.begin(), e.contents.end()); return Status::Ok;
    case ber::kIpAddress:
        if (e.contents.size() != 4) return Status::BadIpAddress;
        v.octets.assign(e.contents.begin(), e.contents.end());
        return Status::Ok;
    case ber::kObjectId: return ber::decodeObjectId(e.contents, v.oid);
    case ber::kNull:
    case ber::kNoSuchObject:
    case ber::kNoSuchInstance:
    case ber::kEndOfMibView: return ber::decodeNull(e.contents);
    default: return Status::WrongTag;
    }
}

bool knownPdu(std::uint8_t tag) { return tag >= 0xA0 && tag <= 0xA8; }

void appendLength(std::vector<std::uint8_t>& out, std::size_t n) {
    const std::size_t octets = ber::lengthOfLength(n);
    if (octets == 1) {
        out.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | (octets - 1)));
    for (std::size_t i = octets - 1; i-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Octets of an encoded INTEGER: tag, length and the minimal two's
// complement contents.
std::size_t intSize(std::int32_t v) {
    std::size_t n = 1;
    while (n < 4) {
        const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
        const std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return 2 + n;
}

std::size_t wrapped(std::size_t contents) { return 1 + ber::lengthOfLength(contents) + contents; }

}  // namespace

DecodeResult decodeRequest(std::span<const std::uint8_t> packet, Request& r) {
    ber::Reader top(packet);
    ber::Reader msg(packet);
    if (top.enter(ber::kSequence, msg) != Status::Ok || !top.atEnd()) return DecodeResult::ParseError;
    if (msg.readInt32(r.version) != Status::Ok) return DecodeResult::ParseError;
    if (r.version != 0 && r.version != 1) return DecodeResult::BadVersion;
    if (msg.readOctets(r.community) != Status::Ok) return DecodeResult::ParseError;
    if (msg.atEnd()) return DecodeResult::ParseError;
    const std::uint8_t tag = msg.peekTag();
    // GetBulk and the v2 PDUs do not exist in SNMPv1.
    if (!knownPdu(tag) || (r.version == 0 && tag >= 0xA5)) return DecodeResult::ParseError;
    r.type = static_cast<PduType>(tag);
    ber::Reader pdu(packet);
    if (msg.enter(tag, pdu) != Status::Ok || !msg.atEnd()) return DecodeResult::ParseError;
    if (r.type == PduType::TrapV1) {
        // Agents only send v1 traps; one received is counted and dropped,
        // so its body need not be read.
        return DecodeResult::Ok;
    }
    if (pdu.readInt32(r.requestId) != Status::Ok || pdu.readInt32(r.field2) != Status::Ok ||
        pdu.readInt32(r.field3) != Status::Ok)
        return DecodeResult::ParseError;
    ber::Reader list(packet);
    if (pdu.enter(ber::kSequence, list) != Status::Ok || !pdu.atEnd()) return DecodeResult::ParseError;
    r.varBinds.clear();
    while (!list.atEnd()) {
        ber::Reader vb(packet);
        if (list.enter(ber::kSequence, vb) != Status::Ok) return DecodeResult::ParseError;
        VarBind bind;
        ber::Element e;
        if (vb.readObjectId(bind.name) != Status::Ok) return DecodeResult::ParseError;
        if (vb.next(e) != Status::Ok || e.constructed() || !vb.atEnd()) return DecodeResult::ParseError;
        if (decodeValue(e, bind.value) != Status::Ok) return DecodeResult::ParseError;
        // v1 knows neither Counter64 nor the exceptions.
        if (r.version == 0 && (bind.value.isException())) return DecodeResult::ParseError;
        r.varBinds.push_back(std::move(bind));
    }
    return DecodeResult::Ok;
}

bool encodeVarBind(OidView name, const Value& v, std::vector<std::uint8_t>& out) {
    ber::Writer w;
    w.begin(ber::kSequence);
    w.writeObjectId(name);
    switch (v.tag) {
    case ber::kInteger: w.writeInt32(static_cast<std::int32_t>(v.number)); break;
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks: w.writeUnsigned32(v.tag, static_cast<std::uint32_t>(v.number)); break;
    case ber::kCounter64: w.writeUnsigned64(v.tag, v.counter64); break;
    case ber::kOctetString:
    case ber::kOpaque:
    case ber::kIpAddress: w.writeOctets(v.octets, v.tag); break;
    case ber::kObjectId: w.writeObjectId(v.oid); break;
    case ber::kNull:
    case ber::kNoSuchObject:
    case ber::kNoSuchInstance:
    case ber::kEndOfMibView: w.writeNull(v.tag); break;
    default: return false;
    }
    w.end();
    if (!w.complete()) return false;
    out.insert(out.end(), w.bytes().begin(), w.bytes().end());
    return true;
}

std::size_t responseSize(const Request& r, std::int32_t status, std::int32_t index, std::size_t varBindBytes) {
    const std::size_t pdu = intSize(r.requestId) + intSize(status) + intSize(index) + wrapped(varBindBytes);
    return wrapped(intSize(r.version) + wrapped(r.community.size()) + wrapped(pdu));
}

std::vector<std::uint8_t> encodeResponse(const Request& r, std::int32_t status, std::int32_t index,
                                         std::span<const std::uint8_t> varBindBytes) {
    ber::Writer head;
    head.writeInt32(r.requestId);
    head.writeInt32(status);
    head.writeInt32(index);
    const std::size_t pdu = head.bytes().size() + wrapped(varBindBytes.size());
    ber::Writer pre;
    pre.writeInt32(r.version);
    pre.writeOctets(r.community);
    const std::size_t msg = pre.bytes().size() + wrapped(pdu);

    std::vector<std::uint8_t> out;
    out.reserve(wrapped(msg));
    out.push_back(ber::kSequence);
    appendLength(out, msg);
    out.insert(out.end(), pre.bytes().begin(), pre.bytes().end());
    out.push_back(static_cast<std::uint8_t>(PduType::Response));
    appendLength(out, pdu);
    out.insert(out.end(), head.bytes().begin(), head.bytes().end());
    out.push_back(ber::kSequence);
    appendLength(out, varBindBytes.size());
    out.insert(out.end(), varBindBytes.begin(), varBindBytes.end());
    return out;
}

}  // namespace tvr::snmpengine
