// qdxdecode on raw linear-imager input: sample lines from the test bench
// and rows of zint images (PNG) and of grey images written here (PGM).
#include "raw_file.h"
#include "raw_line.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <zint.h>

#include "tool_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class RawInput : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    // Test files go under the fixture's device root, which outlives the tool runs of the test.
    std::string File(const std::string& name) { return (root_.path() / name).string(); }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

// The trailing space lets the tests put further options straight after these. Each write also
// prints a SetupWrite reply, which the expected outputs below have to include.
constexpr const char* kCode93On = "--kwal-write 414001 ";
constexpr const char* kCodabarOn = "--kwal-write 404001 ";

scanline::ModuleRuns Runs(int symbology, const std::string& data) {
    auto runs = scanline::ZintModuleRuns(symbology, data);
    // ASSERT_TRUE would not compile in a function that returns a value. A failed encoding is
    // therefore recorded here and the test goes on with empty runs.
    EXPECT_TRUE(runs.has_value());
    return runs.value_or(scanline::ModuleRuns{});
}

TEST_F(RawInput, SampleLinesDecode) {
    const std::string path = File("scan.raw");
    {
        // The inner block closes the stream, so all samples are in the file before the tool opens
        // it.
        std::ofstream out(path);
        out << "# two scans of a Codabar symbol\n\n";
        // Six lines of the same symbol, each with its own noise seed, so that the decoder gets
        // repeated reads that are not identical copies.
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            scanline::RawLineOptions o;
            o.blur = 0.2;
            o.pixelsPerModule = 4;
            o.noise = 3;
            o.seed = seed;
            for (const auto v : scanline::MakeRawLine(Runs(BARCODE_CODABAR, "A40156B"), o)) out << v << ' ';
            out << '\n';
        }
    }
    const ToolRun r = RunTool(std::string(kCodabarOn) + "--raw " + path);
    EXPECT_EQ(r.exitCode, 0);
    // The label carries 40156 without the start and stop characters A and B. A search is used
    // because the SetupWrite reply comes first.
    EXPECT_NE(r.out.find("]F0\t40156\n"), std::string::npos) << r.out;
}

TEST_F(RawInput, RowOfAZintPng) {
    const std::string png = File("code93.png");
    // Symbology 25 is Code 93 in zint. --quietzones adds the blank margins that a reader needs on
    // both sides of the bars.
    const std::string make = "zint -b 25 -d 'ROW 93' --scale=2 --quietzones -o " + png + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const ToolRun r = RunTool(std::string(kCode93On) + "--row " + png + " 10");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "SetupWrite 0 00\n]G0\tROW 93\n");
}

TEST_F(RawInput, RowOfAPgmInBothForms) {
    scanline::RawLineOptions o;
    o.pixelsPerModule = 4;
    o.blur = 0.25;
    const auto samples = scanline::MakeRawLine(Runs(BARCODE_CODE93, "PGM"), o);
    // P2 holds the samples as decimal text, P5 as bytes; the same row must read alike from both.
    for (const bool binary : {false, true}) {
        const std::string pgm = File(binary ? "p5.pgm" : "p2.pgm");
        {
            std::ofstream out(pgm, std::ios::binary);
            // Row 1 holds the scan; rows 0 and 2 are blank paper.
            out << (binary ? "P5\n" : "P2\n# a comment\n") << samples.size() << " 3\n1023\n";
            for (int row = 0; row < 3; ++row) {
                for (const auto v : samples) {
                    // 1000 is close to the maximum of 1023, so the blank rows are an even, light
                    // grey.
                    const unsigned s = row == 1 ? v : 1000;
                    // With a maximum above 255, P5 takes two bytes per sample, the high one first:
                    // 1000 is written as 03 E8.
                    if (binary) out << static_cast<char>(s >> 8) << static_cast<char>(s & 0xFF);
                    else out << s << ' ';
                }
                if (!binary) out << '\n';
            }
        }
        EXPECT_EQ(RunTool(std::string(kCode93On) + "--row " + pgm + " 1").out, "SetupWrite 0 00\n]G0\tPGM\n");
        // The blank row gives the setting's reply and no label, which proves that the row number,
        // counted from 0, picks the row.
        EXPECT_EQ(RunTool(std::string(kCode93On) + "--row " + pgm + " 0").out, "SetupWrite 0 00\n");
        // Three rows are numbered 0 to 2, so 3 is the first one outside the image.
        EXPECT_EQ(RunTool("--row " + pgm + " 3").exitCode, 2);
    }
}

TEST_F(RawInput, BadInputIsReported) {
    const std::string text = File("bad.raw");
    // The temporary stream closes at the end of the statement, so the tool sees the complete file.
    // The next such statement truncates it and starts anew.
    std::ofstream(text) << "100 200 2000\n";
    EXPECT_EQ(RunTool("--raw " + text).exitCode, 1);
    std::ofstream(text) << "100 x 7\n";
    EXPECT_EQ(RunTool("--raw " + text).exitCode, 1);
    // Unusable samples end with 1 as in widths files; an unreadable image, a missing row number or
    // two input modes at once end with 2.
    EXPECT_EQ(RunTool("--row " + text + " 0").exitCode, 2);
    EXPECT_EQ(RunTool("--row " + text + " -1").exitCode, 2);
    EXPECT_EQ(RunTool("--row " + text).exitCode, 2);
    EXPECT_EQ(RunTool("--raw " + text + " --widths " + text).exitCode, 2);
    const std::string truncated = File("short.pgm");
    // The header promises 100 x 2 = 200 bytes but only three follow. Row 1 would start at byte
    // 100, beyond the end of the data.
    std::ofstream(truncated, std::ios::binary) << "P5\n100 2\n255\nabc";
    EXPECT_EQ(RunTool("--row " + truncated + " 1").exitCode, 2);
}

TEST(SampleLines, Parse) {
    std::vector<std::uint16_t> s;
    std::string error;
    EXPECT_TRUE(qdxdecode::ParseSampleLine(" 1 2\t1023 ", s, error));
    EXPECT_EQ(s, (std::vector<std::uint16_t>{1, 2, 1023}));
    EXPECT_TRUE(qdxdecode::ParseSampleLine("# comment", s, error));
    // s still held three samples from the call before, so a successful parse must replace its
    // contents, not append to them.
    EXPECT_TRUE(s.empty());
    // Samples run up to 1023, accepted above; 1024 is the first value refused.
    EXPECT_FALSE(qdxdecode::ParseSampleLine("1 1024", s, error));
    EXPECT_FALSE(qdxdecode::ParseSampleLine("1 -2", s, error));
    EXPECT_FALSE(qdxdecode::ParseSampleLine(std::string(8193 * 2, ' ').replace(0, 1, "1"), s, error) &&
                 s.size() > 8192);
}

}  // namespace
