// qdxdecode IMAGE...: grey frames from zint PNGs and PGMs written here,
// several files in one call, and files that cannot be frames.
#include "raw_file.h"
#include "scanline_bench.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <zint.h>

#include "tool_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

class FrameInput : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    std::string File(const std::string& name) { return (root_.path() / name).string(); }

    std::string ZintPng(const std::string& name, int symbology, const std::string& data) {
        const std::string png = File(name);
        const std::string make = "zint -b " + std::to_string(symbology) + " -d '" + data +
                                 "' --scale=2 --quietzones -o " + png + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(make.c_str()), 0);
        return png;
    }
    // A P5 frame with the symbol's bars over all rows, `module` pixels each.
    std::string Pgm(const std::string& name, const scanline::ModuleRuns& runs, int width, int height, int module) {
        const std::string path = File(name);
        std::string row(static_cast<std::size_t>(width), static_cast<char>(220));
        std::size_t x = 40;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (int k = 0; k < runs[i] * module && x < row.size(); ++k, ++x) {
                if (i % 2 == 0) row[x] = static_cast<char>(30);
            }
        }
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << width << ' ' << height << "\n255\n";
        for (int y = 0; y < height; ++y) out << row;
        return path;
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(FrameInput, EachFileIsOneFrame) {
    const std::string c128 = ZintPng("c128.png", BARCODE_CODE128, "FRAME 128");
    const std::string ean = ZintPng("ean.png", BARCODE_EANX, "400638133393");
    const auto runs = scanline::ZintModuleRuns(BARCODE_CODE39, "PGM39");
    ASSERT_TRUE(runs.has_value());
    const std::string pgm = Pgm("c39.pgm", *runs, 640, 480, 2);
    const std::string blank = Pgm("blank.pgm", {}, 64, 48, 1);

    EXPECT_EQ(RunTool(c128).out, "]C0\tFRAME 128\n");
    EXPECT_EQ(RunTool(blank).out, "no label\n");
    const ToolRun all = RunTool(c128 + " " + ean + " " + pgm + " " + blank);
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.out, c128 + "\t]C0\tFRAME 128\n" + ean + "\t]E0\t4006381333931\n" + pgm + "\t]A0\tPGM39\n" + blank +
                           "\tno label\n");
}

TEST_F(FrameInput, FilesThatAreNoFramesAreReportedAndTheRestRead) {
    const std::string good = ZintPng("good.png", BARCODE_CODE128, "GOOD");
    const std::string truncatedPng = File("truncated.png");
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncatedPng, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"truncated.pgm", "P5\n100 20\n255\nabc"},
        {"zero.pgm", "P5\n0 0\n255\n"},
        {"huge.pgm", "P5\n100000 100000\n255\n"},
        {"junk.pgm", "this is no image"},
        {"negative.pgm", "P5\n-4 20\n255\n"},
        // Larger than the decoder takes: refused by the decoder.
        {"wide.pgm", "P5\n2000 2\n255\n" + std::string(4000, 'x')},
        {"one-row.pgm", "P5\n640 1\n255\n" + std::string(640, 'x')},
    };
    for (const Case& c : cases) {
        const std::string path = File(c.name);
        std::ofstream(path, std::ios::binary) << c.content;
        const ToolRun r = RunTool(path + " " + good);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, good + "\t]C0\tGOOD\n") << c.name;
    }
    EXPECT_EQ(RunTool(truncatedPng).exitCode, 1);
    EXPECT_EQ(RunTool(File("missing.png")).exitCode, 1);
}

}  // namespace
