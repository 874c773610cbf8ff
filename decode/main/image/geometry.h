// Integer geometry on the binarised image, shared by the 2D decoders and the
// outline of linear labels: point colours, sampled lines, walks to a colour,
// run lengths, directions and angles from small tables, intersections, a
// least-squares line fit and the sampling of module grids.
//
// Coordinates are pixels of the binarised image, x to the right and y down.
// Directions are step vectors in 1/2048 pixel whose larger component is
// +-2048, so one step is one pixel along the major axis.
#pragma once

#include "twod/module_matrix.h"

#include <array>
#include <cstdint>
#include <climits>
#include <span>

namespace qdx {

struct GeoPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const GeoPoint&) const = default;
};

// One straight edge piece with its angle (whole degrees 0..179) and
// Chebyshev length.
struct EdgeSegment {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int16_t angle = 0;
    std::int16_t length = 0;
};
static_assert(sizeof(EdgeSegment) == 20);

// The 2 x 2-coded image that BinaryPixel reads: one code byte per cell of
// 2 x 2 points (bit (y & 1) * 2 + (x & 1) set for a light point), row stride
// width / 2. width and height are in points of the binarised image.
struct BinaryImageSource {
    const std::uint8_t* codes = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t lineBufferSize = 0;  // the larger of width and height
    std::uint8_t polarity = 0;        // 0: light reads 255; 255: light reads 0
};
extern BinaryImageSource BinaryImage;

// Points BinaryPixel at a coded image for this image's decoders.
void SetBinaryImage(const std::uint8_t* codes, std::int32_t width, std::int32_t height,
                    std::uint8_t polarity);

inline constexpr std::uint8_t kPixelOutside = 85;

extern const std::array<std::uint16_t, 65> ArctanDegrees;    // round(atan(i / 64)) in degrees
extern const std::array<std::int32_t, 91> CosineTable;       // trunc(1000 cos d)
extern const std::array<std::uint16_t, 90> TangentTable;     // trunc(1000 tan d)

// 255 - P for a light point, P for a dark one, kPixelOutside outside.
// Inline: the walks and line samplers read it for every point.
inline std::uint8_t BinaryPixel(std::int32_t y, std::int32_t x) {
    const BinaryImageSource& img = BinaryImage;
    if (img.codes == nullptr || x < 0 || y < 0 || x >= img.width || y >= img.height) return kPixelOutside;
    const std::size_t stride = static_cast<std::size_t>(img.width / 2);
    const std::uint8_t code = img.codes[static_cast<std::size_t>(y / 2) * stride + static_cast<std::size_t>(x / 2)];
    const bool light = (code >> ((y & 1) * 2 + (x & 1))) & 1;
    return light ? static_cast<std::uint8_t>(255 - img.polarity) : img.polarity;
}
// 1 when 1 <= x < W and 1 <= y < H. W and H are the binarised image's,
// or those of an ImageBoundsScope while one is open.
int InImage(std::int32_t x, std::int32_t y);

// Makes InImage test against other bounds (the caller's image, in the
// outline of a linear label) until the scope ends.
class ImageBoundsScope {
public:
    ImageBoundsScope(std::int32_t width, std::int32_t height);
    ~ImageBoundsScope();
    ImageBoundsScope(const ImageBoundsScope&) = delete;
    ImageBoundsScope& operator=(const ImageBoundsScope&) = delete;

private:
    bool outer_;
    std::int32_t width_, height_;
};

// Samples BinaryPixel values from (x0, y0) towards (x1, y1), stopping one
// step short of the end, at the image border or when the buffer (or the
// line-buffer size) is full. Returns the number written.
std::int32_t SamplePixelLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             std::span<std::uint8_t> buffer);

// The point k steps of (dx, dy) in 1/2048 pixel from (x, y), each
// coordinate shifted back to pixels and held in 32 bits: the stepping of
// every walk along a direction.
inline GeoPoint StepPoint(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy, std::int64_t k) {
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    return {clamp32(x + ((k * dx) >> 11)), clamp32(y + ((k * dy) >> 11))};
}

// Steps (dx, dy) in 1/2048 pixel from (x, y) until two light (dark) points
// in a row; out gets the first of the pair. Returns its step number, or 0
// with out (0, 0) when the walk left the image or there is no direction.
std::int32_t WalkToLight(std::int32_t x, std::int32_t y, GeoPoint* out, std::int32_t dx, std::int32_t dy);
std::int32_t WalkToDark(std::int32_t x, std::int32_t y, GeoPoint* out, std::int32_t dx, std::int32_t dy);

// Run lengths of a sampled line from its first dark-to-light change. Returns
// 1 when every run but the last lies within mean +- (mean / 3 + 1). first,
// runCount and meanDeviation are written only when at least 2 runs exist.
int LineRunLengths(std::span<const std::uint8_t> samples, std::span<std::uint8_t> runs, std::int32_t* first,
                   std::int32_t count, std::int32_t* runCount, std::int32_t* meanDeviation);

// Replaces isolated values of a sampled line by their right neighbour.
void Despeckle(std::span<std::uint8_t> buffer, std::int32_t count);

// Moves a dark point to the middle of its horizontal, then vertical, then
// horizontal dark run.
void CentreOnDark(GeoPoint* point);

GeoPoint UnitStep(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
std::int32_t DirectionAngle(std::int32_t dy, std::int32_t dx);  // -180..180
std::int32_t LineAngle(std::int32_t dy, std::int32_t dx);       // 0..179
std::int32_t CosineThousandths(std::int32_t degrees);
double TangentOfDegrees(std::int32_t degrees);

// Intersection of the line through (x1, y1), (x2, y2) with the line through
// (x3, y3), (x4, y4), rounded to the nearer pixel. (0, 0) when the lines are
// parallel or meet outside the 32-bit coordinate range.
GeoPoint IntersectLines(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                        std::int32_t y3, std::int32_t x4, std::int32_t y4);

// A line through two points held for crossing many others, its constants
// formed once (the samplers cross every row line with every column line):
// IntersectHeld(a, b) is IntersectLines of a's two points and b's.
struct HeldLine {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::int64_t dx = 0, dy = 0, c = 0;  // x1 - x2, y2 - y1, x1 y2 - x2 y1
    bool narrow = false;                 // the constants fit the 64-bit crossing
};
HeldLine HoldLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
GeoPoint IntersectHeld(const HeldLine& a, const HeldLine& b);

struct FitPoint {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};
struct LineFit {
    std::int32_t slope = 0;      // 1/2048
    std::int32_t intercept = 0;  // 1/2048 pixel
    std::int32_t form = 0;       // 0: y = f(x); 1: x = f(y)
};
// Least-squares line through the points, along the axis of their larger
// spread.
LineFit FitLine(std::span<const FitPoint> points);

// Line through (x, y) at a whole-degree angle across the binarised image
// (or, for angle -1, the given slope and intercept). Returns 1 when start and
// end were written, 0 for a slope of 0.
int LineAtAngle(std::int32_t x, std::int32_t y, std::int32_t* angle, double* slope, double* intercept,
                std::int32_t* form, GeoPoint* start, GeoPoint* end);

int IsPerpendicular(const EdgeSegment& a, const EdgeSegment& b, std::int32_t tolerance);
// 1 parallel and same direction, -1 parallel and opposite, 0 not parallel.
int SegmentsParallel(const EdgeSegment* a, const EdgeSegment* b);
std::int32_t SegmentLength(EdgeSegment* segment);
void PrepareEdgeSegments(std::span<EdgeSegment> segments);

std::int64_t SquaredDistance(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
int PointsNear(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t tolerance);
std::int32_t SafeDivide(std::int32_t a, std::int32_t b);
int CountBits(std::uint32_t value);

// ModuleMatrix (row, column) := 1 for a light point or one outside the
// image. Inline, as the matrix access is: the samplers call them for every
// module of every attempt.
inline void ModuleSample(int row, int column, std::int32_t x, std::int32_t y) {
    ModuleMatrixSet(row, column, BinaryPixel(y, x) != 0 ? 1 : 0);
}
inline void ModuleCopy(int row1, int column1, int row2, int column2) {
    ModuleMatrixSet(row2, column2, ModuleMatrixGet(row1, column1));
}

// Samples a grid of modules: p0 the origin, p1 the end of the column
// direction, p2 the end of the row direction from p0, p3 from p1.
struct GridFillArgs {
    GeoPoint p0, p1, p2, p3;
    int f1 = 0, f2 = 0;
    int rowOrigin = 0, columnOrigin = 0;
    int rowDivisions = 0, columnDivisions = 0;
    int lastRow = 0, lastColumn = 0;
};
void GridFill(const GridFillArgs& grid);

// A projective mapping X = (a u + b v + c) / (g u + h v + i),
// Y = (d u + e v + f) / (g u + h v + i), in integers so that no division
// remains until a point is mapped.
struct QuadMapping {
    std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 1;
};
enum QuadMappingKind : int { kMappingDegenerate = -1, kMappingProjective = 1, kMappingAffine = 2 };
// The unit square (0, 0), (1, 0), (1, 1), (0, 1) onto q[0..3]; affine when
// the corners form a parallelogram within one pixel.
int SquareToQuadMapping(const GeoPoint q[4], QuadMapping* m);
// The rectangle left..right x top..bottom onto q[0..3] (its top-left,
// top-right, bottom-right and bottom-left corners). 1, or -1 when the
// rectangle is empty, the corners give no mapping or the coefficients do
// not fit 64 bits.
int RectToQuadMapping(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, const GeoPoint q[4],
                      QuadMapping* m);
// The image point of (u, v) in 1/16 pixel, rounded; false where the
// mapping has no finite point or the point lies beyond 32 bits.
bool MapPointSixteenths(const QuadMapping& m, std::int32_t u, std::int32_t v, std::int32_t* x16, std::int32_t* y16);
// True when every coefficient is below 2^40 in magnitude: points with |u|
// and |v| up to 2^15 can then be mapped in 64-bit arithmetic, with the same
// results as MapPointSixteenths.
bool QuadMappingFits64(const QuadMapping& m);
inline bool MapPointSixteenths64(const QuadMapping& m, std::int64_t u, std::int64_t v, std::int32_t* x16,
                                 std::int32_t* y16) {
    const std::int64_t den = m.g * u + m.h * v + m.i;
    if (den == 0) return false;
    const std::int64_t x = (16 * (m.a * u + m.b * v + m.c) + den / 2) / den;
    const std::int64_t y = (16 * (m.d * u + m.e * v + m.f) + den / 2) / den;
    if (x > INT32_MAX || x < INT32_MIN || y > INT32_MAX || y < INT32_MIN) return false;
    *x16 = static_cast<std::int32_t>(x);
    *y16 = static_cast<std::int32_t>(y);
    return true;
}

// The four corners of a label in the LabelRecord's order: top-left P0,
// top-right P1, bottom-left P2, bottom-right P3, in caller pixels. P0 to
// P1 is the label's long side.
struct LabelCorners {
    GeoPoint p[4];
};
// Writes the corners into the record's eight geometry values and the
// Chebyshev length P0 -> P1 into its extent, which the signature capture
// scales by when no resolution is given. Every writer of corners goes
// through here. False (nothing written) when a corner does not fit u16.
bool WriteLabelCorners(std::uint8_t* label, const LabelCorners& corners);
// Corners and extent back to 0.
void ClearLabelCorners(std::uint8_t* label);
LabelCorners ReadLabelCorners(const std::uint8_t* label);

}  // namespace qdx
