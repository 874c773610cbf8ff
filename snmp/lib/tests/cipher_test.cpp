// The payload cipher: the transform's rules (the same both ways, the key
// cut or repeated to 5 bytes, the default key, type 1 only), each register's
// full period, frozen vectors, agreement with a model written separately in
// Python, and calls on two threads at once.
#include "snmp_test_support.h"

#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpSettings.h"

#include "tvr/platform/testing/peer_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tvr::snmp::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace st = tvr::snmp::settings;

tvr_buffer keyOf(const std::string& k) {
    tvr_buffer b;
    b.write(reinterpret_cast<const BYTE*>(k.data()), 0, static_cast<int>(k.size()));
    return b;
}
tvr_buffer keyOf(const Bytes& k) {
    tvr_buffer b;
    b.write(k.data(), 0, static_cast<int>(k.size()));
    return b;
}

Bytes cipher(const Bytes& text, const tvr_buffer& key) {
    auto out = tvr_CompressEncrypt::encrypt(text.data(), static_cast<int>(text.size()), key, 1);
    return Bytes(out->toByteArray(), out->toByteArray() + out->getLength());
}

Bytes textOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SnmpCipher, TransformRules) {
    const Bytes text = textOf("public SNMP packet \x01\x02\xFF");
    const tvr_buffer key = keyOf(std::string("k3y!x"));
    const Bytes once = cipher(text, key);
    EXPECT_EQ(once.size(), text.size());
    EXPECT_NE(once, text);
    // Decrypt is the same transform, and the keystream restarts per call.
    auto back = tvr_CompressEncrypt::decrypt(once.data(), static_cast<int>(once.size()), key, 1);
    EXPECT_EQ(Bytes(back->toByteArray(), back->toByteArray() + back->getLength()), text);
    EXPECT_EQ(cipher(text, key), once);

    struct Same {
        std::string a, b;
    };
    const Same sameKeys[] = {
        {"", st::kCipherDefaultKey},   // empty key: the default key
        {"ab", "ababa"},               // repeated to five bytes
        {"abcdefg", "abcde"},          // cut to five bytes
        {"x", "xxxxx"},
    };
    for (const Same& s : sameKeys) EXPECT_EQ(cipher(text, keyOf(s.a)), cipher(text, keyOf(s.b))) << s.a;
    EXPECT_NE(cipher(text, keyOf(std::string("abcde"))), cipher(text, keyOf(std::string("abcdf"))));
    // A 100-byte key is its first five bytes.
    EXPECT_EQ(cipher(text, keyOf(std::string(100, 'q'))), cipher(text, keyOf(std::string("qqqqq"))));

    // Type 1 only; other types give nothing and change nothing.
    for (int type : {0, 2, -1})
        EXPECT_EQ(tvr_CompressEncrypt::encrypt(text.data(), static_cast<int>(text.size()), key, type), nullptr);
    Bytes copy = text;
    EXPECT_FALSE(tvr_CompressEncrypt::transformInPlace(copy.data(), static_cast<int>(copy.size()), key, 2));
    EXPECT_EQ(copy, text);
    // Empty and negative lengths give an empty buffer.
    EXPECT_EQ(tvr_CompressEncrypt::encrypt(text.data(), 0, key, 1)->getLength(), 0);
    EXPECT_EQ(tvr_CompressEncrypt::encrypt(text.data(), -5, key, 1)->getLength(), 0);
    EXPECT_EQ(tvr_CompressEncrypt::encrypt(nullptr, 0, key, 1)->getLength(), 0);
}

TEST(SnmpCipher, KeySeedsTheRegistersAndZeroPartsTakeTheirFills) {
    const BYTE key[] = {0xB5, 0x3C, 0xE7, 0x42, 0x9D};
    const auto r = tvr_CompressEncrypt::LFSRsetKey(key, 5);
    EXPECT_EQ(r.a, (0xB5u << 11) | (0x3Cu << 3) | (0xE7u >> 5));
    EXPECT_EQ(r.b, ((0xE7u & 0x1F) << 8) | 0x42u);
    EXPECT_EQ(r.c, 0x9Du >> 1);
    const BYTE zeros[] = {0, 0, 0, 0, 1};  // the low bit of the last byte is not used
    const auto z = tvr_CompressEncrypt::LFSRsetKey(zeros, 5);
    EXPECT_EQ(z.a, st::kCipherFillA);
    EXPECT_EQ(z.b, st::kCipherFillB);
    EXPECT_EQ(z.c, st::kCipherFillC);
}

// Each register run alone under the shared constants returns to its start
// after exactly 2^n - 1 steps: the feedback is a maximal-length polynomial.
TEST(SnmpCipher, EachRegisterHasTheFullPeriod) {
    struct Reg {
        int width;
        std::uint32_t mask, rot1, rot0, fill;
    };
    const Reg regs[] = {
        {19, st::kCipherMaskA, st::kCipherRot1A, st::kCipherRot0A, st::kCipherFillA},
        {13, st::kCipherMaskB, st::kCipherRot1B, st::kCipherRot0B, st::kCipherFillB},
        {7, st::kCipherMaskC, st::kCipherRot1C, st::kCipherRot0C, st::kCipherFillC},
    };
    for (const Reg& g : regs) {
        EXPECT_EQ(g.rot1, 1u << (g.width - 1));
        EXPECT_EQ(g.rot0, g.rot1 - 1);
        std::uint32_t r = g.fill;
        std::uint64_t steps = 0;
        do {
            r = (r & 1) ? ((r ^ g.mask) >> 1) | g.rot1 : (r >> 1) & g.rot0;
            ASSERT_LT(r, 1u << g.width);
            ++steps;
        } while (r != g.fill && steps <= (1u << g.width));
        EXPECT_EQ(steps, (1u << g.width) - 1) << g.width;
    }
}

TEST(SnmpCipher, FrozenVectors) {
    // Our constants have no published vectors; these freeze the transform
    // (and agree with the Python model below).
    struct Vector {
        std::string key;
        Bytes text;
        std::string cipherHex;
    };
    const Vector vectors[] = {
        {"", textOf("BLOMF"), "595899A855"},
        {"public", Bytes(8, 0), "1DE481917911C17E"},
        {"QZVK", textOf("rovame"), "885E6CB4BC5D"},
        {"\x01\x02", {0x30, 0x26, 0x02, 0x01, 0x00}, "6D2F1D26DE"},
    };
    for (const Vector& v : vectors) EXPECT_EQ(hex(cipher(v.text, keyOf(v.key)), ""), v.cipherHex) << v.key;
}

// A second, independent model of the cipher in Python agrees on 1000
// random keys and texts.
TEST(SnmpCipher, AgreesWithTheModel) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        if (std::getenv("CI") != nullptr) FAIL() << "python3 is missing";
        GTEST_SKIP() << "python3 is missing";
    }
    TempDir dir("snmp-cipher");
    const auto input = dir.path() / "pairs.txt";
    std::mt19937 random(20261215);
    std::vector<Bytes> keys, texts;
    {
        std::ofstream out(input);
        for (int i = 0; i < 1000; ++i) {
            Bytes key(random() % 12), text(random() % 64);
            for (auto& b : key) b = static_cast<std::uint8_t>(random());
            for (auto& b : text) b = static_cast<std::uint8_t>(random());
            out << (key.empty() ? "-" : hex(key, "")) << " " << (text.empty() ? "-" : hex(text, "")) << "\n";
            keys.push_back(key);
            texts.push_back(text);
        }
    }
    auto number = [](std::uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", v);
        return std::string(b);
    };
    tvr::plat::testing::PeerProcess model(
        "/usr/bin/python3",
        {SNMP_TESTS_DIR "/cipher_model.py", number(st::kCipherMaskA), number(st::kCipherMaskB),
         number(st::kCipherMaskC), number(st::kCipherFillA), number(st::kCipherFillB), number(st::kCipherFillC),
         st::kCipherDefaultKey, input.string()});
    ASSERT_TRUE(model.started());
    std::istringstream lines(model.readAll(60000));
    ASSERT_EQ(model.wait(), 0);
    std::string line;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        const Bytes ours = cipher(texts[i], keyOf(keys[i]));
        std::string expected = line;
        for (auto& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(ours.empty() ? "-" : hex(ours, ""), expected) << "pair " << i;
    }
}

// The registers live in each call: two threads at once give the bytes that
// calls one after another give.
TEST(SnmpCipher, TwoThreadsAtOnceGiveTheSequentialBytes) {
    std::mt19937 random(7);
    std::vector<Bytes> texts(400);
    for (auto& t : texts) {
        t.resize(1 + random() % 200);
        for (auto& b : t) b = static_cast<std::uint8_t>(random());
    }
    const tvr_buffer keyA = keyOf(std::string("alpha")), keyB = keyOf(std::string("beta!"));
    std::vector<Bytes> expectA, expectB;
    for (const Bytes& t : texts) {
        expectA.push_back(cipher(t, keyA));
        expectB.push_back(cipher(t, keyB));
    }
    std::vector<Bytes> gotA(texts.size()), gotB(texts.size());
    std::thread a([&] {
        for (int round = 0; round < 5; ++round)
            for (std::size_t i = 0; i < texts.size(); ++i) gotA[i] = cipher(texts[i], keyA);
    });
    std::thread b([&] {
        for (int round = 0; round < 5; ++round)
            for (std::size_t i = 0; i < texts.size(); ++i) gotB[i] = cipher(texts[i], keyB);
    });
    a.join();
    b.join();
    EXPECT_EQ(gotA, expectA);
    EXPECT_EQ(gotB, expectB);
}

}  // namespace
}  // namespace tvr::snmp::test
