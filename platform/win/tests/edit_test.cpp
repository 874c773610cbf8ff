// The EDIT control as a child of a plain window: typing into selections,
// the console's overwrite mode, limits, number, password and case styles,
// the clipboard (also a text another process put there), multi-line
// wrapping, lines and scrolling, undo, notices, keys, the dump, and bad
// input.
#include "clipboard_text.h"

#include "tvr/platform/clipboard.h"
#include "tvr/platform/controls.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/screen_text.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"
#include "tvr/sim/device_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using tvr::plat::testing::PeerProcess;
using tvr::win::testing::WinScript;
using tvr::win::testing::clipboardText;
using tvr::win::testing::putClipboardText;

// Every edit the fixture makes carries this one id, so notices from two edits in the same test
// land in the same list and only their order tells them apart.
constexpr int kEditId = 7;
constexpr int kCharWidth = 7;    // the fixed-pitch test font's advance
constexpr int kLineHeight = 13;  // and its cell height
constexpr WPARAM kLineUp = SB_LINEUP, kLineDown = SB_LINEDOWN, kPageUp = SB_PAGEUP, kPageDown = SB_PAGEDOWN;

// These two lists are globals because a window procedure gets no pointer to the fixture. They
// outlive a test, so SetUp empties them, and tests empty them again just before the step they want
// to count.
std::vector<WORD> g_notices;          // EN_ codes the parent heard, in order
std::vector<UINT> g_colourMessages;   // WM_CTLCOLOR* the parent was asked

// The low word of a WM_COMMAND's wParam is the control id and the high word the notice code. Only
// codes from kEditId are kept, in arrival order, so a test can compare the whole sequence. The
// colour messages are recorded and answered with 0, without going on to DefWindowProcW.
LRESULT parentProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kEditId) g_notices.push_back(HIWORD(wParam));
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: g_colourMessages.push_back(message); return 0;
    default: return DefWindowProcW(w, message, wParam, lParam);
    }
}

// Cuts each UTF-16 unit down to one char, which is right for ASCII only. It labels traces and
// takes no part in a comparison.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Each test gets its own window class, parent window and font. root_ is a member, so it is
// constructed before SetUp runs and destroyed after TearDown, and the window calls in both fall
// within its lifetime.
class Edits : public ::testing::Test {
protected:
    // The parent is a borderless popup at 0,0, so a child's position in the parent is also its
    // position on the screen. A failed ASSERT here ends the set-up, and gtest then skips the test
    // body.
    void SetUp() override {
        g_notices.clear();
        g_colourMessages.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = parentProc;
        wc.lpszClassName = u"EditTestParent";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        ASSERT_NE(RegisterClassW(&wc), 0);
        parent_ = CreateWindowExW(0, u"EditTestParent", u"Edits", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        font_ = CreateFontW(kLineHeight, kCharWidth, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, FIXED_PITCH, u"Courier New");
        ASSERT_NE(font_, nullptr);
    }
    // The order matters. Destroying the parent destroys its child edits too, and only then may the
    // font they use be deleted and the class be unregistered, which fails while a window of that
    // class exists. The pump between drains messages still queued.
    void TearDown() override {
        DestroyWindow(parent_);
        pump();
        DeleteObject(font_);
        UnregisterClassW(u"EditTestParent", nullptr);
    }

    // For a child window the menu argument carries the control id, hence the cast of kEditId. The
    // check is an EXPECT because gtest's ASSERT macros need a function that returns void. The
    // parent owns the edit, so a test need not destroy it.
    HWND edit(DWORD style, const char16_t* text = u"", int width = 200, int height = 20, int x = 10, int y = 10) {
        HWND e = CreateWindowExW(0, u"EDIT", text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent_,
                                 reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kEditId)), nullptr, nullptr);
        EXPECT_NE(e, nullptr);
        return e;
    }
    // An edit in the fixed-pitch font whose text runs in a rectangle of
    // `columns` characters and `rows` lines.
    HWND fixedEdit(DWORD style, const char16_t* text, int columns, int rows) {
        HWND e = edit(style, u"", columns * kCharWidth + 4, rows * kLineHeight);
        // The font and the rectangle are set before the text, so the text is laid out once against
        // its final measures. With 10 columns and 4 rows the rectangle is 70 by 52 pixels,
        // starting at the client area's top left.
        SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        const RECT r{0, 0, columns * kCharWidth, rows * kLineHeight};
        SendMessageW(e, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
        SetWindowTextW(e, text);
        // Setting up the edit may itself have sent notices; they are dropped so that a test counts
        // only what it causes. Notices from an edit made earlier in the same test are lost with
        // them.
        g_notices.clear();
        return e;
    }

    // Sends WM_CHAR straight to the window procedure, so it needs neither the focus nor a pump and
    // the text has changed on return. It bypasses key translation; tests of the key path use
    // WinScript::type instead.
    static void type(HWND e, std::u16string_view s) {
        for (char16_t c : s) SendMessageW(e, WM_CHAR, c, 0);
    }
    // The buffer has one extra unit for the terminator that GetWindowTextW writes, and the resize
    // to the returned count drops it again. An empty text gives a buffer of one and a result of
    // length zero.
    static std::u16string textOf(HWND e) {
        std::u16string s(static_cast<std::size_t>(GetWindowTextLengthW(e)) + 1, u'\0');
        s.resize(static_cast<std::size_t>(GetWindowTextW(e, s.data(), static_cast<int>(s.size()))));
        return s;
    }
    // Uses the pointer form of EM_GETSEL, which gives full 32-bit positions. The packed return
    // value has only 16 bits for each end.
    static std::pair<DWORD, DWORD> selOf(HWND e) {
        DWORD a = 0, b = 0;
        SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {a, b};
    }
    // Empties the queue and returns without waiting for more. TranslateMessage is needed here: it
    // turns key-down messages into the WM_CHAR that the edit inserts. Invalidated windows are
    // painted here as well.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    tvr::win::testing::WinTestRoot root_;
    HWND parent_ = nullptr;
    HFONT font_ = nullptr;
};

TEST_F(Edits, TypingReplacesTheSelectionAndEmSetSelThenACharacterOverwrites) {
    struct Case {
        const char16_t* text;
        // The range is half open: 1,3 in "hello" covers "el", so typing X gives "hXlo" with the
        // caret at 2, just after the new character.
        int start, end;  // EM_SETSEL
        const char16_t* typed;
        const char16_t* expected;
        DWORD caret;
    };
    const Case cases[] = {
        {u"hello", 1, 3, u"X", u"hXlo", 2},
        {u"12345", 2, 3, u"A", u"12A45", 3},     // the console's overwrite: one character selected, one typed
        {u"12345", 4, 5, u"9", u"12349", 5},
        {u"abc", 3, 3, u"de", u"abcde", 5},
        {u"abc", 0, -1, u"z", u"z", 1},         // -1: to the end
        {u"abc", 2, 0, u"Q", u"Qc", 1},         // start after end: the lower is the start
        {u"abc", 1, 100, u"Z", u"aZ", 2},       // past the end: the end
        {u"abcd", 1, 3, u"\b", u"ad", 1},       // Backspace takes the selection
        {u"abcd", 2, 2, u"\b\b", u"cd", 0},
        {u"ab", 0, 0, u"\b", u"ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text) + " sel " + std::to_string(c.start) + "," + std::to_string(c.end) + " typed " +
                     narrow(c.typed));
        HWND e = edit(ES_AUTOHSCROLL, c.text);
        SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(c.start), static_cast<LPARAM>(c.end));
        // Backspace arrives as an ordinary character. With the caret at 2 in "abcd", the first one
        // removes b and the second a, leaving "cd" and the caret at 0; a further one would find
        // nothing to its left, as in the "ab" row.
        type(e, c.typed);
        EXPECT_EQ(textOf(e), c.expected);
        const DWORD caret = std::min<DWORD>(c.caret, static_cast<DWORD>(textOf(e).size()));
        EXPECT_EQ(selOf(e), std::make_pair(caret, caret));
        DestroyWindow(e);
    }
}

TEST_F(Edits, EmSetSelMinusOneDeselectsAndEmGetSelAnswersBothForms) {
    HWND e = edit(0, u"abcdef");
    SendMessageW(e, EM_SETSEL, 1, 4);
    // With null pointers the answer is packed, the end in the high word and the start in the low
    // word.
    EXPECT_EQ(SendMessageW(e, EM_GETSEL, 0, 0), (4 << 16) | 1);
    EXPECT_EQ(selOf(e), std::make_pair(DWORD{1}, DWORD{4}));
    // A start of -1 drops the selection without moving the caret, which stood at the end of 1..4,
    // so both ends read 4.
    SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(selOf(e), std::make_pair(DWORD{4}, DWORD{4})) << "no selection, the caret stays";
}

TEST_F(Edits, TheLimitRefusesWhatDoesNotFitWithEnMaxText) {
    HWND e = edit(ES_AUTOHSCROLL);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(kEditDefaultLimit));
    SendMessageW(e, EM_SETLIMITTEXT, 3, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 3);
    g_notices.clear();
    type(e, u"abcd");
    EXPECT_EQ(textOf(e), u"abc");
    // With a limit of 3, a, b and c each go in with an EN_CHANGE. The d is refused with a single
    // EN_MAXTEXT and no EN_CHANGE.
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), EN_MAXTEXT), 1);
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), EN_CHANGE), 3);

    // Overwriting at the limit replaces; it adds nothing.
    g_notices.clear();
    SendMessageW(e, EM_SETSEL, 1, 2);
    type(e, u"X");
    EXPECT_EQ(textOf(e), u"aXc");
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), EN_MAXTEXT), 0);

    // EM_REPLACESEL is held to it too, and inserts what fits.
    SendMessageW(e, EM_SETSEL, 1, 2);
    g_notices.clear();
    // The selected character is taken out before the room is counted: "aXc" without X leaves 2 of
    // 3, so one character of "12345" fits. The cut is reported once, not once for each lost
    // character.
    SendMessageW(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"12345"));
    EXPECT_EQ(textOf(e), u"a1c");
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), EN_MAXTEXT), 1);

    // WM_SETTEXT is not; a limit below the text keeps the text.
    SetWindowTextW(e, u"longer than three");
    EXPECT_EQ(textOf(e), u"longer than three");
    SendMessageW(e, EM_SETLIMITTEXT, 0, 0);
    // A limit of 0 asks for the largest one, and that differs by kind: 0x7FFFFFFE for a single
    // line, 0xFFFFFFFF for a multi-line edit. The cast to DWORD compares the low 32 bits as
    // unsigned, since the second value would otherwise clash with the sign of LRESULT.
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(e, EM_GETLIMITTEXT, 0, 0)), 0x7FFFFFFEu);
    HWND multi = edit(ES_MULTILINE);
    SendMessageW(multi, EM_SETLIMITTEXT, 0, 0);
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(multi, EM_GETLIMITTEXT, 0, 0)), 0xFFFFFFFFu);
}

TEST_F(Edits, ANarrowEditWithoutAutoHScrollTakesWhatItShows) {
    HWND e = fixedEdit(0, u"", 5, 1);
    type(e, u"abcdefg");
    EXPECT_EQ(textOf(e), u"abcde");
    // Without ES_AUTOHSCROLL the width is a limit of its own. Five characters of 7 pixels fill the
    // 35-pixel rectangle, so f and g are refused with one EN_MAXTEXT each, although the text limit
    // is far away.
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), EN_MAXTEXT), 2);
    HWND scrolling = fixedEdit(ES_AUTOHSCROLL, u"", 5, 1);
    type(scrolling, u"abcdefg");
    EXPECT_EQ(textOf(scrolling), u"abcdefg");
    // On a single line this message answers a character index. Starting at 2 would put the caret
    // after g at 5 * 7 = 35, on the rectangle's right edge; starting at 3 shows "defg" and leaves
    // the caret a column inside.
    EXPECT_EQ(SendMessageW(scrolling, EM_GETFIRSTVISIBLELINE, 0, 0), 3) << "the first visible character";
}

TEST_F(Edits, NumberEditsRefuseOtherCharactersWithABeep) {
    HWND e = edit(ES_NUMBER);
    // Beeps are compared as a difference, so entries already in the journal don't matter. Of
    // "4a2-" the a and the - are refused, which makes two.
    const std::size_t beeps = tvr::sim::readJournal("beep").size();
    type(e, u"4a2-");
    EXPECT_EQ(textOf(e), u"42");
    EXPECT_EQ(tvr::sim::readJournal("beep").size(), beeps + 2);
}

// Text can enter by typing, by WM_SETTEXT and by pasting, and the style must fold it on all three
// ways. The a-umlaut pair shows that folding reaches beyond ASCII, and the digit that it leaves
// other characters alone.
TEST_F(Edits, CaseStylesFoldTypedPastedAndSetText) {
    struct Case {
        DWORD style;
        const char16_t* typed;
        const char16_t* expected;
    };
    for (const Case c : {Case{ES_UPPERCASE, u"Ab1\u00e4z", u"AB1\u00c4Z"}, Case{ES_LOWERCASE, u"Ab1\u00c4Z", u"ab1\u00e4z"}}) {
        SCOPED_TRACE(c.style);
        HWND e = edit(c.style | ES_AUTOHSCROLL);
        type(e, c.typed);
        EXPECT_EQ(textOf(e), c.expected);
        SetWindowTextW(e, c.typed);
        EXPECT_EQ(textOf(e), c.expected);
        ASSERT_TRUE(putClipboardText(c.typed));
        // Selecting everything makes the paste replace the text set before. Without it the pasted
        // text would be added to the old one and the comparison would fail.
        SendMessageW(e, EM_SETSEL, 0, -1);
        SendMessageW(e, WM_PASTE, 0, 0);
        EXPECT_EQ(textOf(e), c.expected);
        DestroyWindow(e);
    }
}

TEST_F(Edits, APasswordShowsOnlyItsCharactersAndIsNeverCopied) {
    // Large enough for the OCR to read the stars.
    HFONT large = CreateFontW(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    HWND e = edit(ES_PASSWORD | ES_AUTOHSCROLL, u"", 120, 28, 10, 10);
    SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE);
    type(e, u"secret");
    EXPECT_EQ(textOf(e), u"secret") << "its own process reads the text";
    EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), u'*');
    const std::string dump = tvr::win::dumpWindows(parent_);
    EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"******\""), std::string::npos) << dump;

    // Copy and cut leave the clipboard and the text alone.
    ASSERT_TRUE(putClipboardText(u"before"));
    SendMessageW(e, EM_SETSEL, 0, -1);
    SendMessageW(e, WM_COPY, 0, 0);
    SendMessageW(e, WM_CUT, 0, 0);
    type(e, u"\x03\x18");  // Ctrl+C, Ctrl+X
    EXPECT_EQ(clipboardText(), u"before");
    EXPECT_EQ(textOf(e), u"secret");

    // On the screen: the same pixels as a plain edit showing six stars.
    HWND stars = edit(ES_AUTOHSCROLL, u"******", 120, 28, 10, 50);
    SendMessageW(stars, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE);
    // The selection left by the copy steps is collapsed, so that no highlight can make the
    // password edit's pixels differ from those of the edit with plain stars.
    SendMessageW(e, EM_SETSEL, 6, 6);
    InvalidateRect(stars, nullptr, TRUE);
    pump();
    tvr::win::CaptureOptions a, b;
    a.window = e;
    b.window = stars;
    const auto password = tvr::win::captureScreen(a);
    const auto plain = tvr::win::captureScreen(b);
    ASSERT_TRUE(password && plain);
    EXPECT_EQ(password->rgb, plain->rgb);
    // The screen text check reads the word where it is shown plainly, and
    // not where the password edit shows it (the OCR takes no stars).
    HWND plainWord = edit(ES_AUTOHSCROLL, u"secret", 120, 28, 10, 90);
    SendMessageW(plainWord, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE);
    pump();
    const auto screen = tvr::win::captureScreen();
    ASSERT_TRUE(screen);
    RECT shownPlainly{};
    GetWindowRect(plainWord, &shownPlainly);
    const auto readable = tvr::testing::checkTextAt(*screen, shownPlainly, u"secret");
    for (const auto& f : readable.failures) ADD_FAILURE() << f;
    EXPECT_FALSE(tvr::testing::checkTextAt(*screen, password->area, u"secret").ok());

    SendMessageW(e, EM_SETPASSWORDCHAR, u'#', 0);
    EXPECT_NE(tvr::win::dumpWindows(e).find("\"######\""), std::string::npos);
    // A password character of 0 turns masking off altogether: the dump shows the text itself and
    // the ES_PASSWORD bit leaves the window style.
    SendMessageW(e, EM_SETPASSWORDCHAR, 0, 0);
    EXPECT_NE(tvr::win::dumpWindows(e).find("\"secret\""), std::string::npos) << "no password character: shown";
    EXPECT_EQ(GetWindowLongW(e, GWL_STYLE) & static_cast<LONG_PTR>(ES_PASSWORD), 0);
    // The three edits use the large font, so they go before it is deleted. TearDown would destroy
    // them only after that.
    DestroyWindow(e);
    DestroyWindow(stars);
    DestroyWindow(plainWord);
    DeleteObject(large);
}

TEST_F(Edits, PasteTakesATextAnotherProcessPutOnTheClipboard) {
    {
        // The block ends the peer before the paste, and wait() confirms that it has exited. The
        // text must therefore outlive the process that put it on the clipboard.
        PeerProcess peer(CLIP_PEER, {"set", "typed elsewhere"});
        EXPECT_EQ(peer.line(10000), "set");
        ASSERT_EQ(peer.wait(), 0);
    }
    HWND e = edit(ES_AUTOHSCROLL, u"[]");
    SendMessageW(e, EM_SETSEL, 1, 1);
    g_notices.clear();
    SendMessageW(e, WM_PASTE, 0, 0);
    EXPECT_EQ(textOf(e), u"[typed elsewhere]");
    // The caret lands after the inserted text: position 1 plus the 15 characters of "typed
    // elsewhere" is 16.
    EXPECT_EQ(selOf(e), std::make_pair(DWORD{16}, DWORD{16}));
    // A paste counts as one change however long it is, so there is one EN_UPDATE and one
    // EN_CHANGE, in that order.
    EXPECT_EQ(g_notices, (std::vector<WORD>{EN_UPDATE, EN_CHANGE}));

    // Copy and cut go the other way; a single line takes the first line.
    SendMessageW(e, EM_SETSEL, 1, 6);
    SendMessageW(e, WM_CUT, 0, 0);
    EXPECT_EQ(textOf(e), u"[ elsewhere]");
    {
        PeerProcess peer(CLIP_PEER, {"get"});
        EXPECT_EQ(peer.line(10000), "text typed");
        EXPECT_EQ(peer.wait(), 0);
    }
    ASSERT_TRUE(putClipboardText(u"one\r\ntwo"));
    SendMessageW(e, EM_SETSEL, 0, -1);
    SendMessageW(e, WM_PASTE, 0, 0);
    EXPECT_EQ(textOf(e), u"one");
    SendMessageW(e, EM_SETSEL, 0, -1);
    SendMessageW(e, WM_CLEAR, 0, 0);
    EXPECT_EQ(textOf(e), u"");
    // Pasting, clearing, cutting and typing each reach the control by their own message, so each
    // is tried against the read-only style.
    HWND readOnly = edit(ES_READONLY, u"fixed");
    SendMessageW(readOnly, EM_SETSEL, 0, -1);
    SendMessageW(readOnly, WM_PASTE, 0, 0);
    SendMessageW(readOnly, WM_CLEAR, 0, 0);
    SendMessageW(readOnly, WM_CUT, 0, 0);
    type(readOnly, u"x");
    EXPECT_EQ(textOf(readOnly), u"fixed");
    SendMessageW(readOnly, WM_COPY, 0, 0);
    EXPECT_EQ(clipboardText(), u"fixed") << "a read-only edit still copies";
}

// Lines are ten columns wide. A wrapped line keeps its trailing blank, while a line break belongs
// to neither line. "three four " has 11 characters: the word ends at column 10 and the blank hangs
// over the edge. In "one two three" the third word would end at column 13, so it moves down whole.
// A break at the very end of the text opens one more, empty line.
TEST_F(Edits, MultiLineWrapsAtBlanksAndCutsLongWords) {
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {u"aaaa bbbb cccc dddd", {u"aaaa bbbb ", u"cccc dddd"}},
        {u"abcdefghijklmno", {u"abcdefghij", u"klmno"}},
        {u"ab\r\ncd\r\n", {u"ab", u"cd", u""}},
        {u"one two three four five", {u"one two ", u"three four ", u"five"}},  // a blank may hang past the edge
        {u"", {u""}},
        {u"x\ny", {u"x", u"y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        HWND e = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL, c.text, 10, 4);
        ASSERT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), static_cast<LRESULT>(c.lines.size()));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE(i);
            std::u16string line(40, u'\0');
            const WORD size = 40;
            // EM_GETLINE takes the buffer's capacity from its first WORD, so that must be written
            // before each call. The answer is the number of characters copied, with no terminator,
            // and the resize cuts the string to it.
            std::memcpy(line.data(), &size, sizeof size);
            line.resize(static_cast<std::size_t>(SendMessageW(e, EM_GETLINE, i, reinterpret_cast<LPARAM>(line.data()))));
            EXPECT_EQ(line, c.lines[i]);
            const LRESULT index = SendMessageW(e, EM_LINEINDEX, i, 0);
            EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, static_cast<WPARAM>(index), 0), static_cast<LRESULT>(c.lines[i].size()));
            EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, static_cast<WPARAM>(index), 0), static_cast<LRESULT>(i));
        }
        DestroyWindow(e);
    }
    // ES_AUTOHSCROLL on a multi-line edit: no wrapping.
    HWND e = fixedEdit(ES_MULTILINE | ES_AUTOHSCROLL, u"aaaa bbbb cccc dddd", 10, 4);
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(Edits, LineMessagesAnswerTheirTables) {
    HWND e = fixedEdit(ES_MULTILINE, u"aaaa bbbb cccc dddd\r\nxy", 10, 4);
    // Lines: 0 "aaaa bbbb " at 0, 1 "cccc dddd" at 10, 2 "xy" at 21.
    struct Case {
        UINT message;
        WPARAM wParam;
        LRESULT expected;
        const char* what;
    };
    SendMessageW(e, EM_SETSEL, 12, 22);
    const Case cases[] = {
        {EM_LINEINDEX, 0, 0, "line 0"},
        {EM_LINEINDEX, 1, 10, "line 1"},
        {EM_LINEINDEX, 2, 21, "line 2"},
        {EM_LINEINDEX, 3, -1, "past the last line"},
        {EM_LINEINDEX, static_cast<WPARAM>(-1), 21, "-1: the caret's line"},
        {EM_LINEFROMCHAR, 9, 0, "the trailing blank"},
        {EM_LINEFROMCHAR, 10, 1, "a wrap point starts the next line"},
        {EM_LINEFROMCHAR, 19, 1, "the line break"},
        {EM_LINEFROMCHAR, 23, 2, "the end"},
        {EM_LINEFROMCHAR, 5000, 2, "past the end: the last line"},
        {EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 1, "-1: the selection's start"},
        {EM_LINELENGTH, 0, 10, "line 0"},
        {EM_LINELENGTH, 21, 2, "line 2"},
        {EM_LINELENGTH, 5000, 0, "past the end"},
        {EM_LINELENGTH, static_cast<WPARAM>(-1), 2 + 1, "-1: unselected on the selection's lines"},
        {EM_GETLINECOUNT, 0, 3, "lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendMessageW(e, c.message, c.wParam, 0), c.expected);
    }
    // EM_GETLINE: the size in the buffer's first WORD is honoured; no terminator.
    struct LineCase {
        WPARAM line;
        WORD size;
        std::u16string expected;
    };
    for (const LineCase& c : {LineCase{0, 4, u"aaaa"}, LineCase{1, 100, u"cccc dddd"}, LineCase{0, 0, u""},
                              LineCase{7, 100, u""}, LineCase{2, 1, u"x"}}) {
        SCOPED_TRACE(c.line * 1000 + c.size);
        // The filler makes an overrun visible: the unit right after the copied characters must
        // still be '#'. A terminator written there would fail the check.
        std::u16string buffer(110, u'#');
        std::memcpy(buffer.data(), &c.size, sizeof c.size);
        const LRESULT n = SendMessageW(e, EM_GETLINE, c.line, reinterpret_cast<LPARAM>(buffer.data()));
        ASSERT_EQ(n, static_cast<LRESULT>(c.expected.size()));
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
        // When nothing is copied, the first unit still holds the size written above instead of the
        // filler, so the check applies only to a copy of at least one character.
        if (n > 0) {
            EXPECT_EQ(buffer[static_cast<std::size_t>(n)], u'#') << "nothing past what it copied";
        }
    }
    HWND single = edit(0, u"single");
    std::u16string buffer(10, u'\0');
    const WORD size = 10;
    std::memcpy(buffer.data(), &size, sizeof size);
    EXPECT_EQ(SendMessageW(single, EM_GETLINE, 5, reinterpret_cast<LPARAM>(buffer.data())), 6) << "the line ignored";
    EXPECT_EQ(SendMessageW(single, EM_LINEINDEX, 1, 0), -1);
    EXPECT_EQ(SendMessageW(single, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(Edits, EmScrollMovesByLinesAndPagesWithinTheText) {
    std::u16string text;
    for (int i = 0; i < 20; ++i) text += std::u16string(i > 0 ? u"\r\n" : u"") + static_cast<char16_t>(u'a' + i);
    HWND e = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL, text.c_str(), 10, 5);
    ASSERT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 20);
    struct Case {
        WPARAM code;
        int moved;
        int first;
    };
    const Case steps[] = {
        {kPageDown, 5, 5}, {kPageDown, 5, 10}, {kPageDown, 5, 15}, {kPageDown, 0, 15},  // the last page stays full
        {kLineUp, -1, 14}, {kPageUp, -5, 9},   {kLineDown, 1, 10}, {kPageUp, -5, 5},
        {kPageUp, -5, 0},  {kLineUp, 0, 0},
    };
    for (const Case& s : steps) {
        SCOPED_TRACE(std::to_string(s.code) + " to " + std::to_string(s.first));
        const auto answer = static_cast<std::uintptr_t>(SendMessageW(e, EM_SCROLL, s.code, 0));
        // The high word tells that the code was understood, not that something moved: a page down
        // at the end still gives TRUE with 0 lines. The low word is signed, so the cast to short
        // turns 0xFFFF back into -1.
        EXPECT_EQ(HIWORD(answer), TRUE);
        EXPECT_EQ(static_cast<short>(LOWORD(answer)), s.moved);
        EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), s.first);
    }
    // An unknown code gives a plain FALSE, with the high word clear as well.
    EXPECT_EQ(SendMessageW(e, EM_SCROLL, 9, 0), FALSE);
    EXPECT_EQ(SendMessageW(edit(0, u"x"), EM_SCROLL, kPageDown, 0), FALSE) << "single line";

    // The caret is kept in view; EM_LINESCROLL moves by lines.
    SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(text.size()), static_cast<LPARAM>(text.size()));
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 15);
    // Scrolling by lines leaves the caret where it is, even out of view: 15 - 12 = 3.
    // EM_SCROLLCARET then brings the caret's line back and the first line is 15 again.
    EXPECT_TRUE(SendMessageW(e, EM_LINESCROLL, 0, -12));
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 3);
    EXPECT_TRUE(SendMessageW(e, EM_SCROLLCARET, 0, 0));
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 15);
    RECT r{};
    SendMessageW(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.bottom - r.top, 5 * kLineHeight);

    // Typing at the end of a full multi-line edit without ES_AUTOVSCROLL is refused.
    HWND fixed = fixedEdit(ES_MULTILINE, u"1\r\n2", 10, 2);
    // Both rows are taken and the caret is at the end, so Enter would need a third line. Without
    // ES_AUTOVSCROLL the height is a limit like the width of a single line, and the only notice is
    // EN_MAXTEXT.
    SendMessageW(fixed, EM_SETSEL, 4, 4);
    type(fixed, u"\r");
    EXPECT_EQ(textOf(fixed), u"1\r\n2");
    EXPECT_EQ(g_notices, std::vector<WORD>{EN_MAXTEXT});
}

TEST_F(Edits, AVerticalBarFollowsTheLinesAndScrollsThem) {
    std::u16string text;
    for (int i = 0; i < 10; ++i) text += std::u16string(i > 0 ? u"\r\n" : u"") + static_cast<char16_t>(u'a' + i);
    HWND e = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, text.c_str(), 10, 3);
    // Reads the bar as text, so that a mismatch shows range, page and position together. With ten
    // lines and a page of 3 the range is 0..9 and the last position is 9 - 3 + 1 = 7.
    auto bar = [&] {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        EXPECT_TRUE(GetScrollInfo(e, SB_VERT, &info));
        return std::to_string(info.nMin) + ".." + std::to_string(info.nMax) + " page " + std::to_string(info.nPage) +
               " pos " + std::to_string(info.nPos);
    };
    EXPECT_EQ(bar(), "0..9 page 3 pos 0");
    struct Step {
        const char* name;
        UINT message;
        WPARAM code;
        int first;  // the first visible line after, and the bar's position
        // EM_SCROLL moves the bar silently, while WM_VSCROLL tells the parent, even when the text
        // is already at its end and nothing moves.
        bool notice;  // EN_VSCROLL to the parent
    };
    const Step steps[] = {
        {"EM_SCROLL page down", EM_SCROLL, kPageDown, 3, false},
        {"bar line down", WM_VSCROLL, SB_LINEDOWN, 4, true},
        {"bar page down", WM_VSCROLL, SB_PAGEDOWN, 7, true},
        {"bar page down at the end", WM_VSCROLL, SB_PAGEDOWN, 7, true},
        {"bar thumb", WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 2), 2, true},
        {"bar line up", WM_VSCROLL, SB_LINEUP, 1, true},
        {"bar bottom", WM_VSCROLL, SB_BOTTOM, 7, true},
        {"bar top", WM_VSCROLL, SB_TOP, 0, true},
        {"bar thumb past the end", WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 200), 7, true},
    };
    // The steps build on each other. A thumb message carries its position in the high word of
    // wParam, and one past the end, such as 200, is held to 7.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        g_notices.clear();
        SendMessageW(e, s.message, s.code, 0);
        EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), s.first);
        EXPECT_EQ(bar(), "0..9 page 3 pos " + std::to_string(s.first));
        EXPECT_EQ(g_notices, s.notice ? std::vector<WORD>{EN_VSCROLL} : std::vector<WORD>{});
    }
    // New lines widen the range; the caret kept in view moves the bar.
    SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(text.size()), static_cast<LPARAM>(text.size()));
    // Each \r adds a line, so ten become twelve and the range ends at 11. The caret is on the last
    // line, and 12 - 3 = 9 is the first line that shows it in a full page.
    type(e, u"\rk\rl");
    EXPECT_EQ(bar(), "0..11 page 3 pos 9");
}

TEST_F(Edits, OutsideADialogAMultiLineEditKeepsTabEnterAndEsc) {
    HWND e = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL, u"", 10, 3);
    SetFocus(e);
    for (WPARAM key : {WPARAM{VK_TAB}, WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
        // The keys are posted, not sent, so that pump() translates them to characters as a
        // program's own loop would. That loop never calls IsDialogMessage, so nothing takes the
        // keys before the edit. Tab and Enter insert text; Esc inserts nothing and leaves the
        // parent open.
        PostMessageW(e, WM_KEYDOWN, key, 0);
        pump();
    }
    EXPECT_EQ(textOf(e), u"\t\r\n");
    EXPECT_EQ(GetFocus(), e);
    EXPECT_TRUE(IsWindow(parent_));
}

// A password edit's real text is shown nowhere: not in the window table
// of the display service (any process reads it), not in the dump - not
// even while the window is being made.
std::vector<std::string> g_seenAtCreation;
// The EDIT class's own procedure. It must be set before the first window of the watching class is
// made, because the watcher forwards every message to it.
WNDPROC g_editProc = nullptr;
// Looks for the text at WM_NCCREATE before passing that message on, so it sees what others could
// see before the edit has handled its own creation. It records findings in a list, which the test
// checks after the windows are made.
LRESULT watchingEditProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        if (FindWindowW(nullptr, u"s3cret") != nullptr) g_seenAtCreation.push_back("window table");
        if (tvr::win::dumpWindows().find("s3cret") != std::string::npos) g_seenAtCreation.push_back("dump");
    }
    return CallWindowProcW(g_editProc, w, message, wParam, lParam);
}

TEST_F(Edits, ATopLevelPasswordEditNeverAnnouncesItsText) {
    WNDCLASSW wc{};
    // Copying the EDIT class and changing only its procedure and name gives a class that behaves
    // as an edit but can be watched while it is being created.
    ASSERT_TRUE(GetClassInfoW(nullptr, u"EDIT", &wc));
    g_editProc = wc.lpfnWndProc;
    wc.lpfnWndProc = watchingEditProc;
    wc.lpszClassName = u"WatchedEdit";
    ASSERT_NE(RegisterClassW(&wc), 0);
    g_seenAtCreation.clear();
    for (const char16_t* cls : {u"EDIT", u"WatchedEdit"}) {
        SCOPED_TRACE(narrow(cls));
        HWND e = CreateWindowExW(0, cls, u"s3cret", WS_POPUP | WS_VISIBLE | ES_PASSWORD, 0, 0, 100, 20, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(FindWindowW(nullptr, u"s3cret"), nullptr);
        // The window can be found by its masked title, one star for each of the six characters, so
        // the title is replaced rather than left out.
        EXPECT_EQ(FindWindowW(cls, u"******"), e);
        EXPECT_EQ(tvr::win::dumpWindows().find("s3cret"), std::string::npos);
        EXPECT_EQ(textOf(e), u"s3cret");  // its owner still reads it
        DestroyWindow(e);
    }
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(g_seenAtCreation.empty()) << g_seenAtCreation.front();
    // Other windows keep the title they were made with.
    HWND plain = CreateWindowExW(0, u"EditTestParent", u"Plain title", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    EXPECT_EQ(FindWindowW(u"EditTestParent", u"Plain title"), plain);
    DestroyWindow(plain);
    UnregisterClassW(u"WatchedEdit", nullptr);
}

TEST_F(Edits, UndoTakesBackTheLastChangeAndAgainRedoesIt) {
    HWND e = edit(ES_AUTOHSCROLL, u"base");
    EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0)) << "nothing done yet";
    SendMessageW(e, EM_SETSEL, 4, 4);
    type(e, u"!");
    EXPECT_TRUE(SendMessageW(e, EM_CANUNDO, 0, 0));
    EXPECT_TRUE(SendMessageW(e, EM_GETMODIFY, 0, 0));
    EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));
    EXPECT_EQ(textOf(e), u"base");
    // There is one step of undo, and undoing swaps it with the present text, so a second undo
    // brings the "!" back.
    EXPECT_TRUE(SendMessageW(e, WM_UNDO, 0, 0));
    EXPECT_EQ(textOf(e), u"base!");
    SendMessageW(e, EM_SETSEL, 0, 4);
    SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"no undo"));
    EXPECT_EQ(textOf(e), u"no undo!");
    // The step still stored is the one that typed "!", and undoing it puts back the whole text
    // from before. The result is therefore "base" and not "no undo", which taking away only the
    // "!" would give.
    SendMessageW(e, EM_UNDO, 0, 0);
    EXPECT_EQ(textOf(e), u"base") << "EM_REPLACESEL without undo left the earlier step";
    SetWindowTextW(e, u"set");
    EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0)) << "WM_SETTEXT starts over";
    EXPECT_FALSE(SendMessageW(e, EM_GETMODIFY, 0, 0));
    EXPECT_FALSE(SendMessageW(e, EM_UNDO, 0, 0));
    SendMessageW(e, EM_SETMODIFY, TRUE, 0);
    EXPECT_TRUE(SendMessageW(e, EM_GETMODIFY, 0, 0));
}

// The steps share one edit, so each row's text and selection are the start of the next. S-Left
// twice selects "ld", X replaces it, and the later rows go on from "hello worX".
TEST_F(Edits, KeysMoveAndExtendTheSelectionThroughTheKeyPath) {
    HWND e = edit(ES_AUTOHSCROLL);
    SetFocus(e);
    EXPECT_EQ(g_notices, std::vector<WORD>{EN_SETFOCUS});
    struct Step {
        const char* keys;
        const char16_t* text;
        DWORD start, end;
    };
    const Step steps[] = {
        {"\"hello world\"", u"hello world", 11, 11},
        {"S-Left S-Left", u"hello world", 9, 11},
        {"\"X\"", u"hello worX", 10, 10},
        {"Home", u"hello worX", 0, 0},
        {"S-End", u"hello worX", 0, 10},
        {"Left", u"hello worX", 0, 0},  // collapses to the start
        {"Del Del", u"llo worX", 0, 0},
        {"End BkSp", u"llo wor", 7, 7},
        {"S-Home Right", u"llo wor", 7, 7},  // collapses to the end
        {"Up", u"llo wor", 6, 6},            // a single line: as Left
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        std::string error;
        // This is WinScript::type, which goes by way of the focus and the message queue, not the
        // fixture's type(). It needs the SetFocus above, and the pump after it delivers the keys.
        ASSERT_TRUE(WinScript::type(s.keys, &error)) << error;
        pump();
        EXPECT_EQ(textOf(e), s.text);
        EXPECT_EQ(selOf(e), std::make_pair(s.start, s.end));
    }
    POINT caret{};
    ASSERT_TRUE(GetCaretPos(&caret));
    EXPECT_GT(caret.x, 0) << "the caret at the insertion point";

    // Up and Down move between lines of a multi-line edit, keeping the column.
    HWND multi = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL, u"abcdef\r\nab\r\nabcdef", 10, 4);
    SetFocus(multi);
    // The lines start at 0, 8 and 12. From column 5, Down stops at 10, the end of "ab". S-Down
    // then reaches 12 + 5 = 17 and not 14, because the column the move began with is remembered
    // across the short line.
    SendMessageW(multi, EM_SETSEL, 5, 5);
    ASSERT_TRUE(WinScript::type("Down"));
    pump();
    EXPECT_EQ(selOf(multi), std::make_pair(DWORD{10}, DWORD{10})) << "the end of the short line";
    ASSERT_TRUE(WinScript::type("S-Down"));
    pump();
    EXPECT_EQ(selOf(multi), std::make_pair(DWORD{10}, DWORD{17}));
    ASSERT_TRUE(WinScript::type("Enter"));
    pump();
    EXPECT_EQ(textOf(multi), u"abcdef\r\nab\r\nf") << "Enter replaced the selection";
    // Only the multi-line edit adds DLGC_WANTALLKEYS, with which it asks a dialog to leave it keys
    // such as Tab and Enter.
    EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, 0, 0),
              DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS);
    EXPECT_EQ(SendMessageW(e, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);
}

TEST_F(Edits, NoticesAndColoursGoToTheParent) {
    HWND e = edit(ES_AUTOHSCROLL);
    HWND other = edit(ES_READONLY, u"read only", 100, 20, 10, 40);
    SetFocus(e);
    type(e, u"a");
    SetFocus(other);
    // Both edits report under the same id, so the list reads as one story: the first gets the
    // focus and the character, then loses the focus before the second gets it.
    EXPECT_EQ(g_notices, (std::vector<WORD>{EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_KILLFOCUS, EN_SETFOCUS}));
    // Cleared just before both edits are invalidated, so the counts cover one repaint of each. The
    // read-only edit asks for its colours as a static control does, the other as an edit.
    g_colourMessages.clear();
    InvalidateRect(e, nullptr, TRUE);
    InvalidateRect(other, nullptr, TRUE);
    pump();
    EXPECT_EQ(std::count(g_colourMessages.begin(), g_colourMessages.end(), WM_CTLCOLOREDIT), 1);
    EXPECT_EQ(std::count(g_colourMessages.begin(), g_colourMessages.end(), WM_CTLCOLORSTATIC), 1) << "read-only";
    EXPECT_TRUE(SendMessageW(other, EM_SETREADONLY, FALSE, 0));
    EXPECT_EQ(GetWindowLongW(other, GWL_STYLE) & static_cast<LONG_PTR>(ES_READONLY), 0);
    // Clearing the read-only style takes effect at once. The caret was never moved from 0, so the
    // character goes in front of the text.
    type(other, u"!");
    EXPECT_EQ(textOf(other), u"!read only");
}

TEST_F(Edits, TheSelectionIsPaintedHighlightedAndATapPlacesTheCaret) {
    HWND e = fixedEdit(ES_AUTOHSCROLL, u"abcdef", 10, 1);
    // The focus comes first because an edit without ES_NOHIDESEL hides its selection while it
    // doesn't have the focus, and because the caret read below belongs to the focused window.
    SetFocus(e);
    SendMessageW(e, EM_SETSEL, 1, 3);
    pump();
    tvr::win::CaptureOptions options;
    options.window = e;
    const auto shot = tvr::win::captureScreen(options);
    ASSERT_TRUE(shot);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    // Highlight pixels in the columns of characters [from, to) of the line
    // (the rectangle fixedEdit sets starts at the client area's left).
    auto highlighted = [&](int from, int to) {
        int n = 0;
        for (int y = 0; y < kLineHeight; ++y)
            for (int x = from * kCharWidth; x < to * kCharWidth; ++x) {
                const std::uint8_t* p = shot->at(x, y);
                n += RGB(p[0], p[1], p[2]) == highlight ? 1 : 0;
            }
        return n;
    };
    EXPECT_EQ(highlighted(0, 1), 0);
    // Two selected cells cover 2 * 7 * 13 = 182 pixels. Asking for more than half of them, 91,
    // leaves room for the glyphs drawn over the background.
    EXPECT_GT(highlighted(1, 3), kCharWidth * kLineHeight) << "the selection's background";
    EXPECT_EQ(highlighted(3, 6), 0);
    POINT caret{};
    ASSERT_TRUE(GetCaretPos(&caret));
    EXPECT_EQ(caret.x, 3 * kCharWidth);

    // A tap just right of the middle of "e" puts the caret after it.
    RECT r{};
    GetWindowRect(e, &r);
    // The tap is given in screen coordinates, hence the window rectangle. The e covers x 28 to 35
    // with its middle at 31.5, and the tap at 33 is past it, so the caret goes to 5, not 4.
    WinScript::tapNow(r.left + 4 * kCharWidth + 5, r.top + 5);
    pump();
    EXPECT_EQ(selOf(e), std::make_pair(DWORD{5}, DWORD{5}));
}

TEST_F(Edits, AlignmentPlacesEachLineAndItsCaret) {
    struct Case {
        DWORD style;
        const char16_t* text;
        DWORD caret;
        // Caret x is the line's start plus 7 for each character before it. Centred "ab" starts at
        // (70 - 14) / 2 = 28. Centred "abcd" starts at 21, and position 7 is three characters into
        // it, since that line begins at position 4, which gives 21 + 21. Right-aligned "abcd"
        // starts at 70 - 28 = 42.
        POINT expected;
    };
    // Ten columns of 7 pixels; "ab" is 14 wide, "abcd" 28.
    const Case cases[] = {
        {ES_LEFT, u"ab", 2, {14, 0}},
        {ES_CENTER, u"ab", 0, {28, 0}},
        {ES_RIGHT, u"ab", 2, {70, 0}},
        {ES_MULTILINE | ES_CENTER, u"ab\r\nabcd", 7, {21 + 21, kLineHeight}},
        {ES_MULTILINE | ES_RIGHT, u"ab\r\nabcd", 4, {42, kLineHeight}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text) + " style " + std::to_string(c.style));
        HWND e = fixedEdit(c.style, c.text, 10, 2);
        // The system caret exists only for the edit with the focus, so without this GetCaretPos
        // would not answer for it.
        SetFocus(e);
        SendMessageW(e, EM_SETSEL, c.caret, c.caret);
        POINT caret{};
        ASSERT_TRUE(GetCaretPos(&caret));
        EXPECT_EQ(caret.x, c.expected.x);
        EXPECT_EQ(caret.y, c.expected.y);
        DestroyWindow(e);
    }
}

TEST_F(Edits, TheDumpShowsSelectionCaretLimitAndFirstLine) {
    HWND e = edit(ES_AUTOHSCROLL, u"hello");
    SendMessageW(e, EM_SETSEL, 1, 3);
    std::string dump = tvr::win::dumpWindows(e);
    EXPECT_NE(dump.find("\"hello\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("sel 1-3 caret 3 limit 30000 first 0"), std::string::npos) << dump;
    HWND multi = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL, u"1\r\n2\r\n3\r\n4", 10, 2);
    // Four digits and three line breaks make 10 positions, so this is the end of the text. The
    // caret is on the fourth line of an edit that shows two, hence "first 2".
    SendMessageW(multi, EM_SETSEL, 10, 10);
    dump = tvr::win::dumpWindows(multi);
    EXPECT_NE(dump.find("sel 10-10 caret 10 limit 30000 first 2 lines 4"), std::string::npos) << dump;
}

TEST_F(Edits, BadInputGivesTheDocumentedAnswers) {
    HWND e = edit(ES_AUTOHSCROLL, u"abc");
    // Null pointers.
    EXPECT_EQ(SendMessageW(e, EM_REPLACESEL, TRUE, 0), 0);
    EXPECT_EQ(textOf(e), u"abc");
    EXPECT_EQ(SendMessageW(e, EM_GETLINE, 0, 0), 0);
    EXPECT_EQ(SendMessageW(e, EM_GETRECT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 10, 0), 0);
    EXPECT_EQ(SendMessageW(e, EM_GETSEL, 0, 0), 0);
    // A null text is taken as an empty one and succeeds, unlike the null EM_REPLACESEL above,
    // which changes nothing.
    EXPECT_TRUE(SendMessageW(e, WM_SETTEXT, 0, 0));
    EXPECT_EQ(textOf(e), u"");
    // Indexes past the end.
    SetWindowTextW(e, u"abc");
    SendMessageW(e, EM_SETSEL, 100, 200);
    EXPECT_EQ(selOf(e), std::make_pair(DWORD{3}, DWORD{3}));
    EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 1000, 0), 0);
    EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 1000, 0), 0);
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1000, 0), -1);

    // 64 K characters: set whole, held to the limit when inserted.
    const std::u16string big(65536, u'x');
    EXPECT_TRUE(SetWindowTextW(e, big.c_str()));
    EXPECT_EQ(GetWindowTextLengthW(e), 65536);
    SendMessageW(e, EM_SETSEL, 65536, 65536);
    EXPECT_EQ(SendMessageW(e, EM_GETSEL, 0, 0), -1) << "beyond a WORD";
    // Sent directly, so that the paint code runs with the very long text and the caret at its end
    // before the text is replaced.
    SendMessageW(e, WM_PAINT, 0, 0);
    SetWindowTextW(e, u"");
    g_notices.clear();
    SendMessageW(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(big.c_str()));
    EXPECT_EQ(GetWindowTextLengthW(e), static_cast<int>(kEditDefaultLimit));
    EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), EN_MAXTEXT), 1);
    // Past what any edit holds: refused whole, the text kept.
    SetWindowTextW(e, u"kept");
    g_notices.clear();
    // One character over the largest size is refused outright: WM_SETTEXT does not cut the text to
    // fit, and it reports EN_ERRSPACE instead of EN_MAXTEXT.
    const std::u16string tooBig(kEditMaxText + 1, u'y');
    EXPECT_FALSE(SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(tooBig.c_str())));
    EXPECT_EQ(textOf(e), u"kept");
    EXPECT_EQ(g_notices, std::vector<WORD>{EN_ERRSPACE});
    std::u16string words;
    for (int i = 0; i < 13107; ++i) words += u"word ";
    HWND multi = fixedEdit(ES_MULTILINE | ES_AUTOVSCROLL, words.c_str(), 10, 4);
    // "word word " fills a line of ten columns exactly. 13107 words make 6553 such lines plus one
    // for the odd word left over, 6554 in all.
    EXPECT_EQ(SendMessageW(multi, EM_GETLINECOUNT, 0, 0), 13107 / 2 + 1);
    SendMessageW(multi, EM_SETSEL, 0, -1);
    SendMessageW(multi, EM_SCROLLCARET, 0, 0);
    pump();
    // A message for an edit that is gone.
    DestroyWindow(e);
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
