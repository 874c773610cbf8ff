// The text records the writer peers log: "W<writer> S<seq> <filler> C<fnv>",
// the checksum taken over everything before " C".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tvr::evtlog::test {

inline constexpr std::uint32_t kPeerCode = 0xC1030099;

inline std::uint32_t fnv1a(const std::string& s) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

inline std::string peerText(unsigned writer, unsigned seq) {
    std::string body = "W" + std::to_string(writer) + " S" + std::to_string(seq) + " ";
    body.append((seq * 13 + writer * 7) % 90, static_cast<char>('a' + (seq + writer) % 26));
    char tail[16];
    std::snprintf(tail, sizeof tail, " C%08X", static_cast<unsigned>(fnv1a(body)));
    return body + tail;
}

struct PeerRecord {
    unsigned writer;
    unsigned seq;
};

// The writer and sequence of an intact text, or nothing.
inline std::optional<PeerRecord> parsePeerText(const std::string& text) {
    const auto at = text.rfind(" C");
    if (at == std::string::npos || text.size() != at + 10) return std::nullopt;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08X", static_cast<unsigned>(fnv1a(text.substr(0, at))));
    if (text.compare(at + 2, 8, expected) != 0) return std::nullopt;
    PeerRecord r{};
    if (std::sscanf(text.c_str(), "W%u S%u", &r.writer, &r.seq) != 2) return std::nullopt;
    return r;
}

}  // namespace tvr::evtlog::test
