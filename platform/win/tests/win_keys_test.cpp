// Keys: names to messages and key states through the layout, binding
// files, the keypad type and the keyboard driver's event, bad scripts.
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/scm.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Where keyProc writes its lines. It points at the fixture's seen_ from SetUp to TearDown, and
// while it is null keyProc hands key messages to DefWindowProcW.
std::vector<std::string>* g_seen = nullptr;
// The lParam of each key message.
std::vector<LPARAM>* g_lParams = nullptr;

std::string nameOf(UINT m) {
    switch (m) {
    case WM_KEYDOWN: return "down";
    case WM_KEYUP: return "up";
    case WM_CHAR: return "char";
    case WM_SYSKEYDOWN: return "sysdown";
    case WM_SYSKEYUP: return "sysup";
    case WM_SYSCHAR: return "syschar";
    // WM_DEADCHAR lies within the range keyProc logs and has no name here, so it would appear as
    // its number.
    default: return std::to_string(m);
    }
}

// "down 65 [S C A L]": the message, its key or character, and on key
// downs the state the window sees: Shift, Ctrl, Alt, Caps Lock.
LRESULT keyProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Character messages are left out, so an index into this list counts presses and releases
    // alone: "A-x" gives Alt down, x down, x up, Alt up as 0 to 3.
    if (g_lParams != nullptr && m >= WM_KEYDOWN && m <= WM_SYSCHAR && m != WM_CHAR && m != WM_SYSCHAR)
        g_lParams->push_back(lp);
    // Logged messages end here with 0, so DefWindowProcW does not act on them, for instance on the
    // Alt combinations.
    if (g_seen != nullptr && m >= WM_KEYDOWN && m <= WM_SYSCHAR) {
        std::string line = nameOf(m) + " " + std::to_string(wp);
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
            line += " [";
            // GetKeyState returns a signed value: negative means the key is down, and the lowest
            // bit is the toggle, which is why Caps Lock is tested differently.
            if (GetKeyState(VK_SHIFT) < 0) line += "S";
            if (GetKeyState(VK_CONTROL) < 0) line += "C";
            if (GetKeyState(VK_MENU) < 0) line += "A";
            if ((GetKeyState(VK_CAPITAL) & 1) != 0) line += "L";
            line += "]";
        }
        g_seen->push_back(line);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen_;
        WNDCLASSW c{};
        c.lpfnWndProc = keyProc;
        c.lpszClassName = u"KeyLog";
        RegisterClassW(&c);
        window_ = CreateWindowExW(0, u"KeyLog", u"", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // The window goes first, while the log it may still write to is in place. Then both
        // pointers are cleared, since seen_ dies with the fixture.
        DestroyWindow(window_);
        g_seen = nullptr;
        g_lParams = nullptr;
    }
    // Plays a script and returns what the window logged for it alone, as seen_ is emptied first.
    // TranslateMessage turns key downs into the character messages, so without it the "char" lines
    // would be missing.
    std::vector<std::string> typed(const std::string& script) {
        seen_.clear();
        std::string error;
        EXPECT_TRUE(tvr::win::testing::WinScript::type(script, &error)) << error;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        return seen_;
    }
    tvr::win::testing::WinTestRoot root_;
    std::vector<std::string> seen_;
    HWND window_ = nullptr;
};

TEST_F(Keys, NamesGiveTheirMessagesAndTheStateTheWindowSees) {
    // The temporary stream closes the file at the end of this statement, so it is complete before
    // the first script is typed. Its second line makes "Send" key 0xE9, the 233 expected for
    // "send" below, so the case of a name does not matter.
    std::ofstream(tvr::win::KeyLayout::bindingFile(0)) << "# device keys\nSend = VK_E9\nbroken line\nScan=0x0\n";
    // Modifiers wrap their key: "S-Tab" presses 16, presses and releases 9, then releases 16. A
    // character that needs Shift brings its own, so "!" is 16 and 49 with char 33. The first
    // CapsLock turns L on, "a" then gives char 65 instead of 97, and the second turns it off.
    struct Case {
        const char* script;
        std::vector<std::string> messages;
    } cases[] = {
        {"S-Tab", {"down 16 [S]", "down 9 [S]", "char 9", "up 9", "up 16"}},
        {"C-F1", {"down 17 [C]", "down 112 [C]", "up 112", "up 17"}},
        {"A-x", {"sysdown 18 [A]", "sysdown 88 [A]", "syschar 120", "sysup 88", "sysup 18"}},
        {"CapsLock a CapsLock", {"down 20 [L]", "up 20", "down 65 [L]", "char 65", "up 65", "down 20 []", "up 20"}},
        {"F13", {"down 124 []", "up 124"}},
        {"send", {"down 233 []", "up 233"}},
        {"\"a.1\"", {"down 65 []", "char 97", "up 65", "down 190 []", "char 46", "up 190", "down 49 []", "char 49", "up 49"}},
        {"C-a Enter BkSp Esc", {"down 17 [C]", "down 65 [C]", "char 1", "up 65", "up 17", "down 13 []", "char 13",
                                "up 13", "down 8 []", "char 8", "up 8", "down 27 []", "char 27", "up 27"}},
        {"UP enter VK_C1 !", {"down 38 []", "up 38", "down 13 []", "char 13", "up 13", "down 193 []", "up 193",
                              "down 16 [S]", "down 49 [S]", "char 33", "up 49", "up 16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(typed(c.script), c.messages);
    }
    std::vector<std::string> problems;
    // Bad lines are reported by number, counting from 1 with the comment line included, and do not
    // spoil the good one: "Send" worked above.
    tvr::win::KeyLayout::forKeypadType(0, &problems);
    EXPECT_EQ(problems, (std::vector<std::string>{"line 3: no \"=\"", "line 4: bad key"}));
}

TEST_F(Keys, KeyMessagesCarryTheUsualLParam) {
    constexpr LPARAM kExtended = 1 << 24, kAlt = 1 << 29, kWasDown = 1 << 30;
    // Shifted as unsigned because 1 << 31 does not fit in a signed int.
    constexpr LPARAM kUp = static_cast<LPARAM>(1u << 31);
    // Bits in neither mask are not checked. In "A-x" message 1 is the press of x and message 2 its
    // release, which must carry the Alt, was-down and up bits together.
    struct Case {
        const char* script;
        std::size_t message;  // which key message of the script
        LPARAM set;           // bits that must be set
        LPARAM clear;         // bits that must be clear
    } cases[] = {
        {"a", 0, 1, kExtended | kAlt | kWasDown | kUp},  // a press: repeat count 1
        {"a", 1, 1 | kWasDown | kUp, kAlt},               // its release
        {"Up", 0, kExtended, kWasDown},                   // a cursor key of its own
        {"Del", 0, kExtended, 0},
        {"A-x", 1, kAlt, kUp},                            // x with Alt held
        {"A-x", 2, kAlt | kUp | kWasDown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " #" + std::to_string(c.message));
        std::vector<LPARAM> lParams;
        // The vector is local to this round, so the pointer is set just for the typing and cleared
        // before any check can leave the test.
        g_lParams = &lParams;
        typed(c.script);
        g_lParams = nullptr;
        // An assertion, since the next line would otherwise index past the end when too few
        // messages came.
        ASSERT_GT(lParams.size(), c.message);
        const LPARAM lp = lParams[c.message];
        EXPECT_EQ(lp & c.set, c.set) << std::hex << lp;
        EXPECT_EQ(lp & c.clear, 0) << std::hex << lp;
        // Bits 16 to 23 hold the scan code.
        EXPECT_NE((lp >> 16) & 0xFF, 0) << "scan code of " << c.script;
    }
}

// The script's Trigger holds the simulated hardware trigger of the port
// configured last for as long as its hold runs.
DWORD g_triggerDuringHold = 99;
// Returns the trigger state from the first four bytes of the driver's record, or 99 when the
// request fails, which no check can mistake for 0 or 1.
DWORD triggerOf(HANDLE scm) {
    std::uint8_t record[tvr::sim::scm::kHwTriggerSize] = {};
    DWORD got = 0, on = 0;
    if (!DeviceIoControl(scm, tvr::sim::scm::kGetHwTrigger, nullptr, 0, record, sizeof record, &got, nullptr)) return 99;
    std::memcpy(&on, record, 4);
    return on;
}
// hold() receives nothing but the duration, so the device handle and its findings travel through
// globals.
HANDLE g_scm = nullptr;
DWORD g_heldFor = 0;
void hold(DWORD ms) {
    // Records the requested time instead of waiting it out, and reads the trigger while the step
    // is still in progress.
    g_heldFor = ms;
    g_triggerDuringHold = triggerOf(g_scm);
}

TEST_F(Keys, TriggerPullsTheSimulatedTrigger) {
    tvr::plat::testing::useShortServerGrace();
    // ActivateDeviceEx loads a driver from its registry key, so the key has to be written first,
    // and SCM1: can be opened only after activation.
    ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
    HANDLE activation = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
    ASSERT_NE(activation, nullptr) << GetLastError();
    g_scm = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(g_scm, INVALID_HANDLE_VALUE);
    // Port 3 is the one configured last.
    std::uint8_t off[tvr::sim::scm::kHwTriggerSize] = {};
    const DWORD port = 3;
    // Bytes 4 to 7 carry the port, and the first four stay zero, so the trigger starts released.
    std::memcpy(off + 4, &port, 4);
    DWORD status = 1, n = 0;
    ASSERT_TRUE(DeviceIoControl(g_scm, tvr::sim::scm::kSetHwTrigger, off, sizeof off, &status, sizeof status, &n, nullptr));
    std::vector<tvr::win::KeyStep> steps;
    ASSERT_TRUE(tvr::win::currentLayout().parse("trigger", steps));
    ASSERT_EQ(steps.size(), 1u);
    const tvr::win::InputRoute r = tvr::win::sendKeyStep(steps[0], hold);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(g_heldFor, 100u);
    // On while hold() ran and off once sendKeyStep has returned: the step both pulls and releases.
    EXPECT_EQ(g_triggerDuringHold, 1u);
    EXPECT_EQ(triggerOf(g_scm), 0u);
    CloseHandle(g_scm);
    DeactivateDevice(activation);
    // The device host is a process of its own, so it is ended and waited for here. The test for a
    // positive pid matters, because kill() with 0 or a negative number signals whole process
    // groups.
    if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
        ::kill(pid, SIGKILL);
        tvr::plat::testing::waitProcessGone(pid);
    }
}

// A script is parsed completely or not at all: "Down" is a good name, yet no step is left once
// "Sideways" fails. F25 lies past F24, the last function key Win32 defines, and VK_100 is more
// than a one-byte key code can hold.
TEST_F(Keys, BadScriptsAreRefusedWhole) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"Down Sideways", "unknown key name \"Sideways\""},
        {"F25", "unknown key name \"F25\""},
        {"\"open", "text without its closing quote"},
        {"VK_100", "unknown key name \"VK_100\""},
        {"C-Trigger", "Trigger takes no modifier"},
    };
    const tvr::win::KeyLayout layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<tvr::win::KeyStep> steps;
        tvr::win::KeyScriptError error;
        EXPECT_FALSE(layout.parse(c.script, steps, &error));
        EXPECT_EQ(error.message, c.message);
        EXPECT_TRUE(steps.empty());
    }
    std::vector<tvr::win::KeyStep> steps;
    // The same word without a modifier parses, so it was the "C-" that was refused above.
    ASSERT_TRUE(layout.parse("Trigger", steps));
    EXPECT_EQ(steps[0].kind, tvr::win::KeyStep::Kind::Trigger);
}

TEST_F(Keys, KeysThroughTheServiceReachTheForegroundWindowAndKeepTheirOrder) {
    // keybd_event names no window and its keys go to the foreground one, so the test means nothing
    // unless that is the logging window.
    ASSERT_EQ(GetForegroundWindow(), window_);
    seen_.clear();
    keybd_event(VK_SHIFT, 0, 0, 0);
    keybd_event('Q', 0, 0, 0);
    keybd_event('Q', 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
    // Posted as characters without key presses, so they add just "char 111" and "char 107".
    UINT run[] = {'o', 'k'};
    ASSERT_TRUE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 2, nullptr, run));
    MSG m;
    // GetMessageW waits, as the keys need not be in the queue yet. Seven is the full count: five
    // messages from Shift and Q, and two posted characters.
    while (seen_.size() < 7 && GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(seen_, (std::vector<std::string>{"down 16 [S]", "down 81 [S]", "char 81", "up 81", "up 16", "char 111",
                                               "char 107"}));
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetIdleTime(), 60000u);
}

TEST_F(Keys, TheKeypadTypeReachesAListeningDriverAndTheLayoutFollowsIt) {
    DestroyWindow(window_);
    // TearDown then passes null to DestroyWindow, not the handle of a window already gone.
    window_ = nullptr;
    // A device root of its own, where no display request was made yet.
    tvr::plat::testing::ScopedDeviceRoot fresh;
    HMODULE pal = LoadLibraryW(u"TVRKVZPAL.dll");
    ASSERT_NE(pal, nullptr);
    using Call0 = HRESULT (*)();
    using Call1 = HRESULT (*)(DWORD);
    auto init = reinterpret_cast<Call0>(GetProcAddress(pal, "PALKEYInit"));
    auto set = reinterpret_cast<Call1>(GetProcAddress(pal, "PALKEYSetType"));
    ASSERT_TRUE(init && set);
    ASSERT_EQ(init(), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\KEYBD", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              0);
    // Closing the handle leaves the key itself in the registry.
    RegCloseKey(key);
    // No display service yet: nobody listens.
    EXPECT_EQ(set(3), static_cast<HRESULT>(0x83ED0000u | 1003));
    // "Scan" is bound for type 3 and no file is written for type 5, so whether the name parses
    // tells which type is in force.
    std::ofstream(tvr::win::KeyLayout::bindingFile(3)) << "Scan = VK_E8\n";
    std::vector<tvr::win::KeyStep> steps;
    EXPECT_TRUE(tvr::win::currentLayout().parse("Scan", steps));  // the type is 3 already
    // With a window the service runs and listens.
    HWND w = CreateWindowExW(0, u"KeyLog", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(set(5), 0);
    // Emptied so that the one step counted at the end comes from the last parse.
    steps.clear();
    EXPECT_FALSE(tvr::win::currentLayout().parse("Scan", steps));
    EXPECT_EQ(set(3), 0);
    EXPECT_TRUE(tvr::win::currentLayout().parse("Scan", steps));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].vk, 0xE8u);
    // Destroyed before the end of the scope, where the device root it was created under goes away.
    DestroyWindow(w);
}

}  // namespace
