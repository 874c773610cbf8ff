// The line search across stacked symbols: lines 3 pixels apart on both
// sides of a line that read part of a symbol, for PDF417 with a search over
// small tilts and, once the row's end bars are traced, lines from start to
// stop bar over the caller's full-resolution image.
#include "image/line_search.h"

#include "engine/linear_core.h"
#include "image/grey_points.h"
#include "image/image_driver.h"
#include "stacked/pdf417_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qdx {

namespace {

using grey::Chebyshev;
using grey::Grey;
using grey::Inside;
using grey::Middle;
using grey::Step;

constexpr std::int32_t kShift = 3;
constexpr int kParallelMisses = 5;
constexpr int kPdfMisses = 8;
constexpr std::int32_t kMaxTiltSlope = 2500;
constexpr std::int32_t kTiltOffsets[] = {5, 10, 15, 20};
constexpr int kRowLevels = 7;  // 127 lines between the outer two
constexpr std::uint32_t kMaskPdf417Only = 0x8000;
// A walk never takes more steps than the largest frame is long.
constexpr std::int32_t kMaxWalk = 4096;

StackedRoute gRoute = StackedRoute::kNone;
// The outer corners of the symbol whose bars PdfSymbolEdges traced last
// (caller pixels, a0, a1, b0, b1 as its ends), and whether the
// edge-to-edge scan over them read a label not yet outlined.
std::int32_t gOuter[8] = {};
bool gOuterValid = false, gOuterReady = false;
std::int32_t gBarWidths[2] = {};  // of bars a and b across, working pixels
std::int32_t gTracedEnds[8] = {};  // the bar ends PdfSymbolEdges gave with them

// Whether the corners lie as far apart as the symbol's columns make them:
// 17 modules a column (row indicators included) and 35 of the start and
// stop patterns, whose traced bars are 8 and 7 modules wide.
bool OuterCornersFitColumns() {
    if (!gOuterValid || PdfSymbolColumns == 0) return false;
    const double scale = WorkingImage.pixels != CallerImage.pixels && RegionZoomed ? 0.5 : 1.0;
    // Both in steps along the major axis, as the widths were measured.
    const double length = std::max(std::abs(gOuter[4] + gOuter[6] - gOuter[0] - gOuter[2]),
                                   std::abs(gOuter[5] + gOuter[7] - gOuter[1] - gOuter[3])) / 2.0;
    const double expected = (17.0 * PdfSymbolColumns + 35.0) * scale * (gBarWidths[0] + gBarWidths[1]) / 15.0;
    return std::abs(length - expected) < 0.1 * expected;
}

struct Line {
    std::int32_t v[4];
    std::int32_t& x0() { return v[0]; }
    std::int32_t& y0() { return v[1]; }
    std::int32_t& x1() { return v[2]; }
    std::int32_t& y1() { return v[3]; }
};

std::int32_t SlopeOf(const Line& l) {
    const std::int64_t dx = l.v[2] - l.v[0], dy = l.v[3] - l.v[1];
    return static_cast<std::int32_t>(((dy << 10) + dx / 2) / dx);
}

std::int32_t Decode(const Line& l) { return DecodeImageLines(l.v[0], l.v[1], l.v[2], l.v[3], kLineFollowUp); }

bool IsPdfRow(std::int32_t r) { return r < 0 && r != kLineStackedProgress; }

// One shift of `l` by 3 pixels, forward (+1) or backward (-1). Upright
// lines move sideways; in the parallel search level lines move down or up;
// every other line is laid again through its shifted middle at `slope`.
bool ShiftLine(Line& l, int direction, bool levelMoves, std::int32_t slope) {
    const std::int32_t w = WorkingImage.width, h = WorkingImage.height;
    const std::int32_t d = kShift * direction;
    if (l.v[0] == l.v[2]) {
        const std::int32_t x = l.v[0] + d;
        if (x < 0 || x >= w) return false;
        l.v[0] = l.v[2] = x;
        return true;
    }
    if (levelMoves && l.v[1] == l.v[3]) {
        const std::int32_t y = l.v[1] + d;
        if (y < 0 || y >= h) return false;
        l.v[1] = l.v[3] = y;
        return true;
    }
    const std::int32_t mx = (l.v[0] + l.v[2] + 1) / 2 + (slope >= 0 ? -d : d);
    const std::int32_t my = (l.v[1] + l.v[3] + 1) / 2 + d;
    if (mx < 0 || my < 0) return false;
    Line next;
    if (!ClipLineThroughPoint(mx, my, slope, next.v)) return false;
    l = next;
    return true;
}

// The run through m across the bar (along u and -u); its two ends.
std::int32_t RunAcross(const GreyView& im, GeoPoint m, GeoPoint u, std::int32_t t, GeoPoint* e1, GeoPoint* e2) {
    std::int32_t c1 = 0, c2 = 0;
    *e1 = WalkSameClass(im, m, t, u, &c1);
    *e2 = WalkSameClass(im, m, t, {-u.x, -u.y}, &c2);
    return c1 + c2;
}

// The end of the bar from m0 along `along` (one of the bar's directions).
// A run across the bar that changed its width by half or more fails the
// trace, unless it is narrower and the point 2 pixels on is light or
// outside: that run crossed the bar's blurred end edge, and the end is
// found there.
bool TraceOneEnd(const GreyView& im, GeoPoint m0, GeoPoint u, std::int32_t w, GeoPoint along, GeoPoint* end) {
    GeoPoint m = m0;
    std::int32_t t = 0;
    for (std::int32_t guard = 0; guard < kMaxWalk; ++guard) {
        t = (RayThreshold(im, m, 2 * w, u) + RayThreshold(im, m, w, {-u.x, -u.y})) / 2;
        GeoPoint e1, e2;
        const std::int32_t width = RunAcross(im, m, u, t, &e1, &e2);
        const bool changed = std::abs(width - w) >= w / 2;
        if (changed && width > w) return false;
        m = Step(Middle(e1, e2), along, 2);
        const bool past = !InImage(m.x, m.y) || !Inside(im, m) || Grey(im, m) > t;
        if (changed && !past) return false;
        if (past) break;
    }
    if (InImage(m.x, m.y) && Inside(im, m) && Grey(im, m) > t) {
        std::int32_t back = 0;
        const GeoPoint dark = WalkSameClass(im, m, t, {-along.x, -along.y}, &back);
        if (back < w / 2) m = dark;
    }
    *end = m;
    return true;
}

// The row's positions lie next to its start and stop patterns; the bars
// that run the symbol's whole height are the widest of those patterns (8
// and 7 modules). The widest dark run outward from p within `window`
// steps, ended early by the quiet zone: a light run twice as wide as the
// widest dark run, once that run is at least three times the narrowest
// (so that the pattern's 3-module space beside a narrow bar of the row
// indicator does not end the walk before the pattern's wide bar). p itself
// when there is none.
GeoPoint WidestBarOutward(const GreyView& im, GeoPoint p, GeoPoint outward, std::int32_t t, std::int32_t window) {
    GeoPoint best = p, q = p;
    std::int32_t widest = 0, narrowest = 0, walked = 0;
    while (walked < window && Inside(im, q)) {
        std::int32_t steps = 0;
        const GeoPoint next = WalkSameClass(im, q, t, outward, &steps);
        if (steps < 1) break;
        if (Grey(im, q) <= t) {
            if (steps > widest) {
                widest = steps;
                best = Middle(q, Step(q, outward, steps - 1));
            }
            narrowest = narrowest == 0 ? steps : std::min(narrowest, steps);
        } else if (widest > 0 && widest >= 3 * narrowest && steps > 2 * widest) {
            break;
        }
        walked += steps;
        q = next;
    }
    return best;
}

// Steps from the middle m of a row's widest end bar (w wide across) to
// the last dark pixel of its end pattern outward: the bar's own for a
// start pattern, whose wide bar is outermost; for a stop pattern the
// narrow bars after it. The pattern ends at the quiet zone, a light run
// wider than half the bar (the patterns' widest space is 3 of the bar's 7
// modules), or at the image's edge; -1 when no quiet zone follows within
// the 16 modules a stop pattern reaches.
std::int32_t OuterEdgeSteps(const GreyView& im, GeoPoint m, GeoPoint outward, std::int32_t t, std::int32_t w) {
    const std::int32_t quiet = w / 2, reach = (16 * w) / 7;
    std::int32_t walked = 0;
    GeoPoint q = WalkSameClass(im, m, t, outward, &walked);
    std::int32_t lastDark = walked - 1;
    while (walked < reach) {
        if (!Inside(im, q)) return lastDark;
        std::int32_t space = 0, bar = 0;
        const GeoPoint dark = WalkSameClass(im, q, t, outward, &space);
        if (space > quiet || !Inside(im, dark)) return lastDark;
        if (space < 1) return -1;
        const GeoPoint light = WalkSameClass(im, dark, t, outward, &bar);
        if (bar < 1) return -1;
        walked += space + bar;
        lastDark = walked - 1;
        q = light;
    }
    return -1;
}

// The outer corners of one end pattern: the ends e (x, y, x, y) of its
// traced bar, which lie on the bar's middle, moved across the bar away
// from the symbol (the side of `away`) to the pattern's outer edge. The
// bar's width across in *width. False when no quiet zone ends it.
bool PatternCorners(const GreyView& im, const std::int32_t e[4], GeoPoint away, std::int32_t t, std::int32_t out[4],
                    std::int32_t* width) {
    const GeoPoint p0{e[0], e[1]}, p1{e[2], e[3]};
    GeoPoint n = UnitStep(0, 0, p1.y - p0.y, p0.x - p1.x);
    if (n.x == 0 && n.y == 0) return false;
    if (static_cast<std::int64_t>(n.x) * away.x + static_cast<std::int64_t>(n.y) * away.y < 0) n = {-n.x, -n.y};
    GeoPoint e1, e2;
    const std::int32_t w = RunAcross(im, Middle(p0, p1), n, t, &e1, &e2);
    if (w < 2) return false;
    const std::int32_t steps = OuterEdgeSteps(im, Middle(e1, e2), n, t, w);
    if (steps < 0) return false;
    const GeoPoint c0 = Step(p0, n, steps), c1 = Step(p1, n, steps);
    out[0] = c0.x;
    out[1] = c0.y;
    out[2] = c1.x;
    out[3] = c1.y;
    *width = w;
    return true;
}

}  // namespace

bool TakePdfSymbolCorners(LabelCorners* corners) {
    if (!gOuterReady) return false;
    gOuterReady = false;
    // a0, a1 are the start of the rows' bars towards (u.y, -u.x), u from
    // bar a to bar b: named as the symbol lies in the image, its rows from
    // left to right.
    const GeoPoint a0{gOuter[0], gOuter[1]}, a1{gOuter[2], gOuter[3]}, b0{gOuter[4], gOuter[5]},
        b1{gOuter[6], gOuter[7]};
    const std::int32_t dx = (b0.x + b1.x) - (a0.x + a1.x), dy = (b0.y + b1.y) - (a0.y + a1.y);
    const bool forward = std::abs(dx) >= std::abs(dy) ? dx > 0 : dy > 0;
    *corners = forward ? LabelCorners{{a0, b0, a1, b1}} : LabelCorners{{b1, a1, b0, a0}};
    return true;
}

std::int32_t PdfRowCodewordsNeeded(std::int32_t columns) { return columns > 7 ? columns / 4 + 3 : 3; }

StackedRoute LastStackedRoute() { return gRoute; }
void ClearStackedRoute() { gRoute = StackedRoute::kNone; }

std::int32_t RayThreshold(const GreyView& image, GeoPoint p, std::int32_t n, GeoPoint u) {
    if (n < 2 || image.pixels == nullptr) return 255;
    std::int32_t lo = 255, hi = 0;
    for (std::int32_t k = 1; k < n; ++k) {
        const GeoPoint q = Step(p, u, k);
        if (!Inside(image, q)) return 255;
        const std::int32_t v = Grey(image, q);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (lo + hi) / 2;
}

GeoPoint WalkSameClass(const GreyView& image, GeoPoint p, std::int32_t t, GeoPoint u, std::int32_t* steps) {
    *steps = 0;
    if ((u.x == 0 && u.y == 0) || image.pixels == nullptr) return p;
    auto classOf = [&](GeoPoint q) { return !Inside(image, q) ? 85 : (Grey(image, q) <= t ? 0 : 255); };
    const int start = classOf(p);
    for (std::int32_t k = 1; k < kMaxWalk; ++k) {
        const GeoPoint q = Step(p, u, k);
        if (!Inside(image, q) || q.x == 0 || q.y == 0 || classOf(q) != start) {
            *steps = k;
            return q;
        }
    }
    *steps = kMaxWalk;
    return Step(p, u, kMaxWalk);
}

int TraceBarEnds(GeoPoint p, GeoPoint u, std::int32_t threshold, std::int32_t out[4]) {
    const GreyView& im = WorkingImage;
    std::fill(out, out + 4, 0);
    GeoPoint e1, e2;
    const std::int32_t w = RunAcross(im, p, u, threshold, &e1, &e2);
    if (w < 1) return 0;
    const GeoPoint m = Middle(e1, e2);
    GeoPoint first, second;
    if (!TraceOneEnd(im, m, u, w, {u.y, -u.x}, &first) || !TraceOneEnd(im, m, u, w, {-u.y, u.x}, &second)) return 0;
    out[0] = first.x;
    out[1] = first.y;
    out[2] = second.x;
    out[3] = second.y;
    return 1;
}

int PdfSymbolEdges(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t ends[8]) {
    const GeoPoint a{x0, y0}, b{x1, y1};
    const std::int32_t length = Chebyshev(a, b);
    const GeoPoint u = UnitStep(x0, y0, x1, y1);
    if (u.x == 0 && u.y == 0) return 0;
    // The walks stay within the image they read.
    const ImageBoundsScope bounds(WorkingImage.width, WorkingImage.height);
    const GeoPoint back{-u.x, -u.y};
    const std::int32_t t0 = RayThreshold(WorkingImage, a, length / 4, u);
    const GeoPoint barA = WidestBarOutward(WorkingImage, a, back, t0, length / 4);
    if (!TraceBarEnds(barA, u, t0, ends)) return 0;
    const std::int32_t t1 = RayThreshold(WorkingImage, b, length / 4, back);
    const GeoPoint barB = WidestBarOutward(WorkingImage, b, u, t1, length / 4);
    if (!TraceBarEnds(barB, u, t1, ends + 4)) return 0;
    // The symbol's corners from the traced bars, when both end patterns
    // end at a quiet zone.
    gOuterValid = PatternCorners(WorkingImage, ends, back, t0, gOuter, &gBarWidths[0]) &&
                  PatternCorners(WorkingImage, ends + 4, u, t1, gOuter + 4, &gBarWidths[1]);
    gOuterReady = false;
    if (WorkingImage.pixels != CallerImage.pixels) {
        for (int k = 0; k < 8; ++k) {
            if (RegionZoomed) {
                ends[k] /= 2;
                gOuter[k] /= 2;
            }
            ends[k] += k % 2 == 0 ? RegionOrigin.x : RegionOrigin.y;
            gOuter[k] += k % 2 == 0 ? RegionOrigin.x : RegionOrigin.y;
        }
    }
    std::copy(ends, ends + 8, gTracedEnds);
    const std::int32_t la = Chebyshev({ends[0], ends[1]}, {ends[2], ends[3]});
    const std::int32_t lb = Chebyshev({ends[4], ends[5]}, {ends[6], ends[7]});
    return 3 * std::abs(la - lb) < std::max(la, lb) ? 1 : 0;
}

std::int32_t ScanPdfRows(const std::int32_t e[8]) {
    const std::int64_t a0x = e[0], a0y = e[1], a1x = e[2], a1y = e[3], b0x = e[4], b0y = e[5], b1x = e[6], b1y = e[7];
    const std::int64_t line[4][2] = {{(9 * a0x - b0x) / 8, (9 * a0y - b0y) / 8},
                                     {(5 * b0x - a0x) / 4, (5 * b0y - a0y) / 4},
                                     {(9 * a1x - b1x) / 8, (9 * a1y - b1y) / 8},
                                     {(5 * b1x - a1x) / 4, (5 * b1y - a1y) / 4}};
    for (const auto& p : line)
        if (p[1] < 2 || p[1] > CallerImage.height - 3) return 0;
    // Points a frame could not hold are no symbol's.
    for (const auto& p : line)
        if (p[0] < -65536 || p[0] > 65536) return 0;
    const auto A = line[0], B = line[1], Q = line[2], D = line[3];
    const GreyView working = WorkingImage;
    WorkingImage = CallerImage;
    auto decode = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        return DecodeImageLines(static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1), kLineCallerCoordinates);
    };
    std::int32_t r = decode(A[0], A[1], B[0], B[1]);
    if (r <= 0) {
        if (PdfRegionTries > 0) --PdfRegionTries;
        r = decode(Q[0], Q[1], D[0], D[1]);
    }
    for (int k = 1; k <= kRowLevels && r <= 0 && !ImageLabelDidNotFit(); ++k) {
        const std::int64_t parts = std::int64_t{1} << k;
        for (std::int64_t j = 1; j < parts && r <= 0 && !ImageLabelDidNotFit(); j += 2) {
            r = decode((j * A[0] + (parts - j) * Q[0]) >> k, (j * A[1] + (parts - j) * Q[1]) >> k,
                       (j * B[0] + (parts - j) * D[0]) >> k, (j * B[1] + (parts - j) * D[1]) >> k);
        }
    }
    WorkingImage = working;
    if (r > 0) {
        gRoute = StackedRoute::kEdgeToEdge;
        gOuterReady = std::equal(e, e + 8, gTracedEnds) && OuterCornersFitColumns();
    }
    return r > 0 ? r : 0;
}

std::int32_t ScanParallelLines(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    gRoute = StackedRoute::kNone;
    for (const int direction : {1, -1}) {
        Line l{{x0, y0, x1, y1}};
        int misses = 0;
        while (misses < kParallelMisses && !ImageLabelDidNotFit()) {
            const std::int32_t slope = l.v[0] != l.v[2] ? SlopeOf(l) : 0;
            if (!ShiftLine(l, direction, true, slope)) break;
            const std::int32_t r = Decode(l);
            if (r > 0) {
                gRoute = StackedRoute::kParallelLines;
                return r;
            }
            misses = r == kLineStackedProgress ? 0 : misses + 1;
        }
    }
    return 0;
}

std::int32_t TiltPdfLine(std::int32_t x, std::int32_t y, std::int32_t* slope, std::int32_t line[4]) {
    const std::int32_t s = *slope;
    if (std::abs(s) > kMaxTiltSlope) return 0;
    std::int32_t best = 0, most = 0;
    bool done = false;
    for (const std::int32_t offset : kTiltOffsets) {
        for (const std::int32_t tilt : {offset, -offset}) {
            Line l;
            if (!ClipLineThroughPoint(x, y, s + tilt, l.v)) {
                done = true;
                break;
            }
            const std::int32_t r = Decode(l);
            if (r > 0) {
                gRoute = StackedRoute::kTiltSearch;
                return r;
            }
            if (IsPdfRow(r) && -r > most) {
                most = -r;
                best = tilt;
            }
            if (PdfRowFull || ImageLabelDidNotFit()) {
                done = true;
                break;
            }
        }
        if (done) break;
    }
    *slope = s + best;
    Line l;
    if (ClipLineThroughPoint(x, y, *slope, l.v)) std::copy(l.v, l.v + 4, line);
    return 0;
}

namespace {

// The shifted lines and tilt search of ScanPdfSymbol on the working image.
std::int32_t SearchPdfSymbol(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    // The edge-to-edge scan, at most PdfRegionTries times per image.
    auto edgeToEdge = []() -> std::int32_t {
        if (PdfRegionTries <= 0 || !StackedLineSeen) return 0;
        std::int32_t ends[8];
        if (!PdfSymbolEdges(StackedLineEnds[0], StackedLineEnds[1], StackedLineEnds[2], StackedLineEnds[3], ends))
            return 0;
        return ScanPdfRows(ends);
    };
    if (const std::int32_t r = edgeToEdge(); r > 0) return r;

    for (const int direction : {1, -1}) {
        Line l{{x0, y0, x1, y1}};
        std::int32_t slope = x0 != x1 ? SlopeOf(l) : 0;
        int misses = 0;
        while (misses < kPdfMisses && !ImageLabelDidNotFit()) {
            if (!ShiftLine(l, direction, false, slope)) break;
            std::int32_t r = Decode(l);
            if (r > 0) {
                gRoute = StackedRoute::kPdfShift;
                return r;
            }
            if (IsPdfRow(r)) {
                if (const std::int32_t edge = edgeToEdge(); edge > 0) return edge;
            }
            const std::int32_t need = PdfRowCodewordsNeeded(PdfSymbolColumns);
            const std::int32_t read = IsPdfRow(r) ? -r : 0;
            if (read < need) {
                ++misses;
                if (l.v[0] != l.v[2]) {
                    const std::int32_t mx = (l.v[0] + l.v[2] + 1) / 2, my = (l.v[1] + l.v[3] + 1) / 2;
                    r = TiltPdfLine(mx, my, &slope, l.v);
                    if (r > 0) return r;
                }
            } else {
                misses = 0;
                if (PdfRowFull && l.v[0] == l.v[2]) {
                    l.v[1] = StackedLineEnds[1];
                    l.v[3] = StackedLineEnds[3];
                }
            }
        }
    }
    return 0;
}

// The line x0, y0 -> x1, y1 of the working region in the caller's pixels,
// laid through its middle across the whole caller image (WorkingImage
// already the caller's).
bool LineOnCallerImage(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t out[4]) {
    const std::int32_t scale = RegionZoomed ? 2 : 1;
    auto cx = [&](std::int32_t x) { return x / scale + RegionOrigin.x; };
    auto cy = [&](std::int32_t y) { return y / scale + RegionOrigin.y; };
    const std::int32_t mx = (cx(x0) + cx(x1) + 1) / 2, my = (cy(y0) + cy(y1) + 1) / 2;
    if (mx < 0 || my < 0 || mx >= CallerImage.width || my >= CallerImage.height) return false;
    if (x0 == x1) {
        out[0] = out[2] = mx;
        out[1] = 0;
        out[3] = CallerImage.height - 1;
        return true;
    }
    Line l{{x0, y0, x1, y1}};
    return ClipLineThroughPoint(mx, my, SlopeOf(l), out) != 0;
}

}  // namespace

std::int32_t SearchPdfSymbolOnCallerImage(const std::int32_t line[4]) {
    const GreyView working = WorkingImage;
    const auto labelEnds = LineLabelEnds;
    const auto stackedEnds = StackedLineEnds;
    WorkingImage = CallerImage;
    StackedLineSeen = 0;
    const std::int32_t r = SearchPdfSymbol(line[0], line[1], line[2], line[3]);
    WorkingImage = working;
    LineLabelEnds = labelEnds;
    StackedLineEnds = stackedEnds;
    return r;
}

std::int32_t ScanPdfSymbol(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    gRoute = StackedRoute::kNone;
    gOuterReady = false;
    SetActiveSymbologyMask(kMaskPdf417Only);
    std::int32_t r = SearchPdfSymbol(x0, y0, x1, y1);
    // A region cuts a flat tilted symbol: the activity grid samples one
    // pixel row a cell, so the symbol's ends may fall in cells of little
    // activity outside the region, and rows read on the region stop at its
    // border, with the start or stop bar outside. The same search then runs
    // on the caller's image, where the lines cross the whole symbol.
    if (r <= 0 && WorkingImage.pixels != CallerImage.pixels && !ImageLabelDidNotFit() &&
        ImageLineCount < kFollowUpLineLimit) {
        std::int32_t line[4];
        const GreyView region = WorkingImage;
        WorkingImage = CallerImage;
        const bool laid = LineOnCallerImage(x0, y0, x1, y1, line);
        WorkingImage = region;
        if (laid) r = SearchPdfSymbolOnCallerImage(line);
    }
    SetActiveSymbologyMask(0xFFFFFFFFu);
    if (r > 0) return r;
    if (PdfSymbolColumns != 0) PdfPending = 1;
    return 0;
}

void InstallLineSearch() {
    auto& hooks = ImageHooks();
    hooks.scanParallelLines = ScanParallelLines;
    hooks.scanPdfSymbol = ScanPdfSymbol;
    hooks.linearLabelOutline = RunLinearLabelOutline;
    hooks.scanBarBand = ScanBarBand;
    hooks.pdfSymbolColumns = [] { return static_cast<std::int32_t>(PdfSymbolColumns); };
    hooks.clearPdfSymbolColumns = [] { PdfSymbolColumns = 0; };
    hooks.pdfLineCodewords = [] { return static_cast<std::int32_t>(PdfLineCodewords); };
    hooks.clearLineCodewords = PdfClearLineCodewords;
}

}  // namespace qdx
