#include "tvr/snmpengine/ber.h"

#include <algorithm>

namespace tvr::ber {

namespace {

template <typename Unsigned>
Status decodeUnsigned(std::span<const std::uint8_t> c, Unsigned& value) {
    if (c.empty() || !minimalInteger(c)) return Status::BadInteger;
    if (c[0] & 0x80) return Status::BadInteger;  // negative
    // One leading zero octet beyond the width is allowed (it keeps the top bit clear).
    const std::size_t limit = sizeof(Unsigned) + 1;
    if (c.size() > limit || (c.size() == limit && c[0] != 0)) return Status::BadInteger;
    Unsigned v = 0;
    for (std::uint8_t b : c) v = static_cast<Unsigned>((v << 8) | b);
    value = v;
    return Status::Ok;
}

}  // namespace

Status decodeUnsigned64(std::span<const std::uint8_t> c, std::uint64_t& value) { return decodeUnsigned(c, value); }

Status decodeNull(std::span<const std::uint8_t> c) { return c.empty() ? Status::Ok : Status::BadNull; }

namespace {
// One base-128 group of several octets at p (its first octet has the top
// bit and is not 0x80): its value, at most `limit`.
bool readGroup(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t limit, std::uint64_t& value) {
    if (*p == 0x80) return false;  // leading zero group
    std::uint64_t v = 0;
    std::uint8_t b;
    do {
        if (p == end) return false;  // cut inside a sub-id
        b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (v > limit) return false;
    } while (b & 0x80);
    value = v;
    return true;
}
}  // namespace

Status decodeObjectId(std::span<const std::uint8_t> c, std::span<std::uint32_t> arcs, std::size_t& count) {
    const std::size_t limit = std::min(arcs.size(), kMaxOidArcs);
    if (c.empty() || limit < 2) return Status::BadObjectId;
    const std::uint8_t* p = c.data();
    const std::uint8_t* const end = p + c.size();
    // The first group carries the first two arcs: 40 * X + Y, X at most 2.
    std::uint64_t v = *p;
    if (v < 0x80) ++p;
    else if (!readGroup(p, end, 0xFFFFFFFFull + 80, v)) return Status::BadObjectId;
    const std::uint32_t x = v < 40 ? 0 : (v < 80 ? 1 : 2);
    arcs[0] = x;
    arcs[1] = static_cast<std::uint32_t>(v - 40ull * x);
    std::size_t n = 2;
    while (p != end) {
        if (n == limit) return Status::BadObjectId;
        if (*p < 0x80) {
            arcs[n++] = *p++;  // one-octet sub-ids, the common case
            continue;
        }
        if (!readGroup(p, end, 0xFFFFFFFFull, v)) return Status::BadObjectId;
        arcs[n++] = static_cast<std::uint32_t>(v);
    }
    count = n;
    return Status::Ok;
}

Status decodeObjectId(std::span<const std::uint8_t> c, std::vector<std::uint32_t>& arcs) {
    std::array<std::uint32_t, kMaxOidArcs> buffer;
    std::size_t n = 0;
    if (const Status s = decodeObjectId(c, buffer, n); s != Status::Ok) return s;
    arcs.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return Status::Ok;
}

Status decodeIpAddress(std::span<const std::uint8_t> c, std::array<std::uint8_t, 4>& address) {
    if (c.size() != 4) return Status::BadIpAddress;
    for (std::size_t i = 0; i < 4; ++i) address[i] = c[i];
    return Status::Ok;
}

}  // namespace tvr::ber
