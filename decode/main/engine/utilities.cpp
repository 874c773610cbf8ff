#include "engine/utilities.h"

#include "tvr/platform/clock.h"

namespace qdx {

std::uint32_t ElapsedTicks(const std::uint32_t* start) {
    const std::uint32_t now = GetTickCount() + 1u;
    std::uint32_t elapsed = now - *start;
    if (now < *start) --elapsed;
    return elapsed;
}

std::uint16_t ElapsedTicks16(std::uint32_t start) {
    const std::uint32_t elapsed = ElapsedTicks(&start);
    return elapsed > 0xFFFFu ? 0xFFFFu : static_cast<std::uint16_t>(elapsed);
}

std::uint16_t RoundedDivide(std::uint16_t a, std::uint16_t b) {
    if (b == 0) return 0xFFFFu;
    const std::uint16_t q = a / b;
    return (a % b) > b / 2 ? static_cast<std::uint16_t>(q + 1) : q;
}

}  // namespace qdx
