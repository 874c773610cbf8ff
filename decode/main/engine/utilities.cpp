/*
 * Helpers without state of their own for tick differences, rounded division, decimal text and
 * packing bytes into words.
 */
#include "engine/utilities.h"

#include "tvr/platform/clock.h"

namespace qdx {

std::uint32_t ElapsedTicks(const std::uint32_t* start) {
    // A start kept as GetTickCount() | 1 can lie one tick ahead of the clock; without the added
    // one the difference would wrap to almost 2^32.
    const std::uint32_t now = GetTickCount() + 1u;
    std::uint32_t elapsed = now - *start;
    if (now < *start) --elapsed;
    return elapsed;
}

std::uint16_t ElapsedTicks16(std::uint32_t start) {
    const std::uint32_t elapsed = ElapsedTicks(&start);
    return elapsed > 0xFFFFu ? 0xFFFFu : static_cast<std::uint16_t>(elapsed);
}

// An exact half rounds down, so 7 / 2 gives 3; dividing by 0 gives 65535.
std::uint16_t RoundedDivide(std::uint16_t a, std::uint16_t b) {
    if (b == 0) return 0xFFFFu;
    const std::uint16_t q = a / b;
    return (a % b) > b / 2 ? static_cast<std::uint16_t>(q + 1) : q;
}

// Higher digits that do not fit are dropped: 1234 in width 3 becomes "234".
void FormatDecimal64(std::uint64_t value, char* buffer, std::uint16_t width) {
    for (std::uint16_t i = width; i > 0; --i) {
        buffer[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    buffer[width] = 0;
}

// Bytes 12 34 hex become the word 0x1234 on any host.
void PackBytesToWords(const std::uint8_t* bytes, std::uint16_t* words, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t& w = words[i / 2];
        w = i % 2 == 0 ? static_cast<std::uint16_t>((w & 0x00FF) | (bytes[i] << 8))
                       : static_cast<std::uint16_t>((w & 0xFF00) | bytes[i]);
    }
}

void UnpackWordsToBytes(const std::uint16_t* words, std::uint8_t* bytes, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t w = words[i / 2];
        bytes[i] = static_cast<std::uint8_t>(i % 2 == 0 ? w >> 8 : w & 0xFF);
    }
}

}  // namespace qdx
