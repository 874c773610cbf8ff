// The SCROLLBAR class.
#include "ctl_common.h"
#include "std_controls.h"
#include "win_internal.h"

namespace tvr::win::detail {
namespace {

LRESULT scrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void registerScrollBarClass() {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = scrollBarProc;
    wc.lpszClassName = u"SCROLLBAR";
    RegisterClassW(&wc);
}

}  // namespace tvr::win::detail
