// Reed-Solomon error and erasure correction over a prime field GF(p) or a
// binary field GF(2^m), shared by every symbology that protects its
// codewords this way. A code is given by its field, the number of check
// symbols and the exponent of the generator's first root; erasures are list
// indexes known to be unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qdx {

// GF(p) with a primitive element, or GF(2^m) with a primitive polynomial
// (the element x is then the primitive element). Elements are 0 .. size()-1;
// in a binary field they are the polynomials' coefficient bits.
class RsField {
public:
    enum class Kind : std::uint8_t { Prime, Binary };

    // GF(p): p a prime up to 65521, `generator` of multiplicative order p - 1.
    static RsField Prime(unsigned p, unsigned generator);
    // GF(2^m): `polynomial` of degree m (2 <= m <= 16) with bit m set, primitive.
    static RsField Binary(unsigned polynomial);

    // False when the parameters do not make a field with that primitive
    // element; the arithmetic must not be used then (RsDecode refuses it).
    bool valid() const { return order_ != 0; }
    Kind kind() const { return kind_; }
    unsigned size() const { return order_ + 1; }
    // Multiplicative order of the primitive element: size() - 1.
    unsigned order() const { return order_; }

    unsigned add(unsigned a, unsigned b) const {
        return kind_ == Kind::Binary ? a ^ b : (a + b) % size();
    }
    unsigned sub(unsigned a, unsigned b) const {
        return kind_ == Kind::Binary ? a ^ b : (a + size() - b) % size();
    }
    unsigned mul(unsigned a, unsigned b) const {
        return a == 0 || b == 0 ? 0 : exp_[log_[a] + log_[b]];
    }
    // The inverse of a non-zero element (0 for 0).
    unsigned inv(unsigned a) const { return a == 0 ? 0 : exp_[order_ - log_[a]]; }
    // The primitive element to the power k.
    unsigned exp(unsigned long k) const { return order_ == 0 ? 0 : exp_[k % order_]; }
    // The exponent of a non-zero element.
    unsigned log(unsigned a) const { return log_[a]; }
    // The primitive element to the power k, for 0 <= k < 2 x order() (no reduction).
    unsigned expBelowTwiceOrder(unsigned k) const { return exp_[k]; }
    // The integer k as a field element (k times 1).
    unsigned integer(unsigned k) const { return kind_ == Kind::Binary ? (k & 1u) : k % size(); }

private:
    Kind kind_ = Kind::Prime;
    unsigned order_ = 0;
    std::vector<std::uint16_t> exp_;  // 2 x order entries, so that log a + log b needs no reduction
    std::vector<std::uint16_t> log_;
};

// The fields the symbologies use, built once.
const RsField& RsGf929();           // PDF417 and MicroPDF417: GF(929), generator 3
const RsField& RsGf53();            // extended Code 93: GF(53), generator 2
const RsField& RsGf256DataMatrix(); // GF(256), x^8 + x^5 + x^3 + x^2 + 1 (0x12D)
const RsField& RsGf256Qr();         // GF(256), x^8 + x^4 + x^3 + x^2 + 1 (0x11D)
const RsField& RsGf64Maxicode();    // GF(64), x^6 + x + 1 (0x43)

// Which end of the list holds the highest power of x.
enum class RsOrder : std::uint8_t {
    HighestFirst,  // the first symbol is the coefficient of x^(n-1) (as symbols are written)
    LowestFirst,   // the first symbol is the coefficient of x^0
};

struct RsCode {
    const RsField* field = nullptr;
    // Check symbols: the generator's roots are a^firstRoot .. a^(firstRoot + checkSymbols - 1).
    unsigned checkSymbols = 0;
    unsigned firstRoot = 1;
    // Of the check symbols, how many only verify a correction: the last
    // `verifyOnly` syndromes take no part in locating errors, so the capacity
    // is 2 x errors + erasures <= checkSymbols - verifyOnly.
    unsigned verifyOnly = 0;
    RsOrder order = RsOrder::HighestFirst;
};

enum class RsStatus : std::uint8_t {
    Ok = 0,
    BadParameters,    // invalid field, verifyOnly above the check symbols, a byte list for a
                      // field above 256, or the list empty, shorter than the check symbols
                      // or longer than the field's order
    BadSymbol,        // a symbol that is not erased lies outside the field
    BadErasure,       // an erasure index outside the list
    TooManyErasures,  // more distinct erasures than the correcting syndromes
    Uncorrectable,    // more errors than the syndromes can locate
    CheckFailed,      // the corrected list does not satisfy every syndrome
};

struct RsResult {
    RsStatus status = RsStatus::Uncorrectable;
    int corrected = 0;  // symbols whose value changed (erasures included when they changed)
    int erasures = 0;   // distinct erasures used
    int errors = 0;     // errors located besides the erasures
    bool ok() const { return status == RsStatus::Ok; }
};

// Corrects `symbols` in place. Erased symbols' values are ignored (they may
// lie outside the field); duplicate erasures count once. Every result is
// checked against all the code's syndromes before the list is changed: on
// failure the list is left as it was.
RsResult RsDecode(const RsCode& code, std::span<std::uint16_t> symbols, std::span<const std::size_t> erasures = {});
RsResult RsDecode(const RsCode& code, std::span<std::uint8_t> symbols, std::span<const std::size_t> erasures = {});

// True when every syndrome of the list is zero (and every symbol lies in the field).
bool RsCheck(const RsCode& code, std::span<const std::uint16_t> symbols);
bool RsCheck(const RsCode& code, std::span<const std::uint8_t> symbols);

}  // namespace qdx
