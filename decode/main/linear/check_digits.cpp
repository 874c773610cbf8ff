/*
 * Verifies two weighted check-digit schemes on the decoded characters in the shared buffer,
 * without changing any state. Both fetch digits in reading order through one bounds-checked
 * accessor, so a non-digit or an index outside the buffer fails the check.
 */
#include "linear/check_digits.h"

namespace qdx {

namespace {

// Digit value of the character at reading index i, or -1.
int digitAt(int data, int i, int direction) {
    const int at = data + i * direction;
    if (at < 0 || at >= kCharBufferSize) return -1;
    const std::uint8_t c = DecodedChars[static_cast<std::size_t>(at)];
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

}  // namespace

std::uint16_t CheckMod11Weighted(int data, std::uint16_t n, int direction) {
    if (n < 7) return 0;
    int sum = 0;
    for (int k = 0; k < 6; ++k) {
        const int d = digitAt(data, n - 7 + k, direction);
        if (d < 0) return 0;
        sum += d * (2 + k);
    }
    const int check = digitAt(data, n - 1, direction);
    // Digits 1 to 6 in order give 2+6+12+20+30+42 = 112, and 112 mod 11 = 2, so the check digit is
    // 2. A remainder of 10 becomes 0.
    return check >= 0 && (sum % 11) % 10 == check ? 1 : 0;
}

std::uint16_t CheckMod10Weight3(int data, std::uint16_t n, int direction) {
    if (n <= 1) return 0;
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        const int d = digitAt(data, n - 1 - i, direction);
        if (d < 0) return 0;
        sum += d * (i % 2 == 0 ? 1 : 3);
    }
    return sum % 10 == 0 ? 1 : 0;
}

}  // namespace qdx
