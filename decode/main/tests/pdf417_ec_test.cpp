// GF(929) Reed-Solomon correction: every PDF417 level and the MicroPDF417
// counts, random errors and erasures up to the capacity corrected, beyond it
// refused with the list untouched, and bad arguments.
#include "pdf417_ec_encode.h"
#include "stacked/micropdf417.h"
#include "stacked/pdf417_ec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace qdx::testing {
namespace {

// Fills the front of the list with random values 0..928 and lets PdfEcEncode write the
// error-correction codewords behind them, so data comes first and correction last. Callers seed
// the generator with a constant, which keeps a failing case repeatable.
std::vector<std::uint16_t> Codeword(std::size_t dataCount, std::size_t ecCount, std::mt19937& rng) {
    std::uniform_int_distribution<int> value(0, 928);
    std::vector<std::uint16_t> cw(dataCount + ecCount);
    for (std::size_t i = 0; i < dataCount; ++i) cw[i] = static_cast<std::uint16_t>(value(rng));
    EXPECT_TRUE(PdfEcEncode(std::span(cw).first(dataCount), std::span(cw).subspan(dataCount)));
    return cw;
}

// What Spoil did to a list: the erasures go to PdfCorrectErrors as they are, and the count is
// compared with what it reports as corrected.
struct Damage {
    std::vector<std::uint16_t> erasures;  // positions
    // Counts errors and erasures together, since a listed codeword is altered too.
    int changed = 0;
};

// Changes `errors` codewords at unlisted positions and `erasures` listed
// ones (each erased codeword gets a new value, as an unread cell would).
Damage Spoil(std::vector<std::uint16_t>& cw, unsigned errors, unsigned erasures, std::mt19937& rng) {
    // A shuffled permutation gives distinct positions, so no codeword is hit twice and the damage
    // is exactly errors + erasures. That sum must not exceed the list's length, or positions[k]
    // runs past the end.
    std::vector<std::uint16_t> positions(cw.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::shuffle(positions.begin(), positions.end(), rng);
    // Zero is left out: adding 1..928 modulo 929 always gives a different value that is still in
    // the field, e.g. 900 + 100 becomes 71.
    std::uniform_int_distribution<int> delta(1, 928);
    Damage d;
    for (unsigned k = 0; k < errors + erasures; ++k) {
        const std::uint16_t p = positions[k];
        // Positions count from the end of the list: 0 is the last codeword, and in a list of 56
        // position 55 is the first.
        std::uint16_t& v = cw[cw.size() - 1 - p];
        v = static_cast<std::uint16_t>((v + delta(rng)) % 929);
        ++d.changed;
        if (k >= errors) d.erasures.push_back(p);
    }
    return d;
}

// One list layout to test. The list holds data + ec codewords, and ec = correction + check.
struct Shape {
    const char* name;
    std::size_t data;
    unsigned ec;          // error-correction codewords in the symbol
    unsigned correction;  // of them used for correction
    unsigned check;       // of them only checked
};

std::vector<Shape> Shapes() {
    std::vector<Shape> s;
    static const std::size_t kData[] = {1, 5, 30, 200, 300, 500, 600, 700, 416};
    for (unsigned level = 0; level <= 8; ++level) {
        // Level 0 has 2 correction codewords and each level doubles them, up to 512 at level 8.
        const unsigned k = 2u << level;
        // Two codewords are kept for checking, which leaves level 0 none to correct with. Data is
        // cut so that the list stays within 928 codewords: at level 7, 700 becomes 928 - 256 =
        // 672.
        s.push_back({"pdf417", std::min<std::size_t>(kData[level], 928 - k), k, k - 2, 2});
    }
    for (const MicroPdfVariant& v : MicroPdfVariantTable) {
        // The variant's cells hold data and correction codewords together, so data is what
        // remains; here all correction codewords correct and none only check.
        const std::size_t total = std::size_t{v.columns} * v.rows;
        s.push_back({"micropdf417", total - v.ecCount, v.ecCount, v.ecCount, 0});
    }
    return s;
}

TEST(PdfEcTest, CorrectsUpToCapacityAndRefusesBeyond) {
    std::mt19937 rng(929);
    for (const Shape& s : Shapes()) {
        SCOPED_TRACE(::testing::Message() << s.name << " data " << s.data << " ec " << s.ec);
        const unsigned m = s.correction;
        const std::vector<std::uint16_t> good = Codeword(s.data, s.ec, rng);

        std::vector<std::uint16_t> cw = good;
        PdfEcResult r = PdfCorrectErrors(cw, m, s.check, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.corrected, 0);

        // Within capacity: every mix of errors and erasures, at the limit too.
        for (int trial = 0; trial < 6; ++trial) {
            const unsigned erasures = m == 0 ? 0 : std::uniform_int_distribution<unsigned>(0, m)(rng);
            // An error costs two correction codewords, an erasure one. With m = 14 and 5 erasures,
            // 4 errors fit: 2 * 4 + 5 = 13.
            const unsigned errors = (m - erasures) / 2;
            cw = good;
            const Damage d = Spoil(cw, errors, erasures, rng);
            r = PdfCorrectErrors(cw, m, s.check, d.erasures);
            ASSERT_TRUE(r.ok()) << errors << " errors, " << erasures << " erasures, status " << int(r.status);
            EXPECT_EQ(cw, good);
            EXPECT_EQ(r.corrected, d.changed);
        }

        // One more error than the capacity allows: refused, nothing changed.
        for (int trial = 0; trial < 4; ++trial) {
            // Erasures stop at m - 2, so their number alone is no ground for refusal. Below 2 the
            // unsigned subtraction would wrap, hence the separate case.
            const unsigned erasures = m < 2 ? 0 : std::uniform_int_distribution<unsigned>(0, m - 2)(rng);
            // With m = 14 and 5 erasures this makes 5 errors, and 2 * 5 + 5 = 15 exceeds 14.
            const unsigned errors = (m - erasures) / 2 + 1;
            // Keeps Spoil's precondition that there are enough distinct positions.
            if (errors + erasures > good.size()) continue;
            cw = good;
            const Damage d = Spoil(cw, errors, erasures, rng);
            // Taken after the damage, because a refused list must stay as it was handed in, not
            // return to the good one.
            const std::vector<std::uint16_t> spoilt = cw;
            r = PdfCorrectErrors(cw, m, s.check, d.erasures);
            EXPECT_FALSE(r.ok()) << errors << " errors, " << erasures << " erasures";
            EXPECT_EQ(cw, spoilt);
        }
    }
}

TEST(PdfEcTest, LevelZeroOnlyChecks) {
    std::mt19937 rng(3);
    std::vector<std::uint16_t> cw = Codeword(10, 2, rng);
    EXPECT_TRUE(PdfCorrectErrors(cw, 0, 2, {}).ok());
    // The modulo turns 928 into 0; a plain 929 would be refused as a bad codeword before the check
    // could fail.
    cw[4] = static_cast<std::uint16_t>((cw[4] + 1) % 929);
    EXPECT_EQ(PdfCorrectErrors(cw, 0, 2, {}).status, PdfEcStatus::CheckFailed);
}

TEST(PdfEcTest, ErasuresAtTheLimitAndRepeatedPositions) {
    std::mt19937 rng(17);
    const std::vector<std::uint16_t> good = Codeword(40, 16, rng);
    std::vector<std::uint16_t> cw = good;
    // Erasures alone use up all 14 correction codewords. The repeated position makes the list 15
    // long, so it passes only if distinct positions are counted.
    Damage d = Spoil(cw, 0, 14, rng);
    // The same position listed twice counts once.
    d.erasures.push_back(d.erasures.front());
    PdfEcResult r = PdfCorrectErrors(cw, 14, 2, d.erasures);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(cw, good);

    // Erased cells that happen to hold the right value are not counted.
    cw = good;
    // These codewords were not altered, so three erasures are listed with nothing to change.
    const std::uint16_t listed[] = {0, 5, 9};
    r = PdfCorrectErrors(cw, 14, 2, listed);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.corrected, 0);
}

TEST(PdfEcTest, RefusesBadArguments) {
    std::mt19937 rng(5);
    // 28 codewords, so valid positions are 0..27 and the 28 below is the first one outside.
    const std::vector<std::uint16_t> good = Codeword(20, 8, rng);
    std::vector<std::uint16_t> tooLong(929, 0);
    std::vector<std::uint16_t> badValue = good;
    badValue[3] = 929;
    const std::vector<std::uint16_t> outside{28};
    // Seven distinct, valid positions against six correction codewords: only their number is
    // wrong.
    std::vector<std::uint16_t> many(7);
    std::iota(many.begin(), many.end(), 0);
    struct Case {
        const char* name;
        std::vector<std::uint16_t> cw;
        unsigned correction, check;
        std::vector<std::uint16_t> erasures;
        PdfEcStatus status;
    } cases[] = {
        {"empty list", {}, 0, 0, {}, PdfEcStatus::TooManyCodewords},
        {"more codewords than positions", tooLong, 6, 2, {}, PdfEcStatus::TooManyCodewords},
        {"codeword 929", badValue, 6, 2, {}, PdfEcStatus::BadCodeword},
        {"erasure past the list", good, 6, 2, outside, PdfEcStatus::BadErasure},
        {"more erasures than correction codewords", good, 6, 2, many, PdfEcStatus::TooManyErasures},
        {"correction beyond the work arrays", std::vector<std::uint16_t>(600, 0), 513, 0, {}, PdfEcStatus::BadParameters},
        {"three check codewords", good, 5, 3, {}, PdfEcStatus::BadParameters},
        {"more correction than codewords", good, 28, 2, {}, PdfEcStatus::BadParameters},
    };
    for (Case& c : cases) {
        // The call takes the list as modifiable, so a copy is needed to show that a refusal leaves
        // it alone.
        const std::vector<std::uint16_t> before = c.cw;
        EXPECT_EQ(PdfCorrectErrors(c.cw, c.correction, c.check, c.erasures).status, c.status) << c.name;
        EXPECT_EQ(c.cw, before) << c.name;
    }
    std::vector<std::uint16_t> ec(3);
    const std::uint16_t bad[] = {1, 929};
    EXPECT_FALSE(PdfEcEncode(bad, ec));
    EXPECT_FALSE(PdfEcEncode(bad, std::span<std::uint16_t>()));
}

}  // namespace
}  // namespace qdx::testing
