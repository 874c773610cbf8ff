#include "twod/maxicode.h"

#include "twod/module_matrix.h"

namespace qdx {

namespace {

using Wide = __int128;

// The image point of grid point (u, v), each coordinate rounded to the
// nearest point (numerator plus half the denominator over the denominator);
// false where the mapping has no finite point there.
bool mapRounded(const QuadMapping& m, std::int32_t u, std::int32_t v, std::int32_t* x, std::int32_t* y) {
    Wide den = Wide{m.g} * u + Wide{m.h} * v + m.i;
    Wide nx = Wide{m.a} * u + Wide{m.b} * v + m.c, ny = Wide{m.d} * u + Wide{m.e} * v + m.f;
    if (den == 0) return false;
    if (den < 0) den = -den, nx = -nx, ny = -ny;
    auto floorDiv = [](Wide n, Wide d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
    const Wide rx = floorDiv(nx + den / 2, den), ry = floorDiv(ny + den / 2, den);
    if (rx < INT32_MIN || rx > INT32_MAX || ry < INT32_MIN || ry > INT32_MAX) return false;
    *x = static_cast<std::int32_t>(rx);
    *y = static_cast<std::int32_t>(ry);
    return true;
}

// Samples the rows of one parity; false when a point lay outside the image.
bool sampleRows(const QuadMapping& m, int firstRow) {
    bool inside = true;
    for (int r = firstRow; r < kMaxicodeRows; r += 2) {
        const int columns = r % 2 == 0 ? kMaxicodeColumns : kMaxicodeColumns - 1;
        for (int c = 0; c < columns; ++c) {
            std::int32_t x = 0, y = 0;
            const std::int32_t u = r % 2 == 0 ? 2 * c + 1 : 2 * c + 2;
            std::uint8_t value = kPixelOutside;
            if (mapRounded(m, u, 2 * r + 1, &x, &y)) value = BinaryPixel(y, x);
            if (value == kPixelOutside) inside = false;
            ModuleMatrixSet(r, c, value);
        }
    }
    return inside;
}

}  // namespace

bool MaxicodeSampleGrid(const GeoPoint& g0, const GeoPoint& g1, const GeoPoint& g2, const GeoPoint& g3) {
    const GeoPoint q[4] = {g0, g1, g2, g3};
    QuadMapping m;
    if (RectToQuadMapping(0, 0, 60, 66, q, &m) < 0) return false;
    if (!sampleRows(m, 0)) return false;
    return sampleRows(m, 1);
}

}  // namespace qdx
