// QR Code symbols of qrencode and zint read from their printed module
// matrices: every version 1 to 14 at every level, every mask, the modes,
// the departures from the plain message, damage to the format and version
// information and random matrices; ZXingReader reads the same symbols.
#include "dtm_peers.h"

#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_blocks.h"
#include "twod/qr_format.h"
#include "twod/qr_grid.h"
#include "twod/qr_placement.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

void LoadQr(const ModuleGrid& symbol) {
    ModuleMatrixClear();
    for (int r = 0; r < symbol.rows; ++r)
        for (int c = 0; c < symbol.columns; ++c) ModuleMatrixSet(r, c, symbol.at(r, c) ? 0 : 1);
    QrMatrixSide = symbol.rows;
}

struct GridRead {
    bool ok = false;
    std::string bytes;
    char modifier = 0;
};
GridRead DecodeQr(const ModuleGrid& symbol) {
    LoadQr(symbol);
    std::vector<std::uint8_t> area(2000);
    Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
    ResetModuleMatrixRefusedCalls();
    GridRead r;
    r.ok = CodeQrDecodeGrid() == 1;
    EXPECT_EQ(r.ok, Decode2DSuccess == 1);
    EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u);
    r.bytes.assign(reinterpret_cast<char*>(area.data()), Message2D.length);
    r.modifier = Message2D.aimModifier;
    Message2DStart(nullptr, 0);
    return r;
}

ModuleGrid Printed(const std::string& command, const ScratchDir& dir, const std::string& input) {
    const PeerRun run = RunPeer(command + " < '" + dir.file("input", input) + "'");
    ModuleGrid grid;
    std::string error;
    EXPECT_TRUE(testbench::ParseQrSymbolText(run.out, grid, error)) << command << ": " << error;
    return grid;
}

ZxingRead ZxingQr(const std::string& png) { return ZxingReads(png, "QRCode"); }

TEST(QrPlacement, DataModulesOfEveryVersion) {
    const int totals[] = {26, 44, 70, 100, 134, 172, 196, 242, 292, 346, 404, 466, 532, 581};
    std::vector<std::uint8_t> out(kQrModel2Buffer);
    for (int v = 1; v <= 14; ++v) {
        const int n = QrSideOfVersion(v);
        QrMarkFunctionModules(v);
        const int remainder = v == 1 ? 0 : v <= 6 ? 7 : v <= 13 ? 0 : 3;
        EXPECT_EQ(QrPlaceModel2(n, out), 8 * totals[v - 1] + remainder) << "version " << v;
        EXPECT_EQ(QrModel2Blocks(v, 0)->totalCodewords, totals[v - 1]);
        // Model 1: codeword 0 holds four bits, all others eight.
        const int model1 = QrModel1Blocks(v, 0)->totalCodewords;
        EXPECT_EQ(QrPlaceModel1(n, out), 4 + 8 * (model1 - 1)) << "Model 1 version " << v;
    }
    EXPECT_EQ(QrIsFunctionModule(176, 176), 0);  // version 40 marks its last pattern inside the map
    QrMarkFunctionModules(40);
    EXPECT_EQ(QrIsFunctionModule(170 + 2, 170 + 2), 1);
    EXPECT_EQ(QrIsFunctionModule(-1, 3), 0);
}

TEST(QrGrid, QrencodeEveryVersionLevelAndMode) {
    REQUIRE_PEER("qrencode");
    ScratchDir dir;
    struct Input {
        const char* flags;
        std::string text;
    };
    const Input inputs[] = {
        {"", "01234567890123456"},
        {"", "A $%*+-./:"},
        {"-8", "~\xc3\xbc b"},
        {"-k", "\x93\xfa\x96\x7b"},  // Kanji, given in Shift JIS
        {"", "a12345678901234567890XYZXYZXYZ"},  // too long for the smaller versions
    };
    for (int v = 1; v <= 14; ++v) {
        for (const char* level : {"L", "M", "Q", "H"}) {
            for (const Input& in : inputs) {
                const std::string command = std::string("qrencode -t ASCII -m 0 -v ") + std::to_string(v) + " -l " + level +
                                            " " + in.flags + " -o -";
                const ModuleGrid grid = Printed(command, dir, in.text);
                if (::testing::Test::HasFailure()) return;
                ASSERT_GE(grid.rows, QrSideOfVersion(v)) << command;
                if (in.text.size() < 20) {
                    ASSERT_EQ(grid.rows, QrSideOfVersion(v)) << command;
                }
                const GridRead r = DecodeQr(grid);
                EXPECT_TRUE(r.ok) << command << " " << in.text;
                EXPECT_EQ(r.bytes, in.text) << command;
                EXPECT_EQ(r.modifier, 0) << command;
            }
        }
    }
}

TEST(QrGrid, ZintEveryMaskAndLevel) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const int levelBits[] = {1, 0, 3, 2};  // --secure 1 to 4: L, M, Q, H
    for (int mask = 0; mask <= 7; ++mask) {
        for (int secure = 1; secure <= 4; ++secure) {
            for (int vers : {1, 7}) {
                const std::string command = "zint -b 58 --dump --mask=" + std::to_string(mask) +
                                            " --secure=" + std::to_string(secure) + " --vers=" + std::to_string(vers) + " -i -";
                const std::string text = "mask " + std::to_string(mask);
                const GridRead r = DecodeQr(Printed(command, dir, text));
                EXPECT_TRUE(r.ok) << command;
                EXPECT_EQ(r.bytes, text) << command;
                EXPECT_EQ(QrDecodeState.mask, mask) << command;
                EXPECT_EQ(QrDecodeState.level, levelBits[secure - 1]) << command;
                EXPECT_EQ(QrDecodeState.model, 2);
            }
        }
    }
}

// Symbols whose message is more than plain text, as generator command,
// the bytes expected and the AIM modifier; ZXingReader reads the same.
TEST(QrGrid, DeparturesFromThePlainMessage) {
    REQUIRE_PEER("zint");
    REQUIRE_PEER("ZXingReader");
    ScratchDir dir;
    struct Fixture {
        std::string flags;
        std::string input;
        std::string bytes;
        char modifier;
    };
    const Fixture fixtures[] = {
        {"--gs1", "[01]09501101530003", "0109501101530003", '3'},
        {"--gs1", "[01]09501101530003[10]AB-12[21]x", "010950110153000310AB-12\x1d" "21x", '3'},
        {"--eci=26", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0},
        {"--structapp=1,2", "part one", "part one", 0},
        {"", "\xe6\x97\xa5\xe6\x9c\xac", "\x93\xfa\x96\x7b", 0},  // zint's Kanji mode, Shift JIS out
    };
    for (const Fixture& f : fixtures) {
        const std::string command = "zint -b 58 " + f.flags + " -i - ";
        const GridRead r = DecodeQr(Printed(command + "--dump", dir, f.input));
        EXPECT_TRUE(r.ok) << command;
        EXPECT_EQ(r.bytes, f.bytes) << command;
        EXPECT_EQ(r.modifier, f.modifier) << command;
        const std::string png = dir.path("departure.png");
        RunPeer(command + "-o '" + png + "' < '" + dir.file("input", f.input) + "'");
        const ZxingRead z = ZxingQr(png);
        EXPECT_EQ(z.bytes, f.bytes) << command;
        EXPECT_EQ(z.identifier, std::string("]Q") + (f.modifier ? f.modifier : '1')) << command;
    }
}

TEST(QrGrid, ZxingReadsTheTextOfTheSameSymbols) {
    REQUIRE_PEER("qrencode");
    REQUIRE_PEER("ZXingReader");
    ScratchDir dir;
    for (int v : {1, 4, 7, 10, 14}) {
        const std::string text = "cross check " + std::to_string(v);
        const std::string flags = " -v " + std::to_string(v) + " -l Q ";
        const GridRead r = DecodeQr(Printed("qrencode -t ASCII -m 0 -o -" + flags, dir, text));
        const std::string png = dir.path("cross.png");
        RunPeer("qrencode -s 4 -m 4 -o '" + png + "'" + flags + "< '" + dir.file("input", text) + "'");
        EXPECT_EQ(r.bytes, text);
        EXPECT_EQ(ZxingQr(png).bytes, r.bytes) << v;
    }
}

void Flip(ModuleGrid& g, int r, int c) {
    auto& m = g.dark[static_cast<std::size_t>(r * g.columns + c)];
    m = m ? 0 : 1;
}

TEST(QrGrid, DamagedFormatAndVersionInformation) {
    REQUIRE_PEER("qrencode");
    ScratchDir dir;
    const ModuleGrid v2 = Printed("qrencode -t ASCII -m 0 -v 2 -l M -o -", dir, "format damage");
    const int n = v2.rows;
    // Three wrong bits in each half beside the finders: still read.
    ModuleGrid g = v2;
    for (int i = 0; i < 3; ++i) {
        Flip(g, n - 1 - i, 8);
        Flip(g, 8, n - 1 - i);
    }
    EXPECT_TRUE(DecodeQr(g).ok);
    // Four in each: words 1 and 2 fail although the top-left copy is intact.
    Flip(g, n - 4, 8);
    Flip(g, 8, n - 4);
    EXPECT_FALSE(DecodeQr(g).ok);

    const ModuleGrid v7 = Printed("qrencode -t ASCII -m 0 -v 7 -l L -o -", dir, "version damage");
    const int n7 = v7.rows;
    g = v7;
    Flip(g, 0, n7 - 11);
    Flip(g, 5, n7 - 9);  // two wrong bits in block 1
    const GridRead two = DecodeQr(g);
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(two.bytes, "version damage");
    g = v7;
    for (int i : {0, 2, 4}) {
        Flip(g, i, n7 - 10);
        Flip(g, n7 - 10, i);
    }
    EXPECT_FALSE(DecodeQr(g).ok) << "three wrong bits in each block";
    // Blocks that name version 15 on a version 7 side are refused.
    g = v7;
    const std::uint32_t v15 = QrVersionInfoWord(15);
    for (int i = 0; i <= 5; ++i) {
        for (int k = 0; k <= 2; ++k) {
            g.dark[static_cast<std::size_t>(i * n7 + n7 - 11 + k)] = v15 >> (3 * i + k) & 1;
            g.dark[static_cast<std::size_t>((n7 - 11 + k) * n7 + i)] = v15 >> (3 * i + k) & 1;
        }
    }
    EXPECT_FALSE(DecodeQr(g).ok);
    // A side that is no version.
    g = v7;
    g.rows = g.columns = 44;
    g.dark.resize(44 * 44);
    EXPECT_FALSE(DecodeQr(g).ok);
}

TEST(QrGrid, DamageUpToTheCapacityAndBeyond) {
    REQUIRE_PEER("qrencode");
    ScratchDir dir;
    // Version 1-H: 9 data and 17 error-correction codewords, t = 8. Rows
    // 9 .. 20 of the column pairs from the right hold three codewords of
    // four rows each: one module in each of rows 10, 14 and 18 of the
    // pairs' right columns 20, 18 and 16 lies in nine different codewords.
    const ModuleGrid clean = Printed("qrencode -t ASCII -m 0 -v 1 -l H -o -", dir, "cap");
    ASSERT_EQ(clean.rows, 21);
    ModuleGrid g = clean;
    int wrong = 0;
    for (int c : {20, 18, 16}) {
        for (int r : {10, 14, 18}) {
            Flip(g, r, c);
            if (++wrong == 8) {
                const GridRead at = DecodeQr(g);
                EXPECT_TRUE(at.ok) << "t codewords wrong";
                EXPECT_EQ(at.bytes, "cap");
            }
        }
    }
    EXPECT_FALSE(DecodeQr(g).ok) << "t + 1 codewords wrong";
}

TEST(QrGrid, RandomMatricesGiveNoLabelOrACorrectOne) {
    std::mt19937 rng(1828);
    ModuleGrid g;
    for (int round = 0; round < 3000; ++round) {
        const int v = 1 + static_cast<int>(rng() % 14);
        g.rows = g.columns = QrSideOfVersion(v) + (round % 50 == 0 ? 1 : 0);
        g.dark.assign(static_cast<std::size_t>(g.rows * g.rows), 0);
        for (auto& m : g.dark) m = static_cast<std::uint8_t>(rng() & 1);
        const GridRead r = DecodeQr(g);
        if (r.ok) {
            EXPECT_FALSE(r.bytes.empty());
        }
    }
}

}  // namespace
}  // namespace qdx::testing
