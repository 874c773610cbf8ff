// Internal: what the windowing library of each process and the display
// service of tvrplatd say to each other, and what processes say to each
// other over their message channels.
//
// Requests to the display service go over the platform server connection
// (service id Display); payloads are WireWriter fields. Input the service
// routes to a process goes over the socket pair the process handed it at
// registration, one InputRecord a packet. Messages between processes go
// over the receiver's channel (a SEQPACKET socket <run>/win/<pid>.sock),
// one ChannelFrame a packet.
#pragma once

#include "tvr/platform/server_protocol.h"
#include "tvr/platform/types.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvr::win::wire {

using plat::wire::WireReader;
using plat::wire::WireWriter;

inline constexpr auto kService = static_cast<plat::wire::ServiceId>(3);
inline constexpr std::uint32_t kVersion = 1;

// Handle values: multiples of 4, never 0. The desktop has a value of its
// own; processes get blocks of kBlockHandles values from kFirstBlock on,
// never handed out twice while the service's record of them lasts.
inline constexpr std::uint32_t kDesktopHandle = 0x10;
inline constexpr std::uint32_t kBroadcastHandle = 0xFFFF;
inline constexpr std::uint32_t kFirstBlock = 0x10000;
inline constexpr std::uint32_t kBlockHandles = 1024;
inline constexpr std::uint32_t kBlockSpan = kBlockHandles * 4;
inline constexpr std::uint32_t kLastBlock = 0xFFF00000;

// Registered message numbers.
inline constexpr std::uint32_t kFirstAtom = 0xC000;
inline constexpr std::uint32_t kLastAtom = 0xFFFF;

// Bounds the service holds every request to.
inline constexpr std::size_t kMaxClassName = 256;
inline constexpr std::size_t kMaxTitle = 4096;
inline constexpr std::size_t kMaxAtomName = 255;
inline constexpr std::size_t kMaxChannelPath = 1024;
inline constexpr std::size_t kMaxRun = 8192;           // characters of one posted run
inline constexpr std::size_t kMaxWindowsPerClient = 65536;
inline constexpr std::size_t kMaxClipboard = 1 << 20;  // bytes of one format
inline constexpr std::size_t kClipboardPiece = 128 * 1024;  // bytes of one write or read
inline constexpr std::size_t kMaxIconRecord = 4096;
inline constexpr std::size_t kMaxIconsPerClient = 256;
inline constexpr int kMaxCoordinate = 1 << 20;
inline constexpr std::uint32_t kInputQueueBytes = 256 * 1024;

enum class Op : std::uint16_t {
    // u32 version, str16 channel path; fds: input socket, idle page.
    // -> u32 block base. A process that registers again (a new server
    // after a lost one) names its blocks after the path: u32 count, bases;
    // and its top-level windows follow with WindowPut.
    Register = 1,
    AllocBlock = 2,       // -> u32 block base
    WindowPut = 3,        // WindowInfo (a new one, or the new state)
    WindowGone = 4,       // u32 hwnd
    Owner = 5,            // u32 hwnd -> u32 pid, u32 tid (0 for a child), str16 channel
    Find = 6,             // u8 has class, str16 class, u8 has title, str16 title, u32 after -> u32 hwnd
    List = 7,             // -> u32 foreground, u32 count, WindowInfo... (top of the z-order first)
    SetForeground = 8,    // u32 hwnd, u32 activation (WA_ACTIVE or WA_CLICKACTIVE) -> u32 previous
    ZOrder = 9,           // u32 hwnd, u32 after (0 top, 1 bottom, 0xFFFFFFFF topmost, 0xFFFFFFFE not topmost, else a window)
    RegisterMessage = 10, // str16 name -> u32 number
    Key = 11,             // u32 vk, u32 flags (KEYEVENTF_KEYUP) -> InputAnswer
    Chars = 12,           // u32 count, u32 characters... -> InputAnswer
    Text = 13,            // str16 text: typed through the layout -> InputAnswer
    Tap = 14,             // u32 kind (0 down, 1 up, 2 move), i32 x, i32 y -> InputAnswer
    KeyState = 15,        // -> 256 bytes (0x80 down, 0x01 toggled), i32 cursor x, y
    Status = 16,          // -> StatusInfo
    IdlePage = 17,        // u32 pid (0: the foreground's) -> u32 pid, u32 tid of the foreground; fd
    SetCursorPos = 18,    // i32 x, i32 y
    SetIdle = 19,         // u32 milliseconds since the last input (tests)
    ThreadOwner = 20,     // u32 tid -> u32 pid, str16 channel
    Cursor = 21,          // u32 cursor id (the process's current cursor, for status)
    // 22, 23: retired (the clipboard's writes and reads need its opener, below).
    ClipboardFormats = 24,// -> u32 count, u32 formats...
    IconPut = 25,         // u32 hwnd, u32 id, u8 add, bytes record
    IconDelete = 26,      // u32 hwnd, u32 id
    IconList = 27,        // -> u32 count, (u32 hwnd, u32 id, u32 pid, bytes record)...
    SurfacePut = 28,      // u32 hwnd; fd: the window's surface (a sealed memory file)
    SurfaceGet = 29,      // u32 hwnd -> fd of its surface (ERROR_FILE_NOT_FOUND: none yet)
    // The clipboard: one opener (a thread of a client) at a time across the
    // device; a client that goes closes it. A format's data travels in
    // pieces of at most kClipboardPiece bytes, since one request is bounded.
    ClipboardOpen = 40,   // u32 tid (ERROR_ACCESS_DENIED: another thread holds it)
    ClipboardClose = 41,  // u32 tid (ERROR_CLIPBOARD_NOT_OPEN: not the opener)
    ClipboardEmpty = 42,  // u32 tid: every format cleared
    // u32 tid, u32 format, u32 total, u32 offset, bytes piece; pieces in
    // order from 0; the format holds the data once offset + piece = total.
    ClipboardWrite = 43,
    ClipboardRead = 44,   // u32 tid, u32 format, u32 offset -> u32 total, bytes piece
};

// A top-level window as the service keeps it.
struct WindowInfo {
    std::uint32_t hwnd = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint32_t owner = 0;  // owner window of a pop-up, or 0
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::u16string className;
    std::u16string title;

    void write(WireWriter& w) const;
    // False for a record cut short.
    bool read(WireReader& r);
};

// The answer to an input request: where it went (0s when it was dropped
// for want of a foreground window) and its number.
struct InputAnswer {
    std::uint32_t seq = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint32_t hwnd = 0;
};

struct StatusInfo {
    std::int32_t screenWidth = 0, screenHeight = 0, taskbarHeight = 0, logPixels = 0, bitsPerPixel = 0;
    std::uint32_t keypadType = 0;
    std::uint32_t foreground = 0, foregroundPid = 0, foregroundTid = 0;
    std::uint32_t idleMs = 0;
    std::int32_t cursorX = 0, cursorY = 0;
    std::uint32_t modifiers = 0;  // bit 0 Shift, 1 Ctrl, 2 Alt, 3 Caps Lock on
    std::uint32_t cursor = 0;     // the foreground process's cursor id
    void write(WireWriter& w) const;
    bool read(WireReader& r);
};

// One input for a process, from the service. Fixed part; a Chars record
// is followed by `count` u32 characters.
enum class InputKind : std::uint32_t {
    Key = 1,         // message, wParam (vk), lParam
    Chars = 2,       // a posted run
    Mouse = 3,       // message, x and y on the screen
    Activate = 4,    // hwnd becomes active (wParam WA_*), other = the one before
    Deactivate = 5,  // hwnd loses activation to other
};

struct InputRecord {
    std::uint32_t kind = 0;
    std::uint32_t seq = 0;
    std::uint32_t hwnd = 0;     // the top-level window it is for
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
    std::uint32_t time = 0;
    std::int32_t x = 0, y = 0;  // the cursor (screen)
    std::uint32_t other = 0;
    std::uint32_t count = 0;    // characters after a Chars record
    std::uint8_t keys[32] = {};   // keys down, one bit a virtual key
    std::uint8_t toggles[32] = {};// toggled keys (Caps Lock, ...)
};
static_assert(sizeof(InputRecord) == 108);

// Messages between processes.
enum class ChannelOp : std::uint32_t {
    Post = 1,        // hwnd, message, wParam, lParam
    Send = 2,        // ... -> Reply
    SendNotify = 3,  // as Send, no reply
    Reply = 4,       // result, error
    Info = 5,        // hwnd -> Reply: result 1 when it lives, error; value thread id
    Text = 6,        // hwnd -> Reply + text
    Dump = 7,        // hwnd (0: every window of the process) -> Reply + text
    PostThread = 8,  // tid in hwnd, message, wParam, lParam
};

struct ChannelFrame {
    std::uint32_t op = 0;
    std::uint32_t seq = 0;
    std::uint32_t hwnd = 0;
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;  // in a Reply: the result
    std::uint32_t error = 0;  // in a Reply: the last error
    std::uint32_t value = 0;
};
static_assert(sizeof(ChannelFrame) == 40);

// The idle page a process shares with the service and the tools: one slot
// per thread that has a message queue.
inline constexpr std::uint32_t kIdleMagic = 0x454C4449;  // "IDLE"
inline constexpr std::size_t kIdleSlots = 250;
struct IdleSlot {
    std::atomic<std::uint32_t> tid;
    // 1 while the thread waits for messages with nothing to do; the futex
    // word tools sleep on.
    std::atomic<std::uint32_t> idle;
    // Moves on each time the thread goes idle.
    std::atomic<std::uint32_t> rounds;
    std::uint32_t reserved;
};
struct IdlePage {
    std::uint32_t magic;
    std::uint32_t slots;
    // The number of the last input a thread of the process took (or the
    // process dropped) from the service.
    std::atomic<std::uint32_t> inputTaken;
    std::uint32_t reserved;
    IdleSlot slot[kIdleSlots];
};
inline constexpr std::size_t kIdlePageBytes = 4096;
static_assert(sizeof(IdlePage) <= kIdlePageBytes);

// The pixels of a top-level window, which its process shares with every
// reader as a memory file sealed against shrinking and growing: this
// header, then two frames of `height` rows of `stride` bytes, 3 bytes a
// pixel (R, G, B), from kSurfaceHeaderBytes on. The process paints
// elsewhere and copies each finished picture into the frame that is not
// the front one, then makes it the front: a reader never sees half a
// repaint. A frame's seq is odd while it is being written.
inline constexpr std::uint32_t kSurfaceMagic = 0x46525553;  // "SURF"
inline constexpr int kMaxSurfaceSide = 4096;
inline constexpr std::size_t kSurfaceHeaderBytes = 4096;
struct SurfaceCaret {
    std::int32_t left, top, right, bottom;  // surface coordinates, empty when none
    std::uint32_t shown;
    std::uint32_t blinkMs;
};
struct SurfaceHeader {
    std::uint32_t magic;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    std::atomic<std::uint32_t> front;
    std::atomic<std::uint32_t> seq[2];
    std::atomic<std::uint32_t> published;  // pictures published so far
    SurfaceCaret caret[2];                 // with each frame
};
static_assert(sizeof(SurfaceHeader) <= kSurfaceHeaderBytes);
// Bytes of a surface of these dimensions (0 for dimensions out of bounds).
std::size_t surfaceBytes(std::uint32_t width, std::uint32_t height, std::uint32_t stride);

// Whether sequence number a is at or after b (numbers wrap).
inline bool seqReached(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace tvr::win::wire
