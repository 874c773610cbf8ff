// TVR_ImageSpecToJpeg: the JPEG it makes against cjpeg's on the same grey
// pixels (decoded with djpeg, sized by ImageMagick's identify), the grey
// curve, the streams, and the results for bad records and targets.
#include "jpeg_export.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

extern "C" {
#include <cstdio>
#include <jerror.h>
}

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace k7p::test {
namespace {

using Bytes = std::vector<BYTE>;
namespace fs = std::filesystem;

// Both ends are memory blocks; toMemory and the small-target test use this combination.
constexpr DWORD kFromMemory = TVR_JPEG_SOURCE_MEMORY | TVR_JPEG_TARGET_MEMORY;
constexpr DWORD kMemoryToFile = TVR_JPEG_SOURCE_MEMORY;  // flags 9 less the bit nobody reads
constexpr DWORD kFileToMemory = TVR_JPEG_TARGET_MEMORY;

// Stores v little-endian whatever the host's byte order: 640 (0x280) becomes 80 02 00 00. The
// vector must already reach at + 4, as nothing here grows it.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}

// An image record: the 28-byte header (size 32 at +0, as the imager fills
// it) and the rows, then the 4 spare bytes a caller's record holds.
Bytes record(std::uint32_t w, std::uint32_t h, std::uint16_t bits, const Bytes& pixels) {
    // Nothing ties w, h and bits to the number of pixel bytes, and BadRecordsGiveTheLibrarysCodes
    // depends on that to build headers that promise more than the record holds.
    Bytes r(28 + pixels.size() + 4, 0);
    put32(r, 0, 32);
    put32(r, 4, w);
    put32(r, 8, h);
    // The depth takes two bytes, low byte first, so 24 is stored as 18 00.
    r[12] = BYTE(bits);
    r[13] = BYTE(bits >> 8);
    std::copy(pixels.begin(), pixels.end(), r.begin() + 28);
    return r;
}

// Grey pixels with edges, ramps and noise, every value 0..255 present.
Bytes greyPixels(std::uint32_t w, std::uint32_t h) {
    Bytes p(std::size_t(w) * h);
    // The fixed seed gives the same pixels on each run, so a difference from cjpeg can be
    // reproduced.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The multiplication wraps modulo 2^32, which is well defined for an unsigned type.
            // Only the top four bits are used below, as noise of 0 to 15.
            seed = seed * 1103515245 + 12345;
            // Bars nine pixels wide fill every second strip (x 0 to 8, 18 to 26 and so on) in the
            // middle half of the rows. With h = 480 that is y 121 to 359.
            const bool bar = (x / 9) % 2 == 0 && y > h / 4 && y < 3 * h / 4;
            p[std::size_t(y) * w + x] = bar ? BYTE(x & 0xFF) : BYTE((y + (seed >> 28)) & 0xFF);
        }
    return p;
}

bool haveTool(const char* name) {
    // The shell's exit status answers the question: command -v returns 0 only when the name
    // resolves.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that can't be opened gives an empty vector and no error, so a caller sees it as a
    // failed comparison.
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}
void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
std::string run(const std::string& command) {
    std::string out;
    // Only standard output is collected. If popen fails the result is an empty string, which the
    // caller's comparison then reports.
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
        pclose(f);
    }
    return out;
}

// The number of components in the JPEG's frame header (0 if none).
int frameComponents(const Bytes& jpeg) {
    // The search starts after the two-byte start marker and looks for a baseline (C0) or extended
    // sequential (C1) frame. The count sits nine bytes from the 0xFF: marker 2, length 2,
    // precision 1, height 2, width 2. The loop bound keeps that last read inside the data.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1)) return jpeg[i + 9];
    return 0;
}

std::size_t openDescriptors() {
    // The total includes the "." and ".." entries and the descriptor opendir itself holds. Those
    // are the same on each call, so only the difference between two calls means anything.
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

class JpegExport : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"cjpeg", "djpeg", "identify"}) {
            if (haveTool(tool)) continue;
            // Under CI a missing tool is a failure, so the comparisons can't drop out unnoticed.
            // Elsewhere it only clears tools_, and the tests that need the tools skip themselves.
            if (std::getenv("CI") != nullptr) FAIL() << tool << " is not installed (libjpeg-turbo-progs, imagemagick)";
            tools_ = false;
        }
        // The host directory behind the device root: a file written to dir_ / "image.rec" is what
        // the export opens as "\image.rec".
        dir_ = tvr::plat::toHostPath(u"\\");
    }
    // Memory to memory; the JPEG or the result.
    int toMemory(const Bytes& source, Bytes& jpeg, DWORD sourceSize = 0, DWORD capacity = 1 << 21, int quality = 30) {
        // size goes in as the capacity and comes back as the JPEG's length. The vector is trimmed
        // to it only on success; after a failure it keeps its full capacity and its contents are
        // no result.
        jpeg.assign(capacity, 0);
        DWORD size = capacity;
        // A sourceSize of 0 stands for the whole record, so this helper can't pass a true zero
        // length. A smaller value presents a cut-off record without copying it.
        const int r = imageSpecToJpeg(source.data(), sourceSize != 0 ? sourceSize : DWORD(source.size()), jpeg.data(),
                                      &size, kFromMemory, quality);
        if (r == 0) jpeg.resize(size);
        return r;
    }
    // cjpeg -grayscale on a PNM file of these pixels (P5 grey or P6 RGB).
    Bytes reference(const std::string& magic, std::uint32_t w, std::uint32_t h, const Bytes& pixels,
                    int quality = 30) {
        const fs::path pnm = dir_ / "reference.pnm", out = dir_ / "reference.jpg";
        std::ofstream f(pnm, std::ios::binary);
        f << magic << "\n" << w << ' ' << h << "\n255\n";
        f.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
        // The stream must be closed before cjpeg starts, or the tail of the pixels could still be
        // in its buffer.
        f.close();
        // EXPECT rather than ASSERT, because the fatal form returns without a value and so works
        // only in void functions. If cjpeg fails, the test goes on to a comparison that fails too.
        EXPECT_EQ(std::system(("cjpeg -grayscale -quality " + std::to_string(quality) + " -outfile " + out.string() +
                               " " + pnm.string())
                                  .c_str()),
                  0);
        return readFile(out);
    }
    Bytes decoded(const Bytes& jpeg) {
        const fs::path in = dir_ / "decode.jpg", out = dir_ / "decode.pgm";
        writeFile(in, jpeg);
        // For a one-component JPEG, djpeg -pnm writes a PGM: a short text header, then one byte
        // per pixel.
        EXPECT_EQ(std::system(("djpeg -pnm -outfile " + out.string() + " " + in.string()).c_str()), 0);
        return readFile(out);
    }
    void expectSameAsReference(const Bytes& ours, const Bytes& theirs) {
        // Byte equality goes into the test report but is not required. Identical files need no
        // decoding, so the pixel comparison runs only when the bytes differ.
        RecordProperty("identical_to_cjpeg", ours == theirs ? "yes" : "no");
        if (ours == theirs) return;
        // Headers may differ; the pixels may not.
        EXPECT_EQ(decoded(ours), decoded(theirs)) << "the JPEGs differ and so do their pixels";
    }

    // Declared before dir_ and built with the fixture, so the root is in place when SetUp asks for
    // its host path.
    tvr::plat::testing::ScopedDeviceRoot root_;
    fs::path dir_;
    bool tools_ = true;
};

TEST_F(JpegExport, TheGreyCurveLiftsDarkValues) {
    const auto& curve = greyCurve();
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[1], 21);
    EXPECT_EQ(curve[128], 187);
    EXPECT_EQ(curve[255], 255);
    // Equal neighbours must be allowed: from 21 at index 1 to 255 at index 255 the curve climbs
    // 234 levels in 254 steps, so some steps have to be flat.
    for (int v = 1; v < 256; ++v) EXPECT_LE(curve[v - 1], curve[v]);
}

TEST_F(JpegExport, EightBitFromMemoryEqualsCjpegOnTheCurvedPixels) {
    if (!tools_) GTEST_SKIP() << "cjpeg, djpeg or identify missing";
    const Bytes pixels = greyPixels(640, 480);
    const Bytes source = record(640, 480, 8, pixels);
    // 28 header bytes + 640 * 480 pixels + 4 spare bytes.
    ASSERT_EQ(source.size(), 307232u);
    Bytes jpeg;
    ASSERT_EQ(toMemory(source, jpeg), 0);
    EXPECT_EQ(frameComponents(jpeg), 1);
    Bytes curved(pixels.size());
    // cjpeg knows nothing of the curve, so it is given pixels already mapped through it. The
    // results agree only if the export maps each 8-bit pixel before compressing.
    for (std::size_t i = 0; i < pixels.size(); ++i) curved[i] = greyCurve()[pixels[i]];
    expectSameAsReference(jpeg, reference("P5", 640, 480, curved));
    writeFile(dir_ / "ours.jpg", jpeg);
    EXPECT_EQ(run("identify -format '%w %h %[channels]' " + (dir_ / "ours.jpg").string()), "640 480 gray");
}

TEST_F(JpegExport, PixelValueOneIsGreyTwentyOneBeforeCompression) {
    if (!tools_) GTEST_SKIP() << "djpeg missing";
    // At quality 100 a flat block comes back exactly.
    Bytes jpeg;
    // The record is two 8x8 blocks of value 1, which the curve lifts to 21. A flat block has only
    // a DC term, (21 - 128) * 8 = -856, and quality 100 quantises in steps of 1, so nothing is
    // rounded away.
    ASSERT_EQ(toMemory(record(16, 8, 8, Bytes(128, 1)), jpeg, 0, 1 << 16, 100), 0);
    const Bytes pgm = decoded(jpeg);
    ASSERT_GE(pgm.size(), 128u);
    // Counting 128 bytes back from the end skips the PGM header without parsing it.
    EXPECT_EQ(Bytes(pgm.end() - 128, pgm.end()), Bytes(128, 21));
}

TEST_F(JpegExport, TwentyFourBitRecordsFromMemoryAndFromAFile) {
    if (!tools_) GTEST_SKIP() << "cjpeg or djpeg missing";
    const std::uint32_t w = 320, h = 200;
    Bytes bgr(std::size_t(w) * h * 3), rgb(bgr.size());
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        // The record holds blue, green, red while a P6 file wants red, green, blue, so the same
        // colours are built in both orders. The casts wrap: column 300 gives red 44.
        bgr[3 * i] = BYTE(i * 13);      // blue
        bgr[3 * i + 1] = BYTE(i / w);   // green
        bgr[3 * i + 2] = BYTE(i % w);   // red
        rgb[3 * i] = bgr[3 * i + 2];
        rgb[3 * i + 1] = bgr[3 * i + 1];
        rgb[3 * i + 2] = bgr[3 * i];
    }
    const Bytes source = record(w, h, 24, bgr);
    Bytes fromMemory;
    ASSERT_EQ(toMemory(source, fromMemory), 0);
    EXPECT_EQ(frameComponents(fromMemory), 1);
    // The reference gets the plain RGB values, with no greyCurve applied. For 24-bit records the
    // export is thus held to cjpeg's own grey conversion; the curve belongs to the 8-bit path.
    expectSameAsReference(fromMemory, reference("P6", w, h, rgb));

    writeFile(dir_ / "image.rec", source);
    Bytes fromFile(1 << 20);
    DWORD size = DWORD(fromFile.size());
    // The source size is 0 here because the source is a name, and the record's length comes from
    // the file.
    ASSERT_EQ(imageSpecToJpeg(u"\\image.rec", 0, fromFile.data(), &size, kFileToMemory, 30), 0);
    fromFile.resize(size);
    EXPECT_EQ(fromFile, fromMemory);
    // Memory to a file, as SaveSignatureJpeg converts.
    ASSERT_EQ(imageSpecToJpeg(source.data(), DWORD(source.size()), const_cast<char16_t*>(u"\\out.jpg"), nullptr,
                              kMemoryToFile | 8, 30),
              0);
    EXPECT_EQ(readFile(dir_ / "out.jpg"), fromMemory);
}

// Records that the export must refuse without reading past them.
TEST_F(JpegExport, BadRecordsGiveTheLibrarysCodes) {
    const Bytes pixels(64 * 64 * 3, 0x80);
    struct Row {
        const char* name;
        Bytes source;
        DWORD sourceSize;  // 0: the whole record
        int result;
    };
    // 4128 bytes: the header, 4096 pixels and the 4 spare bytes. The first row passes 4123, one
    // byte less than header and pixels need.
    const Bytes eight = record(64, 64, 8, Bytes(64 * 64, 0x80));
    // The expected codes show an order of checks. 0xFFFFFFFF square reports missing input although
    // it also exceeds JPEG's size limit, while 70000 x 1 with all its pixels present reports the
    // limit. A zero side needs no pixels, so it gets as far as the empty-image error. The products
    // must be formed in more than 32 bits: 0x10000 * 0x10000 would wrap to 0, and 0x10000 * 0x5556
    // * 3 = 0x100020000 would wrap to 0x20000.
    const Row rows[] = {
        {"last row cut short", eight, 28 + 64 * 64 - 1, JERR_INPUT_EOF},
        {"header cut short", eight, 27, JERR_INPUT_EOF},
        {"empty source", eight, 1, JERR_INPUT_EOF},
        {"24-bit rows cut short", record(64, 64, 24, pixels), 28 + 64 * 64 * 3 - 64, JERR_INPUT_EOF},
        {"16 bits per pixel", record(64, 64, 16, pixels), 0, TVR_JPEG_E_BIT_DEPTH},
        {"1 bit per pixel", record(64, 64, 1, pixels), 0, TVR_JPEG_E_BIT_DEPTH},
        {"huge width and height", record(0xFFFFFFFF, 0xFFFFFFFF, 8, pixels), 0, JERR_INPUT_EOF},
        {"width x height wraps to 0 in 32 bits", record(0x10000, 0x10000, 8, pixels), 0, JERR_INPUT_EOF},
        {"width x height x 3 wraps 32 bits", record(0x10000, 0x5556, 24, pixels), 0, JERR_INPUT_EOF},
        {"zero width", record(0, 64, 8, pixels), 0, JERR_EMPTY_IMAGE},
        {"zero height", record(64, 0, 24, pixels), 0, JERR_EMPTY_IMAGE},
        {"wider than JPEG allows", record(70000, 1, 8, Bytes(70000, 1)), 0, JERR_IMAGE_TOO_BIG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes jpeg;
        EXPECT_EQ(toMemory(r.source, jpeg, r.sourceSize), r.result);
        // The same record from a file.
        writeFile(dir_ / "bad.rec", r.sourceSize != 0 ? Bytes(r.source.begin(), r.source.begin() + r.sourceSize)
                                                       : r.source);
        // Set again for each row, because a failed export leaves 0 in it.
        DWORD size = 4096;
        Bytes out(size);
        EXPECT_EQ(imageSpecToJpeg(u"\\bad.rec", 0, out.data(), &size, kFileToMemory, 30), r.result);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(JpegExport, SourcesAndTargetsThatCannotBeUsed) {
    const Bytes source = record(8, 8, 8, Bytes(64, 7));
    writeFile(dir_ / "small.rec", source);
    Bytes block(4096);
    // Taken after small.rec is written and closed, so that any later rise comes from the export.
    const std::size_t before = openDescriptors();
    struct Row {
        const char* name;
        const void* source;
        void* target;
        bool sizeGiven;
        DWORD flags;
        int result;
    };
    // In the missing-directory row the flags are 0, so source and target are both files. The
    // source exists and only the target fails to open, which makes this the row where a source
    // stream could be left behind.
    const Row rows[] = {
        {"null source", nullptr, block.data(), true, kFromMemory, TVR_JPEG_E_NULL_SOURCE},
        {"missing source file", u"\\missing.rec", block.data(), true, kFileToMemory, TVR_JPEG_E_SOURCE_OPEN},
        {"null target, memory source", source.data(), nullptr, true, kFromMemory, TVR_JPEG_E_NULL_TARGET},
        {"null target, file source", u"\\small.rec", nullptr, true, kFileToMemory, TVR_JPEG_E_NULL_TARGET},
        {"target in a missing directory", u"\\small.rec", const_cast<char16_t*>(u"\\no\\such\\x.jpg"), true, 0,
         TVR_JPEG_E_TARGET_OPEN},
        {"memory target without its capacity", source.data(), block.data(), false, kFromMemory,
         TVR_JPEG_E_TARGET_OPEN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DWORD size = DWORD(block.size());
        EXPECT_EQ(imageSpecToJpeg(r.source, DWORD(source.size()), r.target, r.sizeGiven ? &size : nullptr, r.flags, 30),
                  r.result);
        // The last row passes a null size pointer, so its local size is never touched and there is
        // no zero to expect.
        if (r.sizeGiven) {
            EXPECT_EQ(size, 0u);
        }
        EXPECT_EQ(openDescriptors(), before) << "a stream was left open";
    }
    // The block began as zeros, so this shows that no refused call wrote to the target.
    EXPECT_EQ(block, Bytes(4096, 0));
}

TEST_F(JpegExport, ASmallMemoryTargetKeepsWhatFitAndFailsTheWrite) {
    const Bytes source = record(640, 480, 8, greyPixels(640, 480));
    Bytes whole;
    ASSERT_EQ(toMemory(source, whole), 0);
    // Makes sure that both capacities below, 100 and 5000, really cut the JPEG short.
    ASSERT_GT(whole.size(), 6000u);
    for (DWORD capacity : {DWORD(100), DWORD(5000)}) {
        SCOPED_TRACE(capacity);
        // The 64 bytes of 0xAA after the capacity reveal any write beyond it.
        Bytes block(capacity + 64, 0xAA);
        DWORD size = capacity;
        EXPECT_EQ(imageSpecToJpeg(source.data(), DWORD(source.size()), block.data(), &size, kFromMemory, 30),
                  JERR_FILE_WRITE);
        // The block is filled up to its capacity, yet the reported size is 0: after a failure a
        // caller must not take the size as a count of bytes written.
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + capacity), Bytes(whole.begin(), whole.begin() + capacity));
        EXPECT_EQ(Bytes(block.begin() + capacity, block.end()), Bytes(64, 0xAA)) << "written past the capacity";
    }
    // An exact fit is enough.
    Bytes exact(whole.size());
    DWORD size = DWORD(exact.size());
    EXPECT_EQ(imageSpecToJpeg(source.data(), DWORD(source.size()), exact.data(), &size, kFromMemory, 30), 0);
    EXPECT_EQ(exact, whole);
}

}  // namespace
}  // namespace k7p::test
