/*
 * Finds where a code probably lies in a grey frame, doubles a region in size, and turns edges into
 * straight pieces. FindCodeRegion sums grey differences into a coarse grid, clears the weak cells
 * and lets GrowRegion spread from a seed cell to a rectangle. ZoomRegion2x and EdgeAnalysis work
 * on the pixels and take nothing from that grid. EdgeAnalysis gives a cell a direction code or
 * none and hands the map to EdgeLinker, which joins neighbouring cells into chains in one raster
 * pass, with EdgeLinkTable deciding which directions may join. The linker's ring is shared between
 * instances, so two analyses must not run at once.
 */
#include "image/region_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qdx {

namespace {

// The outermost cells are not measured and stay 0. That leaves room for the x + 2 and y - 2 taps
// and for the margin cell GrowRegion adds.
constexpr int kFirstCell = 1, kLastCell = kGridCells - 2;

// The grid is column-major and the column comes first in the call, whereas GrowRegion takes the
// row first. There is no range check here; CellAt is the accessor that accepts cells outside the
// grid and reads them as 0.
std::uint32_t& Cell(ActivityGrid& g, int c, int r) { return g[static_cast<std::size_t>(c * kGridCells + r)]; }
std::uint32_t CellAt(const ActivityGrid& g, int c, int r) {
    if (c < 0 || r < 0 || c >= kGridCells || r >= kGridCells) return 0;
    return g[static_cast<std::size_t>(c * kGridCells + r)];
}

// --- Link table -------------------------------------------------------------

// Sectors of a code as (first sector, run length); length 0 for none.
struct SectorRun {
    int first = 0, length = 0;
};

// Codes 0 to 47 hold the first sector in the low four bits and the length less one above them: 33
// is sectors 1 to 3, 47 is sectors 15, 0 and 1. Codes 48 to 62 are one unjoined cell of sector 0
// to 14. Code 63 has no sectors and so joins nothing.
SectorRun SectorsOf(int code) {
    if (code >= 0 && code <= 15) return {code, 1};
    if (code >= 16 && code <= 31) return {code - 16, 2};
    if (code >= 32 && code <= 47) return {code - 32, 3};
    if (code >= 48 && code <= 62) return {code - 48, 1};
    return {};
}

// A cell of sector 15 carries code 15 instead, so it fails this test and takes the mask path in
// JoinCodes.
constexpr bool IsSingleCell(int code) { return code >= 48 && code <= 62; }

std::uint8_t JoinCodes(int a, int b) {
    const SectorRun ra = SectorsOf(a), rb = SectorsOf(b);
    if (ra.length == 0 || rb.length == 0) return kNoEdge;
    if (IsSingleCell(a) && IsSingleCell(b)) {
        if (a == b) return static_cast<std::uint8_t>(a - 48);
        // Unjoined cells of adjacent sectors keep the first code instead of forming a run of two,
        // so the order of the arguments matters: (50, 51) gives 50 and (51, 50) gives 51.
        return std::abs(a - b) == 1 ? static_cast<std::uint8_t>(a) : kNoEdge;
    }
    unsigned mask = 0;
    for (int i = 0; i < ra.length; ++i) mask |= 1u << ((ra.first + i) % 16);
    for (int i = 0; i < rb.length; ++i) mask |= 1u << ((rb.first + i) % 16);
    // The shortest run of consecutive sectors that holds them all.
    int bestLength = 17, bestStart = 0;
    // Each member of the set is tried as the start, with distances modulo 16 so that a run can
    // cross from 15 to 0. Codes 31 (sectors 15, 0) and 49 (sector 1) measured from 15 give length
    // 3, hence 2 * 16 + 15 = 47.
    for (int s = 0; s < 16; ++s) {
        if (!(mask & (1u << s))) continue;
        int length = 0;
        for (int x = 0; x < 16; ++x)
            if (mask & (1u << x)) length = std::max(length, ((x - s + 16) % 16) + 1);
        if (length < bestLength) bestLength = length, bestStart = s;
    }
    // A run code carries its sectors on into later joins, so a slow curve is cut too, once its
    // directions would need a fourth sector.
    if (bestLength > 3) return kNoEdge;
    return static_cast<std::uint8_t>((bestLength - 1) * 16 + bestStart);
}

std::array<std::uint8_t, 64 * 64> MakeLinkTable() {
    std::array<std::uint8_t, 64 * 64> t{};
    for (int a = 0; a < 64; ++a)
        for (int b = 0; b < 64; ++b) t[static_cast<std::size_t>(a * 64 + b)] = JoinCodes(a, b);
    return t;
}

// --- Linking ------------------------------------------------------------------

struct ChainSlot {
    std::uint16_t column = 0, row = 0;  // the other end of the chain, or the cell itself
    // At a chain end this is the joined code of the whole chain. Cells inside a chain are set back
    // to kNoEdge, so a slot with a code is either a loose cell or a chain end.
    std::uint8_t code = kNoEdge;
    bool chained = false;
};

// 640 columns of two pixels plus the two extra places of the ring; EdgeAnalysis refuses images
// that need more.
constexpr std::size_t kMaxCellColumns = 1280 / 2 + 2;

class EdgeLinker {
public:
    // The codes and pieces are held as views and must outlive Run. The pieces must not be empty,
    // because Finish writes a record before it compares the count with the capacity; EdgeAnalysis
    // checks this beforehand.
    EdgeLinker(std::span<const std::uint8_t> codes, int columns, int rows, int step, int minLength,
               std::span<EdgePiece> pieces)
        : codes_(codes), columns_(columns), rows_(rows), step_(step), minLength_(minLength), pieces_(pieces),
          ringSize_(static_cast<std::size_t>(columns) + 2) {}

    int Run() {
        // The ring is static and may still hold the slots of an earlier run.
        for (std::size_t i = 0; i < ringSize_; ++i) ring_[i] = ChainSlot{};
        // Row 0 is border: its slots are plain non-edges.
        visitCell_ = static_cast<std::size_t>(columns_);
        visitSlot_ = visitCell_ % ringSize_;
        for (int r = 1; r < rows_ && !full_; ++r) {
            for (int c = 0; c < columns_ && !full_; ++c) {
                Visit(r, c);
                // The next visit overwrites the slot of the up-left cell, so a chain ending there
                // has to be closed now. At c = 0 the leaving cell is in the last column, which
                // EdgeAnalysis never codes. The last row is border too, but visiting it is what
                // closes the chains that end in the row above.
                if (c >= 1) Leave(r - 1, c - 1);
                ++visitCell_;
                if (++visitSlot_ == ringSize_) visitSlot_ = 0;
            }
        }
        return count_;
    }
    bool full() const { return full_; }

private:
    // The cell's place in the ring: its raster index modulo the ring size.
    // Every cell the ring holds lies less than a ring's length before the
    // cell being visited, whose place is kept, so no division is needed.
    std::size_t Index(int r, int c) const {
        const std::size_t cell =
            static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c);
        if (cell <= visitCell_ && visitCell_ - cell < ringSize_) {
            const std::size_t back = visitCell_ - cell;
            return visitSlot_ >= back ? visitSlot_ - back : visitSlot_ + ringSize_ - back;
        }
        return cell % ringSize_;
    }
    ChainSlot& Slot(int r, int c) { return ring_[Index(r, c)]; }
    // Cells still held by the ring while (r, c) is visited.
    bool InWindow(int cr, int cc, int r, int c) const {
        // From the up-left cell to the visited one there are columns + 2 cells in raster order,
        // exactly the ring size. The slot of a cell outside this window already belongs to another
        // cell and must not be written.
        return (cr == r - 1 && cc >= c - 1) || (cr == r && cc <= c);
    }

    // The ring place `back` cells before the visited one.
    std::size_t Behind(std::size_t back) const {
        return visitSlot_ >= back ? visitSlot_ - back : visitSlot_ + ringSize_ - back;
    }

    void Visit(int r, int c) {
        const std::uint8_t own = codes_[visitCell_];
        // A new cell starts as a chain whose other end is itself, which lets Link treat loose
        // cells and chain ends alike.
        ring_[visitSlot_] = ChainSlot{static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r), own, false};
        const auto columns = static_cast<std::size_t>(columns_);
        const std::uint8_t up = ring_[Behind(columns)].code;
        const std::uint8_t left = c > 0 ? ring_[Behind(1)].code : kNoEdge;
        const std::uint8_t upLeft = c > 0 ? ring_[Behind(columns + 1)].code : kNoEdge;
        if (own == kNoEdge && left == kNoEdge && up == kNoEdge && upLeft == kNoEdge) return;
        if (own == kNoEdge) {
            // A diagonal passing the cell's corner.
            if (up != kNoEdge && left != kNoEdge && EdgeLinkTable[up * 64u + left] != kNoEdge)
                Link(r - 1, c, r, c - 1, r, c);
            return;
        }
        int nr = -1, nc = -1;
        // One neighbour is tried, left before up before up-left. If its code does not join, the
        // others are not asked, and the cell stays loose until a later visit links it.
        if (left != kNoEdge) nr = r, nc = c - 1;
        else if (up != kNoEdge) nr = r - 1, nc = c;
        else if (upLeft != kNoEdge) nr = r - 1, nc = c - 1;
        if (nr < 0) return;
        if (EdgeLinkTable[own * 64u + Slot(nr, nc).code] != kNoEdge) Link(r, c, nr, nc, r, c);
    }

    // Joins the chains ending at cells a and b while (r, c) is visited. The two touching ends
    // become inner cells, and the two far ends are made to point at each other with the joined
    // code. With cells 1 and 2 of a row already linked, adding cell 3 clears cell 2 and leaves 1
    // and 3 as the ends.
    void Link(int ar, int ac, int br, int bc, int r, int c) {
        // Copies are needed: for a loose cell the far end is the cell itself, so the clearing
        // below would wipe what is still to be read.
        const ChainSlot a = Slot(ar, ac), b = Slot(br, bc);
        // Both ends of one chain: joining them would close a loop.
        if (a.row == br && a.column == bc) return;
        const std::uint8_t joined = EdgeLinkTable[a.code * 64u + b.code];
        Slot(ar, ac).code = kNoEdge;
        Slot(br, bc).code = kNoEdge;
        bool written = false;
        // A far end that has left the ring has no slot to update; the end still held remembers it
        // and reports the chain when it leaves.
        if (InWindow(a.row, a.column, r, c)) {
            Slot(a.row, a.column) = ChainSlot{b.column, b.row, joined, true};
            written = true;
        }
        if (InWindow(b.row, b.column, r, c)) {
            Slot(b.row, b.column) = ChainSlot{a.column, a.row, joined, true};
            written = true;
        }
        // Neither end is held any more, so no later Leave could report this chain.
        if (!written) Finish(a.column, a.row, b.column, b.row);
    }

    // The up-left cell (r, c) of the visited one leaves the ring: a chain
    // that ends there and began earlier is complete.
    void Leave(int r, int c) {
        const ChainSlot s = ring_[Behind(static_cast<std::size_t>(columns_) + 1)];
        if (s.code == kNoEdge || !s.chained) return;
        // A chain is reported from its later end in raster order. When the earlier end leaves
        // first, nothing is done, as the later one still holds its position; so the chain is not
        // reported twice.
        const bool earlier = s.row < r || (s.row == r && s.column < c);
        if (!earlier || (s.row == 0 && s.column == 0)) return;
        Finish(s.column, s.row, c, r);
    }

    void Finish(int c0, int r0, int c1, int r1) {
        if (full_) return;
        const long dc = c1 - c0, dr = r1 - r0;
        // The distance between the ends must exceed minLength_ cells, compared as squares to avoid
        // a root. With 6 cells at step 4 and 12 at step 2, both mean more than 24 pixels.
        if (dc * dc + dr * dr <= static_cast<long>(minLength_) * minLength_) return;
        // Drops pieces whose midpoint lies in the last four columns or rows; the sums are compared
        // with twice the limit to avoid halving.
        if (c0 + c1 >= 2 * (columns_ - 4) || r0 + r1 >= 2 * (rows_ - 4)) return;
        const std::int32_t half = step_ / 2;
        pieces_[static_cast<std::size_t>(count_)] =
            EdgePiece{half + c0 * step_, half + r0 * step_, half + c1 * step_, half + r1 * step_};
        // The last record allowed ends the analysis; no zero record follows.
        if (static_cast<std::size_t>(++count_) >= std::min(pieces_.size(), kMaxEdgePieces)) full_ = true;
    }

    std::span<const std::uint8_t> codes_;
    int columns_, rows_, step_, minLength_;
    std::span<EdgePiece> pieces_;
    std::size_t ringSize_;
    std::size_t visitCell_ = 0, visitSlot_ = 0;  // the visited cell's raster index and ring place
    // One ring serves all instances, which keeps it off the stack but allows one Run at a time.
    static inline std::array<ChainSlot, kMaxCellColumns + 2> ring_{};
    int count_ = 0;
    bool full_ = false;
};

int AbsI(int v) { return v < 0 ? -v : v; }

}  // namespace

// The row is the first code and the column the second; the table is not symmetric, see JoinCodes.
const std::array<std::uint8_t, 64 * 64> EdgeLinkTable = MakeLinkTable();

// Masking to six bits keeps the index inside the table whatever byte is passed.
std::uint8_t EdgeLink(std::uint8_t a, std::uint8_t b) { return EdgeLinkTable[(a & 63u) * 64u + (b & 63u)]; }

std::uint8_t EdgeDirectionCode(std::int32_t dx, std::int32_t dy) {
    const std::int64_t a = dx < 0 ? -std::int64_t{dx} : dx, b = dy < 0 ? -std::int64_t{dy} : dy;
    int cls;
    // The ratios 5/12 and 29/12 approximate the tangents of 22.5 and 67.5 degrees, so the quadrant
    // is cut into four equal sectors without floating point. The 64-bit magnitudes keep the
    // products from overflowing.
    if (12 * b < 5 * a) cls = 0;
    else if (b < a) cls = 1;
    else if (12 * b < 29 * a) cls = 2;
    else cls = 3;
    int d;
    // The class is mirrored into the other quadrants so that sectors count round the circle: (10,
    // 3) gives 0, (-10, 3) gives 7, (-10, -3) gives 8 and (10, -3) gives 15.
    if (dy >= 0) d = dx >= 0 ? cls : 7 - cls;
    else d = dx < 0 ? 8 + cls : 15 - cls;
    // 48 + 15 would be 63, which SectorsOf reads as no sectors, so sector 15 keeps the plain run
    // code 15.
    return static_cast<std::uint8_t>(d == 15 ? 15 : 48 + d);
}

// --- Region search ---------------------------------------------------------

void GrowRegion(int seedRow, int seedColumn, const ActivityGrid& grid, std::array<int, 4>& out) {
    // Cells outside the grid read as 0, which is what stops the walks below at its edge.
    auto nonZero = [&](int c, int r) { return CellAt(grid, c, r) != 0; };
    // Walks from every cell of the run through (c, r) across `runAxis`
    // along `walkStep`, keeping the cell that got furthest.
    struct Pos {
        int c, r;
    };
    auto furthest = [&](Pos from, bool runVertical, int walk, bool preferLast) {
        Pos best = from;
        bool have = false;
        auto consider = [&](Pos p) {
            Pos q = p;
            while (true) {
                Pos n = runVertical ? Pos{q.c + walk, q.r} : Pos{q.c, q.r + walk};
                if (!nonZero(n.c, n.r)) break;
                q = n;
            }
            const int reach = runVertical ? q.c : q.r, bestReach = runVertical ? best.c : best.r;
            const bool further = walk < 0 ? reach < bestReach : reach > bestReach;
            // On equal reach the later cell of the run wins when preferLast is set, and this
            // decides the row or column from which the next round starts.
            if (!have || further || (reach == bestReach && preferLast)) best = q, have = true;
        };
        // The run through the current cell, in ascending order.
        int lo = runVertical ? from.r : from.c, hi = lo;
        if (runVertical) {
            while (nonZero(from.c, lo - 1)) --lo;
            while (nonZero(from.c, hi + 1)) ++hi;
            for (int r = lo; r <= hi; ++r) consider({from.c, r});
        } else {
            while (nonZero(lo - 1, from.r)) --lo;
            while (nonZero(hi + 1, from.r)) ++hi;
            for (int c = lo; c <= hi; ++c) consider({c, from.r});
        }
        return best;
    };
    // Repeats the walk from the cell reached until it gets no further, which follows an active
    // area round corners. A step never loses ground, so the guard is just an upper bound.
    auto walkUntilStill = [&](Pos from, bool runVertical, int walk) {
        Pos p = from;
        for (int guard = 0; guard < kGridCells * kGridCells; ++guard) {
            const Pos n = furthest(p, runVertical, walk, true);
            const bool moved = runVertical ? n.c != p.c : n.r != p.r;
            p = n;
            if (!moved) break;
        }
        return p;
    };
    const Pos seed{seedColumn, seedRow};
    const Pos l = walkUntilStill(seed, true, -1);
    // The walk to the right starts at the leftmost cell found, not at the seed.
    const Pos rr = walkUntilStill(l, true, +1);
    const Pos t = walkUntilStill(seed, false, -1);
    const Pos b = walkUntilStill(seed, false, +1);
    // One margin cell is added on each side, unless the walk already ended at the grid's edge.
    const int left = l.c >= 1 ? l.c - 1 : l.c, top = t.r >= 1 ? t.r - 1 : t.r;
    const int right = rr.c < kGridCells - 1 ? rr.c + 1 : rr.c, bottom = b.r < kGridCells - 1 ? b.r + 1 : b.r;
    // The order is left, top, right, bottom, in cells. Each side is also widened to take in the
    // end cell of another walk, since the topmost cell, say, may lie further left than the left
    // walk got.
    out = {std::min(left, t.c), std::min(l.r, top), std::max(right, b.c), std::max(bottom, rr.r)};
}

std::uint8_t FindCodeRegion(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                            ActivityGrid& grid, CodeRegion* out) {
    // The caller's grid is cleared even when the frame is refused; after a search it holds the
    // weighted values with the weak cells set to 0.
    grid.fill(0);
    // Cells of 32 x 24 pixels on a 640 x 480 frame; other sizes scale.
    const int cw = width / kGridCells, ch = height / kGridCells;
    if (pixels == nullptr || cw < 4 || ch < 4) return 0;
    auto p = [&](int x, int y) { return static_cast<int>(pixels[static_cast<std::size_t>(y) * width + x]); };

    for (int r = kFirstCell; r <= kLastCell; ++r) {
        // Horizontal activity comes from one pixel row through the middle of each row of cells.
        const int y = ch * r + ch / 2;
        std::uint32_t sum = 0;
        const int lastX = std::min(width - cw, (kLastCell + 1) * cw);
        for (int x = cw + 1; x <= lastX; ++x) {
            sum += static_cast<std::uint32_t>(AbsI(p(x + 2, y) - p(x, y)));
            if (x % cw == 0) {
                // The sum closes on the first pixel of the next cell: with 32-pixel cells, x from
                // 33 to 64 belongs to cell 1.
                const int c = x / cw - 1;
                if (c >= kFirstCell && c <= kLastCell) Cell(grid, c, r) = sum;
                sum = 0;
            }
        }
    }
    const int lastY = std::min(height - ch - 1, (kLastCell + 1) * ch - 1);
    for (int y = ch; y <= lastY; ++y)
        for (int c = kFirstCell; c <= kLastCell; ++c) {
            const int x = cw * c + cw / 2;
            // Vertical activity is added along the middle column of the cell. With cells of 32 x
            // 24 pixels this makes 32 + 24 differences per cell.
            Cell(grid, c, y / ch) += static_cast<std::uint32_t>(AbsI(p(x, y) - p(x, y - 2)));
        }

    // The middle of the frame counts more: that is where the user aims.
    for (int c = 5; c <= 14; ++c)
        for (int r = 5; r <= 14; ++r) {
            std::uint32_t& v = Cell(grid, c, r);
            // An activity of 400 becomes 600 in the four central cells and 500 in the rest of the
            // middle block.
            v += (c >= 9 && c <= 10 && r >= 9 && r <= 10) ? v / 2 : v / 4;
        }

    std::uint32_t max = 0;
    int maxC = 0, maxR = 0;
    for (int c = kFirstCell; c <= kLastCell; ++c)
        for (int r = kFirstCell; r <= kLastCell; ++r)
            if (Cell(grid, c, r) > max) max = Cell(grid, c, r), maxC = c, maxR = r;
    // No activity anywhere: there is no maximum cell and so no region.
    if (max == 0) return 0;

    int sumC = maxC, sumR = maxR, count = 1;
    for (int c = kFirstCell; c <= kLastCell; ++c)
        for (int r = kFirstCell; r <= kLastCell; ++r) {
            std::uint32_t& v = Cell(grid, c, r);
            // The seed is the mean position of the strong cells near the maximum: with a maximum
            // of 400, those above 300 and at most four cells away in each direction.
            if (v > max - max / 4 && AbsI(c - maxC) < 5 && AbsI(r - maxR) < 5) sumC += c, sumR += r, ++count;
            // Cells below a third of the maximum are cleared so that GrowRegion stops at them:
            // with 400, 133 goes and 134 stays. The 64-bit product cannot overflow.
            if (static_cast<std::uint64_t>(v) * 3 < max) v = 0;
        }
    int seedC = (sumC + count / 2) / count, seedR = (sumR + count / 2) / count;
    // The mean can fall on a cleared cell between strong ones, from which nothing would grow; the
    // maximum cell itself is never cleared.
    if (Cell(grid, seedC, seedR) == 0) seedC = maxC, seedR = maxR;
    if (seedC == 0 || seedR == 0) return 0;

    std::array<int, 4> cells{};
    GrowRegion(seedR, seedC, grid, cells);
    // Right and bottom are the last pixels inside the region, hence the - 1.
    CodeRegion region{cells[0] * cw, cells[1] * ch, cells[2] * cw + cw - 1, cells[3] * ch + ch - 1};
    const std::int64_t area = static_cast<std::int64_t>(region.bottom - region.top) * (region.right - region.left);
    // A large region of weak activity: take the middle quarter of the frame.
    if (max <= kWeakActivity && area >= static_cast<std::int64_t>(cw * 10) * (ch * 10) + 1)
        region = {cw * 5, ch * 5, cw * 15 - 1, ch * 15 - 1};
    *out = region;
    return 1;
}

bool ZoomRegion2x(std::span<std::uint8_t> destination, const std::uint8_t* pixels, std::int32_t stride,
                  std::int32_t imageHeight, std::int32_t left, std::int32_t top, std::int32_t right,
                  std::int32_t bottom) {
    // Right and bottom are exclusive here, unlike the inclusive bounds that FindCodeRegion gives.
    if (pixels == nullptr || left < 0 || top < 0 || right > stride || bottom > imageHeight) return false;
    const std::int32_t w = right - left, h = bottom - top;
    if (w < 1 || h < 1) return false;
    const std::size_t ow = 2 * static_cast<std::size_t>(w), oh = 2 * static_cast<std::size_t>(h);
    if (destination.size() < ow * oh) return false;
    auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    auto row = [&](std::size_t y) { return destination.data() + y * ow; };

    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = pixels + static_cast<std::size_t>(top + y) * stride + left;
        std::uint8_t* o = row(2 * static_cast<std::size_t>(y));
        // Outer samples repeat their neighbours; inside, the four-point
        // half-way value.
        for (std::int32_t k = 0; k < w; ++k) {
            o[2 * k] = s[k];
            o[2 * k + 1] = s[k];
        }
        for (std::int32_t k = 1; k + 2 < w; ++k)
            o[2 * k + 1] = clamp((3 * (s[k] + s[k + 1]) - s[k - 1] - s[k + 2] + 2) >> 2);
        // This gap has no second pixel to its right for the four-point formula, so it takes the
        // rounded mean of its two neighbours.
        if (w >= 3) o[2 * (w - 2) + 1] = static_cast<std::uint8_t>((s[w - 2] + s[w - 1] + 1) / 2);
    }
    // The even rows are complete by now, which the vertical pass needs because it reads two even
    // rows below the one it fills. The first odd row has no outer row above and repeats row 0.
    std::memcpy(row(1), row(0), ow);
    for (std::size_t y = 1; y + 1 < static_cast<std::size_t>(h); ++y) {
        const std::uint8_t* up2 = row(2 * y - 2);
        const std::uint8_t* up = row(2 * y);
        const std::uint8_t* down = row(2 * y + 2);
        // The lower outer tap of the last such row lies past the region:
        // the row below is used again.
        const std::uint8_t* down2 = y + 2 < static_cast<std::size_t>(h) ? row(2 * y + 4) : down;
        std::uint8_t* o = row(2 * y + 1);
        // The outer taps count negatively, so the result can leave the byte range: 0, 200, 200, 0
        // gives 300 and is clamped to 255.
        for (std::size_t x = 0; x < ow; ++x) o[x] = clamp((3 * (up[x] + down[x]) - up2[x] - down2[x] + 2) >> 2);
    }
    if (h >= 2) std::memcpy(row(oh - 1), row(oh - 2), ow);
    return true;
}

// --- Edge analysis ------------------------------------------------------------

std::size_t EdgeAnalysisWorkBytes(std::int32_t width, std::int32_t height, int step) {
    if (step != 2 && step != 4) return 0;
    const std::size_t cells = static_cast<std::size_t>(std::max(width / step, 0)) *
                              static_cast<std::size_t>(std::max(height / step, 0));
    // Step 4 keeps four maps of one byte per cell: smoothed value, two gradients and codes. Step 2
    // needs the codes alone. A 640 x 480 frame takes 76800 bytes either way.
    return step == 4 ? 4 * cells : cells;
}

EdgeAnalysisResult EdgeAnalysis(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, int step,
                                std::span<std::uint8_t> work, std::span<EdgePiece> pieces) {
    EdgeAnalysisResult result;
    // Done before the checks, so that a refused call also leaves an empty list.
    if (!pieces.empty()) pieces[0] = EdgePiece{};
    if (pixels == nullptr || (step != 2 && step != 4) || width < 1 || height < 1) return result;
    const int columns = width / step, rows = height / step;
    if (rows < 2 || columns < 1 || static_cast<std::size_t>(columns) + 2 > kMaxCellColumns ||
        work.size() < EdgeAnalysisWorkBytes(width, height, step) || pieces.empty())
        return result;
    const std::size_t cells = static_cast<std::size_t>(columns) * rows;
    std::span<std::uint8_t> codes = work.subspan(step == 4 ? 3 * cells : 0, cells);
    // Border cells are not coded below and keep this value; the linker relies on that.
    std::fill(codes.begin(), codes.end(), kNoEdge);
    auto p = [&](int x, int y) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return static_cast<int>(pixels[static_cast<std::size_t>(y) * width + x]);
    };
    auto at = [&](int i, int k) { return static_cast<std::size_t>(i) * columns + k; };
    const bool interiorExists = rows >= 3 && columns >= 3;
    std::int64_t levelSum = 0, levelCount = 0;

    if (step == 4) {
        constexpr int kThreshold = 8;
        std::span<std::uint8_t> value = work.subspan(0, cells);
        auto gx = work.subspan(cells, cells), gy = work.subspan(2 * cells, cells);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < columns; ++k) {
                const int y = 4 * i, x = 4 * k;
                int v;
                if (x + 4 < width && y + 4 < height) {
                    // All nine taps inside the image: no clamping.
                    const std::uint8_t* r0 = pixels + static_cast<std::size_t>(y) * width + x;
                    const std::uint8_t* r1 = r0 + 2 * static_cast<std::size_t>(width);
                    const std::uint8_t* r2 = r1 + 2 * static_cast<std::size_t>(width);
                    // Weights 1 2 1 in both directions on every second pixel; they add up to 16,
                    // so the rounded quotient fits a byte.
                    v = r0[0] + 2 * r0[2] + r0[4] + 2 * r1[0] + 4 * r1[2] + 2 * r1[4] + r2[0] + 2 * r2[2] + r2[4];
                } else {
                    v = p(x, y) + 2 * p(x + 2, y) + p(x + 4, y) + 2 * p(x, y + 2) + 4 * p(x + 2, y + 2) +
                        2 * p(x + 4, y + 2) + p(x, y + 4) + 2 * p(x + 2, y + 4) + p(x + 4, y + 4);
                }
                value[at(i, k)] = static_cast<std::uint8_t>((v + 8) / 16);
            }
        auto sx = [&](int i, int k) { return static_cast<int>(static_cast<std::int8_t>(gx[at(i, k)])); };
        auto sy = [&](int i, int k) { return static_cast<int>(static_cast<std::int8_t>(gy[at(i, k)])); };
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < columns; ++k) {
                int dx = 0, dy = 0;
                if (i >= 1 && k >= 1 && i + 1 < rows && k + 1 < columns) {
                    // Halving brings the difference into -128 to 127, so it can be stored as a
                    // signed byte in the work buffer.
                    dx = (value[at(i, k + 1)] - value[at(i, k - 1)]) >> 1;
                    dy = (value[at(i + 1, k)] - value[at(i - 1, k)]) >> 1;
                    if (AbsI(dx) > 2 * kThreshold || AbsI(dy) > 2 * kThreshold) {
                        levelSum += value[at(i, k)];
                        ++levelCount;
                    }
                }
                gx[at(i, k)] = static_cast<std::uint8_t>(static_cast<std::int8_t>(dx));
                gy[at(i, k)] = static_cast<std::uint8_t>(static_cast<std::int8_t>(dy));
            }
        // The maps share the work buffer: codes go last, after the gradients
        // were read.
        if (interiorExists)
            for (int i = 1; i + 1 < rows; ++i)
                for (int k = 1; k + 1 < columns; ++k) {
                    const int dx = sx(i, k), dy = sy(i, k), ax = AbsI(dx), ay = AbsI(dy);
                    // Keeps just the crest of an edge. The comparison is strict towards the left
                    // and not towards the right, so of two equal neighbours the left one is taken
                    // and the edge stays one cell wide.
                    const bool alongX = ax > kThreshold && ay <= ax && ax > AbsI(sx(i, k - 1)) && ax >= AbsI(sx(i, k + 1));
                    const bool alongY = ay > kThreshold && ay >= ax && ay > AbsI(sy(i - 1, k)) && ay >= AbsI(sy(i + 1, k));
                    if (alongX || alongY) codes[at(i, k)] = EdgeDirectionCode(dx, dy);
                }
    } else {
        constexpr int kThreshold = 16;
        if (interiorExists)
            for (int i = 1; i + 1 < rows; ++i)
                for (int k = 1; k + 1 < columns; ++k) {
                    const int x = 2 * k + 1, y = 2 * i + 1;
                    const int dx = p(x + 2, y) - p(x - 2, y), dy = p(x, y + 2) - p(x, y - 2);
                    const int ax = AbsI(dx), ay = AbsI(dy);
                    // The neighbours' gradients are taken straight from the pixels: p(x) - p(x -
                    // 4) is the same difference centred two pixels, one cell, to the left.
                    const bool alongX = ax > kThreshold && ay <= ax && ax > AbsI(p(x, y) - p(x - 4, y)) &&
                                        ax >= AbsI(p(x, y) - p(x + 4, y));
                    const bool alongY = ay > kThreshold && ay >= ax && ay > AbsI(p(x, y) - p(x, y - 4)) &&
                                        ay >= AbsI(p(x, y) - p(x, y + 4));
                    if (alongX || alongY) {
                        codes[at(i, k)] = EdgeDirectionCode(dx, dy);
                        levelSum += p(x, y);
                        ++levelCount;
                    }
                }
    }
    // The rounded mean grey level at the edges counted above, or 128 when there were none.
    result.meanLevel = levelCount == 0 ? 128 : static_cast<std::int32_t>((levelSum + levelCount / 2) / levelCount);

    const int minLength = step == 4 ? 6 : 12;
    EdgeLinker linker(codes, columns, rows, step, minLength, pieces);
    result.count = linker.Run();
    // A zero record closes the list when there is room, so callers should rely on the count, not
    // on finding the record.
    if (!linker.full() && static_cast<std::size_t>(result.count) < pieces.size())
        pieces[static_cast<std::size_t>(result.count)] = EdgePiece{};
    return result;
}

}  // namespace qdx
