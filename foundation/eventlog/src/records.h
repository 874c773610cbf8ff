// Payloads of the four record types, built in the writer's own buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tvr::evtlog {

struct Payload {
    std::array<std::uint8_t, 160> bytes{};
    std::uint32_t length = 0;
    std::uint32_t type = 0;
};

inline constexpr std::uint32_t kTextMax = 127;       // characters of a text or message record
inline constexpr std::uint32_t kBinaryDataMax = 128;  // data bytes of a binary record
inline constexpr std::uint32_t kTagBytes = 16;

void eventRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::uint32_t code,
                 std::uint32_t param1, std::uint32_t param2);
// Over-long text keeps its first 119 characters and ends in "...\n".
void textRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::uint32_t code,
                std::string_view text);
void binaryRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::uint32_t code,
                  std::uint16_t count, std::uint16_t itemSize, const void* data, const char* tag);
// `text` is already cut to at most 127 characters of the code page.
void messageRecord(Payload& p, std::uint32_t tick, std::uint32_t thread, std::string_view text);

}  // namespace tvr::evtlog
