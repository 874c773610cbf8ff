// The screen text check (tvr/platform/testing/screen_text.h): metrics,
// places and overlaps from the window tree, the reading by tesseract.
#include "tvr/platform/testing/screen_text.h"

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

namespace tvr::testing {
namespace {

constexpr int kScale = 4;
constexpr int kMargin = 8;  // pixels of background around a text for the OCR, before scaling

std::u16string textOf(HWND w) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1);
    const int n = GetWindowTextW(w, buffer.data(), static_cast<int>(buffer.size()));
    return std::u16string(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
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

RECT intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

struct Text {
    HWND window = nullptr;
    std::u16string text;
    RECT area{};      // screen coordinates: the client area, or the caption bar
    bool title = false;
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

// What tesseract reads in an area of the screen, enlarged; nullopt (and
// `error`) when it cannot run.
std::optional<std::string> readArea(RECT area, bool oneLine, const std::filesystem::path& dir, int index, std::string* error) {
    // A control's frame or bevel is no part of its text.
    if (area.right - area.left > 8 && area.bottom - area.top > 8) area = RECT{area.left + 2, area.top + 2, area.right - 2, area.bottom - 2};
    win::CaptureOptions o;
    o.rect = area;
    auto capture = win::captureScreen(o, error);
    if (!capture) return std::nullopt;
    // A margin of the text's own background, then the enlargement.
    const auto bg = background(*capture);
    win::ScreenCapture padded;
    padded.width = capture->width + 2 * kMargin;
    padded.height = capture->height + 2 * kMargin;
    padded.rgb.resize(static_cast<std::size_t>(padded.width) * padded.height * 3);
    for (std::size_t i = 0; i < padded.rgb.size(); i += 3) std::copy(bg.begin(), bg.end(), padded.rgb.begin() + static_cast<long>(i));
    for (int y = 0; y < capture->height; ++y)
        std::copy(capture->at(0, y), capture->at(0, y) + capture->width * 3,
                  padded.rgb.begin() + (static_cast<long>(y + kMargin) * padded.width + kMargin) * 3);
    win::ScreenCapture big = win::scaleCapture(padded, kScale);
    smooth(big, 2);
    const std::string png = (dir / ("text" + std::to_string(index) + ".png")).string();
    const std::string base = (dir / ("text" + std::to_string(index))).string();
    win::Pixels px{big.rgb.data(), big.width, big.height, big.width * 3};
    if (!win::writePng(png, px, error)) return std::nullopt;
    // The paths are our own temporary folder's: no shell characters. One
    // thread: the machine is shared.
    const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + png + "' '" + base + "' --psm " + (oneLine ? "7" : "6") +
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
        const std::u16string text = textOf(w);
        const auto style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
        const bool child = (style & WS_CHILD) != 0;
        if (!text.empty() && (child || (style & WS_CAPTION) == WS_CAPTION)) {
            const RECT inside = intersect(rect, screen);
            if (inside.left != rect.left || inside.top != rect.top || inside.right != rect.right || inside.bottom != rect.bottom)
                report.failures.push_back("\"" + str::toUtf8(text) + "\" in window " + nameOf(w) + ": lies outside the screen at " +
                                          rectText(rect));
            Text t;
            t.window = w;
            t.text = text;
            t.title = !child;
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
            SelectObject(dc, old);
            const LONG needH = tm.tmHeight * static_cast<LONG>(lines.size());
            const LONG hasW = t.area.right - t.area.left - (t.title ? 6 : 0), hasH = t.area.bottom - t.area.top;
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
            if (!IsWindowVisible(c)) continue;
            RECT r{};
            GetWindowRect(c, &r);
            for (const auto& [other, otherRect] : shownChildren)
                if (const RECT i = intersect(r, otherRect); !empty(i))
                    report.failures.push_back("windows " + nameOf(other) + " \"" + str::toUtf8(textOf(other)) + "\" and " +
                                              nameOf(c) + " \"" + str::toUtf8(textOf(c)) + "\" overlap at " + rectText(i));
            shownChildren.emplace_back(c, r);
        }
    }
    ReleaseDC(nullptr, dc);

    // The reading.
    char pattern[] = "/tmp/tvr-screen-text-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        report.failures.push_back("no temporary folder for the OCR");
        return report;
    }
    const std::filesystem::path dir(made);
    int index = 0;
    for (const Text& t : texts) {
        const RECT area = intersect(t.area, screen);
        if (empty(area)) continue;
        std::string error;
        const auto read = readArea(area, linesOf(t.text).size() == 1, dir, index++, &error);
        if (!read) {
            report.failures.push_back("\"" + str::toUtf8(t.text) + "\" in window " + nameOf(t.window) + ": " + error);
            continue;
        }
        const auto seen = linesOf(str::fromUtf8(*read));
        std::string seenText;
        for (const auto& s : seen) seenText += (seenText.empty() ? "" : " / ") + str::toUtf8(s);
        report.checked.push_back("\"" + str::toUtf8(t.text) + "\" read \"" + seenText + "\"");
        for (const auto& line : linesOf(t.text)) {
            std::size_t best = line.size();
            for (const auto& s : seen) best = std::min(best, editDistance(line, s));
            if (best > (line.size() + 19) / 20)
                report.failures.push_back("\"" + str::toUtf8(line) + "\" in window " + nameOf(t.window) + ": read \"" +
                                          seenText + "\"");
        }
    }
    std::error_code ec;
    if (std::getenv("TVR_KEEP_OCR") == nullptr) std::filesystem::remove_all(dir, ec);
    return report;
}

}  // namespace tvr::testing
