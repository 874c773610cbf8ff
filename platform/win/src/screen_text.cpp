// The screen text check (tvr/platform/testing/screen_text.h): metrics,
// places and overlaps from the window tree, the reading by tesseract.
#include "rects.h"
#include "tvr/platform/testing/screen_text.h"

#include "tvr/platform/controls.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/strings.h"
#include "tvr/win/png.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rects = tvr::win::rects;

namespace tvr::testing {
namespace {

constexpr int kScale = 4;
constexpr int kFrameInset = 3;  // a button's frame and its focus rectangle
constexpr int kMarkWidth = 13;  // a check box's box or a radio button's circle, with its gap
constexpr int kGroupLabelInset = 6;  // where a group box's label begins
constexpr int kMargin = 8;  // pixels of background around a text for the OCR, before scaling

std::u16string textOf(HWND w) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1);
    const int n = GetWindowTextW(w, buffer.data(), static_cast<int>(buffer.size()));
    return std::u16string(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
}

// The standard controls (ctl_static.cpp, ctl_button.cpp): a STATIC without
// SS_NOPREFIX and a BUTTON draw "&x" as an underlined x and "&&" as "&".
std::u16string drawnTextOf(HWND w) {
    std::u16string text = textOf(w);
    char16_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    const auto style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
    const bool prefixes = str::equalsIgnoreCase(cls, u"BUTTON") ||
                          (str::equalsIgnoreCase(cls, u"STATIC") && (style & SS_NOPREFIX) == 0);
    if (!prefixes) return text;
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        else if (text[i] == u'&') continue;
        out += text[i];
    }
    return out;
}

std::string nameOf(HWND w) {
    char16_t cls[128] = {};
    GetClassNameW(w, cls, 128);
    char b[48];
    std::snprintf(b, sizeof b, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w)));
    return std::string(b) + " (" + str::toUtf8(cls) + " id " + std::to_string(GetDlgCtrlID(w)) + ")";
}

std::string rectText(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// Lines with white space collapsed, empty ones dropped.
std::vector<std::u16string> linesOf(const std::u16string& text) {
    std::vector<std::u16string> out;
    std::u16string line;
    bool space = false;
    auto finish = [&] {
        if (!line.empty()) out.push_back(line);
        line.clear();
        space = false;
    };
    for (char16_t c : text) {
        if (c == u'\n' || c == u'\r') {
            finish();
        } else if (c == u' ' || c == u'\t' || c == 0xA0) {
            space = !line.empty();
        } else {
            if (space) line += u' ';
            space = false;
            line += c;
        }
    }
    finish();
    return out;
}


struct Text {
    HWND window = nullptr;
    std::u16string text;
    RECT area{};      // screen coordinates: the client area, or the caption bar
    bool title = false;
    bool masked = false;  // a password edit's characters: placed and measured, not read
    bool framed = true;   // drawn inside a frame or bevel of its control
};

// The enlarged picture smoothed by a box of (2r+1) pixels: OCR engines read
// smooth strokes far better than the staircases of an exact enlargement.
void smooth(win::ScreenCapture& c, int r) {
    std::vector<std::uint8_t> tmp(c.rgb.size());
    auto pass = [&](const std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to, bool horizontal) {
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k) {
                    int sum = 0, n = 0;
                    for (int d = -r; d <= r; ++d) {
                        const int xx = horizontal ? x + d : x, yy = horizontal ? y : y + d;
                        if (xx < 0 || yy < 0 || xx >= c.width || yy >= c.height) continue;
                        sum += from[(static_cast<std::size_t>(yy) * c.width + xx) * 3 + k];
                        ++n;
                    }
                    to[(static_cast<std::size_t>(y) * c.width + x) * 3 + k] = static_cast<std::uint8_t>(sum / n);
                }
    };
    pass(c.rgb, tmp, true);
    pass(tmp, c.rgb, false);
}

// The colour most of an area has: its background.
std::array<std::uint8_t, 3> background(const win::ScreenCapture& c) {
    std::map<std::array<std::uint8_t, 3>, int> count;
    for (std::size_t i = 0; i + 2 < c.rgb.size(); i += 3) ++count[{c.rgb[i], c.rgb[i + 1], c.rgb[i + 2]}];
    std::array<std::uint8_t, 3> best{255, 255, 255};
    int most = 0;
    for (const auto& [colour, n] : count)
        if (n > most) most = n, best = colour;
    return best;
}

// A folder of our own for the pictures the OCR reads, removed afterwards
// (kept with TVR_KEEP_OCR set, for a person to look at).
class OcrFolder {
public:
    OcrFolder() {
        char pattern[] = "/tmp/tvr-screen-text-XXXXXX";
        if (const char* made = ::mkdtemp(pattern); made != nullptr) path_ = made;
    }
    ~OcrFolder() {
        std::error_code ec;
        if (!path_.empty() && std::getenv("TVR_KEEP_OCR") == nullptr) std::filesystem::remove_all(path_, ec);
    }
    OcrFolder(const OcrFolder&) = delete;
    OcrFolder& operator=(const OcrFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    // A fresh name in the folder for the next picture.
    std::string next() { return (path_ / ("text" + std::to_string(count_++))).string(); }

private:
    std::filesystem::path path_;
    int count_ = 0;
};

// What tesseract reads in an area of a capture (screen coordinates, inside
// the capture), enlarged; nullopt (and `error`) when it cannot run.
std::optional<std::string> readArea(const win::ScreenCapture& screen, const RECT& area, int psm, OcrFolder& folder,
                                    std::string* error) {
    win::ScreenCapture capture;
    capture.width = area.right - area.left;
    capture.height = area.bottom - area.top;
    capture.rgb.resize(static_cast<std::size_t>(capture.width) * capture.height * 3);
    for (int y = 0; y < capture.height; ++y) {
        const std::uint8_t* row = screen.at(area.left - screen.area.left, area.top - screen.area.top + y);
        std::copy(row, row + capture.width * 3, capture.rgb.begin() + static_cast<long>(y) * capture.width * 3);
    }
    // A margin of the text's own background, then the enlargement.
    const auto bg = background(capture);
    win::ScreenCapture padded;
    padded.width = capture.width + 2 * kMargin;
    padded.height = capture.height + 2 * kMargin;
    padded.rgb.resize(static_cast<std::size_t>(padded.width) * padded.height * 3);
    for (std::size_t i = 0; i < padded.rgb.size(); i += 3) std::copy(bg.begin(), bg.end(), padded.rgb.begin() + static_cast<long>(i));
    for (int y = 0; y < capture.height; ++y)
        std::copy(capture.at(0, y), capture.at(0, y) + capture.width * 3,
                  padded.rgb.begin() + (static_cast<long>(y + kMargin) * padded.width + kMargin) * 3);
    win::ScreenCapture big = win::scaleCapture(padded, kScale);
    smooth(big, 2);
    const std::string base = folder.next();
    const std::string png = base + ".png";
    win::Pixels px{big.rgb.data(), big.width, big.height, big.width * 3};
    if (!win::writePng(png, px, error)) return std::nullopt;
    // The paths are our own temporary folder's: no shell characters. One
    // thread: the machine is shared.
    const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + png + "' '" + base + "' --psm " + std::to_string(psm) +
                                " -l eng >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        if (error != nullptr) *error = "tesseract did not run (install tesseract-ocr: tools/install-deps)";
        return std::nullopt;
    }
    std::ifstream in(base + ".txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The lines of `text` that the reading does not give back. A line may
// come back as one line of the reading or, where the screen wraps it, as
// several consecutive ones joined.
std::vector<std::u16string> missingLines(const std::u16string& text, const std::vector<std::u16string>& seen) {
    std::vector<std::u16string> missing;
    for (const auto& line : linesOf(text)) {
        std::size_t best = line.size();
        for (std::size_t first = 0; first < seen.size(); ++first) {
            std::u16string joined;
            for (std::size_t last = first; last < seen.size() && joined.size() <= 2 * line.size(); ++last) {
                joined += (joined.empty() ? u"" : u" ") + seen[last];
                best = std::min(best, editDistance(line, joined));
            }
        }
        if (best > (line.size() + 19) / 20) missing.push_back(line);
    }
    return missing;
}

// Reads `text` back from `area` of the capture into the report; `where`
// names its place in a failure. A text of one line is read as one line
// first, and as a block when that fails: the screen may wrap it.
void readBack(const win::ScreenCapture& screen, const RECT& area, const std::u16string& text, const std::string& where,
              OcrFolder& folder, ScreenTextReport& report) {
    const std::size_t lines = linesOf(text).size();
    std::vector<std::u16string> seen, missing;
    // One line, then a block; then a short word inside the frame and focus
    // rectangle a control draws round it (the OCR engine takes the frame's
    // edges for letters next to a word of two or three), as one word.
    const RECT inset{area.left + kFrameInset, area.top + kFrameInset, area.right - kFrameInset, area.bottom - kFrameInset};
    struct Attempt {
        RECT area;
        int psm;
        bool oneLineOnly;
    };
    const bool shortWord = lines == 1 && text.size() <= 8 && inset.right > inset.left && inset.bottom > inset.top;
    for (const Attempt& a : {Attempt{area, 7, true}, Attempt{area, 6, false}, Attempt{inset, 7, true}, Attempt{inset, 8, true}}) {
        if (a.oneLineOnly && lines != 1) continue;
        if (!rects::same(a.area, area) && !shortWord) continue;
        std::string error;
        const auto read = readArea(screen, a.area, a.psm, folder, &error);
        if (!read) {
            report.failures.push_back("\"" + str::toUtf8(text) + "\"" + where + ": " + error);
            return;
        }
        seen = linesOf(str::fromUtf8(*read));
        missing = missingLines(text, seen);
        if (missing.empty()) break;
    }
    std::string seenText;
    for (const auto& s : seen) seenText += (seenText.empty() ? "" : " / ") + str::toUtf8(s);
    report.checked.push_back("\"" + str::toUtf8(text) + "\" read \"" + seenText + "\"");
    for (const auto& line : missing)
        report.failures.push_back("\"" + str::toUtf8(line) + "\"" + where + ": read \"" + seenText + "\"");
}

}  // namespace

std::size_t editDistance(const std::u16string& a, const std::u16string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

namespace {

// Statics of the word-wrapping kinds and multi-line edits without
// horizontal scrolling break their text at their width.
bool wrapsWords(HWND w, DWORD style) {
    char16_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    const std::u16string name = cls;
    if (name == u"STATIC") {
        const DWORD kind = style & SS_TYPEMASK;
        return kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT;
    }
    return name == u"EDIT" && (style & ES_MULTILINE) != 0 && (style & ES_AUTOHSCROLL) == 0;
}

bool hasMark(HWND w, DWORD style) {
    char16_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    const DWORD kind = style & BS_TYPEMASK;
    return std::u16string(cls) == u"BUTTON" && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
                                                kind == BS_AUTORADIOBUTTON);
}

// A static without a border draws its text from its very edge.
bool isFramelessStatic(HWND w, DWORD style) {
    char16_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    return std::u16string(cls) == u"STATIC" && (style & WS_BORDER) == 0;
}

bool isGroupBox(HWND w, DWORD style) {
    char16_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    return std::u16string(cls) == u"BUTTON" && (style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool isPasswordEdit(HWND w, DWORD style) {
    char16_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    return std::u16string(cls) == u"EDIT" && (style & ES_PASSWORD) != 0 &&
           SendMessageW(w, EM_GETPASSWORDCHAR, 0, 0) != 0;
}

// What a person sees of a window's text: a password edit shows its
// password character for each character.
std::u16string shownTextOf(HWND w, DWORD style) {
    std::u16string text = drawnTextOf(w);
    if (isPasswordEdit(w, style)) {
        const auto mask = static_cast<char16_t>(SendMessageW(w, EM_GETPASSWORDCHAR, 0, 0));
        if (mask != 0) text.assign(text.size(), mask);
    }
    return text;
}

}  // namespace

ScreenTextReport checkScreenText(HWND window) {
    ScreenTextReport report;
    if (!IsWindow(window)) {
        report.failures.push_back("no such window");
        return report;
    }
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HDC dc = GetDC(nullptr);
    std::vector<Text> texts;
    // The tree, depth first; siblings compared among themselves.
    std::vector<HWND> pending{window};
    while (!pending.empty()) {
        HWND w = pending.back();
        pending.pop_back();
        if (!IsWindowVisible(w)) continue;
        RECT rect{};
        GetWindowRect(w, &rect);
        const auto style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
        const std::u16string text = shownTextOf(w, style);
        const bool child = (style & WS_CHILD) != 0;
        if (!text.empty() && (child || (style & WS_CAPTION) == WS_CAPTION)) {
            if (!rects::same(rects::intersect(rect, screen), rect))
                report.failures.push_back("\"" + str::toUtf8(text) + "\" in window " + nameOf(w) + ": lies outside the screen at " +
                                          rectText(rect));
            Text t;
            t.window = w;
            t.text = text;
            t.title = !child;
            t.masked = isPasswordEdit(w, style);
            t.framed = t.title || !isFramelessStatic(w, style);
            if (t.title) {
                const int edge = GetSystemMetrics(SM_CXBORDER);
                t.area = RECT{rect.left + edge, rect.top + edge, rect.right - edge, rect.top + edge + GetSystemMetrics(SM_CYCAPTION)};
            } else {
                RECT client{};
                GetClientRect(w, &client);
                POINT o{0, 0};
                ClientToScreen(w, &o);
                t.area = RECT{o.x, o.y, o.x + client.right, o.y + client.bottom};
            }
            // The metrics of its font, line by line.
            HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(w, WM_GETFONT, 0, 0));
            HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(SYSTEM_FONT));
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            const auto lines = linesOf(text);
            LONG widest = 0;
            for (const auto& line : lines) {
                SIZE size{};
                GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
                widest = std::max(widest, size.cx);
            }
            const LONG hasW = t.area.right - t.area.left - (t.title ? 6 : 0), hasH = t.area.bottom - t.area.top;
            LONG needH = tm.tmHeight * static_cast<LONG>(lines.size());
            if (!t.title && wrapsWords(w, style)) {
                // A word-wrapping control needs the lines its width gives.
                RECT calc{0, 0, hasW, 0};
                DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc,
                          DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);  // the text as drawn, prefixes taken out
                widest = calc.right - calc.left;
                needH = calc.bottom - calc.top;
            }
            SelectObject(dc, old);
            // A group box's text is its label in the top line (the frame runs
            // on either side, its siblings lie below); a check box's or radio
            // button's lies right of its mark. The OCR engine reads marks and
            // frame lines next to a short word as letters.
            if (isGroupBox(w, style)) {
                t.area.bottom = std::min<LONG>(t.area.bottom, t.area.top + tm.tmHeight + 1);
                t.area.left = std::min<LONG>(t.area.right, t.area.left + kGroupLabelInset);
                t.area.right = std::min<LONG>(t.area.right, t.area.left + widest + 6);
            } else if (hasMark(w, style)) {
                t.area.left = std::min<LONG>(t.area.right, t.area.left + kMarkWidth);
            }
            if (widest > hasW || needH > hasH)
                report.failures.push_back("\"" + str::toUtf8(text) + "\" in window " + nameOf(w) + ": does not fit (needs " +
                                          std::to_string(widest) + " x " + std::to_string(needH) + ", has " +
                                          std::to_string(hasW) + " x " + std::to_string(hasH) + ")");
            texts.push_back(t);
        }
        // Its shown children: none may overlap another.
        std::vector<std::pair<HWND, RECT>> shownChildren;
        for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            pending.push_back(c);
            // A group box frames its siblings by design.
            if (!IsWindowVisible(c) || isGroupBox(c, static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)))) continue;
            RECT r{};
            GetWindowRect(c, &r);
            for (const auto& [other, otherRect] : shownChildren)
                if (const RECT i = rects::intersect(r, otherRect); !rects::empty(i))
                    report.failures.push_back("windows " + nameOf(other) + " \"" + str::toUtf8(textOf(other)) + "\" and " +
                                              nameOf(c) + " \"" + str::toUtf8(textOf(c)) + "\" overlap at " + rectText(i));
            shownChildren.emplace_back(c, r);
        }
    }
    ReleaseDC(nullptr, dc);

    // The reading, from one capture of the screen.
    OcrFolder folder;
    if (!folder.ok()) {
        report.failures.push_back("no temporary folder for the OCR");
        return report;
    }
    std::string error;
    const auto capture = win::captureScreen({}, &error);
    if (!capture) {
        report.failures.push_back("no capture of the screen: " + error);
        return report;
    }
    for (const Text& t : texts) {
        RECT area = rects::intersect(t.area, screen);
        if (rects::empty(area) || t.masked) continue;
        // A control's frame or bevel is no part of its text.
        if (t.framed && area.right - area.left > 8 && area.bottom - area.top > 8)
            area = RECT{area.left + 2, area.top + 2, area.right - 2, area.bottom - 2};
        readBack(*capture, area, t.text, " in window " + nameOf(t.window), folder, report);
    }
    return report;
}

ScreenTextReport checkTextAt(const win::ScreenCapture& capture, const RECT& area, const std::u16string& text) {
    ScreenTextReport report;
    const std::string where = " at " + rectText(area);
    // The capture must be whole (a caller may have built one of its own).
    if (rects::empty(area) || !rects::same(rects::intersect(area, capture.area), area) ||
        capture.rgb.size() != static_cast<std::size_t>(capture.width) * capture.height * 3 ||
        capture.width != capture.area.right - capture.area.left || capture.height != capture.area.bottom - capture.area.top) {
        report.failures.push_back("\"" + str::toUtf8(text) + "\"" + where + ": not inside the capture " + rectText(capture.area));
        return report;
    }
    OcrFolder folder;
    if (!folder.ok()) {
        report.failures.push_back("no temporary folder for the OCR");
        return report;
    }
    readBack(capture, area, text, where, folder, report);
    return report;
}

}  // namespace tvr::testing
