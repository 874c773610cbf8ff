/*
 * Translates between SNMPv1/v2c messages in BER and the Request, VarBind and Value structures.
 * decodeRequest opens nested readers from message to PDU to binding list and hands each binding's
 * value to decodeValue. On the way out, encodeVarBind appends one binding at a time to a byte
 * buffer, and encodeResponse wraps the gathered bytes in the list, PDU and message headers. BER
 * puts lengths ahead of contents, so the encoders work out sizes from the inside out before
 * writing, and the size helpers must agree exactly with the append helpers.
 */
#include "message.h"

namespace tvr::snmpengine {

namespace {

using ber::Status;

Status decodeValue(const ber::Element& e, Value& v) {
    // Reset field by field so the storage of a reused binding stays.
    v.tag = e.tag;
    v.number = 0;
    v.counter64 = 0;
    v.octets.clear();
    v.oid.clear();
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
    // An IpAddress is an octet string on the wire, but its length is fixed at four.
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

// Lengths below 128 take one octet. Longer ones take a count octet with the top bit set, then the
// length, most significant octet first: 300 becomes 82 01 2C. lengthOfLength includes the count
// octet, hence the octets - 1.
void appendLength(std::vector<std::uint8_t>& out, std::size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    const std::size_t octets = ber::lengthOfLength(n);
    out.push_back(static_cast<std::uint8_t>(0x80 | (octets - 1)));
    for (std::size_t i = octets - 1; i-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Octets of an encoded INTEGER: tag, length and the minimal two's
// complement contents.
std::size_t intSize(std::int32_t v) {
    std::size_t n = 1;
    while (n < 4) {
        // The range of an n-octet two's complement number: 127 fits in one octet (size 3 with tag
        // and length), 128 needs two (size 4).
        const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
        const std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return 2 + n;
}

// Full size of an element, tag and length included, given its contents: 100 octets become 102, 200
// become 203.
std::size_t wrapped(std::size_t contents) {
    return contents < 0x80 ? 2 + contents : 1 + ber::lengthOfLength(contents) + contents;
}

}  // namespace

// Fills r in place and reports how far the packet made sense. After anything but Ok, r may hold a
// mix of new fields and bindings from an earlier request, so it must not be used.
DecodeResult decodeRequest(std::span<const std::uint8_t> packet, Request& r) {
    ber::Reader top(packet);
    ber::Reader msg(packet);
    // Nothing may follow the outer sequence; trailing octets make the packet a parse error.
    if (top.enter(ber::kSequence, msg) != Status::Ok || !top.atEnd()) return DecodeResult::ParseError;
    if (msg.readInt32(r.version) != Status::Ok) return DecodeResult::ParseError;
    // Version 0 is SNMPv1 and 1 is SNMPv2c. This is tested before the community is read, because
    // other versions lay out the rest differently.
    if (r.version != 0 && r.version != 1) return DecodeResult::BadVersion;
    if (msg.readOctets(r.community) != Status::Ok) return DecodeResult::ParseError;
    if (msg.atEnd()) return DecodeResult::ParseError;
    const std::uint8_t tag = msg.peekTag();
    // GetBulk and the v2 PDUs do not exist in SNMPv1.
    if (!knownPdu(tag) || (r.version == 0 && tag >= 0xA5)) return DecodeResult::ParseError;
    r.type = static_cast<PduType>(tag);
    ber::Reader pdu(packet);
    if (msg.enter(tag, pdu) != Status::Ok || !msg.atEnd()) return DecodeResult::ParseError;
    // On this path requestId, field2, field3 and varBinds keep what they held before, so callers
    // must look at type first.
    if (r.type == PduType::TrapV1) {
        // Agents only send v1 traps; one received is counted and dropped,
        // so its body need not be read.
        return DecodeResult::Ok;
    }
    // The meaning of field2 and field3 depends on the type: non-repeaters and max-repetitions for
    // GetBulk, error status and error index otherwise.
    if (pdu.readInt32(r.requestId) != Status::Ok || pdu.readInt32(r.field2) != Status::Ok ||
        pdu.readInt32(r.field3) != Status::Ok)
        return DecodeResult::ParseError;
    ber::Reader list(packet);
    if (pdu.enter(ber::kSequence, list) != Status::Ok || !pdu.atEnd()) return DecodeResult::ParseError;
    // The bindings are decoded into the slots of an earlier request where
    // there are some, keeping their storage.
    std::size_t count = 0;
    while (!list.atEnd()) {
        ber::Reader vb(packet);
        if (list.enter(ber::kSequence, vb) != Status::Ok) return DecodeResult::ParseError;
        if (count == r.varBinds.size()) r.varBinds.emplace_back();
        VarBind& bind = r.varBinds[count];
        ber::Element e;
        if (vb.readObjectId(bind.name) != Status::Ok) return DecodeResult::ParseError;
        // A binding is exactly a name and one primitive value; a nested value or a third element
        // is refused.
        if (vb.next(e) != Status::Ok || e.constructed() || !vb.atEnd()) return DecodeResult::ParseError;
        if (decodeValue(e, bind.value) != Status::Ok) return DecodeResult::ParseError;
        // v1 knows no exceptions.
        if (r.version == 0 && (bind.value.isException())) return DecodeResult::ParseError;
        ++count;
    }
    // Drops slots left over from a longer request: after five bindings, a request with two ends
    // with size 2.
    r.varBinds.resize(count);
    return DecodeResult::Ok;
}

namespace {

std::size_t arcSize(std::uint64_t arc) {
    std::size_t n = 1;
    while (arc >>= 7) ++n;
    return n;
}

// Writes an arc in base 128, most significant group first, with the top bit set on all octets but
// the last: 840 becomes 86 48. The octet count must match arcSize, since lengths are computed from
// it.
void appendArc(std::vector<std::uint8_t>& out, std::uint64_t arc) {
    if (arc < 0x80) {
        out.push_back(static_cast<std::uint8_t>(arc));
        return;
    }
    std::size_t n = arcSize(arc);
    while (n-- > 1) out.push_back(static_cast<std::uint8_t>(0x80 | ((arc >> (7 * n)) & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(arc & 0x7F));
}

// The first two arcs share one number, 40 * first + second. That is reversible only if the second
// stays below 40 under roots 0 and 1; root 2 has no such bound. Both oidContents and appendOid
// read arcs 0 and 1 unchecked, so this test has to come first.
bool validOid(OidView arcs) {
    return arcs.size() >= 2 && arcs.size() <= ber::kMaxOidArcs && arcs[0] <= 2 && (arcs[0] == 2 || arcs[1] < 40);
}

std::size_t oidContents(OidView arcs) {
    std::size_t n = arcSize(40ull * arcs[0] + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) n += arcSize(arcs[i]);
    return n;
}

void appendOid(std::vector<std::uint8_t>& out, OidView arcs, std::size_t contents, std::uint8_t tag) {
    out.push_back(tag);
    appendLength(out, contents);
    appendArc(out, 40ull * arcs[0] + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) appendArc(out, arcs[i]);
}

// The minimal two's complement octets of `v`, most significant first;
// unsigned values above 2^63 take a leading zero (nine octets).
std::size_t integerOctets(std::int64_t v, bool unsignedTop, std::uint8_t (&buf)[9]) {
    if (unsignedTop) {
        buf[0] = 0;
        for (std::size_t i = 0; i < 8; ++i) buf[1 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * (7 - i)));
        return 9;
    }
    std::size_t n = 8;
    while (n > 1) {
        const std::uint8_t top = static_cast<std::uint8_t>(v >> (8 * (n - 1)));
        const bool nextHigh = ((v >> (8 * (n - 2))) & 0x80) != 0;
        // A leading octet is redundant when it only repeats the sign bit of the next one. 128
        // stops at 00 80, as a bare 80 would read as -128, while -128 itself shrinks to the single
        // octet 80.
        if ((top == 0x00 && !nextHigh) || (top == 0xFF && nextHigh)) {
            --n;
        } else {
            break;
        }
    }
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    return n;
}

}  // namespace

// Appends one binding to out, keeping what is already there. Every false return comes before the
// first write, so a failed call leaves out unchanged and the caller can still use the earlier
// bindings.
bool encodeVarBind(OidView name, const Value& v, std::vector<std::uint8_t>& out) {
    if (!validOid(name)) return false;
    const std::size_t nameContents = oidContents(name);
    std::uint8_t num[9];
    std::size_t valueContents = 0;
    const std::uint8_t* valueBytes = nullptr;
    switch (v.tag) {
    case ber::kInteger:
        valueContents = integerOctets(static_cast<std::int32_t>(v.number), false, num);
        valueBytes = num;
        break;
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks:
        // Going through uint32 keeps the value positive in 64 bits, so 4294967295 is written as 00
        // FF FF FF FF and not as -1.
        valueContents = integerOctets(static_cast<std::uint32_t>(v.number), false, num);
        valueBytes = num;
        break;
    case ber::kCounter64:
        // With bit 63 set the signed form would be negative, so the nine-octet form is requested.
        valueContents = integerOctets(static_cast<std::int64_t>(v.counter64), (v.counter64 >> 63) != 0, num);
        valueBytes = num;
        break;
    case ber::kOctetString:
    case ber::kOpaque:
    case ber::kIpAddress:
        valueContents = v.octets.size();
        valueBytes = v.octets.data();
        break;
    case ber::kObjectId:
        if (!validOid(v.oid)) return false;
        valueContents = oidContents(v.oid);
        break;
    case ber::kNull:
    case ber::kNoSuchObject:
    case ber::kNoSuchInstance:
    case ber::kEndOfMibView: break;
    default: return false;
    }
    const std::size_t body = wrapped(nameContents) + wrapped(valueContents);
    out.reserve(out.size() + wrapped(body));
    out.push_back(ber::kSequence);
    appendLength(out, body);
    appendOid(out, name, nameContents, ber::kObjectId);
    if (v.tag == ber::kObjectId) {
        appendOid(out, v.oid, valueContents, ber::kObjectId);
    } else {
        out.push_back(v.tag);
        appendLength(out, valueContents);
        if (valueContents > 0) out.insert(out.end(), valueBytes, valueBytes + valueContents);
    }
    return true;
}

// Gives the length encodeResponse would produce without building anything, needing only the byte
// count of the bindings. It repeats the same layout sums, so a change to either must be made in
// both.
std::size_t responseSize(const Request& r, std::int32_t status, std::int32_t index, std::size_t varBindBytes) {
    const std::size_t pdu = intSize(r.requestId) + intSize(status) + intSize(index) + wrapped(varBindBytes);
    return wrapped(intSize(r.version) + wrapped(r.community.size()) + wrapped(pdu));
}

// varBindBytes holds finished bindings as encodeVarBind writes them, without the list header;
// r.varBinds is not consulted. It must not be a view into out, which is cleared before the
// bindings are copied.
void encodeResponse(const Request& r, std::int32_t status, std::int32_t index,
                    std::span<const std::uint8_t> varBindBytes, std::vector<std::uint8_t>& out) {
    std::uint8_t id[9], st[9], ix[9], ver[9];
    const std::size_t idN = integerOctets(r.requestId, false, id);
    const std::size_t stN = integerOctets(status, false, st);
    const std::size_t ixN = integerOctets(index, false, ix);
    const std::size_t verN = integerOctets(r.version, false, ver);
    // The 6 is a tag and a length octet for each of the three integers.
    const std::size_t pdu = 6 + idN + stN + ixN + wrapped(varBindBytes.size());
    const std::size_t msg = 2 + verN + wrapped(r.community.size()) + wrapped(pdu);

    out.clear();
    out.reserve(wrapped(msg));
    out.push_back(ber::kSequence);
    appendLength(out, msg);
    out.push_back(ber::kInteger);
    // A 32-bit value takes at most four octets, so the length always fits in a single octet.
    out.push_back(static_cast<std::uint8_t>(verN));
    out.insert(out.end(), ver, ver + verN);
    out.push_back(ber::kOctetString);
    appendLength(out, r.community.size());
    out.insert(out.end(), r.community.begin(), r.community.end());
    out.push_back(static_cast<std::uint8_t>(PduType::Response));
    appendLength(out, pdu);
    // The order is fixed by the PDU layout: request id, error status, error index.
    for (const auto& [bytes, n] : {std::pair{id, idN}, std::pair{st, stN}, std::pair{ix, ixN}}) {
        out.push_back(ber::kInteger);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), bytes, bytes + n);
    }
    out.push_back(ber::kSequence);
    appendLength(out, varBindBytes.size());
    out.insert(out.end(), varBindBytes.begin(), varBindBytes.end());
}

std::vector<std::uint8_t> encodeResponse(const Request& r, std::int32_t status, std::int32_t index,
                                         std::span<const std::uint8_t> varBindBytes) {
    std::vector<std::uint8_t> out;
    encodeResponse(r, status, index, varBindBytes, out);
    return out;
}


}  // namespace tvr::snmpengine
