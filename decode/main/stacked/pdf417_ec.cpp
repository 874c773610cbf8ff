// GF(929) Reed-Solomon: syndromes, errors-and-erasures Berlekamp-Massey,
// Chien search and Forney's formula. Every result is verified against all
// syndromes and the check codewords before the list is changed, so an
// input beyond the capacity is refused rather than "corrected" into other
// data.
#include "stacked/pdf417_ec.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace qdx {
namespace {

constexpr unsigned kP = kPdfFieldSize;
constexpr unsigned kOrder = kP - 1;  // multiplicative order of 3

struct Field {
    std::array<std::uint16_t, kOrder * 2> exp{};
    std::array<std::uint16_t, kP> log{};
    constexpr Field() {
        unsigned v = 1;
        for (unsigned i = 0; i < kOrder * 2; ++i) {
            exp[i] = static_cast<std::uint16_t>(v);
            if (i < kOrder) log[v] = static_cast<std::uint16_t>(i);
            v = v * 3 % kP;
        }
    }
};
constexpr Field kField;

constexpr unsigned add(unsigned a, unsigned b) { return (a + b) % kP; }
constexpr unsigned sub(unsigned a, unsigned b) { return (a + kP - b) % kP; }
constexpr unsigned mul(unsigned a, unsigned b) { return a * b % kP; }
unsigned inv(unsigned a) { return kField.exp[(kOrder - kField.log[a]) % kOrder]; }
// 3^k for any non-negative k.
unsigned pow3(unsigned long k) { return kField.exp[k % kOrder]; }

// Polynomials hold coefficients lowest degree first.
using Poly = std::array<std::uint16_t, kPdfMaxCorrection + 2>;

unsigned evalPoly(const Poly& p, unsigned degree, unsigned x) {
    unsigned r = 0;
    for (unsigned i = degree + 1; i-- > 0;) r = add(mul(r, x), p[i]);
    return r;
}

// c(3^j) with the list's first codeword as the highest power.
unsigned evalCodewords(std::span<const std::uint16_t> c, unsigned long j) {
    const unsigned x = pow3(j);
    unsigned r = 0;
    for (const std::uint16_t v : c) r = add(mul(r, x), v);
    return r;
}

}  // namespace

PdfEcResult PdfCorrectErrors(std::span<std::uint16_t> codewords, unsigned correction, unsigned check,
                             std::span<const std::uint16_t> erasures) {
    PdfEcResult result;
    const std::size_t n = codewords.size();
    if (n == 0 || n > kPdfMaxCodewords) return {PdfEcStatus::TooManyCodewords, 0};
    if (correction > kPdfMaxCorrection || check > 2 || correction + check > n) return {PdfEcStatus::BadParameters, 0};
    if (std::any_of(codewords.begin(), codewords.end(), [](std::uint16_t v) { return v >= kP; }))
        return {PdfEcStatus::BadCodeword, 0};

    std::bitset<kPdfMaxCodewords> erased;
    std::array<std::uint16_t, kPdfMaxErasures> erasurePos{};
    unsigned e = 0;
    for (const std::uint16_t p : erasures) {
        if (p >= n) return {PdfEcStatus::BadErasure, 0};
        if (erased[p]) continue;
        if (e >= correction) return {PdfEcStatus::TooManyErasures, 0};
        erased[p] = true;
        erasurePos[e++] = p;
    }

    std::array<std::uint16_t, kPdfMaxCodewords> work{};
    std::copy(codewords.begin(), codewords.end(), work.begin());
    const std::span<std::uint16_t> c(work.data(), n);

    if (correction > 0) {
        const unsigned m = correction;
        Poly syn{};  // syn[j - 1] = S_j
        bool clean = true;
        for (unsigned j = 1; j <= m; ++j) {
            syn[j - 1] = static_cast<std::uint16_t>(evalCodewords(c, j));
            clean = clean && syn[j - 1] == 0;
        }
        if (!clean) {
            // Erasure locator: product of (1 - 3^p x).
            Poly lambda{};
            lambda[0] = 1;
            unsigned deg = 0;
            for (unsigned k = 0; k < e; ++k) {
                const unsigned x = pow3(erasurePos[k]);
                for (unsigned i = deg + 1; i > 0; --i) lambda[i] = static_cast<std::uint16_t>(sub(lambda[i], mul(x, lambda[i - 1])));
                ++deg;
            }
            unsigned lambdaDeg = e;
            if (e + 1 < m) {
                // Errors and erasures: Berlekamp-Massey from the erasure locator.
                Poly b = lambda;
                unsigned bDeg = e;
                unsigned l = e;
                for (unsigned r = e + 1; r <= m; ++r) {
                    unsigned delta = 0;
                    for (unsigned i = 0; i <= lambdaDeg && i < r; ++i) delta = add(delta, mul(lambda[i], syn[r - 1 - i]));
                    // x * B
                    Poly xb{};
                    for (unsigned i = 0; i <= bDeg; ++i) xb[i + 1] = b[i];
                    const unsigned xbDeg = bDeg + 1;
                    if (xbDeg > kPdfMaxCorrection + 1) return {PdfEcStatus::Uncorrectable, 0};
                    if (delta == 0) {
                        b = xb;
                        bDeg = xbDeg;
                        continue;
                    }
                    Poly t = lambda;
                    unsigned tDeg = std::max(lambdaDeg, xbDeg);
                    for (unsigned i = 0; i <= xbDeg; ++i) t[i] = static_cast<std::uint16_t>(sub(t[i], mul(delta, xb[i])));
                    if (2 * l <= r + e - 1) {
                        l = r + e - l;
                        const unsigned di = inv(delta);
                        for (unsigned i = 0; i <= lambdaDeg; ++i) b[i] = static_cast<std::uint16_t>(mul(di, lambda[i]));
                        for (unsigned i = lambdaDeg + 1; i < b.size(); ++i) b[i] = 0;
                        bDeg = lambdaDeg;
                    } else {
                        b = xb;
                        bDeg = xbDeg;
                    }
                    lambda = t;
                    while (tDeg > 0 && lambda[tDeg] == 0) --tDeg;
                    lambdaDeg = tDeg;
                }
                // More errors than the syndromes can locate.
                if (lambdaDeg != l || 2 * (l - e) + e > m) return {PdfEcStatus::Uncorrectable, 0};
            }
            // Chien search over the list's positions: every root must be one.
            std::array<std::uint16_t, kPdfMaxCorrection> located{};
            unsigned found = 0;
            for (unsigned p = 0; p < n && found <= lambdaDeg; ++p) {
                if (evalPoly(lambda, lambdaDeg, pow3(kOrder - p % kOrder)) != 0) continue;
                if (found == lambdaDeg) return {PdfEcStatus::Uncorrectable, 0};
                located[found++] = static_cast<std::uint16_t>(p);
            }
            if (found != lambdaDeg) return {PdfEcStatus::Uncorrectable, 0};

            // Forney: Y = -Omega(X^-1) / Lambda'(X^-1), Omega = S(x) Lambda(x) mod x^m.
            Poly omega{};
            for (unsigned i = 0; i < m; ++i) {
                unsigned v = 0;
                for (unsigned k = 0; k <= i && k <= lambdaDeg; ++k) v = add(v, mul(lambda[k], syn[i - k]));
                omega[i] = static_cast<std::uint16_t>(v);
            }
            Poly deriv{};
            for (unsigned i = 1; i <= lambdaDeg; ++i) deriv[i - 1] = static_cast<std::uint16_t>(mul(lambda[i], i % kP));
            for (unsigned k = 0; k < found; ++k) {
                const unsigned p = located[k];
                const unsigned xInv = pow3(kOrder - p % kOrder);
                const unsigned den = evalPoly(deriv, lambdaDeg == 0 ? 0 : lambdaDeg - 1, xInv);
                if (den == 0) return {PdfEcStatus::Uncorrectable, 0};
                const unsigned y = mul(sub(0, evalPoly(omega, m - 1, xInv)), inv(den));
                std::uint16_t& cw = c[n - 1 - p];
                cw = static_cast<std::uint16_t>(sub(cw, y));
            }
            for (unsigned j = 1; j <= m; ++j)
                if (evalCodewords(c, j) != 0) return {PdfEcStatus::CheckFailed, 0};
        }
    }
    for (unsigned j = correction + 1; j <= correction + check; ++j)
        if (evalCodewords(c, j) != 0) return {PdfEcStatus::CheckFailed, 0};

    for (std::size_t i = 0; i < n; ++i) {
        if (codewords[i] != c[i]) ++result.corrected;
        codewords[i] = c[i];
    }
    result.status = PdfEcStatus::Ok;
    return result;
}

bool PdfEcEncode(std::span<const std::uint16_t> data, std::span<std::uint16_t> ec) {
    const std::size_t k = ec.size();
    if (k == 0 || k > kPdfMaxCorrection + 2) return false;
    if (std::any_of(data.begin(), data.end(), [](std::uint16_t v) { return v >= kP; })) return false;
    // Generator: product of (x - 3^i), i = 1..k, highest degree first, monic.
    std::array<std::uint16_t, kPdfMaxCorrection + 3> g{};
    g[0] = 1;
    for (std::size_t i = 1; i <= k; ++i) {
        const unsigned r = pow3(i);
        for (std::size_t j = i; j > 0; --j) g[j] = static_cast<std::uint16_t>(sub(g[j], mul(r, g[j - 1])));
    }
    // Remainder of data(x) x^k by g(x); the codewords are its negation, so
    // that the whole list is a multiple of g.
    std::array<std::uint16_t, kPdfMaxCorrection + 2> rem{};
    for (const std::uint16_t d : data) {
        const unsigned f = add(d, rem[0]);
        for (std::size_t j = 0; j + 1 < k; ++j) rem[j] = static_cast<std::uint16_t>(sub(rem[j + 1], mul(f, g[j + 1])));
        rem[k - 1] = static_cast<std::uint16_t>(sub(0, mul(f, g[k])));
    }
    for (std::size_t j = 0; j < k; ++j) ec[j] = static_cast<std::uint16_t>(sub(0, rem[j]));
    return true;
}

}  // namespace qdx
