// GDI objects behind their handles: the table, stock objects, system
// colours, pens, brushes, fonts, bitmaps, regions, selection and deletion.
#include "gdi_internal.h"
#include "gdi_record.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>

namespace tvr::win::gdi {
namespace {

// Keeps the GDI objects of the process and answers the public calls that make, combine, select,
// query and delete them. A create call checks its arguments, builds an object and passes it to
// insert, which owns it from then on and returns a number as its handle; later calls turn that
// number back into a pointer through find. The table, the system colours and the selection counts
// are shared state, so the public functions take the one lock and the helpers expect it to be held
// already. Selection raises a count on the object, and DeleteObject refuses to free an object
// while that count is above zero.
struct Table {
    std::map<std::uintptr_t, std::unique_ptr<Object>> objects;
    // Values are never reused, so a stale handle stays invalid; they start
    // above the COLOR_x + 1 values a brush parameter may carry.
    std::uintptr_t next = 0x10000;
    // Indexed by stock object number and filled in one go by ensureStock; numbers without an
    // object stay null.
    std::array<HGDIOBJ, SYSTEM_FONT + 1> stock{};
    // Indexed by COLOR_x; an entry stays null until GetSysColorBrush is first asked for that
    // colour.
    std::array<HGDIOBJ, COLOR_MAX + 1> sysBrushes{};
};

Table& table() {
    static Table* t = new Table;  // lives to the end of the process: DCs may be released at exit
    return *t;
}

// The position in the list is the COLOR_x index, so entries must keep their order. An entry left
// off the end would still build and silently read as 0, which is black.
constexpr std::array<COLORREF, COLOR_MAX + 1> kDefaultColours = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(212, 208, 200),  // menu
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // caption text
    RGB(212, 208, 200),  // active border
    RGB(212, 208, 200),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(64, 64, 64),     // 3-D dark shadow
    RGB(212, 208, 200),  // 3-D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
    RGB(212, 208, 200),  // COLOR_STATIC
    RGB(0, 0, 0),        // COLOR_STATICTEXT
};

// The live colours: they start as a copy of the defaults, and SetSysColors then overwrites entries
// in place. Read and write them with the lock held.
std::array<COLORREF, COLOR_MAX + 1>& colours() {
    static std::array<COLORREF, COLOR_MAX + 1> c = kDefaultColours;
    return c;
}

// Sets the flag that makes DeleteObject report success without freeing the object, so handles
// cached in the table stay valid.
HGDIOBJ makeStock(std::unique_ptr<Object> o) {
    o->stock = true;
    return insert(std::move(o));
}

std::unique_ptr<Brush> newBrush(COLORREF colour, bool hollow = false) {
    auto b = std::make_unique<Brush>();
    b->colour = colour;
    b->hollow = hollow;
    return b;
}

// Width 0 is raised to 1 here, so a pen made through this helper is at least one pixel wide.
std::unique_ptr<Pen> newPen(int style, int width, COLORREF colour) {
    auto p = std::make_unique<Pen>();
    p->style = style;
    p->width = std::max(1, width);
    p->colour = colour;
    return p;
}

// Handle values are given out in the order of these calls, so moving a line changes the values of
// the stock handles after it.
void makeStockObjects(Table& t) {
    auto brush = [](COLORREF c, bool hollow = false) { return makeStock(newBrush(c, hollow)); };
    auto stockPen = [](int style, COLORREF c) { return makeStock(newPen(style, 1, c)); };
    t.stock[WHITE_BRUSH] = brush(RGB(255, 255, 255));
    t.stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
    t.stock[GRAY_BRUSH] = brush(RGB(128, 128, 128));
    t.stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
    t.stock[BLACK_BRUSH] = brush(RGB(0, 0, 0));
    t.stock[NULL_BRUSH] = brush(0, true);
    t.stock[WHITE_PEN] = stockPen(PS_SOLID, RGB(255, 255, 255));
    t.stock[BLACK_PEN] = stockPen(PS_SOLID, RGB(0, 0, 0));
    t.stock[NULL_PEN] = stockPen(PS_NULL, 0);
    auto font = std::make_unique<Font>();
    font->log.lfWeight = FW_NORMAL;
    std::u16string_view face = u"System";
    // The terminating zero is not copied; it is already there because the Font's log starts zeroed
    // and the name is shorter than the array.
    std::copy(face.begin(), face.end(), font->log.lfFaceName);
    t.stock[SYSTEM_FONT] = makeStock(std::move(font));
    // The default bitmap of a memory DC; index 9 is no stock object of the device.
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = bitmap->height = 1;
    bitmap->bitsPixel = 1;
    // One pixel takes three bytes even in a monochrome bitmap, and zeros make it black.
    bitmap->bits.assign(3, 0);
    t.stock[9] = makeStock(std::move(bitmap));
}

bool stockReady = false;

// Builds the stock objects on first need, with the lock held. The flag is set before the work, so
// a lookup made while they are being built would return at once instead of starting over.
void ensureStock() {
    if (stockReady) return;
    stockReady = true;
    makeStockObjects(table());
}

}  // namespace

// The mutex is allocated once and not destroyed, so GDI calls made during process exit can still
// lock it. It is not recursive: code that holds it must not call a public GDI function that locks
// again.
std::mutex& lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// The pointer stays good until that handle is erased, since inserting other objects moves neither
// the map's nodes nor the objects they own. A null handle finds nothing, because values start at
// 0x10000.
Object* find(HGDIOBJ handle) {
    ensureStock();
    auto& objects = table().objects;
    const auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : it->second.get();
}

// Takes ownership and needs the lock held. Values go up in steps of 0x10: the first object gets
// 0x10000, the next 0x10010.
HGDIOBJ insert(std::unique_ptr<Object> object) {
    Table& t = table();
    const std::uintptr_t value = t.next;
    t.next += 0x10;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HGDIOBJ>(value);
}

// Destroys the object at once, without looking at its stock flag or selection count; those checks
// are the caller's. An unknown handle is ignored.
void erase(HGDIOBJ handle) { table().objects.erase(reinterpret_cast<std::uintptr_t>(handle)); }

// Does no range check: the number must be from 0 to SYSTEM_FONT. GetStockObject checks it first,
// and defaultBitmap passes a fixed 9.
HGDIOBJ stock(int object) {
    ensureStock();
    return table().stock[static_cast<std::size_t>(object)];
}

HGDIOBJ defaultBitmap() { return stock(9); }

// Counts one more holder of the object. Null and dead handles are skipped, so a state without a
// bitmap needs no special case.
void hold(HGDIOBJ object) {
    if (Object* o = find(object)) ++o->selected;
}
void release(HGDIOBJ object) {
    // The count stops at zero; a negative one would let a later hold go unnoticed by DeleteObject.
    if (Object* o = find(object); o != nullptr && o->selected > 0) --o->selected;
}
// Must be paired with releaseState on the same handles, or the objects stay busy for good. The
// user clip is not counted, as it is a copy of rectangles and not a handle.
void holdState(const DcState& s) {
    for (HGDIOBJ o : {s.pen, s.brush, s.font, s.bitmap}) hold(o);
}
void releaseState(const DcState& s) {
    for (HGDIOBJ o : {s.pen, s.brush, s.font, s.bitmap}) release(o);
}

// An index out of range gives 0, which cannot be told from black; callers that must report an
// error check the index themselves.
COLORREF sysColour(int index) {
    return index >= 0 && index <= COLOR_MAX ? colours()[static_cast<std::size_t>(index)] : 0;
}

std::optional<COLORREF> brushColour(HBRUSH brush) {
    const auto value = reinterpret_cast<std::uintptr_t>(brush);
    // Small values are colour numbers, not handles, and are tested before the lookup. A brush of
    // COLOR_WINDOW + 1 arrives as 6 and reads colour 5. Null is not in this range and falls
    // through to the failed lookup.
    if (value >= 1 && value <= COLOR_MAX + 1) return sysColour(static_cast<int>(value) - 1);
    const Brush* b = findAs<Brush>(brush, Kind::Brush);
    if (b == nullptr || b->hollow) return std::nullopt;
    // A system brush stores only its index, so the colour is read at the time of use and follows
    // SetSysColors.
    return b->sysColour >= 0 ? sysColour(b->sysColour) : b->colour;
}

// ---- rectangles ---------------------------------------------------------------

RECT intersect(const RECT& a, const RECT& b) {
    // Rectangles that miss each other can give left beyond right; such a result is turned into
    // zeros so callers see one form of empty.
    const RECT r = rects::intersect(a, b);
    return empty(r) ? RECT{0, 0, 0, 0} : r;
}

// Cuts each rectangle of one list with each of the other. When both lists are disjoint inside
// themselves, the result is too, and empty overlaps are left out.
Rects intersect(const Rects& a, const Rects& b) {
    Rects out;
    for (const RECT& x : a)
        for (const RECT& y : b)
            if (const RECT r = intersect(x, y); !empty(r)) out.push_back(r);
    return out;
}

// Keeps the result disjoint by adding only the parts of b not yet covered. With a = {0,0,10,10}
// and b = {5,0,15,10}, the piece {10,0,15,10} is appended; touching pieces are not merged.
Rects unite(const Rects& a, const Rects& b) {
    Rects out = a;
    for (const RECT& r : b) {
        Rects piece{r};
        // Cuts against the pieces already added from b as well, so b may overlap itself. The new
        // pieces go in after this loop, because inserting would invalidate its iterators.
        for (const RECT& x : out) piece = subtract(piece, x);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// Judges by the number of rectangles alone, so the list must hold no empty ones; normalised and
// intersect drop them.
int regionType(const Rects& rs) {
    if (rs.empty()) return NULLREGION;
    return rs.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

std::string describe(COLORREF colour) {
    // Six hex digits and the terminator need seven bytes. RGB(10, 36, 106) gives "0a246a", red
    // first.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

}  // namespace tvr::win::gdi

using namespace tvr::win::gdi;

namespace {

// Limits the height and width of fonts, and the width of pens too.
constexpr int kMaxFontPixels = 1000;
// At three bytes a pixel, the largest bitmap takes 4096 * 4096 * 3 = 50,331,648 bytes, and the int
// arithmetic on row sizes stays far from overflow.
constexpr int kMaxBitmapSide = 4096;

// Runs f with the lock held and returns its result by value. f must not call a public GDI
// function, as that would lock the same mutex twice.
template <class F>
auto locked(F&& f) {
    std::lock_guard<std::mutex> g(lock());
    return f();
}

// Accepts corners in either order: (10, 10, 0, 0) becomes {0,0,10,10}. A rectangle without area
// becomes an empty list, so regions hold no empty rectangles.
Rects normalised(RECT r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return empty(r) ? Rects{} : Rects{r};
}

// Needs the lock held, because it inserts into the table.
HRGN newRegion(Rects rects) {
    auto region = std::make_unique<Region>();
    region->rects = std::move(rects);
    return static_cast<HRGN>(insert(std::move(region)));
}

}  // namespace

HGDIOBJ GetStockObject(int object) {
    return locked([&]() -> HGDIOBJ {
        // Valid numbers run from 0 to NULL_PEN, plus SYSTEM_FONT. The gap between them is refused,
        // including the slot that holds the default bitmap, which programs must not get this way.
        if (object < 0 || object > SYSTEM_FONT || object == 9 || (object > NULL_PEN && object < SYSTEM_FONT)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return stock(object);
    });
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    // Keeps the low 24 bits, the red, green and blue bytes; the flags a COLORREF can carry in its
    // top byte are dropped.
    return locked([&] { return static_cast<HBRUSH>(insert(newBrush(colour & 0xFFFFFF))); });
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    return locked([&]() -> HPEN {
        // Width 0 passes here and becomes 1 in newPen; a negative width is an error.
        if ((style != PS_SOLID && style != PS_DASH && style != PS_NULL) || width < 0 || width > kMaxFontPixels) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return static_cast<HPEN>(insert(newPen(style, width, colour & 0xFFFFFF)));
    });
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    return locked([&]() -> HFONT {
        // The height may have either sign, so both ends are checked, while a width must not be
        // negative. The null test comes first because the others read through the pointer.
        if (font == nullptr || font->lfHeight > kMaxFontPixels || font->lfHeight < -kMaxFontPixels ||
            font->lfWidth < 0 || font->lfWidth > kMaxFontPixels) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto f = std::make_unique<Font>();
        f->log = *font;
        // The caller's name may fill the whole array, so the last character is forced to zero and
        // later readers find an end.
        f->log.lfFaceName[LF_FACESIZE - 1] = 0;
        return static_cast<HFONT>(insert(std::move(f)));
    });
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face) {
    LOGFONTW log{
        .lfHeight = height,
        .lfWidth = width,
        .lfEscapement = escapement,
        .lfOrientation = orientation,
        .lfWeight = weight,
        .lfItalic = static_cast<BYTE>(italic),
        .lfUnderline = static_cast<BYTE>(underline),
        .lfStrikeOut = static_cast<BYTE>(strikeOut),
        .lfCharSet = static_cast<BYTE>(charSet),
        .lfOutPrecision = static_cast<BYTE>(outPrecision),
        .lfClipPrecision = static_cast<BYTE>(clipPrecision),
        .lfQuality = static_cast<BYTE>(quality),
        .lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily),
        .lfFaceName = {},
    };
    // Copies at most LF_FACESIZE - 1 characters, which leaves the zero set above as the
    // terminator. Longer names are cut, and a null face leaves the name empty.
    for (int i = 0; face != nullptr && face[i] != 0 && i < LF_FACESIZE - 1; ++i) log.lfFaceName[i] = face[i];
    // Called without the lock, since CreateFontIndirectW takes it and also does the range checks.
    return CreateFontIndirectW(&log);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    return locked([&]() -> HBITMAP {
        if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide || planes != 1 ||
            (bitsPerPixel != 1 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto b = std::make_unique<Bitmap>();
        // A bitmap of no pixels stands for the 1 x 1 one, as on the device.
        b->width = std::max(width, 1);
        b->height = std::max(height, 1);
        // Only two depths are kept: 16, 24 and 32 bit input is all stored as 24, which is also
        // what GetObjectW reports later.
        b->bitsPixel = bitsPerPixel == 1 ? 1 : 24;
        b->bits.assign(static_cast<std::size_t>(b->width) * b->height * 3, 0);
        // Without source bits the bitmap stays black. The tests use the caller's sizes, because a
        // 0 x 0 request was raised to 1 x 1 and has no source pixel to read.
        if (bits != nullptr && width > 0 && height > 0) {
            const auto* in = static_cast<const std::uint8_t*>(bits);
            // Source rows are padded to a multiple of two bytes: three pixels of 24 bits are 72
            // bits, so (72 + 15) / 16 = 5 words, or 10 bytes. The caller's buffer must hold this
            // many bytes for each row.
            const int rowBytes = ((width * static_cast<int>(bitsPerPixel) + 15) / 16) * 2;
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* row = in + static_cast<std::size_t>(y) * rowBytes;
                std::uint8_t* out = b->bits.data() + static_cast<std::size_t>(y) * b->width * 3;
                for (int x = 0; x < width; ++x, out += 3) {
                    switch (bitsPerPixel) {
                    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1. A set
                    // bit becomes white and a clear one black, in all three channels.
                    case 1: std::memset(out, (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0, 3); break;
                    case 16: {
                        // Low byte first, with five bits of red, six of green and five of blue.
                        // Each channel is scaled to the full range, so 31 / 31 gives 255: 0xF800
                        // becomes 255, 0, 0.
                        const unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
                        out[0] = static_cast<std::uint8_t>(((v >> 11) & 31) * 255 / 31);
                        out[1] = static_cast<std::uint8_t>(((v >> 5) & 63) * 255 / 63);
                        out[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
                        break;
                    }
                    default: {
                        const int step = static_cast<int>(bitsPerPixel) / 8;
                        // The source order is blue, green, red, and the stored order is red first.
                        // With 32 bits the step is 4 and the fourth byte is ignored.
                        out[0] = row[x * step + 2];
                        out[1] = row[x * step + 1];
                        out[2] = row[x * step];
                    }
                    }
                }
            }
        }
        return static_cast<HBITMAP>(insert(std::move(b)));
    });
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    bool mono = false;
    {
        // The lock covers only the lookup and ends with this block, because CreateBitmap below
        // takes it again.
        std::lock_guard<std::mutex> g(lock());
        const Dc* d = findDc(dc);
        if (d == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // A memory DC is as deep as its bitmap: with the default one selected, monochrome.
        mono = d->mono;
    }
    return CreateBitmap(width, height, 1, mono ? 1 : 24, nullptr);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return locked([&] { return newRegion(normalised(RECT{left, top, right, bottom})); });
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    // Checked outside the lock, as no shared state is touched; CreateRectRgn then locks for
    // itself.
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode) {
    return locked([&]() -> int {
        Region* d = findAs<Region>(destination, Kind::Region);
        const Region* ra = findAs<Region>(a, Kind::Region);
        // RGN_COPY does not use b, so a stands in for it and a null or dead b is no error in that
        // mode.
        const Region* rb = mode == RGN_COPY ? ra : findAs<Region>(b, Kind::Region);
        if (d == nullptr || ra == nullptr || rb == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return ERROR_REGION;
        }
        // The result is built apart and moved in at the end, so the destination may be the same
        // region as a or b, and a bad mode leaves it unchanged.
        Rects out;
        switch (mode) {
        case RGN_AND: out = intersect(ra->rects, rb->rects); break;
        case RGN_OR: out = unite(ra->rects, rb->rects); break;
        case RGN_DIFF:
            out = ra->rects;
            for (const RECT& r : rb->rects) out = subtract(out, r);
            break;
        case RGN_XOR: {
            // Both sides start as copies and are cut by the untouched originals. With a from 0 to
            // 10 and b from 5 to 15 across, left keeps 0 to 5 and right 10 to 15.
            Rects left = ra->rects, right = rb->rects;
            for (const RECT& r : rb->rects) left = subtract(left, r);
            for (const RECT& r : ra->rects) right = subtract(right, r);
            out = unite(left, right);
            break;
        }
        case RGN_COPY: out = ra->rects; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR_REGION;
        }
        d->rects = std::move(out);
        return regionType(d->rects);
    });
}

int GetRgnBox(HRGN region, RECT* box) {
    return locked([&]() -> int {
        const Region* r = findAs<Region>(region, Kind::Region);
        if (r == nullptr || box == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return ERROR_REGION;
        }
        *box = bounds(r->rects);
        return regionType(r->rects);
    });
}

BOOL PtInRegion(HRGN region, int x, int y) {
    return locked([&]() -> BOOL {
        const Region* r = findAs<Region>(region, Kind::Region);
        if (r == nullptr) return FALSE;
        // The right and bottom edges are outside: {0,0,10,10} contains (9, 9) but not (10, 9).
        // Points on a border between two pieces therefore belong to just one.
        for (const RECT& p : r->rects)
            if (x >= p.left && x < p.right && y >= p.top && y < p.bottom) return TRUE;
        return FALSE;
    });
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    return locked([&]() -> BOOL {
        Region* r = findAs<Region>(region, Kind::Region);
        if (r == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Replaces the rectangles under the same handle. A DC that selected the region earlier
        // holds its own copy and does not change.
        r->rects = normalised(RECT{left, top, right, bottom});
        return TRUE;
    });
}

// Puts the object in the DC's slot for its kind and returns the handle that was there, which the
// caller can select again later. Regions differ: they are copied into the clip, and the return
// value is a region type instead of a handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::mutex> g(lock());
    Dc* d = findDc(dc);
    Object* o = find(object);
    if (d == nullptr || o == nullptr || o->kind == Kind::Dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
    case Kind::Pen: slot = &d->state.pen; break;
    case Kind::Brush: slot = &d->state.brush; break;
    case Kind::Font: slot = &d->state.font; break;
    case Kind::Bitmap: {
        auto* b = static_cast<Bitmap*>(o);
        // Only memory DCs draw into a bitmap; the other kinds refuse one before any state changes.
        if (d->dcKind != DcKind::Memory) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Comes before the slot and the counts are touched, so a bitmap busy in another DC leaves
        // the current selection as it was.
        if (!takeBitmap(*d, dc, *b)) return nullptr;
        slot = &d->state.bitmap;
        break;
    }
    case Kind::Region: {
        // The rectangles are copied and the region is not held, so the program may delete it right
        // after selecting it.
        d->state.userClip = static_cast<Region*>(o)->rects;
        // Must run before the return line, which reports the type of the recomputed clip: the
        // visible part combined with the region, not the region itself.
        updateClip(*d);
        return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(regionType(d->clip)));
    }
    // DCs were refused at the top, so the slot is set whenever control gets past this switch.
    case Kind::Dc: break;
    }
    HGDIOBJ previous = *slot;
    // Selecting the object that is already in the slot drops its count by one and raises it again,
    // so the count ends unchanged.
    release(previous);
    *slot = object;
    hold(object);
    // Runs after the slot holds the new bitmap, since updateTarget is passed only the DC and has
    // to find the pixels from it.
    if (o->kind == Kind::Bitmap) updateTarget(*d);
    if (d->recorder != nullptr) d->recorder->note(*d, "SelectObject " + d->recorder->name(object));
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> g(lock());
    Object* o = find(object);
    if (o == nullptr || o->kind == Kind::Dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Tested before the busy check, so deleting a stock object succeeds even while a DC holds it.
    if (o->stock) return TRUE;  // stock objects are never freed
    if (o->kind == Kind::Brush && static_cast<Brush*>(o)->sysColour >= 0) return TRUE;
    // The count covers saved states as well as current ones, so an object that a later RestoreDC
    // would bring back cannot be freed. Regions are never held by a selection and pass.
    if (o->selected > 0 || (o->kind == Kind::Bitmap && static_cast<Bitmap*>(o)->dc != nullptr)) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    // The object is destroyed here, so o must not be used after this line.
    erase(object);
    return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, void* buffer) {
    std::lock_guard<std::mutex> g(lock());
    Object* o = find(object);
    if (o == nullptr || o->kind == Kind::Dc || o->kind == Kind::Region) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Shared by all the kinds below: a null buffer asks for the size needed, whatever size says; a
    // buffer too small gets nothing; a larger one is filled only up to the record's size.
    auto answer = [&](const auto& record) -> int {
        const int needed = static_cast<int>(sizeof record);
        if (buffer == nullptr) return needed;
        if (size < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, &record, sizeof record);
        return needed;
    };
    switch (o->kind) {
    case Kind::Pen: {
        const auto* p = static_cast<Pen*>(o);
        // A LOGPEN carries the width in the x of a POINT; y is unused and set to 0.
        return answer(LOGPEN{static_cast<UINT>(p->style), POINT{p->width, 0}, p->colour});
    }
    case Kind::Brush: {
        const auto* b = static_cast<Brush*>(o);
        return answer(LOGBRUSH{b->hollow ? BS_NULL : BS_SOLID, b->sysColour >= 0 ? sysColour(b->sysColour) : b->colour, 0});
    }
    case Kind::Font: return answer(static_cast<Font*>(o)->log);
    case Kind::Bitmap: {
        const auto* b = static_cast<Bitmap*>(o);
        // Describes a row in the packed two-byte-aligned form that CreateBitmap reads, not the
        // stored one: a monochrome bitmap 10 wide reports 2 bytes, though its row takes 30 here.
        const int widthBytes = ((b->width * b->bitsPixel + 15) / 16) * 2;
        return answer(BITMAP{0, b->width, b->height, widthBytes, 1, static_cast<WORD>(b->bitsPixel), nullptr});
    }
    default: return 0;
    }
}

DWORD GetObjectType(HGDIOBJ object) {
    return locked([&]() -> DWORD {
        const Object* o = find(object);
        if (o == nullptr) return 0;
        switch (o->kind) {
        case Kind::Pen: return OBJ_PEN;
        case Kind::Brush: return OBJ_BRUSH;
        case Kind::Font: return OBJ_FONT;
        case Kind::Bitmap: return OBJ_BITMAP;
        case Kind::Region: return OBJ_REGION;
        // Screen and target DCs are not told apart; both give OBJ_DC.
        case Kind::Dc: return static_cast<const Dc*>(o)->dcKind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
        }
        return 0;
    });
}

// Returns the handle without raising its count, so it stays valid only as long as the object does.
// Regions have no slot, as selection copies them, so asking for one gives null.
HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    return locked([&]() -> HGDIOBJ {
        const Dc* d = findDc(dc);
        if (d == nullptr) return nullptr;
        switch (type) {
        case OBJ_PEN: return d->state.pen;
        case OBJ_BRUSH: return d->state.brush;
        case OBJ_FONT: return d->state.font;
        case OBJ_BITMAP: return d->state.bitmap;
        default: return nullptr;
        }
    });
}

DWORD GetSysColor(int index) {
    std::lock_guard<std::mutex> g(lock());
    return sysColour(index);
}

HBRUSH GetSysColorBrush(int index) {
    std::lock_guard<std::mutex> g(lock());
    if (index < 0 || index > COLOR_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ensureStock();  // the stock objects first, so handle values do not depend on call order
    // A reference into a fixed array of the table, so it stays valid while insert below changes
    // the map.
    HGDIOBJ& slot = table().sysBrushes[static_cast<std::size_t>(index)];
    if (slot == nullptr) {
        auto b = std::make_unique<Brush>();
        b->sysColour = index;
        // Marks the brush as one DeleteObject must not free; otherwise the handle cached in the
        // slot would go dead for later callers.
        b->stock = true;
        slot = insert(std::move(b));
    }
    return static_cast<HBRUSH>(slot);
}

BOOL SetSysColors(int count, const int* indexes, const COLORREF* values) {
    std::lock_guard<std::mutex> g(lock());
    if (count < 0 || (count > 0 && (indexes == nullptr || values == nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // All the indexes are checked before the first colour is written, so one bad index leaves the
    // whole set unchanged. A count of 0 succeeds, even with null arrays.
    for (int i = 0; i < count; ++i)
        if (indexes[i] < 0 || indexes[i] > COLOR_MAX) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    // When an index appears twice, the later value wins. System brushes show the new colours at
    // their next use, because they store the index and not the colour.
    for (int i = 0; i < count; ++i) colours()[static_cast<std::size_t>(indexes[i])] = values[i] & 0xFFFFFF;
    return TRUE;
}
