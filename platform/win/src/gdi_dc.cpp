// Device contexts: the screen's, memory DCs over bitmaps, DCs over the
// pixels of a window's surface (the seam painting uses), their saved
// states, clipping, device capabilities and the display driver's escapes.
#include "gdi_internal.h"
#include "gdi_record.h"
#include "tvr/sim/display.h"
#include "tvr/win/screen_profile.h"

#include <algorithm>

namespace tvr::win::gdi {

// Creates and frees the device contexts, saves and restores their state, and works out the clip
// that drawing is cut to. A DC joins a drawing state (pen, brush, font, bitmap, user clip) with a
// target of pixels, and updateClip derives its clip from target, visible area, origin and user
// clip, so it has to run after a change to one of these. Memory DCs take their target from the
// selected bitmap through updateTarget, Target DCs from openTargetDc and retargetDc. newDc and
// freeDc take no lock themselves; their callers hold it.
HDC newDc(DcKind kind, HWND window) {
    auto d = std::make_unique<Dc>();
    d->dcKind = kind;
    d->window = window;
    d->state.pen = stock(BLACK_PEN);
    d->state.brush = stock(WHITE_BRUSH);
    d->state.font = stock(SYSTEM_FONT);
    if (kind == DcKind::Memory) d->state.bitmap = defaultBitmap();
    holdState(d->state);
    // Taken before the move empties d; the recorder loop and the bitmap setup below still need the
    // object.
    Dc* raw = d.get();
    HDC handle = static_cast<HDC>(insert(std::move(d)));
    for (Recorder* r : recorders())
        if (r->watchNew) {
            raw->recorder = r;
            r->dcs.push_back(handle);
        }
    if (kind == DcKind::Memory) {
        findAs<Bitmap>(raw->state.bitmap, Kind::Bitmap)->dc = nullptr;  // the stock bitmap is shared
        updateTarget(*raw);
    }
    return handle;
}

// Claims b for this DC but does not select it; the caller sets state.bitmap. The busy check comes
// first, so a refusal changes nothing. The old bitmap is let go before b is marked, which keeps
// the mark when both are the same bitmap.
bool takeBitmap(Dc& d, HDC handle, Bitmap& b) {
    if (b.dc != nullptr && b.dc != handle && !b.stock) {
        SetLastError(ERROR_BUSY);
        return false;
    }
    if (auto* old = findAs<Bitmap>(d.state.bitmap, Kind::Bitmap); old != nullptr && old->dc == handle) old->dc = nullptr;
    if (!b.stock) b.dc = handle;
    return true;
}

// The whole bitmap becomes the visible area, and the clip is recomputed because it depends on the
// bitmap's size.
void updateTarget(Dc& dc) {
    if (dc.dcKind != DcKind::Memory) return;
    Bitmap* b = findAs<Bitmap>(dc.state.bitmap, Kind::Bitmap);
    dc.target = b->pixels();
    dc.mono = b->bitsPixel == 1;
    dc.visible = Rects{RECT{0, 0, b->width, b->height}};
    updateClip(dc);
}

// The user clip is kept in logical coordinates and shifted here: with origin 10,20 a clip of
// 0,0,5,5 cuts to 10,20,15,25. A target without bits gets an empty clip, which keeps painters from
// writing through a null pointer.
void updateClip(Dc& dc) {
    Rects clip = intersect(dc.visible, Rects{RECT{0, 0, dc.target.width, dc.target.height}});
    if (dc.target.bits == nullptr) clip.clear();
    if (dc.state.userClip) {
        Rects user;
        for (const RECT& r : *dc.state.userClip) user.push_back(offset(r, dc.origin.x, dc.origin.y));
        clip = intersect(clip, user);
    }
    dc.clip = std::move(clip);
}

namespace {

// Gives back the bitmap's mark and the holds of the current and the saved states. The erase comes
// last because d is read until then.
void freeDc(HDC handle, Dc& d) {
    if (auto* b = findAs<Bitmap>(d.state.bitmap, Kind::Bitmap); b != nullptr && b->dc == handle) b->dc = nullptr;
    releaseState(d.state);
    for (const DcState& s : d.saved) releaseState(s);
    erase(handle);
}

// Frees `dc` when it is a DC of that kind (lock taken here).
bool freeDcOfKind(HDC dc, DcKind kind) {
    std::lock_guard<std::mutex> g(lock());
    Dc* d = findDc(dc);
    if (d == nullptr || d->dcKind != kind) return false;
    freeDc(dc, *d);
    return true;
}

// The DC's clip in logical coordinates, as the user's clip calls start from.
Rects logicalClip(const Dc& d) {
    // A user clip that is set but empty is still a clip and shuts out everything; only an unset
    // one falls back to the visible area.
    if (d.state.userClip) return *d.state.userClip;
    Rects all;
    for (const RECT& r : d.visible) all.push_back(offset(r, -d.origin.x, -d.origin.y));
    return all;
}

// The shared end of the calls that change userClip: it makes the change effective and gives their
// return value.
int answerClip(Dc& d) {
    updateClip(d);
    return regionType(d.clip);
}

}  // namespace

// Origin and visible are in target coordinates. Drawing goes straight to target.bits, so the
// caller keeps those pixels until the DC is retargeted or closed.
HDC openTargetDc(const Pixels& target, POINT origin, const std::vector<RECT>& visible, HWND window) {
    std::lock_guard<std::mutex> g(lock());
    HDC handle = newDc(DcKind::Target, window);
    Dc* d = findDc(handle);
    d->target = target;
    d->origin = origin;
    d->visible = visible;
    updateClip(*d);
    return handle;
}

// Swaps the surface only. Pen, brush, saved states and user clip stay, and the clip moves along
// with the new origin.
void retargetDc(HDC dc, const Pixels& target, POINT origin, const std::vector<RECT>& visible) {
    std::lock_guard<std::mutex> g(lock());
    Dc* d = findDc(dc);
    if (d == nullptr || d->dcKind != DcKind::Target) return;
    d->target = target;
    d->origin = origin;
    d->visible = visible;
    updateClip(*d);
}

bool closeTargetDc(HDC dc) { return freeDcOfKind(dc, DcKind::Target); }

HDC screenDc() {
    std::lock_guard<std::mutex> g(lock());
    return newDc(DcKind::Screen, nullptr);
}

bool releaseScreenDc(HDC dc) { return freeDcOfKind(dc, DcKind::Screen); }

}  // namespace tvr::win::gdi

using namespace tvr::win::gdi;

HWND WindowFromDC(HDC dc) {
    return onDc(dc, static_cast<HWND>(nullptr), [](Dc& d) { return d.window; });
}

// `like` is only checked to be a DC; the new one does not take its format from it and starts on
// the default bitmap.
HDC CreateCompatibleDC(HDC like) {
    std::lock_guard<std::mutex> g(lock());
    if (like != nullptr && findDc(like) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return newDc(DcKind::Memory, nullptr);
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> g(lock());
    Dc* d = findDc(dc);
    // A window's DC belongs to its painting and the screen's DC to its own
    // release; only memory DCs are the caller's.
    if (d == nullptr || d->dcKind != DcKind::Memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    freeDc(dc, *d);
    return TRUE;
}

// The copy gets its own hold, so current and saved state can be released separately. The result is
// the level to pass to RestoreDC, counted from 1.
int SaveDC(HDC dc) {
    return onDc(dc, 0, [](Dc& d) {
        holdState(d.state);
        d.saved.push_back(d.state);
        return static_cast<int>(d.saved.size());
    });
}

BOOL RestoreDC(HDC dc, int savedDc) {
    return onDc(dc, FALSE, [&](Dc& d) -> BOOL {
        const int depth = static_cast<int>(d.saved.size());
        // Negative values count back from the newest: with three states saved, -1 gives 3 and -3
        // gives 1. Zero is refused by the range check below.
        const int level = savedDc < 0 ? depth + 1 + savedDc : savedDc;
        if (level < 1 || level > depth) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        DcState restored = d.saved[static_cast<std::size_t>(level - 1)];
        // The bitmap of the saved state may have gone to another DC meanwhile.
        if (d.dcKind == DcKind::Memory && restored.bitmap != d.state.bitmap) {
            auto* b = findAs<Bitmap>(restored.bitmap, Kind::Bitmap);
            if (b == nullptr) {
                SetLastError(ERROR_BUSY);
                return FALSE;
            }
            // Has to run before d.state is replaced, since takeBitmap frees the mark of the bitmap
            // still selected there. Failing here leaves the DC as it was.
            if (!takeBitmap(d, dc, *b)) return FALSE;
        }
        releaseState(d.state);
        // Levels above the restored one are dropped too: restoring 1 of 3 releases the second and
        // third, while the first one's hold passes to d.state.
        for (int i = level; i < depth; ++i) releaseState(d.saved[static_cast<std::size_t>(i)]);
        d.state = restored;  // keeps the hold SaveDC took
        d.saved.resize(static_cast<std::size_t>(level - 1));
        updateTarget(d);
        // updateTarget does nothing for other than memory DCs; for those this call brings back the
        // restored user clip.
        updateClip(d);
        return TRUE;
    });
}

// Narrows step by step: each call starts from the clip left by the one before, or from the visible
// area if none is set.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    return onDc(dc, ERROR_REGION, [&](Dc& d) {
        d.state.userClip = intersect(logicalClip(d), Rects{RECT{left, top, right, bottom}});
        return answerClip(d);
    });
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
    return onDc(dc, ERROR_REGION, [&](Dc& d) {
        d.state.userClip = subtract(logicalClip(d), RECT{left, top, right, bottom});
        return answerClip(d);
    });
}

int SelectClipRgn(HDC dc, HRGN region) {
    return onDc(dc, ERROR_REGION, [&](Dc& d) {
        if (region == nullptr) {
            d.state.userClip.reset();
            return answerClip(d);
        }
        const Region* r = findAs<Region>(region, Kind::Region);
        if (r == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return ERROR_REGION;
        }
        // Replaces the earlier user clip instead of narrowing it, and copies the rectangles, so
        // later changes to the region do not reach the DC.
        d.state.userClip = r->rects;
        return answerClip(d);
    });
}

int GetClipBox(HDC dc, RECT* box) {
    return onDc(dc, ERROR_REGION, [&](Dc& d) {
        if (box == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return ERROR_REGION;
        }
        Rects clip = d.clip;
        // The screen DC draws nowhere, but its clip is the whole screen.
        if (d.dcKind == DcKind::Screen) {
            const auto p = tvr::win::ScreenProfile::current();
            clip = Rects{RECT{0, 0, p.width, p.height}};
        }
        *box = offset(bounds(clip), -d.origin.x, -d.origin.y);
        return regionType(clip);
    });
}

int GetDeviceCaps(HDC dc, int index) {
    return onDc(dc, 0, [&](Dc& d) {
        const auto p = tvr::win::ScreenProfile::current();
        const bool memory = d.dcKind == DcKind::Memory;
        switch (index) {
        case HORZRES: return memory ? d.target.width : p.width;
        case VERTRES: return memory ? d.target.height : p.height;
        // Colour bitmaps answer 24 because their pixels are three bytes each, whatever depth the
        // display is set to.
        case BITSPIXEL: return memory ? (d.mono ? 1 : 24) : tvr::sim::displayState().bitsPerPixel;
        case PLANES: return 1;
        case LOGPIXELSX:
        case LOGPIXELSY: return p.logPixels;
        default: return 0;
        }
    });
}

int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out) {
    {
        // The guard ends with this block, and d with it: once the lock is dropped another thread
        // could free the DC.
        std::lock_guard<std::mutex> g(lock());
        const Dc* d = findDc(dc);
        if (d == nullptr || d->dcKind != DcKind::Screen) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    // The driver keeps its own state in the device root; the GDI lock is not held over it.
    return tvr::sim::displayEscape(escape, inSize, in, outSize, out);
}
