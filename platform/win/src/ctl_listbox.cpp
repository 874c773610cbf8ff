// The LISTBOX class.
#include "ctl_common.h"
#include "std_controls.h"
#include "win_internal.h"

namespace tvr::win::detail {
namespace {

LRESULT listBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void registerListBoxClass() {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = listBoxProc;
    wc.lpszClassName = u"LISTBOX";
    RegisterClassW(&wc);
}

}  // namespace tvr::win::detail
