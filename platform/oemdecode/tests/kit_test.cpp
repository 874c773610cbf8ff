// The stand-in kit through its ordinals: on zint and qrencode frames its
// text and AIM identifier equal what zbarimg reads (the same library
// underneath, so this checks the kit's own work: the UTF-16 text, the code
// letters, the switches); a disabled kit number is not read; bad arguments
// and flag arrays of any content give statuses; the image transfer cuts
// the area beside the symbol.
#include "oemdecode.h"

#include "frame_render.h"
#include "module_matrix_text.h"
#include "peer_output.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace render = qdx::testing::render;
using oem::Word;

// The kit takes pointers as plain words and its As turns them back, so whatever p points at has to
// outlive the ordinal call.
template <class T>
Word W(T* p) {
    return reinterpret_cast<Word>(p);
}

// Starts as a failed read. Decode fills text only on kOk, so a refused frame leaves it empty.
struct Read {
    std::int32_t status = oem::kNoMessage;
    std::u16string text;
    char16_t letter = 0, aimLetter = 0, aimModifier = 0;
};

Read Decode(const render::Frame& f) {
    Read r;
    // OemOrdinal118 is told no buffer size and may write up to kMaxMessageChars units, so a
    // shorter buffer here would be overrun.
    std::vector<char16_t> message(oem::kMaxMessageChars);
    std::uint16_t letter = 0, modifier = 0, aim = 0;
    std::uint32_t chars = 0;
    r.status = OemOrdinal118(static_cast<Word>(f.width), static_cast<Word>(f.height), W(f.pixels.data()), 8,
                             W(message.data()), W(&letter), W(&modifier), W(&aim), W(&chars));
    // The kit writes no terminator after the text, so its length can come only from chars.
    if (r.status == oem::kOk) r.text.assign(message.data(), chars);
    r.letter = letter, r.aimLetter = aim, r.aimModifier = modifier;
    return r;
}

// Turns the kit's UTF-16 back into UTF-8 so that it can be compared with zbarimg's bytes. A high
// surrogate takes the next unit as its low half unchecked, which holds because ToUtf16 writes
// pairs whole: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Shifts bind tighter than the or: U+00C4 gives C0 | 3 = C3, then 80 | 4 = 84.
            out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC gives E2, 82, AC: the top 4 bits, the middle 6 and the low 6.
            out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// zbarimg's "type:text" of a frame.
std::pair<std::string, std::string> Zbarimg(const render::Frame& f, const std::string& path) {
    {
        // The inner scope closes the stream, so the whole picture is on disk before zbarimg opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << f.width << ' ' << f.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
    }
    std::string line = qdx::testing::PeerOutput("zbarimg --quiet '" + path + "'");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Only the first colon separates type from text, so colons within the data survive. Without
    // one the pair is empty and the type comparison in the test fails.
    const auto colon = line.find(':');
    if (colon == std::string::npos) return {};
    return {line.substr(0, colon), line.substr(colon + 1)};
}

// A qrencode symbol (4 pixels a module) on a 640 x 480 frame.
render::Frame QrencodeFrame(const std::string& data, const std::string& dir) {
    { std::ofstream(dir + "/qr.txt", std::ios::binary) << data; }
    // The data goes through a file, not the command line, so its bytes need no shell quoting. With
    // margin 0 the grid is the bare symbol, and the light frame around it serves as the quiet
    // zone.
    const std::string art = qdx::testing::PeerOutput("qrencode -t ASCII -m 0 -o - < '" + dir + "/qr.txt'");
    qdx::testbench::ModuleGrid grid;
    std::string error;
    render::Frame f = render::UniformFrame(640, 480, 200);
    if (!qdx::testbench::ParseQrSymbolText(art, grid, error)) return {};
    // Dividing a pixel offset by 4 gives its module, so offsets 4 to 7 all show module 1. From row
    // 150 there are 330 rows left, so the grid may have at most 82 modules a side; a taller one
    // would write past the frame.
    for (int r = 0; r < grid.rows * 4; ++r)
        for (int c = 0; c < grid.columns * 4; ++c)
            if (grid.at(r / 4, c / 4)) f.pixels[static_cast<std::size_t>((150 + r) * 640 + 250 + c)] = 40;
    return f;
}

// The kit's state is one per process and outlives each test, so the switches are all turned on
// before and after every test. The Code 128 words and the last image are not reset.
class OemKit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OemOrdinal46(0, 0, 0, 0), oem::kOk); }
    void TearDown() override { OemOrdinal46(0, 0, 0, 0); }
    // The flag ordinals touch only numbers whose word is non-zero, so every other switch keeps its
    // setting. The number must be below kSymbologyCount.
    static void Switch(std::uint32_t number, bool on) {
        std::array<std::uint32_t, oem::kSymbologyCount> flags{};
        flags[number] = 1;
        ASSERT_EQ(on ? OemOrdinal22(W(flags.data()), 0, 0, 0) : OemOrdinal23(W(flags.data()), 0, 0, 0), oem::kOk);
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(OemKit, ReadsWhatZbarimgReadsWithTheKitsLettersAndAimIdentifiers) {
    TVR_REQUIRE_PROGRAMS("zbarimg", "qrencode");
    struct Case {
        int zint;  // 0: qrencode
        std::string data;
        std::string zbarType;
        char16_t letter;
        std::u16string aim;
    } const cases[] = {
        {BARCODE_CODE128, "KIT 128", "CODE-128", u'j', u"]C0"},
        {BARCODE_EANX, "400638133393", "EAN-13", u'd', u"]E0"},
        {BARCODE_CODE39, "KIT39", "CODE-39", u'b', u"]A0"},
        {BARCODE_CODE93, "KIT93", "CODE-93", u'i', u"]G0"},
        {BARCODE_C25INTER, "12345678", "I2/5", u'e', u"]I0"},
        {0, "Kit QR \xC3\x84\xE2\x82\xAC", "QR-Code", u's', u"]Q1"},
    };
    // The expected text comes from zbarimg, not from c.data, as the two can differ: the 12 EAN
    // digits gain a check digit and become 4006381333931.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        render::FrameOptions options;
        options.moduleSize = 3;
        const render::Frame f =
            c.zint ? render::RenderSymbol(c.zint, c.data, options) : QrencodeFrame(c.data, root_.path().string());
        ASSERT_EQ(f.width, 640);
        const auto [type, text] = Zbarimg(f, (root_.path() / "frame.pgm").string());
        EXPECT_EQ(type, c.zbarType);
        const Read r = Decode(f);
        ASSERT_EQ(r.status, oem::kOk);
        EXPECT_EQ(Utf8(r.text), text);
        EXPECT_EQ(r.letter, c.letter);
        EXPECT_EQ((std::u16string{u']', r.aimLetter, r.aimModifier}), c.aim);
    }
}

TEST_F(OemKit, ADisabledKitNumberIsNotRead) {
    render::FrameOptions options;
    const render::Frame code128 = render::RenderSymbol(BARCODE_CODE128, "OFF 128", options);
    const render::Frame ean = render::RenderSymbol(BARCODE_EANX, "400638133393", options);
    // Number 4 is Code 128 in the kit's table. The switch marks the scanner dirty, so the next
    // decode sets zbar up afresh; the EAN read shows that the other numbers stayed on.
    Switch(4, false);
    EXPECT_EQ(Decode(code128).status, oem::kNoMessage);
    EXPECT_EQ(Decode(ean).status, oem::kOk);
    Switch(4, true);
    EXPECT_EQ(Decode(code128).text, u"OFF 128");
    // Every switch off, then only a number zbar cannot read (Data Matrix's 9).
    ASSERT_EQ(OemOrdinal45(0, 0, 0, 0), oem::kOk);
    // No table row has number 9, so Configure finds nothing readable and the decode returns before
    // it scans.
    Switch(9, true);
    EXPECT_EQ(Decode(code128).status, oem::kNoMessage);
    EXPECT_EQ(Decode(ean).status, oem::kNoMessage);
}

TEST_F(OemKit, BadArgumentsAndFlagArraysOfAnyContentGiveStatuses) {
    std::vector<std::uint8_t> pixels(64 * 64, 128);
    std::vector<char16_t> message(oem::kMaxMessageChars);
    std::uint16_t a = 0, b = 0, c = 0;
    std::uint32_t n = 0;
    // Each row spoils one argument and keeps the others valid. The width of 1 << 20 exceeds
    // kMaxSide and is refused before a pixel is read, so the 64 x 64 buffer suffices.
    const struct {
        Word width, height, pixels, bpp, message, out;
    } calls[] = {
        {64, 64, 0, 8, W(message.data()), W(&a)},       {64, 64, W(pixels.data()), 1, W(message.data()), W(&a)},
        {0, 64, W(pixels.data()), 8, W(message.data()), W(&a)}, {64, 0, W(pixels.data()), 8, W(message.data()), W(&a)},
        {1u << 20, 64, W(pixels.data()), 8, W(message.data()), W(&a)}, {64, 64, W(pixels.data()), 8, 0, W(&a)},
        {64, 64, W(pixels.data()), 8, W(message.data()), 0},
    };
    for (const auto& k : calls)
        EXPECT_EQ(OemOrdinal118(k.width, k.height, k.pixels, k.bpp, k.message, k.out, W(&b), W(&c), W(&n)),
                  oem::kNoMessage);
    for (auto fn : {OemOrdinal22, OemOrdinal23, OemOrdinal24}) EXPECT_EQ(fn(0, 0, 0, 0), oem::kBadArgument);
    // A fixed seed repeats the same flags on every run. Words other than 0 and 1 matter here,
    // since any non-zero word selects.
    std::mt19937 rng(7);
    std::array<std::uint32_t, oem::kSymbologyCount> flags{};
    for (int round = 0; round < 20; ++round) {
        for (auto& f : flags) f = rng();
        EXPECT_EQ(OemOrdinal22(W(flags.data()), 0, 0, 0), oem::kOk);
        EXPECT_EQ(OemOrdinal23(W(flags.data()), 0, 0, 0), oem::kOk);
        EXPECT_EQ(OemOrdinal24(W(flags.data()), 0, 0, 0), oem::kOk);
    }
    EXPECT_EQ(OemOrdinal34(0, 0, 0, 0), oem::kBadArgument);
    std::uint16_t max = 0;
    EXPECT_EQ(OemOrdinal34(W(&max), 0, 0, 0), oem::kOk);
    EXPECT_EQ(max, 2048);
    // The null count is refused before the kit looks for a picture, so this status does not depend
    // on earlier transfers.
    EXPECT_EQ(OemOrdinal54(100, W(pixels.data()), 0, 0), oem::kBadArgument);
    EXPECT_EQ(OemOrdinal64(0, 0, 0, 0), oem::kBadArgument);
}

TEST_F(OemKit, TheCode128SetupWordsAreKeptAndReadBack) {
    // The 9 shows that the kit really writes 0 to the third output.
    std::uint32_t value = 0, second = 0, reserved = 9;
    ASSERT_EQ(OemOrdinal4(3, 77, 0, 0), oem::kOk);
    ASSERT_EQ(OemOrdinal73(1, W(&value), W(&second), W(&reserved)), oem::kOk);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(second, 77u);
    EXPECT_EQ(reserved, 0u);
    std::array<std::uint32_t, oem::kSymbologyCount> flags{};
    flags[4] = 1;
    ASSERT_EQ(OemOrdinal24(W(flags.data()), 0, 0, 0), oem::kOk);  // Code 128's defaults again
    // A null output pointer is skipped, not refused.
    ASSERT_EQ(OemOrdinal73(1, W(&value), W(&second), 0), oem::kOk);
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(second, 80u);
}

// Blocks of ten modules with pseudo-random levels, in module coordinates:
// zbar places a linear symbol to about half a module.
std::uint8_t Texture(double mx, double my) {
    // Adding 100 keeps block numbers positive before the unsigned cast, even for slightly negative
    // coordinates: -5 falls in block -1 + 100 = 99.
    const auto bx = static_cast<std::uint32_t>(std::floor(mx / 10) + 100);
    const auto by = static_cast<std::uint32_t>(std::floor(my / 10) + 100);
    // The product wraps modulo 2^32, and the remainder keeps levels between 60 and 209.
    return static_cast<std::uint8_t>(60 + ((bx * 73856093u ^ by * 19349663u) >> 7) % 150);
}

// Normalised cross-correlation: 1 for pictures equal up to brightness and contrast, near 0 for
// unrelated ones. A flat or empty picture gives 0 instead of a division by zero. b must be at
// least as long as a.
double Ncc(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = static_cast<double>(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

TEST_F(OemKit, TheImageTransferCutsTheAreaBesideTheLastSymbolUpright) {
    // In modules from the symbol's centre, the box spans -30 to 30 across and 24 to 54 down. Bars
    // 40 high reach about 20 down, so it starts clear of them. At 2 pixels a module the picture is
    // 120 x 60, 7200 bytes.
    constexpr int kModule = 3, kX = -30, kY = 24, kW = 60, kH = 30, kRes = 2;
    for (const double angle : {0.0, 90.0, 180.0}) {
        SCOPED_TRACE(angle);
        render::FrameOptions options;
        options.moduleSize = kModule;
        options.barHeight = 40;
        options.angle = angle;
        render::Frame f = render::RenderSymbol(BARCODE_CODE128, "XFER", options);
        ASSERT_EQ(f.width, 640);
        // The box below the symbol, in the symbol's own upright frame.
        const double rad = angle * 3.14159265358979 / 180, ca = std::cos(rad), sa = std::sin(rad);
        // Walking the frame's pixels and turning each back into the symbol's frame leaves no holes
        // in the painted box. At 90 degrees mx = -dy and my = dx, so the box corner (-30, 24) lies
        // at pixel (392, 330).
        for (int py = 0; py < 480; ++py)
            for (int px = 0; px < 640; ++px) {
                const double dx = (px + 0.5 - 320) / kModule, dy = (py + 0.5 - 240) / kModule;
                // Counter-clockwise on the frame: undo the turn.
                const double mx = dx * ca - dy * sa, my = dx * sa + dy * ca;
                if (mx >= kX && mx < kX + kW && my >= kY && my < kY + kH)
                    f.pixels[static_cast<std::size_t>(py * 640 + px)] = Texture(mx - kX, my - kY);
            }
        // The box must be painted before this call, because the kit copies the frame while
        // decoding and cuts from that copy.
        ASSERT_EQ(Decode(f).status, oem::kOk);
        // The ratio 40 matches barHeight, so 120 pixels of symbol height give 3 pixels a module.
        // The negative x travels as unsigned and CutPicture casts it back; the final 1 keeps the
        // grey levels.
        const std::uint32_t block[oem::kXferWords] = {40, static_cast<std::uint32_t>(kX), kY, kW, kH, kRes, 1};
        ASSERT_EQ(OemOrdinal64(W(block), 0, 0, 0), oem::kOk);
        std::uint32_t bytes = 0;
        // The 16 spare bytes of 0xEE show whether the kit writes beyond the size it reports.
        std::vector<std::uint8_t> picture(kW * kH * kRes * kRes + 16, 0xEE);
        // A short capacity reports the size and writes nothing.
        ASSERT_EQ(OemOrdinal54(100, W(picture.data()), W(&bytes), 0), oem::kOk);
        EXPECT_EQ(bytes, static_cast<std::uint32_t>(kW * kH * kRes * kRes));
        EXPECT_EQ(picture[0], 0xEE);
        ASSERT_EQ(OemOrdinal54(bytes, W(picture.data()), W(&bytes), 0), oem::kOk);
        EXPECT_EQ(picture[bytes], 0xEE);
        picture.resize(bytes);
        // Samples sit at pixel centres, as in CutPicture: column 0 is read at 0.25 modules, column
        // 1 at 0.75.
        std::vector<std::uint8_t> want(bytes);
        for (int r = 0; r < kH * kRes; ++r)
            for (int c = 0; c < kW * kRes; ++c)
                want[static_cast<std::size_t>(r * kW * kRes + c)] = Texture((c + 0.5) / kRes, (r + 0.5) / kRes);
        // The 0.9 leaves room for zbar's placement error of about half a module against blocks ten
        // modules wide.
        EXPECT_GE(Ncc(picture, want), 0.9);
    }
    // 65536 columns break the side limit of 0xFFFF, although the pixel count is well under the
    // maximum. An earlier decode is needed here, or the status would be kNoImage.
    const std::uint32_t huge[oem::kXferWords] = {40, 0, 0, 0x10000, 1, 1, 1};
    EXPECT_EQ(OemOrdinal64(W(huge), 0, 0, 0), oem::kBadArgument);
    const std::uint32_t noRatio[oem::kXferWords] = {0, 0, 0, 10, 10, 1, 1};
    EXPECT_EQ(OemOrdinal64(W(noRatio), 0, 0, 0), oem::kBadArgument);
}

}  // namespace
