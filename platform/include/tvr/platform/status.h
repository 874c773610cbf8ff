// The system's 32-bit status codes: 2-bit severity, customer and reserved
// bits (both 0), 12-bit facility naming the component, 16-bit code.
#pragma once

#include <cstdint>

namespace tvr::status {

enum class Severity : std::uint32_t { Success = 0, Informational = 1, Warning = 2, Error = 3 };

constexpr std::uint32_t make(Severity severity, std::uint32_t facility, std::uint32_t code) {
    return (static_cast<std::uint32_t>(severity) << 30) | ((facility & 0xFFFu) << 16) | (code & 0xFFFFu);
}
constexpr Severity severity(std::uint32_t status) { return static_cast<Severity>(status >> 30); }
constexpr std::uint32_t facility(std::uint32_t status) { return (status >> 16) & 0xFFFu; }
constexpr std::uint32_t code(std::uint32_t status) { return status & 0xFFFFu; }
constexpr bool isError(std::uint32_t status) { return severity(status) == Severity::Error; }
constexpr bool isFailure(std::uint32_t status) { return (status & 0x80000000u) != 0; }

}  // namespace tvr::status
