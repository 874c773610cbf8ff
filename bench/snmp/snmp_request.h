// The SNMP requests of the load tools: a Get (or a Set of one octet
// string) of one OID encoded once, with the offset of its request id's
// four content octets so that each send patches in a fresh id, and the
// request id read back from any answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvr::bench {

struct RequestShape {
    int version = 1;  // 0: v1, 1: v2c
    std::string community = "public";
    std::vector<std::uint32_t> oid;
    bool set = false;
    std::string setValue;
};

inline void appendLength(std::vector<std::uint8_t>& out, std::size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
}

inline std::vector<std::uint8_t> wrap(std::uint8_t tag, const std::vector<std::uint8_t>& contents) {
    std::vector<std::uint8_t> out{tag};
    appendLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

inline void appendArc(std::vector<std::uint8_t>& out, std::uint64_t arc) {
    std::uint8_t tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<std::uint8_t>(arc & 0x7F);
        arc >>= 7;
    } while (arc != 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(tmp[n] | (n > 0 ? 0x80 : 0)));
}

// The request (Get, or Set with the octet string), with the offset of the request id's four content octets.
// Ids are kept in 0x40000000..0x7FFFFFFF so their encoding is always four
// octets long; the OID has at least two sub-ids.
inline std::vector<std::uint8_t> encodeRequest(const RequestShape& o, std::size_t& idAt) {
    std::vector<std::uint8_t> oid;
    appendArc(oid, 40ull * o.oid[0] + o.oid[1]);
    for (std::size_t i = 2; i < o.oid.size(); ++i) appendArc(oid, o.oid[i]);
    std::vector<std::uint8_t> vb = wrap(0x06, oid);
    if (o.set) {
        const std::vector<std::uint8_t> value =
            wrap(0x04, std::vector<std::uint8_t>(o.setValue.begin(), o.setValue.end()));
        vb.insert(vb.end(), value.begin(), value.end());
    } else {
        vb.insert(vb.end(), {0x05, 0x00});
    }
    const std::vector<std::uint8_t> list = wrap(0x30, wrap(0x30, vb));
    std::vector<std::uint8_t> pdu{0x02, 0x04, 0x40, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    pdu.insert(pdu.end(), list.begin(), list.end());
    std::vector<std::uint8_t> msg{0x02, 0x01, static_cast<std::uint8_t>(o.version)};
    const std::vector<std::uint8_t> community =
        wrap(0x04, std::vector<std::uint8_t>(o.community.begin(), o.community.end()));
    msg.insert(msg.end(), community.begin(), community.end());
    const std::vector<std::uint8_t> p = wrap(o.set ? 0xA3 : 0xA0, pdu);
    msg.insert(msg.end(), p.begin(), p.end());
    const std::vector<std::uint8_t> out = wrap(0x30, msg);
    // The id follows the PDU header: find it from the end of the community.
    const std::size_t pduAt = out.size() - p.size();
    idAt = pduAt + (p.size() - pdu.size()) + 2;
    return out;
}

// Reads the request id of an answer (any PDU tag, so the floor's echoes
// count too); false when the datagram does not look like SNMP.
inline bool readLength(const std::uint8_t* b, std::size_t n, std::size_t& at, std::size_t& len) {
    if (at >= n) return false;
    const std::uint8_t first = b[at++];
    if (first < 0x80) {
        len = first;
        return true;
    }
    const int octets = first & 0x7F;
    if (octets == 0 || octets > 3 || at + static_cast<std::size_t>(octets) > n) return false;
    len = 0;
    for (int i = 0; i < octets; ++i) len = (len << 8) | b[at++];
    return true;
}

inline bool requestId(const std::uint8_t* b, std::size_t n, std::int64_t& id) {
    std::size_t at = 0, len = 0;
    if (n < 2 || b[at++] != 0x30 || !readLength(b, n, at, len)) return false;
    for (int skip = 0; skip < 2; ++skip) {  // version, community
        if (at >= n) return false;
        ++at;
        if (!readLength(b, n, at, len)) return false;
        at += len;
    }
    if (at >= n) return false;
    ++at;  // PDU tag
    if (!readLength(b, n, at, len)) return false;
    if (at >= n || b[at++] != 0x02 || !readLength(b, n, at, len) || len == 0 || len > 4 || at + len > n) return false;
    std::int64_t v = (b[at] & 0x80) ? -1 : 0;
    for (std::size_t i = 0; i < len; ++i) v = (v << 8) | b[at + i];
    id = v;
    return true;
}

}  // namespace tvr::bench
