// Drawing: rectangles, frames, inversions, lines and shapes with the DC's
// pen and brush, pixels, pattern and bit-block transfers, scrolling.
#include "gdi_internal.h"
#include "gdi_raster.h"
#include "gdi_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace tvr::win::gdi {

// Draws rectangles, lines, ellipses, polygons, pixels and bit blocks into the three-byte pixels of
// a DC's target. A drawing call checks its arguments, notes itself in the DC's recorder if there
// is one, shifts logical coordinates by the DC's origin and writes through a Painter. The Painter
// takes the DC's clip, narrowed by an extra one if given, when it is built, so a clip changed
// later does not reach it. Pen, brush, colours and current position come from the DC's state;
// MoveToEx and LineTo pass the position on from call to call.
Painter::Painter(Dc& dc, const Rects* extra) : dc_(dc), clip_(extra != nullptr ? intersect(dc.clip, *extra) : dc.clip) {}

// Gives the colour a pixel really takes. On a monochrome target the weights add up to 100, so the
// limit of 12800 is a grey of 128: grey 127 gives 12700 and turns black, pure green gives 15045
// and turns white, pure red 7650 and turns black.
COLORREF stored(const Dc& dc, COLORREF colour) {
    if (!dc.mono) return colour & 0xFFFFFF;
    const int luminance = GetRValue(colour) * 30 + GetGValue(colour) * 59 + GetBValue(colour) * 11;
    return luminance >= 12800 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

// Does no range check, so the point must already lie inside the target. The casts widen before
// multiplying, so large offsets do not overflow an int. With a stride of 300, point 2,1 is at byte
// 306.
std::uint8_t* Painter::at(int x, int y) const {
    return dc_.target.bits + static_cast<std::ptrdiff_t>(y) * dc_.target.stride + static_cast<std::ptrdiff_t>(x) * 3;
}

// Right and bottom edges are outside, as everywhere with these rectangles.
bool Painter::inClip(int x, int y) const {
    for (const RECT& r : clip_)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

// Paints x0 up to but not including x1 on one row. Each clip rectangle is handled by itself, so
// Invert and Xor rely on the rectangles not overlapping: a pixel lying in two of them would be
// flipped back. Bytes are stored red, green, blue, the order GetPixel reads.
void Painter::span(int y, int x0, int x1, Op op, COLORREF colour) {
    const COLORREF c = stored(dc_, colour);
    const std::uint8_t rgb[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    for (const RECT& r : clip_) {
        if (y < r.top || y >= r.bottom) continue;
        const int a = std::max(x0, static_cast<int>(r.left));
        const int b = std::min(x1, static_cast<int>(r.right));
        if (a >= b) continue;
        std::uint8_t* p = at(a, y);
        for (int x = a; x < b; ++x, p += 3) {
            switch (op) {
            case Op::Copy: std::memcpy(p, rgb, 3); break;
            case Op::Invert:
                for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
                break;
            case Op::Xor:
                for (int i = 0; i < 3; ++i) p[i] ^= rgb[i];
                break;
            case Op::And:
                for (int i = 0; i < 3; ++i) p[i] &= rgb[i];
                break;
            case Op::Or:
                for (int i = 0; i < 3; ++i) p[i] |= rgb[i];
                break;
            }
        }
    }
}

void Painter::fill(const RECT& target, Op op, COLORREF colour) {
    for (const RECT& r : clip_) {
        const RECT i = intersect(r, target);
        if (empty(i)) continue;
        Rects one{i};
        // A painter cut down to this one piece, so that span does not walk the whole clip again
        // for each row.
        Painter inner(dc_, &one);
        for (int y = i.top; y < i.bottom; ++y) inner.span(y, i.left, i.right, op, colour);
    }
}

std::string describeRect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string describeBrush(HBRUSH brush) {
    const auto value = reinterpret_cast<std::uintptr_t>(brush);
    // By the Win32 convention a handle this small is a system colour index plus one, not an
    // object: value 6 reads as "syscolour 5".
    if (value >= 1 && value <= COLOR_MAX + 1) return "syscolour " + std::to_string(value - 1);
    const auto c = brushColour(brush);
    return c ? describe(*c) : std::string("hollow");
}

}  // namespace tvr::win::gdi

using namespace tvr::win::gdi;

namespace {

template <class F>
BOOL drawing(HDC dc, F&& f) {
    return onDc(dc, FALSE, std::forward<F>(f));
}

// The points of a figure for the recording: "Polyline 0,0 3,0 3,3".
std::string figure(const char* call, const POINT* points, int count) {
    std::string text = call;
    for (int i = 0; i < count; ++i) text += " " + std::to_string(points[i].x) + "," + std::to_string(points[i].y);
    return text;
}

// Accepts corners in either order: 10,10,2,4 becomes 2,4,10,10.
RECT normalised(int left, int top, int right, int bottom) {
    return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// Coordinates far off any bitmap are clamped before they are stepped
// through, so that a line to (1e9, 1e9) costs no more than one to the edge.
constexpr long long kFar = 1 << 20;

// Takes long long so that callers can add two ints first without overflow; the result fits an int
// again.
long long clampFar(long long v) { return std::clamp(v, -kFar, kFar); }

// The DC's pen as it draws: nothing for a null pen.
struct PenUse {
    // False by default, so the empty PenUse that penOf gives for a null or unknown pen draws
    // nothing.
    bool draws = false;
    int style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;
};

PenUse penOf(const Dc& d) {
    const Pen* p = findAs<Pen>(d.state.pen, Kind::Pen);
    if (p == nullptr || p->style == PS_NULL) return {};
    // A pen wider than one pixel is drawn solid whatever its style.
    return PenUse{true, p->width > 1 ? PS_SOLID : p->style, p->width, p->colour};
}

// A line of the pen from a to b in target coordinates, b itself left out
// (the next segment starts there). `phase` carries the dash pattern over
// the segments of one figure.
void penLine(Painter& painter, const PenUse& pen, POINT a, POINT b, int& phase, bool lastPoint = false) {
    long long x0 = clampFar(a.x), y0 = clampFar(a.y), x1 = clampFar(b.x), y1 = clampFar(b.y);
    // Bresenham's algorithm, with dy kept negative so that one error term serves all eight
    // directions. From 0,0 to 3,1: dx is 3, dy -1, err starts at 2, and the pixels are 0,0 then
    // 1,0 then 2,1; the end 3,1 is left out.
    const long long dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    // The pen is a square around the point. Width 3 gives half 1 and covers x-1 to x+1; width 2
    // gives half 0 and covers x and x+1.
    const int half = (pen.width - 1) / 2;
    const RECT box = bounds(painter.clip());
    for (;;) {
        const bool end = x0 == x1 && y0 == y1;
        if (end && !lastPoint) break;
        // Dashes of 6 on and 3 off, as the device's dashed pen.
        const bool on = pen.style != PS_DASH || (phase % 9) < 6;
        // Counts the pixels outside the clip as well, so the dashes stay in place when only part
        // of a line is repainted.
        ++phase;
        // Only saves work: span would cut these squares away anyway. Points outside the box are
        // still stepped through, to keep err and phase right.
        if (on && x0 + pen.width > box.left - 1 && x0 - pen.width < box.right + 1 && y0 + pen.width > box.top - 1 &&
            y0 - pen.width < box.bottom + 1) {
            const int px = static_cast<int>(x0) - half, py = static_cast<int>(y0) - half;
            for (int y = py; y < py + pen.width; ++y) painter.span(y, px, px + pen.width, Op::Copy, pen.colour);
        }
        if (end) break;
        // Fixed before either test, because the first one changes err. When both tests hold, the
        // step is diagonal.
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Takes long long so that adding the origin cannot overflow before the clamp.
POINT targetPoint(const Dc& d, long long x, long long y) {
    return POINT{static_cast<LONG>(clampFar(x + d.origin.x)), static_cast<LONG>(clampFar(y + d.origin.y))};
}

// Joins the points with the pen, one dash phase running through all segments. Each segment leaves
// out its end, so a corner is drawn once, by the segment starting there. The open figure 0,0 3,0
// 3,3 therefore lacks the pixel 3,3.
void outline(Dc& d, const POINT* points, int count, bool closed) {
    const PenUse pen = penOf(d);
    if (!pen.draws || count < 2) return;
    Painter painter(d);
    int phase = 0;
    for (int i = 0; i + 1 < count; ++i)
        penLine(painter, pen, targetPoint(d, points[i].x, points[i].y), targetPoint(d, points[i + 1].x, points[i + 1].y), phase);
    // The closing segment starts at the last point and so draws it, while the first point was
    // drawn by the first segment.
    if (closed)
        penLine(painter, pen, targetPoint(d, points[count - 1].x, points[count - 1].y), targetPoint(d, points[0].x, points[0].y),
                phase);
}

// Call only with a recorder set; the callers test for it first.
std::string penName(const Dc& d) { return d.recorder->name(d.state.pen); }
std::string brushName(const Dc& d) { return describeBrush(static_cast<HBRUSH>(d.state.brush)); }

constexpr int kMaxPoints = 1 << 16;

// The points of Polyline and Polygon; ERROR_INVALID_PARAMETER when unusable.
bool validFigure(const POINT* points, int count) {
    // Two points are the least that make a segment. The upper bound, itself allowed, limits the
    // text for the recorder and the copy that Polygon makes.
    if (points != nullptr && count >= 2 && count <= kMaxPoints) return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace

namespace {

// FillRect and FrameRect: the checks and the recording they share; `paint`
// gets the target rectangle and the brush's colour (none for a hollow brush).
template <class F>
int brushCall(HDC dc, const RECT* rect, HBRUSH brush, const char* call, F&& paint) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        if (rect == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Asked before the object lookup, since a system colour handle has a colour without being
        // a Brush object.
        const auto colour = brushColour(brush);
        // No colour is an error only if the handle is no brush at all. A hollow brush passes: the
        // call is recorded, paints nothing and succeeds.
        if (!colour && findAs<Brush>(brush, Kind::Brush) == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (d.recorder != nullptr) d.recorder->note(d, std::string(call) + " " + describeRect(*rect) + " " + describeBrush(brush));
        if (colour) paint(d, toTarget(d, *rect), *colour);
        return TRUE;
    });
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    return brushCall(dc, rect, brush, "FillRect",
                     [](Dc& d, const RECT& r, COLORREF colour) { Painter(d).fill(r, Op::Copy, colour); });
}

// Four strips one pixel thick, inside the rectangle. The corners are painted twice, which does no
// harm with Copy but would cancel out with Invert.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    return brushCall(dc, rect, brush, "FrameRect", [](Dc& d, const RECT& r, COLORREF colour) {
        // Without this test a rectangle of no height would still get a strip, as each strip makes
        // its own height or width of 1.
        if (empty(r)) return;
        Painter p(d);
        p.fill(RECT{r.left, r.top, r.right, r.top + 1}, Op::Copy, colour);
        p.fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, Op::Copy, colour);
        p.fill(RECT{r.left, r.top, r.left + 1, r.bottom}, Op::Copy, colour);
        p.fill(RECT{r.right - 1, r.top, r.right, r.bottom}, Op::Copy, colour);
    });
}

BOOL InvertRect(HDC dc, const RECT* rect) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        if (rect == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (d.recorder != nullptr) d.recorder->note(d, "InvertRect " + describeRect(*rect));
        // Invert ignores the colour, so 0 is only a filler. A second call with the same rectangle
        // and clip restores the pixels.
        Painter(d).fill(toTarget(d, *rect), Op::Invert, 0);
        return TRUE;
    });
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        if (rect == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (d.recorder != nullptr) d.recorder->note(d, "DrawFocusRect " + describeRect(*rect));
        // Limits the loops below for huge rectangles. The margin of one pixel puts a cut edge
        // outside the target: a left of -50 becomes -1, so no false frame line shows at the
        // border.
        const RECT r = intersect(toTarget(d, *rect), RECT{-1, -1, d.target.width + 1, d.target.height + 1});
        if (empty(r)) return TRUE;
        Painter p(d);
        // Every other pixel of the frame inverted, so a second call takes it away.
        auto dot = [&](int x, int y) {
            // Counted from the frame's corner, so the same rectangle hits the same pixels again.
            if (((x - r.left) + (y - r.top)) % 2 == 0) p.pixel(x, y, Op::Invert, 0);
        };
        for (int x = r.left; x < r.right; ++x) {
            dot(x, r.top);
            // In a frame one row high, top and bottom are the same row; inverting it twice would
            // leave nothing visible.
            if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
        }
        // Leaves out the first and last row, whose corners are already done and would be inverted
        // back. The test for the right column guards a frame one column wide in the same way.
        for (int y = r.top + 1; y < r.bottom - 1; ++y) {
            dot(r.left, y);
            if (r.right - 1 > r.left) dot(r.right - 1, y);
        }
        return TRUE;
    });
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        const RECT r = normalised(left, top, right, bottom);
        if (d.recorder != nullptr)
            d.recorder->note(d, "Rectangle " + describeRect(r) + " " + penName(d) + " brush " + brushName(d));
        const PenUse pen = penOf(d);
        if (const auto colour = brushColour(static_cast<HBRUSH>(d.state.brush))) {
            // With a pen the outline takes the outermost pixels, so 0,0,10,10 is filled from 1 to
            // 8 in both directions. Without one the fill runs from 0 to 8: as in the GDI, a null
            // pen makes the figure one pixel smaller at right and bottom.
            const RECT inner = pen.draws ? RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}
                                         : RECT{r.left, r.top, r.right - 1, r.bottom - 1};
            Painter(d).fill(toTarget(d, inner), Op::Copy, *colour);
        }
        // The corners are pixels to be drawn, hence right - 1 and bottom - 1. The outline comes
        // after the fill, so a wide pen lies over the interior.
        if (pen.draws && !empty(r)) {
            const POINT corners[4] = {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}};
            outline(d, corners, 4, true);
        }
        return TRUE;
    });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        const RECT logical = normalised(left, top, right, bottom);
        if (d.recorder != nullptr)
            d.recorder->note(d, "Ellipse " + describeRect(logical) + " " + penName(d) + " brush " + brushName(d));
        const RECT r = toTarget(d, logical);
        // Limits the pixel loops to the clip's bounding box, so a huge ellipse costs no more than
        // its visible part; p.pixel does the exact clipping.
        const RECT drawn = intersect(r, bounds(d.clip));
        if (empty(drawn)) return TRUE;
        const PenUse pen = penOf(d);
        const auto brush = brushColour(static_cast<HBRUSH>(d.state.brush));
        // Widened to double before adding, so that far coordinates do not overflow. The centre may
        // fall between two pixels.
        const double cx = (static_cast<double>(r.left) + r.right) / 2.0, cy = (static_cast<double>(r.top) + r.bottom) / 2.0;
        const double a = (static_cast<double>(r.right) - r.left) / 2.0, b = (static_cast<double>(r.bottom) - r.top) / 2.0;
        const int w = pen.draws ? pen.width : 0;
        auto inside = [&](double x, double y, double ra, double rb) {
            // Once the pen is as wide as a half axis no interior is left, and the whole ellipse
            // takes the pen's colour.
            if (ra <= 0 || rb <= 0) return false;
            const double u = (x - cx) / ra, v = (y - cy) / rb;
            return u * u + v * v <= 1.0;
        };
        Painter p(d);
        for (int y = drawn.top; y < drawn.bottom; ++y)
            for (int x = drawn.left; x < drawn.right; ++x) {
                // Pixels are tested at their centres. For 0,0,4,4 centre and half axes are 2:
                // pixel 0,0 gives 1.125 and is outside, pixel 1,0 gives 0.625 and is inside.
                const double px = x + 0.5, py = y + 0.5;
                if (!inside(px, py, a, b)) continue;
                // The border is what lies in the ellipse but not in the one smaller by the pen's
                // width. With a hollow brush the pixels further in are left as they are.
                if (w > 0 && !inside(px, py, a - w, b - w))
                    p.pixel(x, y, Op::Copy, pen.colour);
                else if (brush)
                    p.pixel(x, y, Op::Copy, *brush);
            }
        return TRUE;
    });
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        // Read before the position is overwritten. The position is logical and part of the state,
        // so SaveDC and RestoreDC carry it too.
        if (previous != nullptr) *previous = d.state.position;
        d.state.position = POINT{x, y};
        return TRUE;
    });
}

BOOL LineTo(HDC dc, int x, int y) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        const POINT points[2] = {d.state.position, POINT{x, y}};
        if (d.recorder != nullptr)
            d.recorder->note(d, "LineTo " + std::to_string(points[0].x) + "," + std::to_string(points[0].y) + " " +
                                    std::to_string(x) + "," + std::to_string(y) + " " + penName(d));
        outline(d, points, 2, false);
        // Moves even when a null pen drew nothing. The end pixel was left out by outline; a
        // following LineTo starts there and draws it.
        d.state.position = points[1];
        return TRUE;
    });
}

// Neither uses nor moves the current position, unlike LineTo.
BOOL Polyline(HDC dc, const POINT* points, int count) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        if (!validFigure(points, count)) return FALSE;
        if (d.recorder != nullptr) d.recorder->note(d, figure("Polyline", points, count) + " " + penName(d));
        outline(d, points, count, false);
        return TRUE;
    });
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        if (!validFigure(points, count)) return FALSE;
        if (d.recorder != nullptr)
            d.recorder->note(d, figure("Polygon", points, count) + " " + penName(d) + " brush " + brushName(d));
        if (const auto brush = brushColour(static_cast<HBRUSH>(d.state.brush))) {
            // Even-odd fill of the pixel centres, row by row.
            std::vector<POINT> t;
            // Clamped like the outline's points, so that fill and border agree for far
            // coordinates.
            for (int i = 0; i < count; ++i) t.push_back(targetPoint(d, points[i].x, points[i].y));
            const RECT box = bounds(d.clip);
            long long top = t[0].y, bottom = t[0].y;
            for (const POINT& q : t) {
                top = std::min<long long>(top, q.y);
                bottom = std::max<long long>(bottom, q.y);
            }
            // Only rows inside the clip's box are scanned, however tall the polygon is.
            top = std::max<long long>(top, box.top);
            bottom = std::min<long long>(bottom, box.bottom);
            Painter p(d);
            std::vector<double> xs;
            for (long long y = top; y < bottom; ++y) {
                const double py = y + 0.5;
                xs.clear();
                for (std::size_t i = 0; i < t.size(); ++i) {
                    const POINT a = t[i], b = t[(i + 1) % t.size()];
                    // Skips edges that do not cross this row's centre line. Horizontal edges
                    // always fall out here, so the division below never has a zero divisor.
                    if ((a.y <= py) == (b.y <= py)) continue;
                    // Where the edge meets the centre line. For the triangle 0,0 4,0 0,4 on row 1,
                    // py is 1.5 and the slanted edge gives 4 + 1.5 * -4 / 4 = 2.5.
                    xs.push_back(a.x + (py - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
                }
                std::sort(xs.begin(), xs.end());
                // A closed figure crosses a line an even number of times, so the sorted crossings
                // pair up as entry and exit; what lies between two pairs stays unfilled.
                for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
                    // The first pixel whose centre is at or right of the crossing. Crossings 0 and
                    // 2.5 give 0 and 2, so pixels 0 and 1 are painted, and polygons sharing an
                    // edge do not both paint its pixels.
                    const int x0 = static_cast<int>(std::clamp(std::ceil(xs[i] - 0.5), -1.0 * kFar, 1.0 * kFar));
                    const int x1 = static_cast<int>(std::clamp(std::ceil(xs[i + 1] - 0.5), -1.0 * kFar, 1.0 * kFar));
                    p.span(static_cast<int>(y), x0, x1, Op::Copy, *brush);
                }
            }
        }
        // After the fill, so that the border covers its edge; this is also all that is drawn with
        // a hollow brush.
        outline(d, points, count, true);
        return TRUE;
    });
}

namespace {

// A logical point as a target point inside the DC's clip; nullopt outside it.
std::optional<POINT> clippedPixel(const Dc& d, const Painter& p, int x, int y) {
    // Added as long long and checked against kFar before narrowing, so a far point cannot wrap
    // round to one inside the clip.
    const long long tx = static_cast<long long>(x) + d.origin.x, ty = static_cast<long long>(y) + d.origin.y;
    if (tx < -kFar || tx > kFar || ty < -kFar || ty > kFar || !p.inClip(static_cast<int>(tx), static_cast<int>(ty)))
        return std::nullopt;
    return POINT{static_cast<LONG>(tx), static_cast<LONG>(ty)};
}

}  // namespace

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    return onDc(dc, CLR_INVALID, [&](Dc& d) -> COLORREF {
        if (d.recorder != nullptr)
            d.recorder->note(d, "SetPixel " + std::to_string(x) + "," + std::to_string(y) + " " + describe(colour));
        Painter p(d);
        const auto t = clippedPixel(d, p, x, y);
        if (!t) return CLR_INVALID;
        p.pixel(t->x, t->y, Op::Copy, colour);
        // The colour as it was stored, which on a monochrome target is black or white and not the
        // one asked for.
        return stored(d, colour);
    });
}

COLORREF GetPixel(HDC dc, int x, int y) {
    return onDc(dc, CLR_INVALID, [&](Dc& d) -> COLORREF {
        const Painter p(d);
        const auto t = clippedPixel(d, p, x, y);
        if (!t) return CLR_INVALID;
        // at() checks nothing; the clip test in clippedPixel is what keeps this read inside the
        // pixels.
        const std::uint8_t* px = p.at(t->x, t->y);
        return RGB(px[0], px[1], px[2]);
    });
}

namespace {

// Also serves as the list of operations BitBlt accepts: nullptr makes it refuse the call.
const char* ropName(DWORD rop) {
    switch (rop) {
    case SRCCOPY: return "SRCCOPY";
    case SRCPAINT: return "SRCPAINT";
    case SRCAND: return "SRCAND";
    case SRCINVERT: return "SRCINVERT";
    case PATCOPY: return "PATCOPY";
    case DSTINVERT: return "DSTINVERT";
    default: return nullptr;
    }
}

// The raster operations that need no source.
bool patternRop(Dc& d, const RECT& logical, DWORD rop) {
    Painter p(d);
    if (rop == DSTINVERT) {
        p.fill(toTarget(d, logical), Op::Invert, 0);
        return true;
    }
    if (rop == PATCOPY) {
        // A hollow brush paints nothing, yet the operation counts as handled.
        if (const auto colour = brushColour(static_cast<HBRUSH>(d.state.brush))) p.fill(toTarget(d, logical), Op::Copy, *colour);
        return true;
    }
    return false;
}

}  // namespace

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        if (rop != PATCOPY && rop != DSTINVERT) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Negative sizes are allowed and extend to the left or upwards: x 10 with width -4 covers
        // 6 to 10. The sums are made in long long and clamped, so they cannot overflow.
        const RECT r = normalised(x, y, static_cast<int>(clampFar(static_cast<long long>(x) + width)),
                                  static_cast<int>(clampFar(static_cast<long long>(y) + height)));
        if (d.recorder != nullptr)
            d.recorder->note(d, std::string("PatBlt ") + describeRect(r) + " " + ropName(rop) + " brush " + brushName(d));
        patternRop(d, r, rop);
        return TRUE;
    });
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        const char* name = ropName(rop);
        // Unlike PatBlt, negative sizes are refused: the source block below is computed with width
        // and height taken as positive.
        if (name == nullptr || width < 0 || height < 0 || width > kFar || height > kFar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const RECT logical{x, y, static_cast<LONG>(clampFar(static_cast<long long>(x) + width)),
                           static_cast<LONG>(clampFar(static_cast<long long>(y) + height))};
        // Handled before the source is looked up, so these two operations work with a null source
        // DC.
        if (rop == PATCOPY || rop == DSTINVERT) {
            if (d.recorder != nullptr) d.recorder->note(d, std::string("BitBlt ") + describeRect(logical) + " " + name);
            patternRop(d, logical, rop);
            return TRUE;
        }
        Dc* s = findDc(source);
        if (s == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (s->target.bits == nullptr) {  // the screen DC has no pixels to read
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        if (d.recorder != nullptr)
            d.recorder->note(d, std::string("BitBlt ") + describeRect(logical) + " from " + std::to_string(sx) + "," +
                                    std::to_string(sy) + " " + name);
        // The source block in source target coordinates, cut to its pixels;
        // the destination moves with the cut.
        const long long sLeft = static_cast<long long>(sx) + s->origin.x, sTop = static_cast<long long>(sy) + s->origin.y;
        // With sx -2, width 10 and no origin, sLeft is -2 and cl is 0; a source wide enough gives
        // cr 8, so 8 columns are copied. The destination then starts 2 further right, through cl -
        // sLeft below.
        const long long cl = std::max<long long>(sLeft, 0), ct = std::max<long long>(sTop, 0);
        const long long cr = std::min<long long>(sLeft + width, s->target.width);
        const long long cb = std::min<long long>(sTop + height, s->target.height);
        // A block wholly outside the source's pixels copies nothing and still counts as success.
        if (cl >= cr || ct >= cb) return TRUE;
        const int w = static_cast<int>(cr - cl), h = static_cast<int>(cb - ct);
        const long long dLeft = static_cast<long long>(x) + d.origin.x + (cl - sLeft);
        const long long dTop = static_cast<long long>(y) + d.origin.y + (ct - sTop);
        // Keeps the narrowing to int in the pixel loop in range; a destination this far out has
        // nothing visible.
        if (dLeft > kFar || dTop > kFar || dLeft < -kFar || dTop < -kFar) return TRUE;
        // Copied out first: source and destination may be the same pixels.
        std::vector<std::uint8_t> block(static_cast<std::size_t>(w) * h * 3);
        for (int row = 0; row < h; ++row)
            std::memcpy(block.data() + static_cast<std::size_t>(row) * w * 3,
                        s->target.bits + (ct + row) * s->target.stride + cl * 3, static_cast<std::size_t>(w) * 3);
        // Or stands for SRCPAINT, the one operation left: unknown ones were refused and the
        // pattern ones returned above.
        const Op op = rop == SRCCOPY ? Op::Copy : rop == SRCINVERT ? Op::Xor : rop == SRCAND ? Op::And : Op::Or;
        Painter p(d);
        for (int row = 0; row < h; ++row) {
            const std::uint8_t* in = block.data() + static_cast<std::size_t>(row) * w * 3;
            for (int col = 0; col < w; ++col, in += 3) {
                COLORREF c = RGB(in[0], in[1], in[2]);
                // Monochrome to colour: black takes the text colour, white the
                // background; colour to monochrome: the source's background is white.
                if (s->mono && !d.mono)
                    c = c == 0 ? d.state.textColour : d.state.bkColour;
                else if (!s->mono && d.mono)
                    c = c == (s->state.bkColour & 0xFFFFFF) ? RGB(255, 255, 255) : RGB(0, 0, 0);
                // Clipping to the destination happens here pixel by pixel. The source's clip is
                // not consulted; its reads are bounded by the size of its target alone.
                p.pixel(static_cast<int>(dLeft + col), static_cast<int>(dTop + row), op, c);
            }
        }
        return TRUE;
    });
}

BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clipRect, HRGN update, RECT* updateRect) {
    return drawing(dc, [&](Dc& d) -> BOOL {
        Region* updateRegion = nullptr;
        // Checked before any pixel moves, so a bad region handle leaves the picture as it was.
        if (update != nullptr && (updateRegion = findAs<Region>(update, Kind::Region)) == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Widened before abs, because the smallest int has no positive counterpart. The bound also
        // keeps the shifted coordinates from overflowing.
        if (std::abs(static_cast<long long>(dx)) > kFar || std::abs(static_cast<long long>(dy)) > kFar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // In target coordinates.
        const RECT all = bounds(d.visible);
        const RECT area = scroll != nullptr ? toTarget(d, *scroll) : all;
        const RECT limit = clipRect != nullptr ? toTarget(d, *clipRect) : all;
        // The area at its new place, cut to the limit and the clip's box. This also bounds the
        // block allocated below by what can be seen.
        const RECT dest = intersect(intersect(offset(area, dx, dy), limit), bounds(d.clip));
        if (d.recorder != nullptr)
            d.recorder->note(d, "ScrollDC " + std::to_string(dx) + "," + std::to_string(dy) + " " +
                                    describeRect(offset(area, -d.origin.x, -d.origin.y)));
        if (!empty(dest)) {
            const int w = dest.right - dest.left, h = dest.bottom - dest.top;
            std::vector<std::uint8_t> block(static_cast<std::size_t>(w) * h * 3);
            Painter p(d);
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    // Goes backwards from each destination pixel to where it came from. The whole
                    // block is read before anything is written, as the two areas usually overlap
                    // and writing at once would spoil pixels still to be read.
                    const int sxp = dest.left + col - dx, syp = dest.top + row - dy;
                    std::uint8_t* out = block.data() + (static_cast<std::size_t>(row) * w + col) * 3;
                    // Pixels that would come from beyond the target are taken as black.
                    if (sxp >= 0 && syp >= 0 && sxp < d.target.width && syp < d.target.height)
                        std::memcpy(out, p.at(sxp, syp), 3);
                    else
                        std::memset(out, 0, 3);
                }
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    const std::uint8_t* in = block.data() + (static_cast<std::size_t>(row) * w + col) * 3;
                    p.pixel(dest.left + col, dest.top + row, Op::Copy, RGB(in[0], in[1], in[2]));
                }
        }
        // What was part of the scrolled area but received no moved pixels. Scrolling 0,0,100,50 by
        // dy -10 fills 0,0,100,40 and leaves 0,40,100,50 to be repainted.
        Rects uncovered = subtract(Rects{intersect(area, limit)}, dest);
        // Back to logical coordinates, in which the caller's region and rectangle are given.
        for (RECT& r : uncovered) r = offset(r, -d.origin.x, -d.origin.y);
        // Replaces what the region held. Both outputs are also set when dest was empty and nothing
        // moved; then the whole area inside the limit is uncovered.
        if (updateRegion != nullptr) updateRegion->rects = uncovered;
        if (updateRect != nullptr) *updateRect = bounds(uncovered);
        return TRUE;
    });
}
