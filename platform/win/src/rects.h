// Rectangle arithmetic of the windowing stand-in: the GDI's clip regions,
// the painting's update regions, the composer and the screen text check
// share it. A region is a list of disjoint rectangles.
#pragma once

#include "tvr/platform/window.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace tvr::win::rects {

using Rects = std::vector<RECT>;

inline bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The overlap of a and b; empty (by empty()) when they do not meet.
inline RECT intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Saturating: a rectangle near the end of the coordinates moves to that end.
inline RECT offset(RECT r, long long dx, long long dy) {
    auto move = [](LONG v, long long d) { return static_cast<LONG>(std::clamp<long long>(v + d, INT32_MIN, INT32_MAX)); };
    return RECT{move(r.left, dx), move(r.top, dy), move(r.right, dx), move(r.bottom, dy)};
}

// The smallest rectangle holding every rectangle of the list.
inline RECT bounds(const Rects& rs) {
    if (rs.empty()) return RECT{0, 0, 0, 0};
    RECT b = rs.front();
    for (const RECT& r : rs)
        b = RECT{std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right), std::max(b.bottom, r.bottom)};
    return b;
}

// r less cut, as up to four disjoint rectangles appended to out.
inline void subtractInto(const RECT& r, const RECT& cut, Rects& out) {
    if (empty(r)) return;
    const RECT i = intersect(r, cut);
    if (empty(i)) {
        out.push_back(r);
        return;
    }
    if (r.top < i.top) out.push_back(RECT{r.left, r.top, r.right, i.top});
    if (i.bottom < r.bottom) out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
    if (r.left < i.left) out.push_back(RECT{r.left, i.top, i.left, i.bottom});
    if (i.right < r.right) out.push_back(RECT{i.right, i.top, r.right, i.bottom});
}

inline Rects subtract(const Rects& region, const RECT& cut) {
    Rects out;
    for (const RECT& r : region) subtractInto(r, cut, out);
    return out;
}

inline bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace tvr::win::rects
