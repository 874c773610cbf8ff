// qdxdecode IMAGE...: grey frames from zint PNGs, PGMs and JPEGs written here,
// several files in one call, pictures larger than a frame, and files that
// cannot be frames.
#include "raw_file.h"
#include "scanline_bench.h"

#include "tvr/platform/testing/outside_peers.h"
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
    // A frame of make-frame with seed 1 unless args name another.
    std::string MakeFrame(const std::string& name, const std::string& args) {
        const std::string path = File(name);
        const std::string make = std::string(MAKE_FRAME_PATH) + " --seed 1 " + args + " " + path + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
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

// A Data Matrix frame: the library's own finder reads it with its default
// settings; --json gives symbology 40, the four corners and the size.
TEST_F(FrameInput, ADataMatrixFrameGivesItsLabelCornersAndSize) {
    const std::string png = File("dm.png");
    // The symbol at 5 pixels a module, turned a little, in a camera frame.
    const std::string make = std::string(MAKE_FRAME_PATH) +
                             " -b datamatrix --zint-option=--square --data 'FRAME DM' --module 5 --angle 17 " + png;
    ASSERT_EQ(std::system(make.c_str()), 0);
    EXPECT_EQ(RunTool(png).out, "]d1\tFRAME DM\n");
    const std::string json = RunTool("--json " + png).out;
    EXPECT_NE(json.find("\"symbology\":40,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"aim\":\"]d1\",\"data\":\"FRAME DM\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"modules\":14}"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"geometry\":[0,0,0,0,0,0,0,0]"), std::string::npos) << json;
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
        // Reduced by 2 to fit the decoder's frame: one row, which the
        // decoder refuses.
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tool's run with its standard error kept in the file err.
ToolRun RunToolKeepingErrors(const std::string& args, const std::string& err) {
    return RunCommand(std::string(QDXDECODE_PATH) + " " + args + " 2>" + err);
}

// JPEG files read as PNG files do; ImageMagick writes them from zint's PNG.
TEST_F(FrameInput, JpegFramesReadAsPngFramesDo) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    const std::string png = ZintPng("c128.png", BARCODE_CODE128, "JPEG 128");
    for (const char* quality : {"90", "40"}) {
        const std::string jpg = File(std::string("c128-") + quality + ".jpg");
        ASSERT_EQ(std::system(("convert " + png + " -quality " + quality + " " + jpg).c_str()), 0);
        EXPECT_EQ(RunTool(jpg).out, "]C0\tJPEG 128\n") << quality;
    }
    // A colour JPEG is read as its grey level.
    const std::string colour = File("colour.jpg");
    ASSERT_EQ(std::system(("convert " + png + " -fill '#0000a0' -opaque black -type TrueColor " + colour).c_str()), 0);
    EXPECT_EQ(RunTool(colour).out, "]C0\tJPEG 128\n");
}

// A picture larger than the decoder's frame is reduced by the smallest
// whole factor that fits, and the tool says so on standard error.
TEST_F(FrameInput, LargePicturesAreReducedToFit) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    const std::string png = ZintPng("small.png", BARCODE_CODE128, "BIG");
    struct Case {
        const char* name;
        const char* geometry;  // ImageMagick's size of the scaled picture
        int factor;
    };
    for (const Case& c : {Case{"wide.png", "2600x300!", 3}, Case{"tall.png", "1200x3000!", 3},
                          Case{"both.jpg", "3840x2160!", 3}, Case{"fits.png", "1280x1024!", 1}}) {
        const std::string big = File(c.name);
        ASSERT_EQ(std::system(("convert " + png + " -filter point -resize " + c.geometry + " " + big).c_str()), 0);
        const std::string err = File("stderr.txt");
        const ToolRun r = RunToolKeepingErrors(big, err);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.out, "]C0\tBIG\n") << c.name;
        const std::string note = ReadFile(err);
        if (c.factor == 1) {
            EXPECT_EQ(note, "") << c.name;
        } else {
            EXPECT_NE(note.find("reduced by " + std::to_string(c.factor) + " to "), std::string::npos) << note;
        }
    }
}

// Reduction is an area average over whole blocks of the factor.
TEST(FrameReduction, EachPixelAveragesItsBlock) {
    qdxdecode::GreyImage image;
    image.width = 2600;
    image.height = 10;
    image.pixels.assign(static_cast<std::size_t>(image.width * image.height), 0);
    for (long x = 0; x < image.width; ++x)
        for (long y = 0; y < image.height; ++y) image.pixels[static_cast<std::size_t>(y * image.width + x)] = x % 3 ? 255 : 0;
    ASSERT_EQ(qdxdecode::ReduceToFrame(image, 1280, 1024), 3);
    EXPECT_EQ(image.width, 866);
    EXPECT_EQ(image.height, 3);
    for (std::uint8_t p : image.pixels) EXPECT_EQ(p, 170);
    EXPECT_EQ(qdxdecode::ReduceToFrame(image, 1280, 1024), 1);
}

// A frame that shows one row of a Codablock F symbol: with Codablock F on
// the row waits for the others (no label); off, it is a Code 128 label. The
// whole symbol in one frame is the Codablock F message.
TEST_F(FrameInput, ACodablockRowAloneIsNoLabelWhileCodablockIsOn) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    const std::string symbol = File("cdb.png");
    ASSERT_EQ(std::system(("zint -b 74 -d A --scale=3 -o " + symbol + " >/dev/null 2>&1").c_str()), 0);
    const std::string whole = File("cdb-whole.png"), row = File("cdb-row.png");
    ASSERT_EQ(std::system(("convert " + symbol + " -bordercolor white -border 30 -colorspace Gray " + whole).c_str()), 0);
    // The second row, without the separators around it.
    ASSERT_EQ(std::system(("convert " + symbol + " -crop x24+0+80 +repage -bordercolor white -border 30 -colorspace Gray " +
                           row).c_str()),
              0);
    const std::string on = "--kwal-write 4D4101 ";
    EXPECT_EQ(RunTool(on + row).out, "SetupWrite 0 00\nno label\n");
    EXPECT_EQ(RunTool(row).out.rfind("]C0\t", 0), 0u);
    EXPECT_EQ(RunTool(on + whole).out, "SetupWrite 0 00\n]O4\tA\n");
}

// An Interleaved 2 of 5 symbol standing upright with its end cut off by
// the frame's bottom edge, dark on light and light on dark: its stop
// pattern also stands inside its data, and with the edge taken for a quiet
// zone it read as "01234567". The edge is no quiet zone: the frame gives
// no label, and the whole symbol still reads in both polarities.
TEST_F(FrameInput, ASymbolCutByTheFrameEdgeIsNoShortLabel) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    const std::string on = "--kwal-write 444001 ";
    struct Case {
        const char* offset;
        const char* expected;
    };
    for (const Case c : {Case{"0,170", "SetupWrite 0 00\nno label\n"},
                         Case{"0,60", "SetupWrite 0 00\n]I0\t0123456789\n"}}) {
        for (bool inverted : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.offset << (inverted ? " inverted" : ""));
            const std::string frame = File("itf.png");
            const std::string make = std::string(MAKE_FRAME_PATH) +
                                     " -b i2of5 -d 0123456789 --module 2 --angle 90 --noise 3 --seed 1 --offset=" +
                                     c.offset + " " + frame + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(make.c_str()), 0);
            if (inverted) {
                ASSERT_EQ(std::system(("convert " + frame + " -negate " + frame).c_str()), 0);
            }
            EXPECT_EQ(RunTool(on + frame).out, c.expected);
        }
    }
}

// An Interleaved 2 of 5 symbol turned 30 degrees: the first lines that
// read it enter across its bars' ends, past the first pair "65", whose bars
// and spaces both end in two narrow elements, a start pattern as good as
// the real one, with the ground beside the symbol for its quiet zone. They
// read "315704" (twice, so the reread count passed it). The symbol lies
// beside that quiet zone on a line four modules over: the label waits for
// the frame's other lines, which read it whole. The same frame dark on
// light reads whole as it did.
TEST_F(FrameInput, AnInterleavedLineThroughTheBarsEndsIsNoShortLabel) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick", "python3");
    const char* const frames[] = {
        "--angle 30 --contrast 0.5 --noise 6 --invert --seed 2",
        "--angle 30 --contrast 0.5 --noise 6 --seed 2",
    };
    int n = 0;
    for (const char* args : frames) {
        SCOPED_TRACE(args);
        const std::string path =
            MakeFrame("itf" + std::to_string(n++) + ".pgm", std::string("-b i2of5 --data=65315704 --module 2 ") + args);
        EXPECT_EQ(RunTool("--kwal-write 444001 " + path).out, "SetupWrite 0 00\n]I0\t65315704\n");
    }
}

// The files of one call go through one decoder instance, each its own
// trigger pull: the rows of a MicroPDF417 symbol a frame could not finish,
// and the variants the image driver moves on from frame to frame (the zoom
// toggle, the direction lines are sampled in), never decide what the next
// frame reads. This EAN-8 frame, read alone, was lost after either frame.
// With --continuous the files are the frames of one pull: the EAN-8 frame
// still gives no MicroPDF417 text.
TEST_F(FrameInput, EachFileIsItsOwnTriggerPull) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick", "python3");
    const std::string micro =
        MakeFrame("micro.png", "-b micropdf417 --data 'TVR MICRO 42' --module 1.5 --blur 1.1 --noise 6");
    const std::string ean8 =
        MakeFrame("ean8.png", "-b ean13 --data 1234567 --module 1.5 --offset=0,100 --blur 0.8 --noise 6");
    const std::string blank = MakeFrame("blank.png", "-b ean13 --data 1234567 --offset=2000,0");
    const std::string on = "--kwal-write 4D4101 --kwal-write 4C4201 --kwal-write 4F4201 ";
    const std::string setup = "SetupWrite 0 00\nSetupWrite 0 00\nSetupWrite 0 00\n";
    ASSERT_EQ(RunTool(on + ean8).out, setup + "]E4\t12345670\n");
    ASSERT_EQ(RunTool(on + micro).out, setup + "no label\n");
    for (const std::string& before : {micro, blank}) {
        SCOPED_TRACE(before);
        EXPECT_EQ(RunTool(on + before + " " + ean8).out,
                  setup + before + "\tno label\n" + ean8 + "\t]E4\t12345670\n");
    }
    const ToolRun pull = RunTool(on + "--continuous " + micro + " " + ean8 + " " + ean8);
    EXPECT_EQ(pull.exitCode, 0);
    EXPECT_EQ(pull.out.find("TVR MICRO"), std::string::npos) << pull.out;
    EXPECT_NE(pull.out.find(ean8 + "\t]E4\t12345670\n"), std::string::npos) << pull.out;
}

// With the add-ons on, a label read without one waits for further reads
// in case a line catches its add-on; a frame that shows none still gives
// the label (these were lost), and a symbol with its add-on gives both. A
// line across a frame ends at the add-on's quiet zone: a 5-digit add-on
// there reads with all five digits (its last digit needs no delineator
// after it), where the main symbol alone came out before.
TEST_F(FrameInput, AddOnsOnCostNoLabelWithoutAddOn) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick", "python3");
    struct Case {
        const char* args;
        const char* label;
    };
    const Case cases[] = {
        {"-b ean13 --data=0123456 --module 1.5 --blur 1.0", "]E4\t01234565"},
        {"-b ean13 --data=0123456 --module 1.5 --angle 7", "]E4\t01234565"},
        {"-b ean13 --data=1234567 --module 1.5 --angle 90", "]E4\t12345670"},
        {"-b ean13 --data=1234567 --module 2 --angle 30 --blur 1.0", "]E4\t12345670"},
        {"-b 37 --data=0123456 --module 1.5 --angle 90", "]X0\t01234565"},
        {"-b ean13 --data=400638133393+12 --module 2 --angle 7", "]E3\t400638133393112"},
        {"-b ean13 --data=400638133393+51234 --module 2", "]E3\t400638133393151234"},
        {"-b upca --data=03600029145+12345 --module 2 --blur 1.0", "]E3\t003600029145212345"},
        {"-b 13 --data=1234567+12345 --module 3 --angle 7", "]X0\t1234567012345"},
    };
    const std::string on = "--kwal-write 4B4501 --kwal-write 4B4601 ";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path =
            MakeFrame("ean" + std::to_string(n++) + ".png", std::string(c.args) + " --noise 6 --seed 2");
        EXPECT_EQ(RunTool(on + path).out, "SetupWrite 0 00\nSetupWrite 0 00\n" + std::string(c.label) + "\n");
    }
}

// A UPC-A with the 5-digit add-on "54321", upside down and blurred: the
// add-on's third to fifth digits do not read, and its first two, "54",
// passed the 2-digit add-on's parity. The delineator after them is no
// quiet zone: the frame gives the UPC-A alone (or with all five digits),
// never "54". A 2-digit add-on still reads.
TEST_F(FrameInput, AFiveDigitAddOnIsNeverReadAsTwo) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick", "python3");
    const std::string on = "--kwal-write 4B4501 --kwal-write 4B4601 ";
    const std::string five =
        MakeFrame("upc5.png", "-b upca --data=012345678905+54321 --module 2.5 --angle 180 --blur 1.0 --noise 8 --seed 7");
    const std::string out = RunTool(on + five).out;
    EXPECT_TRUE(out == "SetupWrite 0 00\nSetupWrite 0 00\n]E0\t0012345678905\n" ||
                out == "SetupWrite 0 00\nSetupWrite 0 00\n]E3\t001234567890554321\n")
        << out;
    const std::string two = MakeFrame("ean2.png", "-b ean13 --data=400638133393+12 --module 2 --angle 180 --noise 6");
    EXPECT_EQ(RunTool(on + two).out, "SetupWrite 0 00\nSetupWrite 0 00\n]E3\t400638133393112\n");
}

// Truncated JPEGs, ones whose header lies about the size and junk after the
// JPEG signature give a clear error; the other files are still read.
TEST_F(FrameInput, BadJpegFilesGiveAClearError) {
    TVR_REQUIRE_PROGRAMS("zint", "ImageMagick");
    const std::string good = ZintPng("good.png", BARCODE_CODE128, "GOOD");
    const std::string jpg = File("good.jpg");
    ASSERT_EQ(std::system(("convert " + good + " -quality 90 " + jpg).c_str()), 0);
    const std::string bytes = ReadFile(jpg);
    // The frame header (SOF0) and its height and width fields.
    const auto sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    auto withSize = [&](unsigned height, unsigned width) {
        std::string b = bytes;
        b[sof + 5] = static_cast<char>(height >> 8), b[sof + 6] = static_cast<char>(height);
        b[sof + 7] = static_cast<char>(width >> 8), b[sof + 8] = static_cast<char>(width);
        return b;
    };
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"half.jpg", bytes.substr(0, bytes.size() / 2)},
        {"header-only.jpg", bytes.substr(0, sof + 10)},
        {"signature.jpg", "\xFF\xD8"},
        {"junk.jpg", "\xFF\xD8 this is no JPEG at all"},
        {"huge.jpg", withSize(65000, 65000)},
        {"taller.jpg", withSize(4000, 200)},
        {"zero.jpg", withSize(0, 0)},
    };
    for (const Case& c : cases) {
        const std::string path = File(c.name);
        std::ofstream(path, std::ios::binary) << c.content;
        const std::string err = File("stderr.txt");
        const ToolRun r = RunToolKeepingErrors(path + " " + good, err);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, good + "\t]C0\tGOOD\n") << c.name;
        const std::string note = ReadFile(err);
        EXPECT_EQ(note.rfind("qdxdecode: " + path + ": ", 0), 0u) << note;
        EXPECT_TRUE(note.find("JPEG") != std::string::npos || note.find("too large") != std::string::npos) << note;
    }
}

}  // namespace
