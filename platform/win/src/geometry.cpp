// Window rectangles, client areas, points, z-order and the screen's metrics.
#include "rects.h"
#include "win_internal.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/win/screen_profile.h"

#include <algorithm>

namespace tvr::win::detail {
namespace {

// Non-client sizes (GetSystemMetrics).
constexpr int kBorder = 1;
// The border, dialog frame, caption and scroll bar sizes serve both insetsOf and GetSystemMetrics,
// so what a program measures agrees with the client areas computed here.
constexpr int kDlgFrame = 3;
constexpr int kCaption = 20;
constexpr int kScrollBar = 13;
constexpr int kDoubleClick = 4;

struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so it is compared whole and tested
// first; a test of one bit would take a captioned window for a dialog frame. A caption with a
// vertical scroll bar gives left 1, top 1 + 20 = 21, right 1 + 13 = 14 and bottom 1.
Insets insetsOf(DWORD style) {
    Insets in;
    int edge = 0;
    if ((style & WS_CAPTION) == WS_CAPTION) edge = kBorder;
    else if ((style & WS_DLGFRAME) != 0) edge = kDlgFrame;
    else if ((style & WS_BORDER) != 0) edge = kBorder;
    in.left = in.top = in.right = in.bottom = edge;
    if ((style & WS_CAPTION) == WS_CAPTION) in.top += kCaption;
    if ((style & WS_VSCROLL) != 0) in.right += kScrollBar;
    if ((style & WS_HSCROLL) != 0) in.bottom += kScrollBar;
    return in;
}

}  // namespace

// A child's rectangle is stored relative to its parent's client area, a top-level one in screen
// coordinates. The recursion through clientOrigin climbs until it meets a window that is no child.
// The parent is used unchecked, so it must still be findable while its children are measured.
RECT screenRect(const Window* w) {
    RECT r = w->rect;
    if (w->child()) {
        const POINT o = clientOrigin(find(w->parent));
        r.left += o.x;
        r.right += o.x;
        r.top += o.y;
        r.bottom += o.y;
    }
    return r;
}

// A captioned top-level window at 10,20 has its client origin at 11,41; a child stored at 5,5 in
// it then starts at 16,46 on the screen.
POINT clientOrigin(const Window* w) {
    const RECT r = screenRect(w);
    const Insets in = insetsOf(w->style);
    return POINT{r.left + in.left, r.top + in.top};
}

// Only differences of the stored rectangle are used, so it does not matter whether it is relative
// to a parent or to the screen. A window smaller than its frame gets an empty client area: a
// captioned one 15 high gives 15 - 21 - 1 = -7, which becomes 0.
RECT clientRectOf(const Window* w) {
    const Insets in = insetsOf(w->style);
    const LONG width = std::max<LONG>(0, w->rect.right - w->rect.left - in.left - in.right);
    const LONG height = std::max<LONG>(0, w->rect.bottom - w->rect.top - in.top - in.bottom);
    return RECT{0, 0, width, height};
}

}  // namespace tvr::win::detail

using namespace tvr::win::detail;
namespace remote = tvr::win::detail::remote;

namespace {

// The profile of the current device root, read once per root.
const tvr::win::ScreenProfile& profile() {
    static std::mutex mutex;
    static std::uint32_t generation = 0;
    static tvr::win::ScreenProfile cached;
    std::lock_guard lock(mutex);
    const std::uint32_t now = tvr::plat::deviceRootGeneration();
    // A stored generation of 0 means that nothing has been read yet, so the first call loads the
    // profile whatever the root's number is.
    if (generation != now || generation == 0) {
        cached = tvr::win::ScreenProfile::current();
        generation = now == 0 ? 1 : now;
        if (!cached.problem.empty())
            OutputDebugStringA(("tvrwin: the screen of sim/device.ini is refused (" + cached.problem +
                                "); 240 x 320 is used\n")
                                   .c_str());
    }
    return cached;
}

// Right and bottom edges are outside, so windows that touch never both claim a point and an empty
// rectangle contains none. From 0 to 240, x = 239 is in and 240 is not.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest shown descendant of w under a screen point (w itself when
// none of its children is there).
Window* deepest(Window* w, POINT screen) {
    // Children are listed front to back, as SetWindowPos keeps them, so the first one that takes
    // the point hides its siblings behind it.
    for (HWND c : w->children) {
        Window* child = find(c);
        // Skipping a hidden child skips its whole subtree, even descendants that carry WS_VISIBLE
        // themselves.
        if (child == nullptr || (child->style & WS_VISIBLE) == 0) continue;
        if (!contains(screenRect(child), screen)) continue;
        // An open interior lets the tap through to what lies beneath.
        const POINT origin = clientOrigin(child);
        // The open interior is kept in the child's client coordinates and is shifted to the screen
        // before the test. A hit there passes over the child's own descendants too and goes on
        // with the next sibling.
        if (contains(tvr::win::rects::offset(child->openInterior, origin.x, origin.y), screen)) continue;
        return deepest(child, screen);
    }
    return w;
}

// Called once SetWindowPos has released the process mutex: the helpers used here lock it
// themselves, and the window procedure may call back into this code. The values are read from the
// window again, so a WM_SIZE handler that moves the window is reflected in the WM_MOVE that
// follows.
void sendPosChanges(HWND window, bool moved, bool sized) {
    if (sized) {
        RECT client{};
        GetClientRect(window, &client);
        // Height goes in the high word and width in the low one: a client area of 240 x 300 is
        // sent as 0x012C00F0.
        SendMessageW(window, WM_SIZE, 0, static_cast<LPARAM>((client.bottom << 16) | (client.right & 0xFFFF)));
    }
    if (moved) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HWND parent = nullptr;
        {
            Process& p = process();
            std::lock_guard lock(p.mutex);
            if (Window* w = find(window); w != nullptr && w->child()) parent = w->parent;
        }
        // WM_MOVE reports a child's client origin relative to its parent's client area, and a
        // top-level window's in screen coordinates.
        if (parent != nullptr) ScreenToClient(parent, &origin);
        // Both halves are masked because positions can be negative; an unmasked x of -1 would set
        // every bit of the y half as well.
        SendMessageW(window, WM_MOVE, 0, static_cast<LPARAM>(((origin.y & 0xFFFF) << 16) | (origin.x & 0xFFFF)));
    }
}

}  // namespace

namespace tvr::win::detail {
// Used by dump.cpp and input.cpp.
Window* deepestAt(Window* top, POINT screen) { return deepest(top, screen); }
}  // namespace tvr::win::detail

// SWP_NOZORDER matters here: without it the null insertAfter would mean HWND_TOP and each move
// would raise the window.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The rectangle and the order change under the process mutex; the messages and ShowWindow come
// after it is released. Children are ordered in this process alone, while top-level windows are
// also reported through remote.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    Process& p = process();
    bool moved = false, sized = false, topLevel = false;
    // The place in the z-order as a number: 0 is the top, 1 the bottom, 0xFFFFFFFF topmost,
    // 0xFFFFFFFE no longer topmost, and other values are the handle of the window to go behind.
    std::uint32_t after = 0;
    bool zChange = (flags & SWP_NOZORDER) == 0;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        topLevel = !w->child();
        auto clamp = [](int v) { return std::clamp(v, -tvr::win::wire::kMaxCoordinate, tvr::win::wire::kMaxCoordinate); };
        RECT r = w->rect;
        if ((flags & SWP_NOMOVE) == 0) {
            const int cx = r.right - r.left, cy = r.bottom - r.top;
            r.left = clamp(x);
            r.top = clamp(y);
            r.right = r.left + cx;
            r.bottom = r.top + cy;
        }
        // The size is applied from the already moved corner, so a move and a resize combine:
        // 10,10,50,30 moved to 100,100 and sized 20 x 20 becomes 100,100,120,120. A negative size
        // becomes 0.
        if ((flags & SWP_NOSIZE) == 0) {
            r.right = r.left + std::clamp(width, 0, tvr::win::wire::kMaxCoordinate);
            r.bottom = r.top + std::clamp(height, 0, tvr::win::wire::kMaxCoordinate);
        }
        // Compared with the old rectangle after clamping, so a call that changes nothing causes
        // neither repainting nor WM_SIZE and WM_MOVE.
        moved = r.left != w->rect.left || r.top != w->rect.top;
        sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        // Must be taken before the new rectangle is stored, since uncover needs the area the child
        // is leaving.
        const RECT before = screenRect(w);
        w->rect = r;
        if ((moved || sized) && shown(w) && (flags & SWP_NOREDRAW) == 0) {
            // A child leaves what it covered and paints where it lands; a
            // top-level window keeps its picture unless its size changed.
            if (w->child()) uncover(topLevelOf(w), before, w);
            if (w->child() || sized) windowShown(w);
        } else if (sized && !w->child() && w->surface) {
            windowShown(w);
        }
        if (zChange) {
            if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST, after = 0xFFFFFFFF;
            else if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST, after = 0xFFFFFFFE;
            else if (insertAfter == HWND_BOTTOM) after = 1;
            else after = static_cast<std::uint32_t>(value(insertAfter));
            if (w->child()) {
                auto& siblings = find(w->parent)->children;
                // Taken out before the search, so the window is never listed twice and the
                // iterators found below stay valid for the insertion.
                std::erase(siblings, window);
                auto at = siblings.begin();
                if (after == 1) at = siblings.end();
                else if (after > 1 && after < 0xFFFFFFFE) {
                    // Goes directly behind insertAfter: moving C behind A in A, B, C leaves A, B,
                    // then gives A, C, B. A handle that is no sibling puts the window last.
                    at = std::find(siblings.begin(), siblings.end(), insertAfter);
                    if (at != siblings.end()) ++at;
                }
                siblings.insert(at, window);
                zChange = false;
            } else {
                auto& tops = p.topLevels;
                std::erase(tops, window);
                tops.insert(after == 1 ? tops.end() : tops.begin(), window);
            }
        }
        if (topLevel) remote::windowPut(*w);
    }
    if (zChange && topLevel) remote::zOrder(window, after);
    if (moved || sized) sendPosChanges(window, moved, sized);
    // Showing comes last, so the window appears with its new rectangle and order.
    if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(window, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
    if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(window, SW_HIDE);
    return TRUE;
}

// The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
BOOL BringWindowToTop(HWND window) {
    return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (rect == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (tvr::win::detail::value(window) == tvr::win::wire::kDesktopHandle) {
        *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        if (Window* w = find(window)) {
            *rect = screenRect(w);
            return TRUE;
        }
    }
    // Not a window of this process, so remote is asked, after the scope above has released the
    // mutex.
    const auto info = remote::infoOf(value(window));
    if (!info) return fail(ERROR_INVALID_WINDOW_HANDLE);
    *rect = RECT{info->left, info->top, info->right, info->bottom};
    return TRUE;
}

// Unlike GetWindowRect, this answers only for the desktop and for windows of this process; the
// desktop has no frame, so its window rectangle serves.
BOOL GetClientRect(HWND window, RECT* rect) {
    if (rect == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (value(window) == tvr::win::wire::kDesktopHandle) return GetWindowRect(window, rect);
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
    *rect = clientRectOf(w);
    return TRUE;
}

namespace {

// A point moved by a window's client origin: sign 1 to the screen, -1 back.
BOOL shiftByClientOrigin(HWND window, POINT* point, int sign) {
    if (point == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (value(window) == tvr::win::wire::kDesktopHandle) return TRUE;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
    const POINT o = clientOrigin(w);
    point->x += sign * o.x;
    point->y += sign * o.y;
    return TRUE;
}

}  // namespace

BOOL ClientToScreen(HWND window, POINT* point) { return shiftByClientOrigin(window, point, 1); }

BOOL ScreenToClient(HWND window, POINT* point) { return shiftByClientOrigin(window, point, -1); }

// A null window stands for the screen and adds nothing. From a client origin of 10,30 to one of
// 50,5 each point moves by -40,25.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    if (points == nullptr && count != 0) return static_cast<int>(fail(ERROR_INVALID_PARAMETER));
    POINT a{0, 0}, b{0, 0};
    if (from != nullptr && !ClientToScreen(from, &a)) return 0;
    if (to != nullptr && !ClientToScreen(to, &b)) return 0;
    const LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // A shift of 0,0 returns 0 just as a failure does; the cleared last error lets the caller tell
    // them apart.
    SetLastError(0);
    return static_cast<int>((dy & 0xFFFF) << 16 | (dx & 0xFFFF));
}

// The first visible window of the remote list that holds the point decides. Its children are
// searched only when it belongs to this process; otherwise the top-level handle is the answer.
HWND WindowFromPoint(POINT point) {
    for (const auto& info : remote::list(nullptr)) {
        if ((info.style & WS_VISIBLE) == 0) continue;
        if (!contains(RECT{info.left, info.top, info.right, info.bottom}, point)) continue;
        Process& p = process();
        std::lock_guard lock(p.mutex);
        if (Window* w = find(info.hwnd)) return deepest(w, point)->handle;
        return handleOf(info.hwnd);
    }
    // Reached when the list offers no window at the point. Top-level rectangles are in screen
    // coordinates already, so they are tested directly.
    Process& p = process();
    std::lock_guard lock(p.mutex);
    for (HWND top : p.topLevels) {
        Window* w = find(top);
        if (w != nullptr && (w->style & WS_VISIBLE) != 0 && contains(w->rect, point)) return deepest(w, point)->handle;
    }
    return nullptr;
}

// Looks one level down only, and takes hidden children and open interiors as hits, unlike deepest.
// A point outside the client area gives null, one inside that meets no child gives the parent.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(parent);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!contains(clientRectOf(w), point)) return nullptr;
    const POINT o = clientOrigin(w);
    const POINT screen{point.x + o.x, point.y + o.y};
    for (HWND c : w->children) {
        Window* child = find(c);
        if (child != nullptr && contains(screenRect(child), screen)) return c;
    }
    return parent;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return profile().width;
    case SM_CYSCREEN: return profile().height;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return kScrollBar;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return kDoubleClick;
    default: return 0;
    }
}

BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT) {
    if (action != SPI_GETWORKAREA) return fail(ERROR_INVALID_PARAMETER);
    if (pvParam == nullptr) return fail(ERROR_INVALID_PARAMETER);
    // The taskbar is cut off the bottom: 240 x 320 with a taskbar 20 high gives a work area of
    // 0,0,240,300.
    const auto& s = profile();
    *static_cast<RECT*>(pvParam) = RECT{0, 0, s.width, s.height - s.taskbarHeight};
    return TRUE;
}
