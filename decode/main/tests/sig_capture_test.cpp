// Signature capture: the status table, the picture's size and placement
// beside the label, its content through a perspective mapping, the
// black-and-white form, and requests that must be refused.
#include "image/sig_capture.h"

#include "homography.h"

#include "qdx/byte_order.h"
#include "engine/linear_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace qdx::testing {
namespace {

constexpr int kW = 640, kH = 480;

// A frame whose label plane (module coordinates, the label's top-left at
// 0, 0) is drawn through a homography: the label's corners land on
// `corners` (P0, P1, P2, P3 as the LabelRecord holds them).
class PlaneFrame {
public:
    // Draws the whole frame and not just the label, because the captured boxes lie beside the
    // label. It goes backwards, from each pixel to its point on the plane, so that no pixel is
    // left without a value.
    PlaneFrame(double modules, double ratio, const std::array<std::array<double, 2>, 4>& corners)
        : pixels_(static_cast<std::size_t>(kW) * kH, 200) {
        // Module plane (u, v) -> image by solving the four correspondences.
        const double src[4][2] = {{0, 0}, {modules, 0}, {0, ratio}, {modules, ratio}};
        // The order must match the source points above: top-left, top-right, bottom-left,
        // bottom-right. P2 is below P0 and does not follow P1 around the outline.
        const double to[4][2] = {{corners[0][0], corners[0][1]}, {corners[1][0], corners[1][1]},
                                 {corners[2][0], corners[2][1]}, {corners[3][0], corners[3][1]}};
        h_ = SolveHomography(src, to);
        // Inverse by the adjugate, to find the plane point of each pixel.
        const auto& m = h_;
        // The adjugate is the inverse times the determinant. That factor can stay in, as it
        // cancels when the coordinates are divided by d below.
        inv_ = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double d = inv_[6] * x + inv_[7] * y + inv_[8];
                const double u = (inv_[0] * x + inv_[1] * y + inv_[2]) / d, v = (inv_[3] * x + inv_[4] * y + inv_[5]) / d;
                pixels_[static_cast<std::size_t>(y) * kW + x] = static_cast<std::uint8_t>(std::lround(Texture(u, v)));
            }
    }
    // A smooth pattern of the plane, in modules: waves of a few modules.
    static double Texture(double u, double v) {
        // The waves add up to at most 90 either way, so values lie between 38 and 218 and fit a
        // byte without clamping.
        return 128 + 50 * std::sin(u * 0.9) + 40 * std::cos(v * 1.3 + u * 0.2);
    }
    // The descriptor points into this object's pixels, so the frame must outlive it.
    RawDesc Desc() {
        RawDesc d{};
        d.pRawData = pixels_.data();
        d.nWidth = kW;
        d.nHeight = kH;
        d.rawBufferFormat = kFormatGreyImage;
        return d;
    }
    std::vector<std::uint8_t>& pixels() { return pixels_; }

private:
    std::vector<std::uint8_t> pixels_;
    std::array<double, 9> h_{}, inv_{};
};

// Builds a zeroed 64-byte label record and stores the corners rounded to whole pixels. The label
// has to describe the same corners the frame was drawn with, or the picture could not match.
std::vector<std::uint8_t> LabelWith(const std::array<std::array<double, 2>, 4>& corners) {
    std::vector<std::uint8_t> label(64, 0);
    LabelCorners c;
    for (int k = 0; k < 4; ++k) c.p[k] = {static_cast<std::int32_t>(std::lround(corners[k][0])),
                                          static_cast<std::int32_t>(std::lround(corners[k][1]))};
    EXPECT_TRUE(WriteLabelCorners(label.data(), c));
    return label;
}

// A resolution above 0 is the number of pixels per module; 0 takes the scale from the label's
// extent and its module count. Widths, heights and offsets are in modules.
SigCapParams Params(std::uint8_t resolution, std::uint16_t width, std::uint16_t height, std::uint32_t ratio,
                    std::int16_t x, std::int16_t y, std::uint8_t ref) {
    SigCapParams p{};
    p.Resolution = resolution;
    p.SCWidth = width;
    p.SCHeight = height;
    p.Ratio = ratio;
    p.XOffset = x;
    p.YOffset = y;
    p.RefPosition = ref;
    return p;
}

// Compares shape only: the means are removed and the result is divided by both spreads, so a
// change in brightness or contrast does not lower it. Equal patterns give 1. The lists must have
// the same length and not be empty.
double CrossCorrelation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// A label of 60 modules by 12, seen from the side and a little rotated.
const std::array<std::array<double, 2>, 4> kTilted = {{{200, 170}, {392, 190}, {196, 215}, {385, 240}}};
// The plane's size in modules, 60 wide and 12 high. The frame, the module count and the expected
// positions all rest on these two numbers.
constexpr std::uint32_t kModules = 60, kRatio = 12;

class SigCaptureTest : public ::testing::Test {
protected:
    // The module count is a global that SngCapture reads and not one of its arguments. It is set
    // back to 0 afterwards so that other tests do not depend on this one.
    void SetUp() override { LabelModuleCount = kModules; }
    void TearDown() override { LabelModuleCount = 0; }
};

TEST_F(SigCaptureTest, StatusTable) {
    PlaneFrame frame(kModules, kRatio, kTilted);
    RawDesc image = frame.Desc();
    const auto label = LabelWith(kTilted);
    std::vector<std::uint8_t> buffer(300 * 300);
    struct Case {
        const char* what;
        SigCapParams params;
        std::uint32_t format = kFormatGreyImage;
        std::uint32_t modules = kModules;
        std::uint32_t capacity = 300 * 300;
        std::uint32_t status;
        int columns = -1, rows = -1;  // -1: not checked
    };
    // The area is 6 modules larger than the box each way: (50 + 6) * 2 is 112 columns and (10 + 6)
    // * 2 is 32 rows. The buffer must hold one more column and row than reported, so 212 x 72
    // needs 213 * 73 = 15549 bytes, and one byte less gives status 2. Some refused requests still
    // report their size.
    const Case cases[] = {
        {"box below the label", Params(2, 50, 10, kRatio, 0, 14, 1), kFormatGreyImage, kModules, 90000, 0, 112, 32},
        {"RefPosition 5", Params(2, 50, 10, kRatio, 0, 14, 5), kFormatGreyImage, kModules, 90000, 6},
        {"no module count", Params(2, 50, 10, kRatio, 0, 14, 1), kFormatGreyImage, 0, 90000, 6},
        {"element widths", Params(2, 50, 10, kRatio, 0, 14, 1), kFormatElementWidths, kModules, 90000, 6},
        {"unknown input format", Params(2, 50, 10, kRatio, 0, 14, 1), 9, kModules, 90000, 1},
        {"raw linear line: no picture", Params(2, 50, 10, kRatio, 0, 14, 1), kFormatRawLinear, kModules, 90000, 5, 112, 32},
        {"212 x 72 needs 213 x 73", Params(2, 100, 30, kRatio, -50, 14, 1), kFormatGreyImage, kModules, 213 * 73, 0, 212, 72},
        {"one byte short", Params(2, 100, 30, kRatio, -50, 14, 1), kFormatGreyImage, kModules, 213 * 73 - 1, 2},
        {"area right of the image", Params(2, 20, 10, kRatio, 400, 0, 2), kFormatGreyImage, kModules, 90000, 5, 52, 32},
        {"wrapping size", Params(255, 200, 10, kRatio, 0, 0, 0), kFormatGreyImage, kModules, 90000, 2},
        {"wrapping offset", Params(255, 2, 2, kRatio, 32000, 0, 0), kFormatGreyImage, kModules, 90000, 2},
        {"extent scale, no area", Params(0, 0, 0, kRatio, 0, 14, 1), kFormatGreyImage, 60000, 90000, 5, 0, 0},
    };
    for (const Case& c : cases) {
        image.rawBufferFormat = c.format;
        LabelModuleCount = c.modules;
        // The odd start values in columns and rows match no expected size, so a call that does not
        // fill them in is noticed.
        SigCapImage out{kSigCapGrey, c.capacity, buffer.data(), 0xEEEE, 0xEEEE};
        EXPECT_EQ(SngCapture(&image, label.data(), &out, &c.params), c.status) << c.what;
        if (c.columns >= 0) {
            EXPECT_EQ(out.columns, c.columns) << c.what;
            EXPECT_EQ(out.rows, c.rows) << c.what;
        }
    }
}

TEST_F(SigCaptureTest, LabelsWithoutCornersOrExtentGiveAStatus) {
    PlaneFrame frame(kModules, kRatio, kTilted);
    RawDesc image = frame.Desc();
    std::vector<std::uint8_t> buffer(300 * 300);
    // The first set takes its scale from the resolution. The second has resolution 0 and so
    // depends on the label's extent, which the last case sets to 0.
    const SigCapParams byModules = Params(2, 50, 10, kRatio, 0, 14, 1);
    const SigCapParams byExtent = Params(0, 50, 10, kRatio, 0, 14, 1);
    struct Case {
        const char* what;
        std::array<std::array<double, 2>, 4> corners;
        const SigCapParams* params;
        bool clearExtent;
    };
    // No usable perspective mapping follows from corners that are all zero, that coincide or that
    // lie on one line, while those near 65535 are far off the 640 x 480 frame. Each must end in a
    // status and not in a division by zero or a read outside the pixels.
    const Case cases[] = {
        {"no corners", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, &byModules, false},
        {"corners coincide", {{{300, 200}, {300, 200}, {300, 200}, {300, 200}}}, &byModules, false},
        {"corners on one line", {{{100, 200}, {300, 200}, {200, 200}, {400, 200}}}, &byModules, false},
        {"corners far outside", {{{60000, 60000}, {65535, 60000}, {60000, 65535}, {65535, 65535}}}, &byModules, false},
        {"extent 0 without a resolution", kTilted, &byExtent, true},
    };
    for (const Case& c : cases) {
        auto label = LabelWith(c.corners);
        if (c.clearExtent) writeLe32(label.data() + label::kExtent, 0);
        SigCapImage out{kSigCapGrey, static_cast<std::uint32_t>(buffer.size()), buffer.data(), 0, 0};
        EXPECT_EQ(SngCapture(&image, label.data(), &out, c.params), kSigCapOutside) << c.what;
    }
}

// The picture of a box below the label matches the plane as drawn, for
// each reference point and for the extent's scale.
TEST_F(SigCaptureTest, PictureMatchesTheBoxAsDrawnThroughThePerspective) {
    PlaneFrame frame(kModules, kRatio, kTilted);
    RawDesc image = frame.Desc();
    const auto label = LabelWith(kTilted);
    struct Case {
        const char* what;
        SigCapParams params;
        double left, top;  // where the area starts, in modules from the label's top-left
    };
    // The area starts 2 modules left of and above the box, whose offset counts from the reference
    // point. Top-left: 4 - 2 = 2 and 14 - 2 = 12. Centre, at (30, 6): 30 - 10 - 2 = 18 and 6 + 8 -
    // 2 = 12. Bottom-right, at (60, 12): 60 - 30 - 2 = 28 and 12 + 2 - 2 = 12.
    const Case cases[] = {
        {"top-left reference", Params(3, 40, 10, kRatio, 4, 14, 1), 2, 12},
        {"centre reference, box left of the centre", Params(3, 20, 8, kRatio, -10, 8, 0), 18, 12},
        {"bottom-right reference", Params(2, 30, 6, kRatio, -30, 2, 3), 28, 12},
        {"extent scale", Params(0, 40, 10, kRatio, 4, 14, 1), 2, 12},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(400 * 200);
        SigCapImage out{kSigCapGrey, static_cast<std::uint32_t>(buffer.size()), buffer.data(), 0, 0};
        ASSERT_EQ(SngCapture(&image, label.data(), &out, &c.params), kSigCapDone) << c.what;
        // Pixels per module: the resolution, or the label's extent over its modules.
        const double scale = c.params.Resolution ? c.params.Resolution : readLe32(label.data() + label::kExtent) / double(kModules);
        std::vector<double> got, drawn;
        for (int r = 0; r < out.rows; ++r)
            for (int col = 0; col < out.columns; ++col) {
                // Rows follow each other at a distance of exactly columns bytes; the extra column
                // that the buffer size allows for is not part of the row length.
                got.push_back(buffer[static_cast<std::size_t>(r) * out.columns + col]);
                drawn.push_back(PlaneFrame::Texture(c.left + col / scale, c.top + r / scale));
            }
        // The limit is below 1 because the picture is sampled from whole pixels, while the texture
        // is computed exactly. A shift of a module or so would already spoil the match, as the
        // waves are only a few modules long.
        EXPECT_GE(CrossCorrelation(got, drawn), 0.9) << c.what;
    }
}

TEST_F(SigCaptureTest, BlackAndWhitePicturesHoldOnly0And255) {
    PlaneFrame frame(kModules, kRatio, kTilted);
    RawDesc image = frame.Desc();
    const auto label = LabelWith(kTilted);
    // The area has SCHeight + 6 modules of rows: 8 rows at resolution 1;
    // 1 and 2 rows only through the extent's scale, E * 6 / M rows.
    struct Case {
        int rows;
        std::uint8_t resolution;
        std::uint16_t height;
        std::uint32_t extent;
    };
    // With 60 modules an extent of 10 gives 10 * 6 / 60 = 1 row, and 20 gives 2. The third case
    // gives (2 + 6) * 1 = 8 rows and keeps the label's own extent.
    for (const Case& c : {Case{1, 0, 0, kModules / 6}, Case{2, 0, 0, kModules / 3}, Case{8, 1, 2, 0}}) {
        const int rows = c.rows;
        const SigCapParams p = Params(c.resolution, 30, c.height, kRatio, 4, 14, 1);
        std::vector<std::uint8_t> label2 = label;
        if (c.extent) writeLe32(label2.data() + label::kExtent, c.extent);
        // 77 is neither black nor white, so it shows both a byte of the picture that was never
        // written and, just behind the end, one written too many.
        std::vector<std::uint8_t> buffer(4000, 77);
        SigCapImage out{kSigCapBlackWhite, static_cast<std::uint32_t>(buffer.size()), buffer.data(), 0, 0};
        ASSERT_EQ(SngCapture(&image, label2.data(), &out, &p), kSigCapDone) << rows;
        EXPECT_EQ(out.rows, rows);
        // Counts the extra column and row too, so these must also hold only 0 or 255. The 8-row
        // case has 37 * 9 = 333 such bytes.
        const std::size_t bytes = static_cast<std::size_t>(out.columns + 1) * (out.rows + 1);
        int light = 0;
        for (std::size_t k = 0; k < bytes; ++k) {
            ASSERT_TRUE(buffer[k] == 0 || buffer[k] == 255) << rows << " rows, byte " << k;
            light += buffer[k] == 255;
        }
        EXPECT_EQ(buffer[bytes], 77) << "nothing written past the picture";
        // Only this picture is required to contain both values; the pictures of 1 and 2 rows may
        // come out in a single colour.
        if (rows == 8) {
            EXPECT_TRUE(light > 0 && light < static_cast<int>(bytes)) << "the waves show";
        }
    }
}

TEST_F(SigCaptureTest, BlackAndWhiteBeyondTheWorkBufferIsRefused) {
    PlaneFrame frame(kModules, kRatio, kTilted);
    RawDesc image = frame.Desc();
    const auto label = LabelWith(kTilted);
    // 255 modules per side of 6 + 120: far beyond the largest frame's work
    // buffer, while the caller offers room for it all.
    const SigCapParams p = Params(250, 120, 120, kRatio, 0, 0, 1);
    // The buffer really holds one byte although the call is told of 0xFFFFFFFF, so the refusal has
    // to come before anything is written.
    std::vector<std::uint8_t> buffer(1);
    SigCapImage out{kSigCapBlackWhite, 0xFFFFFFFFu, buffer.data(), 0, 0};
    EXPECT_EQ(SngCapture(&image, label.data(), &out, &p), kSigCapNoRoom);
    // Gives (1100 + 6) * 2 = 2212 columns by (700 + 6) * 2 = 1412 rows. The same request is used
    // for the work buffer, then as a grey picture for the caller's limit, then for a null buffer
    // with a large limit.
    const SigCapParams big = Params(2, 1100, 700, kRatio, 0, 0, 1);
    EXPECT_EQ(SngCapture(&image, label.data(), &out, &big), kSigCapNoRoom) << "over the work buffer";
    out.format = kSigCapGrey;
    out.nMaxBytes = 10;
    EXPECT_EQ(SngCapture(&image, label.data(), &out, &big), kSigCapNoRoom) << "over the caller's buffer";
    out.buffer = nullptr;
    out.nMaxBytes = 0xFFFFFFFFu;
    EXPECT_EQ(SngCapture(&image, label.data(), &out, &big), kSigCapNoRoom) << "no buffer";
    EXPECT_EQ(SngCapture(&image, label.data(), nullptr, &big), kSigCapBadFormat);
    // The output still has its null buffer here, yet the status is the one for missing parameters,
    // so that check comes first.
    EXPECT_EQ(SngCapture(&image, label.data(), &out, nullptr), kSigCapBadFormat);
}

}  // namespace
}  // namespace qdx::testing
