// --matrix dm: Data Matrix symbols as dmtxwrite and zint print them, and
// the KWAL items of the Data Matrix setup group as the exports answer them.
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include "tool_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The shell's own lookup decides: `command -v` exits with 0 when the program is on the PATH, so
// nothing of the peer itself is run.
bool PeerPresent(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives each test a directory for its symbol files and a device root for the tool. TearDown stops
// the platform server before root_ is destroyed with the fixture, so the root outlives the server.
class MatrixInput : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        for (const char* peer : {"dmtxwrite", "zint"}) {
            if (PeerPresent(peer)) continue;
            // With CI set a missing generator fails the test, so that a build machine can't pass
            // by skipping; elsewhere it is a skip. Both macros return from SetUp, before dir_ is
            // set.
            if (std::getenv("CI")) FAIL() << peer << " is not installed";
            GTEST_SKIP() << peer << " is not installed";
        }
        // The process id keeps test processes running side by side apart. Tests of one process
        // reuse the name, one after the other, as TearDown removes the directory.
        dir_ = std::filesystem::temp_directory_path() / ("qdxdecode_matrix_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }
    // A file of the test holding what `command` prints for `input`.
    std::string printed(const std::string& command, const std::string& input) {
        // One input file serves every call: std::system waits for the command, so its text is used
        // up before the next call overwrites it.
        const auto in = dir_ / "input";
        std::ofstream(in, std::ios::binary) << input;
        const auto out = dir_ / ("matrix" + std::to_string(files_++));
        // The input's path is appended, so a command must end where a file name fits, as in "-i"
        // or "<". The exit status is dropped; a generator that failed shows up in the caller's
        // comparison of the tool's output.
        std::system((command + " " + in.string() + " > " + out.string() + " 2>/dev/null").c_str());
        return out.string();
    }
    std::string written(const std::string& text) {
        const auto out = dir_ / ("matrix" + std::to_string(files_++));
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path reaches the tool.
        std::ofstream(out, std::ios::binary) << text;
        return out.string();
    }

    std::filesystem::path dir_;
    // Counted up by both printed and written, so that several symbols of one test never share a
    // file name.
    int files_ = 0;
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(MatrixInput, GeneratorTextFormsDecode) {
    EXPECT_EQ(RunTool("--matrix dm " + printed("dmtxwrite -p", "dmtxwrite art")).out, "]d1\tdmtxwrite art\n");
    EXPECT_EQ(RunTool("--matrix dm " + printed("dmtxwrite -p -s 64x64", "regions")).out, "]d1\tregions\n");
    EXPECT_EQ(RunTool("--matrix dm " + printed("zint -b 71 --dump -i", "zint dump")).out, "]d1\tzint dump\n");
    // The brackets mark the application identifier for zint and are not part of the message; GS1
    // data shows in the modifier, ]d2 instead of ]d1.
    EXPECT_EQ(RunTool("--matrix dm " + printed("zint -b 71 --square --gs1 --dump -i", "[01]09501101530003")).out,
              "]d2\t0109501101530003\n");
    // The 10 x 10 example as rows of 0 and 1.
    const std::string rows = "1010101010\n1100101101\n1100000100\n1100011101\n1100001000\n"
                             "1000001111\n1110110000\n1111011001\n1001110100\n1111111111\n";
    EXPECT_EQ(RunTool("--matrix dm " + written(rows)).out, "]d1\t123456\n");
    const ToolRun json = RunTool("--json --matrix dm " + written(rows));
    EXPECT_NE(json.out.find("\"symbology\":40,"), std::string::npos) << json.out;
    // The length of 9 equals the three characters of "]d1" plus the six digits.
    EXPECT_NE(json.out.find("\"kind\":1,\"length\":9,\"aim\":\"]d1\",\"data\":\"123456\""), std::string::npos)
        << json.out;
}

TEST_F(MatrixInput, RefusedSymbolsAndBadFiles) {
    // A well-formed symbol that is not read exits with 0 and prints "no label". An empty file
    // exits with 1 and prints nothing, so a generator that failed can't pass for a refused symbol.
    const ToolRun rectangle = RunTool("--matrix dm " + printed("dmtxwrite -p -s 8x18", "AB"));
    EXPECT_EQ(rectangle.exitCode, 0);
    EXPECT_EQ(rectangle.out, "no label\n");
    EXPECT_EQ(RunTool("--matrix dm " + printed("dmtxwrite -p -s 144x144", "AB")).out, "no label\n");
    // No text at all, words, nine empty lines, and nine rows of two modules.
    for (const std::string& text : {std::string(), std::string("hello\nworld\n"), std::string(9, '\n'),
                                    std::string("10\n01\n10\n01\n10\n01\n10\n01\n10\n")}) {
        const ToolRun r = RunTool("--matrix dm " + written(text));
        EXPECT_EQ(r.exitCode, 1) << text;
        EXPECT_EQ(r.out, "") << text;
    }
    EXPECT_EQ(RunTool("--matrix dm " + (dir_ / "missing").string()).exitCode, 1);
    // The file is readable here; the unknown matrix kind alone gives exit code 2, apart from the 1
    // of a bad file.
    EXPECT_EQ(RunTool("--matrix pdf " + written("1\n")).exitCode, 2);
}

// The Data Matrix group 0x54: the enable, the items that only take 0, the
// identifier string, and statuses 131 (outside the rule) and 130 (no such
// function).
TEST_F(MatrixInput, DataMatrixSetupGroup) {
    // The options run in the order given, so a read shows the writes before it. String items carry
    // a two-byte length: 54C0 0003 444D58 stores "DMX". 54C0 0005 is followed by four bytes only
    // and answers with 1 in the first field, while 54C0 0000 stores an empty string.
    const ToolRun r = RunTool(
        "--kwal-read 5440 --kwal-read 5453 --kwal-read 5490 --kwal-read 5491 --kwal-read 5492 --kwal-read 54C0 "
        "--kwal-write 544000 --kwal-read 5440 --kwal-write 544002 --kwal-write 545301 --kwal-write 545300 "
        "--kwal-write 54900001 --kwal-write 54910000 --kwal-write 54920100 --kwal-write 54C00003444D58 "
        "--kwal-read 54C0 --kwal-write 54C0000541424344 --kwal-write 54C00000 --kwal-read 54C0 "
        "--kwal-write 544100");
    // A refused value still has 0 in the first field; the status leads the second one in hex,
    // followed by the item: 835440 is 131 for 5440, and 825441 is 130 for 5441.
    EXPECT_EQ(r.out,
              "SetupRead 0 544001\nSetupRead 0 545300\nSetupRead 0 54900000\nSetupRead 0 54910000\n"
              "SetupRead 0 54920000\nSetupRead 0 54C000024430\n"
              "SetupWrite 0 00\nSetupRead 0 544000\nSetupWrite 0 835440\nSetupWrite 0 835453\nSetupWrite 0 00\n"
              "SetupWrite 0 835490\nSetupWrite 0 00\nSetupWrite 0 835492\nSetupWrite 0 00\n"
              "SetupRead 0 54C00003444D58\nSetupWrite 1 00\nSetupWrite 0 00\nSetupRead 0 54C00000\n"
              "SetupWrite 0 825441\n");
}

// --matrix qr: qrencode art, zint dump rows and rows of 0 and 1; the QR
// group 0x55 enables the symbology (off by default) and names it "D1".
TEST_F(MatrixInput, QrSymbolsAndTheQrSetupGroup) {
    // Checked here and not in SetUp, so that a missing qrencode leaves the other tests running.
    if (!PeerPresent("qrencode")) {
        if (std::getenv("CI")) FAIL() << "qrencode is not installed";
        GTEST_SKIP() << "qrencode is not installed";
    }
    const std::string art = printed("qrencode -t ASCII -m 0 -o - <", "qrencode art");
    EXPECT_EQ(RunTool("--matrix qr " + art).out, "no label\n") << "QR Code is off by default";
    EXPECT_EQ(RunTool("--kwal-read 5540 --kwal-read 55C0 --kwal-write 554001 --kwal-read 5540 --matrix qr " + art).out,
              "SetupRead 0 554000\nSetupRead 0 55C000024431\nSetupWrite 0 00\nSetupRead 0 554001\n]Q1\tqrencode art\n");
    // The last write before the symbol counts: enabled, then disabled, gives no label.
    EXPECT_EQ(RunTool("--kwal-write 554001 --kwal-write 554000 --matrix qr " + art).out,
              "SetupWrite 0 00\nSetupWrite 0 00\nno label\n");
    EXPECT_EQ(RunTool("--kwal-write 554001 --matrix qr " + printed("zint -b 58 --dump -i", "zint dump")).out,
              "SetupWrite 0 00\n]Q1\tzint dump\n");
    std::ifstream in(art);
    std::string rows;
    for (std::string line; std::getline(in, line);) {
        // qrencode draws a module two characters wide, so every second one of 42 gives the 21
        // modules of a row. A line that ends early is filled with light modules.
        for (std::size_t i = 0; i < 42; i += 2) rows += i < line.size() && line[i] == '#' ? '1' : '0';
        rows += '\n';
    }
    const ToolRun json = RunTool("--kwal-write 554001 --json --matrix qr " + written(rows));
    EXPECT_NE(json.out.find("\"symbology\":41,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"aim\":\"]Q1\",\"data\":\"qrencode art\""), std::string::npos) << json.out;
    const ToolRun bad = RunTool("--kwal-write 554001 --matrix qr " + written("1010\n0101\n"));
    EXPECT_EQ(bad.exitCode, 1);
    // 21 rows of 22 modules: square, but a side of no version.
    std::string wide;
    // A row is 21 digits and a newline, so steps of 22 land on row starts. Each row gains a light
    // module, and the row added below makes the symbol 22 by 22, between the sides 21 and 25 of
    // versions 1 and 2.
    for (std::size_t at = 0; at < rows.size(); at += 22) wide += rows.substr(at, 21) + "0\n";
    wide += std::string(22, '0') + "\n";
    EXPECT_EQ(RunTool("--kwal-write 554001 --matrix qr " + written(wide)).out, "SetupWrite 0 00\nno label\n");
}

// --matrix maxi: zint's dump rows; the Maxicode group 0x52 turns the
// symbology off, takes only 0 on its reserved items (131 for 1) and an
// identifier of at most four characters (131 for five).
TEST_F(MatrixInput, MaxicodeSymbolsAndTheMaxicodeSetupGroup) {
    const std::string mode2 = printed("zint -b 57 --mode=2 --primary=123456789840001 --dump -i", "ABC");
    // The primary message splits into postcode 123456789, country 840 and service class 001. The
    // tool prints the group separators between them as the four characters \x1D.
    EXPECT_EQ(RunTool("--matrix maxi " + mode2).out, "]U1\t123456789\\x1D840\\x1D001\\x1DABC\n");
    EXPECT_EQ(RunTool("--matrix maxi " + printed("zint -b 57 --mode=4 --dump -i", "Mode four")).out, "]U0\tMode four\n");
    // The five-character identifier carries a matching length, so its refusal comes from the limit
    // of four; "MAXI" then fits exactly. The symbology goes off last, so the symbol that read
    // above gives no label.
    const ToolRun r = RunTool(
        "--kwal-read 5240 --kwal-read 52C0 --kwal-write 525301 --kwal-write 52900001 --kwal-write 52C000054142434445 "
        "--kwal-write 52C000044D415849 --kwal-read 52C0 --kwal-write 524000 --matrix maxi " + mode2);
    EXPECT_EQ(r.out,
              "SetupRead 0 524001\nSetupRead 0 52C000025530\nSetupWrite 0 835253\nSetupWrite 0 835290\n"
              "SetupWrite 0 8352C0\nSetupWrite 0 00\nSetupRead 0 52C000044D415849\nSetupWrite 0 00\nno label\n");
    std::string shortRows;
    for (int r = 0; r < 33; ++r) shortRows += "55 55\n";
    // One row where 33 are needed, 33 empty rows, and 33 rows of two bytes, which hold 16 modules
    // and fall short of a row's width.
    for (const std::string& text : {std::string("00 00 00 00\n"), std::string(33, '\n'), shortRows}) {
        const ToolRun bad = RunTool("--matrix maxi " + written(text));
        EXPECT_EQ(bad.exitCode, 1) << text;
    }
}

}  // namespace
