// The corners of a decoded label in its LabelRecord, written in one order
// by every symbology that outlines its label.
#include "image/geometry.h"

#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qdx {

// Stores a label's four corners in its record as little-endian 16-bit x, y pairs, clears them, and
// reads them back. A written extent is derived from the first two corners, so it changes along
// with them.
bool WriteLabelCorners(std::uint8_t* label, const LabelCorners& corners) {
    if (label == nullptr) return false;
    // All corners are checked before the first write, so a refused outline leaves the record as it
    // was.
    for (const GeoPoint& p : corners.p)
        if (p.x < 0 || p.x > 0xFFFF || p.y < 0 || p.y > 0xFFFF) return false;
    for (int k = 0; k < 4; ++k) {
        writeLe16(label + label::kGeometry + 4 * k, static_cast<std::uint16_t>(corners.p[k].x));
        writeLe16(label + label::kGeometry + 4 * k + 2, static_cast<std::uint16_t>(corners.p[k].y));
    }
    // The longer axis distance, not the diagonal: (10, 20) to (110, 50) gives max(100, 30) = 100.
    const std::int32_t extent = std::max(std::abs(corners.p[1].x - corners.p[0].x), std::abs(corners.p[1].y - corners.p[0].y));
    writeLe32(label + label::kExtent, static_cast<std::uint32_t>(extent));
    return true;
}

void ClearLabelCorners(std::uint8_t* label) {
    if (label == nullptr) return;
    // Four corners of two 2-byte coordinates make 16 bytes.
    std::memset(label + label::kGeometry, 0, 16);
    writeLe32(label + label::kExtent, 0);
}

// Needs a non-null label; a cleared record reads as four (0, 0) corners.
LabelCorners ReadLabelCorners(const std::uint8_t* label) {
    LabelCorners c;
    for (int k = 0; k < 4; ++k)
        c.p[k] = {readLe16(label + label::kGeometry + 4 * k), readLe16(label + label::kGeometry + 4 * k + 2)};
    return c;
}

}  // namespace qdx
