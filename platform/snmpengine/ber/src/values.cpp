#include "tvr/snmpengine/ber.h"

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

Status decodeObjectId(std::span<const std::uint8_t> c, std::span<std::uint32_t, kMaxOidArcs> arcs,
                      std::size_t& count) {
    if (c.empty()) return Status::BadObjectId;
    std::size_t n = 0;
    std::size_t i = 0;
    bool first = true;
    while (i < c.size()) {
        if (!first && c[i] < 0x80) {
            // One-octet sub-ids, the common case.
            if (n == kMaxOidArcs) return Status::BadObjectId;
            arcs[n++] = c[i++];
            continue;
        }
        if (c[i] == 0x80) return Status::BadObjectId;  // leading zero group
        std::uint64_t v = 0;
        for (;;) {
            if (i >= c.size()) return Status::BadObjectId;  // cut inside a sub-id
            const std::uint8_t b = c[i++];
            v = (v << 7) | (b & 0x7F);
            // The first group also carries the first arc: up to 2 * 40 more.
            if (v > 0xFFFFFFFFull + (first ? 80 : 0)) return Status::BadObjectId;
            if ((b & 0x80) == 0) break;
        }
        if (n + (first ? 2 : 1) > kMaxOidArcs) return Status::BadObjectId;
        if (first) {
            const std::uint32_t x = v < 40 ? 0 : (v < 80 ? 1 : 2);
            const std::uint64_t y = v - 40ull * x;
            if (y > 0xFFFFFFFFull) return Status::BadObjectId;
            arcs[n++] = x;
            arcs[n++] = static_cast<std::uint32_t>(y);
            first = false;
        } else {
            arcs[n++] = static_cast<std::uint32_t>(v);
        }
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

std::size_t lengthOfLength(std::size_t n) {
    if (n < 128) return 1;
    std::size_t octets = 0;
    for (std::size_t v = n; v != 0; v >>= 8) ++octets;
    return 1 + octets;
}

}  // namespace tvr::ber
