// MessageBoxW: every button set answered by keys gives its answer; Esc
// follows the box's Cancel; the default button, the beep, the owner, the
// topmost and foreground flags; what the "ui" journal and the debug output
// hold; bad input; a box of another process's worker thread answered with
// wintool; and the screen text check on the box on both profiles.
#include "tvr/platform/debug.h"
#include "tvr/platform/dialog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/msgbox.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/screen_text.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/sim/device_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvr::win::testing::WinScript;
using tvr::win::testing::WinTestRoot;

// Puts each entry on its own line, so a failed expectation can print a whole journal or failure
// list as its message.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Both fragments must stand in the same line, in either order. The default empty b is found at
// position 0 of any string, so leaving it out tests for a alone.
bool hasLine(const std::vector<std::string>& lines, const std::string& a, const std::string& b = {}) {
    for (const auto& l : lines)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
}

// One row of the key table. The name becomes the suffix of the gtest name, so it has to be unique
// in the table and made of letters and digits.
struct KeyCase {
    const char* name;
    UINT type;
    const char* keys;
    int answer;
    const char* buttons;  // as the journal names the set
};

// Tab moves to the next button, Space presses the focused one; Enter gives
// the default, Esc the Cancel where there is one.
const KeyCase kKeyCases[] = {
    {"OkByEnter", MB_OK, "Enter", IDOK, "OK"},
    {"OkAlonetakesEscAsOk", MB_OK, "Esc", IDOK, "OK"},
    {"OkCancelByEnter", MB_OKCANCEL, "Enter", IDOK, "OKCANCEL"},
    {"OkCancelByEsc", MB_OKCANCEL, "Esc", IDCANCEL, "OKCANCEL"},
    {"OkCancelSecondBySpace", MB_OKCANCEL, "Tab Space", IDCANCEL, "OKCANCEL"},
    {"OkCancelDefaultSecond", MB_OKCANCEL | MB_DEFBUTTON2, "Enter", IDCANCEL, "OKCANCEL"},
    {"YesNoByEnter", MB_YESNO, "Enter", IDYES, "YESNO"},
    {"YesNoSecondBySpace", MB_YESNO, "Tab Space", IDNO, "YESNO"},
    {"YesNoIgnoresEsc", MB_YESNO, "Esc Enter", IDYES, "YESNO"},
    {"YesNoDefaultSecond", MB_YESNO | MB_DEFBUTTON2, "Enter", IDNO, "YESNO"},
    {"YesNoDefaultPastTheRowIsTheFirst", MB_YESNO | MB_DEFBUTTON3, "Enter", IDYES, "YESNO"},
    {"YesNoCancelByEnter", MB_YESNOCANCEL, "Enter", IDYES, "YESNOCANCEL"},
    {"YesNoCancelByEsc", MB_YESNOCANCEL, "Esc", IDCANCEL, "YESNOCANCEL"},
    {"YesNoCancelDefaultSecond", MB_YESNOCANCEL | MB_DEFBUTTON2, "Enter", IDNO, "YESNOCANCEL"},
    {"YesNoCancelDefaultThird", MB_YESNOCANCEL | MB_DEFBUTTON3, "Enter", IDCANCEL, "YESNOCANCEL"},
    {"YesNoCancelBackFromTheFirst", MB_YESNOCANCEL, "S-Tab Space", IDCANCEL, "YESNOCANCEL"},
    {"RetryCancelByEnter", MB_RETRYCANCEL, "Enter", IDRETRY, "RETRYCANCEL"},
    {"RetryCancelByEsc", MB_RETRYCANCEL, "Esc", IDCANCEL, "RETRYCANCEL"},
};

// Gives the symbol that the journal writes after "result ". A value outside the five handled here
// gives "?", so a new button set with other answers needs its cases added before it can be put in
// the table.
const char* answerName(int a) {
    switch (a) {
    case IDOK: return "IDOK";
    case IDCANCEL: return "IDCANCEL";
    case IDRETRY: return "IDRETRY";
    case IDYES: return "IDYES";
    case IDNO: return "IDNO";
    }
    return "?";
}

class MessageBoxKeys : public ::testing::TestWithParam<KeyCase> {
protected:
    WinTestRoot root_;
};

TEST_P(MessageBoxKeys, AnswerAsTheKeysSayAndTheJournalHoldsTheQuestionAndTheAnswer) {
    const KeyCase& c = GetParam();
    tvr::plat::DebugCapture debug;
    WinScript script;
    // MessageBoxW does not return until the box is answered, so the steps have to be laid down
    // before run() makes the call.
    script.expectWindow(u"Scanner").keys(c.keys);
    // Starts at -1, which is neither a button nor the 0 of a failed call, so an answer that was
    // not assigned cannot pass for a real one.
    int answer = -1;
    // The quotes and the line break are there for the two records: the journal must hold them
    // escaped, as \" and \n within one line, while the debug output below must hold them raw.
    script.run([&] { answer = MessageBoxW(nullptr, u"Keep the \"new\" settings?\nPort 2", u"Scanner", c.type); });
    EXPECT_TRUE(script.failures().empty()) << joined(script.failures());
    EXPECT_EQ(answer, c.answer);
    const auto ui = tvr::sim::readJournal("ui");
    // The space added after the set's name ends the match: without it "buttons OK" would also be
    // found in a line that says "buttons OKCANCEL", and YESNO in YESNOCANCEL.
    EXPECT_TRUE(hasLine(ui, "messagebox process ", std::string("caption \"Scanner\" text \"Keep the \\\"new\\\" settings?\\nPort 2\" buttons ") +
                                                       c.buttons + " "))
        << joined(ui);
    EXPECT_TRUE(hasLine(ui, "messagebox process ", std::string("result ") + answerName(c.answer))) << joined(ui);
    EXPECT_NE(debug.text().find(u"\"Scanner\": Keep the \"new\" settings?\nPort 2"), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sets, MessageBoxKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IconCase {
    UINT icon;
    const char* name;
    const char* beep;  // the device's sound for it
};

class MessageBoxIcons : public ::testing::TestWithParam<IconCase> {
protected:
    WinTestRoot root_;
};

TEST_P(MessageBoxIcons, EachKindBeepsItsSoundAndIsJournalled) {
    const IconCase& c = GetParam();
    // Empties the beep journal first, so a sound recorded before the box was shown cannot satisfy
    // the check.
    tvr::sim::clearJournal("beep");
    WinScript script;
    script.keys("Enter");
    int answer = 0;
    script.run([&] { answer = MessageBoxW(nullptr, u"Text", u"Kind", MB_OK | c.icon); });
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(hasLine(tvr::sim::readJournal("beep"), c.beep)) << joined(tvr::sim::readJournal("beep"));
    EXPECT_TRUE(hasLine(tvr::sim::readJournal("ui"), "caption \"Kind\"", std::string("icon ") + c.name));
}

// The first case passes no icon flag at all and still expects a sound, LowBeep, and a journal line
// that says "icon none".
INSTANTIATE_TEST_SUITE_P(Kinds, MessageBoxIcons,
                         ::testing::Values(IconCase{0, "none", "LowBeep"}, IconCase{MB_ICONERROR, "error", "ErrorBeep"},
                                           IconCase{MB_ICONWARNING, "warning", "HiBeep"},
                                           IconCase{MB_ICONINFORMATION, "information", "GoodReadBeep"},
                                           IconCase{MB_ICONQUESTION, "question", "ConfigurationBeep"}),
                         [](const auto& info) { return std::string(info.param.name); });

class MessageBox : public ::testing::Test {
protected:
    WinTestRoot root_;
};

TEST_F(MessageBox, TheOwnerIsDisabledWhileItRunsAndActiveAgainAfter) {
    WNDCLASSW wc{};
    // The owner needs no behaviour of its own; the default procedure is enough for a window that
    // is disabled, enabled and activated.
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"BoxOwner";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND owner = CreateWindowExW(0, u"BoxOwner", u"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(owner, nullptr);
    WinScript script;
    // Kept outside the script step so that the handle seen while the box is up can be tested again
    // after it has gone.
    HWND box = nullptr;
    // The step runs while MessageBoxW is still waiting for its answer, which is when the owner's
    // disabled state and the box's own place can be observed.
    script.expectWindow(u"Asked").check([&] {
        box = GetActiveWindow();
        EXPECT_NE(box, owner);
        EXPECT_FALSE(IsWindowEnabled(owner));
        EXPECT_EQ(GetWindow(box, GW_OWNER), owner);
        // On top of its owner and in front of the device.
        EXPECT_EQ(GetForegroundWindow(), box);
        EXPECT_NE(GetWindowLongW(box, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST), 0);
    });
    script.keys("Enter");
    int answer = 0;
    script.run([&] { answer = MessageBoxW(owner, u"Text", u"Asked", MB_OK | MB_TOPMOST | MB_SETFOREGROUND); });
    EXPECT_TRUE(script.failures().empty()) << joined(script.failures());
    EXPECT_EQ(answer, IDOK);
    // The call must have undone its changes by the time it returns: the owner takes input again
    // and is the active window, and the box's handle no longer names a window.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_FALSE(IsWindow(box));
    DestroyWindow(owner);
}

TEST_F(MessageBox, ANullTextShowsAnEmptyBoxAndANullCaptionIsError) {
    WinScript script;
    // The script waits for the title "Error" although the call passes a null caption, so finding
    // the window already proves the replacement.
    script.expectWindow(u"Error").keys("Enter");
    int answer = 0;
    script.run([&] { answer = MessageBoxW(nullptr, nullptr, nullptr, MB_OK); });
    EXPECT_TRUE(script.failures().empty()) << joined(script.failures());
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(hasLine(tvr::sim::readJournal("ui"), "caption \"Error\" text \"\" buttons OK"));
}

TEST_F(MessageBox, AQuitWhileItRunsEndsItWithZeroAndIsPostedAgain) {
    WinScript script;
    // No key is sent in this test: the quit posted from the step is what has to end the box's
    // loop.
    script.expectWindow(u"Quit").check([] { PostQuitMessage(3); });
    int answer = -1;
    MSG quit{};
    bool requeued = false;
    script.run([&] {
        answer = MessageBoxW(nullptr, u"Text", u"Quit", MB_OKCANCEL);
        // Looks for the quit right after the box returns, still inside the scripted call, so
        // nothing later on this thread can take it first. The filter runs from WM_QUIT to WM_QUIT,
        // so other messages are left alone, and wParam must still be the 3 given to
        // PostQuitMessage.
        requeued = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(requeued);
    EXPECT_EQ(quit.wParam, 3u);
    EXPECT_TRUE(hasLine(tvr::sim::readJournal("ui"), "messagebox process ", "result none: WM_QUIT"));
}

TEST_F(MessageBox, BadTypesAndOwnersAreRefusedWithoutABox) {
    struct Bad {
        HWND owner;
        UINT type;
        DWORD error;
    };
    // Each row breaks one thing. The icon kinds use 0x10, 0x20, 0x30 and 0x40, so 0x50 is the
    // first value past them; the last row has a good type and a handle that belongs to no window.
    const Bad cases[] = {
        {nullptr, 2, ERROR_INVALID_PARAMETER},                      // abort/retry/ignore: not offered
        {nullptr, 6, ERROR_INVALID_PARAMETER},                      // no such set
        {nullptr, MB_OK | 0x50, ERROR_INVALID_PARAMETER},           // no such kind
        {reinterpret_cast<HWND>(0x7FFFFFF0), MB_OK, ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Bad& b : cases) {
        // Cleared for each case because three rows expect the same error; without this a code left
        // by the row before could pass for a new one.
        SetLastError(0);
        EXPECT_EQ(MessageBoxW(b.owner, u"Text", u"Bad", b.type), 0) << b.type;
        EXPECT_EQ(GetLastError(), b.error) << b.type;
    }
    // A refused call must not reach the journal either: the question is not to be recorded when no
    // box was shown.
    EXPECT_FALSE(hasLine(tvr::sim::readJournal("ui"), "caption \"Bad\""));
}

TEST_F(MessageBox, ATextLongerThanTheScreenIsWideWrapsInsideTheScreen) {
    WinScript script;
    script.expectWindow(u"Wrapped").check([&] {
        HWND box = GetActiveWindow();
        RECT r{};
        GetWindowRect(box, &r);
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        // The right and bottom of a RECT are exclusive, so an edge equal to the screen's size is
        // still inside it.
        EXPECT_LE(r.right, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYSCREEN));
        HWND text = GetDlgItem(box, 0xFFFF);
        // A failed ASSERT in here returns from the lambda and not from the test, so the Enter step
        // laid down below still ends the box.
        ASSERT_NE(text, nullptr);
        RECT t{};
        GetClientRect(text, &t);
        // Several lines of the box's font.
        EXPECT_GT(t.bottom, 3 * 13);
    });
    script.keys("Enter");
    std::u16string text;
    // Twelve times 27 characters makes 324 in a row with no line break, so the lines can come from
    // the box's own wrapping alone.
    for (int i = 0; i < 12; ++i) text += u"The scanner lost its link. ";
    script.run([&] { MessageBoxW(nullptr, text.c_str(), u"Wrapped", MB_OK | MB_ICONWARNING); });
    EXPECT_TRUE(script.failures().empty()) << joined(script.failures());
}

TEST_F(MessageBox, AThreadWithoutWindowsAsksAndIsAnsweredOnItsOwnLoop) {
    int answer = -1;
    std::vector<std::string> failures;
    // The script is made on the worker, the same thread that shows the box, and its failures are
    // copied out before it ends. The join comes before answer and failures are read, so no lock is
    // needed.
    std::thread worker([&] {
        WinScript script;
        script.expectWindow(u"Worker").keys("Esc");
        script.run([&] { answer = MessageBoxW(nullptr, u"From the worker", u"Worker", MB_OKCANCEL); });
        failures = script.failures();
    });
    worker.join();
    EXPECT_TRUE(failures.empty()) << joined(failures);
    EXPECT_EQ(answer, IDCANCEL);
}

// A process without windows asks from a worker thread; another process
// waits for the box and answers it as a person would.
TEST_F(MessageBox, ABoxOfAProcessWithoutWindowsIsAnsweredByWintoolKeys) {
    // The peer takes the type as a number: "1" is MB_OKCANCEL, which gives the box the Cancel
    // button that Tab moves to.
    tvr::plat::testing::PeerProcess peer(MSGBOX_PEER, {"Radio settings", "Apply the new key?", "1"});
    // The peer prints this line before it starts its worker, so it proves that the process runs
    // and not yet that the box exists.
    ASSERT_EQ(peer.line(10000), "asking");
    tvr::plat::testing::PeerProcess wait(WINTOOL_PROGRAM, {"wait-window", "Radio settings", "--timeout", "10000"});
    ASSERT_EQ(wait.wait(15000), 0) << wait.readAll(1000);
    // The box is made before it is shown and activated: a person's keys go
    // to it once it is the foreground window.
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HWND box = nullptr;
    // Looks the window up again on each pass and leaves the loop when it is found and is in front;
    // the deadline of ten seconds turns a box that stays behind into a failure rather than a hang.
    while ((box = FindWindowW(nullptr, u"Radio settings")) == nullptr || GetForegroundWindow() != box) {
        ASSERT_LT(std::chrono::steady_clock::now(), shownBy) << "the box never became the foreground window";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Tab to Cancel, then the Enter that ends the box and its thread: each
    // call returns once the key is handled.
    for (const char* key : {"Tab", "Enter"}) {
        tvr::plat::testing::PeerProcess keys(WINTOOL_PROGRAM, {"keys", key});
        EXPECT_EQ(keys.wait(15000), 0) << key << ": " << keys.readAll(1000);
    }
    // The peer prints the number itself: 2 is IDCANCEL, so the Tab did move the focus before the
    // Enter came.
    EXPECT_EQ(peer.line(10000), "answer 2");
    EXPECT_EQ(peer.wait(10000), 0);
    const auto ui = tvr::sim::readJournal("ui");
    // The pid ties the line to this peer, so a box of another process with the same caption would
    // not match.
    EXPECT_TRUE(hasLine(ui, "messagebox process msgbox_peer pid " + std::to_string(peer.pid()),
                        "caption \"Radio settings\" text \"Apply the new key?\" buttons OKCANCEL"))
        << joined(ui);
    EXPECT_TRUE(hasLine(ui, "messagebox process msgbox_peer pid " + std::to_string(peer.pid()), "result IDCANCEL")) << joined(ui);
}

struct Profile {
    int width, height;
};

class MessageBoxOnScreen : public ::testing::TestWithParam<Profile> {
protected:
    // The screen's size comes from the test parameter, which gtest has set before it constructs
    // the fixture, so it can be used in a member initialiser.
    WinTestRoot root_{{.width = GetParam().width, .height = GetParam().height}};
};

TEST_P(MessageBoxOnScreen, EveryTextOfTheBoxReadsBackInsideTheScreen) {
    TVR_REQUIRE_PROGRAMS("tesseract");
    // Each type gets a script of its own, so the steps and failures of the first box do not carry
    // over to the second.
    for (UINT type : {MB_YESNOCANCEL | MB_ICONQUESTION, MB_RETRYCANCEL | MB_ICONERROR}) {
        WinScript script;
        script.expectWindow(u"Scanner setup").check([&] {
            const auto report = tvr::testing::checkScreenText(GetActiveWindow());
            EXPECT_TRUE(report.ok()) << type << "\n" << joined(report.failures) << joined(report.checked);
        });
        script.keys("Esc Enter");
        script.run([&] {
            MessageBoxW(nullptr, u"The scanner on port 2 does not answer. Check its cable and try again.", u"Scanner setup",
                        type);
        });
        EXPECT_TRUE(script.failures().empty()) << joined(script.failures());
    }
}

// The size serves as the test's name, for example "240x320" for the first profile.
INSTANTIATE_TEST_SUITE_P(Profiles, MessageBoxOnScreen, ::testing::Values(Profile{240, 320}, Profile{160, 160}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
