// Dialogs and controls, part of ui_bench: the control gallery opened
// modally, painted and closed (target: under 5 ms); a list box filled with
// 1000 rows by LB_ADDSTRING (under 5 ms); 200 characters typed into an
// edit through the key path, each repainted before the next (under 50 ms).
#include "bench_main.h"

#include "gallery.h"
#include "wingallery_ids.h"

#include "tvr/platform/controls.h"
#include "tvr/platform/dialog.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/module.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/testing/win_script.h"

#include <chrono>
#include <string>

namespace {

using DialogBenchClock = std::chrono::steady_clock;

double dialogBenchSeconds(DialogBenchClock::time_point a, DialogBenchClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Opened, painted (the script's step runs only once the loop has nothing
// left to do, the picture published) and ended from within its loop.
void BM_GalleryOpenPaintClose(benchmark::State& state) {
    tvr::win::testing::WinTestRoot root;
    HINSTANCE module = GetModuleHandleW(nullptr);
    for (auto _ : state) {
        tvr::win::testing::WinScript script;
        script.check([] { EndDialog(GetActiveWindow(), IDCANCEL); });
        INT_PTR result = 0;
        const auto start = DialogBenchClock::now();
        script.run([&] { result = tvr::gallery::runGallery(module, nullptr); });
        state.SetIterationTime(dialogBenchSeconds(start, DialogBenchClock::now()));
        if (result != IDCANCEL) state.SkipWithError("the gallery did not run");
    }
}
BENCHMARK(BM_GalleryOpenPaintClose)->UseManualTime()->Unit(benchmark::kMillisecond);

LRESULT dialogBenchHostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND dialogBenchHost() {
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = dialogBenchHostProc;
        c.lpszClassName = u"DialogBenchHost";
        return RegisterClassW(&c) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, u"DialogBenchHost", u"Bench", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                           nullptr);
}

void dialogBenchPump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

void BM_ListBoxAdd1000Rows(benchmark::State& state) {
    tvr::win::testing::WinTestRoot root;
    HWND host = dialogBenchHost();
    HWND list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS, 0, 0,
                                200, 200, host, nullptr, nullptr, nullptr);
    std::vector<std::u16string> rows;
    for (int i = 0; i < 1000; ++i) {
        std::u16string row = u"Row ";
        for (char c : std::to_string(i)) row += static_cast<char16_t>(c);
        rows.push_back(row);
    }
    dialogBenchPump();
    for (auto _ : state) {
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        const auto start = DialogBenchClock::now();
        for (const auto& row : rows) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
        state.SetIterationTime(dialogBenchSeconds(start, DialogBenchClock::now()));
    }
    if (SendMessageW(list, LB_GETCOUNT, 0, 0) != 1000) state.SkipWithError("the list box did not take 1000 rows");
    DestroyWindow(host);
}
BENCHMARK(BM_ListBoxAdd1000Rows)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each character goes the device's way (key down, TranslateMessage's
// WM_CHAR, the edit's own handling) and is painted before the next.
void BM_EditType200Characters(benchmark::State& state) {
    tvr::win::testing::WinTestRoot root;
    HWND host = dialogBenchHost();
    HWND edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL, 4, 4,
                                232, 200, host, nullptr, nullptr, nullptr);
    SendMessageW(edit, EM_LIMITTEXT, 0, 0);
    SetFocus(edit);
    dialogBenchPump();
    for (auto _ : state) {
        SetWindowTextW(edit, u"");
        dialogBenchPump();
        UpdateWindow(edit);
        const auto start = DialogBenchClock::now();
        for (int i = 0; i < 200; ++i) {
            tvr::win::testing::WinScript::type(i % 10 == 9 ? "Space" : "a");
            dialogBenchPump();
            UpdateWindow(edit);
        }
        state.SetIterationTime(dialogBenchSeconds(start, DialogBenchClock::now()));
    }
    if (GetWindowTextLengthW(edit) != 200) state.SkipWithError("not every character reached the edit");
    DestroyWindow(host);
}
BENCHMARK(BM_EditType200Characters)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
