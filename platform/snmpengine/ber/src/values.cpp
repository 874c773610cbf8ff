#include "tvr/snmpengine/ber.h"

namespace tvr::ber {

namespace {

// X.690 8.3.2: the first nine bits of an integer are never all ones or all
// zeros.
bool minimal(std::span<const std::uint8_t> c) {
    if (c.size() < 2) return true;
    return !((c[0] == 0x00 && (c[1] & 0x80) == 0) || (c[0] == 0xFF && (c[1] & 0x80) != 0));
}

template <typename Unsigned>
Status decodeUnsigned(std::span<const std::uint8_t> c, Unsigned& value) {
    if (c.empty() || !minimal(c)) return Status::BadInteger;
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

Status decodeInt32(std::span<const std::uint8_t> c, std::int32_t& value) {
    if (c.empty() || c.size() > 4 || !minimal(c)) return Status::BadInteger;
    std::uint32_t v = (c[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (std::uint8_t b : c) v = (v << 8) | b;
    value = static_cast<std::int32_t>(v);
    return Status::Ok;
}

Status decodeUnsigned32(std::span<const std::uint8_t> c, std::uint32_t& value) { return decodeUnsigned(c, value); }
Status decodeUnsigned64(std::span<const std::uint8_t> c, std::uint64_t& value) { return decodeUnsigned(c, value); }

Status decodeNull(std::span<const std::uint8_t> c) { return c.empty() ? Status::Ok : Status::BadNull; }

Status decodeObjectId(std::span<const std::uint8_t> c, std::span<std::uint32_t, kMaxOidArcs> arcs,
                      std::size_t& count) {
    if (c.empty()) return Status::BadObjectId;
    std::size_t n = 0;
    std::size_t i = 0;
    bool first = true;
    while (i < c.size()) {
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
