// A tool's dialog as a person sees it on the device screen, for the tests
// of DecoderPick and TVRScanWizard: the screen text check over the
// dialog's tree, each row of its lists read back where it is drawn and
// fitting its row, every shown item (texts or not) inside the screen and
// inside the dialog, and the capture saved as a PNG for review. Call it on
// the dialog's thread once its loop has gone idle (a WinScript step).
#pragma once

#include "tvr/platform/controls.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/screen_text.h"
#include "tvr/win/png.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tvr::adctools::testing {

struct DialogOnScreen {
    std::vector<std::string> failures;
    std::vector<std::u16string> read;  // every text checked: the controls' and the list rows'
    std::vector<std::string> known;    // readings taken despite the bracket glyph (acceptBarredBrackets)
    std::string log;                   // what was read, for a failure's message

    // The texts a person must read that were not checked (hidden, missing
    // or never drawn).
    std::vector<std::u16string> unchecked(const std::vector<std::u16string>& expected) const {
        std::vector<std::u16string> missing;
        for (const auto& text : expected)
            if (std::find(read.begin(), read.end(), text) == read.end()) missing.push_back(text);
        return missing;
    }
};

inline std::string joinedLines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

inline bool rectInside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

inline std::string rectString(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// The platform draws "[" of its 11-pixel face (DejaVu Sans Condensed,
// monochrome) without its ticks, as a bar: the reading gives "|", often
// with a space after it ("Finish | Enter]"). A reading failure of a
// one-line text with a "[" is taken as read when the reading, each such
// bar taken as "[", gives the text back within the check's tolerance; it
// moves to `known` (named in the log) instead of failing.
inline void acceptBarredBrackets(tvr::testing::ScreenTextReport& report, std::vector<std::string>& known) {
    std::erase_if(report.failures, [&known](const std::string& failure) {
        const auto readAt = failure.find(": read \"");
        auto textEnd = failure.find("\" in window ");
        if (textEnd == std::string::npos) textEnd = failure.find("\" at (");
        if (failure.empty() || failure[0] != '"' || readAt == std::string::npos || textEnd == std::string::npos ||
            failure.back() != '"')
            return false;
        const std::u16string text = str::fromUtf8(failure.substr(1, textEnd - 1));
        std::string seen = failure.substr(readAt + 8, failure.size() - readAt - 9);
        if (text.find(u'[') == std::u16string::npos || seen.find(" / ") != std::string::npos) return false;
        std::string asBrackets;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] != '|') {
                asBrackets += seen[i];
                continue;
            }
            asBrackets += '[';
            if (i + 1 < seen.size() && seen[i + 1] == ' ') ++i;
        }
        if (tvr::testing::editDistance(text, str::fromUtf8(asBrackets)) > (text.size() + 19) / 20) return false;
        known.push_back(failure);
        return true;
    });
}

// `lists`: the ids of the dialog's list boxes whose rows a person reads;
// `png`: where the capture goes.
inline DialogOnScreen checkDialogOnScreen(HWND dialog, const std::vector<int>& lists, const std::string& png) {
    DialogOnScreen out;
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT frame{};
    GetWindowRect(dialog, &frame);
    if (!rectInside(frame, screen)) out.failures.push_back("the dialog lies outside the screen at " + rectString(frame));
    RECT client{};
    GetClientRect(dialog, &client);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    const RECT inside{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        if (!rectInside(r, inside) || !rectInside(r, screen))
            out.failures.push_back("item " + std::to_string(GetDlgCtrlID(c)) + " at " + rectString(r) +
                                   " lies outside the dialog " + rectString(inside) + " or the screen");
    }

    auto text = tvr::testing::checkScreenText(dialog);
    std::string error;
    auto capture = win::captureScreen({}, &error);
    if (!capture) {
        out.failures.push_back("no capture of the screen: " + error);
        return out;
    }
    acceptBarredBrackets(text, out.known);
    out.failures.insert(out.failures.end(), text.failures.begin(), text.failures.end());
    for (const auto& line : out.known) out.log += "known: " + line + "\n";
    for (const auto& line : text.checked) {
        out.log += line + "\n";
        // Each line is "\"TEXT\" read \"...\"".
        if (const auto end = line.find("\" read \""); line.size() > 1 && end != std::string::npos)
            out.read.push_back(str::fromUtf8(line.substr(1, end - 1)));
    }

    std::filesystem::create_directories(std::filesystem::path(png).parent_path());
    const win::Pixels pixels{capture->rgb.data(), capture->width, capture->height, capture->width * 3};
    if (!win::writePng(png, pixels, &error)) out.failures.push_back(png + ": " + error);

    HDC dc = GetDC(nullptr);
    for (int id : lists) {
        HWND list = GetDlgItem(dialog, id);
        if (list == nullptr || !IsWindowVisible(list)) continue;
        RECT listClient{};
        GetClientRect(list, &listClient);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
        const LRESULT rows = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT row = 0; row < rows; ++row) {
            std::u16string rowText(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, row, 0)) + 1, u'\0');
            rowText.resize(static_cast<std::size_t>(
                SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(rowText.data()))));
            const std::string name = "row " + std::to_string(row) + " \"" + str::toUtf8(rowText) + "\" of list " +
                                     std::to_string(id);
            RECT area{};
            SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&area));
            if (!rectInside(area, listClient)) {
                out.failures.push_back(name + " is not wholly shown: " + rectString(area));
                continue;
            }
            SIZE size{};
            GetTextExtentPoint32W(dc, rowText.c_str(), static_cast<int>(rowText.size()), &size);
            if (size.cx > area.right - area.left || size.cy > area.bottom - area.top)
                out.failures.push_back(name + " does not fit its row (needs " + std::to_string(size.cx) + " x " +
                                       std::to_string(size.cy) + ")");
            MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&area), 2);
            // Read as the check reads a control, in turn: the row, then inside
            // the dotted sides, then inside all the focus rectangle a
            // selected row carries; a selected row also with its text (in
            // COLOR_HIGHLIGHTTEXT) black on white and the rest taken out.
            const bool selected = SendMessageW(list, LB_GETCURSEL, 0, 0) == row;
            win::ScreenCapture plain = *capture;
            const COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
            const std::uint8_t text[3] = {GetRValue(highlightText), GetGValue(highlightText), GetBValue(highlightText)};
            for (LONG y = area.top; selected && y < area.bottom; ++y)
                for (LONG x = area.left; x < area.right; ++x) {
                    std::uint8_t* px = plain.rgb.data() + (static_cast<std::size_t>(y - plain.area.top) * plain.width +
                                                               static_cast<std::size_t>(x - plain.area.left)) * 3;
                    const bool ink = px[0] == text[0] && px[1] == text[1] && px[2] == text[2];
                    for (int k = 0; k < 3; ++k) px[k] = ink ? 0 : 255;
                }
            const RECT sides{area.left + 1, area.top, area.right - 1, area.bottom};
            const RECT inner{area.left + 1, area.top + 1, area.right - 1, area.bottom - 1};
            tvr::testing::ScreenTextReport report;
            for (const auto* picture : {&*capture, &plain}) {
                if (picture == &plain && !selected) continue;
                for (const RECT& where : {area, sides, inner}) {
                    report = tvr::testing::checkTextAt(*picture, where, rowText);
                    if (report.ok()) break;
                }
                if (report.ok()) break;
            }
            out.failures.insert(out.failures.end(), report.failures.begin(), report.failures.end());
            for (const auto& line : report.checked) out.log += line + "\n";
            if (report.ok()) out.read.push_back(rowText);
        }
        SelectObject(dc, old);
    }
    ReleaseDC(nullptr, dc);
    return out;
}

}  // namespace tvr::adctools::testing
