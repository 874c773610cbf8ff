// MessageBoxW: a dialog template written in memory and run by the dialog
// manager like any other, so keys, focus, owners and nesting are the
// dialog's own rules. The template carries the parts in dialog units; the
// box's procedure then lays them out in pixels with the font the dialog got,
// since the text's wrap is measured in pixels.
#include "tvr/platform/msgbox.h"

#include "win_internal.h"

#include "tvr/platform/controls.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/dialog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/device_state.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

// Named, not anonymous: the unity build puts this file beside others.
namespace tvr::win::msgbox_detail {

// The box's font, as the device's own boxes use it.
constexpr char16_t kFace[] = u"Tahoma";
// Used both in the template and in boxFont, so that the template is measured with the font it
// names.
constexpr WORD kPointSize = 8;
constexpr char16_t kMarkClass[] = u"TvrMessageBoxMark";
// placeParts finds the parts by id, so this and kMarkId must differ from each other and from the
// button ids.
constexpr WORD kTextId = 0xFFFF;
constexpr WORD kMarkId = 20;

// The order of ids is the order of the buttons from left to right, and defaultIndex counts in it.
// The name goes to the journal.
struct ButtonSet {
    UINT type;
    const char* name;
    std::vector<int> ids;
};

const std::vector<ButtonSet>& buttonSets() {
    // Built once and never changed, so the pointer that BoxState keeps into it stays valid.
    static const std::vector<ButtonSet> sets{
        {MB_OK, "OK", {IDOK}},
        {MB_OKCANCEL, "OKCANCEL", {IDOK, IDCANCEL}},
        {MB_YESNOCANCEL, "YESNOCANCEL", {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, "YESNO", {IDYES, IDNO}},
        {MB_RETRYCANCEL, "RETRYCANCEL", {IDRETRY, IDCANCEL}},
    };
    return sets;
}

// Looks at the type bits alone and ignores icon, default and other flags. Null means an unlisted
// button set, which MessageBoxW refuses.
const ButtonSet* buttonSetOf(UINT type) {
    for (const auto& s : buttonSets())
        if (s.type == (type & MB_TYPEMASK)) return &s;
    return nullptr;
}

const char16_t* labelOf(int id) {
    switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDRETRY: return u"Retry";
    case IDYES: return u"Yes";
    case IDNO: return u"No";
    }
    return u"";
}

const char* resultName(int id) {
    switch (id) {
    case IDOK: return "IDOK";
    case IDCANCEL: return "IDCANCEL";
    case IDRETRY: return "IDRETRY";
    case IDYES: return "IDYES";
    case IDNO: return "IDNO";
    }
    return "?";
}

const char* iconName(UINT icon) {
    switch (icon) {
    case MB_ICONERROR: return "error";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    case MB_ICONQUESTION: return "question";
    }
    return "none";
}

bool knownIcon(UINT icon) {
    return icon == 0 || icon == MB_ICONERROR || icon == MB_ICONWARNING || icon == MB_ICONINFORMATION || icon == MB_ICONQUESTION;
}

// MB_DEFBUTTON2 is 0x100 and gives index 1. An index past the last button falls back to the first:
// MB_DEFBUTTON3 on a Yes/No box gives 2, which is not below 2, so 0 is returned.
int defaultIndex(UINT type, std::size_t count) {
    const auto n = static_cast<std::size_t>((type & MB_DEFMASK) >> 8);
    return n < count ? static_cast<int>(n) : 0;
}

// Put into each journal line of a box, so that its opening and its result can be matched when
// several processes write.
std::string processTag() {
    return std::string("process ") + program_invocation_short_name + " pid " + std::to_string(getpid());
}

// ---- The mark of the box's kind -------------------------------------------

void drawMark(HDC dc, const RECT& r, UINT icon) {
    // The mark is the largest square that fits, set at the top left of the rectangle.
    const int size = std::min(r.right - r.left, r.bottom - r.top);
    if (size <= 0) return;
    const int l = r.left, t = r.top;
    // Without a pen the shapes get no outline and are only filled.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HBRUSH face = nullptr;
    const char16_t* glyph = nullptr;
    COLORREF ink = RGB(255, 255, 255);
    switch (icon) {
    case MB_ICONERROR: face = CreateSolidBrush(RGB(200, 0, 0)); break;
    case MB_ICONWARNING:
        face = CreateSolidBrush(RGB(255, 200, 0));
        glyph = u"!";
        ink = RGB(0, 0, 0);
        break;
    case MB_ICONINFORMATION: face = CreateSolidBrush(RGB(0, 64, 200)); glyph = u"i"; break;
    case MB_ICONQUESTION: face = CreateSolidBrush(RGB(0, 64, 200)); glyph = u"?"; break;
    default: break;
    }
    // Happens for an icon value of 0, which the mark window has until placeParts stores the real
    // one. The pen must go back even on this way out.
    if (face == nullptr) {
        SelectObject(dc, oldPen);
        return;
    }
    HGDIOBJ oldBrush = SelectObject(dc, face);
    if (icon == MB_ICONWARNING) {
        const POINT tri[3] = {{l + size / 2, t}, {l + size - 1, t + size - 1}, {l, t + size - 1}};
        Polygon(dc, tri, 3);
    } else {
        Ellipse(dc, l, t, l + size, t + size);
    }
    // The old objects are selected again first, because a brush should not be deleted while a DC
    // still has it selected.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(face);
    if (icon == MB_ICONERROR) {
        // A white cross, two pixels thick.
        HPEN pen = CreatePen(PS_SOLID, std::max(2, size / 8), ink);
        HGDIOBJ old = SelectObject(dc, pen);
        // At size 24 the pen is max(2, 3) = 3 pixels wide and the ends lie 24 * 3 / 10 = 7 pixels
        // in, so the strokes run between 7 and 17.
        const int in = size * 3 / 10;
        MoveToEx(dc, l + in, t + in, nullptr);
        LineTo(dc, l + size - in, t + size - in);
        MoveToEx(dc, l + size - in, t + in, nullptr);
        LineTo(dc, l + in, t + size - in);
        SelectObject(dc, old);
        DeleteObject(pen);
        return;
    }
    // A negative height asks for the height of the characters without the internal leading; a mark
    // of 24 pixels gets -18.
    HFONT font = CreateFontW(-(size * 3 / 4), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, kFace);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    // The triangle is narrow at the top, so its sign is centred in a box that starts size / 8
    // lower, 3 pixels at size 24.
    RECT box{l, t + (icon == MB_ICONWARNING ? size / 8 : 0), l + size, t + size};
    DrawTextW(dc, glyph, 1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

LRESULT markProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(w, &ps);
        if (dc != nullptr) {
            RECT r{};
            GetClientRect(w, &r);
            // The icon bits come from the window's user data, where placeParts writes them once
            // the dialog exists.
            drawMark(dc, r, static_cast<UINT>(GetWindowLongPtrW(w, GWL_USERDATA)));
        }
        EndPaint(w, &ps);
        return 0;
    }
    // Tells the dialog manager that the mark is a static part and wants no keys.
    if (message == WM_GETDLGCODE) return DLGC_STATIC;
    return DefWindowProcW(w, message, wParam, lParam);
}

// Registered on each box's first need (a fault may have refused it before).
bool registerMarkClass() {
    WNDCLASSW c{};
    c.lpfnWndProc = markProc;
    // A system colour index plus one stands for that colour's brush in a window class, so there is
    // no brush to own or delete.
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    c.lpszClassName = kMarkClass;
    // The class stays registered after the first box, so finding it there already counts as
    // success. On failure the last error is left for MessageBoxW to read.
    return RegisterClassW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// ---- The template ------------------------------------------------------------

class TemplateWriter {
public:
    // Writes the low byte first, as the template format wants: 0x1234 becomes 34 12. dword builds
    // on this with the low word first.
    void word(WORD v) {
        bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void dword(DWORD v) {
        word(static_cast<WORD>(v & 0xFFFF));
        word(static_cast<WORD>(v >> 16));
    }
    // An empty text still writes its terminating zero word, which the reader of the template needs
    // to find the next field.
    void text(std::u16string_view s) {
        for (char16_t c : s) word(static_cast<WORD>(c));
        word(0);
    }
    // Each item of a dialog template must start at a multiple of 4 bytes. As everything else is
    // written in words, the padding is 0 or 2 bytes.
    void align() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    // Writes one control in the fixed field order of a DLGITEMTEMPLATE, which must not be changed.
    // A nonzero atom names a predefined class and cls is then ignored; with atom 0 the class goes
    // in by name.
    void item(DWORD style, const RECT& dlu, WORD id, WORD atom, std::u16string_view cls, std::u16string_view label) {
        align();
        dword(style);
        dword(0);
        word(static_cast<WORD>(dlu.left));
        word(static_cast<WORD>(dlu.top));
        word(static_cast<WORD>(dlu.right - dlu.left));
        word(static_cast<WORD>(dlu.bottom - dlu.top));
        word(id);
        if (atom != 0) {
            // 0xFFFF in place of a string says that a class atom follows.
            word(0xFFFF);
            word(atom);
        } else {
            text(cls);
        }
        text(label);
        word(0);  // no creation data
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The parts of a box in its client coordinates.
struct MessageBoxLayout {
    SIZE client{};
    RECT icon{};  // empty without a mark
    RECT text{};  // empty without a text
    // In the order of the button set's ids; buildTemplate and placeParts index both lists
    // together.
    std::vector<RECT> buttons;
};

// Lives on the stack of MessageBoxW while the modal dialog runs. The dialog gets its address as
// the creation parameter and keeps no copy.
struct BoxState {
    UINT type = 0;
    std::u16string text, caption;
    const ButtonSet* set = nullptr;
};

int textHeightOf(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // At least 1, because toDialogUnits divides by this value and by the average width.
    return std::max<int>(1, tm.tmHeight);
}

int averageWidthOf(HDC dc) {
    static constexpr char16_t letters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    SIZE s{};
    GetTextExtentPoint32W(dc, letters, 52, &s);
    // The 52 letters are halved with rounding: 312 pixels give 312 / 26 = 12, then (12 + 1) / 2 =
    // 6 per letter.
    return std::max<int>(1, (s.cx / 26 + 1) / 2);
}

RECT work() {
    // The full screen is the starting value, so it remains the answer if the work area cannot be
    // had.
    RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

// The frame a captioned dialog puts round its client area (left+right,
// top+bottom), before one exists to measure.
SIZE expectedFrame() {
    const int edge = GetSystemMetrics(SM_CXBORDER);
    return SIZE{2 * edge, 2 * edge + GetSystemMetrics(SM_CYCAPTION)};
}

// Computes the box in pixels for the font selected in dc. It runs twice: buildTemplate calls it
// with a guessed frame, and placeParts calls it again with the dialog's real font and frame, whose
// result is the one that stays.
MessageBoxLayout layoutFor(HDC dc, std::u16string_view text, std::u16string_view caption, UINT type, SIZE frame) {
    MessageBoxLayout out;
    const ButtonSet* set = buttonSetOf(type);
    const std::size_t buttons = set != nullptr ? set->ids.size() : 1;
    const int line = textHeightOf(dc), avg = averageWidthOf(dc);
    const int margin = std::max(4, line / 2);
    const int gap = std::max(3, margin / 2);
    const bool hasIcon = (type & MB_ICONMASK) != 0;
    // One and a half lines, rounded up to an even number: a line of 13 gives 19, then 20. The
    // margin is then 6 and the gap 3.
    const int iconSize = hasIcon ? (line * 3 / 2 + 1) / 2 * 2 : 0;
    const RECT area = work();
    // Held to at least 1, so that a frame wider than the work area does not give a negative size.
    const int maxClientW = std::max(1, static_cast<int>(area.right - area.left) - frame.cx);
    const int maxClientH = std::max(1, static_cast<int>(area.bottom - area.top) - frame.cy);

    // Buttons: as wide as the widest label wants, narrower where the row
    // would not fit the screen.
    int widest = 0;
    if (set != nullptr)
        for (int id : set->ids) {
            SIZE s{};
            const std::u16string_view label = labelOf(id);
            GetTextExtentPoint32W(dc, label.data(), static_cast<int>(label.size()), &s);
            widest = std::max<int>(widest, s.cx);
        }
    const int n = static_cast<int>(buttons);
    int buttonW = std::max(widest + 4 * avg, line * 3);
    // What each button may take when the row shares the width. With a client of 160, margin 6, gap
    // 3 and three buttons, (160 - 12 - 6) / 3 = 47, so buttons that want 58 shrink to 47 and the
    // row is 147 wide.
    const int fitW = (maxClientW - 2 * margin - (n - 1) * gap) / n;
    buttonW = std::max(1, std::min(buttonW, fitW));
    const int buttonH = line + 8;
    const int rowW = n * buttonW + (n - 1) * gap;

    // The text, wrapped to what the screen leaves beside the mark.
    const int textX = margin + (hasIcon ? iconSize + margin : 0);
    const int maxTextW = std::max(1, maxClientW - textX - margin);
    RECT calc{0, 0, maxTextW, 0};
    int textW = 0, textH = 0;
    if (!text.empty()) {
        // DT_CALCRECT draws nothing and only sets calc to the size needed. A long word that cannot
        // wrap may come out wider than asked, hence the limit on the next line.
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
        textW = std::min<int>(maxTextW, calc.right - calc.left);
        textH = calc.bottom - calc.top;
    }

    // The caption must fit its bar (both the bar's and the dialog's font).
    int captionW = 0;
    // The null entry stands for the font already in the DC. The wider of the two measurements
    // counts, and 6 of the added pixels match the 3 that the caption painting in paint.cpp leaves
    // at either end.
    for (HGDIOBJ font : {static_cast<HGDIOBJ>(nullptr), GetStockObject(SYSTEM_FONT)}) {
        HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
        SIZE s{};
        GetTextExtentPoint32W(dc, caption.data(), static_cast<int>(caption.size()), &s);
        captionW = std::max<int>(captionW, s.cx + 6 + 2);
        if (old != nullptr) SelectObject(dc, old);
    }

    int clientW = std::max({textX + textW + margin, 2 * margin + rowW, captionW, 2 * margin + iconSize});
    clientW = std::min(clientW, maxClientW);
    // The body is as high as the taller of mark and text, and a text counts as one line at least.
    const int bodyH = std::max(hasIcon ? iconSize : 0, std::max(textH, text.empty() ? 0 : line));
    int rowY = margin + bodyH + margin;
    int clientH = rowY + buttonH + margin;
    if (clientH > maxClientH) {
        // A text taller than the screen is cut off at the bottom; the
        // buttons stay on the screen.
        clientH = maxClientH;
        // The row is placed up from the bottom edge. With a client height of 200, margin 6 and
        // buttons 21 high, rowY is 173 and the text keeps 173 - 12 = 161 pixels.
        rowY = std::max(margin, clientH - buttonH - margin);
        textH = std::max(0, rowY - 2 * margin);
    }
    out.client = SIZE{clientW, clientH};
    if (hasIcon) out.icon = RECT{margin, margin, margin + iconSize, margin + iconSize};
    if (!text.empty()) {
        // One line beside the mark stands at its middle.
        const int textY = hasIcon && textH < iconSize ? margin + (iconSize - textH) / 2 : margin;
        out.text = RECT{textX, textY, textX + textW, textY + textH};
    }
    // Centres the row under the whole box, mark included.
    int x = (clientW - rowW) / 2;
    for (int i = 0; i < n; ++i) {
        out.buttons.push_back(RECT{x, rowY, x + buttonW, rowY + buttonH});
        x += buttonW + gap;
    }
    return out;
}

// Pixels to dialog units of the template font, rounded up so the template
// alone (before the procedure places the parts exactly) never cuts a text.
RECT toDialogUnits(const RECT& px, int baseX, int baseY) {
    // A dialog unit is a quarter of the average letter width across and an eighth of the font
    // height down. With baseX 6, 100 pixels give (400 + 5) / 6 = 67 units.
    auto ux = [&](LONG v) { return static_cast<LONG>((v * 4 + baseX - 1) / baseX); };
    auto uy = [&](LONG v) { return static_cast<LONG>((v * 8 + baseY - 1) / baseY); };
    return RECT{ux(px.left), uy(px.top), ux(px.right), uy(px.bottom)};
}

// The caller owns the font and must delete it. The height is the point size scaled to the screen
// and rounded: at 96 dpi, (8 * 96 + 36) / 72 = 11 pixels.
HFONT boxFont() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return CreateFontW(-((kPointSize * dpi + 36) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, kFace);
}

// Measures on the screen DC, since no dialog exists yet, and then writes header, mark, text and
// buttons in that order. box.set must not be null.
std::vector<std::uint8_t> buildTemplate(const BoxState& box) {
    HDC dc = GetDC(nullptr);
    HFONT font = boxFont();
    HGDIOBJ old = SelectObject(dc, font);
    const auto layout = layoutFor(dc, box.text, box.caption, box.type, expectedFrame());
    const int baseX = averageWidthOf(dc), baseY = textHeightOf(dc);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);

    // DS_SETFONT promises a point size and a face name after the caption, so the style and those
    // two writes belong together.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    if ((box.type & MB_SETFOREGROUND) != 0) style |= DS_SETFOREGROUND;
    const DWORD exStyle = (box.type & MB_TOPMOST) != 0 ? WS_EX_TOPMOST : 0;
    const auto& ids = box.set->ids;
    const int defIndex = defaultIndex(box.type, ids.size());
    const bool hasIcon = (box.type & MB_ICONMASK) != 0;

    TemplateWriter t;
    t.dword(style);
    t.dword(exStyle);
    // Must equal the number of items written below. The text item is written even for an empty
    // text: Yes/No with an icon gives 2 + 1 + 1 = 4.
    t.word(static_cast<WORD>(ids.size() + 1 + (hasIcon ? 1 : 0)));
    const RECT whole = toDialogUnits(RECT{0, 0, layout.client.cx, layout.client.cy}, baseX, baseY);
    t.word(0);
    t.word(0);
    t.word(static_cast<WORD>(whole.right));
    t.word(static_cast<WORD>(whole.bottom));
    t.word(0);  // no menu
    t.word(0);  // the dialog class
    t.text(box.caption);
    t.word(kPointSize);
    t.text(kFace);
    if (hasIcon) t.item(WS_CHILD | WS_VISIBLE, toDialogUnits(layout.icon, baseX, baseY), kMarkId, 0, kMarkClass, u"");
    // 0x0082 is the predefined atom of the static class, and 0x0080 below that of buttons.
    // SS_NOPREFIX shows an ampersand as it is, in line with the DT_NOPREFIX used when measuring.
    t.item(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, toDialogUnits(layout.text, baseX, baseY), kTextId, 0x0082, {},
           box.text);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        DWORD s = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (static_cast<int>(i) == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // The group starts at the first button, so the arrow keys move among the buttons.
        if (i == 0) s |= WS_GROUP;
        t.item(s, toDialogUnits(layout.buttons[i], baseX, baseY), static_cast<WORD>(ids[i]), 0x0080, {}, labelOf(ids[i]));
    }
    return std::move(t.bytes());
}

bool hasButton(const BoxState& box, int id) {
    return std::find(box.set->ids.begin(), box.set->ids.end(), id) != box.set->ids.end();
}

// Places the parts in pixels with the dialog's own font and frame.
void placeParts(HWND dialog, const BoxState& box) {
    RECT outer{}, client{};
    GetWindowRect(dialog, &outer);
    GetClientRect(dialog, &client);
    // A client rectangle starts at 0,0, so its right and bottom are its size. The rest of the
    // window's size is what the frame really takes.
    const SIZE frame{(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
    HDC dc = GetDC(dialog);
    // A null answer means the dialog uses the default font, so the DC is left as it is.
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    const auto layout = layoutFor(dc, box.text, box.caption, box.type, frame);
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(dialog, dc);

    const RECT area = work();
    const int w = layout.client.cx + frame.cx, h = layout.client.cy + frame.cy;
    // A box larger than the work area is put at its left or top edge rather than starting outside
    // it.
    const int x = area.left + std::max(0, static_cast<int>(area.right - area.left - w) / 2);
    const int y = area.top + std::max(0, static_cast<int>(area.bottom - area.top - h) / 2);
    SetWindowPos(dialog, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    auto place = [](HWND part, const RECT& r) {
        if (part != nullptr) MoveWindow(part, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    };
    if (HWND mark = GetDlgItem(dialog, kMarkId); mark != nullptr) {
        // Must be set here: markProc draws nothing while the user data holds no icon.
        SetWindowLongPtrW(mark, GWL_USERDATA, static_cast<LONG_PTR>(box.type & MB_ICONMASK));
        place(mark, layout.icon);
    }
    place(GetDlgItem(dialog, kTextId), layout.text);
    for (std::size_t i = 0; i < box.set->ids.size(); ++i) place(GetDlgItem(dialog, box.set->ids[i]), layout.buttons[i]);
}

INT_PTR boxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // Stored first, since WM_COMMAND later reads the box from here.
        SetWindowLongPtrW(dialog, DWL_USER, lParam);
        const auto& box = *reinterpret_cast<const BoxState*>(lParam);
        placeParts(dialog, box);
        const int defId = box.set->ids[static_cast<std::size_t>(defaultIndex(box.type, box.set->ids.size()))];
        // Makes Enter answer with the default button even if the focus is elsewhere.
        SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(defId), 0);
        if ((box.type & MB_SETFOREGROUND) != 0) SetForegroundWindow(dialog);
        MessageBeep(box.type & MB_ICONMASK);
        SetFocus(GetDlgItem(dialog, defId));
        return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
        const auto* box = reinterpret_cast<const BoxState*>(GetWindowLongPtrW(dialog, DWL_USER));
        // The pointer is null until WM_INITDIALOG has stored it, so earlier commands are ignored,
        // as are notifications other than clicks.
        if (box == nullptr || HIWORD(wParam) != BN_CLICKED) return FALSE;
        const int id = LOWORD(wParam);
        if (hasButton(*box, id)) {
            // The result is the button's id. These ids are all above 0, which lets MessageBoxW
            // keep 0 and negative results for other endings.
            EndDialog(dialog, id);
        } else if (id == IDCANCEL && (box->type & MB_TYPEMASK) == MB_OK) {
            // Esc on a lone OK answers OK; boxes without Cancel ignore it.
            EndDialog(dialog, IDOK);
        }
        return TRUE;
    }
    default: return FALSE;
    }
}

}  // namespace tvr::win::msgbox_detail

namespace mb = tvr::win::msgbox_detail;

// Returns the id of the chosen button, or 0 if the box could not be run or WM_QUIT ended it. Flags
// and owner are checked before anything is journalled or shown.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    mb::BoxState box;
    box.type = type;
    box.set = mb::buttonSetOf(type);
    if (box.set == nullptr || !mb::knownIcon(type & MB_ICONMASK)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (owner != nullptr && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (text != nullptr) box.text = text;
    // A missing caption becomes "Error", while an empty one stays empty. A missing text is treated
    // as empty.
    box.caption = caption != nullptr ? std::u16string(caption) : std::u16string(u"Error");

    const std::string tag = mb::processTag();
    using tvr::win::detail::dumpQuote;
    // The default button is counted from 1 in the journal, though defaultIndex counts from 0.
    tvr::sim::appendJournal("ui", "messagebox " + tag + " caption " + dumpQuote(box.caption) + " text " + dumpQuote(box.text) +
                                      " buttons " + box.set->name + " icon " + mb::iconName(type & MB_ICONMASK) +
                                      " default " + std::to_string(mb::defaultIndex(type, box.set->ids.size()) + 1));
    OutputDebugStringW((u"MessageBoxW \"" + box.caption + u"\": " + box.text + u"\n").c_str());

    if (!mb::registerMarkClass()) {
        // Saved before the journal is written, which might change the last error, and set again
        // afterwards for the caller.
        const DWORD error = GetLastError();
        tvr::sim::appendJournal("ui", "messagebox " + tag + " failed " + std::to_string(error));
        SetLastError(error);
        return 0;
    }
    const auto bytes = mb::buildTemplate(box);
    // The call returns only when the dialog has ended, so the template bytes and the box can be
    // locals here.
    const INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner, mb::boxProc,
                                                   reinterpret_cast<LPARAM>(&box), bytes.size());
    if (result == 0) {
        // WM_QUIT ended the loop (and is posted again for the loops around).
        tvr::sim::appendJournal("ui", "messagebox " + tag + " result none: WM_QUIT");
        return 0;
    }
    if (result < 0) {
        // A failure that left no error code is still given one, so the caller never sees a failure
        // together with last error 0.
        const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
        tvr::sim::appendJournal("ui", "messagebox " + tag + " failed " + std::to_string(error));
        SetLastError(error);
        return 0;
    }
    tvr::sim::appendJournal("ui", "messagebox " + tag + " result " + mb::resultName(static_cast<int>(result)));
    return static_cast<int>(result);
}
