// A small Code 93 encoder for the forms and data modes no outside
// generator makes: values to module runs with the check characters of
// each form, or the six Reed-Solomon characters of the error-correcting form.
#pragma once

#include "linear/code93.h"
#include "scanline_bench.h"

#include <cstdint>
#include <vector>

namespace qdx::testing {

// Module runs of start, values, stop and the termination bar: one module
// behind the stop 54, two behind the extended stop 53.
inline scanline::ModuleRuns Code93Runs(const std::vector<std::uint8_t>& values) {
    scanline::ModuleRuns runs;
    for (const std::uint8_t v : values) {
        for (const char* p = Code93Pattern(v); *p; ++p) runs.push_back(*p - '0');
    }
    runs.push_back(!values.empty() && values.back() == code93::kExtendedStartStop ? 2 : 1);
    return runs;
}

// The two check values over data (weights 1..20 and 1..15 from the right).
inline std::vector<std::uint8_t> Code93WithChecks(std::vector<std::uint8_t> data, unsigned modulus, unsigned addend) {
    unsigned c = 0, k = 0;
    const std::size_t n = data.size();
    for (std::size_t i = 0; i < n; ++i) c += data[n - 1 - i] * static_cast<unsigned>(i % 20 + 1);
    c %= modulus;
    k = c;
    for (std::size_t i = 0; i < n; ++i) k += data[n - 1 - i] * static_cast<unsigned>((i + 1) % 15 + 1);
    k = (k + addend) % modulus;
    data.push_back(static_cast<std::uint8_t>(c));
    data.push_back(static_cast<std::uint8_t>(k));
    return data;
}

// Form 0 (54 .. 54), 1 (54 .. 53) and 3 (53 .. 53).
inline std::vector<std::uint8_t> Code93CheckedSymbol(const std::vector<std::uint8_t>& data, unsigned form) {
    std::vector<std::uint8_t> v{static_cast<std::uint8_t>(form & 2 ? 53 : 54)};
    const auto body = Code93WithChecks(data, form == 0 ? 47 : 53, form == 3 ? 1 : 0);
    v.insert(v.end(), body.begin(), body.end());
    v.push_back(static_cast<std::uint8_t>(form & 1 ? 53 : 54));
    return v;
}

// Form 2: data gets the length indicator 52, L in front; codeword = six
// checks then the data, with every syndrome sum(c_k 2^(ik)), i = 1..6, zero
// modulo 53. The checks are found by solving the six equations.
inline std::vector<std::uint8_t> Code93CorrectingSymbol(const std::vector<std::uint8_t>& payload) {
    constexpr int q = 53;
    std::vector<std::uint8_t> data{52, 0};
    data.insert(data.end(), payload.begin(), payload.end());
    const std::size_t m = data.size() + 6;
    data[1] = static_cast<std::uint8_t>(m + 2 - 10);
    auto pw = [](long b, long e) {
        long r = 1;
        for (long i = 0; i < e; ++i) r = r * b % q;
        return r;
    };
    auto inv = [&](long a) { return pw(((a % q) + q) % q, q - 2); };
    long a[6][7];
    for (int i = 0; i < 6; ++i) {
        long rhs = 0;
        for (std::size_t k = 0; k < data.size(); ++k) rhs += data[k] * pw(2, (i + 1) * static_cast<long>(k + 6));
        for (int j = 0; j < 6; ++j) a[i][j] = pw(2, (i + 1) * j);
        a[i][6] = ((-rhs) % q + q) % q;
    }
    for (int col = 0; col < 6; ++col) {
        int piv = col;
        while (a[piv][col] % q == 0) ++piv;
        for (int j = 0; j < 7; ++j) std::swap(a[col][j], a[piv][j]);
        const long f = inv(a[col][col]);
        for (int j = 0; j < 7; ++j) a[col][j] = a[col][j] * f % q;
        for (int r = 0; r < 6; ++r) {
            if (r == col) continue;
            const long g = a[r][col];
            for (int j = 0; j < 7; ++j) a[r][j] = ((a[r][j] - g * a[col][j]) % q + q) % q;
        }
    }
    // Symbol order: start, checks 0-2, data, checks 3-5, stop.
    std::vector<std::uint8_t> v{53};
    for (int j = 0; j < 3; ++j) v.push_back(static_cast<std::uint8_t>(a[j][6]));
    v.insert(v.end(), data.begin(), data.end());
    for (int j = 3; j < 6; ++j) v.push_back(static_cast<std::uint8_t>(a[j][6]));
    v.push_back(54);
    return v;
}

}  // namespace qdx::testing
