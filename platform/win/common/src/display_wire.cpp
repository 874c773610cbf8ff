/*
 * Turns the display service's records into WireWriter fields and back, and computes how many bytes
 * a shared window surface takes. Each write and read pair runs through its fields in the same
 * order, and that order is the format: a field added or moved in one must change in the other.
 */
#include "tvr/win/display_wire.h"

namespace tvr::win::wire {

void WindowInfo::write(WireWriter& w) const {
    w.u32(hwnd).u32(pid).u32(tid).u32(owner).u32(style).u32(exStyle);
    // Coordinates cross as u32 bit patterns and read casts them back, so a left of -8 travels as
    // 0xFFFFFFF8.
    w.u32(static_cast<std::uint32_t>(left)).u32(static_cast<std::uint32_t>(top));
    w.u32(static_cast<std::uint32_t>(right)).u32(static_cast<std::uint32_t>(bottom));
    w.str16(className).str16(title);
}

bool WindowInfo::read(WireReader& r) {
    hwnd = r.u32();
    pid = r.u32();
    tid = r.u32();
    owner = r.u32();
    style = r.u32();
    exStyle = r.u32();
    left = static_cast<std::int32_t>(r.u32());
    top = static_cast<std::int32_t>(r.u32());
    right = static_cast<std::int32_t>(r.u32());
    bottom = static_cast<std::int32_t>(r.u32());
    className = r.str16();
    title = r.str16();
    // Checked once at the end: on false, the fields may already be partly overwritten.
    return r.ok();
}

void StatusInfo::write(WireWriter& w) const {
    for (std::int32_t v : {screenWidth, screenHeight, taskbarHeight, logPixels, bitsPerPixel})
        w.u32(static_cast<std::uint32_t>(v));
    w.u32(keypadType).u32(foreground).u32(foregroundPid).u32(foregroundTid).u32(idleMs);
    w.u32(static_cast<std::uint32_t>(cursorX)).u32(static_cast<std::uint32_t>(cursorY)).u32(modifiers).u32(cursor);
}

bool StatusInfo::read(WireReader& r) {
    for (std::int32_t* v : {&screenWidth, &screenHeight, &taskbarHeight, &logPixels, &bitsPerPixel})
        *v = static_cast<std::int32_t>(r.u32());
    keypadType = r.u32();
    foreground = r.u32();
    foregroundPid = r.u32();
    foregroundTid = r.u32();
    idleMs = r.u32();
    cursorX = static_cast<std::int32_t>(r.u32());
    cursorY = static_cast<std::int32_t>(r.u32());
    modifiers = r.u32();
    cursor = r.u32();
    return r.ok();
}

std::size_t surfaceBytes(std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    // The side limits come first, so width * 3 cannot wrap. A 240-pixel row needs a stride of 720
    // to 784.
    if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(kMaxSurfaceSide) ||
        height > static_cast<std::uint32_t>(kMaxSurfaceSide) || stride < width * 3 || stride > width * 3 + 64)
        return 0;
    // Header plus both frames: 240 x 320 with stride 720 gives 4096 + 2 * 720 * 320 = 464896.
    return kSurfaceHeaderBytes + 2 * static_cast<std::size_t>(stride) * height;
}

}  // namespace tvr::win::wire
