// Label packets as a device handler delivers them, for the tests.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace k7p::test {

// A label packet: 96-byte header, then data.
struct PacketSpec {
    PacketSpec() = default;
    PacketSpec(std::vector<BYTE> d) : data(std::move(d)) {}
    std::vector<BYTE> data;
    DWORD symbology = 7;
    DWORD dataType = 1;
    std::vector<BYTE> identifier;  // bytes at +72 (at most 8)
    DWORD identifierCount = 0;
    DWORD decodeFlag = 0;
};

inline std::vector<BYTE> packet(const PacketSpec& s) {
    std::vector<BYTE> p(96, 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(p.data() + at, &v, 4); };
    put(4, DWORD(s.data.size()));
    for (int i = 0; i < 16; ++i) p[8 + i] = BYTE(0xD0 + i);
    put(24, s.decodeFlag);
    for (int i = 0; i < 16; ++i) p[28 + i] = BYTE(0x10 + i);  // time stamp
    put(48, s.symbology);
    put(52, s.dataType);
    std::copy(s.identifier.begin(), s.identifier.end(), p.begin() + 72);
    put(80, s.identifierCount);
    p.insert(p.end(), s.data.begin(), s.data.end());
    return p;
}

}  // namespace k7p::test
