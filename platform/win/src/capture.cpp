// The composer: the shown top-level windows' surfaces, bottom of the
// z-order first, on the desktop colour.
#include "rects.h"
#include "win_internal.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/server_connection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace rects = tvr::win::rects;

namespace tvr::win {
namespace {

using detail::remote::list;

// Unmaps when it goes out of scope, so each early return in compose releases the view. The pointer
// must be null when there is nothing to unmap.
struct Mapping {
    void* at = nullptr;
    std::size_t bytes = 0;
    ~Mapping() {
        if (at != nullptr) ::munmap(at, bytes);
    }
};

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// Notes why a window was left out, in the debug output and in the result. The capture itself still
// succeeds, and its caller can see what is absent from the picture.
void skip(ScreenCapture& c, const std::string& line) {
    OutputDebugStringA(("tvrwin: capture: " + line + "\n").c_str());
    c.skipped.push_back(line);
}

// The surface of a window, or null when it has none yet.
plat::UniqueFd surfaceOf(std::uint32_t hwnd) {
    plat::wire::WireWriter out;
    out.u32(hwnd);
    plat::wire::Message reply;
    const std::vector<std::uint8_t> payload = out.take();
    // A refused call, or a reply without exactly one descriptor, gives an empty result, which
    // compose takes as nothing painted yet.
    if (plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::SurfaceGet), payload,
                                                &reply) != ERROR_SUCCESS ||
        reply.fds.size() != 1)
        return {};
    return std::move(reply.fds[0]);
}

// Draws one window's published picture over the capture.
void compose(ScreenCapture& c, const wire::WindowInfo& info, bool blink) {
    plat::UniqueFd fd = surfaceOf(info.hwnd);
    if (!fd) return;  // nothing painted yet: the desktop shows
    struct stat st {};
    const int seals = ::fcntl(fd.get(), F_GET_SEALS);
    // The shrink seal must be in place before mapping: touching pages beyond the end of a file
    // that has since shrunk raises SIGBUS. The size check ensures the header can be read at all.
    if (::fstat(fd.get(), &st) != 0 || seals < 0 || (seals & F_SEAL_SHRINK) == 0 ||
        st.st_size < static_cast<off_t>(wire::kSurfaceHeaderBytes)) {
        skip(c, "surface of window " + hex(info.hwnd) + " skipped: not a sealed surface");
        return;
    }
    Mapping m;
    m.bytes = static_cast<std::size_t>(st.st_size);
    m.at = ::mmap(nullptr, m.bytes, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (m.at == MAP_FAILED) {
        // MAP_FAILED is not null, so the destructor would otherwise try to unmap it.
        m.at = nullptr;
        skip(c, "surface of window " + hex(info.hwnd) + " skipped: cannot be mapped");
        return;
    }
    const auto* h = static_cast<const wire::SurfaceHeader*>(m.at);
    // The header is the owner's to write: every use of it is checked here.
    const std::uint32_t width = h->width, height = h->height, stride = h->stride;
    // The size follows from the values just copied out, not from another look at the header, which
    // its owner may change meanwhile. The row offsets below rest on the same copies.
    const std::size_t expected = wire::surfaceBytes(width, height, stride);
    if (h->magic != wire::kSurfaceMagic || expected == 0 || expected != m.bytes) {
        skip(c, "surface of window " + hex(info.hwnd) + " skipped: damaged (" + std::to_string(m.bytes) + " bytes, " +
                    std::to_string(width) + "x" + std::to_string(height) + " stride " + std::to_string(stride) + ")");
        return;
    }
    if (h->published.load(std::memory_order_acquire) == 0) return;  // nothing finished yet: the desktop shows
    const RECT placed{info.left, info.top, info.left + static_cast<LONG>(width), info.top + static_cast<LONG>(height)};
    // Limits the picture to the surface, the window and the captured area at once, so both copies
    // stay in range. A surface 150 wide in a window spanning 100 to 300, captured from 120 to 400,
    // leaves 120 to 250.
    const RECT part = rects::intersect(rects::intersect(placed, RECT{info.left, info.top, info.right, info.bottom}), c.area);
    if (rects::empty(part)) return;
    const int pw = part.right - part.left, ph = part.bottom - part.top;
    // Rows are collected here first, so that a frame changed halfway through the copy does not
    // reach the capture.
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(pw) * ph * 3);
    wire::SurfaceCaret caret{};
    bool consistent = false;
    const auto* frames = static_cast<const std::uint8_t*>(m.at) + wire::kSurfaceHeaderBytes;
    for (int attempt = 0; attempt < 1000 && !consistent; ++attempt) {
        // The mask keeps the index at 0 or 1 whatever the header holds.
        const std::uint32_t f = h->front.load(std::memory_order_acquire) & 1;
        const std::uint32_t s = h->seq[f].load(std::memory_order_acquire);
        // An odd counter marks a frame being written. Waiting uses up an attempt, so a writer that
        // stops midway cannot hold the capture for ever.
        if ((s & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        const std::uint8_t* frame = frames + f * static_cast<std::size_t>(stride) * height;
        // Source rows are a stride apart, while the copy is packed. With the part starting at 120
        // and the surface at 100, each row is read from byte 20 * 3 = 60.
        for (int y = 0; y < ph; ++y)
            std::memcpy(copy.data() + static_cast<std::size_t>(y) * pw * 3,
                        frame + static_cast<std::size_t>(part.top - placed.top + y) * stride + (part.left - placed.left) * 3,
                        static_cast<std::size_t>(pw) * 3);
        // Copied between the two counter reads, so the caret belongs to the same frame as the
        // pixels.
        std::memcpy(&caret, &h->caret[f], sizeof caret);
        // Keeps the plain reads above from being ordered after the second counter read, which
        // would make the comparison worthless.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A counter of 6 before and after means the frame stayed still; 7 or 8 means a write began
        // or finished, and the copy is tried again.
        consistent = h->seq[f].load(std::memory_order_acquire) == s;
    }
    if (!consistent) {
        skip(c, "surface of window " + hex(info.hwnd) + " skipped: never still long enough to read");
        return;
    }
    for (int y = 0; y < ph; ++y)
        std::memcpy(c.rgb.data() + (static_cast<std::size_t>(part.top - c.area.top + y) * c.width + (part.left - c.area.left)) * 3,
                    copy.data() + static_cast<std::size_t>(y) * pw * 3, static_cast<std::size_t>(pw) * 3);
    // The caret, inverted; blinking by the tick only when asked.
    const bool on = !blink || caret.blinkMs == 0 || (GetTickCount() / caret.blinkMs) % 2 == 0;
    // With a blink time of 500, tick 1200 gives 2 and shows the caret, tick 1700 gives 3 and hides
    // it. A time of 0 is tested first, which also avoids dividing by zero.
    if (caret.shown == 0 || !on) return;
    // The caret's rectangle is relative to the window, so it is moved to screen coordinates and
    // cut to the part that was drawn.
    const RECT cr = rects::intersect(RECT{caret.left + info.left, caret.top + info.top, caret.right + info.left, caret.bottom + info.top},
                              part);
    for (LONG y = cr.top; y < cr.bottom; ++y)
        for (LONG x = cr.left; x < cr.right; ++x) {
            std::uint8_t* px = c.rgb.data() + (static_cast<std::size_t>(y - c.area.top) * c.width + (x - c.area.left)) * 3;
            for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(~px[i]);
        }
}

}  // namespace

// Settles the area, fills it with the desktop colour, then lets compose draw each visible window
// over it. A window takes precedence over a rectangle in the options, and without either the whole
// screen is taken. The error text is written only on failure.
std::optional<ScreenCapture> captureScreen(const CaptureOptions& options, std::string* error) {
    auto failWith = [&](const std::string& what) -> std::optional<ScreenCapture> {
        if (error != nullptr) *error = what;
        return std::nullopt;
    };
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT area = screen;
    if (options.window != nullptr) {
        if (GetWindowRect(options.window, &area) == FALSE) return failWith("no such window");
    } else if (options.rect) {
        area = *options.rect;
    }
    // A rectangle reaching from -10 to 50 becomes 0 to 50; one wholly outside the screen becomes
    // empty and is refused.
    area = rects::intersect(area, screen);
    if (rects::empty(area)) return failWith("the area lies off the screen or is empty");
    ScreenCapture c;
    c.area = area;
    c.width = area.right - area.left;
    c.height = area.bottom - area.top;
    c.rgb.resize(static_cast<std::size_t>(c.width) * c.height * 3);
    for (std::size_t i = 0; i < c.rgb.size(); i += 3) std::memcpy(&c.rgb[i], kDesktopRgb, 3);
    const auto windows = list(nullptr);
    // Walked backwards so that the lowest window is drawn first and higher ones cover it, its
    // caret included.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((it->style & WS_VISIBLE) != 0) compose(c, *it, options.blink);
    c.backlightOn = detail::backlight(&c.backlightLevel);
    return c;
}

// Enlarges by repeating pixels. A scale of 0 becomes 1 and one of 40 becomes 16. Only the size and
// pixels change: the area stays in unscaled screen coordinates.
ScreenCapture scaleCapture(const ScreenCapture& capture, int scale) {
    scale = std::clamp(scale, 1, 16);
    ScreenCapture out = capture;
    out.width = capture.width * scale;
    out.height = capture.height * scale;
    out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
    // Integer division finds the source pixel: at scale 3, columns 6, 7 and 8 all read column 2.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(out.rgb.data() + (static_cast<std::size_t>(y) * out.width + x) * 3, capture.at(x / scale, y / scale), 3);
    return out;
}

}  // namespace tvr::win
