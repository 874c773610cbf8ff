// Messages of the multi-process tests: writer id, sequence number, filler
// bytes that follow from both, and a checksum over all of it, so a reader can
// tell a whole message in order from a torn, mixed or lost one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tvr::ipc::test {

inline constexpr std::size_t kTrafficHeader = 8;  // u32 writer, u32 sequence
inline constexpr std::size_t kTrafficMin = kTrafficHeader + 4;

inline std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Sizes mix short and long messages, up to `maxSize`.
inline std::size_t trafficSize(std::uint32_t writer, std::uint32_t seq, std::size_t maxSize) {
    const std::uint32_t r = (seq * 2654435761u) ^ (writer * 40503u);
    const std::size_t span = maxSize - kTrafficMin + 1;
    if (r % 4 == 0) return maxSize - (r >> 8) % (span < 64 ? span : 64);  // near the largest
    return kTrafficMin + (r >> 4) % span;
}

inline std::vector<std::uint8_t> trafficMessage(std::uint32_t writer, std::uint32_t seq, std::size_t maxSize) {
    std::vector<std::uint8_t> m(trafficSize(writer, seq, maxSize));
    std::memcpy(m.data(), &writer, 4);
    std::memcpy(m.data() + 4, &seq, 4);
    for (std::size_t i = kTrafficHeader; i + 4 < m.size(); ++i)
        m[i] = static_cast<std::uint8_t>(writer * 31 + seq * 7 + i);
    const std::uint32_t sum = fnv1a(m.data(), m.size() - 4);
    std::memcpy(m.data() + m.size() - 4, &sum, 4);
    return m;
}

struct TrafficId {
    std::uint32_t writer;
    std::uint32_t seq;
};

// The writer and sequence of an intact message, or false.
inline bool checkTraffic(const std::uint8_t* p, std::size_t n, TrafficId& id) {
    if (n < kTrafficMin) return false;
    std::uint32_t sum;
    std::memcpy(&sum, p + n - 4, 4);
    if (sum != fnv1a(p, n - 4)) return false;
    std::memcpy(&id.writer, p, 4);
    std::memcpy(&id.seq, p + 4, 4);
    return true;
}

}  // namespace tvr::ipc::test
