// The field-parameterised Reed-Solomon decoder against an encoder written
// here with its own arithmetic (no tables): random messages in every field
// the symbologies use, random errors and erasures within and beyond the
// capacity, and the refusals of bad parameters and input.
#include "common/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace qdx {
namespace {

// Field arithmetic by definition: residues modulo p, or polynomials over
// GF(2) reduced by the field polynomial.
struct RefField {
    // Decides how p is read: as a prime modulus when false, as the bit pattern of a polynomial
    // over GF(2) when true.
    bool binary = false;
    unsigned p = 0;          // prime, or the field polynomial
    unsigned primitive = 0;  // primitive element (x = 2 in a binary field)
    // In a binary field m climbs to the degree of p, the position of its highest set bit. For
    // 0x12D that is bit 8, giving 256 elements; for 0x43 it is bit 6, giving 64.
    unsigned size() const {
        if (!binary) return p;
        unsigned m = 0;
        while ((p >> (m + 1)) != 0) ++m;
        return 1u << m;
    }
    unsigned add(unsigned a, unsigned b) const { return binary ? a ^ b : (a + b) % p; }
    // The outer modulo matters for zero alone: p - 0 is p, which is not a residue, and must wrap
    // back to 0.
    unsigned neg(unsigned a) const { return binary ? a : (p - a) % p; }
    unsigned mul(unsigned a, unsigned b) const {
        if (!binary) return static_cast<unsigned>(static_cast<unsigned long>(a) * b % p);
        unsigned r = 0;
        const unsigned top = size();
        // Shift and add. Since a starts below top, one shift can set at most the top bit, so a
        // single XOR with p brings it back in range. With p = 0x12D, 0x80 times 2 shifts to 0x100
        // and reduces to 0x2D.
        while (b) {
            if (b & 1) r ^= a;
            b >>= 1;
            a <<= 1;
            if (a & top) a ^= p;
        }
        return r;
    }
    // Plain repeated multiplication, k steps long, which is enough for the small exponents of the
    // roots; k = 0 gives 1.
    unsigned pow(unsigned a, unsigned k) const {
        unsigned r = 1;
        while (k--) r = mul(r, a);
        return r;
    }
};

// Systematic encoding, highest power first: the data followed by the
// negated remainder of data(x) x^k by the generator prod (x - a^(b + j)).
std::vector<unsigned> encode(const RefField& f, const std::vector<unsigned>& data, unsigned k, unsigned firstRoot) {
    std::vector<unsigned> g{1};  // highest degree first
    // Each pass multiplies g by (x - root): next[i] takes the x part and next[i + 1] the -root
    // part. In GF(53) with primitive element 2, roots 2 and 4 turn {1} into {1, 51} and then {1,
    // 47, 8}, that is x^2 - 6x + 8.
    for (unsigned j = 0; j < k; ++j) {
        const unsigned root = f.pow(f.primitive, firstRoot + j);
        std::vector<unsigned> next(g.size() + 1, 0);
        for (std::size_t i = 0; i < g.size(); ++i) {
            next[i] = f.add(next[i], g[i]);
            next[i + 1] = f.add(next[i + 1], f.mul(f.neg(root), g[i]));
        }
        g = next;
    }
    std::vector<unsigned> rem(data);
    // Appending k zeros is the multiplication by x^k, which makes room for the check symbols.
    rem.resize(data.size() + k, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const unsigned lead = rem[i];
        if (lead == 0) continue;
        // The generator's leading coefficient is 1, so subtracting lead times g clears rem[i]
        // exactly. After the last data position only the final k entries can be non-zero, and they
        // are the remainder.
        for (std::size_t j = 0; j < g.size(); ++j) rem[i + j] = f.add(rem[i + j], f.neg(f.mul(lead, g[j])));
    }
    std::vector<unsigned> out(data);
    // Subtracting the remainder makes the whole word divisible by g. With g = {1, 47, 8} and data
    // {1}, the remainder is {6, 45} and the word becomes {1, 47, 8}, g itself. In a binary field
    // the negation changes nothing.
    for (unsigned j = 0; j < k; ++j) out.push_back(f.neg(rem[data.size() + j]));
    return out;
}

// One code under test, described twice: field yields the decoder's own field object, while ref
// states the same field for the independent encoder. The two must agree, or codewords would be
// built in a different field from the one that decodes them.
struct CodeCase {
    std::string name;
    const RsField& (*field)();
    RefField ref;
    unsigned checkSymbols;
    unsigned firstRoot;
    // Check symbols held back from correction. They are part of checkSymbols, so 8 with 2 held
    // back leaves a capacity of 6: three errors, six erasures, or a mix.
    unsigned verifyOnly;
    RsOrder order;
    unsigned length;  // symbols per list
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }
};

// The 928-symbol and 255-symbol cases sit at the longest length their fields allow, one less than
// the field size. First roots 0 and 5 catch a decoder that assumes the roots start at 1.
std::vector<CodeCase> codeCases() {
    return {
        {"gf929_pdf_level2", RsGf929, {false, 929, 3}, 8, 1, 2, RsOrder::HighestFirst, 30},
        {"gf929_long", RsGf929, {false, 929, 3}, 64, 1, 0, RsOrder::HighestFirst, 928},
        {"gf53_code93", RsGf53, {false, 53, 2}, 6, 1, 2, RsOrder::LowestFirst, 40},
        {"gf256_datamatrix", RsGf256DataMatrix, {true, 0x12D, 2}, 10, 1, 0, RsOrder::HighestFirst, 30},
        {"gf256_qr_root0", RsGf256Qr, {true, 0x11D, 2}, 16, 0, 0, RsOrder::HighestFirst, 60},
        {"gf256_full_length", RsGf256Qr, {true, 0x11D, 2}, 32, 0, 0, RsOrder::HighestFirst, 255},
        {"gf64_maxicode", RsGf64Maxicode, {true, 0x43, 2}, 20, 1, 0, RsOrder::HighestFirst, 30},
        {"gf929_root5", RsGf929, {false, 929, 3}, 7, 5, 1, RsOrder::LowestFirst, 20},
    };
}

class ReedSolomonCode : public ::testing::TestWithParam<CodeCase> {
protected:
    // The RsCode holds a pointer to the field object that c.field() refers to, not a copy of it.
    RsCode code() const {
        const CodeCase& c = GetParam();
        return {&c.field(), c.checkSymbols, c.firstRoot, c.verifyOnly, c.order};
    }
    // A random codeword in the list order of the case.
    std::vector<std::uint16_t> codeword(std::mt19937& rng) const {
        const CodeCase& c = GetParam();
        std::uniform_int_distribution<unsigned> value(0, c.ref.size() - 1);
        std::vector<unsigned> data(c.length - c.checkSymbols);
        for (unsigned& v : data) v = value(rng);
        std::vector<unsigned> high = encode(c.ref, data, c.checkSymbols, c.firstRoot);
        // encode() works highest power first, so codes listed the other way need the finished word
        // reversed, check symbols included.
        if (c.order == RsOrder::LowestFirst) std::reverse(high.begin(), high.end());
        return {high.begin(), high.end()};
    }
};

TEST_P(ReedSolomonCode, EncoderOutputIsACodewordAndPassesUnchanged) {
    std::mt19937 rng(1);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint16_t> word = codeword(rng);
        // RsDecode corrects the list in place, so a copy is needed to compare against.
        const std::vector<std::uint16_t> sent = word;
        EXPECT_TRUE(RsCheck(code(), std::span<const std::uint16_t>(word)));
        const RsResult r = RsDecode(code(), std::span<std::uint16_t>(word));
        ASSERT_EQ(r.status, RsStatus::Ok);
        EXPECT_EQ(r.corrected, 0);
        EXPECT_EQ(word, sent);
    }
}

// Every mix of errors and erasures within the capacity is corrected back to
// the sent word, with the counts reported.
TEST_P(ReedSolomonCode, CorrectsRandomErrorsAndErasuresWithinCapacity) {
    const CodeCase& c = GetParam();
    const unsigned capacity = c.checkSymbols - c.verifyOnly;
    std::mt19937 rng(2);
    std::uniform_int_distribution<unsigned> nonzero(1, c.ref.size() - 1);
    // Long codes step through the mixes, always including the full capacity.
    const unsigned step = std::max(1u, capacity / 8);
    // The odd increment clamps to the capacity and then steps one past it to end the loop, so the
    // last value is never skipped. With capacity 20 the step is 2; at 2 erasures the inner loop
    // runs 0, 2, 4, 6, 8, 9 errors.
    for (unsigned erasures = 0; erasures <= capacity; erasures = erasures == capacity ? capacity + 1 : std::min(capacity, erasures + step)) {
        // An error costs two check symbols, since both place and value are unknown; an erasure
        // costs one.
        const unsigned maxErrors = (capacity - erasures) / 2;
        for (unsigned errors = 0; errors <= maxErrors; errors = errors == maxErrors ? maxErrors + 1 : std::min(maxErrors, errors + step)) {
            for (int round = 0; round < 6; ++round) {
                const std::vector<std::uint16_t> sent = codeword(rng);
                std::vector<std::uint16_t> word = sent;
                std::vector<std::size_t> at(c.length);
                std::iota(at.begin(), at.end(), 0);
                // Shuffled indices give distinct positions: the first ones become erasures and the
                // next ones errors, so the two never overlap and the expected counts are exact.
                std::shuffle(at.begin(), at.end(), rng);
                std::vector<std::size_t> erased(at.begin(), at.begin() + erasures);
                // About a third of the erased symbols get 0xFFFF, which lies outside every field
                // here, so decoding succeeds only if erased values are not validated as symbols.
                for (const std::size_t i : erased) word[i] = static_cast<std::uint16_t>(rng() % 3 == 0 ? 0xFFFF : nonzero(rng));
                for (unsigned k = 0; k < errors; ++k) {
                    const std::size_t i = at[erasures + k];
                    // Adding a non-zero element always changes the symbol and keeps it inside the
                    // field, so each one is a real error.
                    word[i] = static_cast<std::uint16_t>(c.ref.add(word[i], nonzero(rng)));
                }
                const RsResult r = RsDecode(code(), std::span<std::uint16_t>(word), erased);
                ASSERT_EQ(r.status, RsStatus::Ok) << erasures << " erasures, " << errors << " errors";
                EXPECT_EQ(word, sent);
                EXPECT_EQ(r.errors, static_cast<int>(errors));
                EXPECT_EQ(r.erasures, static_cast<int>(erasures));
                // An erased position may by chance already hold the sent value and need no change,
                // so corrected can fall short of erasures plus errors, but not below the errors.
                EXPECT_LE(r.corrected, static_cast<int>(erasures + errors));
                EXPECT_GE(r.corrected, static_cast<int>(errors));
            }
        }
    }
}

// Beyond the capacity a list is refused or turned into some other codeword;
// it is never "corrected" into a list that fails a syndrome, and a refused
// list is left as it was.
TEST_P(ReedSolomonCode, BeyondCapacityNeverReturnsANonCodeword) {
    const CodeCase& c = GetParam();
    const unsigned capacity = c.checkSymbols - c.verifyOnly;
    std::mt19937 rng(3);
    std::uniform_int_distribution<unsigned> nonzero(1, c.ref.size() - 1);
    int refused = 0;
    const int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<std::uint16_t> sent = codeword(rng);
        std::vector<std::uint16_t> word = sent;
        std::vector<std::size_t> at(c.length);
        std::iota(at.begin(), at.end(), 0);
        std::shuffle(at.begin(), at.end(), rng);
        // One to three errors more than can be corrected: with capacity 6, that is 4, 5 or 6.
        const unsigned errors = capacity / 2 + 1 + static_cast<unsigned>(round % 3);
        for (unsigned k = 0; k < errors && k < c.length; ++k)
            word[at[k]] = static_cast<std::uint16_t>(c.ref.add(word[at[k]], nonzero(rng)));
        const std::vector<std::uint16_t> received = word;
        const RsResult r = RsDecode(code(), std::span<std::uint16_t>(word));
        if (r.ok()) {
            EXPECT_TRUE(RsCheck(code(), std::span<const std::uint16_t>(word)));
            // Getting back to the sent word would take more changes than capacity / 2, so an
            // accepted result has to be a different codeword.
            EXPECT_NE(word, sent);
        } else {
            ++refused;
            EXPECT_TRUE(r.status == RsStatus::Uncorrectable || r.status == RsStatus::CheckFailed);
            EXPECT_EQ(word, received);
        }
    }
    // With symbols kept for verifying, a wrong correction is rare.
    if (c.verifyOnly > 0) {
        // At least 54 of the 60 rounds. Codes without verify-only symbols get no such bound,
        // because landing on another codeword is legitimate there.
        EXPECT_GE(refused, rounds * 9 / 10);
    }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, and they must be
// unique, which constrains the names in codeCases().
INSTANTIATE_TEST_SUITE_P(Fields, ReedSolomonCode, ::testing::ValuesIn(codeCases()),
                         [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

TEST(ReedSolomonField, BuildsOnlyFieldsWithAPrimitiveElement) {
    struct Case {
        const char* what;
        RsField field;
        bool valid;
        unsigned size;
    };
    // A rejected field is still an object, with valid() false and size 1. In GF(53), 4 is 2
    // squared, so its powers reach only 26 of the 52 non-zero elements; modulo 0x11B, x has order
    // 51 instead of 255.
    const Case cases[] = {
        {"GF(929) generator 3", RsField::Prime(929, 3), true, 929},
        {"GF(53) generator 2", RsField::Prime(53, 2), true, 53},
        {"GF(929) generator 2 is not primitive", RsField::Prime(929, 2), false, 1},
        {"GF(53) generator 4 is a square", RsField::Prime(53, 4), false, 1},
        {"900 is not prime", RsField::Prime(900, 7), false, 1},
        {"generator outside the field", RsField::Prime(53, 53), false, 1},
        {"GF(256) 0x12D", RsField::Binary(0x12D), true, 256},
        {"GF(256) 0x11D", RsField::Binary(0x11D), true, 256},
        {"GF(64) 0x43", RsField::Binary(0x43), true, 64},
        {"GF(4096) 0x1069", RsField::Binary(0x1069), true, 4096},
        {"0x11B is irreducible but x is not primitive", RsField::Binary(0x11B), false, 1},
        {"0x100 is reducible", RsField::Binary(0x100), false, 1},
        {"degree 1", RsField::Binary(0x3), false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.field.valid(), c.valid) << c.what;
        EXPECT_EQ(c.field.size(), c.size) << c.what;
    }
}

TEST(ReedSolomonField, ArithmeticAgreesWithTheDefinition) {
    struct Case {
        const RsField& field;
        RefField ref;
    };
    const Case cases[] = {
        {RsGf929(), {false, 929, 3}},
        {RsGf53(), {false, 53, 2}},
        {RsGf256DataMatrix(), {true, 0x12D, 2}},
        {RsGf256Qr(), {true, 0x11D, 2}},
        {RsGf64Maxicode(), {true, 0x43, 2}},
    };
    std::mt19937 rng(4);
    for (const Case& c : cases) {
        const unsigned q = c.ref.size();
        ASSERT_EQ(c.field.size(), q);
        // Products do not depend on which generator the field was built from, so the comparisons
        // below would miss a wrong one; this line pins it.
        EXPECT_EQ(c.field.exp(1), c.ref.primitive);
        for (int k = 0; k < 2000; ++k) {
            const unsigned a = rng() % q, b = rng() % q;
            ASSERT_EQ(c.field.mul(a, b), c.ref.mul(a, b)) << a << " x " << b << " in GF(" << q << ")";
            ASSERT_EQ(c.field.add(a, b), c.ref.add(a, b));
            // Subtraction is checked through addition, which the line before has just compared
            // with the reference.
            ASSERT_EQ(c.field.add(c.field.sub(a, b), b), a);
            if (a != 0) {
                ASSERT_EQ(c.field.mul(a, c.field.inv(a)), 1u);
            }
        }
        // The integer 3 is 1 + 1 + 1, which collapses to 1 where 1 + 1 = 0 and stays 3 in the
        // prime fields.
        EXPECT_EQ(c.field.integer(3), c.ref.binary ? 1u : 3u);
    }
}

// The refusals, each from a list that would otherwise decode.
TEST(ReedSolomonDecode, RefusesBadParametersAndInput) {
    // Has to outlive the cases, which keep its address.
    const RsField bad = RsField::Prime(900, 7);
    const RsCode gf53{&RsGf53(), 6, 1, 2, RsOrder::LowestFirst};
    // The all-zero list is a codeword of every linear code, so a refusal comes from the one thing
    // a case changes.
    std::vector<std::uint16_t> zeros(20, 0);
    struct Case {
        const char* what;
        RsCode code;
        std::vector<std::uint16_t> list;
        std::vector<std::size_t> erasures;
        RsStatus status;
    };
    std::vector<std::uint16_t> outside = zeros;
    // 53 is the smallest value outside GF(53). Left in place it is refused; with position 3 erased
    // the same list decodes.
    outside[3] = 53;
    // The limits are probed just past the edge: 53 symbols where 52 fit, index 20 in a list of 20,
    // five erasures where 6 - 2 = 4 are allowed. The six entries of the last case name only four
    // positions.
    const std::vector<Case> cases = {
        {"no field", {nullptr, 6, 1, 0, RsOrder::HighestFirst}, zeros, {}, RsStatus::BadParameters},
        {"invalid field", {&bad, 6, 1, 0, RsOrder::HighestFirst}, zeros, {}, RsStatus::BadParameters},
        {"verify-only above the check symbols", {&RsGf53(), 2, 1, 3, RsOrder::HighestFirst}, zeros, {}, RsStatus::BadParameters},
        {"empty list", gf53, {}, {}, RsStatus::BadParameters},
        {"shorter than the check symbols", gf53, {0, 0, 0}, {}, RsStatus::BadParameters},
        {"longer than the field's order", gf53, std::vector<std::uint16_t>(53, 0), {}, RsStatus::BadParameters},
        {"symbol outside the field", gf53, outside, {}, RsStatus::BadSymbol},
        {"the same symbol erased is read", gf53, outside, {3}, RsStatus::Ok},
        {"erasure outside the list", gf53, zeros, {20}, RsStatus::BadErasure},
        {"five erasures for four", gf53, zeros, {0, 1, 2, 3, 4}, RsStatus::TooManyErasures},
        {"duplicates count once", gf53, zeros, {0, 1, 1, 2, 2, 3}, RsStatus::Ok},
    };
    // Taken by value because RsDecode needs a writable list and the elements of cases are const.
    for (Case c : cases) {
        const RsResult r = RsDecode(c.code, std::span<std::uint16_t>(c.list), c.erasures);
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    // Both calls differ only in the field: a byte cannot hold every symbol of GF(929), but does
    // hold all of GF(256).
    std::vector<std::uint8_t> bytes(30, 0);
    EXPECT_EQ(RsDecode({&RsGf929(), 4, 1, 0, RsOrder::HighestFirst}, std::span<std::uint8_t>(bytes)).status,
              RsStatus::BadParameters);
    EXPECT_EQ(RsDecode({&RsGf256DataMatrix(), 4, 1, 0, RsOrder::HighestFirst}, std::span<std::uint8_t>(bytes)).status,
              RsStatus::Ok);
}

// A byte list decodes like a 16-bit one.
TEST(ReedSolomonDecode, ByteListsMatchWordLists) {
    const RefField ref{true, 0x12D, 2};
    const RsCode code{&RsGf256DataMatrix(), 12, 1, 0, RsOrder::HighestFirst};
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        std::vector<unsigned> data(20);
        for (unsigned& v : data) v = rng() % 256;
        const std::vector<unsigned> sent = encode(ref, data, 12, 1);
        std::vector<std::uint8_t> bytes(sent.begin(), sent.end());
        // XOR with a non-zero constant is addition in a binary field, so the byte always changes.
        bytes[rng() % bytes.size()] ^= 0x5A;
        // This may hit the byte just damaged, leaving one erasure and no error. Otherwise the cost
        // is 2 + 1 = 3 of the 12 check symbols, so either way decoding must succeed.
        const std::vector<std::size_t> erased{static_cast<std::size_t>(rng() % bytes.size())};
        bytes[erased[0]] = 0;
        ASSERT_TRUE(RsDecode(code, std::span<std::uint8_t>(bytes), erased).ok());
        EXPECT_EQ(std::vector<unsigned>(bytes.begin(), bytes.end()), sent);
    }
}

}  // namespace
}  // namespace qdx
