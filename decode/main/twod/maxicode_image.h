// Maxicode in the binarised image: the ring candidates, the bullseye, the
// points of its outer ring, the fixed-point ellipse fit, the orientation,
// the estimated corners, the sides, the corner refinement and the decode
// attempts. Positions are points of the binarised image (2 x 2 a packed
// cell); directions have 11 fractional bits.
#pragma once

#include "image/geometry.h"

#include <array>
#include <cstdint>

namespace qdx {

inline constexpr std::size_t kMaxicodeCandidateMax = 512;

// One ring candidate in packed-cell coordinates.
struct MaxicodeCandidate {
    std::uint16_t row = 0, column = 0, count = 0;
};

// The decoder state, rewritten by every call.
struct MaxicodeStateRecord {
    // Candidates by descending count, ended by an all-zero entry.
    std::array<MaxicodeCandidate, kMaxicodeCandidateMax + 1> candidates{};
    std::int32_t candidateCount = 0;
    GeoPoint centre;
    std::array<GeoPoint, 9> ringPoints{};  // followed by (0, 0)
    std::int32_t ringPointCount = 0;
    std::array<GeoPoint, 4> grid{};       // G0..G3
    std::array<GeoPoint, 4> estimated{};  // E0..E3
    bool steep = false;
};
extern MaxicodeStateRecord MaxicodeState;

// Whole-degree tables: 2048 cos(k deg) and 2048 sin(k deg), truncated.
extern const std::array<std::int32_t, 360>& MaxicodeCos;
extern const std::array<std::int32_t, 360>& MaxicodeSin;

// Step 1: the candidates of a bullseye's light centre. False when the
// packed image is smaller than 128 x 120 cells, no candidate was found or
// more than 512 were.
bool MaxicodeFindRingCandidates();
// Step 2: the candidate whose rings are most even becomes the centre.
bool MaxicodeSelectBullseye();
// The n-th colour change on the segment, or (0, 0).
GeoPoint MaxicodeRayTransition(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, int n);
// Step 3: the outer ring's inner edge along the rays of set 0 or 1; the
// number of points (success with at least 5).
int MaxicodeRingPoints(int set);

// Step 4: the ellipse through the points in fixed point with `fractionBits`
// fractional bits: out[0] p, out[1] q, out[2] theta (radians), out[3] and
// out[4] the fitted centre. False when it cannot be fitted.
bool MaxicodeFitEllipse(const std::int32_t* xs, const std::int32_t* ys, int n, double out[5], int fractionBits);

// Fixed-point functions with 18 fractional bits (pi = 3.1416).
std::int64_t MaxicodeAtan2Fixed(std::int64_t y, std::int64_t x);
void MaxicodeSinCosFixed(std::int64_t angle, std::int64_t* sine, std::int64_t* cosine);
std::int64_t MaxicodeSqrtFixed(std::int64_t value);

// The ellipse as the later steps use it: half semi-axes a, b and the angle
// phi in whole degrees.
struct MaxicodeEllipse {
    double a = 0, b = 0;
    std::int32_t phi = 0;
};
MaxicodeEllipse MaxicodeEllipseOf(double p, double q, double theta);

// Step 6 and 7: the orientation in degrees; sets E0..E3.
std::int32_t MaxicodeFindOrientation(double a, double b, double theta, bool invert);
// Step 7 for a known orientation.
void MaxicodeCornersFromOrientation(std::int32_t omega, double a, double b, double theta, bool invert);
// The perspective factors P of E0..E3 (step 7).
std::array<double, 4> MaxicodePerspectiveFactors(std::int32_t omega, double a, double b, std::int32_t phi, bool invert);

// Step 8: the line of side k (joining E(k+1) to E(k)) through the dark
// edge its four probe stations find; false when the side fails.
bool MaxicodeFitSide(int k, GeoPoint* lineStart, GeoPoint* lineEnd);
// All four sides, and G0..G3 at their intersections; false when a side
// fails.
bool MaxicodeGridFromSides();
// Step 10: the corner moved out to where the lines to both neighbours run
// clear of dark points, or the corner as it was.
GeoPoint MaxicodeRefineCorner(const GeoPoint& n1, const GeoPoint& corner, const GeoPoint& n2);

// The orientation score of every angle 0, 2 .. 358 (for tests).
std::array<std::int32_t, 180> MaxicodeOrientationCounts(const MaxicodeEllipse& e);

// The whole decode of the binarised image (BinaryImage); non-zero when a
// symbol was decoded into Message2D, its corners into Label2D.
std::uint32_t MaxicodeDecode();

}  // namespace qdx
