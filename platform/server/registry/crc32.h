// CRC-32 (IEEE 802.3, reflected 0xEDB88320) guarding hive files and
// journal records against torn or damaged bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tvr::plat::server::registry {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

inline std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0) {
    static constexpr auto table = makeCrcTable();
    crc = ~crc;
    for (std::uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace tvr::plat::server::registry
