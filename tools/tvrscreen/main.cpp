// tvrscreen: the simulated device's screen in an X window, for a person to
// watch and drive.
//   tvrscreen [--scale N] [--bindings FILE]
// The window is the screen profile's size times N (default 2) over a status
// line (keypad type, the four notification LEDs, the backlight, the last
// beep, the notification icons). The screen is drawn dimmed while the
// backlight is off; the caret blinks as the device's does. Keys pressed go
// through the display service (PC keys by the key-name grammar; device keys
// by the binding file, "XKEYSYM = KEY NAME" a line, defaults below); a click
// is a tap at the scaled-down point. Runs on a desktop or under xvfb-run, on
// the device root of TVR_DEVICE_ROOT. Exit: 0 when the window is closed, 1
// without a display, 2 for an unknown option, 64 for a bad command line.
#include "tvr/platform/errors.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/nled.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/server_connection.h"
#include "tvr/sim/device_state.h"
#include "tvr/win/display_wire.h"
#include "usage.h"

// Before Xlib, whose macros (Status, ...) would rename them.
namespace {
constexpr auto kStatusOp = static_cast<std::uint16_t>(tvr::win::wire::Op::Status);
}  // namespace

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace wire = tvr::win::wire;

constexpr int kBadUsage = 64;
// Pixels of the window below the picture, not multiplied by the scale: a 240 x 320 screen at scale
// 2 gives a window of 480 x 658.
constexpr int kStatusHeight = 18;
// The longest sleep between two rounds of main's loop: 40 ms, so at most about 25 captures a
// second while no X event arrives.
constexpr long kFrameMicroseconds = 40'000;

constexpr const char* kUsageText =
    "usage: tvrscreen [--scale N] [--bindings FILE]\n"
    "  shows the device screen (TVR_DEVICE_ROOT) in an X window (DISPLAY) N times\n"
    "  enlarged (default 2); keys and clicks go to the device\n";

// Device keys a PC keyboard lacks, by X key name (the binding file adds
// and overrides these).
const std::map<std::string, std::string> kDefaultBindings = {
    {"F12", "Trigger"},
    {"Pause", "Trigger"},
};

// Starts from the defaults, so a file needs only its additions and changes. One bad line refuses
// the whole file, and nullopt makes main stop with kBadUsage; an empty path gives the defaults
// alone.
std::optional<std::map<std::string, std::string>> readBindings(const std::string& path) {
    std::map<std::string, std::string> out = kDefaultBindings;
    if (path.empty()) return out;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        // A '#' starts a comment anywhere in the line, so neither side of a binding can contain
        // that character.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            // Without a '=' only a blank line, or one that held just a comment, is let through.
            if (line.find_first_not_of(" \t\r") != std::string::npos) return std::nullopt;
            continue;
        }
        // The '\r' in the set lets files with CRLF line ends read the same. A string of blanks
        // alone becomes empty, which the check below refuses.
        auto trim = [](std::string s) {
            const auto a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        const std::string key = trim(line.substr(0, eq)), name = trim(line.substr(eq + 1));
        // Only the X key name is checked here, and that needs no open display. The device key name
        // is first parsed when the key is pressed, in sendKeys.
        if (key.empty() || name.empty() || XStringToKeysym(key.c_str()) == NoSymbol) return std::nullopt;
        // A later line for the same key replaces an earlier one or a default.
        out[key] = name;
    }
    return out;
}

// The key-name grammar's name of an X key (with its modifiers), or empty.
std::string keyName(XKeyEvent& e, const std::map<std::string, std::string>& bindings) {
    // Zeroed, and one byte is kept back in the call below, because XLookupString does not end the
    // text with a null.
    char text[8] = {};
    KeySym sym = NoSymbol;
    const int n = XLookupString(&e, text, sizeof text - 1, &sym, nullptr);
    // Bindings come first, so they can also replace keys named below, and the bound name is
    // returned without the modifier prefixes. The X name is that of the symbol after Shift: Shift
    // with the a key looks up "A", not "a".
    if (const char* xname = XKeysymToString(sym))
        if (const auto b = bindings.find(xname); b != bindings.end()) return b->second;
    static const std::map<KeySym, const char*> named = {
        {XK_Up, "Up"},         {XK_Down, "Down"},       {XK_Left, "Left"},       {XK_Right, "Right"},
        {XK_Return, "Enter"},  {XK_KP_Enter, "Enter"},  {XK_Escape, "Esc"},      {XK_Tab, "Tab"},
        {XK_ISO_Left_Tab, "Tab"}, {XK_BackSpace, "BkSp"}, {XK_Delete, "Del"},    {XK_Insert, "Ins"},
        {XK_Home, "Home"},     {XK_End, "End"},         {XK_Prior, "PgUp"},      {XK_Next, "PgDn"},
        {XK_space, "Space"},   {XK_Caps_Lock, "CapsLock"},
    };
    std::string prefix;
    if ((e.state & ControlMask) != 0) prefix += "C-";
    if ((e.state & Mod1Mask) != 0) prefix += "A-";
    if (const auto it = named.find(sym); it != named.end()) {
        // X reports Shift+Tab as ISO_Left_Tab, so that symbol itself stands for Shift. "S-" goes
        // in front of the others: Control+Shift+Up gives "S-C-Up".
        if ((e.state & ShiftMask) != 0 || sym == XK_ISO_Left_Tab) prefix = "S-" + prefix;
        return prefix + it->second;
    }
    // The symbols F1 to F24 are consecutive, so the distance from XK_F1 gives the number: XK_F5 is
    // 4 further on and becomes "F5".
    if (sym >= XK_F1 && sym <= XK_F24) return prefix + "F" + std::to_string(sym - XK_F1 + 1);
    // A printable character: its own name (Shift is in the character).
    // With Control held X gives a control character: the key's own
    // character is named instead.
    char c = 0;
    // Control+C yields the text 0x03, which has no printable name; index 0 gives the key's
    // unshifted symbol 'c' and the result is "C-c". Symbols in the ASCII range equal their
    // character codes, so the cast is enough.
    if ((e.state & ControlMask) != 0) {
        const KeySym base = XLookupKeysym(&e, 0);
        if (base > 0x20 && base < 0x7F) c = static_cast<char>(base);
    } else if (n == 1 && text[0] > 0x20 && text[0] < 0x7F) {
        c = text[0];
    }
    // Shift or Control pressed alone, and characters outside ASCII, arrive here with no name; main
    // then sends nothing.
    if (c == 0) return {};
    // A double quote goes out as four characters, a backslash and quote inside a pair of quotes,
    // rather than as itself.
    if (c == '"') return prefix + "\"\\\"\"";
    return prefix + std::string(1, c);
}

// The script is parsed in full before the first step goes out, so a name the layout does not know
// sends nothing. The error goes to stderr and the window carries on.
void sendKeys(const std::string& script) {
    std::vector<tvr::win::KeyStep> steps;
    tvr::win::KeyScriptError error;
    if (!tvr::win::currentLayout().parse(script, steps, &error)) {
        std::fprintf(stderr, "tvrscreen: key %s not sent: %s\n", script.c_str(), error.message.c_str());
        return;
    }
    for (const auto& step : steps) tvr::win::sendKeyStep(step);
}

// Builds the status text afresh from the display service, the LED calls and the beep journal. A
// source that fails does not stop the others: an LED shows "?", and the icon number stays 0.
std::string status() {
    std::string line;
    tvr::plat::wire::Message reply;
    wire::StatusInfo s;
    if (tvr::plat::ServerConnection::instance().call(wire::kService, kStatusOp, {}, &reply) ==
        ERROR_SUCCESS) {
        tvr::plat::wire::WireReader in(reply.payload);
        s.read(in);
    }
    line += "keypad " + std::to_string(s.keypadType) + "  LEDs";
    static const char* const kStates[] = {"off", "on", "blink"};
    for (UINT led = 1; led <= 4; ++led) {
        NLED_SETTINGS_INFO info{};
        info.LedNum = led;
        const bool ok = NLedGetDeviceInfo(NLED_SETTINGS_INFO_ID, &info) != FALSE;
        // OffOnBlink indexes kStates, so the range is tested first: 0 is off, 1 on, 2 blink.
        line += " " + std::to_string(led) + ":" + (ok && info.OffOnBlink >= 0 && info.OffOnBlink <= 2 ? kStates[info.OffOnBlink] : "?");
    }
    const auto beeps = tvr::sim::readJournal("beep");
    // The journal's last entry is the latest beep; "-" stands for an empty journal.
    line += "  beep " + (beeps.empty() ? std::string("-") : beeps.back());
    std::uint32_t icons = 0;
    if (tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::IconList), {}, &reply) ==
        ERROR_SUCCESS) {
        tvr::plat::wire::WireReader in(reply.payload);
        icons = in.u32();
    }
    line += "  icons " + std::to_string(icons);
    return line;
}

}  // namespace

// Options and bindings are checked before the display is opened, so a bad command line gives 64
// even where there is no X server. After that the loop takes X events, redraws what has changed
// and sleeps, until the window is closed.
int main(int argc, char** argv) {
    int scale = 2;
    std::string bindingsPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (tvr::tools::isHelpOption(a)) return tvr::tools::printHelp(kUsageText);
        // The value is consumed with its option, so "--bindings --help" names a file. An option
        // with no value after it falls through to the usage text and kBadUsage.
        if ((a == "--scale" || a == "--bindings") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--bindings") {
                bindingsPath = v;
                continue;
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // "2x" fails because the conversion stops at the 'x'; an empty value converts to 0 and
            // fails the lower bound.
            if (*end != 0 || n < 1 || n > 8) {
                std::fputs(kUsageText, stderr);
                return kBadUsage;
            }
            scale = static_cast<int>(n);
            continue;
        }
        if (a.rfind("--", 0) == 0 && a != "--scale" && a != "--bindings") return tvr::tools::unknownOption(kUsageText, a);
        std::fputs(kUsageText, stderr);
        return kBadUsage;
    }
    const auto bindings = readBindings(bindingsPath);
    if (!bindings) {
        std::fprintf(stderr, "tvrscreen: %s is not a binding file (XKEYSYM = KEY NAME a line)\n", bindingsPath.c_str());
        return kBadUsage;
    }
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        std::fprintf(stderr, "tvrscreen: no X display (DISPLAY); on a machine without one run it as xvfb-run tvrscreen,\n"
                             "or use wintool shot and wintool keys\n");
        return 1;
    }
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const int ww = width * scale, wh = height * scale + kStatusHeight;
    const int sn = DefaultScreen(x);
    Window win = XCreateSimpleWindow(x, RootWindow(x, sn), 0, 0, static_cast<unsigned>(ww), static_cast<unsigned>(wh), 0,
                                     BlackPixel(x, sn), BlackPixel(x, sn));
    XStoreName(x, win, "tvrscreen");
    XSizeHints hints{};
    // Equal minimum and maximum sizes ask the window manager for a fixed window; the image and the
    // click arithmetic rely on ww and wh staying as computed here.
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = ww;
    hints.min_height = hints.max_height = wh;
    XSetWMNormalHints(x, win, &hints);
    Atom closeAtom = XInternAtom(x, "WM_DELETE_WINDOW", False);
    // With this protocol set, closing the window arrives as a ClientMessage that the loop can
    // answer, instead of the window manager ending the connection.
    XSetWMProtocols(x, win, &closeAtom, 1);
    XSelectInput(x, win, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(x, win);
    GC gc = XCreateGC(x, win, 0, nullptr);
    Visual* visual = DefaultVisual(x, sn);
    const int depth = DefaultDepth(x, sn);
    // 32 bits a pixel, the server's order of red, green and blue.
    std::vector<char> frame(static_cast<std::size_t>(ww) * (wh - kStatusHeight) * 4);
    // The image points into frame and does not copy it, so the vector must not be resized while
    // the image is in use. The last 0 lets Xlib work out the bytes per row from the width.
    XImage* image = XCreateImage(x, visual, static_cast<unsigned>(depth), ZPixmap, 0, frame.data(), static_cast<unsigned>(ww),
                                 static_cast<unsigned>(wh - kStatusHeight), 32, 0);
    if (image == nullptr) {
        std::fprintf(stderr, "tvrscreen: the display has no 24-bit visual\n");
        return 1;
    }
    // Counts the zero bits below a colour mask, which is how far an 8-bit value must move:
    // 0xFF0000 gives 16, 0x00FF00 gives 8, 0x0000FF gives 0.
    auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
        return s;
    };
    const int rs = shift(visual->red_mask), gs = shift(visual->green_mask), bs = shift(visual->blue_mask);
    // What the window shows now: the unscaled pixels, already dimmed if they were, and below it
    // the status text. Each round compares against them and draws only on a difference.
    std::vector<std::uint8_t> shown;
    std::string shownStatus;
    bool exposed = false;
    const int fd = ConnectionNumber(x);
    for (;;) {
        while (XPending(x) > 0) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == Expose) {
                // Drawing waits for the first Expose, since X keeps nothing drawn to a window not
                // yet visible. Each Expose may mean lost contents, so both records are cleared to
                // force a full redraw.
                exposed = true;
                shown.clear();
                shownStatus.clear();
            } else if (e.type == KeyPress) {
                const std::string name = keyName(e.xkey, *bindings);
                if (!name.empty()) sendKeys(name);
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                // Only the left button over the picture counts; the status line is no part of the
                // device screen. The continue moves on to the next queued event.
                if (e.xbutton.button != Button1 || e.xbutton.y >= wh - kStatusHeight) continue;
                // Press and release go out separately, so a held button is a held tap. At scale 2
                // the window point (101, 64) becomes (50, 32).
                tvr::win::sendTap(e.type == ButtonPress ? tvr::win::TapKind::Down : tvr::win::TapKind::Up, e.xbutton.x / scale,
                                  e.xbutton.y / scale);
            } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == closeAtom) {
                image->data = nullptr;  // the frame is ours, not Xlib's to free
                XDestroyImage(image);
                XCloseDisplay(x);
                return 0;
            }
        }
        if (exposed) {
            tvr::win::CaptureOptions o;
            o.blink = true;
            // A failed capture leaves the old picture and status in place, and the next round
            // tries again.
            if (auto c = tvr::win::captureScreen(o)) {
                // Dimming to a quarter (200 becomes 50) comes before the comparison, so a
                // backlight change alone causes a redraw.
                if (!c->backlightOn)
                    for (auto& v : c->rgb) v = static_cast<std::uint8_t>(v / 4);
                if (c->rgb != shown) {
                    const auto big = tvr::win::scaleCapture(*c, scale);
                    // The image size was fixed at the start, so the loops stop at the smaller of
                    // capture and window and never write past the frame.
                    for (int y = 0; y < big.height && y < wh - kStatusHeight; ++y)
                        for (int xx = 0; xx < big.width && xx < ww; ++xx) {
                            const std::uint8_t* p = big.at(xx, y);
                            // With shifts of 16, 8 and 0, the bytes 0x12, 0x34 and 0x56 make the
                            // pixel 0x123456.
                            XPutPixel(image, xx, y,
                                      static_cast<unsigned long>(p[0]) << rs | static_cast<unsigned long>(p[1]) << gs |
                                          static_cast<unsigned long>(p[2]) << bs);
                        }
                    XPutImage(x, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(ww), static_cast<unsigned>(wh - kStatusHeight));
                    shown = c->rgb;
                }
                // The text is rebuilt each round even when the picture is unchanged, because LEDs,
                // beeps and icons change on their own.
                const std::string line = status() + (c->backlightOn ? "  backlight on" : "  backlight off");
                if (line != shownStatus) {
                    XSetForeground(x, gc, BlackPixel(x, sn));
                    // XDrawString paints only the glyphs, so the strip is blacked out first or the
                    // old text would show through.
                    XFillRectangle(x, win, gc, 0, wh - kStatusHeight, static_cast<unsigned>(ww), kStatusHeight);
                    XSetForeground(x, gc, WhitePixel(x, sn));
                    XDrawString(x, win, gc, 4, wh - 5, line.c_str(), static_cast<int>(line.size()));
                    shownStatus = line;
                }
                // Sends the requests before the sleep; otherwise they could sit in Xlib's buffer
                // until the next XPending.
                XFlush(x);
            }
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // Set and time are built anew each round, since select overwrites the set and on Linux the
        // time too. Input on the X connection ends the sleep early, so keys and clicks need not
        // wait out the 40 ms.
        timeval t{0, kFrameMicroseconds};
        select(fd + 1, &set, nullptr, nullptr, &t);
    }
}
