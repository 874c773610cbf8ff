// The GDI against its goldens: the test card of each screen profile drawn
// into a memory bitmap, pixel for pixel, and the pinned metrics of a table
// of strings per face and height, so that a font package that moves a
// single advance fails here by name instead of moving pictures silently.
#include "tvr/platform/debug.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/testing/golden.h"
#include "tvr/platform/testing/memory_dc.h"
#include "tvr/platform/testing/test_card.h"

#include <gtest/gtest.h>

#include "tvr/win/png.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kGoldens = GDI_GOLDEN_DIR;
const std::string kOutput = GDI_OUTPUT_DIR;

tvr::win::Image dcPicture(HDC dc, int width, int height) {
    // Three bytes per pixel, row after row without padding, in red, green, blue order. A 240 x 320
    // card needs 240 * 320 * 3 = 230400 bytes; the cast makes the product a size_t before it can
    // grow.
    tvr::win::Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            // The byte index is that of the pixel times three: with a width of 240, pixel (1,2)
            // starts at (2 * 240 + 1) * 3 = 1443.
            std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = GetRValue(c), p[1] = GetGValue(c), p[2] = GetBValue(c);
        }
    return image;
}

struct Profile {
    int width, height;
};

class TestCard : public ::testing::TestWithParam<Profile> {};

TEST_P(TestCard, MatchesItsGoldenPixelForPixel) {
    const Profile p = GetParam();
    tvr::testing::MemoryDc canvas(p.width, p.height);
    // The capture must exist before the card is drawn, because the check below searches the
    // messages that the drawing itself produced.
    tvr::plat::DebugCapture debug;
    tvr::testing::drawTestCard(canvas.dc(), p.width, p.height);
    // Every face of the card is installed: nothing stood in for a family.
    EXPECT_EQ(debug.text().find(u"is not installed"), std::u16string::npos);
    tvr::win::Image image = dcPicture(canvas.dc(), p.width, p.height);
    // The name is both the golden's file name and the stem of the pictures written on a
    // difference. The contact sheet below repeats these names by hand, so a new profile has to be
    // added in both places.
    const std::string name = "test_card_" + std::to_string(p.width) + "x" + std::to_string(p.height);
    const auto result = tvr::testing::compareWithGolden(image.view(), kGoldens + "/" + name + ".png", kOutput);
    EXPECT_TRUE(result.same) << result.message;
}

INSTANTIATE_TEST_SUITE_P(Profiles, TestCard, ::testing::Values(Profile{240, 320}, Profile{160, 160}, Profile{160, 141}),
                         [](const auto& info) {
                             // The size replaces gtest's running number, so a failure reads as
                             // 160x141. Test names may hold only letters, digits and underscores,
                             // which this form respects.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Written after the cards, for a person to look them over.
TEST(TestCard, ContactSheetOfTheProfiles) {
    // The sheet is built from the goldens' directory and not from what was just drawn, so it shows
    // the accepted pictures even when a card has failed.
    std::vector<std::string> pictures;
    for (const char* name : {"test_card_240x320", "test_card_160x160", "test_card_160x141"})
        pictures.push_back(kGoldens + "/" + name + ".png");
    std::string error;
    EXPECT_TRUE(tvr::testing::writeContactSheet(pictures, kOutput + "/test_cards.png", &error)) << error;
}

// Encodes each 16-bit unit by itself into one, two or three bytes. The caller passes only the face
// names of the table, which are ASCII and take the first branch.
std::string utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // The two-byte form carries five bits and then six: U+00E9 gives 0xC0 | 3 = 0xC3 and
            // 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The extents (and the text metrics) of strings the programs lay out by,
// per face, height and weight.
std::string metricsTable() {
    // Words and digits stand next to the extremes of a proportional face, wide W and narrow i, and
    // next to symbols, Chinese and Thai, so that a change in a fallback font shows in the table as
    // well.
    const std::u16string strings[] = {u"Saved",  u"Change Applied", u"Press arrows to scroll text.", u"0123456789",
                                      u"WWWWW", u"iiiii",           u"\u221A \u20AC",                u"\u4E2D\u6587",
                                      u"\u0E44\u0E17\u0E22"};
    std::ostringstream out;
    HDC dc = GetDC(nullptr);
    for (const char16_t* face : {u"Tahoma", u"System", u"Courier New", u"Lucida Console"})
        for (int height : {11, 12, 13, 15, 18, 20, -13})
            for (int weight : {FW_NORMAL, FW_SEMIBOLD}) {
                HFONT f = CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, face);
                HGDIOBJ old = SelectObject(dc, f);
                // Zeroed for each font, so that a failing call would print zeros and not the
                // numbers of the row before.
                TEXTMETRICW tm{};
                GetTextMetricsW(dc, &tm);
                out << utf8(face) << " " << height << " " << weight << ": height " << tm.tmHeight << " ascent "
                    << tm.tmAscent << " average " << tm.tmAveCharWidth << " |";
                for (const auto& s : strings) {
                    SIZE size{};
                    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
                    out << " " << size.cx;
                }
                out << "\n";
                // The font has to leave the DC before it is deleted, since a selected object is
                // not freed.
                SelectObject(dc, old);
                DeleteObject(f);
            }
    // The terminal's fixed cells: a width asks for that advance.
    for (int width : {6, 7, 8, 10, 14}) {
        HFONT f = CreateFontW(13, width, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0x31, u"Lucida Console");
        HGDIOBJ old = SelectObject(dc, f);
        SIZE size{};
        // Ten characters are measured, so the extent should be ten times the advance: 70 for a
        // width of 7.
        GetTextExtentPoint32W(dc, u"ABCDEFGHIJ", 10, &size);
        out << "Lucida Console 13x" << width << ": ABCDEFGHIJ " << size.cx << "\n";
        SelectObject(dc, old);
        DeleteObject(f);
    }
    ReleaseDC(nullptr, dc);
    return out.str();
}

TEST(FontMetrics, ThePinnedTableOfExtentsHolds) {
    const std::string actual = metricsTable();
    const std::string golden = kGoldens + "/metrics.txt";
    const char* update = std::getenv("TVR_UPDATE_GOLDENS");
    // Null is tested first because a std::string cannot be built from it. Only the exact value 1
    // rewrites the file; with another value the comparison runs.
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(golden) << actual;
        // The skip also leaves the test, so a run that rewrites the table never reports a pass
        // against the file it has just written.
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in) << golden << " is missing (TVR_UPDATE_GOLDENS=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

TEST(Png, PicturesRoundTripAndBadFilesAreNamedNotRead) {
    const std::string dir = kOutput + "/png";
    std::filesystem::create_directories(dir);
    // All 18 bytes differ and the width is not the height, so swapped channels, rows or dimensions
    // cannot go unnoticed in the round trip.
    tvr::win::Image image{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    std::string error;
    ASSERT_TRUE(tvr::win::writePng(dir + "/small.png", image.view(), &error)) << error;
    const auto back = tvr::win::readPng(dir + "/small.png", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->rgb, image.rgb);

    // The name says PNG but the content does not: the reader has to judge by the bytes, and its
    // message has to say so.
    std::ofstream(dir + "/not.png") << "GIF89a";
    EXPECT_FALSE(tvr::win::readPng(dir + "/not.png", &error));
    EXPECT_NE(error.find("no readable PNG"), std::string::npos) << error;
    EXPECT_FALSE(tvr::win::readPng(dir + "/missing.png", &error));
    // The writer does not create missing directories, and the picture without pixels on the next
    // line is refused as well.
    EXPECT_FALSE(tvr::win::writePng(dir + "/no/such/dir.png", image.view(), &error));
    EXPECT_FALSE(tvr::win::writePng(dir + "/empty.png", tvr::win::Pixels{}, &error));
}

TEST(Golden, ADifferenceWritesTheActualPictureAndTheDifferenceAndFails) {
    const char* update = std::getenv("TVR_UPDATE_GOLDENS");
    // The value is copied before the variable is removed, because the pointer from getenv need not
    // stay valid after unsetenv. With the variable gone, nothing called below can see a request to
    // rewrite goldens.
    const std::string kept = update != nullptr ? update : "";
    unsetenv("TVR_UPDATE_GOLDENS");
    const std::string dir = kOutput + "/golden_check";
    // Cleared first, so that pictures left by an earlier run cannot satisfy the exists checks
    // below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tvr::win::Image golden{4, 4, std::vector<std::uint8_t>(48, 255)};
    ASSERT_TRUE(tvr::win::writePng(dir + "/card.png", golden.view(), nullptr));
    EXPECT_TRUE(tvr::testing::compareWithGolden(golden.view(), dir + "/card.png", dir + "/out").same);
    tvr::win::Image changed = golden;
    // Pixel number 5 of a picture four wide is row 1, column 1, and byte 15 is its red. One
    // changed channel must count as one differing pixel.
    changed.rgb[3 * 5] = 0;  // pixel (1,1)
    const auto result = tvr::testing::compareWithGolden(changed.view(), dir + "/card.png", dir + "/out");
    EXPECT_FALSE(result.same);
    EXPECT_NE(result.message.find("1 pixels differ"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("first at 1,1"), std::string::npos) << result.message;
    EXPECT_TRUE(std::filesystem::exists(dir + "/out/card.actual.png"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/out/card.diff.png")) << result.message;
    // Every byte is 255 as in the golden, so only the width of 5 against 4 can make this
    // comparison fail.
    tvr::win::Image wider{5, 4, std::vector<std::uint8_t>(60, 255)};
    EXPECT_FALSE(tvr::testing::compareWithGolden(wider.view(), dir + "/card.png", dir + "/out").same);
    // Put back only if it was set at the start; otherwise an unset variable would come back as an
    // empty one.
    if (update != nullptr) setenv("TVR_UPDATE_GOLDENS", kept.c_str(), 1);
}

}  // namespace
