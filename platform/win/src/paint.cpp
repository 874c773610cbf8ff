// Painting: update regions, WM_PAINT, BeginPaint/EndPaint, the erase and
// the frame, window DCs, scrolling, and the surfaces that hold each
// top-level window's picture for the composer (capture.cpp).
#include "rects.h"
#include "gdi_target.h"
#include "win_internal.h"
#include "ctl_scrollbar.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace rects = tvr::win::rects;

namespace tvr::win::detail {

// A top-level window's pixels: painted in `work`, published into the
// shared memory file `fd` (see wire::SurfaceHeader).
struct Surface {
    // Rows lie stride bytes apart, with three bytes to a pixel; ensureSurface sets stride to width
    // * 3.
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> work;
    plat::UniqueFd fd;
    void* map = nullptr;
    // The size of the whole mapping, header included, which munmap needs.
    std::size_t bytes = 0;
    // Starts true so that a new surface is published even if nothing has been drawn on it yet.
    bool dirty = true;
    bool handed = false;  // the service holds it
    // Runs when the last holder lets go. Open DCs share the surface, so a resize does not pull the
    // pixels from under them.
    ~Surface() {
        if (map != nullptr) ::munmap(map, bytes);
    }
    // Points straight into work, so it is valid only while the surface lives and work keeps its
    // size.
    gdi::Pixels pixels() { return gdi::Pixels{work.data(), width, height, stride}; }
    // Null when the shared memory could not be made; callers must check, as publish does.
    wire::SurfaceHeader* header() const { return static_cast<wire::SurfaceHeader*>(map); }
};

namespace {

// Takes cut out of a region of disjoint rectangles.
void cutAway(std::vector<RECT>& region, const RECT& cut) {
    // An empty cut is skipped and leaves the region as it is.
    if (!rects::empty(cut)) region = rects::subtract(region, cut);
}

void clipTo(std::vector<RECT>& region, const RECT& bounds) {
    // Pieces that were disjoint stay so, because each can only shrink; those that become empty are
    // dropped.
    std::vector<RECT> out;
    for (const RECT& r : region)
        if (const RECT i = rects::intersect(r, bounds); !rects::empty(i)) out.push_back(i);
    region = std::move(out);
}

// Adds r to a region of disjoint rectangles.
void addTo(std::vector<RECT>& region, const RECT& r) {
    if (rects::empty(r)) return;
    // Only the parts of r not yet covered are added, which keeps the region disjoint: with 0 to 10
    // present, adding 5 to 15 appends just 10 to 15.
    std::vector<RECT> pieces{r};
    for (const RECT& have : region) cutAway(pieces, have);
    region.insert(region.end(), pieces.begin(), pieces.end());
    // A region of many pieces is kept as its bounds: painting a little more
    // is right, and the list stays short.
    if (region.size() > 64) region.assign(1, rects::bounds(region));
}

// Null for a top-level window, which ends the climb in visibleRegion.
Window* parentOf(const Window* w) { return w->child() ? find(w->parent) : nullptr; }

// Top-left of the top-level window on the screen: surfaces are in
// coordinates of their window.
POINT surfaceOrigin(const Window* w) {
    const Window* top = topLevelOf(const_cast<Window*>(w));
    return POINT{top->rect.left, top->rect.top};
}

RECT inSurface(const Window* w, RECT screen) {
    const POINT o = surfaceOrigin(w);
    // For a top-level window at 40,60 a screen point at 50,60 becomes 10,0.
    return rects::offset(screen, -o.x, -o.y);
}

RECT clientInSurface(const Window* w) {
    const POINT c = clientOrigin(w);
    const RECT r = clientRectOf(w);
    return inSurface(w, RECT{c.x, c.y, c.x + r.right, c.y + r.bottom});
}

// The window's open interior in surface coordinates (empty for most).
RECT openInSurface(const Window* w) {
    if (rects::empty(w->openInterior)) return RECT{};
    const RECT c = clientInSurface(w);
    // The open interior is kept in client coordinates, so it is shifted by where the client area
    // lies on the surface.
    return rects::offset(w->openInterior, c.left, c.top);
}

// Takes out of a region what a window above it covers: the whole of it,
// less an open interior.
void cutAwayCover(std::vector<RECT>& region, const Window* above) {
    const RECT whole = inSurface(above, screenRect(above));
    const RECT open = openInSurface(above);
    if (rects::empty(open)) {
        cutAway(region, whole);
        return;
    }
    // With an open interior the cover is a ring, so its pieces are taken out one by one and the
    // hole keeps what lies beneath.
    for (const RECT& piece : rects::subtract(std::vector<RECT>{whole}, open)) cutAway(region, piece);
}

// What a DC of the window may draw on, in surface coordinates: its client
// area (or whole rectangle) within its ancestors' client areas, less its
// shown children (client only) and the shown siblings above it and above
// each ancestor.
std::vector<RECT> visibleRegion(const Window* w, bool whole) {
    // Nothing is visible of a hidden window or of one whose top-level window has no surface; DCs
    // then simply draw nowhere.
    if (!shown(w)) return {};
    const Window* top = topLevelOf(const_cast<Window*>(w));
    if (!top->surface) return {};
    std::vector<RECT> region{whole ? inSurface(w, screenRect(w)) : clientInSurface(w)};
    // The surface can be smaller than the window, because surfaceSide limits it.
    clipTo(region, RECT{0, 0, top->surface->width, top->surface->height});
    cutAway(region, openInSurface(w));
    if (!whole)
        for (HWND c : w->children)
            if (const Window* child = find(c); child != nullptr && (child->style & WS_VISIBLE) != 0)
                cutAwayCover(region, child);
    // Climbs to the top-level window. At each level the region is held to the parent's client area
    // and loses what the siblings above `at` cover; `at` is the window itself first, then each
    // ancestor.
    for (const Window *at = w, *parent = parentOf(w); parent != nullptr; at = parent, parent = parentOf(at)) {
        clipTo(region, clientInSurface(parent));
        for (HWND s : parent->children) {
            if (s == at->handle) break;  // the ones before it are above it
            if (const Window* sib = find(s); sib != nullptr && (sib->style & WS_VISIBLE) != 0)
                cutAwayCover(region, sib);
        }
    }
    return region;
}

std::vector<RECT> toClient(const Window* w, std::vector<RECT> region) {
    // The inverse of the shift in placeOf: surface coordinates go in, client coordinates come out,
    // as w->update holds them.
    const RECT c = clientInSurface(w);
    for (RECT& r : region) r = rects::offset(r, -c.left, -c.top);
    return region;
}

// A pending frame counts like a pending region, so a window with only its border to draw still
// gets WM_PAINT. Hidden windows keep their marks until they are shown.
bool invalid(const Window* w) { return (!w->update.empty() || w->frame) && shown(w); }
// Whether the message loop still has a WM_PAINT to hand out for it.
bool needsPaint(const Window* w) { return invalid(w) && !w->paintTaken; }

// Windows of the tree in paint order: a parent before its children, the
// lower children first.
void inPaintOrder(Window* w, std::vector<Window*>& out) {
    out.push_back(w);
    // The list of children has the topmost first, so walking it backwards puts the upper ones
    // last.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
        if (Window* c = find(*it)) inPaintOrder(c, out);
}

void invalidateTree(Window* w, bool erase, bool frame) {
    // Replaces what was pending by the whole client area, which covers it. The flags are only
    // added to, so an erase or frame asked for earlier is not lost.
    w->update.assign(1, clientRectOf(w));
    if (rects::empty(w->update.front())) w->update.clear();
    w->erase = w->erase || erase;
    w->frame = w->frame || frame;
    w->paintTaken = false;
    for (HWND c : w->children)
        if (Window* child = find(c)) invalidateTree(child, erase, frame);
}

void markDirty(Window* w) {
    Window* top = topLevelOf(w);
    if (top->surface) top->surface->dirty = true;
}

void handToService(HWND window, const std::shared_ptr<Surface>& s) {
    // A surface without shared memory has nothing to hand over. It can still be painted, but no
    // reader sees it.
    if (!s || !s->fd || s->map == nullptr) return;
    plat::wire::WireWriter out;
    out.u32(static_cast<std::uint32_t>(value(window)));
    // The service gets the file descriptor itself beside the payload, which holds only the window
    // handle.
    const int fds[] = {s->fd.get()};
    const std::vector<std::uint8_t> payload = out.take();
    // Records whether the service accepted it. republishSurfaces sends the surfaces again.
    s->handed = plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::SurfacePut),
                                                        payload, nullptr, fds) == ERROR_SUCCESS;
}

// A surface side: a window far bigger than the screen is kept to its
// top-left part (twice the screen's larger side, at most kMaxSurfaceSide).
int surfaceSide(LONG extent) {
    // On a 240 by 320 screen the limit is 640, so a window 1000 wide gets a side of 640 unless
    // kMaxSurfaceSide is smaller. A negative extent gives 0.
    const int screen = std::max(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return std::clamp<int>(static_cast<int>(std::min<LONG>(extent, wire::kMaxSurfaceSide)), 0,
                           std::min(wire::kMaxSurfaceSide, std::max(screen, 1) * 2));
}

// The surface of a top-level window of its current size (made or made
// anew, and handed to the service).
void ensureSurface(Window* top) {
    const int width = surfaceSide(top->rect.right - top->rect.left);
    const int height = surfaceSide(top->rect.bottom - top->rect.top);
    // With the size unchanged the surface and its picture are kept; windowShown sees from this
    // whether all must be painted again.
    if (top->surface && top->surface->width == width && top->surface->height == height) return;
    if (width == 0 || height == 0) {
        // A window without area has no surface, and openDc then returns null for it.
        top->surface.reset();
        return;
    }
    auto s = std::make_shared<Surface>();
    s->width = width;
    s->height = height;
    s->stride = width * 3;
    // All bytes 0xFF, so the picture starts white.
    s->work.assign(static_cast<std::size_t>(s->stride) * static_cast<std::size_t>(height), 0xFF);
    s->bytes = wire::surfaceBytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                  static_cast<std::uint32_t>(s->stride));
    // The frames stay untouched (and take no memory) until the first
    // picture is published; readers show nothing of it before.
    s->fd.reset(::memfd_create("tvrwin-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // If a step here fails, map stays null: the window paints into work as usual, but
    // handToService and publish do nothing.
    if (s->fd && ::ftruncate(s->fd.get(), static_cast<off_t>(s->bytes)) == 0) {
        void* map = ::mmap(nullptr, s->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd.get(), 0);
        if (map != MAP_FAILED) {
            s->map = map;
            // The header is filled in before the surface is handed over below, so the receiver
            // finds the sizes in place.
            auto* h = s->header();
            h->magic = wire::kSurfaceMagic;
            h->width = static_cast<std::uint32_t>(width);
            h->height = static_cast<std::uint32_t>(height);
            h->stride = static_cast<std::uint32_t>(s->stride);
            ::fcntl(s->fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
        }
    }
    top->surface = std::move(s);
    handToService(top->handle, top->surface);
}

// Gives the caret in surface coordinates if it stands in a shown window of this top-level window
// and is not hidden. Otherwise the rectangle is empty and marked as not shown, with the blink time
// still filled in.
wire::SurfaceCaret caretOf(const Queue& q, const Window* top) {
    wire::SurfaceCaret c{0, 0, 0, 0, 0, process().caretBlink};
    const Window* w = find(q.caret.window);
    if (w == nullptr || topLevelOf(const_cast<Window*>(w)) != top || q.caret.hideCount > 0 || !shown(w)) return c;
    const RECT client = clientInSurface(w);
    RECT r{client.left + q.caret.x, client.top + q.caret.y, client.left + q.caret.x + q.caret.width,
           client.top + q.caret.y + q.caret.height};
    // A caret partly outside the client area is cut to it, and one wholly outside is not shown.
    r = rects::intersect(r, client);
    if (rects::empty(r)) return c;
    c = wire::SurfaceCaret{r.left, r.top, r.right, r.bottom, 1, process().caretBlink};
    return c;
}

// Copies the finished picture into the frame readers are not looking at
// and makes it the front one.
void publish(const Queue& q, Window* top) {
    Surface& s = *top->surface;
    auto* h = s.header();
    if (h == nullptr) return;
    // There are two frames; with front 0 the picture goes into frame 1, and the next time into
    // frame 0.
    const std::uint32_t back = 1 - (h->front.load(std::memory_order_relaxed) & 1);
    // An odd count means the frame is being written: 4 becomes 5 here and 6 after the copy. A
    // reader that finds an odd or changed count knows that its copy is not whole.
    h->seq[back].fetch_add(1, std::memory_order_acq_rel);
    // Keeps the writes of the picture from becoming visible before the odd count.
    std::atomic_thread_fence(std::memory_order_release);
    // The frames follow the header one after the other, each as large as work.
    std::memcpy(static_cast<std::uint8_t*>(s.map) + wire::kSurfaceHeaderBytes + back * s.work.size(), s.work.data(),
                s.work.size());
    h->caret[back] = caretOf(q, top);
    h->seq[back].fetch_add(1, std::memory_order_release);
    // Switched only after the back frame's count is even again, so front never leads to a
    // half-written picture.
    h->front.store(back, std::memory_order_release);
    h->published.fetch_add(1, std::memory_order_release);
    s.dirty = false;
}

// DCs handed out by GetDC/GetWindowDC and BeginPaint, with the surface
// they draw on (kept while they live: a resize makes a new one).
struct OpenDc {
    HWND window = nullptr;
    std::shared_ptr<Surface> surface;
    // True for a DC of the whole window with its frame, false for one of the client area.
    bool whole = false;
    bool clipped = false;     // a paint's: only its update region
    std::vector<RECT> clip;   // client coordinates
};
std::unordered_map<HDC, OpenDc>& openDcs() {
    // Never freed, so the table outlives the destruction of other statics at exit. The public
    // calls that open or close DCs hold the process mutex while they use it.
    static auto* m = new std::unordered_map<HDC, OpenDc>;
    return *m;
}

// Where a DC of the window draws now: its origin and visible region.
std::pair<POINT, std::vector<RECT>> placeOf(const Window* w, bool whole, const std::vector<RECT>* clip) {
    std::vector<RECT> visible = visibleRegion(w, whole);
    // A null clip means no further limit, but an empty one leaves nothing to draw on. That is what
    // BeginPaint gets when only the frame was pending.
    if (clip != nullptr) {
        const RECT c = clientInSurface(w);
        std::vector<RECT> out;
        for (const RECT& v : visible)
            for (const RECT& u : *clip)
                if (const RECT i = rects::intersect(v, rects::offset(u, c.left, c.top)); !rects::empty(i)) out.push_back(i);
        visible = std::move(out);
    }
    // The DC's point 0,0 on the surface: the window's corner for a whole DC, else the client
    // area's.
    const RECT origin = whole ? inSurface(w, screenRect(w)) : clientInSurface(w);
    return {POINT{origin.left, origin.top}, std::move(visible)};
}

// Opens a DC on the surface of the top-level window, making that surface if it is missing. Returns
// null for a window without area or if no DC could be made. Callers hold the process mutex.
HDC openDc(Window* w, bool whole, const std::vector<RECT>* clip) {
    Window* top = topLevelOf(w);
    if (!top->surface) ensureSurface(top);
    if (!top->surface) return nullptr;
    auto [origin, visible] = placeOf(w, whole, clip);
    HDC dc = gdi::openTargetDc(top->surface->pixels(), origin, visible, w->handle);
    if (dc != nullptr)
        openDcs()[dc] = OpenDc{w->handle, top->surface, whole, clip != nullptr, clip != nullptr ? *clip : std::vector<RECT>{}};
    // Marked on opening as well as on closing, because drawing goes on between the two and a
    // picture may be published meanwhile.
    top->surface->dirty = true;
    return dc;
}

// The DCs open on a tree follow its windows when they move, resize, show
// or hide (and a new surface when the top-level window's size changed).
void retargetOpenDcs(Window* top) {
    for (auto& [dc, open] : openDcs()) {
        Window* w = find(open.window);
        if (w == nullptr || topLevelOf(w) != top || !top->surface) continue;
        // A paint's DC keeps the clip of its BeginPaint, placed anew, so it does not grow to areas
        // invalidated since.
        auto [origin, visible] = placeOf(w, open.whole, open.clipped ? &open.clip : nullptr);
        open.surface = top->surface;
        gdi::retargetDc(dc, top->surface->pixels(), origin, visible);
    }
}

void closeDc(HDC dc) {
    auto& m = openDcs();
    const auto it = m.find(dc);
    // A DC that is not in the table is left alone.
    if (it == m.end()) return;
    // Marks the surface the DC holds, since its drawing is finished only now.
    it->second.surface->dirty = true;
    m.erase(it);
    gdi::closeTargetDc(dc);
}

}  // namespace

// Chooses the window of this thread that gets the next WM_PAINT, or null. The trees of its
// top-level windows come first, parents before children, so that a parent's background does not
// come after its children.
HWND nextPaint(Queue& q, HWND filter) {
    Process& p = process();
    for (HWND t : p.topLevels) {
        Window* top = find(t);
        if (top == nullptr || top->tid != q.tid || (top->style & WS_VISIBLE) == 0) continue;
        std::vector<Window*> order;
        inPaintOrder(top, order);
        for (Window* w : order) {
            if (!needsPaint(w)) continue;
            // With a filter, only that window and its descendants count.
            if (filter != nullptr && w->handle != filter && !isAncestor(find(filter), w)) continue;
            return w->handle;
        }
    }
    // Children of windows of other threads.
    for (auto& [v, w] : p.windows)
        if (w->tid == q.tid && w->child() && needsPaint(w.get()) &&
            (filter == nullptr || w->handle == filter || isAncestor(find(filter), w.get())))
            return w->handle;
    return nullptr;
}

// Publishes the thread's changed surfaces only once none of its windows waits for WM_PAINT, so
// readers do not see a window with its parts half drawn.
void publishFinished(Queue& q) {
    Process& p = process();
    for (auto& [v, w] : p.windows)
        if (w->tid == q.tid && needsPaint(w.get())) return;
    for (HWND t : p.topLevels) {
        Window* top = find(t);
        if (top != nullptr && top->tid == q.tid && top->surface && top->surface->dirty) publish(q, top);
    }
}

void windowShown(Window* w) {
    Window* top = topLevelOf(w);
    // Held as a shared pointer, not a plain address, so the old surface cannot be freed and its
    // address used again before the comparison below.
    const auto before = top->surface;
    ensureSurface(top);
    if (!openDcs().empty()) retargetOpenDcs(top);
    // A new surface starts blank, so the whole tree must paint, not just the window that changed.
    if (top->surface != before) {
        invalidateTree(top, true, true);
        return;
    }
    invalidateTree(w, true, true);
}

// Adds to each window of the tree what it now shows within `screen`, for an area that a window has
// left or opened. `gone` and its descendants are passed over.
void uncover(Window* top, RECT screen, const Window* gone) {
    // Done before the early return, as open DCs need their new visible region in any case.
    if (!openDcs().empty()) retargetOpenDcs(top);
    if (!top->surface || !shown(top)) return;
    const RECT area = inSurface(top, screen);
    std::vector<Window*> order;
    inPaintOrder(top, order);
    for (Window* w : order) {
        if (w == gone || !shown(w) || isAncestor(gone, w)) continue;
        // Asks for the region as it is now, so callers must change the windows before they call
        // this.
        std::vector<RECT> client = visibleRegion(w, false);
        clipTo(client, area);
        bool any = false;
        for (const RECT& r : toClient(w, std::move(client))) {
            addTo(w->update, r);
            any = true;
        }
        if (any) w->erase = true;
        // Its frame, where it shows there.
        std::vector<RECT> whole = visibleRegion(w, true);
        // What is left of the whole window without its client area is the frame; if the area
        // touches it, the frame is drawn again.
        cutAway(whole, clientInSurface(w));
        clipTo(whole, area);
        if (!whole.empty()) w->frame = true;
        if (any || !whole.empty()) w->paintTaken = false;
    }
}

// The caret travels beside the pixels in publish, so a change to it alone must mark a surface
// dirty. After DestroyCaret the queue no longer knows the window, so all the thread's top-level
// surfaces are marked and the old caret goes away.
void caretChanged(Queue& q) {
    // Also covers a caret in a child whose top-level window belongs to another thread, which the
    // loop below passes over.
    if (Window* w = find(q.caret.window)) markDirty(w);
    for (HWND t : process().topLevels)
        if (Window* top = find(t); top != nullptr && top->tid == q.tid && top->surface) top->surface->dirty = true;
}

void frameChanged(Window* w) {
    if ((w->style & (WS_BORDER | WS_DLGFRAME)) != 0) {
        w->frame = true;
        w->paintTaken = false;
    }
}

// Counts BeginPaint calls. Take it before sending WM_PAINT and give it to paintDispatched
// afterwards, as paintNow does.
int paintsOf(HWND window) {
    std::lock_guard lock(process().mutex);
    Window* w = find(window);
    return w != nullptr ? w->paints : 0;
}

void paintDispatched(HWND window, int paintsBefore) {
    // A procedure that leaves WM_PAINT without BeginPaint would get it again
    // at once, forever; the window is taken as painted instead.
    std::lock_guard lock(process().mutex);
    Window* w = find(window);
    if (w == nullptr) return;
    w->paintTaken = false;
    // A changed count means BeginPaint ran and took its region, so anything pending now is newer
    // and must stay.
    if (w->paints != paintsBefore) return;
    w->update.clear();
    w->erase = false;
    w->frame = false;
}

void republishSurfaces() {
    std::vector<std::pair<HWND, std::shared_ptr<Surface>>> all;
    {
        std::lock_guard lock(process().mutex);
        for (HWND t : process().topLevels)
            if (Window* top = find(t); top != nullptr && top->surface) all.emplace_back(t, top->surface);
    }
    // Sent after the lock is released, since each call waits for the service. The shared pointers
    // keep the surfaces alive meanwhile.
    for (auto& [h, s] : all) handToService(h, s);
}

LRESULT defaultPaint(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        // The pair takes the update region and has the frame and background drawn, which is all a
        // window without its own painting needs.
        if (BeginPaint(window, &ps) != nullptr) EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = nullptr;
        RECT client{};
        {
            std::lock_guard lock(process().mutex);
            Window* w = find(window);
            if (w == nullptr) return 0;
            brush = w->cls->wc.hbrBackground;
            client = clientRectOf(w);
        }
        // Returning 0 says that nothing was erased, and BeginPaint passes this on as fErase.
        if (brush == nullptr) return 0;
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_NCPAINT: {
        // Border and caption bar, with the sizes of GetSystemMetrics.
        DWORD style = 0;
        RECT whole{};
        std::u16string title;
        {
            // What is needed is copied out under the lock, and the drawing happens without it,
            // because GetWindowDC takes the lock again.
            std::lock_guard lock(process().mutex);
            Window* w = find(window);
            if (w == nullptr) return 0;
            style = w->style;
            whole = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
            title = w->text;
        }
        if ((style & (WS_BORDER | WS_DLGFRAME | WS_VSCROLL | WS_HSCROLL)) == 0) return 0;
        HDC dc = GetWindowDC(window);
        if (dc == nullptr) return 0;
        // The window's own scroll bars (ctl_scrollbar.cpp).
        if ((style & (WS_VSCROLL | WS_HSCROLL)) != 0) paintWindowScrollBars(window, dc);
        if ((style & (WS_BORDER | WS_DLGFRAME)) == 0) {
            ReleaseDC(window, dc);
            return 0;
        }
        // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME together, so all its bits must be
        // compared; a border alone is no caption.
        const bool caption = (style & WS_CAPTION) == WS_CAPTION;
        // A captioned or simply bordered window has the thin edge, and WS_DLGFRAME alone the
        // dialog edge. expectedFrame in msgbox.cpp counts on the thin one.
        const int edge = caption || (style & WS_DLGFRAME) == 0 ? GetSystemMetrics(SM_CXBORDER) : GetSystemMetrics(SM_CXDLGFRAME);
        RECT frame = whole;
        // One pixel of edge per turn, each rectangle inside the last.
        for (int i = 0; i < edge; ++i) {
            FrameRect(dc, &frame, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOWFRAME + 1)));
            frame = RECT{frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
        }
        if (caption) {
            RECT bar{edge, edge, whole.right - edge, edge + GetSystemMetrics(SM_CYCAPTION)};
            FillRect(dc, &bar, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_HIGHLIGHT + 1)));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            RECT text{bar.left + 3, bar.top, bar.right - 3, bar.bottom};
            DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        ReleaseDC(window, dc);
        return 0;
    }
    default: return 0;
    }
}

}  // namespace tvr::win::detail

using namespace tvr::win::detail;

// Works in two locked steps, with the frame drawn between them and the erase after them. The
// messages are sent without the lock, because the window's procedure may call back into these
// functions.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (paint == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *paint = PAINTSTRUCT{};
    bool frame = false;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        // Only the thread that owns the window may paint it.
        if (w == nullptr || w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The sign for paintDispatched that the procedure did call BeginPaint.
        ++w->paints;
        w->paintTaken = false;
        frame = w->frame;
        // Cleared before WM_NCPAINT is sent, so a frame change made during that message stays
        // pending.
        w->frame = false;
    }
    if (frame) SendMessageW(window, WM_NCPAINT, 1, 0);
    HDC dc = nullptr;
    bool erase = false;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Looked up again, as the procedure may have destroyed the window while it drew the frame.
        Window* w = find(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        const std::vector<RECT> update = std::move(w->update);
        // A moved-from vector has no promised content, so it is emptied explicitly. Damage from
        // now on belongs to the next WM_PAINT.
        w->update.clear();
        erase = w->erase;
        w->erase = false;
        paint->rcPaint = rects::bounds(update);
        // Limits the DC to the update region, so the erase below also touches only that.
        dc = openDc(w, false, &update);
    }
    if (dc == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    paint->hdc = dc;
    // TRUE tells the caller to erase by itself: an erase was pending and the procedure answered 0
    // to it.
    paint->fErase = erase && SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0 ? TRUE : FALSE;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint == nullptr) return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(process().mutex);
    // The DC alone decides, and the window argument is ignored. A second EndPaint with the same
    // paint fails here.
    if (openDcs().count(paint->hdc) == 0) return fail(ERROR_INVALID_HANDLE);
    closeDc(paint->hdc);
    return TRUE;
}

namespace {

// A window of the calling process's (the lock held), or null with 1400.
Window* paintable(HWND window) {
    Window* w = find(window);
    if (w == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// r, in w's client coordinates, in those of its child.
RECT inChildClient(const Window* w, const Window* child, const RECT& r) {
    const POINT po = clientOrigin(w), co = clientOrigin(child);
    // With the parent's client origin at 10,10 and the child's at 30,20, a left edge of 25 becomes
    // 5.
    return rects::offset(r, po.x - co.x, po.y - co.y);
}

void invalidate(Window* w, const RECT* rect, bool erase, bool children) {
    const RECT client = clientRectOf(w);
    // A rectangle outside the client area comes out empty, and then neither region nor flags
    // change.
    const RECT r = rect != nullptr ? rects::intersect(*rect, client) : client;
    addTo(w->update, r);
    if (!rects::empty(r)) w->paintTaken = false;
    if (erase && !rects::empty(r)) w->erase = true;
    if (!children) return;
    for (HWND c : w->children) {
        Window* child = find(c);
        if (child == nullptr) continue;
        // The part of r over the child.
        const RECT mine = inChildClient(w, child, r);
        invalidate(child, &mine, erase, true);
    }
}

void validate(Window* w, const RECT* rect, bool children) {
    if (rect == nullptr) {
        w->update.clear();
        // Only a full validation drops the pending erase; a partial one keeps it for what remains.
        // The frame flag is not touched here, so a window with a pending frame still gets
        // WM_PAINT.
        w->erase = false;
    } else {
        cutAway(w->update, *rect);
    }
    if (!children) return;
    for (HWND c : w->children)
        if (Window* child = find(c)) {
            if (rect == nullptr) {
                validate(child, nullptr, true);
                continue;
            }
            const RECT mine = inChildClient(w, child, *rect);
            validate(child, &mine, true);
        }
}

// Paints the window (and with `children` its descendants) now.
void paintNow(HWND window, bool children) {
    // Holds handles, not pointers, because each WM_PAINT runs code that may destroy windows later
    // in the list.
    std::vector<HWND> order;
    {
        std::lock_guard lock(process().mutex);
        Window* w = find(window);
        if (w == nullptr) return;
        std::vector<Window*> all;
        if (children) inPaintOrder(w, all);
        else all.push_back(w);
        for (Window* x : all)
            if (invalid(x) && x->tid == GetCurrentThreadId()) order.push_back(x->handle);
    }
    for (HWND h : order) {
        const int before = paintsOf(h);
        bool still = false;
        {
            std::lock_guard lock(process().mutex);
            Window* w = find(h);
            // Asked again just before sending, since painting an earlier window may have validated
            // or removed this one.
            still = w != nullptr && invalid(w);
        }
        if (!still) continue;
        SendMessageW(h, WM_PAINT, 0, 0);
        // Without this a procedure that skips BeginPaint would leave the window invalid.
        paintDispatched(h, before);
    }
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (window == nullptr) {
        // A null window means all windows of the calling thread, each with its whole client area;
        // rect is ignored.
        for (auto& [v, w] : p.windows)
            if (w->tid == GetCurrentThreadId()) invalidate(w.get(), nullptr, erase != FALSE, false);
        return TRUE;
    }
    Window* w = paintable(window);
    if (w == nullptr) return FALSE;
    invalidate(w, rect, erase != FALSE, false);
    // The window may belong to another thread, whose loop must wake to find the new work.
    w->queue->wake();
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = paintable(window);
    if (w == nullptr) return FALSE;
    validate(w, rect, false);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    {
        std::lock_guard lock(process().mutex);
        // Checked first for the error code and the return value, since paintNow is silent about a
        // window that is gone.
        if (paintable(window) == nullptr) return FALSE;
    }
    paintNow(window, false);
    dialogUpdated(window);
    return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase) {
    bool doErase = false;
    BOOL any = FALSE;
    {
        std::lock_guard lock(process().mutex);
        Window* w = paintable(window);
        if (w == nullptr) return FALSE;
        const RECT b = rects::bounds(w->update);
        if (rect != nullptr) *rect = b;
        any = rects::empty(b) ? FALSE : TRUE;
        // The erase happens only if one is pending, something is to be painted, and the caller
        // owns the window.
        doErase = erase != FALSE && any && w->erase && w->tid == GetCurrentThreadId();
    }
    if (doErase) {
        // The erase now, of the update region, which stays to be painted.
        HDC dc = nullptr;
        {
            std::lock_guard lock(process().mutex);
            Window* w = find(window);
            if (w == nullptr) return any;
            // Cleared here so that BeginPaint does not erase a second time. The region itself is
            // copied for the DC and not taken.
            w->erase = false;
            dc = openDc(w, false, &w->update);
        }
        if (dc != nullptr) {
            SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            std::lock_guard lock(process().mutex);
            closeDc(dc);
        }
    }
    return any;
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
    RECT box{};
    const RECT* area = rect;
    if (region != nullptr) {
        // A region counts only by its bounding box, and it takes the place of rect when both are
        // given.
        if (GetRgnBox(region, &box) == 0) return fail(ERROR_INVALID_HANDLE);
        area = &box;
    }
    const bool children = (flags & RDW_ALLCHILDREN) != 0;
    {
        std::lock_guard lock(process().mutex);
        Window* w = paintable(window);
        if (w == nullptr) return FALSE;
        if ((flags & RDW_INVALIDATE) != 0) {
            invalidate(w, area, (flags & RDW_ERASE) != 0, children);
            if ((flags & RDW_FRAME) != 0) {
                w->frame = true;
                w->paintTaken = false;
            }
        }
        // Follows the invalidation, so with both flags given the validation wins for the same
        // area.
        if ((flags & RDW_VALIDATE) != 0) {
            validate(w, area, children);
            if ((flags & RDW_NOFRAME) != 0) w->frame = false;
        }
        w->queue->wake();
    }
    // Paints the descendants too, whatever RDW_ALLCHILDREN says. RDW_ERASENOW uses GetUpdateRect
    // only for its erase.
    if ((flags & RDW_UPDATENOW) != 0) paintNow(window, true);
    else if ((flags & RDW_ERASENOW) != 0) GetUpdateRect(window, nullptr, TRUE);
    return TRUE;
}

int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                   UINT flags) {
    std::vector<RECT> uncovered;
    std::vector<HWND> moved;
    {
        std::lock_guard lock(process().mutex);
        Window* w = paintable(window);
        if (w == nullptr) return 0;
        const RECT client = clientRectOf(w);
        RECT area = scroll != nullptr ? rects::intersect(*scroll, client) : client;
        // The area limits both where pixels come from and where they may go.
        if (clip != nullptr) area = rects::intersect(area, *clip);
        Window* top = topLevelOf(w);
        if (!rects::empty(area) && top->surface && shown(w)) {
            // The pixels of the visible part move inside the area.
            const RECT c = clientInSurface(w);
            const RECT s = rects::offset(area, c.left, c.top);
            Surface& sf = *top->surface;
            // For an area from 0 to 100 and dx of -10 the target is 0 to 90, filled from 10 to
            // 100. The surface's edge limits it too.
            const RECT dst = rects::intersect(rects::intersect(rects::offset(s, dx, dy), s), RECT{0, 0, sf.width, sf.height});
            if (!rects::empty(dst)) {
                const int rowBytes = (dst.right - dst.left) * 3;
                auto row = [&](int y) {
                    std::uint8_t* to = sf.work.data() + static_cast<std::size_t>(y) * sf.stride + dst.left * 3;
                    const std::uint8_t* from = sf.work.data() + static_cast<std::size_t>(y - dy) * sf.stride + (dst.left - dx) * 3;
                    // memmove, because in a sideways scroll source and target overlap within the
                    // same row.
                    std::memmove(to, from, static_cast<std::size_t>(rowBytes));
                };
                // When scrolling down the lowest row goes first; from the top, rows would be
                // overwritten before they are copied.
                if (dy > 0)
                    for (int y = dst.bottom - 1; y >= dst.top; --y) row(y);
                else
                    for (int y = dst.top; y < dst.bottom; ++y) row(y);
                sf.dirty = true;
            }
            uncovered.push_back(area);
            // What the moved area no longer covers: for 0 to 100 and dy of -10 this leaves 90 to
            // 100.
            cutAway(uncovered, rects::offset(area, dx, dy));
            // What was to be painted moves along.
            for (RECT& u : w->update)
                if (!rects::empty(rects::intersect(u, area))) u = rects::intersect(rects::offset(u, dx, dy), client);
            std::erase_if(w->update, [](const RECT& r) { return rects::empty(r); });
        } else if (!rects::empty(area)) {
            // Without a visible picture there is nothing to move, so the whole area counts as
            // uncovered.
            uncovered.push_back(area);
        }
        for (HWND ch : w->children) {
            Window* child = find(ch);
            if (child == nullptr) continue;
            const RECT cr = child->rect;  // in w's client coordinates
            if (scroll != nullptr && rects::empty(rects::intersect(cr, *scroll))) continue;
            if ((flags & SW_SCROLLCHILDREN) != 0) {
                // Only the position changes here. WM_MOVE is sent further down, when the lock is
                // free.
                child->rect = rects::offset(cr, dx, dy);
                moved.push_back(ch);
            } else if (!rects::empty(rects::intersect(cr, area))) {
                // Its pixels moved under it: it paints again.
                invalidateTree(child, true, true);
            }
        }
        if ((flags & SW_INVALIDATE) != 0) {
            // Without SW_INVALIDATE the caller only learns what was uncovered, through the outputs
            // below, and must see to the painting.
            for (const RECT& r : uncovered) addTo(w->update, r);
            if (!uncovered.empty()) w->paintTaken = false;
            if ((flags & SW_ERASE) != 0 && !uncovered.empty()) w->erase = true;
        }
        w->queue->wake();
    }
    for (HWND ch : moved) {
        POINT origin{0, 0};
        ClientToScreen(ch, &origin);
        ScreenToClient(window, &origin);
        // The message carries the child's client origin within the scrolled window, x in the low
        // word and y in the high one. It goes by way of screen coordinates, so a child's own
        // border is included.
        SendMessageW(ch, WM_MOVE, 0, static_cast<LPARAM>(((origin.y & 0xFFFF) << 16) | (origin.x & 0xFFFF)));
    }
    const RECT b = rects::bounds(uncovered);
    if (updateRect != nullptr) *updateRect = b;
    // The caller's region gets the bounds of the uncovered pieces, not their exact shape; the
    // return value tells whether there was more than one.
    if (update != nullptr) SetRectRgn(update, b.left, b.top, b.right, b.bottom);
    if (uncovered.empty()) return NULLREGION;
    return uncovered.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

namespace tvr::win::detail {

HDC openWindowDc(HWND window, bool whole) {
    std::lock_guard lock(process().mutex);
    Window* w = paintable(window);
    if (w == nullptr) return nullptr;
    // No clip is given, so the DC covers all that is visible and leaves the update region alone.
    // It stays in the table until releaseWindowDc.
    return openDc(w, whole, nullptr);
}

bool releaseWindowDc(HDC dc) {
    std::lock_guard lock(process().mutex);
    // False tells the caller that this DC does not come from here, and nothing is closed.
    if (openDcs().count(dc) == 0) return false;
    closeDc(dc);
    return true;
}


// Sets the part of the window, in client coordinates, through which the windows beneath it show.
// An empty rectangle closes it.
void setOpenInterior(HWND window, const RECT& interior) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) return;
    // All empty rectangles are stored as zeros, so that two different empty ones compare as equal
    // and cause no repaint.
    const RECT now = rects::empty(interior) ? RECT{} : interior;
    // A reference to the field itself, so the comparison must come before the assignment below.
    const RECT& was = w->openInterior;
    if (now.left == was.left && now.top == was.top && now.right == was.right && now.bottom == was.bottom) return;
    w->openInterior = now;
    // What shows through changed: the window and all beneath it there paint again.
    if (shown(w)) uncover(topLevelOf(w), screenRect(w), nullptr);
}

}  // namespace tvr::win::detail
