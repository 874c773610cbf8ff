// What the standard controls share: their parent's colours and notices,
// their font, and per-window state that the dump can read from another
// thread.
#pragma once

#include "tvr/platform/controls.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/window.h"
#include "win_internal.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tvr::win::detail::ctl {

// The state of each window of one control class, found by handle. The
// control's own thread makes and changes it; the dump reads it from any
// thread, so each state carries a mutex of its own (never held while a
// message is sent).
template <class State>
class Registry {
public:
    std::shared_ptr<State> make(HWND window) {
        auto s = std::make_shared<State>();
        std::lock_guard lock(mutex_);
        states_[window] = s;
        return s;
    }
    std::shared_ptr<State> get(HWND window) {
        std::lock_guard lock(mutex_);
        const auto it = states_.find(window);
        return it != states_.end() ? it->second : nullptr;
    }
    void drop(HWND window) {
        std::lock_guard lock(mutex_);
        states_.erase(window);
    }

private:
    std::mutex mutex_;
    std::unordered_map<HWND, std::shared_ptr<State>> states_;
};

inline HBRUSH sysBrush(int index) { return GetSysColorBrush(index); }

// The control's colours for painting: the defaults (text and background
// system colours) set on the DC, then the parent asked with `message`
// (WM_CTLCOLORSTATIC, ...); its brush, or the background colour's when
// the parent answers 0.
HBRUSH controlBrush(HWND control, HDC dc, UINT message, int background, int text);
// WM_COMMAND to the parent: the control's id and the notice.
void notifyParent(HWND control, WORD code);
// The font given by WM_SETFONT, or the system font.
HGDIOBJ fontOf(HWND control);
DWORD styleOf(HWND control);
RECT clientOf(HWND control);
// The window text.
std::u16string textOf(HWND control);
// WM_SETTEXT, WM_SETFONT (lParam TRUE) and WM_ENABLE as DefWindowProcW
// does them, then the control painted again; false for other messages.
bool repaintOnChange(HWND control, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Registers a control class and its part of the dump.
void registerControlClass(const char16_t* name, WNDPROC procedure, UINT classStyle, int windowExtra, ClassState state);

}  // namespace tvr::win::detail::ctl
