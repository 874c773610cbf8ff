// Cursor, caret, the beep, the device's idle time and WaitForInputIdle.
#include "win_internal.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/process.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/wavedev.h"

#include <signal.h>

#include <chrono>

namespace {

using namespace tvr::win::detail;
namespace wire = tvr::win::wire;

// Returns the service's status as a Win32 error code. Callers compare it with ERROR_SUCCESS before
// they read the reply; a null reply means only the status is wanted.
DWORD serviceCall(wire::Op op, const std::vector<std::uint8_t>& payload, tvr::plat::wire::Message* reply = nullptr) {
    return tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(op), payload, reply);
}

// The two cursors the device has; a handle names its resource id.
HCURSOR cursorOf(std::uintptr_t id) { return reinterpret_cast<HCURSOR>(id); }

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    const auto id = reinterpret_cast<std::uintptr_t>(name);
    // The name is compared as a pointer and never read as a string, so a cursor's text name cannot
    // match. Both ids need a null instance.
    if (instance == nullptr && (name == IDC_ARROW || name == IDC_WAIT)) return cursorOf(id);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    Process& p = process();
    HCURSOR old = nullptr;
    {
        std::lock_guard lock(p.mutex);
        old = p.cursor;
        p.cursor = cursor;
    }
    // The report goes out after the lock is released, and only when the cursor really changed. A
    // handle from LoadCursorW is its resource id, so the cast sends that id; a null cursor is sent
    // as 0.
    if (old != cursor && remote::connected()) remote::reportCursor(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cursor)));
    return old;
}

HCURSOR GetCursor() {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    return p.cursor;
}

int ShowCursor(BOOL show) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    // Returns the count after the change: from 0, a FALSE gives -1 and the next TRUE gives 0
    // again.
    return show ? ++p.cursorCount : --p.cursorCount;
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr) return fail(ERROR_INVALID_PARAMETER);
    tvr::plat::wire::Message reply;
    // A call that fails for whatever reason is reported as ERROR_SERVICE_NOT_ACTIVE, while
    // SetCursorPos passes the service's own status on. The point is written only after the reply
    // has been read in full.
    if (serviceCall(wire::Op::Status, {}, &reply) != ERROR_SUCCESS) return fail(ERROR_SERVICE_NOT_ACTIVE);
    tvr::plat::wire::WireReader in(reply.payload);
    wire::StatusInfo s;
    if (!s.read(in)) return fail(ERROR_INVALID_DATA);
    *point = POINT{s.cursorX, s.cursorY};
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    tvr::plat::wire::WireWriter w;
    // Negative coordinates travel as their unsigned bit pattern, so -1 is sent as 0xFFFFFFFF.
    w.u32(static_cast<std::uint32_t>(x)).u32(static_cast<std::uint32_t>(y));
    const DWORD status = serviceCall(wire::Op::SetCursorPos, w.take());
    return status == ERROR_SUCCESS ? TRUE : fail(status);
}

// The caret belongs to the calling thread's queue, so the window must be of that thread. A new
// caret replaces the old one whole, starts hidden until ShowCaret, and has sides of at least 1
// pixel.
BOOL CreateCaret(HWND window, void*, int width, int height) {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr || w->tid != q->tid) return fail(ERROR_INVALID_WINDOW_HANDLE);
    q->caret = Caret{window, width <= 0 ? 1 : width, height <= 0 ? 1 : height, 0, 0, 1};
    caretChanged(*q);
    return TRUE;
}

BOOL DestroyCaret() {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (q->caret.window == nullptr) return fail(ERROR_INVALID_PARAMETER);
    q->caret = Caret{};
    caretChanged(*q);
    return TRUE;
}

BOOL ShowCaret(HWND window) {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (q->caret.window == nullptr || (window != nullptr && window != q->caret.window)) return fail(ERROR_INVALID_PARAMETER);
    // Hides nest, so two HideCaret calls need two ShowCaret calls. The count stops at 0, so extra
    // shows are not saved up against a later hide.
    if (q->caret.hideCount > 0) --q->caret.hideCount;
    caretChanged(*q);
    return TRUE;
}

BOOL HideCaret(HWND window) {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (q->caret.window == nullptr || (window != nullptr && window != q->caret.window)) return fail(ERROR_INVALID_PARAMETER);
    ++q->caret.hideCount;
    caretChanged(*q);
    return TRUE;
}

BOOL SetCaretPos(int x, int y) {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (q->caret.window == nullptr) return fail(ERROR_INVALID_PARAMETER);
    q->caret.x = x;
    q->caret.y = y;
    caretChanged(*q);
    return TRUE;
}

BOOL GetCaretPos(POINT* point) {
    // Unlike SetCaretPos, this does not ask whether a caret exists; it hands back whatever
    // position the queue holds.
    if (point == nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    *point = POINT{q->caret.x, q->caret.y};
    return TRUE;
}

BOOL SetCaretBlinkTime(UINT milliseconds) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    // One value for the whole process, not one per queue. It reaches the readers of a surface with
    // the next published picture, through caretOf in paint.cpp.
    p.caretBlink = milliseconds;
    return TRUE;
}

UINT GetCaretBlinkTime() {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    return p.caretBlink;
}

BOOL MessageBeep(UINT type) {
    DWORD e = 0;
    switch (type) {
    case 0xFFFFFFFFu: e = WAV_Click(); break;
    case MB_ICONHAND: e = WAV_ErrorBeep(); break;
    case MB_ICONQUESTION: e = WAV_ConfigurationBeep(); break;
    case MB_ICONEXCLAMATION: e = WAV_HiBeep(); break;
    case MB_ICONASTERISK: e = WAV_GoodReadBeep(); break;
    // MB_OK is 0 and lands here, so a message box without an icon gives the low beep.
    default: e = WAV_LowBeep(); break;
    }
    return e == 0 ? TRUE : fail(e);
}

DWORD GetIdleTime() {
    tvr::plat::wire::Message reply;
    // A failure reads as 0, which a caller cannot tell from a device used just now.
    if (serviceCall(wire::Op::Status, {}, &reply) != ERROR_SUCCESS) return 0;
    tvr::plat::wire::WireReader in(reply.payload);
    wire::StatusInfo s;
    return s.read(in) ? s.idleMs : 0;
}

DWORD WaitForInputIdle(HANDLE processHandle, DWORD milliseconds) {
    const DWORD pid = GetProcessIdOfHandle(processHandle);
    if (pid == 0) return WAIT_FAILED;
    DWORD code = 0;
    if (GetExitCodeProcess(processHandle, &code) && code != STILL_ACTIVE) return WAIT_FAILED;
    // A process still on its way to its first window counts as busy.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The wait is cut into slices of at most a second, so that the end of the process is
        // noticed in between. With 2500 ms asked for and 1800 spent, left is 700; once the time is
        // over it is 0.
        const DWORD left = milliseconds == INFINITE ? 1000 : (spent.count() >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent.count()));
        if (tvr::win::waitInputIdle(pid, 0, 0, std::min<DWORD>(left, 1000))) return 0;
        if (GetExitCodeProcess(processHandle, &code) && code != STILL_ACTIVE) return WAIT_FAILED;
        // Tested after the wait, so a call with 0 milliseconds still asks once before it times
        // out.
        if (milliseconds != INFINITE && left == 0) return WAIT_TIMEOUT;
        // Signal 0 delivers nothing; it only asks whether the pid can still be signalled.
        if (::kill(static_cast<pid_t>(pid), 0) != 0) return WAIT_FAILED;
        // Two milliseconds of rest keep the loop from spinning when waitInputIdle comes back
        // early.
        timespec t{0, 2'000'000};
        ::nanosleep(&t, nullptr);
    }
}
