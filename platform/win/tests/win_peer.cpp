// A windowed program for the tests of windows across processes: a hidden
// window of class NXLMAIN and a shown one of class PeerMain titled by
// --title, its message loop, and a line on stdout for each thing that
// happens to them:
//   ready 0xHIDDEN 0xSHOWN      once both exist
//   activate WA 0xOTHER         WM_ACTIVATE of the shown window
//   user5 W L                   WM_USER+5 (answered W + L)
//   registered W                the message registered under --register
//   timer TICK                  WM_TIMER of --timer MS (device clock)
//   timerproc TICK              the TIMERPROC of --timerproc MS (on the main
//                               thread; "timerproc TICK elsewhere" if not)
//   killed                      both timers killed (WM_USER+9)
//   failed CALL ERROR           a call of start-up failed (exit 2)
//   key MESSAGE VK              key messages of the shown window
//   tap X Y                     WM_LBUTTONDOWN (client coordinates)
//   close                       WM_CLOSE (then destroyed as by default)
//   destroy                     WM_DESTROY of the hidden window (ends the loop)
// --keybd VK: presses and releases the key once the windows are up;
// --no-show 1: no shown window; --quiet 1: no line after "ready" (for
// benchmarks, whose keys and sends would fill the output nobody reads).
// WM_USER+6 is never answered (the sender waits until this process ends);
// WM_USER+7 is answered by posting WM_USER+8 to the window in wParam.
#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

UINT g_registered = 0;
bool g_quiet = false;
DWORD g_mainThread = 0;
UINT_PTR g_threadTimer = 0;

void say(const char* format, unsigned long long a = 0, unsigned long long b = 0) {
    if (g_quiet) return;
    std::printf(format, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

LRESULT proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 5) {
        say("user5 %llu %llu", wParam, static_cast<unsigned long long>(lParam));
        return static_cast<LRESULT>(wParam) + lParam;
    }
    if (message == WM_USER + 7) {
        // A post answered with a post, for round trips.
        PostMessageW(reinterpret_cast<HWND>(wParam), WM_USER + 8, 0, lParam);
        return 0;
    }
    if (message == WM_USER + 9) {
        KillTimer(w, 1);
        KillTimer(nullptr, g_threadTimer);
        say("killed");
        return 0;
    }
    if (message == WM_USER + 6) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (g_registered != 0 && message == g_registered) {
        say("registered %llu", wParam);
        return 0;
    }
    switch (message) {
    case WM_ACTIVATE: say("activate %llu 0x%08llX", wParam & 0xFFFF, static_cast<unsigned long long>(lParam)); break;
    case WM_TIMER: say("timer %llu", GetTickCount()); return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: say("key %llu %llu", message, wParam); return 0;
    case WM_LBUTTONDOWN:
        say("tap %llu %llu", static_cast<unsigned long long>(lParam & 0xFFFF),
            static_cast<unsigned long long>((lParam >> 16) & 0xFFFF));
        return 0;
    case WM_CLOSE: say("close"); break;
    case WM_DESTROY:
        say("destroy");
        PostQuitMessage(7);
        return 0;
    default: break;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

void timerProc(HWND, UINT, UINT_PTR, DWORD) {
    say(GetCurrentThreadId() == g_mainThread ? "timerproc %llu" : "timerproc %llu elsewhere", GetTickCount());
}

int failed(const char* call) {
    std::printf("failed %s %u\n", call, static_cast<unsigned>(GetLastError()));
    std::fflush(stdout);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::u16string title = u"Peer";
    long timer = 0, timerproc = 0, keybd = 0;
    bool show = true, quiet = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--title") title.assign(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]));
        else if (a == "--timer") timer = std::atol(argv[i + 1]);
        else if (a == "--timerproc") timerproc = std::atol(argv[i + 1]);
        else if (a == "--keybd") keybd = std::atol(argv[i + 1]);
        else if (a == "--no-show") show = false;
        else if (a == "--quiet") quiet = true;
        else if (a == "--register") {
            const std::string n = argv[i + 1];
            const std::u16string name(n.begin(), n.end());
            g_registered = RegisterWindowMessageW(name.c_str());
        }
    }
    g_mainThread = GetCurrentThreadId();
    WNDCLASSW c{};
    c.lpfnWndProc = proc;
    c.lpszClassName = u"NXLMAIN";
    if (RegisterClassW(&c) == 0) return failed("RegisterClassW");
    c.lpszClassName = u"PeerMain";
    RegisterClassW(&c);
    HWND hidden = CreateWindowExW(0, u"NXLMAIN", u"", 0, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr,
                                  nullptr);
    HWND shown = show ? CreateWindowExW(0, u"PeerMain", title.c_str(), WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                        nullptr, nullptr)
                      : nullptr;
    if (hidden == nullptr || (show && shown == nullptr)) return failed("CreateWindowExW");
    if (timer > 0 && SetTimer(hidden, 1, static_cast<UINT>(timer), nullptr) == 0) return failed("SetTimer");
    if (timerproc > 0 && (g_threadTimer = SetTimer(nullptr, 0, static_cast<UINT>(timerproc), timerProc)) == 0)
        return failed("SetTimer");
    say("ready 0x%08llX 0x%08llX", reinterpret_cast<std::uintptr_t>(hidden), reinterpret_cast<std::uintptr_t>(shown));
    g_quiet = quiet;
    if (keybd > 0) {
        keybd_event(static_cast<BYTE>(keybd), 0, 0, 0);
        keybd_event(static_cast<BYTE>(keybd), 0, KEYEVENTF_KEYUP, 0);
        say("keybd");
    }
    MSG m{};
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    say("quit %llu", m.wParam);
    return static_cast<int>(m.wParam);
}
