// wintool: drives the windows of a device root from a shell or a test.
//   wintool run [--keys "DOWN ENTER ..."] [--timeout MS] PROGRAM [ARGS...]
//       runs a dialog program with scripted keys (given to its first dialog
//       as soon as it is up) and prints its window tree as the dialog last
//       showed it; the program is ended when it outlives the time-out
//       (default 20000 ms). Exit: the program's, 124 after the time-out,
//       127 when it cannot start.
//   wintool windows                      the top-level windows of the device
//   wintool tree [--process PID | --window TITLE]
//                                        the window tree of a process (the
//                                        foreground window's by default)
//   wintool keys 'Down Enter "abc" F2' [--timeout MS]
//                                        types the keys, waiting after each
//                                        until the foreground thread is idle
//   wintool tap X Y [--timeout MS]       a tap at a screen point
//   wintool wait-window TITLE [--class NAME] [--timeout MS]
//   wintool post TARGET MESSAGE [WPARAM [LPARAM]]
//   wintool send TARGET MESSAGE [WPARAM [LPARAM]]   prints the result
//       TARGET: a class name, title=TEXT, or a handle (0x... or decimal);
//       MESSAGE: a number, WM_CLOSE, WM_USER+n, WM_APP+n or a registered name
//   wintool status                       screen, keypad, foreground, focus,
//                                        cursor, caret, idle time
//   wintool journal                      the simulated device's "ui" journal
//   wintool shot FILE.png [--window TITLE] [--rect X,Y,W,H] [--scale N]
//                                        the composed screen (or a window's
//                                        part of it, or a rectangle) as PNG,
//                                        enlarged N times point-sampled
// The commands other than run exit 0, 1 on failure (a time-out, no such
// window, a thread that stays busy) and 64 for a bad command line.
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/window.h"
#include "tvr/sim/device_state.h"
#include "tvr/win/display_wire.h"
#include "tvr/win/png.h"
#include "usage.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Sends one command per run to the window system of a device root and turns the outcome into text
// and an exit code. The main function splits the command line into words and named options, and
// the command functions check these before they act, so a malformed request gets 64 and 1 is left
// for failures at run time. Input commands send one step, then wait on the route that step
// returned before sending the next. The program runner stands apart: it reads its own options and
// talks to its child only through environment variables and a dump file.
extern char** environ;

namespace {

namespace wire = tvr::win::wire;
using tvr::str::fromUtf8;
using tvr::str::toUtf8;

// Kept apart from 1, so a script can tell a mistyped command from a window that was not there.
constexpr int kBadUsage = 64;

constexpr const char* kUsageText =
    "usage: wintool run [--keys \"KEY ...\"] [--timeout MS] PROGRAM [ARGS...]\n"
    "       wintool windows | status | journal\n"
    "       wintool tree [--process PID | --window TITLE]\n"
    "       wintool keys 'KEYS' [--timeout MS]\n"
    "       wintool tap X Y [--timeout MS]\n"
    "       wintool wait-window TITLE [--class NAME] [--timeout MS]\n"
    "       wintool post|send TARGET MESSAGE [WPARAM [LPARAM]]\n"
    "       wintool shot FILE.png [--window TITLE] [--rect X,Y,W,H] [--scale N]\n";

// Returns the exit code, so a caller can print the text and leave in one statement.
int usage() {
    std::fputs(kUsageText, stderr);
    return kBadUsage;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "16" gives 16 and "010" gives 8. The
// whole text must be used up, so "12a" gives no value.
std::optional<long long> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoll reports overflow only through errno and leaves it alone on success, so an old value
    // has to be cleared first.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != 0 || errno != 0) return std::nullopt;
    return v;
}

// Options after the positional words: --name VALUE pairs.
struct Options {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> named;
    // Set for an option that is not allowed or has no value after it. The first such option ends
    // the parse, so words and named then hold only what came before it.
    bool bad = false;
    bool help = false;
    // Filled only when the name itself is wrong. Empty together with bad means a known option
    // lacked its value, and main then prints the plain usage text.
    std::string unknownOption;
    // The first of several equal names wins: "--timeout 5 --timeout 9" gives "5".
    std::optional<std::string> get(const std::string& name) const {
        for (const auto& [k, v] : named)
            if (k == name) return v;
        return std::nullopt;
    }
};

// Words and options may be mixed in any order. Only a leading "--" marks an option, so a negative
// number such as -5 stays a word and can serve as a coordinate or a message parameter.
Options parse(int argc, char** argv, int from, std::initializer_list<const char*> allowed) {
    Options o;
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        // Help ends the parse at once, so nothing after it can make the command line bad.
        if (tvr::tools::isHelpOption(a)) {
            o.help = true;
            return o;
        }
        if (a.rfind("--", 0) == 0) {
            bool known = false;
            for (const char* n : allowed) known = known || a == n;
            // An option in last place has no value to take; the test keeps argv[++i] inside the
            // array.
            if (!known || i + 1 >= argc) {
                o.bad = true;
                if (!known) o.unknownOption = a;
                return o;
            }
            // The value is taken as it stands, even when it begins with "--", and the loop then
            // steps over it.
            o.named.emplace_back(a, argv[++i]);
        } else {
            o.words.push_back(a);
        }
    }
    return o;
}

// No value means a bad time-out, while an absent option gives the fallback, so callers answer an
// empty result with usage. The upper bound is one day in milliseconds, which also fits a DWORD.
std::optional<DWORD> timeoutOf(const Options& o, DWORD fallback) {
    const auto t = o.get("--timeout");
    if (!t) return fallback;
    const auto v = number(*t);
    if (!v || *v <= 0 || *v > 86'400'000) return std::nullopt;
    return static_cast<DWORD>(*v);
}

// Parses by hand and stops at the first word without a dash. That word is the program, and
// everything after it belongs to the program, so "run --timeout 500 prog --keys x" leaves "--keys
// x" to prog.
int run(int argc, char** argv) {
    std::string keys;
    long timeout = 20000;
    int i = 2;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
            keys = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            timeout = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || timeout <= 0) return usage();
        } else if (tvr::tools::isHelpOption(argv[i])) {
            return tvr::tools::printHelp(kUsageText);
        } else if (std::strcmp(argv[i], "--keys") != 0 && std::strcmp(argv[i], "--timeout") != 0) {
            return tvr::tools::unknownOption(kUsageText, argv[i]);
        } else {
            // Reached when --keys or --timeout is the last word and so has no value.
            return usage();
        }
    }
    if (i >= argc) return usage();
    // The process id in the name keeps runs at the same time on one device root from sharing a
    // dump file.
    const std::string dump =
        (tvr::plat::deviceRoot() / "run" / ("wintool-" + std::to_string(::getpid()) + ".txt")).string();
    ::setenv("TVR_WIN_KEYS", keys.c_str(), 1);
    ::setenv("TVR_WIN_DUMP", dump.c_str(), 1);
    pid_t child = 0;
    // The child inherits environ, so both variables must be set before this call. argv + i is
    // already a valid argument vector: it starts with the program's name and ends with the null
    // that closes argv.
    if (::posix_spawnp(&child, argv[i], nullptr, nullptr, argv + i, environ) != 0) {
        std::fprintf(stderr, "wintool: cannot start %s\n", argv[i]);
        return 127;
    }
    int status = 0;
    bool ended = false;
    // Polls every 10 ms, because a plain waitpid could not give up. Time is counted in sleeps
    // rather than read from a clock, so the real limit is a little longer than the one asked for.
    for (long waited = 0; waited < timeout && !ended; waited += 10) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int code = 0;
    if (!ended) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
        // The status collected after the time-out is ignored, so the caller sees 124 however the
        // program then ended.
        code = 124;
    } else {
        // A child killed by a signal gives 128 plus its number, as shells do: signal 11 becomes
        // 139.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read only after the child has been waited for, so it can no longer be writing the file. If
    // it left no dump, the stream does not open, the text is empty and nothing is printed.
    std::ifstream in(dump);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::fputs(text.c_str(), stdout);
    std::remove(dump.c_str());
    return code;
}

// Asks the display service for its window list. On a failed call the list is empty and *foreground
// keeps the caller's value, which is why callers set it to 0 beforehand.
std::vector<wire::WindowInfo> table(std::uint32_t* foreground) {
    std::vector<wire::WindowInfo> out;
    tvr::plat::wire::Message reply;
    if (tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::List), {},
                                                     &reply) != ERROR_SUCCESS)
        return out;
    tvr::plat::wire::WireReader in(reply.payload);
    *foreground = in.u32();
    // The count comes from the reply, so the loop also checks the reader and stops once the
    // payload runs out, whatever number was announced.
    const std::uint32_t count = in.u32();
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        wire::WindowInfo info;
        if (info.read(in)) out.push_back(std::move(info));
    }
    return out;
}

int windows() {
    std::uint32_t foreground = 0;
    for (const auto& w : table(&foreground)) {
        std::printf("0x%08X pid %u class \"%s\" title \"%s\" (%d,%d,%d,%d) %s%s\n", w.hwnd, w.pid,
                    toUtf8(w.className).c_str(), toUtf8(w.title).c_str(), w.left, w.top, w.right, w.bottom,
                    (w.style & WS_VISIBLE) != 0 ? "visible" : "hidden", w.hwnd == foreground ? " foreground" : "");
    }
    return 0;
}

// Goes through uintptr_t because the wire carries handles as plain integers, which may be narrower
// than a pointer.
HWND handleOf(std::uint64_t v) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v)); }

// TARGET: title=TEXT, a handle, or a class name.
HWND target(const std::string& text) {
    // The prefix is tested first, so a title that looks like a number can still be named:
    // "title=42" searches for the title "42", while "42" alone is a handle.
    if (text.rfind("title=", 0) == 0) return FindWindowW(nullptr, fromUtf8(text.substr(6)).c_str());
    // A handle is checked before use, so a stale one yields null and is reported like a name that
    // was not found. Zero is no handle and falls through to the class lookup.
    if (const auto v = number(text); v && *v > 0) return IsWindow(handleOf(static_cast<std::uint64_t>(*v))) ? handleOf(static_cast<std::uint64_t>(*v)) : nullptr;
    return FindWindowW(fromUtf8(text).c_str(), nullptr);
}

// Tries the forms from the strictest to the loosest: a number, a few fixed names, an offset from a
// base, and last a registered name. No value means that the text is not a message.
std::optional<UINT> message(const std::string& text) {
    if (const auto v = number(text); v && *v >= 0 && *v <= 0xFFFF) return static_cast<UINT>(*v);
    if (text == "WM_CLOSE") return WM_CLOSE;
    if (text == "WM_NULL") return WM_NULL;
    if (text == "WM_QUIT") return WM_QUIT;
    for (const auto& [prefix, base] : {std::pair<const char*, UINT>{"WM_USER+", WM_USER}, {"WM_APP+", WM_APP}}) {
        const std::string p = prefix;
        if (text.rfind(p, 0) == 0) {
            const auto n = number(text.substr(p.size()));
            // The limit keeps WM_APP+n within the application range: 0x8000 + 0x3FFF is 0xBFFF,
            // just below 0xC000, where registered messages start. "WM_USER+5" gives 0x0405.
            if (!n || *n < 0 || *n > 0x3FFF) return std::nullopt;
            return base + static_cast<UINT>(*n);
        }
    }
    // Registering accepts almost any text and makes a new message of it, so an unsupported WM_
    // name has to be refused here or it would quietly become a message that no window knows.
    if (text.empty() || text.rfind("WM_", 0) == 0) return std::nullopt;
    const UINT registered = RegisterWindowMessageW(fromUtf8(text).c_str());
    return registered != 0 ? std::optional<UINT>(registered) : std::nullopt;
}

int postOrSend(bool send, const Options& o) {
    if (o.words.size() < 2 || o.words.size() > 4) return usage();
    const auto m = message(o.words[1]);
    // A parameter left out counts as 0, while one that is present but unreadable has no value and
    // leads to usage.
    std::optional<long long> wp = o.words.size() > 2 ? number(o.words[2]) : 0;
    std::optional<long long> lp = o.words.size() > 3 ? number(o.words[3]) : 0;
    if (!m || !wp || !lp) return usage();
    // Looked up only after the message and the parameters have passed, so a bad command line gives
    // 64 even when the window is missing too.
    HWND w = target(o.words[0]);
    if (w == nullptr) {
        std::fprintf(stderr, "wintool: no window %s\n", o.words[0].c_str());
        return 1;
    }
    if (!send) {
        if (!PostMessageW(w, *m, static_cast<WPARAM>(*wp), static_cast<LPARAM>(*lp))) {
            std::fprintf(stderr, "wintool: post failed (%u)\n", static_cast<unsigned>(GetLastError()));
            return 1;
        }
        return 0;
    }
    // A result of 0 is valid for many messages, so only the last error can tell it from a failed
    // send. Clearing it first keeps an older error from being taken for this one.
    SetLastError(0);
    const LRESULT r = SendMessageW(w, *m, static_cast<WPARAM>(*wp), static_cast<LPARAM>(*lp));
    const DWORD e = GetLastError();
    if (r == 0 && e != 0) {
        std::fprintf(stderr, "wintool: send failed (%u)\n", static_cast<unsigned>(e));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(r));
    return 0;
}

// Waits on the very process and thread that received the input, identified by the route, instead
// of asking again which window is in front; the input itself may have changed that.
bool waitIdle(const tvr::win::InputRoute& r, DWORD timeout) {
    if (r.pid == 0) return true;  // dropped: nothing to wait for
    return tvr::win::waitInputIdle(r.pid, r.tid, r.seq, timeout);
}

int keys(const Options& o) {
    if (o.words.size() != 1) return usage();
    // The time-out applies to each key separately, so a script of five keys may take up to five
    // times as long.
    const auto timeout = timeoutOf(o, 10000);
    if (!timeout) return usage();
    std::vector<tvr::win::KeyStep> steps;
    tvr::win::KeyScriptError error;
    // The whole script is parsed before the first key goes out, so a mistake near its end types
    // nothing at all.
    if (!tvr::win::currentLayout().parse(o.words[0], steps, &error)) {
        std::fprintf(stderr, "wintool: %s (at %zu)\n", error.message.c_str(), error.offset);
        return kBadUsage;
    }
    for (const auto& step : steps) {
        const auto r = tvr::win::sendKeyStep(step);
        if (r.status != ERROR_SUCCESS) {
            std::fprintf(stderr, "wintool: the key could not be delivered (%u)\n", static_cast<unsigned>(r.status));
            return 1;
        }
        // A Trigger step may go without a receiver and is not an error; for the other kinds a
        // missing receiver means that the key was lost, and the rest of the script is not typed.
        if (r.pid == 0 && step.kind != tvr::win::KeyStep::Kind::Trigger) {
            std::fprintf(stderr, "wintool: no foreground window: the key was dropped\n");
            return 1;
        }
        if (!waitIdle(r, *timeout)) {
            std::fprintf(stderr, "wintool: the foreground thread stayed busy\n");
            return 1;
        }
    }
    return 0;
}

int tap(const Options& o) {
    if (o.words.size() != 2) return usage();
    const auto x = number(o.words[0]), y = number(o.words[1]);
    const auto timeout = timeoutOf(o, 10000);
    // Both bounds are checked while the values are still long long, because sendTap takes int and
    // a huge number would otherwise be cut to some other point.
    if (!x || !y || !timeout || std::llabs(*x) > wire::kMaxCoordinate || std::llabs(*y) > wire::kMaxCoordinate)
        return usage();
    // The thread must be idle after the press before the release is sent, so the window has dealt
    // with the first half when the second arrives. A failed press ends the command without a
    // release.
    for (auto kind : {tvr::win::TapKind::Down, tvr::win::TapKind::Up}) {
        const auto r = tvr::win::sendTap(kind, static_cast<int>(*x), static_cast<int>(*y));
        if (r.status != ERROR_SUCCESS || r.pid == 0) {
            std::fprintf(stderr, "wintool: no window under %lld,%lld\n", *x, *y);
            return 1;
        }
        if (!waitIdle(r, *timeout)) {
            std::fprintf(stderr, "wintool: the thread stayed busy\n");
            return 1;
        }
    }
    return 0;
}

// Looks first and checks the clock afterwards, so a window that is already there is found at once,
// and even the shortest time-out gets one lookup.
int waitWindow(const Options& o) {
    if (o.words.size() != 1) return usage();
    const auto timeout = timeoutOf(o, 10000);
    if (!timeout) return usage();
    const std::u16string title = fromUtf8(o.words[0]);
    const auto cls = o.get("--class");
    const std::u16string className = cls ? fromUtf8(*cls) : u"";
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeout);
    for (;;) {
        // Without --class a null class name is passed, which matches windows of every class; an
        // empty string would not mean the same.
        if (FindWindowW(cls ? className.c_str() : nullptr, title.c_str()) != nullptr) return 0;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "wintool: no window \"%s\" within %u ms\n", o.words[0].c_str(), *timeout);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int tree(const Options& o) {
    // The two options exclude each other, and counting the pairs also refuses one option given
    // twice.
    if (!o.words.empty() || o.named.size() > 1) return usage();
    HWND w = nullptr;
    if (const auto t = o.get("--window")) {
        w = FindWindowW(nullptr, fromUtf8(*t).c_str());
        if (w == nullptr) {
            std::fprintf(stderr, "wintool: no window \"%s\"\n", t->c_str());
            return 1;
        }
    } else if (const auto p = o.get("--process")) {
        const auto pid = number(*p);
        if (!pid) return usage();
        std::uint32_t foreground = 0;
        // The first window listed for the process stands for it; dumpWindowsOf then works from
        // that handle.
        for (const auto& info : table(&foreground))
            if (info.pid == *pid) {
                w = handleOf(info.hwnd);
                break;
            }
        if (w == nullptr) {
            std::fprintf(stderr, "wintool: process %lld has no window\n", *pid);
            return 1;
        }
    }
    // A null handle gets here only when neither option was given, and it selects the default. A
    // search that found nothing has already returned above.
    const std::string text = tvr::win::dumpWindowsOf(w);
    if (text.empty()) {
        std::fputs("wintool: no window to dump\n", stderr);
        return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

int status() {
    tvr::plat::wire::Message reply;
    if (tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::Status), {},
                                                     &reply) != ERROR_SUCCESS) {
        std::fputs("wintool: the display service does not answer\n", stderr);
        return 1;
    }
    tvr::plat::wire::WireReader in(reply.payload);
    wire::StatusInfo s;
    if (!s.read(in)) return 1;
    std::printf("screen %dx%d taskbar %d logpixels %d bpp %d\n", s.screenWidth, s.screenHeight, s.taskbarHeight,
                s.logPixels, s.bitsPerPixel);
    std::printf("keypad type %u\n", s.keypadType);
    std::printf("foreground 0x%08X pid %u thread %u\n", s.foreground, s.foregroundPid, s.foregroundTid);
    std::printf("cursor %s at %d,%d\n", s.cursor == 32514 ? "wait" : "arrow", s.cursorX, s.cursorY);
    std::printf("idle %u ms\n", s.idleMs);
    // Focus and caret are the foreground process's: its tree holds them.
    if (s.foreground != 0) {
        const std::string text = tvr::win::dumpWindowsOf(handleOf(s.foreground));
        std::size_t at = 0;
        // Walks the dump line by line. For the last line without a newline, end is npos: substr
        // then takes the rest and the loop breaks before end + 1 could wrap to 0 and start again.
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // Indentation shows depth in the tree and is stripped here. The search cannot fail,
            // since the line is known to contain " focus".
            if (line.find(" focus") != std::string::npos) std::printf("focus %s\n", line.substr(line.find_first_not_of(' ')).c_str());
            // Unlike the focus mark, which may stand anywhere in a line, the caret line is matched
            // only at the left edge.
            if (line.rfind("caret", 0) == 0) std::printf("%s\n", line.c_str());
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return 0;
}

int journal() {
    for (const auto& line : tvr::sim::readJournal("ui")) std::printf("%s\n", line.c_str());
    return 0;
}

int shot(const Options& o) {
    if (o.words.size() != 1) return usage();
    tvr::win::CaptureOptions c;
    if (const auto title = o.get("--window")) {
        c.window = FindWindowW(nullptr, fromUtf8(*title).c_str());
        if (c.window == nullptr) {
            std::fprintf(stderr, "wintool: no window titled \"%s\"\n", title->c_str());
            return 1;
        }
    }
    if (const auto rect = o.get("--rect")) {
        int x = 0, y = 0, w = 0, h = 0;
        char end = 0;
        // The extra %c catches trailing text: "0,0,10,10" converts four fields, "0,0,10,10x"
        // converts five and is refused. The origin may be negative, but the size must be positive.
        if (std::sscanf(rect->c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &end) != 4 || w <= 0 || h <= 0 ||
            std::abs(x) > wire::kMaxCoordinate || std::abs(y) > wire::kMaxCoordinate || w > wire::kMaxCoordinate ||
            h > wire::kMaxCoordinate)
            return usage();
        // RECT holds edges rather than a size, so "10,20,30,40" becomes left 10, top 20, right 40,
        // bottom 60.
        c.rect = RECT{x, y, x + w, y + h};
        // A window and a rectangle each choose the captured part, so giving both is a usage error.
        if (c.window != nullptr) return usage();
    }
    int scale = 1;
    if (const auto s = o.get("--scale")) {
        const auto v = number(*s);
        if (!v || *v < 1 || *v > 16) return usage();
        scale = static_cast<int>(*v);
    }
    std::string error;
    auto capture = tvr::win::captureScreen(c, &error);
    if (!capture) {
        std::fprintf(stderr, "wintool: %s\n", error.c_str());
        return 1;
    }
    // Scaling replaces the capture before pixels is built, because pixels holds a bare pointer
    // into the capture's bytes. The size printed at the end is therefore that of the enlarged
    // picture.
    if (scale != 1) *capture = tvr::win::scaleCapture(*capture, scale);
    // Rows are packed at three bytes a pixel without padding, so a picture 240 wide has a stride
    // of 720. The capture must stay alive until writePng has returned.
    const tvr::win::Pixels pixels{capture->rgb.data(), capture->width, capture->height, capture->width * 3};
    if (!tvr::win::writePng(o.words[0], pixels, &error)) {
        std::fprintf(stderr, "wintool: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s %dx%d backlight %s\n", o.words[0].c_str(), capture->width, capture->height,
                capture->backlightOn ? "on" : "off");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more means that the first argument has been answered and is the exit code;
    // a negative one lets the command go on.
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsageText); answered >= 0) return answered;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // Handled before parse is used, because parse would take the started program's own options for
    // wintool's and refuse them.
    if (command == "run") return argc < 3 ? usage() : run(argc, argv);
    if (command == "windows") return argc == 2 ? windows() : usage();
    if (command == "status") return argc == 2 ? status() : usage();
    if (command == "journal") return argc == 2 ? journal() : usage();
    const std::initializer_list<const char*> none = {};
    Options o;
    // Each command names the options it accepts, so one that is valid elsewhere, such as --scale
    // with tree, is reported as unknown.
    if (command == "tree") o = parse(argc, argv, 2, {"--process", "--window"});
    else if (command == "keys" || command == "tap") o = parse(argc, argv, 2, {"--timeout"});
    else if (command == "wait-window") o = parse(argc, argv, 2, {"--class", "--timeout"});
    else if (command == "post" || command == "send") o = parse(argc, argv, 2, none);
    else if (command == "shot") o = parse(argc, argv, 2, {"--window", "--rect", "--scale"});
    else return usage();
    if (o.help) return tvr::tools::printHelp(kUsageText);
    if (o.bad) return o.unknownOption.empty() ? usage() : tvr::tools::unknownOption(kUsageText, o.unknownOption);
    if (command == "tree") return tree(o);
    if (command == "keys") return keys(o);
    if (command == "tap") return tap(o);
    if (command == "wait-window") return waitWindow(o);
    if (command == "shot") return shot(o);
    return postOrSend(command == "send", o);
}
