// qdxdecode --debug-png: the picture of a frame with the region and the
// sampled lines drawn on it, for a rotated symbol, a frame without one,
// and the calls the option refuses; the corners of a linear label and of
// a Data Matrix.
#include "frame_render.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <png.h>
#include <zint.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qdx::testing::render::Frame;
using qdx::testing::render::FrameOptions;

// Returns the tool's exit code, or -1 when the pipe cannot be opened or the tool is ended by a
// signal. The shell splits args at spaces, which is how one string carries several arguments. Only
// standard output is captured, so messages on standard error don't disturb the text comparisons.
int RunTool(const std::string& args, std::string* out = nullptr) {
    const std::string command = std::string(QDXDECODE_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer{};
    std::size_t n;
    std::string text;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    // The pipe is read to its end first, so the tool can finish writing before its status is
    // collected.
    const int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Counts exact matches only. That works because PNG is lossless: a colour the tool draws comes
    // back unchanged, and a grey pixel, with three equal parts, cannot match the coloured marks
    // the tests look for.
    int Count(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        int n = 0;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
        return n;
    }
};

bool ReadPicture(const std::string& path, Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Three bytes per pixel whatever the file holds, the layout that Count and the corner test
    // index by.
    image.format = PNG_FORMAT_RGB;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
}

class DebugPng : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    // Runs before root_ is destroyed, so the server is stopped while its device root still exists.
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    std::string File(const std::string& name) { return (root_.path() / name).string(); }
    // The stream closes on return, so the frame is completely written before a test passes the
    // path to the tool. The single newline after 255 ends the header and the pixels follow at
    // once.
    std::string Pgm(const std::string& name, const Frame& f) {
        const std::string path = File(name);
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << f.width << ' ' << f.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
        return path;
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(DebugPng, DrawsTheRegionAndTheLinesSampled) {
    FrameOptions o;
    o.moduleSize = 2;
    o.angle = 45;
    o.barHeight = 20;
    o.blur = 0.8;
    const std::string frame = Pgm("rot45.pgm", qdx::testing::render::RenderSymbol(BARCODE_CODE128, "DEBUG-PNG", o));
    std::string out;
    // An ASSERT, because without a successful run there is no picture to examine.
    ASSERT_EQ(RunTool(frame + " --debug-png " + File("rot45.png"), &out), 0);
    EXPECT_EQ(out, "]C0\tDEBUG-PNG\n");
    Picture p;
    ASSERT_TRUE(ReadPicture(File("rot45.png"), p));
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_GT(p.Count(0, 200, 0), 400);    // the region's outline
    // More than 5000 pixels is about eight full rows of 640, so one or two stray lines would not
    // pass.
    EXPECT_GT(p.Count(40, 90, 255), 5000); // the rows of the whole frame
    EXPECT_GT(p.Count(255, 220, 0), 100);  // the line that read the label
}

// A linear label's outline and a Data Matrix's (the label record's four
// corners, drawn by the tool).
TEST_F(DebugPng, DrawsTheLabelsCorners) {
    struct Case {
        const char* name;
        int symbology;
        const char* data;
        double module;
        const char* label;
    };
    const Case cases[] = {{"code128", BARCODE_CODE128, "CORNERS", 2, "]C0\tCORNERS\n"},
                          {"datamatrix", BARCODE_DATAMATRIX, "DM CORNERS", 5, "]d1\tDM CORNERS\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameOptions o;
        o.moduleSize = c.module;
        o.angle = 10;
        o.barHeight = 25;
        // The frame is kept, not just its file, because its corners are the reference the drawn
        // outline is measured against.
        const Frame f = qdx::testing::render::RenderSymbol(c.symbology, c.data, o);
        const std::string frame = Pgm(std::string(c.name) + ".pgm", f);
        std::string out;
        ASSERT_EQ(RunTool(frame + " --debug-png " + File(std::string(c.name) + ".png"), &out), 0);
        EXPECT_EQ(out, c.label);
        Picture p;
        ASSERT_TRUE(ReadPicture(File(std::string(c.name) + ".png"), p));
        // The outline runs round the label: at least its perimeter in pixels.
        const double perimeter = 2 * (std::hypot(f.corners[1][0] - f.corners[0][0], f.corners[1][1] - f.corners[0][1]) +
                                      std::hypot(f.corners[3][0] - f.corners[0][0], f.corners[3][1] - f.corners[0][1]));
        // The perimeter comes from the two sides that meet at corner 0, each counted twice. Sides
        // of 100 and 50 pixels give 300, so more than 240 magenta pixels are needed. The margin
        // allows for slanted lines, which can take fewer pixels than their length.
        EXPECT_GT(p.Count(255, 0, 255), 0.8 * perimeter);
        // The cross on P0 sits at the label's top-left corner.
        const long x = std::lround(f.corners[0][0]), y = std::lround(f.corners[0][1]);
        int nearP0 = 0;
        for (long dy = -4; dy <= 4; ++dy)
            for (long dx = -4; dx <= 4; ++dx) {
                // Looks at a 9 x 9 window around the rounded corner, at three bytes per pixel. The
                // indices are not bounds-checked, so the symbol's first corner has to lie at least
                // 4 pixels inside the picture.
                const std::size_t i = static_cast<std::size_t>(((y + dy) * p.width + x + dx) * 3);
                nearP0 += p.rgb[i] == 255 && p.rgb[i + 1] == 0 && p.rgb[i + 2] == 255;
            }
        // At least 9 of the 81 pixels must be magenta, so a mark drawn elsewhere on the label does
        // not count.
        EXPECT_GT(nearP0, 8);
    }
}

// Finding no label is still a success: the exit code is 0 and the picture is written, with the
// sampled rows but without region, reading line or corners.
TEST_F(DebugPng, FrameWithoutALabelHasNoReadingLine) {
    const std::string frame = Pgm("blank.pgm", qdx::testing::render::UniformFrame(320, 240, 180));
    std::string out;
    ASSERT_EQ(RunTool(frame + " --debug-png " + File("blank.png"), &out), 0);
    EXPECT_EQ(out, "no label\n");
    Picture p;
    ASSERT_TRUE(ReadPicture(File("blank.png"), p));
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.Count(255, 220, 0), 0);
    EXPECT_EQ(p.Count(255, 0, 255), 0);  // no label, no corners
    EXPECT_EQ(p.Count(0, 200, 0), 0);  // a uniform frame has no region
    EXPECT_GT(p.Count(40, 90, 255), 0);
}

TEST_F(DebugPng, RefusedCalls) {
    // A valid frame, so the refusals below come from the arguments or the output path and not from
    // an unreadable image.
    const std::string frame = Pgm("one.pgm", qdx::testing::render::UniformFrame(64, 48, 100));
    struct Case {
        const char* name;
        std::string args;
        int exitCode;
    };
    // Wrong usage exits with 2, while a well-formed call whose picture cannot be written exits
    // with 1. The last path fails because its directories are never created.
    const Case cases[] = {
        {"two frames", frame + " " + frame + " --debug-png " + File("x.png"), 2},
        {"no frame", "--widths " + frame + " --debug-png " + File("x.png"), 2},
        {"no file name", frame + " --debug-png", 2},
        {"picture cannot be written", frame + " --debug-png " + File("missing/dir/x.png"), 1},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(RunTool(c.args), c.exitCode) << c.name;
}

}  // namespace
