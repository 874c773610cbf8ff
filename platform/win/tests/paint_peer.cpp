// A painting program for the screen tests: one shown top-level window at
// --rect X,Y,W,H titled --title, filled with --colour RRGGBB (hex) and a
// line of text "Count N"; a line on stdout for each thing that happens:
//   ready 0xWINDOW          once it is up
//   painted RRGGBB N        after each EndPaint (N: the count shown)
//   halfway RRGGBB          --slow 1: the top half is painted in the new
//                           colour; the paint waits for the named event
//                           "PaintPeerGo" before the bottom half
//   key VK                  WM_KEYDOWN
// WM_USER+20 with a colour in wParam repaints in that colour; Down adds 1
// to the count and repaints; Esc ends the program.
#include "tvr/platform/errors.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

COLORREF g_colour = RGB(0x20, 0x60, 0xC0);
int g_count = 0;
bool g_slow = false;
bool g_quiet = false;
HANDLE g_go = nullptr;

COLORREF parseColour(const char* hex) {
    const unsigned long v = std::strtoul(hex, nullptr, 16);
    return RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
}

unsigned long rgbOf(COLORREF c) {
    return static_cast<unsigned long>(GetRValue(c)) << 16 | static_cast<unsigned long>(GetGValue(c)) << 8 | GetBValue(c);
}

void say(const std::string& line) {
    if (g_quiet) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex6(COLORREF c) {
    char b[8];
    std::snprintf(b, sizeof b, "%06lX", rgbOf(c));
    return b;
}

void paint(HWND w) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(w, &ps);
    if (dc == nullptr) return;
    RECT client{};
    GetClientRect(w, &client);
    HBRUSH brush = CreateSolidBrush(g_colour);
    if (g_slow) {
        RECT top = client;
        top.bottom = client.bottom / 2;
        FillRect(dc, &top, brush);
        say("halfway " + hex6(g_colour));
        WaitForSingleObject(g_go, 20000);
        RECT bottom = client;
        bottom.top = top.bottom;
        FillRect(dc, &bottom, brush);
    } else {
        FillRect(dc, &client, brush);
    }
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const std::string number = std::to_string(g_count);
    const std::u16string text = u"Count " + std::u16string(number.begin(), number.end());
    TextOutW(dc, 4, 4, text.c_str(), static_cast<int>(text.size()));
    EndPaint(w, &ps);
    say("painted " + hex6(g_colour) + " " + std::to_string(g_count));
}

LRESULT proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: paint(w); return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills it all
    case WM_USER + 20:
        g_colour = static_cast<COLORREF>(wParam);
        InvalidateRect(w, nullptr, FALSE);
        return 1;
    case WM_KEYDOWN:
        say("key " + std::to_string(wParam));
        if (wParam == VK_ESCAPE) {
            DestroyWindow(w);
        } else if (wParam == VK_DOWN) {
            ++g_count;
            g_colour = RGB(static_cast<BYTE>(0x20 + 0x30 * (g_count % 4)), 0x60, 0xC0);
            InvalidateRect(w, nullptr, FALSE);
        }
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(w, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::u16string title = u"Painter";
    int x = 0, y = 0, width = 120, height = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* v = argv[i + 1];
        if (name == "--title") title = std::u16string(v, v + std::strlen(v));
        else if (name == "--rect") std::sscanf(v, "%d,%d,%d,%d", &x, &y, &width, &height);
        else if (name == "--colour") g_colour = parseColour(v);
        else if (name == "--slow") g_slow = std::strcmp(v, "1") == 0;
        else if (name == "--quiet") g_quiet = std::strcmp(v, "1") == 0;
    }
    g_go = CreateEventW(nullptr, FALSE, FALSE, u"PaintPeerGo");
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"PaintPeer";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    if (RegisterClassW(&wc) == 0) return 2;
    HWND w = CreateWindowExW(0, u"PaintPeer", title.c_str(), WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                             nullptr, nullptr);
    if (w == nullptr) return 2;
    char line[32];
    std::snprintf(line, sizeof line, "ready 0x%08lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w)));
    std::printf("%s\n", line);
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
