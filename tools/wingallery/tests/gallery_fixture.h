// The gallery run in the test's own process on a device root of the given
// screen, fed by a WinScript: steps run whenever its modal loop (or a
// message box's above it) waits.
#pragma once

#include "gallery.h"
#include "wingallery_ids.h"

#include "tvr/platform/dialog.h"
#include "tvr/platform/module.h"
#include "tvr/platform/testing/win_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvr::gallery::testing {

inline std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The gallery dialog while the script runs (the active window's owner
// chain up to the gallery).
inline HWND galleryWindow() {
    HWND w = GetActiveWindow();
    while (w != nullptr && GetDlgItem(w, IDC_LIST) == nullptr) w = GetWindow(w, GW_OWNER);
    return w;
}

inline std::u16string statusText() {
    char16_t text[64] = {};
    GetDlgItemTextW(galleryWindow(), IDC_STATUS, text, 64);
    return text;
}

inline int focusId() { return GetDlgCtrlID(GetFocus()); }

// Puts the focus on a control of the gallery as the dialog manager does.
inline void focusControl(int id) {
    HWND g = galleryWindow();
    SendMessageW(g, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(g, id)), TRUE);
}

inline INT_PTR runGalleryWith(win::testing::WinScript& script) {
    INT_PTR result = -99;
    script.run([&] { result = runGallery(GetModuleHandleW(nullptr), nullptr); });
    EXPECT_TRUE(script.failures().empty()) << joinedLines(script.failures());
    return result;
}

}  // namespace tvr::gallery::testing
