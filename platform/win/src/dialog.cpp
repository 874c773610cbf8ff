// Dialogs: templates to windows, dialog units, the dialog class and its
// default procedure, modal loops, the dialog keyboard and the item calls.
#include "tvr/platform/dialog.h"

#include "dialog_template.h"
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace tvr::win::detail;

// wParam of the WM_NULL that settle posts; lParam points at its flag.
constexpr WPARAM kBarrier = 0x5E771E;
// What a template walked without a size given may take at most.
constexpr std::size_t kUnboundedCap = std::size_t{1} << 30;

// An edit's selection message (the edit header owns its name) and the
// notice of a click.
constexpr UINT kEmSetSel = 0x00B1;
constexpr WORD kBnClicked = 0;

// What the dialog manager keeps of a dialog beside its window.
struct DialogState {
    // Stays 0 for a template that came from memory, and the dump then prints 0 as the dialog's
    // name.
    int templateId = 0;              // the resource number (0: by name or from memory)
    std::u16string templateName;     // the resource name given as a string
    short cx = 0, cy = 0;            // the template's size in dialog units
    int baseX = 0, baseY = 0;        // dialog base units of its font
    // Handed to the dialog and to its items with WM_SETFONT, so it has to live until WM_NCDESTROY.
    // It is deleted there only when ownsFont is set, since the fallback is a stock object.
    HFONT font = nullptr;
    bool ownsFont = false;
    bool modal = false;
    // Set by EndDialog and read by runModal before it waits for a message. The window itself goes
    // later, when the loop has ended.
    bool ended = false;
    INT_PTR result = 0;
    WORD defId = 0;                  // DM_SETDEFID's (0: none set)
    HWND savedFocus = nullptr;       // the item that had the focus when it was deactivated
};

// Shared by all threads that run dialogs. Its mutex and the one of process() are taken one after
// the other here, never nested, and no message is sent under either; keep it so, because a window
// procedure may come straight back into these functions.
struct Dialogs {
    std::mutex mutex;
    std::map<HWND, DialogState> states;
    std::map<HWND, std::pair<DWORD, DWORD>> colours;  // SetControlColours
    std::vector<HWND> order;                          // modal dialogs up, oldest first
    bool firstDialogSeen = false;
};

// Made at first use and never deleted, so windows destroyed while the program's static objects go
// down still find it.
Dialogs& dialogsState() {
    static Dialogs* d = new Dialogs;
    return *d;
}

// Asks the window's own flag, not the states map. createFromTemplate sets the flag just before it
// adds the map entry, so a window can be a dialog here while withState still finds nothing for it.
bool isDialog(HWND window) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    return w != nullptr && w->dialog;
}

// Runs f under the lock, so f must not call withState again or send a message. For a window
// without an entry f does not run and the result is a value-initialised R: 0, null, false or a
// pair of zeros. Callers that must tell the two cases apart return true from f.
template <typename F>
auto withState(HWND dialog, F&& f) -> decltype(f(std::declval<DialogState&>())) {
    Dialogs& d = dialogsState();
    std::lock_guard lock(d.mutex);
    auto it = d.states.find(dialog);
    using R = decltype(f(std::declval<DialogState&>()));
    if (it == d.states.end()) return R{};
    return f(it->second);
}

// The dialog's items, first of the tab order first.
std::vector<HWND> itemsOf(HWND dialog) {
    // The result is a copy, so callers can send messages while they walk it. A handler may destroy
    // an item meanwhile, and its handle then stays in the copy.
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(dialog);
    return w != nullptr ? w->children : std::vector<HWND>{};
}

DWORD styleOf(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }

// An item the keyboard may move to: shown and enabled itself (the dialog
// may still be hidden).
bool usable(HWND item) {
    const DWORD style = styleOf(item);
    return (style & WS_VISIBLE) != 0 && (style & WS_DISABLED) == 0;
}

// The item of the dialog that holds the focus (a descendant of an item
// counts as its item), or null.
HWND focusItem(HWND dialog) {
    // For an edit inside a combo box of the dialog this gives the combo box, which is what the tab
    // and group walks need: they look only among the dialog's direct children.
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* d = find(dialog);
    if (d == nullptr) return nullptr;
    // The focus is read from the queue of the dialog's thread, so the answer does not depend on
    // the calling thread.
    Window* f = find(d->queue->focus);
    // The climb below relies on this ancestor test. Without it a focus in another window would
    // lead past the top of the parent chain to a null window.
    if (f == nullptr || f == d || !isAncestor(d, f)) return nullptr;
    while (f->parent != dialog) f = find(f->parent);
    return f->handle;
}

// The focus window of the dialog's thread when it lies inside the dialog.
HWND focusInside(HWND dialog) {
    // Gives the window with the focus itself, even deep inside an item, where focusItem gives the
    // item. Saving the focus and posting keys need this exact window.
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* d = find(dialog);
    if (d == nullptr) return nullptr;
    Window* f = find(d->queue->focus);
    return f != nullptr && f != d && isAncestor(d, f) ? f->handle : nullptr;
}

// With a message given, a control can answer for that one key, for example by claiming Enter only.
// This sends a message, so no lock may be held by the caller.
LRESULT dlgCode(HWND window, WPARAM key = 0, const MSG* message = nullptr) {
    return SendMessageW(window, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(message));
}

// Asked by message so that the dialog procedure can give its own answer. A reply of 0 has no
// DC_HASDEFID in its high word and means no default; the result is also null when no item has the
// id.
HWND defaultButton(HWND dialog) {
    const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    return HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? GetDlgItem(dialog, LOWORD(def)) : nullptr;
}

// The button DM_SETDEFID (or the template) made the default, or null.
HWND chosenDefault(HWND dialog) {
    // Reads only the recorded id. defaultButton may instead find a button that merely shows the
    // default look because it has the focus, and focusItemOf could then not give the look back to
    // the right one.
    const WORD id = withState(dialog, [](DialogState& s) { return s.defId; });
    return id != 0 ? GetDlgItem(dialog, id) : nullptr;
}

// Focus to an item: an edit's text is selected; a push button that takes the
// focus shows as the default and gives the default look back when it loses it.
void focusItemOf(HWND dialog, HWND target) {
    if (target == nullptr || !IsWindow(target)) return;
    // Taken before any style changes, since BM_SETSTYLE below may change what a button answers.
    const LRESULT code = dlgCode(target);
    const bool pushButton = (code & (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON)) != 0;
    // With OK as the recorded default, a move to Cancel makes Cancel look like the default and OK
    // plain. A move on to an edit picks OK again. The recorded id is untouched by this, only the
    // look travels.
    HWND def = pushButton ? target : chosenDefault(dialog);
    for (HWND item : itemsOf(dialog))
        if (item != def && (dlgCode(item) & DLGC_DEFPUSHBUTTON) != 0) SendMessageW(item, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (def != nullptr && (dlgCode(def) & DLGC_UNDEFPUSHBUTTON) != 0) SendMessageW(def, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    // 0 and -1 select the whole text, so typing replaces it.
    if ((code & DLGC_HASSETSEL) != 0) SendMessageW(target, kEmSetSel, 0, -1);
    SetFocus(target);
    // Stored here too, so that restoreFocus has an item to return to before the dialog was ever
    // deactivated. If the focus messages destroyed the dialog, withState finds no entry and
    // nothing is written.
    withState(dialog, [&](DialogState& s) {
        s.savedFocus = target;
        return 0;
    });
}

// The focus back where it was when the dialog was deactivated, else on its
// first tab stop, else on the dialog.
void restoreFocus(HWND dialog) {
    // WM_ACTIVATE and WM_SETFOCUS both lead here. A focus already inside the dialog must stay, or
    // the second message would move it and select an edit's text anew.
    if (focusInside(dialog) != nullptr) return;
    HWND saved = withState(dialog, [](DialogState& s) { return s.savedFocus; });
    // The saved item may have been destroyed, hidden or disabled while the dialog was inactive.
    if (saved == nullptr || !IsWindow(saved) || !usable(saved)) saved = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (saved != nullptr) focusItemOf(dialog, saved);
    else SetFocus(dialog);
}

// Leaves the old value alone when the focus is outside the dialog or on the dialog itself, so a
// hide that follows a deactivation does not wipe what the deactivation saved.
void saveFocus(HWND dialog) {
    if (HWND f = focusInside(dialog))
        withState(dialog, [&](DialogState& s) {
            s.savedFocus = f;
            return 0;
        });
}

// Messages whose dialog-procedure answer is the result itself rather than
// DWL_MSGRESULT.
bool answersDirectly(UINT message) {
    // The range holds the WM_CTLCOLOR messages, where the procedure returns a brush. DefDlgProcW
    // clears DWL_MSGRESULT before each call, so reading that slot for these messages would turn
    // the brush into 0.
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_INITDIALOG ||
           message == 0x002E /* WM_VKEYTOITEM */ || message == 0x002F /* WM_CHARTOITEM */ ||
           message == 0x0037 /* WM_QUERYDRAGICON */ || message == 0x0039 /* WM_COMPAREITEM */;
}

// Reached when the dialog procedure returned 0 or when there is none. The focus and default-button
// messages sent by the keyboard code end up here unless the procedure takes them.
LRESULT dialogDefaults(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case DM_GETDEFID: {
        const WORD id = withState(dialog, [](DialogState& s) { return s.defId; });
        // A recorded id wins even when no item has it. Only without one are the items searched for
        // a button that shows the default look.
        if (id != 0) return MAKELPARAM(id, DC_HASDEFID);
        for (HWND item : itemsOf(dialog))
            if ((dlgCode(item) & DLGC_DEFPUSHBUTTON) != 0)
                return MAKELPARAM(static_cast<WORD>(GetDlgCtrlID(item)), DC_HASDEFID);
        return 0;
    }
    case DM_SETDEFID: {
        // Has to come before the new id is stored, because DM_GETDEFID would answer with the new
        // one and the old button would keep its default look.
        HWND old = defaultButton(dialog);
        HWND now = GetDlgItem(dialog, static_cast<int>(wParam));
        // Only a control that reports itself as a push button is restyled, so an id that belongs
        // to an edit or a list gets no BM_SETSTYLE.
        if (old != nullptr && old != now && (dlgCode(old) & DLGC_DEFPUSHBUTTON) != 0)
            SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (now != nullptr && (dlgCode(now) & DLGC_UNDEFPUSHBUTTON) != 0)
            SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        withState(dialog, [&](DialogState& s) {
            // Stored whether or not such an item exists. An id of 0 clears the choice, since 0
            // stands for none set, and DM_GETDEFID goes back to searching the items.
            s.defId = static_cast<WORD>(wParam);
            return 0;
        });
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        // A nonzero lParam makes wParam the target's handle; otherwise wParam is the direction,
        // nonzero for backwards. With no item focused the walk starts from the end of the list it
        // enters by.
        HWND target = lParam != 0 ? reinterpret_cast<HWND>(wParam)
                                  : GetNextDlgTabItem(dialog, focusItem(dialog), wParam != 0 ? TRUE : FALSE);
        focusItemOf(dialog, target);
        return 0;
    }
    case WM_CTLCOLORDLG: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // The colours are set on the caller's DC as well as returning the brush, so text drawn on
        // it afterwards matches the background.
        SetTextColor(dc, GetSysColor(COLOR_STATICTEXT));
        SetBkColor(dc, GetSysColor(COLOR_STATIC));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_STATIC));
    }
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Sent to the dialog instead of using the system brush at once, so a procedure that
        // answers WM_CTLCOLORDLG decides the background.
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
        if (brush == nullptr) brush = GetSysColorBrush(COLOR_STATIC);
        RECT r{};
        GetClientRect(dialog, &r);
        FillRect(dc, &r, brush);
        return 1;
    }
    case WM_CLOSE: {
        // Closing is only a request: it becomes a click on the cancel item, and the dialog
        // procedure decides what to do. Without such an item the command still goes out with a
        // null control; with a disabled one nothing happens.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel == nullptr || IsWindowEnabled(cancel))
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, kBnClicked), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) saveFocus(dialog);
        else restoreFocus(dialog);
        return 0;
    case WM_SETFOCUS: restoreFocus(dialog); return 0;
    case WM_SHOWWINDOW:
        // Saved before the default handling, while the focus is still on the item.
        if (wParam == FALSE) saveFocus(dialog);
        return DefWindowProcW(dialog, message, wParam, lParam);
    case WM_NCDESTROY: {
        HFONT font = nullptr;
        // The colours of items gone with it (its items are destroyed first).
        std::vector<HWND> coloured;
        {
            // The handles are copied first so that IsWindow is called without this lock. The sweep
            // takes the whole colour map, so entries of dead controls from other windows go as
            // well.
            Dialogs& d = dialogsState();
            std::lock_guard lock(d.mutex);
            for (const auto& entry : d.colours) coloured.push_back(entry.first);
        }
        std::erase_if(coloured, [](HWND w) { return IsWindow(w) != FALSE; });
        {
            Dialogs& d = dialogsState();
            std::lock_guard lock(d.mutex);
            auto it = d.states.find(dialog);
            if (it != d.states.end()) {
                // A font that is not owned is the stock SYSTEM_FONT and is left alone.
                if (it->second.ownsFont) font = it->second.font;
                d.states.erase(it);
            }
            // A dialog destroyed without EndDialog is still in the list here. runModal erases it
            // again later, which does nothing when it is already gone.
            std::erase(d.order, dialog);
            for (HWND w : coloured) d.colours.erase(w);
        }
        // Done after the lock is released and after the items are destroyed, so no control still
        // draws with the font.
        if (font != nullptr) DeleteObject(font);
        return DefWindowProcW(dialog, message, wParam, lParam);
    }
    default: return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

// Goes through the public DefDlgProcW, so the built-in class and a template's own class take the
// same path.
LRESULT dialogClassProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefDlgProcW(dialog, message, wParam, lParam);
}

std::string utf8(const std::u16string& s) { return tvr::str::toUtf8(s); }

// Base units of a font on the screen: the average width of the 52 letters
// (rounded) and the height.
std::pair<int, int> baseUnitsOf(HFONT font) {
    static constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    HDC dc = GetDC(nullptr);
    // With base units of 4 by 8 a dialog unit is exactly one pixel, because scale divides by the
    // same 4 and 8.
    if (dc == nullptr) return {4, 8};
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    TEXTMETRICW tm{};
    const bool ok = GetTextExtentPoint32W(dc, kLetters, 52, &size) != FALSE && GetTextMetricsW(dc, &tm) != FALSE;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (!ok) return {4, 8};
    // Dividing by 26 and then halving with 1 added rounds the 52-letter average to the nearest
    // pixel. 338 pixels give 13, then 14 / 2 = 7 for a true average of 6.5. The floor of 1 matters
    // to MapDialogRect, which takes 0 to mean that there is no dialog.
    return {std::max<int>(1, static_cast<int>((size.cx / 26 + 1) / 2)), std::max<int>(1, static_cast<int>(tm.tmHeight))};
}

int scale(int v, int base, int per) {
    // The product is formed in 64 bits so it cannot overflow. For v = 3, base = 6, per = 4 it is
    // 18, and (18 + 2) / 4 gives 5 for 4.5; for v = -3 the same sum on the positive value gives
    // -5.
    const long long r = static_cast<long long>(v) * base;
    // Rounded as MulDiv does, away from zero at the half.
    return static_cast<int>(r >= 0 ? (r + per / 2) / per : -((-r + per / 2) / per));
}

// The template's font: its face and point size at the screen's pixels per inch.
HFONT templateFont(const tvr::win::dlg::DialogTemplateData& t, bool* owned) {
    *owned = false;
    if (!t.hasFont) return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    HDC dc = GetDC(nullptr);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc != nullptr) ReleaseDC(nullptr, dc);
    LOGFONTW lf{};
    // A negative height asks for the character height without the internal leading. 8 points at 96
    // pixels per inch give (768 + 36) / 72 = 11, so lfHeight is -11.
    lf.lfHeight = -scale(t.pointSize, dpi > 0 ? dpi : 96, 72);
    lf.lfWeight = t.weight != 0 ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic != 0 ? 1 : 0;
    lf.lfCharSet = t.charset;
    // One place is kept for the terminating zero that the empty LOGFONTW already holds; a longer
    // face name is cut.
    const std::size_t n = std::min<std::size_t>(t.face.size(), std::size(lf.lfFaceName) - 1);
    std::copy_n(t.face.begin(), n, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    // The caller must not delete this one, hence owned stays false.
    if (font == nullptr) return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    *owned = true;
    return font;
}

// A class named by number as "#n".
std::u16string nameText(const tvr::win::dlg::NameOrId& n) {
    return n.isId ? u"#" + tvr::str::fromUtf8(std::to_string(n.id)) : n.name;
}

// An item's text; a resource id (a static's bitmap or icon) as 0xFFFF and
// the id, as the control reads it at its creation.
std::u16string itemText(const tvr::win::dlg::NameOrId& n) {
    // staticProc's WM_CREATE reads this pair back: a bitmap id of 101 arrives as 0xFFFF followed
    // by 101, and the second unit goes into the window's extra slot.
    if (n.isId) return std::u16string{char16_t{0xFFFF}, static_cast<char16_t>(n.id)};
    return n.name;
}

// How the template was found, carried along only to be kept in DialogState. Both fields stay at
// their defaults for a template from memory.
struct Origin {
    int templateId = 0;
    std::u16string templateName;
};

// A template in memory, parsed; nullopt with the last error set.
std::optional<tvr::win::dlg::DialogTemplateData> parseInMemory(const void* bytes, std::size_t size) {
    if (bytes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto parsed = tvr::win::dlg::parseDialogTemplate(bytes, size, nullptr);
    if (!parsed) SetLastError(ERROR_INVALID_DATA);
    return parsed;
}

// A template of the module's resources, parsed; nullopt with the last
// error set (the resource lookup's, or ERROR_INVALID_DATA).
std::optional<tvr::win::dlg::DialogTemplateData> parseResource(HINSTANCE instance, LPCWSTR name, Origin* origin) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    // A resource number travels inside the pointer value, so this test has to come before the name
    // is read as a string.
    if (IS_INTRESOURCE(name)) origin->templateId = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    else origin->templateName = name;
    // Cleared so that the check below can tell a failed lookup, which sets its own error, from a
    // resource that was found but could not be parsed.
    SetLastError(0);
    auto parsed = tvr::win::dlg::loadDialogTemplate(static_cast<HMODULE>(instance), name, nullptr);
    if (!parsed && GetLastError() == 0) SetLastError(ERROR_INVALID_DATA);
    return parsed;
}

// The whole of making a dialog from its template; null with the last error set.
HWND createFromTemplate(HINSTANCE instance, const std::optional<tvr::win::dlg::DialogTemplateData>& parsed,
                        HWND owner, DLGPROC procedure, LPARAM param, bool modal, const Origin& origin) {
    // The parse step has already set the last error, which the caller can still read.
    if (!parsed) return nullptr;
    const tvr::win::dlg::DialogTemplateData& t = *parsed;
    // The item classes must be registered before the first item is created.
    ensureStandardControls();
    if (!t.cls.empty() && !t.cls.isId) {
        // A dialog of a class of its own (registered over DefDlgProcW).
        WNDCLASSW wc{};
        // Tested before the font is made, so this way out has nothing to free.
        if (GetClassInfoW(instance, nameText(t.cls).c_str(), &wc) == FALSE) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
    }
    bool owned = false;
    HFONT font = templateFont(t, &owned);
    const auto [baseX, baseY] = baseUnitsOf(font);

    // The dialog stays hidden until its items exist and WM_INITDIALOG has run; the template's own
    // flag is looked at again at the end.
    DWORD style = t.style & ~WS_VISIBLE;
    DWORD exStyle = t.exStyle;
    if ((style & DS_MODALFRAME) != 0) exStyle |= WS_EX_DLGMODALFRAME;
    HWND parent = owner;
    if ((style & WS_CHILD) == 0) {
        style |= WS_POPUP;
        // A pop-up's owner is a top-level window.
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Only the window's owner is raised to the top level. The position below is still counted
        // from the client area of the window the caller passed.
        if (Window* o = find(owner)) parent = topLevelOf(o)->handle;
    } else if (owner == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // No window exists yet to take over the font, so it is freed here.
        if (owned) DeleteObject(font);
        return nullptr;
    }
    // Widths count quarters of the base width, heights eighths of the base height. With a base of
    // 6 by 13, a size of 200 by 100 becomes 300 by 163 pixels (162.5 rounded up).
    const int width = scale(t.cx, baseX, 4), height = scale(t.cy, baseY, 8);
    int x = scale(t.x, baseX, 4), y = scale(t.y, baseY, 8);
    // A child's position is already relative to its parent, and DS_ABSALIGN means screen
    // coordinates, so neither is moved.
    if ((style & WS_CHILD) == 0 && (style & DS_ABSALIGN) == 0 && owner != nullptr) {
        POINT o{0, 0};
        ClientToScreen(owner, &o);
        x += o.x;
        y += o.y;
    }
    const std::u16string clsName = t.cls.empty() ? std::u16string(WC_DIALOG) : nameText(t.cls);
    // The size passed here is the client size. The window is enlarged further down, once its real
    // frame can be measured.
    HWND dialog = CreateWindowExW(exStyle, clsName.c_str(), t.caption.c_str(), style, x, y, width, height, parent,
                                  nullptr, instance, nullptr);
    if (dialog == nullptr) {
        if (owned) DeleteObject(font);
        return nullptr;
    }
    {
        // A class of the template's own is a dialog too (DWL_ slots).
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Without the flag DefDlgProcW would treat a window of the template's own class as a plain
        // window and never call the dialog procedure.
        if (Window* w = find(dialog)) w->dialog = true;
    }
    {
        Dialogs& d = dialogsState();
        std::lock_guard lock(d.mutex);
        // From here on the font belongs to the dialog's state and WM_NCDESTROY frees it. The
        // failure paths below therefore destroy the window, or find it gone, and must not delete
        // the font themselves. The base units must be in place before the procedure can call
        // MapDialogRect.
        DialogState& s = d.states[dialog];
        s.templateId = origin.templateId;
        s.templateName = origin.templateName;
        s.cx = t.cx;
        s.cy = t.cy;
        s.baseX = baseX;
        s.baseY = baseY;
        s.font = font;
        s.ownsFont = owned;
        s.modal = modal;
    }
    // The client area the template asks for, the frame around it.
    RECT outer{}, client{};
    GetWindowRect(dialog, &outer);
    GetClientRect(dialog, &client);
    // The client rectangle starts at 0,0, so its right and bottom are its width and height. An
    // outer width of 306 with a client width of 300 gives a frame of 6.
    const int frameW = (outer.right - outer.left) - client.right, frameH = (outer.bottom - outer.top) - client.bottom;
    if ((style & (DS_CENTER | DS_CENTERMOUSE)) != 0 && (style & WS_CHILD) == 0) {
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        // Centred in the work area, not over the owner. The limits below keep the top left corner,
        // and with it the caption, inside the work area when the dialog is larger than that area.
        x = work.left + ((work.right - work.left) - (width + frameW)) / 2;
        y = work.top + ((work.bottom - work.top) - (height + frameH)) / 2;
        x = std::max<int>(x, work.left);
        y = std::max<int>(y, work.top);
    }
    MoveWindow(dialog, x, y, width + frameW, height + frameH, FALSE);
    // Set only after the window has its final size, so the dialog procedure does not see the
    // creation and sizing messages. WM_SETFONT is the first message sent to it from here.
    SetWindowLongPtrW(dialog, DWL_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const auto& item : t.items) {
        std::u16string cls;
        if (item.cls.isId) cls = std::u16string(tvr::win::dlg::atomClassName(item.cls.id));
        else cls = item.cls.name;
        HWND w = nullptr;
        // An item whose class name came out empty is not attempted and goes straight to the
        // failure branch below.
        if (!cls.empty()) {
            const std::u16string text = itemText(item.text);
            // Points into the parsed template, which lives only as long as this call's caller
            // keeps it. A control that needs the data later has to copy it in WM_CREATE.
            void* create = item.creationData.empty() ? nullptr : const_cast<std::uint8_t*>(item.creationData.data());
            // The template cannot make an item a pop-up: an item must be a child, or the dialog
            // would not list it among its items.
            w = CreateWindowExW(item.exStyle, cls.c_str(), text.c_str(), (item.style | WS_CHILD) & ~WS_POPUP,
                                scale(item.x, baseX, 4), scale(item.y, baseY, 8), scale(item.cx, baseX, 4),
                                scale(item.cy, baseY, 8), dialog,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(item.id)), instance, create);
        }
        if (w == nullptr) {
            if (cls.empty()) SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            // With this style a failed item is left out and the dialog is made without it.
            if ((t.style & DS_NOFAILCREATE) != 0) continue;
            // Read before DestroyWindow, which may overwrite it. Destroying the dialog also
            // removes its state, its font and the items made so far.
            const DWORD error = GetLastError();
            DestroyWindow(dialog);
            SetLastError(error != 0 ? error : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Tab order is template order: each item goes below the ones before.
        SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // Asked of the control, not read from its style. When several items report the default
        // look, the last one in the template is recorded.
        if ((dlgCode(w) & DLGC_DEFPUSHBUTTON) != 0)
            withState(dialog, [&](DialogState& s) {
                s.defId = static_cast<WORD>(item.id);
                return 0;
            });
        // The messages sent while an item is made can reach the dialog procedure, and that may
        // destroy the dialog.
        if (!IsWindow(dialog)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // Only the item's own style counts as usable, so this works while the dialog is still hidden.
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    // The procedure's answer comes back unchanged, since answersDirectly includes this message.
    const LRESULT focusIt = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (focusIt != 0) {
        // Looked up again because WM_INITDIALOG may have hidden, disabled or added items. An
        // answer of 0 means the procedure placed the focus itself, and it is then left alone.
        first = GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (first != nullptr) focusItemOf(dialog, first);
    }
    // The procedure may already have shown the dialog. A modal one without WS_VISIBLE is shown by
    // runModal.
    if ((t.style & WS_VISIBLE) != 0 && !IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
    if ((t.style & DS_SETFOREGROUND) != 0) SetForegroundWindow(dialog);
    return dialog;
}

// Writes the dump where TVR_WIN_DUMP names a file (for another process to
// read), after each message the dialog handled.
void publishDump(HWND dialog) {
    // Without the variable this costs one lookup per message and writes nothing.
    const char* path = std::getenv("TVR_WIN_DUMP");
    if (path == nullptr || *path == 0) return;
    const std::string text = tvr::win::dumpWindowTree(dialog);
    const std::string tmp = std::string(path) + ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename. A reader that
        // opens the path finds a whole dump, not one half written.
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    std::rename(tmp.c_str(), path);
}

// The owner's top-level window and the focus of its thread, taken before
// the dialog is made (its WM_INITDIALOG may move the focus).
struct OwnerState {
    HWND top = nullptr;
    HWND focus = nullptr;
};

// Both fields stay null without an owner, and runModal then disables nothing and gives back no
// focus.
OwnerState ownerStateOf(HWND owner) {
    OwnerState o;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (Window* w = find(owner)) {
        o.top = topLevelOf(w)->handle;
        o.focus = w->queue->focus;
    }
    return o;
}

INT_PTR runModal(HWND dialog, const OwnerState& owner) {
    const HWND ownerTop = owner.top, ownerFocus = owner.focus;
    // EnableWindow returns nonzero when the window was disabled before. The flag is therefore true
    // only when this call did the disabling, and a dialog opened over an already disabled owner
    // does not enable it on the way out.
    const bool disabled = ownerTop != nullptr && IsWindowEnabled(ownerTop) && EnableWindow(ownerTop, FALSE) == FALSE;
    bool first = false;
    {
        Dialogs& d = dialogsState();
        std::lock_guard lock(d.mutex);
        d.order.push_back(dialog);
        // True once per process, so the scripted keys go to the first modal dialog and to no later
        // one.
        first = !d.firstDialogSeen;
        d.firstDialogSeen = true;
    }
    auto queue = myQueue();
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        queue->modal.push_back(dialog);
    }
    // EndDialog may have been called in WM_INITDIALOG. The dialog is then not shown, and the loop
    // below ends before it waits for a message.
    if (!IsWindowVisible(dialog) && !withState(dialog, [](DialogState& s) { return s.ended; }))
        ShowWindow(dialog, SW_SHOWNORMAL);
    if (first)
        for (WPARAM key : tvr::win::scriptedKeys()) tvr::win::sendKey(dialog, key);
    // Written once before the loop, so a reader has the opening state even when no message comes.
    publishDump(dialog);
    INT_PTR result = 0;
    MSG m{};
    for (;;) {
        bool ended = false;
        // Tested before each wait, so an EndDialog made during the last message ends the loop at
        // once. One from another thread is noticed because it posts a WM_NULL that ends the wait.
        // A dialog destroyed without EndDialog has no entry any more, and the result stays 0.
        const bool known = withState(dialog, [&](DialogState& s) {
            ended = s.ended;
            result = s.result;
            return true;
        });
        if (!known || ended) break;
        // No window filter: the thread's other windows get their messages through this loop too
        // while the dialog is up.
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            // For the loops around this one.
            PostQuitMessage(static_cast<int>(m.wParam));
            result = 0;
            break;
        }
        if (got < 0) {
            result = -1;
            break;
        }
        // FALSE means the message belongs to a window outside the dialog, which still has to be
        // dispatched here.
        if (!IsDialogMessageW(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        publishDump(dialog);
    }
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Removed by value, not from the end, because the lists need not end with this dialog when
        // another one is still up.
        std::erase(queue->modal, dialog);
    }
    {
        Dialogs& d = dialogsState();
        std::lock_guard lock(d.mutex);
        std::erase(d.order, dialog);
    }
    // The order matters: hide, enable the owner, bring it to the front, and only then destroy. If
    // the dialog went while the owner was still disabled, the activation would pass to some other
    // window.
    if (IsWindow(dialog)) ShowWindow(dialog, SW_HIDE);
    if (disabled && IsWindow(ownerTop)) {
        EnableWindow(ownerTop, TRUE);
        SetForegroundWindow(ownerTop);
    }
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (ownerFocus != nullptr && IsWindow(ownerFocus))
        runOnThreadOf(ownerFocus, [ownerFocus] {
            if (IsWindow(ownerFocus) && IsWindowEnabled(ownerFocus)) SetFocus(ownerFocus);
        });
    return result;
}

INT_PTR modalFrom(HINSTANCE instance, const std::optional<tvr::win::dlg::DialogTemplateData>& parsed, HWND owner,
                  DLGPROC procedure, LPARAM param, const Origin& origin) {
    // A template that failed to parse and a dialog that could not be created both give -1 before
    // the owner is disabled.
    if (!parsed) return -1;
    // Has to come before the creation, during which the focus may already move into the dialog.
    const OwnerState before = ownerStateOf(owner);
    HWND dialog = createFromTemplate(instance, parsed, owner, procedure, param, true, origin);
    if (dialog == nullptr) return -1;
    return runModal(dialog, before);
}

// A dialog's or item's line of the dump, as the template dialogs have
// always shown it; empty for another window.
std::string legacyLine(HWND window) {
    Dialogs& d = dialogsState();
    // snprintf cuts a longer dialog line at this size, for instance one with a long caption. An
    // item's text is appended to a stream below and is not cut.
    char line[200];
    DialogState state;
    bool dialog = false;
    // Text and background as printed for a control that SetControlColours was never called for.
    std::pair<DWORD, DWORD> colours{0x000000, 0xFFFFFF};
    {
        std::lock_guard lock(d.mutex);
        // The two states are copied out under one lock after the other, and the text is built with
        // neither held.
        if (auto it = d.states.find(window); it != d.states.end()) {
            state = it->second;
            dialog = true;
        }
        if (auto it = d.colours.find(window); it != d.colours.end()) colours = it->second;
    }
    RECT r{};
    bool visible = false;
    DWORD style = 0;
    HWND parent = nullptr;
    std::u16string text, cls;
    WPARAM font = 0;
    LONG_PTR id = 0;
    int showCommand = 0;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return {};
        r = w->rect;
        visible = (w->style & WS_VISIBLE) != 0;
        style = w->style;
        parent = w->child() ? w->parent : nullptr;
        text = w->text;
        cls = w->cls->name;
        font = w->font;
        id = w->id;
        showCommand = w->showCommand;
        // Windows that are neither a dialog nor a direct child of one have no line here.
        if (!dialog && (parent == nullptr || find(parent) == nullptr || !find(parent)->dialog)) return {};
    }
    if (dialog) {
        std::string name = state.templateName.empty() ? std::to_string(state.templateId) : utf8(state.templateName);
        std::snprintf(line, sizeof line, "dialog %s \"%s\" size %dx%d show %d cursor %s", name.c_str(),
                      utf8(text).c_str(), state.cx, state.cy, showCommand, WaitCursorShown() ? "wait" : "arrow");
        return line;
    }
    std::string kind = utf8(cls);
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An SS_BITMAP static shows as its own kind, so its line starts for example with "5 bitmap
    // (10,10,32,32) shown". The last two numbers in the brackets are width and height.
    if (kind == "static" && (style & SS_TYPEMASK) == SS_BITMAP) kind = "bitmap";
    const bool focused = focusInside(parent) == window;
    std::snprintf(line, sizeof line, "%ld %s (%d,%d,%d,%d) %s%s colours %06X/%06X", static_cast<long>(id),
                  kind.c_str(), static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                  static_cast<int>(r.bottom - r.top), visible ? "shown" : "hidden", focused ? " focus" : "",
                  static_cast<unsigned>(colours.first), static_cast<unsigned>(colours.second));
    std::ostringstream out;
    out << line;
    LOGFONTW lf{};
    // The font part is left out when no font was set or when its handle can no longer be read.
    if (font != 0 && GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf) != 0)
        out << " font \"" << utf8(lf.lfFaceName) << "\" " << lf.lfHeight << (lf.lfWeight >= FW_BOLD ? " bold" : "");
    out << " text \"" << utf8(text) << "\"";
    return out.str();
}

// The initialiser runs while the program's static objects are set up and hands legacyLine to the
// dump code. The value itself serves only to make that call happen.
const bool g_legacyLines = (setLegacyLines(legacyLine), true);

}  // namespace

// ---- The dialog class ----------------------------------------------------------

namespace tvr::win::detail {

void registerDialogClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = dialogClassProc;
    // Reserves the window slots DWL_MSGRESULT and DWL_DLGPROC that DefDlgProcW reads for each
    // message.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = WC_DIALOG;
    RegisterClassW(&wc);
}

}  // namespace tvr::win::detail

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Taken before the dialog procedure can see it, since lParam is a pointer only settle
    // understands. The wParam test keeps apart the plain WM_NULL that EndDialog posts.
    if (message == WM_NULL && wParam == kBarrier && lParam != 0) {
        reinterpret_cast<std::atomic<bool>*>(lParam)->store(true);
        return 0;
    }
    if (!isDialog(dialog)) return DefWindowProcW(dialog, message, wParam, lParam);
    auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWL_DLGPROC));
    if (procedure != nullptr) {
        // Cleared first, so a procedure that handles a message without setting a result returns 0
        // and not the answer to an earlier message.
        SetWindowLongPtrW(dialog, DWL_MSGRESULT, 0);
        const INT_PTR handled = procedure(dialog, message, wParam, lParam);
        // Nonzero means handled. WM_INITDIALOG is returned as it is even when 0, because there 0
        // means that the focus is to be left alone.
        if (handled != 0 || message == WM_INITDIALOG) {
            if (answersDirectly(message)) return handled;
            // The procedure may have destroyed its own dialog, and the slot is then gone with it.
            return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWL_MSGRESULT) : 0;
        }
        if (!IsWindow(dialog)) return 0;
    }
    return dialogDefaults(dialog, message, wParam, lParam);
}

// ---- Creating dialogs --------------------------------------------------------

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM param) {
    Origin origin;
    const auto parsed = parseResource(instance, name, &origin);
    return modalFrom(instance, parsed, owner, procedure, param, origin);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND owner, DLGPROC procedure, LPARAM param,
                                std::size_t size) {
    const auto parsed = parseInMemory(t, size == kDialogTemplateUnbounded ? kUnboundedCap : size);
    return modalFrom(instance, parsed, owner, procedure, param, Origin{});
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM param) {
    Origin origin;
    const auto parsed = parseResource(instance, name, &origin);
    // Not modal: no loop runs and the owner stays enabled. The caller's own loop has to pass
    // messages to IsDialogMessageW for the dialog keys to work.
    return createFromTemplate(instance, parsed, owner, procedure, param, false, origin);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND owner, DLGPROC procedure, LPARAM param,
                                std::size_t size) {
    const auto parsed = parseInMemory(t, size == kDialogTemplateUnbounded ? kUnboundedCap : size);
    return createFromTemplate(instance, parsed, owner, procedure, param, false, Origin{});
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!isDialog(dialog)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // Only marks the dialog. runModal destroys the window after the current handler has returned,
    // so a procedure can go on using its items after this call. A second call before the loop
    // looks replaces the result.
    const bool known = withState(dialog, [&](DialogState& s) {
        s.ended = true;
        s.result = result;
        return true;
    });
    if (!known) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // Hidden at once on its own thread; a loop on another thread hides it as it ends.
    if (GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId()) ShowWindow(dialog, SW_HIDE);
    PostMessageW(dialog, WM_NULL, 0, 0);  // wakes its loop
    return TRUE;
}

// ---- Dialog units ------------------------------------------------------------

BOOL MapDialogRect(HWND dialog, RECT* rect) {
    if (rect == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const auto units = withState(dialog, [](DialogState& s) { return std::make_pair(s.baseX, s.baseY); });
    // baseUnitsOf never gives less than 1, so 0 can only come from a window without dialog state.
    if (units.first == 0) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // With a base of 6 by 13, the edges 4, 8, 54, 22 become 6, 13, 81, 36. Each edge is rounded on
    // its own, so a width can differ by a pixel from the same width scaled directly.
    rect->left = scale(rect->left, units.first, 4);
    rect->right = scale(rect->right, units.first, 4);
    rect->top = scale(rect->top, units.second, 8);
    rect->bottom = scale(rect->bottom, units.second, 8);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    const auto [x, y] = baseUnitsOf(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    // The width is in the low word and the height in the high one: 8 by 16 gives 0x00100008.
    return static_cast<LONG>(MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// ---- Items -------------------------------------------------------------------

HWND GetDlgItem(HWND dialog, int id) {
    // Works on any window with children, not only on dialogs, and looks at direct children only.
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* d = find(dialog);
    if (d == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The first in tab order of the items with that id.
    for (HWND c : d->children)
        if (Window* w = find(c); w != nullptr && static_cast<int>(w->id) == id) return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int count) {
    // Emptied before the lookup, so a missing item leaves an empty string and not the buffer's old
    // content.
    if (text != nullptr && count > 0) text[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    if (c == nullptr || text == nullptr || count <= 0) return 0;
    const LRESULT n = SendMessageW(c, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(text));
    return n > 0 ? static_cast<UINT>(n) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits give two texts: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
    // when not.
    const std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextW(dialog, id, tvr::str::fromUtf8(text).c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // Set to TRUE only at the very end, so each early return reports failure. The returned 0 alone
    // cannot tell a failure from the number 0.
    if (translated != nullptr) *translated = FALSE;
    char16_t text[64] = {};
    HWND c = GetDlgItem(dialog, id);
    if (c == nullptr) return 0;
    const int length = static_cast<int>(SendMessageW(c, WM_GETTEXTLENGTH, 0, 0));
    // A text of 64 or more characters is refused instead of read in part, because the leading
    // digits of a cut number would pass for a valid one.
    if (length >= static_cast<int>(std::size(text))) return 0;
    SendMessageW(c, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    const char16_t* s = text;
    while (*s == u' ' || *s == u'\t') ++s;
    bool negative = false;
    if (*s == u'-' || *s == u'+') {
        // An unsigned read refuses a minus but still takes a plus.
        if (*s == u'-' && !isSigned) return 0;
        negative = *s == u'-';
        ++s;
    }
    if (*s < u'0' || *s > u'9') return 0;
    unsigned long long v = 0;
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        v = v * 10 + static_cast<unsigned>(*s - u'0');
        // Checked after each digit, so v is at most 0xFFFFFFFF when it is multiplied by ten and
        // cannot overflow its 64 bits, however many digits follow.
        if (v > 0xFFFFFFFFull) return 0;
    }
    while (*s == u' ' || *s == u'\t') ++s;
    // Blanks may follow the digits and nothing else: "12 " is read as 12, "12a" is refused.
    if (*s != 0) return 0;
    if (isSigned) {
        // The negative side reaches one further: "-2147483648" is read, "2147483648" is refused
        // when signed.
        const long long limit = negative ? 0x80000000ll : 0x7FFFFFFFll;
        if (static_cast<long long>(v) > limit) return 0;
    }
    if (translated != nullptr) *translated = TRUE;
    const long long signedValue = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    // A negative value comes back as its 32-bit pattern, -1 as 0xFFFFFFFF, and the caller casts it
    // to int.
    return static_cast<UINT>(signedValue);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (c == nullptr) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    // Says that the item exists, not that it took the check.
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!IsWindow(dialog)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (first > last) std::swap(first, last);
    for (HWND item : itemsOf(dialog)) {
        const int id = GetDlgCtrlID(item);
        // One pass checks one item and clears the others whose ids lie in the range, whatever
        // WS_GROUP says. A check id outside the range clears them all.
        if (id >= first && id <= last) SendMessageW(item, BM_SETCHECK, id == check ? 1 : 0, 0);
    }
    return TRUE;
}

namespace {

bool isRadioItem(HWND item) { return (dlgCode(item) & DLGC_RADIOBUTTON) != 0; }

// The radio buttons of the WS_GROUP group around items[at], as a range.
std::pair<std::size_t, std::size_t> radioGroupAround(const std::vector<HWND>& items, std::size_t at) {
    // A WS_GROUP button starts its group, so the walk back stops on it and the walk forward stops
    // before the next one. For a text, three radio buttons of which the first has WS_GROUP, and an
    // OK button, starting at index 2 gives {1, 4}; the end is not included.
    std::size_t begin = at;
    while (begin > 0 && (styleOf(items[begin]) & WS_GROUP) == 0 && isRadioItem(items[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < items.size() && (styleOf(items[end]) & WS_GROUP) == 0 && isRadioItem(items[end])) ++end;
    return {begin, end};
}

// Where Tab stops in a group of radio buttons that has a tab stop: on its
// checked button, else on its first usable one (windres gives every
// AUTORADIOBUTTON WS_TABSTOP; the group is still one stop).
HWND radioStop(const std::vector<HWND>& items, std::pair<std::size_t, std::size_t> group) {
    bool stops = false;
    HWND first = nullptr;
    for (std::size_t i = group.first; i < group.second; ++i) {
        // A hidden or disabled button is passed over even when it is the checked one.
        if (!usable(items[i])) continue;
        if ((styleOf(items[i]) & WS_TABSTOP) != 0) stops = true;
        if (first == nullptr) first = items[i];
        // The checked button is taken whether or not it carries WS_TABSTOP itself.
        if (SendMessageW(items[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return items[i];
    }
    return stops ? first : nullptr;
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    const std::vector<HWND> items = itemsOf(dialog);
    const std::size_t n = items.size();
    const auto at = std::find(items.begin(), items.end(), control);
    const bool found = at != items.end();
    // Without a starting item the walk begins one step outside: forwards from n - 1, so the first
    // item looked at is 0, and backwards from 0, so it is the last. With no items n - 1 wraps
    // round, but the loop does not run and null is returned.
    const std::size_t from = found ? static_cast<std::size_t>(at - items.begin()) : (previous ? 0 : n - 1);
    // The radio group the focus is in is left as a whole.
    std::pair<std::size_t, std::size_t> own{from, from};
    if (found && isRadioItem(control)) own = radioGroupAround(items, from);
    for (std::size_t step = 1; step <= n; ++step) {
        // n is added before the subtraction so the unsigned value cannot go below zero. With 5
        // items, one step back from 0 gives (0 + 5 - 1) % 5 = 4.
        const std::size_t i = previous ? (from + n - step) % n : (from + step) % n;
        if (i >= own.first && i < own.second) continue;
        HWND w = items[i];
        if (!isRadioItem(w)) {
            if ((styleOf(w) & WS_TABSTOP) != 0 && usable(w)) return w;
            continue;
        }
        // A radio group is met once, at its end nearest the way in.
        const auto group = radioGroupAround(items, i);
        // The group's other buttons are skipped, so it is judged once per walk. A group without a
        // stop is passed over as a whole.
        if (i != (previous ? group.second - 1 : group.first)) continue;
        if (HWND stop = radioStop(items, group)) return stop;
    }
    if (!found) return nullptr;
    // No other stop was found. The group's checked button is preferred to the button asked about,
    // which remains the answer when the group has no stop.
    if (isRadioItem(control)) return radioStop(items, own) != nullptr ? radioStop(items, own) : control;
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    const std::vector<HWND> items = itemsOf(dialog);
    const auto at = std::find(items.begin(), items.end(), control);
    // A null control or one that is not a direct child has no group, so the tab order is used
    // instead.
    if (at == items.end()) return GetNextDlgTabItem(dialog, nullptr, previous);
    // The group: from the nearest WS_GROUP item at or before it up to the next one.
    std::size_t begin = static_cast<std::size_t>(at - items.begin());
    while (begin > 0 && (styleOf(items[begin]) & WS_GROUP) == 0) --begin;
    std::size_t end = static_cast<std::size_t>(at - items.begin()) + 1;
    while (end < items.size() && (styleOf(items[end]) & WS_GROUP) == 0) ++end;
    const std::size_t n = end - begin, pos = static_cast<std::size_t>(at - items.begin()) - begin;
    for (std::size_t i = 1; i < n; ++i) {
        // Wraps inside the group: in a group of three, one step forward from position 2 gives (2 +
        // 1) % 3 = 0. WS_TABSTOP plays no part here, only whether the item is usable.
        const std::size_t k = previous ? (pos + n - i) % n : (pos + i) % n;
        if (usable(items[begin + k])) return items[begin + k];
    }
    return control;
}

// ---- The dialog keyboard ------------------------------------------------------

BOOL IsDialogMessageW(HWND dialog, MSG* m) {
    // TRUE tells the caller that the message has been dealt with, dispatched or dropped, and must
    // not be dispatched again. FALSE leaves it wholly to the caller.
    if (m == nullptr || !isDialog(dialog)) return FALSE;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        Window* d = find(dialog);
        Window* w = find(m->hwnd);
        if (d == nullptr || w == nullptr || (w != d && !isAncestor(d, w))) return FALSE;
    }
    if (m->message == WM_KEYDOWN) {
        // The window the key is meant for is asked first, with the message itself. If it claims
        // the message, none of the dialog keys below apply.
        const LRESULT code = dlgCode(m->hwnd, m->wParam, m);
        if ((code & DLGC_WANTMESSAGE) == 0) {
            switch (m->wParam) {
            case VK_TAB:
                // Leaving the switch leads to the normal translation and dispatch at the end, so
                // the control gets its Tab.
                if ((code & DLGC_WANTTAB) != 0) break;
                // Sent to the dialog instead of moving the focus here, so the dialog procedure can
                // take it over.
                SendMessageW(dialog, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? 1 : 0, 0);
                return TRUE;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN: {
                if ((code & DLGC_WANTARROWS) != 0) break;
                const bool back = m->wParam == VK_LEFT || m->wParam == VK_UP;
                HWND item = focusItem(dialog);
                HWND next = item != nullptr ? GetNextDlgGroupItem(dialog, item, back ? TRUE : FALSE) : nullptr;
                // The key is used up even when there is nowhere to go, for instance when the item
                // is alone in its group.
                if (next == nullptr || next == item) return TRUE;
                const LRESULT nextCode = dlgCode(next, m->wParam, m);
                focusItemOf(dialog, next);
                // An automatic radio button is clicked, so the check moves with the focus and the
                // dialog is notified. One that is already checked is not clicked, or its
                // notification would be sent again.
                if ((nextCode & DLGC_RADIOBUTTON) != 0 && (styleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
                    SendMessageW(next, BM_GETCHECK, 0, 0) != 1)
                    SendMessageW(next, BM_CLICK, 1, 0);
                return TRUE;
            }
            case VK_RETURN: {
                // The focused push button, else the default id (nothing when
                // its button is disabled), else IDOK.
                HWND item = focusItem(dialog);
                // A focused button that is enabled comes before the recorded default, so Enter
                // after a Tab to Cancel presses Cancel.
                if (item != nullptr && (dlgCode(item) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0 &&
                    IsWindowEnabled(item)) {
                    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(item)), kBnClicked),
                                 reinterpret_cast<LPARAM>(item));
                    return TRUE;
                }
                const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                if (HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID) {
                    HWND button = GetDlgItem(dialog, LOWORD(static_cast<std::uintptr_t>(def)));
                    // The command is also sent when the default id has no item, with a null
                    // control. A disabled button stops it, yet the key still counts as used.
                    if (button == nullptr || IsWindowEnabled(button))
                        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(LOWORD(static_cast<std::uintptr_t>(def)), kBnClicked),
                                     reinterpret_cast<LPARAM>(button));
                    return TRUE;
                }
                // The plain id is enough as wParam, since the click notice in its high word is 0.
                SendMessageW(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
                return TRUE;
            }
            case VK_ESCAPE:
                SendMessageW(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            default: break;
            }
        }
    } else if (m->message == WM_CHAR) {
        const LRESULT code = dlgCode(m->hwnd, m->wParam, m);
        // A control that wants Tab as a key gets the tab character that belongs to it too.
        const bool taken = (code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) != 0 ||
                           (m->wParam == u'\t' && (code & DLGC_WANTTAB) != 0);
        // A character nobody takes (the dialog's own, a static's, a button's) is dropped.
        if (!taken && m->hwnd != dialog) return TRUE;
        if (!taken && m->hwnd == dialog) {
            DispatchMessageW(m);
            return TRUE;
        }
    }
    // Reached by the keys the control keeps for itself and by messages that are not dialog keys.
    // Translating a key press posts its WM_CHAR, which comes back through this function and meets
    // the test above.
    TranslateMessage(m);
    DispatchMessageW(m);
    return TRUE;
}

// ---- The stand-in's own -------------------------------------------------------

std::u16string GetWindowTextString(HWND window) {
    // One place more than the longest title, for the terminating zero.
    std::vector<char16_t> text(tvr::win::wire::kMaxTitle + 1);
    const int n = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return std::u16string(text.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

// UpdateWindow (paint.cpp) also brings the dump of a dialog up to date.
void tvr::win::detail::dialogUpdated(HWND window) {
    if (isDialog(window)) publishDump(window);
}

void SetControlColours(HWND control, DWORD text, DWORD background) {
    if (!IsWindow(control)) return;
    Dialogs& d = dialogsState();
    std::lock_guard lock(d.mutex);
    // Only records the pair for the dump; this call repaints nothing. The entry is dropped in some
    // dialog's WM_NCDESTROY once the control is gone.
    d.colours[control] = {text, background};
}

void SetWaitCursor(bool shown) { SetCursor(LoadCursorW(nullptr, shown ? IDC_WAIT : IDC_ARROW)); }

// Works because loading a system cursor gives the same shared handle each time.
bool WaitCursorShown() { return GetCursor() == LoadCursorW(nullptr, IDC_WAIT); }

namespace tvr::win {

std::vector<HWND> dialogs() {
    Dialogs& d = dialogsState();
    std::lock_guard lock(d.mutex);
    // A copy, so the caller can walk it while dialogs come and go.
    return d.order;
}

bool sendKey(HWND dialog, WPARAM key) {
    if (!isDialog(dialog)) return false;
    HWND target = dialog;
    if (HWND focus = focusInside(dialog); focus != nullptr) target = focus;
    // Posted, so the key passes through the dialog's message loop and IsDialogMessageW, and this
    // returns before it is handled. The target is fixed now, but Enter looks up the focused item
    // when it is handled: a Tab and an Enter posted together press the button that the Tab
    // reached.
    return PostMessageW(target, WM_KEYDOWN, key, 0) != FALSE;
}

bool settle(HWND dialog, int ms) {
    // The flag outlives a dialog that ends before it takes the barrier.
    auto* reached = new std::atomic<bool>(false);
    // The barrier queues behind the messages posted before it, so once the flag is set those have
    // been taken. Call it from a thread other than the dialog's own: this one sleeps without
    // reading messages and would only wait out the time.
    if (!PostMessageW(dialog, WM_NULL, kBarrier, reinterpret_cast<LPARAM>(reached))) {
        delete reached;
        return false;
    }
    for (int waited = 0; waited < ms && !reached->load(); ++waited) {
        if (!IsWindow(dialog)) return false;  // leaks the flag of a dialog gone meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ok = reached->load();
    // After a timeout the queued message still points at the flag, so it may be freed only once it
    // has been set.
    if (ok) delete reached;
    return ok;
}

std::string dumpWindowTree(HWND dialog) {
    // Another kind of window gets the general dump; the lines below are for dialogs alone.
    if (!isDialog(dialog)) return dumpWindows(dialog);
    std::string out = legacyLine(dialog) + "\n";
    for (HWND w : itemsOf(dialog)) {
        out += "  " + legacyLine(w);
        std::u16string cls;
        {
            Process& p = process();
            std::lock_guard lock(p.mutex);
            if (Window* win = find(w)) cls = win->cls->name;
        }
        // The class adds its own state after the line, for a static for example "SS_LEFT
        // SS_NOTIFY". The class name was copied under the lock, so the state function can make
        // window calls without it.
        if (const std::string extra = classStateOf(cls, w); !extra.empty()) out += " " + extra;
        out += "\n";
    }
    return out;
}

std::vector<WPARAM> scriptedKeys() {
    std::vector<WPARAM> keys;
    const char* text = std::getenv("TVR_WIN_KEYS");
    if (text == nullptr) return keys;
    const KeyLayout layout = currentLayout();
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        std::vector<KeyStep> steps;
        // Only a word that stands for a single key press is taken. Others, such as one that needs
        // several steps, are passed over without an error.
        if (layout.parse(w, steps) && steps.size() == 1 && steps[0].kind == KeyStep::Kind::Press)
            keys.push_back(steps[0].vk);
    }
    return keys;
}

}  // namespace tvr::win
