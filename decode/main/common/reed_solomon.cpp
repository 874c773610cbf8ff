// Reed-Solomon decoding: syndromes, errors-and-erasures Berlekamp-Massey
// started from the erasure locator, Chien search over the list's positions
// and Forney's formula. A result is accepted only when it satisfies every
// syndrome, so an input beyond the capacity is refused rather than
// "corrected" into other data.
#include "common/reed_solomon.h"

#include <algorithm>

namespace qdx {

// Fills the tables by multiplying v by the generator p - 1 times, so every nonzero value gets one
// exponent. With p = 7, generator 3 runs 1, 3, 2, 6, 4, 5 and is accepted, while 2 returns to 1
// after three steps and is refused.
RsField RsField::Prime(unsigned p, unsigned generator) {
    RsField f;
    f.kind_ = Kind::Prime;
    if (p < 2 || p > 65521 || generator == 0 || generator >= p) return f;
    for (unsigned d = 2; d * d <= p; ++d)
        if (p % d == 0) return f;
    const unsigned order = p - 1;
    // The powers are stored twice over, so the sum of two exponents below the order can index the
    // table without a modulo.
    f.exp_.assign(2 * static_cast<std::size_t>(order), 0);
    // Zero has no logarithm: log_[0] keeps the filler 0, which is also the log of 1, so a zero
    // must be tested for before its log is used.
    f.log_.assign(p, 0);
    unsigned v = 1;
    for (unsigned i = 0; i < order; ++i) {
        if (i > 0 && v == 1) return RsField{};  // not primitive: the powers repeat early
        f.exp_[i] = f.exp_[i + order] = static_cast<std::uint16_t>(v);
        f.log_[v] = static_cast<std::uint16_t>(i);
        v = static_cast<unsigned>(static_cast<unsigned long>(v) * generator % p);
    }
    f.order_ = order;
    return f;
}

RsField RsField::Binary(unsigned polynomial) {
    RsField f;
    f.kind_ = Kind::Binary;
    unsigned m = 0;
    while (m < 31 && (polynomial >> (m + 1)) != 0) ++m;
    if (m < 2 || m > 16) return f;
    const unsigned size = 1u << m;
    const unsigned order = size - 1;
    f.exp_.assign(2 * static_cast<std::size_t>(order), 0);
    f.log_.assign(size, 0);
    unsigned v = 1;
    for (unsigned i = 0; i < order; ++i) {
        if (i > 0 && v == 1) return RsField{};  // x is not primitive for this polynomial
        f.exp_[i] = f.exp_[i + order] = static_cast<std::uint16_t>(v);
        f.log_[v] = static_cast<std::uint16_t>(i);
        v <<= 1;
        // A set bit m is taken off by XOR with the polynomial: with 0x43, 32 doubles to 64 and
        // becomes 3.
        if (v & size) v ^= polynomial;
    }
    if (v != 1) return RsField{};  // not irreducible: x^order is not 1
    f.order_ = order;
    return f;
}

const RsField& RsGf929() {
    static const RsField field = RsField::Prime(929, 3);
    return field;
}
const RsField& RsGf53() {
    static const RsField field = RsField::Prime(53, 2);
    return field;
}
const RsField& RsGf256DataMatrix() {
    static const RsField field = RsField::Binary(0x12D);
    return field;
}
const RsField& RsGf256Qr() {
    static const RsField field = RsField::Binary(0x11D);
    return field;
}
const RsField& RsGf64Maxicode() {
    static const RsField field = RsField::Binary(0x43);
    return field;
}

namespace {

// The bound on verifyOnly keeps checkSymbols - verifyOnly from wrapping. A list longer than the
// order would give two positions the same locator: with order 255, degrees 0 and 255 both stand at
// a^0.
bool parametersValid(const RsCode& code, std::size_t n) {
    return code.field != nullptr && code.field->valid() && code.verifyOnly <= code.checkSymbols && n > 0 &&
           n >= code.checkSymbols && n <= code.field->order();
}

// p(x) for coefficients lowest degree first.
unsigned evalPoly(const RsField& f, std::span<const std::uint16_t> p, unsigned degree, unsigned x) {
    unsigned r = 0;
    for (unsigned i = degree + 1; i-- > 0;) r = f.add(f.mul(r, x), p[i]);
    return r;
}

// Adds value x a^((first + j) degree) to each syndrome j = 0 .. count - 1,
// walking the exponent instead of multiplying: one table lookup per term.
template <RsField::Kind kind>
void addSyndromeTerms(const RsField& f, unsigned first, unsigned degree, unsigned value,
                      std::span<std::uint16_t> syn) {
    const unsigned order = f.order();
    const unsigned step = degree % order;
    // The exponent of the first term; the 64-bit product cannot overflow before the modulo. With
    // order 255, value 1, first 0 and degree 254, e runs 0, 254, 253.
    unsigned e = static_cast<unsigned>((f.log(value) + static_cast<unsigned long long>(first % order) * step) % order);
    const unsigned p = f.size();
    for (std::uint16_t& s : syn) {
        const unsigned v = f.expBelowTwiceOrder(e);
        if constexpr (kind == RsField::Kind::Binary) {
            s = static_cast<std::uint16_t>(s ^ v);
        } else {
            const unsigned sum = s + v;
            s = static_cast<std::uint16_t>(sum >= p ? sum - p : sum);
        }
        e += step;
        if (e >= order) e -= order;
    }
}

// The syndromes c(a^(first + j)), j = 0 .. syn.size() - 1, of the
// coefficients `c` (lowest degree first); true when all are zero.
template <RsField::Kind kind>
bool syndromesOf(const RsField& f, std::span<const std::uint16_t> c, unsigned first, std::span<std::uint16_t> syn) {
    std::fill(syn.begin(), syn.end(), 0);
    for (std::size_t d = 0; d < c.size(); ++d)
        if (c[d] != 0) addSyndromeTerms<kind>(f, first, static_cast<unsigned>(d), c[d], syn);
    return std::all_of(syn.begin(), syn.end(), [](std::uint16_t v) { return v == 0; });
}

bool syndromes(const RsField& f, std::span<const std::uint16_t> c, unsigned first, std::span<std::uint16_t> syn) {
    return f.kind() == RsField::Kind::Binary ? syndromesOf<RsField::Kind::Binary>(f, c, first, syn)
                                             : syndromesOf<RsField::Kind::Prime>(f, c, first, syn);
}

// The syndromes of `after` from those of `before`: the syndromes are linear,
// so only the symbols a correction changed need to be taken away again.
bool syndromesAfterCorrection(const RsField& f, std::span<const std::uint16_t> before,
                              std::span<const std::uint16_t> after, unsigned first, std::span<std::uint16_t> syn) {
    // syn must come in holding the syndromes of before. The term of before[d] - after[d] is
    // subtracted: XOR does that in a binary field, while a prime field adds the negative, so 5
    // corrected to 3 modulo 929 adds 927.
    for (std::size_t d = 0; d < after.size(); ++d) {
        if (before[d] == after[d]) continue;
        const unsigned change = f.sub(before[d], after[d]);
        if (f.kind() == RsField::Kind::Binary)
            addSyndromeTerms<RsField::Kind::Binary>(f, first, static_cast<unsigned>(d), change, syn);
        else
            addSyndromeTerms<RsField::Kind::Prime>(f, first, static_cast<unsigned>(d), f.sub(0, change), syn);
    }
    return std::all_of(syn.begin(), syn.end(), [](std::uint16_t v) { return v == 0; });
}

// Locates and removes the errors of `c` (coefficients lowest degree first)
// from its first `m` syndromes, with the erasures at the given degrees.
// Fills the error count; the caller verifies the result.
RsStatus correct(const RsField& f, std::span<std::uint16_t> c, std::span<const std::uint16_t> syn, unsigned m,
                 unsigned firstRoot, std::span<const std::uint16_t> erasureDegrees, int& errors) {
    // m must be at least 1, since the evaluation of omega below uses m - 1; decodeList returns
    // before this call when no syndrome is left for locating.
    const unsigned e = static_cast<unsigned>(erasureDegrees.size());
    const unsigned order = f.order();
    const std::size_t len = m + 2;
    std::vector<std::uint16_t> scratch(6 * len, 0);
    const std::span<std::uint16_t> all(scratch);
    const auto lambda = all.subspan(0, len), b = all.subspan(len, len), xb = all.subspan(2 * len, len),
               t = all.subspan(3 * len, len), omega = all.subspan(4 * len, len), deriv = all.subspan(5 * len, len);

    // Erasure locator: the product of (1 - X x) over the erasures' locators X.
    lambda[0] = 1;
    // Multiplies in place from the top down, so lambda[i - 1] is still the old coefficient when
    // lambda[i] needs it. Two erasures give 1 - (X1 + X2) x + X1 X2 x^2.
    for (unsigned k = 0; k < e; ++k) {
        const unsigned x = f.exp(erasureDegrees[k]);
        for (unsigned i = k + 1; i > 0; --i) lambda[i] = static_cast<std::uint16_t>(f.sub(lambda[i], f.mul(x, lambda[i - 1])));
    }
    unsigned lambdaDeg = e;
    // An error costs two syndromes, for its place and its value, and an erasure one. With m = 4
    // and e = 3 no error can be located, so the erasure locator is used as it stands.
    if (e + 1 < m) {
        // Errors and erasures: Berlekamp-Massey from the erasure locator.
        std::copy(lambda.begin(), lambda.end(), b.begin());
        unsigned bDeg = e;
        unsigned l = e;
        for (unsigned r = e + 1; r <= m; ++r) {
            unsigned delta = 0;
            // delta is how far syndrome r - 1 is from what the present locator predicts; i < r
            // keeps the index from going below 0.
            for (unsigned i = 0; i <= lambdaDeg && i < r; ++i) delta = f.add(delta, f.mul(lambda[i], syn[r - 1 - i]));
            const unsigned xbDeg = bDeg + 1;
            if (xbDeg + 1 > len) return RsStatus::Uncorrectable;
            std::fill(xb.begin(), xb.end(), 0);
            for (unsigned i = 0; i <= bDeg; ++i) xb[i + 1] = b[i];
            if (delta == 0) {
                std::copy(xb.begin(), xb.end(), b.begin());
                bDeg = xbDeg;
                continue;
            }
            std::copy(lambda.begin(), lambda.end(), t.begin());
            unsigned tDeg = std::max(lambdaDeg, xbDeg);
            for (unsigned i = 0; i <= xbDeg; ++i) t[i] = static_cast<std::uint16_t>(f.sub(t[i], f.mul(delta, xb[i])));
            // The length l grows only when the present one cannot explain r syndromes. Without
            // erasures, nonzero deltas at r = 1, 2, 3 take l to 1, leave it at 1 and take it to 2.
            if (2 * l <= r + e - 1) {
                l = r + e - l;
                const unsigned di = f.inv(delta);
                std::fill(b.begin(), b.end(), 0);
                for (unsigned i = 0; i <= lambdaDeg; ++i) b[i] = static_cast<std::uint16_t>(f.mul(di, lambda[i]));
                bDeg = lambdaDeg;
            } else {
                std::copy(xb.begin(), xb.end(), b.begin());
                bDeg = xbDeg;
            }
            std::copy(t.begin(), t.end(), lambda.begin());
            while (tDeg > 0 && lambda[tDeg] == 0) --tDeg;
            // The degree after cancelled top terms are dropped. It has to equal l below, and the
            // errors have to fit: m = 4 and e = 1 allow one error (2 + 1) but not two (4 + 1).
            lambdaDeg = tDeg;
        }
        // More errors than the syndromes can locate.
        if (lambdaDeg != l || 2 * (l - e) + e > m) return RsStatus::Uncorrectable;
    }

    // Chien search over the list's degrees: every root must be one of them.
    // Lambda(a^-d) term by term, each term's exponent stepped by -i per degree.
    std::vector<std::uint16_t> located;
    located.reserve(lambdaDeg);
    std::vector<unsigned> termExp, termStep;
    for (unsigned i = 1; i <= lambdaDeg; ++i) {
        if (lambda[i] == 0) continue;
        termExp.push_back(f.log(lambda[i]));
        // The step is -i modulo the order, since x = a^-d turns x^i into a^(-i d): with order 255,
        // i = 1 steps by 254 and i = 2 by 253. Zero coefficients were skipped because they have no
        // logarithm.
        termStep.push_back((order - i % order) % order);
    }
    const bool binary = f.kind() == RsField::Kind::Binary;
    const unsigned p = f.size();
    const std::size_t n = c.size();
    for (std::size_t d = 0; d < n && located.size() <= lambdaDeg; ++d) {
        unsigned v = lambda[0];
        for (std::size_t k = 0; k < termExp.size(); ++k) {
            const unsigned t = f.expBelowTwiceOrder(termExp[k]);
            if (binary) {
                v ^= t;
            } else {
                v += t;
                if (v >= p) v -= p;
            }
            // Stepped for every degree, root or not, because the next pass expects the exponents
            // for d + 1.
            termExp[k] += termStep[k];
            if (termExp[k] >= order) termExp[k] -= order;
        }
        if (v != 0) continue;
        if (located.size() == lambdaDeg) return RsStatus::Uncorrectable;
        located.push_back(static_cast<std::uint16_t>(d));
    }
    // Too few roots means that the locator does not split into distinct positions of this list,
    // for example because a root lies at degree 30 in a list of 20.
    if (located.size() != lambdaDeg) return RsStatus::Uncorrectable;

    // Forney: Y = -X^(1 - firstRoot) Omega(X^-1) / Lambda'(X^-1), with
    // Omega = S(x) Lambda(x) mod x^m.
    for (unsigned i = 0; i < m; ++i) {
        unsigned v = 0;
        for (unsigned k = 0; k <= i && k <= lambdaDeg; ++k) v = f.add(v, f.mul(lambda[k], syn[i - k]));
        omega[i] = static_cast<std::uint16_t>(v);
    }
    for (unsigned i = 1; i <= lambdaDeg; ++i) deriv[i - 1] = static_cast<std::uint16_t>(f.mul(lambda[i], f.integer(i)));
    // 1 - firstRoot as an exponent modulo the order.
    const unsigned long shift = (1 + order - firstRoot % order) % order;
    for (const std::uint16_t d : located) {
        const unsigned xInv = f.exp(order - d);
        const unsigned den = evalPoly(f, deriv, lambdaDeg == 0 ? 0 : lambdaDeg - 1, xInv);
        if (den == 0) return RsStatus::Uncorrectable;
        const unsigned num = f.mul(f.exp(shift * d), evalPoly(f, omega, m - 1, xInv));
        const unsigned y = f.mul(f.sub(0, num), f.inv(den));
        // An erased position holds 0 here, so the subtraction leaves the restored symbol itself.
        c[d] = static_cast<std::uint16_t>(f.sub(c[d], y));
    }
    // Erasures are among the located degrees, so they are taken off the count.
    errors = static_cast<int>(lambdaDeg - e);
    return RsStatus::Ok;
}

// Works on a copy of the list and writes back only at the end, so a refused input leaves the
// caller's symbols as they were.
template <typename Symbol>
RsResult decodeList(const RsCode& code, std::span<Symbol> symbols, std::span<const std::size_t> erasures) {
    const std::size_t n = symbols.size();
    if (!parametersValid(code, n)) return {RsStatus::BadParameters};
    const RsField& f = *code.field;
    // A byte list cannot hold the values of a larger field.
    if (sizeof(Symbol) == 1 && f.size() > 256) return {RsStatus::BadParameters};
    // With 10 check symbols and 2 verifyOnly, 8 syndromes locate up to 4 errors and the other 2
    // only test the result.
    const unsigned correcting = code.checkSymbols - code.verifyOnly;
    const auto degreeOf = [&](std::size_t index) {
        return static_cast<std::uint16_t>(code.order == RsOrder::HighestFirst ? n - 1 - index : index);
    };

    // The polynomial (lowest degree first) with the erasures zeroed.
    std::vector<std::uint16_t> c(n + code.checkSymbols, 0);
    const std::span<std::uint16_t> poly(c.data(), n);
    const std::span<std::uint16_t> syn(c.data() + n, code.checkSymbols);
    std::vector<bool> erased(n, false);
    std::vector<std::uint16_t> erasureDegrees;
    for (const std::size_t index : erasures) {
        if (index >= n) return {RsStatus::BadErasure};
        // A repeated index is dropped before the capacity test, so it counts once.
        if (erased[index]) continue;
        if (erasureDegrees.size() >= correcting) return {RsStatus::TooManyErasures};
        erased[index] = true;
        erasureDegrees.push_back(degreeOf(index));
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The value at an erased position is not looked at and may lie outside the field; the
        // polynomial keeps 0 there.
        if (erased[i]) continue;
        if (symbols[i] >= f.size()) return {RsStatus::BadSymbol};
        poly[degreeOf(i)] = static_cast<std::uint16_t>(symbols[i]);
    }

    RsResult result;
    result.erasures = static_cast<int>(erasureDegrees.size());
    if (!syndromes(f, poly, code.firstRoot, syn)) {
        const bool locatingClean =
            std::all_of(syn.begin(), syn.begin() + correcting, [](std::uint16_t v) { return v == 0; });
        // The disagreement shows only in the verify-only syndromes, so there is nothing to locate
        // an error from. With correcting 0 the range is empty and every mismatch ends here.
        if (locatingClean) return {RsStatus::CheckFailed};
        // correct() changes poly in place but leaves syn alone, so syn still belongs to this copy
        // when the new syndromes are derived from it.
        const std::vector<std::uint16_t> before(poly.begin(), poly.end());
        const RsStatus s = correct(f, poly, syn, correcting, code.firstRoot, erasureDegrees, result.errors);
        if (s != RsStatus::Ok) return {s};
        if (!syndromesAfterCorrection(f, before, poly, code.firstRoot, syn)) return {RsStatus::CheckFailed};
    }

    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t v = poly[degreeOf(i)];
        // corrected counts changed values: an erased symbol that already held the right value is
        // left out, though erasures includes it.
        if (symbols[i] != v) ++result.corrected;
        symbols[i] = static_cast<Symbol>(v);
    }
    result.status = RsStatus::Ok;
    return result;
}

// Tests all checkSymbols syndromes, the verifyOnly ones included, and corrects nothing; false also
// stands for bad parameters or a symbol outside the field.
template <typename Symbol>
bool checkList(const RsCode& code, std::span<const Symbol> symbols) {
    const std::size_t n = symbols.size();
    if (!parametersValid(code, n)) return false;
    const RsField& f = *code.field;
    std::vector<std::uint16_t> c(n + code.checkSymbols, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (symbols[i] >= f.size()) return false;
        c[code.order == RsOrder::HighestFirst ? n - 1 - i : i] = static_cast<std::uint16_t>(symbols[i]);
    }
    const std::span<std::uint16_t> all(c);
    return syndromes(f, all.first(n), code.firstRoot, all.subspan(n));
}

}  // namespace

RsResult RsDecode(const RsCode& code, std::span<std::uint16_t> symbols, std::span<const std::size_t> erasures) {
    return decodeList(code, symbols, erasures);
}
RsResult RsDecode(const RsCode& code, std::span<std::uint8_t> symbols, std::span<const std::size_t> erasures) {
    return decodeList(code, symbols, erasures);
}
bool RsCheck(const RsCode& code, std::span<const std::uint16_t> symbols) { return checkList(code, symbols); }
bool RsCheck(const RsCode& code, std::span<const std::uint8_t> symbols) { return checkList(code, symbols); }

}  // namespace qdx
