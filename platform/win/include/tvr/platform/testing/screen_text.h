// The screen text check: what a person must read on the screen is there to
// be read. For every shown window of a tree of this process that has a
// text (a captioned window's title, the texts of its controls, a static's
// or button's "&" mnemonics taken as drawn):
//   - the text fits its window's client area (a title: its caption bar) by
//     the metrics of the window's font (WM_GETFONT, else SYSTEM_FONT);
//   - the window lies inside the screen;
//   - the capture of its place on the screen, enlarged four times and read
//     by tesseract (an outside OCR engine), gives back each of its lines,
//     white space collapsed, with at most one wrong character in twenty;
// and no two shown sibling windows overlap. Every failure names the text,
// its window and what was read. A line may also come back across several
// lines of the reading, where the screen wraps it.
#pragma once

#include "tvr/platform/screen.h"
#include "tvr/platform/window.h"

#include <string>
#include <vector>

namespace tvr::testing {

struct ScreenTextReport {
    std::vector<std::string> failures;  // empty: the screen reads as it should
    std::vector<std::string> checked;   // each text checked, with what was read
    bool ok() const { return failures.empty(); }
};

// The window's tree (itself and its descendants). The thread's painting
// must be finished (the picture published), as after the message loop
// has gone idle. A missing tesseract is a failure of its own.
ScreenTextReport checkScreenText(HWND window);

// One text read as checkScreenText reads a window's, at `area` (screen
// coordinates, inside the capture's area) of a capture of the screen: for
// what is drawn without a window of its own. A failure names the text, the
// area and what was read; an area outside the capture is a failure too.
ScreenTextReport checkTextAt(const win::ScreenCapture& capture, const RECT& area, const std::u16string& text);

// Edits (insertions, deletions, substitutions) from one text to the other.
std::size_t editDistance(const std::u16string& a, const std::u16string& b);

}  // namespace tvr::testing
