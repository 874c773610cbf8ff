/*
 * Serves window, input, clipboard, icon and surface requests from many clients over one shared
 * desktop state. handle decodes a request, checks it, then reads or changes maps keyed by window
 * handle, handle block or client id. zorder_ lists the windows front to back and foreground_ is 0
 * or one of them; raise, setForeground and gone keep both in step with windows_. Keys, characters
 * and taps pass through the route functions, which stamp a record and forward it to the target's
 * socket without waiting. A client must register before it can own windows. The code takes no
 * lock, so calls must not overlap.
 */
#include "display_service.h"

#include "log.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/unique_fd.h"
#include "tvr/sim/device_state.h"
#include "tvr/win/screen_profile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace tvr::plat::server::display {

using win::wire::InputAnswer;
using win::wire::InputKind;
using win::wire::InputRecord;
using win::wire::Op;
using win::wire::WindowInfo;
using win::wire::WireReader;
using win::wire::WireWriter;
namespace ww = win::wire;

namespace {

constexpr DWORD kInvalidWindow = 1400;
constexpr DWORD kNoResources = 1450;
// forward answers this when the target's socket is full, so that a caller can tell a slow process
// from one that cannot be reached.
constexpr DWORD kBusy = 170;
constexpr std::uint32_t kWM_MOUSEMOVE = 0x200, kWM_LBUTTONDOWN = 0x201, kWM_LBUTTONUP = 0x202;
constexpr std::uint32_t kWS_VISIBLE = 0x10000000, kWS_DISABLED = 0x08000000, kWS_EX_TOPMOST = 0x8;
// Bounds the blocks handed out to a client and also the list it may claim when it registers.
constexpr std::size_t kMaxBlocksPerClient = 4096;
constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kMaxSurfacesPerClient = 256;

// Upper-cases a to z and leaves other characters alone, so the result does not depend on a locale:
// "Menü" becomes "MENü". Find and RegisterMessage compare names in this form.
std::u16string fold(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// Makes a string fit for one journal line: quotes and backslashes get a backslash, and control
// bytes become a question mark, so a title with a line break cannot split the entry.
std::string quote(const std::u16string& s) {
    std::string out = "\"";
    for (char c : str::toUtf8(s)) {
        if (c == '"' || c == '\\') out += '\\';
        // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
        // negative, count as below 0x20 and be lost.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return out + "\"";
}

}  // namespace

// What the service keeps for one connection. clients_ refers to it by plain pointer, so
// clientDisconnected has to take that entry out before this state is destroyed. windows and icons
// are counts that put and IconPut test against the limits for each client.
struct DisplayClient : ClientState {
    bool registered = false;
    std::uint32_t pid = 0;
    std::u16string channel;
    UniqueFd input;
    UniqueFd pageFd;
    // A read-only mapping of memory the client shares; null until a registration succeeds, and
    // unmapped by the destructor.
    const ww::IdlePage* page = nullptr;
    std::vector<std::uint32_t> blocks;
    std::uint32_t cursor = 0;
    std::size_t windows = 0;
    std::size_t icons = 0;
    ~DisplayClient() override {
        if (page != nullptr) ::munmap(const_cast<ww::IdlePage*>(page), ww::kIdlePageBytes);
    }
};

// The keyboard driver's side of "KeypadTypeEvent": a thread that takes
// each signal, so that the keypad library's set succeeds while it runs.
struct DisplayService::Listener {
    HANDLE event = nullptr;
    HANDLE stop = nullptr;
    std::atomic<unsigned> changes{0};
    std::thread thread;
    Listener() {
        // An auto-reset event, so one signal wakes the thread once; stop is manual-reset and stays
        // set once given.
        event = CreateEventW(nullptr, FALSE, FALSE, u"KeypadTypeEvent");
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Without both handles no thread starts. The destructor allows for that by testing each
        // handle and joinable.
        if (event == nullptr || stop == nullptr) return;
        thread = std::thread([this] {
            // The order matters: a wake by event is index 0 and gets counted, while a wake by stop
            // is index 1 and ends the loop.
            const HANDLE both[] = {event, stop};
            while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) changes.fetch_add(1);
        });
    }
    ~Listener() {
        // Stop, join, then close: the thread waits on both handles, so they must outlive it.
        if (stop != nullptr) SetEvent(stop);
        if (thread.joinable()) thread.join();
        if (event != nullptr) CloseHandle(event);
        if (stop != nullptr) CloseHandle(stop);
    }
};

// Takes up the block numbering where the file left it. A missing file, an unreadable number, or
// one out of range or off a block boundary is ignored, and nextBlock_ keeps its initial value.
DisplayService::DisplayService(std::function<std::optional<DWORD>()> keypadType, std::filesystem::path nextBlockFile)
    : keypadType_(std::move(keypadType)), nextBlockFile_(std::move(nextBlockFile)) {
    std::ifstream in(nextBlockFile_);
    unsigned long long v = 0;
    if (in >> v && v >= ww::kFirstBlock && v <= ww::kLastBlock && (v - ww::kFirstBlock) % ww::kBlockSpan == 0)
        nextBlock_ = static_cast<std::uint32_t>(v);
}

DisplayService::~DisplayService() = default;

std::uint16_t DisplayService::id() const { return static_cast<std::uint16_t>(ww::kService); }

// Destroying the listener stops and joins its thread, so this returns only after the thread has
// ended.
void DisplayService::shutdown() { listener_.reset(); }

// Runs its body once, however often it is called; handle calls it for each request. Idle time
// counts from here until the first input arrives.
void DisplayService::start() {
    if (started_) return;
    started_ = true;
    listener_ = std::make_unique<Listener>();
    const auto profile = win::ScreenProfile::current();
    if (!profile.problem.empty())
        logLine("display: the screen of sim/device.ini is refused (%s); %dx%d kept", profile.problem.c_str(),
                profile.width, profile.height);
    lastInputTick_ = GetTickCount();
}

// Gives null both for a client without state and for one whose registration did not go through, so
// callers need one test.
DisplayClient* DisplayService::registered(Client& client) {
    DisplayClient* dc = client.findState<DisplayClient>(id());
    return dc != nullptr && dc->registered ? dc : nullptr;
}

// Falls back to 0 when there is no source, when the source has no value, or when the value is
// above 24.
std::uint32_t DisplayService::keypadType() const {
    const auto t = keypadType_ ? keypadType_() : std::nullopt;
    return t && *t <= 24 ? *t : 0;
}

// Builds a snapshot on each call. The process, thread and cursor fields are filled only while a
// foreground window exists, and the cursor is the one last set by that window's client.
ww::StatusInfo DisplayService::status() const {
    ww::StatusInfo s;
    const auto profile = win::ScreenProfile::current();
    s.screenWidth = profile.width;
    s.screenHeight = profile.height;
    s.taskbarHeight = profile.taskbarHeight;
    s.logPixels = profile.logPixels;
    s.bitsPerPixel = profile.bitsPerPixel;
    s.keypadType = keypadType();
    s.foreground = foreground_;
    if (const auto it = windows_.find(foreground_); it != windows_.end()) {
        s.foregroundPid = it->second.info.pid;
        s.foregroundTid = it->second.info.tid;
        if (const auto c = clients_.find(it->second.client); c != clients_.end()) s.cursor = c->second->cursor;
    }
    // Unsigned subtraction stays right when the tick count wraps past zero between the two
    // readings.
    s.idleMs = GetTickCount() - lastInputTick_;
    s.cursorX = cursorX_;
    s.cursorY = cursorY_;
    // One bit each: shift with caps lock on gives 1 | 8 = 9.
    s.modifiers = (keys_.shift() ? 1u : 0u) | (keys_.ctrl() ? 2u : 0u) | (keys_.alt() ? 4u : 0u) |
                  (keys_.capsLock() ? 8u : 0u);
    return s;
}

std::uint32_t DisplayService::tidOf(std::uint32_t hwnd) const {
    const auto it = windows_.find(hwnd);
    return it == windows_.end() ? 0 : it->second.info.tid;
}

// Writes the present foreground to the journal, so it has to be called after foreground_ has
// changed.
void DisplayService::journalForeground() {
    const auto it = windows_.find(foreground_);
    if (it == windows_.end()) {
        sim::appendJournal("ui", "foreground none");
        return;
    }
    char head[64];
    std::snprintf(head, sizeof head, "foreground 0x%08X pid %u", it->second.info.hwnd, it->second.info.pid);
    sim::appendJournal("ui", std::string(head) + " class " + quote(it->second.info.className) + " title " +
                                 quote(it->second.info.title));
}

void DisplayService::dropped(const std::string& what) { sim::appendJournal("ui", "dropped " + what + ": no foreground window"); }

// Moves a window within zorder_, where topmost windows come before all the others. after is 0 for
// the front of the window's band, 1 for its end, 0xFFFFFFFF or 0xFFFFFFFE to set or clear topmost,
// or a window to go behind. With T topmost and A, B not, raising B in [T, A, B] with 0 gives [T,
// B, A].
void DisplayService::raise(std::uint32_t hwnd, std::uint32_t after) {
    const auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    // Taken out before a position is looked for, because erasing later would invalidate the
    // iterator at.
    std::erase(zorder_, hwnd);
    if (after == 0xFFFFFFFFu) it->second.info.exStyle |= kWS_EX_TOPMOST;
    if (after == 0xFFFFFFFEu) it->second.info.exStyle &= ~kWS_EX_TOPMOST;
    const bool topmost = (it->second.info.exStyle & kWS_EX_TOPMOST) != 0;
    // operator[] would add an empty window for an unknown handle, so this relies on each entry of
    // zorder_ being in windows_.
    auto isTopmost = [&](std::uint32_t h) { return (windows_[h].info.exStyle & kWS_EX_TOPMOST) != 0; };
    auto at = zorder_.begin();
    if (after == 1) {
        // The bottom of its band.
        at = topmost ? std::find_if(zorder_.begin(), zorder_.end(), [&](std::uint32_t h) { return !isTopmost(h); })
                     : zorder_.end();
    } else if (after > 1 && after < 0xFFFFFFFEu && windows_.count(after) != 0 && isTopmost(after) == topmost) {
        // Reached only when both windows are in the same band. A window named from the other band
        // is ignored and the window goes to the front of its own.
        at = std::find(zorder_.begin(), zorder_.end(), after);
        if (at != zorder_.end()) ++at;
    } else if (!topmost) {
        // The first window that is not topmost marks the front of the normal band. A topmost
        // window keeps at on begin, the front of the whole list.
        at = std::find_if(zorder_.begin(), zorder_.end(), [&](std::uint32_t h) { return !isTopmost(h); });
    }
    zorder_.insert(at, hwnd);
}

// Stamps a record with the present time, cursor and key state. Callers must therefore update keys_
// and the cursor first, so that the record shows the state after the event.
InputRecord DisplayService::record(InputKind kind, std::uint32_t hwnd) {
    InputRecord r{};
    r.kind = static_cast<std::uint32_t>(kind);
    // A number is used up even if sending then fails, so a receiver may see gaps.
    r.seq = ++seq_;
    r.hwnd = hwnd;
    r.time = GetTickCount();
    r.x = cursorX_;
    r.y = cursorY_;
    std::memcpy(r.keys, keys_.keys, sizeof r.keys);
    std::memcpy(r.toggles, keys_.toggles, sizeof r.toggles);
    return r;
}

// Sends the record and its characters as one packet: the fixed record first, then four bytes for
// each character, with r.count telling how many. Three characters add 12 bytes.
DWORD DisplayService::forward(std::uint64_t clientId, InputRecord r, std::span<const std::uint32_t> chars) {
    const auto it = clients_.find(clientId);
    if (it == clients_.end() || !it->second->input) return kInvalidWindow;
    r.count = static_cast<std::uint32_t>(chars.size());
    std::vector<std::uint8_t> packet(sizeof r + chars.size() * 4);
    std::memcpy(packet.data(), &r, sizeof r);
    if (!chars.empty()) std::memcpy(packet.data() + sizeof r, chars.data(), chars.size() * 4);
    // Never waits: a process that does not take its input gets no more.
    const ssize_t n = ::send(it->second->input.get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Only a whole packet counts as delivered. A full socket is reported as busy; a short send or
    // another error is treated as an unreachable window.
    if (n == static_cast<ssize_t>(packet.size())) return ERROR_SUCCESS;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) ? kBusy : kInvalidWindow;
}

// Makes hwnd the foreground window and tells the two windows concerned. A thread that asked for
// the change gets no record for its own windows; it learns through callerDeactivates that its old
// window lost the foreground. Internal callers pass 0, 0 and nullptr, as no thread is asking.
// Failures to send do not undo the change.
bool DisplayService::setForeground(std::uint32_t hwnd, std::uint16_t how, std::uint64_t callerClient,
                                   std::uint32_t callerTid, bool* callerDeactivates) {
    const auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    const std::uint32_t old = foreground_;
    // Raised even if it is in the foreground already, since another window may have been put in
    // front of it.
    raise(hwnd, 0);
    if (old == hwnd) return true;
    foreground_ = hwnd;
    journalForeground();
    // Finds nothing when there was no foreground window, or when gone has just removed it, and
    // then no Deactivate goes out.
    if (const auto o = windows_.find(old); o != windows_.end()) {
        if (o->second.client == callerClient && o->second.info.tid == callerTid) {
            if (callerDeactivates != nullptr) *callerDeactivates = true;
        } else {
            InputRecord r = record(InputKind::Deactivate, old);
            r.other = hwnd;
            forward(o->second.client, r);
        }
    }
    // Sent after the Deactivate, so a client that owns both windows has the two records queued in
    // that order.
    if (!(it->second.client == callerClient && it->second.info.tid == callerTid)) {
        InputRecord r = record(InputKind::Activate, hwnd);
        r.wParam = how;
        r.other = old;
        forward(it->second.client, r);
    }
    return true;
}

// Forgets a window together with its place in zorder_ and its icons. If it was the foreground
// window, moveOn chooses between activating the next usable window and leaving none.
void DisplayService::gone(std::uint32_t hwnd, bool moveOn) {
    const auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    // The client may be missing: clientDisconnected removes it from clients_ before its last
    // window goes.
    if (const auto c = clients_.find(it->second.client); c != clients_.end() && c->second->windows > 0)
        --c->second->windows;
    windows_.erase(it);
    std::erase(zorder_, hwnd);
    for (auto i = icons_.begin(); i != icons_.end();) i = i->first.first == hwnd ? icons_.erase(i) : std::next(i);
    if (foreground_ != hwnd) return;
    // Cleared before setForeground runs, so that the removed window is not taken for the old
    // foreground.
    foreground_ = 0;
    // Activation moves on to the next shown window.
    if (moveOn)
        for (std::uint32_t h : zorder_) {
            const WindowInfo& info = windows_[h].info;
            if ((info.style & kWS_VISIBLE) != 0 && (info.style & kWS_DISABLED) == 0) {
                // raise reorders zorder_ inside this call, which invalidates the loop's iterator,
                // so the loop has to end here.
                setForeground(h, 1, 0, 0, nullptr);
                return;
            }
        }
    journalForeground();
}

// Adds a window or replaces the details of one the client already has. The request's details are
// checked and bounded first, and the pid is taken from the registration and not from the request.
void DisplayService::put(DisplayClient& dc, Client& client, WindowInfo info, Reply& reply) {
    const bool inBlock = std::any_of(dc.blocks.begin(), dc.blocks.end(), [&](std::uint32_t b) {
        return info.hwnd >= b && info.hwnd < b + ww::kBlockSpan;
    });
    // A handle must lie in a block of this client and be a multiple of 4. An owner, if named, must
    // be known already, so owners have to be put before the windows they own.
    if (!inBlock || (info.hwnd & 3) != 0 || info.className.size() > ww::kMaxClassName ||
        info.title.size() > ww::kMaxTitle || (info.owner != 0 && windows_.count(info.owner) == 0)) {
        reply.status = ERROR_INVALID_PARAMETER;
        return;
    }
    auto clamp = [](std::int32_t v) { return std::clamp(v, -ww::kMaxCoordinate, 2 * ww::kMaxCoordinate); };
    info.left = clamp(info.left);
    info.top = clamp(info.top);
    // Keeps the rectangle from turning inside out: left 50 with right 20 becomes 50 to 50, which
    // is empty and takes no taps.
    info.right = std::max(info.left, clamp(info.right));
    info.bottom = std::max(info.top, clamp(info.bottom));
    info.pid = dc.pid;
    auto it = windows_.find(info.hwnd);
    if (it == windows_.end()) {
        if (dc.windows >= ww::kMaxWindowsPerClient) {
            reply.status = kNoResources;
            return;
        }
        ++dc.windows;
        // Stored before raise is called, because raise ignores a handle that is not in windows_.
        windows_[info.hwnd] = Top{info, client.id(), nullptr};
        raise(info.hwnd, 0);
        return;
    }
    if (it->second.client != client.id()) {
        reply.status = ERROR_ACCESS_DENIED;
        return;
    }
    // Both flags compare the old details with the new, so they must be worked out before the
    // assignment below.
    const bool wasShown = (it->second.info.style & kWS_VISIBLE) != 0;
    const bool topmostChanged = ((it->second.info.exStyle ^ info.exStyle) & kWS_EX_TOPMOST) != 0;
    // Only the details are replaced; the owning client and any surface stay as they were.
    it->second.info = info;
    // The new exStyle is in place already, but the window still sits in its old band of zorder_
    // and has to move.
    if (topmostChanged) raise(info.hwnd, (info.exStyle & kWS_EX_TOPMOST) != 0 ? 0xFFFFFFFFu : 0xFFFFFFFEu);
    // The foreground window hidden: activation moves on.
    if (wasShown && (info.style & kWS_VISIBLE) == 0 && foreground_ == info.hwnd) {
        for (std::uint32_t h : zorder_) {
            const WindowInfo& other = windows_[h].info;
            if (h != info.hwnd && (other.style & kWS_VISIBLE) != 0 && (other.style & kWS_DISABLED) == 0) {
                // The hidden window is still in windows_, so unlike in gone it is sent a
                // Deactivate. zorder_ changes here, hence the return right after.
                setForeground(h, 1, 0, 0, nullptr);
                return;
            }
        }
    }
}

// Applies one key to the shared key state and sends it to the foreground window. Without such a
// window the key still changes the state, is journalled as dropped and counts as success, with
// answer left untouched.
DWORD DisplayService::routeKey(UINT vk, bool up, InputAnswer& answer) {
    lastInputTick_ = GetTickCount();
    if (foreground_ == 0) {
        char what[48];
        std::snprintf(what, sizeof what, "key %s %s", win::nameOfKey(vk).c_str(), up ? "up" : "down");
        dropped(what);
        win::applyKey(keys_, vk, up);
        return ERROR_SUCCESS;
    }
    // Kept so that a key that could not be delivered can be taken back; otherwise a press sent
    // again would meet a key that is already down.
    const win::KeyboardState before = keys_;
    const win::KeyMessage m = win::applyKey(keys_, vk, up);
    InputRecord r = record(InputKind::Key, foreground_);
    r.message = m.message;
    r.wParam = m.vk;
    r.lParam = m.lParam;
    // Relies on foreground_ naming an existing window whenever it is not 0, which gone ensures by
    // clearing it.
    const Top& top = windows_[foreground_];
    const DWORD status = forward(top.client, r);
    if (status != ERROR_SUCCESS) {
        keys_ = before;
        return status;
    }
    answer = InputAnswer{r.seq, top.info.pid, top.info.tid, foreground_};
    return ERROR_SUCCESS;
}

// Sends characters without touching the key state. Unlike routeKey it fails when there is no
// foreground window, after journalling what was lost.
DWORD DisplayService::routeChars(std::span<const std::uint32_t> chars, InputAnswer& answer) {
    lastInputTick_ = GetTickCount();
    if (foreground_ == 0) {
        std::u16string text;
        // The journal gets 32 characters at most. A code point from 0x10000 up does not fit one
        // UTF-16 unit and is shown as a question mark.
        for (std::uint32_t c : chars.first(std::min<std::size_t>(chars.size(), 32)))
            text += c < 0x10000 ? static_cast<char16_t>(c) : u'?';
        dropped("characters " + quote(text));
        return kInvalidWindow;
    }
    InputRecord r = record(InputKind::Chars, foreground_);
    const Top& top = windows_[foreground_];
    const DWORD status = forward(top.client, r, chars);
    if (status == ERROR_SUCCESS) answer = InputAnswer{r.seq, top.info.pid, top.info.tid, foreground_};
    return status;
}

// Handles a press (0), a release (1) or a move (2) at a point. The target is the window under the
// point at that moment, so a release may go to another window than the press did.
DWORD DisplayService::routeTap(std::uint32_t kind, int x, int y, InputAnswer& answer) {
    lastInputTick_ = GetTickCount();
    cursorX_ = x;
    cursorY_ = y;
    // Set before the record is made, because the record copies the key state and should show the
    // button as it is after this event.
    if (kind == 0) keys_.setDown(0x01, true);
    if (kind == 1) keys_.setDown(0x01, false);
    std::uint32_t target = 0;
    for (std::uint32_t h : zorder_) {
        const WindowInfo& info = windows_[h].info;
        // The right and bottom edges lie outside: a window from 0 to 240 takes x = 239 but not
        // 240. The first hit is the frontmost, as zorder_ runs front to back.
        if ((info.style & kWS_VISIBLE) != 0 && x >= info.left && x < info.right && y >= info.top && y < info.bottom) {
            target = h;
            break;
        }
    }
    // A disabled window still swallows the tap; it does not pass to the window behind. Both cases
    // count as success, with no target in the answer.
    if (target == 0 || (windows_[target].info.style & kWS_DISABLED) != 0) return ERROR_SUCCESS;
    // Done before the Mouse record is made, so the Activate record has the lower sequence number
    // and is sent first.
    if (kind == 0 && target != foreground_) setForeground(target, 2, 0, 0, nullptr);
    InputRecord r = record(InputKind::Mouse, target);
    r.message = kind == 0 ? kWM_LBUTTONDOWN : kind == 1 ? kWM_LBUTTONUP : kWM_MOUSEMOVE;
    const Top& top = windows_[target];
    const DWORD status = forward(top.client, r);
    if (status == ERROR_SUCCESS) answer = InputAnswer{r.seq, top.info.pid, top.info.tid, target};
    return status;
}

// Decodes and answers one request. A case that ends in break has its output sent as the payload at
// the bottom; one that returns sends a status alone, unless it set the payload itself. Decoding
// errors show up in in.ok(), so each case tests it before using the values for a change.
void DisplayService::handle(Client& client, Request& request, Reply& reply) {
    start();
    WireReader in(request.payload);
    WireWriter out;
    // Writes the four answer fields whatever the status is, so a client can read the same layout
    // after a failure.
    auto answerInput = [&](DWORD status, const InputAnswer& a) {
        reply.status = status;
        out.u32(a.seq).u32(a.pid).u32(a.tid).u32(a.hwnd);
    };
    DisplayClient* dc = registered(client);
    const auto op = static_cast<Op>(request.op);
    // Operations that change what a client owns. The cases that use dc without testing it depend
    // on being listed here.
    const bool needsRegistration = op == Op::AllocBlock || op == Op::WindowPut || op == Op::WindowGone ||
                                   op == Op::ZOrder || op == Op::Cursor || op == Op::IconPut || op == Op::IconDelete ||
                                   op == Op::SurfacePut;
    if (needsRegistration && dc == nullptr) {
        reply.status = ERROR_INVALID_FUNCTION;
        return;
    }
    // Hands out the next block of handles, or 0 when the range or the client's share is used up.
    // Nothing is changed in the second case.
    auto allocate = [&](DisplayClient& c) -> std::uint32_t {
        if (nextBlock_ > ww::kLastBlock || c.blocks.size() >= kMaxBlocksPerClient) return 0;
        const std::uint32_t base = nextBlock_;
        nextBlock_ += ww::kBlockSpan;
        blocks_[base] = client.id();
        c.blocks.push_back(base);
        // Holds the next base not yet given out, written after each allocation, so that the
        // constructor of a later run goes on behind it.
        std::ofstream(nextBlockFile_, std::ios::trunc) << nextBlock_ << '\n';
        return base;
    };
    switch (op) {
    case Op::Register: {
        const std::uint32_t version = in.u32();
        const std::u16string channel = in.str16();
        const std::uint32_t claimed = in.u32();
        std::vector<std::uint32_t> bases;
        // Stops at the first failed read and at the limit, so a huge claimed count cannot make the
        // loop or the vector grow. The count itself is refused just below.
        for (std::uint32_t i = 0; in.ok() && i < claimed && i < kMaxBlocksPerClient; ++i) bases.push_back(in.u32());
        // All checks come before any state is changed. Two descriptors are needed: the first
        // becomes the input socket, the second the idle page.
        if (!in.ok() || version != ww::kVersion || channel.empty() || channel.size() > ww::kMaxChannelPath ||
            channel[0] != u'/' || request.fds.size() != 2 || claimed > kMaxBlocksPerClient) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        struct stat info {};
        // The file must cover the whole mapping, since reading a mapped page beyond the end of a
        // file raises SIGBUS.
        if (::fstat(request.fds[1].get(), &info) != 0 || info.st_size < static_cast<off_t>(ww::kIdlePageBytes)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        void* map = ::mmap(nullptr, ww::kIdlePageBytes, PROT_READ, MAP_SHARED, request.fds[1].get(), 0);
        if (map == MAP_FAILED) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        auto& state = client.state<DisplayClient>(id());
        // A client may register again; its old mapping goes first, while the blocks and windows it
        // has are kept.
        if (state.page != nullptr) ::munmap(const_cast<ww::IdlePage*>(state.page), ww::kIdlePageBytes);
        state.page = static_cast<const ww::IdlePage*>(map);
        state.registered = true;
        state.pid = static_cast<std::uint32_t>(client.pid());
        state.channel = channel;
        state.input = std::move(request.fds[0]);
        state.pageFd = std::move(request.fds[1]);
        clients_[client.id()] = &state;
        // Blocks held from a server before this one stay with their process.
        for (std::uint32_t b : bases) {
            if (b < ww::kFirstBlock || b > ww::kLastBlock || (b - ww::kFirstBlock) % ww::kBlockSpan != 0) continue;
            // A block that another client holds is passed over without an error; the first to
            // claim it keeps it.
            if (const auto owner = blocks_.find(b); owner != blocks_.end() && owner->second != client.id()) continue;
            blocks_[b] = client.id();
            // A base listed twice, or kept from an earlier registration, is stored once.
            if (std::find(state.blocks.begin(), state.blocks.end(), b) == state.blocks.end()) state.blocks.push_back(b);
            // Moves the counter behind each claimed block so it is not given out again: with the
            // counter at the first block, a claim on the third moves it to the fourth.
            nextBlock_ = std::max(nextBlock_, b + ww::kBlockSpan);
        }
        // A client that holds blocks gets its first one back; only one without any uses up a new
        // block.
        const std::uint32_t base = state.blocks.empty() ? allocate(state) : state.blocks.front();
        if (base == 0) {
            reply.status = kNoResources;
            return;
        }
        out.u32(base);
        break;
    }
    case Op::AllocBlock: {
        const std::uint32_t base = allocate(*dc);
        if (base == 0) {
            reply.status = kNoResources;
            return;
        }
        out.u32(base);
        break;
    }
    case Op::WindowPut: {
        WindowInfo info;
        if (!info.read(in)) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        put(*dc, client, std::move(info), reply);
        return;
    }
    case Op::WindowGone: {
        const std::uint32_t hwnd = in.u32();
        const auto it = windows_.find(hwnd);
        if (!in.ok() || it == windows_.end() || it->second.client != client.id()) {
            reply.status = kInvalidWindow;
            return;
        }
        gone(hwnd, true);
        return;
    }
    case Op::Owner: {
        const std::uint32_t hwnd = in.u32();
        // Finds the last base not above hwnd. With bases 100 and 300 and a span of 100, say, 150
        // finds 300 and steps back to 100, which covers it. 250 steps back to 100 too, but fails
        // the span test below. At begin there is no block to step back to.
        auto b = blocks_.upper_bound(hwnd);
        if (!in.ok() || b == blocks_.begin() || hwnd == 0) {
            reply.status = kInvalidWindow;
            return;
        }
        --b;
        const auto c = clients_.find(b->second);
        if (hwnd >= b->first + ww::kBlockSpan || c == clients_.end()) {
            reply.status = kInvalidWindow;
            return;
        }
        const auto w = windows_.find(hwnd);
        // A handle inside a block is answered even if no such window was put; the thread is then 0
        // and the flag after the channel tells that no details follow.
        out.u32(c->second->pid).u32(w != windows_.end() ? w->second.info.tid : 0).str16(c->second->channel);
        out.u8(w != windows_.end() ? 1 : 0);
        if (w != windows_.end()) w->second.info.write(out);
        break;
    }
    case Op::Find: {
        const bool hasClass = in.u8() != 0;
        // Class names match regardless of ASCII case, while titles must match exactly. A part the
        // caller left out matches any window.
        const std::u16string cls = fold(in.str16());
        const bool hasTitle = in.u8() != 0;
        const std::u16string title = in.str16();
        (void)in.u32();
        if (!in.ok()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // No match is not an error: the answer is success with handle 0. Of several matches the
        // frontmost wins.
        std::uint32_t found = 0;
        for (std::uint32_t h : zorder_) {
            const WindowInfo& info = windows_[h].info;
            if ((!hasClass || fold(info.className) == cls) && (!hasTitle || info.title == title)) {
                found = h;
                break;
            }
        }
        out.u32(found);
        break;
    }
    case Op::List:
        out.u32(foreground_).u32(static_cast<std::uint32_t>(zorder_.size()));
        for (std::uint32_t h : zorder_) windows_[h].info.write(out);
        // The size is known only once all windows are written. A list that is too long is refused
        // whole, not cut short.
        if (out.data().size() > plat::wire::kMaxPayload) {
            reply.status = ERROR_INSUFFICIENT_BUFFER;
            return;
        }
        break;
    case Op::SetForeground: {
        const std::uint32_t hwnd = in.u32();
        const std::uint32_t how = in.u32();
        const std::uint32_t tid = in.u32();
        if (!in.ok() || how > 2) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // Read before the call, which changes foreground_; the caller gets the previous window
        // back.
        const std::uint32_t before = foreground_;
        bool self = false;
        if (!setForeground(hwnd, static_cast<std::uint16_t>(how), client.id(), tid, &self)) {
            reply.status = kInvalidWindow;
            return;
        }
        out.u32(before).u8(self ? 1 : 0);
        break;
    }
    case Op::ZOrder: {
        const std::uint32_t hwnd = in.u32();
        const std::uint32_t after = in.u32();
        const auto it = windows_.find(hwnd);
        if (!in.ok() || it == windows_.end() || it->second.client != client.id()) {
            reply.status = kInvalidWindow;
            return;
        }
        raise(hwnd, after);
        return;
    }
    case Op::RegisterMessage: {
        const std::u16string name = in.str16();
        if (!in.ok() || name.empty() || name.size() > ww::kMaxAtomName) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // Names that differ only in ASCII case share one number, whichever client asks: "MyMsg"
        // and "MYMSG" get the same.
        const std::u16string key = fold(name);
        auto it = atoms_.find(key);
        if (it == atoms_.end()) {
            // Only a new name can meet this limit; names registered earlier are still answered.
            if (nextAtom_ > ww::kLastAtom) {
                reply.status = ERROR_NOT_ENOUGH_MEMORY;
                return;
            }
            it = atoms_.emplace(key, nextAtom_++).first;
        }
        out.u32(it->second);
        break;
    }
    case Op::Key: {
        const std::uint32_t vk = in.u32();
        const std::uint32_t flags = in.u32();
        if (!in.ok() || vk == 0 || vk > 0xFF) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        InputAnswer a;
        // Bit 2 of the flags marks a release: flags 2 and 3 release the key, 0 and 1 press it.
        answerInput(routeKey(vk, (flags & 2) != 0, a), a);
        break;
    }
    case Op::Chars: {
        const std::uint32_t count = in.u32();
        std::vector<std::uint32_t> chars;
        // Reads at most one character beyond the limit, whatever count says, so memory stays
        // bounded before count is tested.
        for (std::uint32_t i = 0; in.ok() && i < count && i <= ww::kMaxRun; ++i) chars.push_back(in.u32());
        if (!in.ok() || count > ww::kMaxRun || !in.atEnd()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        InputAnswer a;
        answerInput(routeChars(chars, a), a);
        break;
    }
    case Op::Text: {
        win::KeyStep step;
        step.kind = win::KeyStep::Kind::Text;
        step.text = in.str16();
        if (!in.ok() || step.text.size() > kMaxText) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        InputAnswer a;
        DWORD status = ERROR_SUCCESS;
        // The events are worked out once, from the key state before the first of them is applied.
        // Each then goes the same way as a single key or character, and the first failure stops
        // the rest without taking back those already sent.
        for (const win::KeyEvent& e : win::eventsOfStep(step, keys_)) {
            if (status != ERROR_SUCCESS) break;
            if (e.kind == win::KeyEvent::Kind::Character) {
                const std::uint32_t c = static_cast<std::uint32_t>(e.character);
                status = routeChars(std::span(&c, 1), a);
            } else {
                status = routeKey(e.vk, e.kind == win::KeyEvent::Kind::Release, a);
            }
        }
        // a describes the last event that was delivered, also when a later one failed.
        answerInput(status, a);
        break;
    }
    case Op::Tap: {
        const std::uint32_t kind = in.u32();
        const auto x = static_cast<std::int32_t>(in.u32());
        const auto y = static_cast<std::int32_t>(in.u32());
        // Coordinates out of range are refused here, while SetCursorPos below pulls them back to
        // the limit.
        if (!in.ok() || kind > 2 || std::abs(x) > ww::kMaxCoordinate || std::abs(y) > ww::kMaxCoordinate) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        InputAnswer a;
        answerInput(routeTap(kind, x, y, a), a);
        break;
    }
    case Op::KeyState:
        // One byte for each key: 0x80 for down, 1 for toggled, so caps lock held while on gives
        // 0x81. The cursor follows as two 32-bit values.
        for (std::uint32_t vk = 0; vk < 256; ++vk)
            out.u8(static_cast<std::uint8_t>((keys_.down(vk) ? 0x80 : 0) | (keys_.toggled(vk) ? 1 : 0)));
        out.u32(static_cast<std::uint32_t>(cursorX_)).u32(static_cast<std::uint32_t>(cursorY_));
        break;
    case Op::Status: status().write(out); break;
    case Op::IdlePage: {
        std::uint32_t pid = in.u32();
        if (!in.ok()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        std::uint32_t tid = 0;
        // A pid of 0 asks for the process of the foreground window. The thread is filled in only
        // when the process asked for owns that window, and is 0 otherwise.
        if (const auto f = windows_.find(foreground_); f != windows_.end() && (pid == 0 || pid == f->second.info.pid)) {
            pid = f->second.info.pid;
            tid = f->second.info.tid;
        }
        const DisplayClient* owner = nullptr;
        for (const auto& [cid, c] : clients_)
            if (c->pid == pid) owner = c;
        // pid is still 0 here if there was no foreground window to take it from.
        if (owner == nullptr || pid == 0) {
            reply.status = ERROR_FILE_NOT_FOUND;
            return;
        }
        // The reply takes ownership of what it sends, so it gets a duplicate and the service keeps
        // its own descriptor for later requests.
        UniqueFd copy(::fcntl(owner->pageFd.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) {
            reply.status = ERROR_TOO_MANY_OPEN_FILES;
            return;
        }
        out.u32(pid).u32(tid);
        reply.fds.push_back(std::move(copy));
        break;
    }
    case Op::SetCursorPos: {
        const auto x = static_cast<std::int32_t>(in.u32());
        const auto y = static_cast<std::int32_t>(in.u32());
        if (!in.ok()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // Moves the cursor only: no window is told, and the idle time goes on.
        cursorX_ = std::clamp(x, -ww::kMaxCoordinate, ww::kMaxCoordinate);
        cursorY_ = std::clamp(y, -ww::kMaxCoordinate, ww::kMaxCoordinate);
        return;
    }
    case Op::SetIdle: {
        const std::uint32_t ms = in.u32();
        if (!in.ok()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // Dates the last input back: with 5000, a status asked for right away reports about 5000
        // ms idle. The unsigned subtraction may wrap, and the one in status undoes it.
        lastInputTick_ = GetTickCount() - ms;
        return;
    }
    case Op::ThreadOwner: {
        const std::uint32_t tid = in.u32();
        // Thread 0 is refused because it would match any slot that holds 0.
        if (!in.ok() || tid == 0) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        for (const auto& [cid, c] : clients_) {
            bool has = false;
            // The slots lie in memory shared with the client, which may change them at any time,
            // hence the atomic load.
            for (std::size_t i = 0; i < ww::kIdleSlots && !has; ++i) has = c->page->slot[i].tid.load() == tid;
            if (!has) continue;
            out.u32(c->pid).str16(c->channel);
            reply.payload = out.take();
            return;
        }
        reply.status = ERROR_INVALID_PARAMETER;
        return;
    }
    case Op::Cursor: {
        const std::uint32_t cursor = in.u32();
        if (!in.ok()) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        dc->cursor = cursor;
        return;
    }
    // The clipboard (clipboard_store.h).
    case Op::ClipboardFormats:
    case Op::ClipboardOpen:
    case Op::ClipboardClose:
    case Op::ClipboardEmpty:
    case Op::ClipboardWrite:
    case Op::ClipboardRead: clipboardRequest(client, op, in, reply); return;
    case Op::IconPut: {
        const std::uint32_t hwnd = in.u32();
        const std::uint32_t iconId = in.u32();
        const bool add = in.u8() != 0;
        std::vector<std::uint8_t> data = in.bytes();
        const auto key = std::make_pair(hwnd, iconId);
        const auto it = icons_.find(key);
        if (!in.ok() || data.size() > ww::kMaxIconRecord) {
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // An add does not overwrite an icon, and a change does not create one; each mistake has
        // its own status.
        if (add) {
            if (it != icons_.end() || windows_.count(hwnd) == 0) {
                reply.status = it != icons_.end() ? ERROR_ALREADY_EXISTS : kInvalidWindow;
                return;
            }
            if (dc->icons >= ww::kMaxIconsPerClient) {
                reply.status = kNoResources;
                return;
            }
            ++dc->icons;
            icons_[key] = Icon{client.id(), dc->pid, std::move(data)};
        } else {
            if (it == icons_.end()) {
                reply.status = ERROR_FILE_NOT_FOUND;
                return;
            }
            it->second.record = std::move(data);
        }
        return;
    }
    case Op::IconDelete: {
        const std::uint32_t hwnd = in.u32();
        const std::uint32_t iconId = in.u32();
        const auto it = icons_.find(std::make_pair(hwnd, iconId));
        if (!in.ok() || it == icons_.end()) {
            reply.status = in.ok() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER;
            return;
        }
        // The count goes back to the client that added the icon, which need not be the one
        // deleting it.
        if (const auto c = clients_.find(it->second.client); c != clients_.end() && c->second->icons > 0)
            --c->second->icons;
        icons_.erase(it);
        return;
    }
    case Op::IconList:
        out.u32(static_cast<std::uint32_t>(icons_.size()));
        for (const auto& [key, icon] : icons_) out.u32(key.first).u32(key.second).u32(icon.pid).bytes(icon.record);
        break;
    case Op::SurfacePut: {
        const std::uint32_t hwnd = in.u32();
        const auto it = windows_.find(hwnd);
        if (!in.ok() || !in.atEnd() || request.fds.size() != 1 || it == windows_.end() ||
            it->second.client != client.id()) {
            // Only a well-formed request for an unknown window gets the window error; another
            // client's window counts as a bad parameter.
            reply.status = it == windows_.end() && in.ok() ? kInvalidWindow : ERROR_INVALID_PARAMETER;
            return;
        }
        // Readers map it: it must keep its size (sealed) and match its header.
        const int fd = request.fds[0].get();
        struct stat info {};
        ww::SurfaceHeader head{};
        // Gives -1 for a descriptor that cannot carry seals, which then counts as not sealed. Only
        // the two size seals are asked for, so the contents may still be written.
        const int seals = ::fcntl(fd, F_GET_SEALS);
        const bool sealed = seals >= 0 && (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW);
        // pread leaves the file offset alone, which matters as the descriptor shares it with the
        // sender's.
        const bool read = ::fstat(fd, &info) == 0 && ::pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
        const std::size_t expected = read ? ww::surfaceBytes(head.width, head.height, head.stride) : 0;
        // The file must be exactly as long as its header says; a computed size of 0 is refused as
        // well.
        if (!sealed || !read || head.magic != ww::kSurfaceMagic || expected == 0 ||
            static_cast<std::size_t>(info.st_size) != expected) {
            logLine("display: surface of window 0x%08x refused (%s, %lld bytes, %zu expected)", hwnd,
                    sealed ? "sealed" : "not sealed", static_cast<long long>(info.st_size), expected);
            reply.status = ERROR_INVALID_PARAMETER;
            return;
        }
        // Each held surface is a descriptor of this server: a bound per process.
        if (!it->second.surface) {
            std::size_t held = 0;
            for (const auto& [h, top] : windows_) held += top.client == client.id() && top.surface ? 1 : 0;
            if (held >= kMaxSurfacesPerClient) {
                reply.status = kNoResources;
                return;
            }
        }
        // Assigning lets go of the surface held before; duplicates given out by SurfaceGet stay
        // valid on their own.
        it->second.surface = std::make_shared<UniqueFd>(std::move(request.fds[0]));
        return;
    }
    case Op::SurfaceGet: {
        const std::uint32_t hwnd = in.u32();
        const auto it = windows_.find(hwnd);
        if (!in.ok() || it == windows_.end()) {
            reply.status = in.ok() ? kInvalidWindow : ERROR_INVALID_PARAMETER;
            return;
        }
        if (!it->second.surface) {
            reply.status = ERROR_FILE_NOT_FOUND;
            return;
        }
        UniqueFd copy(::fcntl(it->second.surface->get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) {
            reply.status = ERROR_TOO_MANY_OPEN_FILES;
            return;
        }
        reply.fds.push_back(std::move(copy));
        break;
    }
    // The cast to Op accepts any number, so unknown operations end up here.
    default: reply.status = ERROR_INVALID_FUNCTION; return;
    }
    reply.payload = out.take();
}

// Passes clipboard requests on to the store, with the client id and the thread id from the request
// naming the holder. Listing formats is answered first, as it carries no thread and needs no open
// clipboard.
void DisplayService::clipboardRequest(Client& client, Op op, WireReader& in, Reply& reply) {
    WireWriter out;
    if (op == Op::ClipboardFormats) {
        const auto formats = clipboard_.formats();
        out.u32(static_cast<std::uint32_t>(formats.size()));
        for (std::uint32_t f : formats) out.u32(f);
        reply.payload = out.take();
        return;
    }
    // Read ahead of the switch because each remaining operation starts with it. A failed read is
    // caught by in.ok() before the store is called.
    const std::uint32_t tid = in.u32();
    switch (op) {
    case Op::ClipboardOpen: reply.status = in.ok() ? clipboard_.open(client.id(), tid) : ERROR_INVALID_PARAMETER; return;
    case Op::ClipboardClose: reply.status = in.ok() ? clipboard_.close(client.id(), tid) : ERROR_INVALID_PARAMETER; return;
    case Op::ClipboardEmpty: reply.status = in.ok() ? clipboard_.empty(client.id(), tid) : ERROR_INVALID_PARAMETER; return;
    case Op::ClipboardWrite: {
        const std::uint32_t format = in.u32();
        const std::uint32_t total = in.u32();
        const std::uint32_t offset = in.u32();
        const std::vector<std::uint8_t> piece = in.bytes();
        reply.status = in.ok() ? clipboard_.write(client.id(), tid, format, total, offset, piece) : ERROR_INVALID_PARAMETER;
        return;
    }
    case Op::ClipboardRead: {
        const std::uint32_t format = in.u32();
        const std::uint32_t offset = in.u32();
        std::uint32_t total = 0;
        std::vector<std::uint8_t> piece;
        // One answer holds a single piece at most. The total sent with it tells the client whether
        // to ask again from a higher offset.
        reply.status = in.ok() ? clipboard_.read(client.id(), tid, format, offset, ww::kClipboardPiece, &total, &piece)
                               : ERROR_INVALID_PARAMETER;
        if (reply.status == ERROR_SUCCESS) {
            out.u32(total).bytes(piece);
            reply.payload = out.take();
        }
        return;
    }
    default: reply.status = ERROR_INVALID_FUNCTION; return;
    }
}

// Removes what a client leaves behind. The clipboard comes first, because a client that never
// registered may hold it too.
void DisplayService::clientDisconnected(Client& client) {
    clipboard_.clientGone(client.id());
    DisplayClient* dc = client.findState<DisplayClient>(id());
    if (dc == nullptr) return;
    // The handles are gathered first, since gone erases from windows_ and would break a loop over
    // it.
    std::vector<std::uint32_t> mine;
    for (const auto& [h, top] : windows_)
        if (top.client == client.id()) mine.push_back(h);
    const bool hadForeground = std::find(mine.begin(), mine.end(), foreground_) != mine.end();
    for (std::uint32_t h : mine) {
        // The foreground window is left for last. If it went first, activation could move on to
        // another window of the same ending client.
        if (h == foreground_) continue;
        gone(h, false);
    }
    for (auto i = icons_.begin(); i != icons_.end();) i = i->second.client == client.id() ? icons_.erase(i) : std::next(i);
    // The handles of a process that ended are never handed out again.
    for (std::uint32_t b : dc->blocks) blocks_.erase(b);
    // Must happen here: the state it points to goes away with the client.
    clients_.erase(client.id());
    // By now only windows of other clients are left to choose from, so activation lands on one
    // that can still take input.
    if (hadForeground) gone(foreground_, true);
}

}  // namespace tvr::plat::server::display
