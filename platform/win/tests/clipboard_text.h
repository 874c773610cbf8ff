// The clipboard's text for the tests: put there and read back through the
// device's calls.
#pragma once

#include "tvr/platform/clipboard.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tvr::win::testing {

// A CF_UNICODETEXT block of the text and its terminator.
inline HGLOBAL textBlock(const std::u16string& text) {
    HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    std::memcpy(GlobalLock(m), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    GlobalUnlock(m);
    return m;
}

inline bool putClipboardText(const std::u16string& text) {
    if (!OpenClipboard(nullptr)) return false;
    const bool ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, textBlock(text)) != nullptr;
    return CloseClipboard() && ok;
}

// The clipboard's text, "none ERROR" when it holds none, "not open" when
// it cannot be opened.
inline std::u16string clipboardText() {
    if (!OpenClipboard(nullptr)) return u"not open";
    std::u16string out;
    if (HANDLE m = GetClipboardData(CF_UNICODETEXT)) {
        const auto* p = static_cast<const char16_t*>(GlobalLock(m));
        out.assign(p, std::find(p, p + GlobalSize(m) / sizeof(char16_t), u'\0'));
        GlobalUnlock(m);
    } else {
        const std::string e = "none " + std::to_string(GetLastError());
        out.assign(e.begin(), e.end());
    }
    CloseClipboard();
    return out;
}

}  // namespace tvr::win::testing
