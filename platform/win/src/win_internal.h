// Internal state of the windowing library in one process: classes,
// windows, the queue of each thread. One mutex guards all of it; window
// procedures are never called with it held. Each queue has an eventfd of
// its own, so a message for one thread wakes that thread only.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/waitable.h"
#include "tvr/platform/window.h"
#include "tvr/win/display_wire.h"
#include "tvr/win/keyboard_state.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct tvr_dc;
using HDC = tvr_dc*;  // the GDI's (tvr/platform/gdi.h)

namespace tvr::win::detail {

struct Queue;
struct Surface;  // paint.cpp

struct Class {
    std::u16string name;
    WNDCLASSW wc{};
    ATOM atom = 0;
    int windows = 0;
};

// A message sent to a window of this thread from another thread or
// process, or an action (activation) to run in that place.
struct Sent {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    DWORD error = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;                   // a thread of this process, woken when done
    std::function<void(LRESULT, DWORD)> reply;       // a sender in another process
    std::function<void()> action;                    // instead of a message
};

struct Input {
    MSG msg{};                 // hwnd: the top-level window it was routed to
    wire::InputKind kind = wire::InputKind::Key;
    std::uint32_t seq = 0;
    KeyboardState keys;
    std::uint32_t run = 0;     // characters: the run they came in (0: none)
    bool runEnd = false;
    bool marksTaken = false;   // the last of its input record
};

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    DWORD due = 0;
};

struct Caret {
    HWND window = nullptr;
    int width = 0, height = 0;
    int x = 0, y = 0;
    int hideCount = 1;  // shown when 0
};

// The queue and windowing state of one thread.
struct Queue {
    Queue();
    ~Queue();
    DWORD tid = 0;
    int eventFd = -1;
    std::shared_ptr<plat::Waitable> waitable;
    std::deque<std::shared_ptr<Sent>> sent;
    std::deque<MSG> posted;
    std::deque<Input> input;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool dead = false;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    KeyboardState keys;         // as of the input taken last
    DWORD lastTime = 0;
    POINT lastPos{0, 0};
    std::uint32_t lastRun = 0;  // run of the character taken last
    bool lastRunEnd = false;
    int inSend = 0;             // messages from other threads running now
    Caret caret;
    HWND lastDownWindow = nullptr;
    DWORD lastDownTime = 0;
    POINT lastDownPos{0, 0};
    wire::IdleSlot* idleSlot = nullptr;
    wire::IdlePage* idlePage = nullptr;  // the page idleSlot is in
    std::uint32_t nextThreadTimer = 0x7FFF0000;
    std::vector<HWND> modal;              // modal loops running, innermost last
    std::function<bool()> idleHook;       // tests: runs before the thread would wait

    void wake() const;
    void drain() const;
};

struct Window {
    HWND handle = nullptr;
    DWORD tid = 0;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<Class> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    std::vector<LONG_PTR> extra;
    HWND parent = nullptr;  // of a child
    HWND owner = nullptr;   // of a pop-up
    std::vector<HWND> children;  // top of the z-order first
    RECT rect{};            // a child's in its parent's client area, a top-level's on the screen
    std::u16string text;
    WPARAM font = 0;
    bool destroying = false;
    bool dialog = false;
    LONG_PTR dlgResult = 0, dlgProc = 0, dlgUser = 0;
    int showCommand = 0;  // the last ShowWindow command (a dialog's dump shows it)
    // Painting (paint.cpp): the update region in client coordinates (disjoint
    // rectangles), an erase and the frame due, the top-level window's surface.
    std::vector<RECT> update;
    bool erase = false;
    bool frame = false;
    int paints = 0;  // BeginPaint calls so far
    // Its WM_PAINT was taken from the queue and is not handed out again
    // until it is dispatched or more of the window becomes invalid.
    bool paintTaken = false;
    // A part of the client area (client coordinates) that shows what lies
    // beneath: neither its siblings below nor its parent are clipped there,
    // it draws nothing there itself, and taps there go through (a group
    // box's inside). Empty for every other window.
    RECT openInterior{};
    std::shared_ptr<Surface> surface;

    bool child() const { return (style & WS_CHILD) != 0 && parent != nullptr; }
};

struct Process {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<Class>> classes;  // by folded name
    ATOM nextAtom = 0xC001;
    std::unordered_map<std::uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<HWND> topLevels;  // this process's, top of the z-order first
    std::unordered_map<DWORD, std::weak_ptr<Queue>> queues;
    HCURSOR cursor = nullptr;
    int cursorCount = 0;
    UINT caretBlink = 500;
    std::uint32_t nextRun = 1;
};

Process& process();
// Sets the last error; FALSE (0) for the caller to return.
inline BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}
std::uintptr_t value(HWND w);
HWND handleOf(std::uintptr_t v);
// Under the lock.
Window* find(std::uintptr_t v);
inline Window* find(HWND w) { return find(value(w)); }
// The calling thread's queue, made on first need (the lock need not be held).
std::shared_ptr<Queue> myQueue();
// The queue of a thread of this process, or null (under the lock).
std::shared_ptr<Queue> queueOf(DWORD tid);
std::u16string fold(std::u16string_view s);
// The top-level window a window belongs to (itself for a top-level one).
Window* topLevelOf(Window* w);
bool isAncestor(const Window* ancestor, const Window* w);
// Screen rectangle of a window (under the lock).
RECT screenRect(const Window* w);
RECT clientRectOf(const Window* w);       // (0, 0, width, height) of its client area
POINT clientOrigin(const Window* w);      // screen position of its client area
// Visible itself and every ancestor (under the lock).
bool shown(const Window* w);
// The deepest shown descendant of a window under a screen point (itself
// when no child is there).
Window* deepestAt(Window* top, POINT screen);
bool enabledChain(const Window* w);

// Calls a window's procedure on this thread, outside the lock.
LRESULT callProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Input made in this process for the calling thread (tests' key scripts).
void injectInput(Input in);
// The next timer of a thread is due in this many ms (INFINITE: none).
DWORD timerWait(const Queue& q);

// Messages: the lock is held on entry and exit of these.
int runSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Queue>& q);
void postToQueue(const std::shared_ptr<Queue>& q, const MSG& m, bool front = false);
// Queue an input record that arrived for a window of this process.
void deliverInput(const wire::InputRecord& record, const std::u32string& characters);
// Runs an action on the window's thread (now, when it is the calling thread).
void runOnThreadOf(HWND window, std::function<void()> action);
// Wakes and releases what waits on the window's messages (it is gone).
void dropMessagesOf(Queue& q, HWND window);
// Marks the page: the thread waits with nothing to do (or no longer).
void setIdle(Queue& q, bool idle);
void markInputTaken(std::uint32_t seq);

// Focus and activation (focus.cpp); outside the lock.
void activateLocal(HWND window, WORD how, HWND other);
void deactivateLocal(HWND window, HWND other);
// A window is going: move focus, activation and capture off it (under the lock;
// the actions run after the lock is dropped).
void forgetWindowInThreadState(Window* w, std::vector<std::function<void()>>& after);

// The display service and other processes (display_client.cpp).
namespace remote {
// Hands out a new handle value (this process's block); 0 when none.
std::uintptr_t newHandle();
bool ownsHandle(std::uintptr_t v);
void windowPut(const Window& w);
void windowGone(HWND window);
void zOrder(HWND window, std::uint32_t after);
// The owner of a handle of another process (pid 0 when none).
struct Owner {
    DWORD pid = 0;
    DWORD tid = 0;
    std::string channel;
    bool topLevel = false;
    wire::WindowInfo info;
};
Owner ownerOf(std::uintptr_t v);
std::optional<wire::WindowInfo> infoOf(std::uintptr_t v);
// Channel requests to another process.
bool post(const Owner& o, wire::ChannelOp op, std::uintptr_t target, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT send(const Owner& o, std::uintptr_t target, UINT message, WPARAM wParam, LPARAM lParam);
std::optional<std::string> request(const Owner& o, wire::ChannelOp op, std::uintptr_t target, wire::ChannelFrame* answer);
std::vector<wire::WindowInfo> list(std::uint32_t* foreground);
std::uint32_t foreground();
// The previous foreground; `selfDeactivates`/`selfActivates`: whether this
// thread owns the old and the new window, so that it does their WM_ACTIVATE
// itself.
std::optional<std::uint32_t> setForeground(std::uint32_t window, WORD how, bool* selfDeactivate);
std::optional<std::uint32_t> registerMessage(std::u16string_view name);
std::optional<std::uint32_t> findTop(const char16_t* cls, const char16_t* title);
std::optional<std::pair<DWORD, std::string>> threadOwner(DWORD tid);
void reportCursor(std::uint32_t id);
// The process registers (its queue made, its first window) with the service.
void ensureRegistered();
wire::IdlePage* idlePage();
bool connected();
}  // namespace remote

// The dump (dump.cpp); takes the lock itself. The template dialogs give
// their own first part of each of their windows' lines.
std::string dumpTree(HWND window);
using LegacyLine = std::string (*)(HWND window);
void setLegacyLines(LegacyLine lines);
// A window class's own state for the end of its windows' lines in the dump
// (a control's text, check, selection, ...; empty: nothing added). Called
// on the dumping thread without the windowing lock held; a class name is
// compared without regard to case; registering a name again replaces it.
using ClassState = std::string (*)(HWND window);
void setClassState(std::u16string_view className, ClassState state);
// Sets a window's open interior (see Window::openInterior) and repaints
// what it changes; called without the windowing lock.
void setOpenInterior(HWND window, const RECT& interior);
// The state a class registered for one of its windows (empty: none).
std::string classStateOf(const std::u16string& className, HWND window);
// A text as the dump writes it: in double quotes, escaped.
std::string dumpQuote(std::u16string_view text);

// Painting (paint.cpp); under the lock unless said otherwise.
// The next window of the thread with something to paint (filter as GetMessageW's), or null.
HWND nextPaint(Queue& q, HWND filter);
// With nothing left to paint on the thread: its finished pictures published.
void publishFinished(Queue& q);
// A window became shown (itself and its descendants to paint), or was
// resized; a top-level one gets a surface of its size.
void windowShown(Window* w);
// What a child covered (screen coordinates) is uncovered: the windows of
// its top-level window that show there get it in their update regions.
void uncover(Window* top, RECT screen, const Window* gone);
// The caret of the thread moved, showed or hid.
void caretChanged(Queue& q);
// Its frame is to be drawn again (a new title).
void frameChanged(Window* w);
// Outside the lock: a WM_PAINT the procedure left without BeginPaint.
void paintDispatched(HWND window, int paintsBefore);
int paintsOf(HWND window);
// Hands this process's surfaces to a new service (the lock not held).
void republishSurfaces();
LRESULT defaultPaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The DC of a window's client area (whole: with its frame), null with the
// last error set; its release (false: not such a DC). The lock not held.
HDC openWindowDc(HWND window, bool whole);
bool releaseWindowDc(HDC dc);
// The simulated display's backlight: on or off, and its level (backlight.cpp).
bool backlight(std::uint32_t* level);
// A template dialog's window was updated (dialog.cpp; the lock not held).
void dialogUpdated(HWND window);

// Value-only messages, which may cross to another process.
bool valueMessage(UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tvr::win::detail
