// The projective mapping of a rectangle onto a quadrilateral, against a
// homography solved in double precision, and the label-corner record.
#include "homography.h"
#include "image/geometry.h"
#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace qdx::testing {
namespace {

// Checks integer mappings from an upright rectangle to four corner points, then the corner fields
// of a label record and the bounds that InImage answers from. In the mapping tests a QuadMapping
// is first filled from the corners and then evaluated point by point, with results in sixteenths
// of a pixel compared with a floating-point solution. The label tests write corners into raw bytes
// and read them back both directly and through the reader. The last test works on bounds shared by
// InImage, SetBinaryImage and the nested scopes, so its order of calls matters.
TEST(QuadMappingTest, AgreesWithADoubleHomographyWithinOneSixteenthOnRandomQuadrilaterals) {
    std::mt19937 gen(25);
    std::uniform_int_distribution<int> size(20, 400), offset(-300, 300);
    int checked = 0, fast = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // A convex quadrilateral inside a frame: a rectangle's corners moved
        // by up to a third of its smaller half side.
        const int cx = 640, cy = 480, hw = size(gen), hh = size(gen) / 2 + 10;
        const int reach = std::min(hw, hh) / 3;
        std::uniform_int_distribution<int> move(-reach, reach);
        auto jitter = [&](std::mt19937& g) { return move(g); };
        const GeoPoint q[4] = {{cx - hw + jitter(gen), cy - hh + jitter(gen)},
                               {cx + hw + jitter(gen), cy - hh + jitter(gen)},
                               {cx + hw + jitter(gen), cy + hh + jitter(gen)},
                               {cx - hw + jitter(gen), cy + hh + jitter(gen)}};
        // The declarators are evaluated left to right, so right and bottom build on finished
        // values, and sizes of at least 20 keep the rectangle from being empty.
        const int left = offset(gen), top = offset(gen), right = left + size(gen), bottom = top + size(gen);
        QuadMapping m;
        ASSERT_EQ(RectToQuadMapping(left, top, right, bottom, q, &m), 1);
        // Source corners must run in the same order as q, round the outline from top left, because
        // the solver pairs them by index.
        const double src[4][2] = {{double(left), double(top)}, {double(right), double(top)},
                                  {double(right), double(bottom)}, {double(left), double(bottom)}};
        const double to[4][2] = {{double(q[0].x), double(q[0].y)}, {double(q[1].x), double(q[1].y)},
                                 {double(q[2].x), double(q[2].y)}, {double(q[3].x), double(q[3].y)}};
        const auto h = SolveHomography(src, to);
        // Corners that form a parallelogram within one pixel are mapped
        // affinely, which may then be up to two pixels off the homography.
        QuadMapping square;
        // Called only for its return value, the kind of mapping these corners get; square itself
        // is not read.
        const double tolerance = SquareToQuadMapping(q, &square) == kMappingAffine ? 2.0 : 1.0 / 16;
        for (int s = 0; s < 20; ++s) {
            // Since 7 and 20 share no factor, (s * 7) % 20 visits each of the 20 heights once, in
            // a different order from the columns. The extra -1, 0 or 1 on u also tries points just
            // outside the rectangle: s = 0 gives left - 1.
            const int u = left + (right - left) * s / 19 + (s % 3) - 1, v = top + (bottom - top) * ((s * 7) % 20) / 19;
            const double den = h[6] * u + h[7] * v + h[8];
            const double x = (h[0] * u + h[1] * v + h[2]) / den, y = (h[3] * u + h[4] * v + h[5]) / den;
            std::int32_t x16 = 0, y16 = 0;
            ASSERT_TRUE(MapPointSixteenths(m, u, v, &x16, &y16));
            // Where the coefficients fit, the 64-bit form must give exactly the same sixteenths,
            // with no tolerance.
            if (QuadMappingFits64(m)) {
                std::int32_t x64 = 0, y64 = 0;
                ASSERT_TRUE(MapPointSixteenths64(m, u, v, &x64, &y64));
                EXPECT_EQ(x64, x16);
                EXPECT_EQ(y64, y16);
                ++fast;
            }
            EXPECT_NEAR(x16 / 16.0, x, tolerance) << "trial " << trial << " u " << u << " v " << v;
            EXPECT_NEAR(y16 / 16.0, y, tolerance) << "trial " << trial << " u " << u << " v " << v;
            ++checked;
        }
    }
    // 400 trials of 20 points each; fast counts points too, and its check keeps the comparison of
    // the two forms from passing without ever running.
    EXPECT_EQ(checked, 8000);
    EXPECT_GT(fast, 0) << "the 64-bit form was tried";
}

TEST(QuadMappingTest, ParallelogramsMapAffinelyAndFlatQuadrilateralsNotAtAll) {
    struct Case {
        const char* what;
        GeoPoint q[4];
        int kind;
    };
    // The kind follows from the sums of opposite corners. In the second case they are (131, 61)
    // and (130, 60), one apart, so still affine; the trapezium gives (110, 50) and (130, 50),
    // which needs the projective form.
    const Case cases[] = {
        {"rectangle", {{10, 10}, {110, 10}, {110, 40}, {10, 40}}, kMappingAffine},
        {"parallelogram, sums within one", {{10, 10}, {110, 20}, {121, 51}, {20, 40}}, kMappingAffine},
        {"trapezium", {{10, 10}, {110, 10}, {100, 40}, {20, 40}}, kMappingProjective},
        {"all corners equal", {{50, 50}, {50, 50}, {50, 50}, {50, 50}}, kMappingDegenerate},
        {"two corners equal", {{10, 10}, {110, 10}, {110, 10}, {10, 40}}, kMappingDegenerate},
        {"three on a line", {{10, 10}, {60, 10}, {110, 10}, {10, 40}}, kMappingDegenerate},
    };
    for (const Case& c : cases) {
        QuadMapping m;
        EXPECT_EQ(SquareToQuadMapping(c.q, &m), c.kind) << c.what;
        if (c.kind == kMappingAffine) {
            EXPECT_TRUE(m.g == 0 && m.h == 0 && m.i == 1) << c.what;
        }
    }
    // The trapezium is a valid target, so the two refusals below come from the empty rectangle
    // alone.
    const GeoPoint q[4] = {{10, 10}, {110, 10}, {100, 40}, {20, 40}};
    QuadMapping m;
    EXPECT_EQ(RectToQuadMapping(5, 5, 5, 50, q, &m), -1) << "no width";
    EXPECT_EQ(RectToQuadMapping(5, 5, 50, 5, q, &m), -1) << "no height";
    const GeoPoint far[4] = {{0, 0}, {65535, 0}, {65535, 65535}, {0, 60000}};
    EXPECT_EQ(RectToQuadMapping(-32768, -32768, 32767, 32767, far, &m), -1) << "coefficients beyond 64 bits";
}

TEST(LabelCornersTest, CornersGoToTheGeometryInOrderWithTheTopSideAsExtent) {
    std::uint8_t label[64] = {};
    // Here the corners go top left, top right, bottom left, bottom right, not round the outline as
    // in the mapping tests.
    const LabelCorners c{{{100, 50}, {300, 80}, {95, 120}, {305, 150}}};
    ASSERT_TRUE(WriteLabelCorners(label, c));
    const std::uint16_t expect[8] = {100, 50, 300, 80, 95, 120, 305, 150};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(readLe16(label + label::kGeometry + 2 * k), expect[k]) << k;
    // 200 is the horizontal distance 300 - 100; the slanted top side itself would be about 202
    // long.
    EXPECT_EQ(readLe32(label + label::kExtent), 200u);
    EXPECT_EQ(ReadLabelCorners(label).p[3], (GeoPoint{305, 150}));
    const LabelCorners negative{{{-1, 0}, {5, 0}, {0, 5}, {5, 5}}};
    EXPECT_FALSE(WriteLabelCorners(label, negative));
    // The first corner still holds the earlier 100, so a refused write must not have begun
    // storing.
    EXPECT_EQ(readLe16(label + label::kGeometry), 100) << "nothing written";
    ClearLabelCorners(label);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(label[label::kGeometry + k], 0);
    EXPECT_EQ(readLe32(label + label::kExtent), 0u);
}

TEST(ImageBoundsScopeTest, InImageTakesTheScopesBoundsAndReturnsToTheBinaryImage) {
    SetBinaryImage(nullptr, 20, 10, 0);
    EXPECT_EQ(InImage(15, 5), 1);
    {
        ImageBoundsScope caller(640, 480);
        EXPECT_EQ(InImage(600, 400), 1);
        // The right bound is exclusive, and column 0 counts as outside too.
        EXPECT_EQ(InImage(640, 5), 0);
        EXPECT_EQ(InImage(0, 5), 0);
        {
            ImageBoundsScope inner(8, 8);
            EXPECT_EQ(InImage(15, 5), 0);
        }
        EXPECT_EQ(InImage(600, 400), 1);
    }
    // With the outer scope gone the 20 by 10 bounds apply again, so the far point is outside and
    // (15, 5) inside.
    EXPECT_EQ(InImage(600, 400), 0);
    EXPECT_EQ(InImage(15, 5), 1);
}

}  // namespace
}  // namespace qdx::testing
