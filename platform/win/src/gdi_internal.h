// Internal state of the GDI in one process: the table of objects behind
// the handles, the device contexts and their pixels. One mutex guards all
// of it; no GDI call calls out to program code, so every public call holds
// it from start to end.
#pragma once

#include "rects.h"

#include "gdi_target.h"
#include "tvr/platform/gdi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tvr::win::fonts {
class RealFont;
}

namespace tvr::win::gdi {

class Recorder;

enum class Kind { Pen, Brush, Font, Bitmap, Region, Dc };

using Rects = std::vector<RECT>;

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    int selected = 0;  // DCs (and saved states) holding it
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    bool hollow = false;
    int sysColour = -1;  // >= 0: follows that system colour
    COLORREF colour = 0;
};

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTW log{};
    std::shared_ptr<fonts::RealFont> real;  // made on first use
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;
    int bitsPixel = 24;  // 1: monochrome, pixels kept black or white
    std::vector<std::uint8_t> bits;  // RGB, 3 bytes a pixel, rows of width * 3
    HDC dc = nullptr;                // the memory DC it is selected into
    Pixels pixels() { return Pixels{bits.data(), width, height, width * 3}; }
};

struct Region : Object {
    Region() : Object(Kind::Region) {}
    Rects rects;  // disjoint
};

enum class DcKind { Screen, Memory, Target };

// The part of a DC that SaveDC keeps.
struct DcState {
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;  // memory DCs
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF bkColour = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    POINT position{0, 0};
    std::optional<Rects> userClip;  // logical coordinates
};

struct Dc : Object {
    Dc() : Object(Kind::Dc) {}
    DcKind dcKind = DcKind::Memory;
    HWND window = nullptr;
    Pixels target;
    bool mono = false;       // the target is a monochrome bitmap
    POINT origin{0, 0};
    Rects visible;           // target coordinates
    DcState state;
    std::vector<DcState> saved;
    Rects clip;              // visible and the user's clip, target coordinates
    Recorder* recorder = nullptr;
};

// The one lock of the GDI.
std::mutex& lock();

// Handle lookups (lock held): null when the value is no live object of the kind.
Object* find(HGDIOBJ handle);
template <class T>
T* findAs(HGDIOBJ handle, Kind kind) {
    Object* o = find(handle);
    return o != nullptr && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
inline Dc* findDc(HDC dc) { return findAs<Dc>(dc, Kind::Dc); }
HGDIOBJ insert(std::unique_ptr<Object> object);

// Runs `f` on the DC under the lock; `failure` with ERROR_INVALID_HANDLE
// for a value that is no DC.
template <class R, class F>
R onDc(HDC dc, R failure, F&& f) {
    std::lock_guard<std::mutex> g(lock());
    Dc* d = findDc(dc);
    if (d == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return failure;
    }
    return f(*d);
}
void erase(HGDIOBJ handle);
HGDIOBJ stock(int object);
// The 1 x 1 monochrome bitmap of a new memory DC.
HGDIOBJ defaultBitmap();

// Selection bookkeeping of a DC's state (lock held).
void hold(HGDIOBJ object);
void release(HGDIOBJ object);
void holdState(const DcState& s);
void releaseState(const DcState& s);

// A new DC of that kind with the default objects selected (lock held).
HDC newDc(DcKind kind, HWND window);
// Makes `b` the bitmap of the memory DC `handle` for its owner bookkeeping,
// freeing the one it had; false (ERROR_BUSY) when `b` is another DC's.
bool takeBitmap(Dc& d, HDC handle, Bitmap& b);
// Sets the DC's pixels (a memory DC's bitmap) and recomputes its clip.
void updateTarget(Dc& dc);
void updateClip(Dc& dc);

COLORREF sysColour(int index);
// The colour a brush paints, nullopt for a hollow or bad brush (COLOR_x + 1 taken).
std::optional<COLORREF> brushColour(HBRUSH brush);

// Rectangle arithmetic (rects.h); intersect here gives {0,0,0,0} for no
// overlap, as the GDI's calls report it.
using rects::bounds;
using rects::empty;
using rects::offset;
using rects::subtract;
RECT intersect(const RECT& a, const RECT& b);
Rects intersect(const Rects& a, const Rects& b);
Rects unite(const Rects& a, const Rects& b);
int regionType(const Rects& rs);

std::string describe(COLORREF colour);

}  // namespace tvr::win::gdi
