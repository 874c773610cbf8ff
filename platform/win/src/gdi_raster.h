// Pixel writing for the drawing calls: spans and pixels in target
// coordinates, clipped to a list of rectangles, with the raster operation
// and the monochrome rule of the DC's pixels (lock held).
#pragma once

#include "gdi_internal.h"

namespace tvr::win::gdi {

enum class Op { Copy, Invert, Xor, And, Or };

class Painter {
public:
    // Draws into `dc`'s pixels inside its clip (and inside `extra`, when given).
    explicit Painter(Dc& dc, const Rects* extra = nullptr);

    // Target coordinates; x1 exclusive.
    void span(int y, int x0, int x1, Op op, COLORREF colour);
    void pixel(int x, int y, Op op, COLORREF colour) { span(y, x, x + 1, op, colour); }
    void fill(const RECT& target, Op op, COLORREF colour);
    const Rects& clip() const { return clip_; }
    // The pixel bytes at a target point (inside the target, not the clip).
    std::uint8_t* at(int x, int y) const;
    bool inClip(int x, int y) const;

private:
    Dc& dc_;
    Rects clip_;
};

// The colour stored for `colour` in the DC's pixels (black or white in a
// monochrome bitmap).
COLORREF stored(const Dc& dc, COLORREF colour);

// Logical to target coordinates.
inline RECT toTarget(const Dc& dc, const RECT& r) { return offset(r, dc.origin.x, dc.origin.y); }

}  // namespace tvr::win::gdi
