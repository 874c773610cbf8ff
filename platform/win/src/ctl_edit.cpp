// The EDIT control (tvr/platform/edit.h).
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/edit.h"

namespace tvr::win::detail {

namespace {

LRESULT CALLBACK_editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void registerEditClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CALLBACK_editProc;
    wc.lpszClassName = u"EDIT";
    RegisterClassW(&wc);
}

}  // namespace tvr::win::detail
