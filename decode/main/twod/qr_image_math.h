// Small point arithmetic of the QR image reader, shared by its geometry,
// samplers and outline.
#pragma once

#include "image/geometry.h"
#include "twod/qr_format.h"
#include "twod/qr_image.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <climits>

namespace qdx::qrimage {

inline QrPoint Add(QrPoint a, QrPoint b) { return {a.x + b.x, a.y + b.y}; }
inline QrPoint Sub(QrPoint a, QrPoint b) { return {a.x - b.x, a.y - b.y}; }
inline QrPoint Neg(QrPoint a) { return {-a.x, -a.y}; }
inline QrPoint Mid(QrPoint a, QrPoint b) {
    return {static_cast<std::int32_t>((std::int64_t{a.x} + b.x) >> 1),
            static_cast<std::int32_t>((std::int64_t{a.y} + b.y) >> 1)};
}
inline QrPoint FromGeo(GeoPoint p) { return {p.x, p.y}; }
inline std::int32_t Chebyshev(QrPoint a, QrPoint b) {
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}
inline std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

// k modules along the step vector `axis` of module size `size`.
inline QrPoint Along(QrPoint p, QrPoint axis, std::int64_t size, std::int64_t k) {
    return {Clamp32(p.x + ((axis.x * size * k) >> 21)), Clamp32(p.y + ((axis.y * size * k) >> 21))};
}
// `steps` steps along the step vector.
inline QrPoint Steps(QrPoint p, QrPoint axis, std::int64_t steps) {
    return {Clamp32(p.x + ((axis.x * steps) >> 11)), Clamp32(p.y + ((axis.y * steps) >> 11))};
}

inline std::int32_t ToLight(QrPoint from, QrPoint axis, QrPoint* out) {
    GeoPoint g;
    const std::int32_t k = WalkToLight(from.x, from.y, &g, axis.x, axis.y);
    *out = FromGeo(g);
    return k;
}
inline std::int32_t ToDark(QrPoint from, QrPoint axis, QrPoint* out) {
    GeoPoint g;
    const std::int32_t k = WalkToDark(from.x, from.y, &g, axis.x, axis.y);
    *out = FromGeo(g);
    return k;
}

inline bool Dark(QrPoint p) { return BinaryPixel(p.y, p.x) == 0; }

inline QrPoint Intersect(QrPoint a1, QrPoint a2, QrPoint b1, QrPoint b2) {
    return FromGeo(IntersectLines(a1.x, a1.y, a2.x, a2.y, b1.x, b1.y, b2.x, b2.y));
}

inline QrPoint StepOf(QrPoint from, QrPoint to) { return FromGeo(UnitStep(from.x, from.y, to.x, to.y)); }

// The division rounded to the nearest integer, halves upwards.
inline std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
    if (b < 0) a = -a, b = -b;
    const std::int64_t n = 2 * a + b, d = 2 * b;
    const std::int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// The six seven-point sets of the symbol being decoded, by name.
struct FinderSets {
    const std::array<QrPoint, 7>&p0h, &p0v, &p1h, &p1v, &p2h, &p2v;
};
inline FinderSets SetsOf(const QrDecodeStateRecord& s) {
    return {s.sets[kP0H], s.sets[kP0V], s.sets[kP1H], s.sets[kP1V], s.sets[kP2H], s.sets[kP2V]};
}

}  // namespace qdx::qrimage
