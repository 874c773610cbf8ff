/*
 * Turns header bits read from a QR symbol into its model, level, mask and version. For the format,
 * each of three words is unmasked and corrected as a BCH code word, first under the Model 1 mask
 * and then under the Model 2 mask, and the chosen value is split into fields of the shared
 * QrDecodeState. Version matching is separate and touches no shared state: it computes the valid
 * words from the generator and looks for the one nearest to either block.
 */
#include "twod/qr_format.h"

#include <algorithm>
#include <bit>

namespace qdx {

QrDecodeStateRecord QrDecodeState;

namespace {

// GF(16) with x^4 + x + 1: powers of the primitive element and their logs.
struct Gf16 {
    // Holds two periods of the powers, so the sum of two logs, at most 28, indexes it without a
    // modulo.
    std::array<std::uint8_t, 30> exp{};
    std::array<std::uint8_t, 16> log{};
    constexpr Gf16() {
        unsigned v = 1;
        for (int i = 0; i < 15; ++i) {
            exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
            exp[static_cast<std::size_t>(i + 15)] = static_cast<std::uint8_t>(v);
            log[v] = static_cast<std::uint8_t>(i);
            v <<= 1;
            // Reduces by the field polynomial when x^4 appears: 8 doubles to 16, and 16 ^ 19 gives
            // 3.
            if (v & 0x10) v ^= 0x13;
        }
    }
    constexpr std::uint8_t mul(unsigned a, unsigned b) const {
        return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]];
    }
    // b must not be 0, which has no log. The added 15 keeps the difference of logs from going
    // negative.
    constexpr std::uint8_t div(unsigned a, unsigned b) const {
        return a == 0 ? 0 : exp[(log[a] + 15u - log[b]) % 15u];
    }
};
constexpr Gf16 kGf;

constexpr int kFormatBits = 15;
constexpr int kFormatSyndromes = 6;  // designed distance 7: 3 errors
constexpr int kFormatMaxErrors = 3;

constexpr std::uint32_t kVersionGenerator = 0x1F25;
constexpr int kVersionMaxWrong = 2;

// Remainder of value * x^12 divided by the version generator.
constexpr std::uint32_t versionWord(std::uint32_t version) {
    // For version 7, r starts as 0x7000, one subtraction leaves 0xC94, and the word becomes
    // 0x7C94.
    std::uint32_t r = version << 12;
    for (int bit = 17; bit >= 12; --bit)
        if (r & (1u << bit)) r ^= kVersionGenerator << (bit - 12);
    return version << 12 | r;
}

struct ModelRead {
    int decoded = 0;
    std::uint16_t value = 0;
    bool all() const { return decoded == 3; }
};

// The three words under one model's mask: how many decode, and the value
// taken (word 3 when it decoded with another, else word 1).
ModelRead decodeWords(const std::array<std::uint16_t, 3>& words, std::uint16_t mask) {
    std::array<std::uint16_t, 3> w{};
    std::array<bool, 3> ok{};
    ModelRead r;
    for (std::size_t i = 0; i < 3; ++i) {
        w[i] = static_cast<std::uint16_t>((words[i] ^ mask) & 0x7FFF);
        ok[i] = CodeQrFormatBch(&w[i]) != 0;
        r.decoded += ok[i] ? 1 : 0;
    }
    // With two or more words decoded, either choice is a corrected word. With fewer, w[0] may be
    // uncorrected, so callers test the count first.
    r.value = ok[2] && (ok[0] || ok[1]) ? w[2] : w[0];
    return r;
}

}  // namespace

std::int32_t CodeQrFormatBch(std::uint16_t* word) {
    const unsigned w = *word & 0x7FFFu;
    std::array<std::uint8_t, kFormatSyndromes + 1> s{};
    bool clean = true;
    // Syndrome j is the word evaluated at a^j; all six vanish exactly for a code word.
    for (int j = 1; j <= kFormatSyndromes; ++j) {
        unsigned v = 0;
        for (int i = 0; i < kFormatBits; ++i)
            if (w >> i & 1u) v ^= kGf.exp[static_cast<std::size_t>(i * j % 15)];
        s[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(v);
        clean = clean && v == 0;
    }
    if (clean) return 1;

    // Berlekamp-Massey over the six syndromes.
    std::array<std::uint8_t, kFormatSyndromes + 1> c{1}, b{1}, t{};
    // length is the error count the locator c assumes; b and lastDiscrepancy date from before its
    // last growth, and shift counts the steps since.
    int length = 0, shift = 1;
    std::uint8_t lastDiscrepancy = 1;
    for (int n = 0; n < kFormatSyndromes; ++n) {
        unsigned d = s[static_cast<std::size_t>(n + 1)];
        for (int i = 1; i <= length; ++i) d ^= kGf.mul(c[static_cast<std::size_t>(i)], s[static_cast<std::size_t>(n + 1 - i)]);
        if (d == 0) {
            ++shift;
            continue;
        }
        const std::uint8_t scale = kGf.div(d, lastDiscrepancy);
        // c is changed next, but b may need its old value.
        t = c;
        for (int i = 0; i + shift <= kFormatSyndromes; ++i)
            c[static_cast<std::size_t>(i + shift)] ^= kGf.mul(scale, b[static_cast<std::size_t>(i)]);
        if (2 * length <= n) {
            length = n + 1 - length;
            b = t;
            lastDiscrepancy = static_cast<std::uint8_t>(d);
            shift = 1;
        } else {
            ++shift;
        }
    }
    if (length < 1 || length > kFormatMaxErrors) return 0;

    // Chien search: position i is in error when the locator vanishes at a^-i.
    unsigned flips = 0;
    int roots = 0;
    for (int i = 0; i < kFormatBits; ++i) {
        unsigned v = 0;
        // For a single error at bit 3 the locator is 1 + a^3 x; at i = 3 the inverse is 12, a^15 =
        // 1 cancels the constant term, and bit 3 is flipped.
        const int inverse = (15 - i) % 15;
        for (int k = 0; k <= length; ++k)
            v ^= kGf.mul(c[static_cast<std::size_t>(k)], kGf.exp[static_cast<std::size_t>(inverse * k % 15)]);
        if (v == 0) {
            flips |= 1u << i;
            ++roots;
        }
    }
    // A locator with fewer roots than its degree matches no correctable pattern, so the word stays
    // unchanged.
    if (roots != length) return 0;
    *word = static_cast<std::uint16_t>(w ^ flips);
    return 1;
}

bool CodeQrFormatFromWords(std::uint16_t word1, std::uint16_t word2, std::uint16_t word3) {
    const std::array<std::uint16_t, 3> words{word1, word2, word3};
    std::uint16_t value = 0;
    const ModelRead model1 = decodeWords(words, kQrModel1FormatMask);
    if (model1.decoded >= 2) {
        QrDecodeState.model = 1;
        value = model1.value;
        const ModelRead model2 = decodeWords(words, kQrModel2FormatMask);
        // Once Model 1 has two words, Model 2 replaces it only if all three decode under its mask.
        if (model2.all()) {
            QrDecodeState.model = 2;
            value = model2.value;
        }
    } else {
        const ModelRead model2 = decodeWords(words, kQrModel2FormatMask);
        if (model2.decoded < 2) return false;
        QrDecodeState.model = 2;
        value = model2.value;
    }
    // The top five bits carry the data, the low ten are check bits: a value starting 01 101 gives
    // level 1, mask 5.
    QrDecodeState.level = static_cast<std::uint8_t>(value >> 13 & 3);
    QrDecodeState.mask = static_cast<std::uint8_t>(value >> 10 & 7);
    return true;
}

std::uint32_t QrVersionInfoWord(int version) {
    return version >= 7 && version <= 40 ? versionWord(static_cast<std::uint32_t>(version)) : 0;
}

int QrMatchVersionInfo(std::uint32_t block1, std::uint32_t block2) {
    for (int v = 7; v <= 40; ++v)
        if (QrVersionInfoWord(v) == block1 || QrVersionInfoWord(v) == block2) return v;
    int best = 0, fewest = 18;
    for (int v = 7; v <= 40; ++v) {
        const std::uint32_t entry = QrVersionInfoWord(v);
        // Each entry counts by its better block, so one badly damaged block does no harm: 9 and 1
        // wrong bits count as 1.
        const int wrong = std::min(std::popcount((entry ^ block1) & 0x3FFFFu), std::popcount((entry ^ block2) & 0x3FFFFu));
        if (wrong < fewest) {
            fewest = wrong;
            best = v;
        }
    }
    return fewest <= kVersionMaxWrong ? best : 0;
}

}  // namespace qdx
