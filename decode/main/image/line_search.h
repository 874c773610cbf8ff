// Follow-ups of an image line that read something: the line search across
// a stacked symbol (parallel lines, the PDF417 tilt search and the
// edge-to-edge scan on the caller's image) and the outline of a linear
// label read on the line. All lines go through DecodeImageLines.
//
// Bounds: 5 misses per direction for stacked symbols other than PDF417;
// 8 misses per direction and 8 tilts per miss for PDF417; 127 lines per
// edge-to-edge scan and PdfRegionTries (3) such scans per image; at most
// 9 lines along a region's band of bars.
#pragma once

#include "image/geometry.h"
#include "image/pixel_loops.h"

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// > 0 a complete label, else 0.
std::int32_t ScanParallelLines(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
// > 0 a complete label, else 0; sets PdfPending when a PDF417 symbol is
// left in assembly.
std::int32_t ScanPdfSymbol(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
// The shifted lines, tilt search and edge-to-edge scan of ScanPdfSymbol
// from `line` (caller pixels) on the caller's image; the working image and
// the line ends are as before afterwards. > 0 a complete label.
std::int32_t SearchPdfSymbolOnCallerImage(const std::int32_t line[4]);

// The dark pixels of an image lying in a long thin band: their middle,
// the band's direction (a unit vector) and its length and width, in the
// image's pixels.
struct BarBand {
    double x = 0, y = 0, ux = 1, uy = 0, length = 0, width = 0;
};
// True when the dark pixels (at most halfway between the darkest sample
// and the mean) lie in a band at least 64 pixels long and 5 times as long
// as it is wide.
bool FindBarBand(const GreyView& image, BarBand* band);
// On a region whose dark pixels form such a band: lines along the band's
// axis, 3 pixels apart across it, over the caller's image, PDF417 only;
// the PDF417 search from the first that reads more than 2 codewords. > 0
// a complete label.
std::int32_t ScanBarBand();

// Codewords a shifted line must read to count as a hit, for a symbol of
// `columns` (PdfSymbolColumns, 0 while unknown).
std::int32_t PdfRowCodewordsNeeded(std::int32_t columns);
// Tries the slope s (1/1024) +- 5, 10, 15, 20 through (x, y); leaves the
// best of them in *slope and its line in `line`. > 0 a complete label.
std::int32_t TiltPdfLine(std::int32_t x, std::int32_t y, std::int32_t* slope, std::int32_t line[4]);
// The two ends of the start and the stop bar of the row x0, y0 -> x1, y1
// (WorkingImage pixels) in caller pixels: a0, a1, b0, b1, the first of each
// pair towards (u.y, -u.x). 1 when both bars were traced and their lengths
// agree within a third.
int PdfSymbolEdges(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t ends[8]);
// Follows the bar through p, across whose width the row runs along u, to
// both ends: 1 with the ends in out (x, y, x, y), 0 (zeros) when the bar's
// width changed by half.
int TraceBarEnds(GeoPoint p, GeoPoint u, std::int32_t threshold, std::int32_t out[4]);
// Lines from the start bar to the stop bar at ever finer spacing, on the
// caller's image. > 0 a complete label.
std::int32_t ScanPdfRows(const std::int32_t ends[8]);
// The four corners (caller pixels, P0 to P3 as LabelRecord names them) of
// the PDF417 symbol the last edge-to-edge scan read, from its traced start
// and stop bars; true once after each such read.
bool TakePdfSymbolCorners(LabelCorners* corners);

// (min + max) / 2 of the n - 1 points one step (u, 1/2048) apart after p;
// 255 when one of them lies outside the image.
std::int32_t RayThreshold(const GreyView& image, GeoPoint p, std::int32_t n, GeoPoint u);
// The first point along u whose class (dark at most t, light above,
// outside) differs from p's, or that lies in column 0 or row 0; *steps its
// step number.
GeoPoint WalkSameClass(const GreyView& image, GeoPoint p, std::int32_t t, GeoPoint u, std::int32_t* steps);

// Direction (1/2048) of the line fitted through every (n / 4 + 1)-th
// point; the first and last points are moved onto it.
GeoPoint FitEdgePoints(std::span<GeoPoint> points);
// The four corners of the linear label whose ends S and E lie on the last
// line, written into the result's LabelRecord. 1 when written.
int LinearLabelOutline(GeoPoint s, GeoPoint e);
// The outline's checks on corners in caller pixels (InImage's bounds):
// every corner angle at least 25 degrees, opposite sides within a fifth,
// all four corners inside.
bool OutlineCornersAcceptable(const LabelCorners& corners);
// The driver's outline hook: LinearLabelOutline on LineLabelEnds.
void RunLinearLabelOutline();

// Which route of the stacked search read the last label (for tests and
// the bench).
enum class StackedRoute { kNone, kParallelLines, kPdfShift, kTiltSearch, kEdgeToEdge };
StackedRoute LastStackedRoute();
void ClearStackedRoute();

// Points the driver's follow-up, outline and PDF417 count hooks here.
void InstallLineSearch();

}  // namespace qdx
