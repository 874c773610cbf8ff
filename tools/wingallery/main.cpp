// wingallery: the control gallery of the windowing stand-in on the device
// screen of TVR_DEVICE_ROOT, the dialog of the root's screen profile. It
// runs until the dialog ends (OK, Cancel, Esc); with --shot it writes the
// screen as PNG once the gallery has painted and ends it.
#include "gallery.h"

#include "tvr/platform/keyboard.h"
#include "tvr/platform/module.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/window.h"
#include "tvr/win/png.h"
#include "usage.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kUsageText =
    "usage: wingallery [--shot FILE.png]\n"
    "  shows the control gallery of the device root's screen profile (TVR_DEVICE_ROOT)\n"
    "  until it is closed; --shot writes the screen once it has painted, then closes it\n";

constexpr int kBadUsage = 64;
constexpr DWORD kShotWaitMs = 10000;

// Waits for the gallery to show and go idle, writes the screen, ends it.
bool shoot(const std::string& path, std::atomic<HWND>& dialog, std::atomic<bool>& ended) {
    while (dialog.load() == nullptr && !ended) usleep(1000);
    // Still null only if the dialog call returned without WM_INITDIALOG having run.
    const HWND shown = dialog.load();
    if (shown == nullptr) {
        std::fprintf(stderr, "wingallery: the gallery did not show\n");
        return false;
    }
    // The handle is published before the controls are even filled, so the picture has to wait
    // until the dialog's thread is idle.
    bool ok = tvr::win::waitInputIdle(static_cast<DWORD>(getpid()), 0, 0, kShotWaitMs);
    // Stands for a timeout of the wait; a failing capture or write gets the same string to put its
    // own reason in.
    std::string error = "the gallery stayed busy";
    if (ok) {
        auto capture = tvr::win::captureScreen({}, &error);
        ok = capture.has_value();
        if (ok) {
            // Rows are packed at three bytes a pixel. This only points into the capture, which
            // must outlive the write.
            const tvr::win::Pixels pixels{capture->rgb.data(), capture->width, capture->height, capture->width * 3};
            ok = tvr::win::writePng(path, pixels, &error);
            if (ok) std::printf("%s %dx%d\n", path.c_str(), capture->width, capture->height);
        }
    }
    if (!ok) std::fprintf(stderr, "wingallery: %s\n", error.c_str());
    // Sent after a failure too, or the modal loop would go on and main would never reach the join.
    // Posting lets the dialog's own thread call EndDialog.
    PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
    return ok;
}

// Global because a dialog procedure has no context argument, and the dialog's parameter already
// carries the module.
std::atomic<HWND> shownDialog{nullptr};

INT_PTR watchedProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) shownDialog = dialog;
    return tvr::gallery::galleryProc(dialog, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        if (tvr::tools::isHelpOption(argv[i])) return tvr::tools::printHelp(kUsageText);
        // A --shot that is repeated or has no file after it falls through to the last branch and
        // ends with 64, while an unknown option ends with 2.
        if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc && shot.empty()) {
            shot = argv[++i];
        } else if (argv[i][0] == '-' && std::strcmp(argv[i], "--shot") != 0) {
            return tvr::tools::unknownOption(kUsageText, argv[i]);
        } else {
            std::fputs(kUsageText, stderr);
            return kBadUsage;
        }
    }
    std::thread shooter;
    std::atomic<bool> shotOk{true}, ended{false};
    // Started before the dialog, since DialogBoxParamW blocks until the dialog ends. The thread
    // uses main's locals by reference, so it must be joined before they go.
    if (!shot.empty()) shooter = std::thread([&] { shotOk = shoot(shot, shownDialog, ended); });
    const int id = tvr::gallery::galleryDialogFor(GetSystemMetrics(SM_CXSCREEN));
    HINSTANCE module = GetModuleHandleW(nullptr);
    // Does what runGallery does, but with watchedProc, so that the thread learns the window
    // handle.
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(id), nullptr, watchedProc, reinterpret_cast<LPARAM>(module));
    // Must come before the join: if the dialog was never created, this flag is what ends the
    // thread's first wait.
    ended = true;
    if (shooter.joinable()) shooter.join();
    if (result < 0) {
        std::fprintf(stderr, "wingallery: the gallery dialog could not be shown (error %u)\n", GetLastError());
        return 1;
    }
    // Read after the join, so the thread's verdict is final; without --shot it keeps its initial
    // true.
    return shotOk ? 0 : 1;
}
