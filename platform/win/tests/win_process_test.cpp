// Windows across real processes of one device root: finding, reading,
// activating and messaging another process's windows, broadcasts, the
// channel's refusals, a killed process, timers on virtual time.
#include "tvr/platform/device_clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/process.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/window.h"
#include "tvr/sim/device_state.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvr::plat::testing::PeerProcess;

HWND handle(const std::string& hex) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(hex, nullptr, 16)));
}

// A peer's line "ready 0xHIDDEN 0xSHOWN".
struct Ready {
    HWND hidden = nullptr;
    HWND shown = nullptr;
};
std::string lineStarting(PeerProcess& peer, const std::string& prefix);

Ready ready(PeerProcess& peer) {
    const std::string line = lineStarting(peer, "ready");
    Ready r;
    if (line.rfind("ready ", 0) != 0) return r;
    r.hidden = handle(line.substr(6, 10));
    r.shown = handle(line.substr(17, 10));
    return r;
}

// The next line that starts with `prefix`, skipping others.
std::string lineStarting(PeerProcess& peer, const std::string& prefix) {
    for (int i = 0; i < 50; ++i) {
        const std::string line = peer.line(10000);
        if (line.empty() || line.rfind(prefix, 0) == 0) return line;
    }
    return {};
}

std::string text(HWND w) {
    char16_t buffer[64] = {};
    const int n = GetWindowTextW(w, buffer, 64);
    return std::string(buffer, buffer + n);
}

// The library's channel thread of this process (0 when there is none).
pid_t channelThreadId() {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "tvrwin-channel") return static_cast<pid_t>(std::stol(e.path().filename()));
    }
    return 0;
}

// Whether the thread sleeps in its epoll wait (a thread on the processor
// reads as "running").
bool sleepsInItsWait(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    in >> number;
    return number == std::to_string(SYS_epoll_wait) || number == std::to_string(SYS_epoll_pwait);
}

class WindowProcesses : public ::testing::Test {
protected:
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(WindowProcesses, AnotherProcessWindowsAreFoundReadActivatedMessagedAndClosed) {
    PeerProcess peer(WIN_PEER, {"--title", "Network"});
    const Ready r = ready(peer);
    ASSERT_NE(r.hidden, nullptr);
    // The hidden one by class, the shown one by its title.
    EXPECT_EQ(FindWindowW(u"NXLMAIN", nullptr), r.hidden);
    EXPECT_EQ(FindWindowW(u"nxlmain", nullptr), r.hidden);
    EXPECT_FALSE(IsWindowVisible(r.hidden));
    struct Search {
        HWND found = nullptr;
        int seen = 0;
    } search;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            ++s->seen;
            if (text(w) == "Network") s->found = w;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    EXPECT_EQ(search.found, r.shown);
    EXPECT_EQ(search.seen, 2);
    EXPECT_EQ(text(r.shown), "Network");
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(r.shown, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));

    // Activation across processes: the peer's shown window was foreground;
    // ours takes it and gives it back.
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"Here";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND mine = CreateWindowExW(0, u"Here", u"", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetForegroundWindow(), mine);
    EXPECT_EQ(lineStarting(peer, "activate 0"), "activate 0 0x" + [&] {
        char h[16];
        std::snprintf(h, sizeof h, "%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(mine)));
        return std::string(h);
    }());
    ASSERT_TRUE(SetForegroundWindow(r.shown));
    EXPECT_EQ(GetForegroundWindow(), r.shown);
    EXPECT_EQ(lineStarting(peer, "activate").substr(0, 10), "activate 1");

    // A message with values, answered; one that carries a pointer is refused.
    EXPECT_EQ(SendMessageW(r.hidden, WM_USER + 5, 40, 2), 42);
    EXPECT_EQ(peer.line(5000), "user5 40 2");
    char16_t title[] = u"x";
    SetLastError(0);
    EXPECT_EQ(SendMessageW(r.shown, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PostMessageW(r.shown, WM_GETTEXT, 10, reinterpret_cast<LPARAM>(title)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // wintool sends (printing the answer), taps the window under a point,
    // and reads the journal of foreground changes.
    {
        char h[16];
        std::snprintf(h, sizeof h, "0x%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(r.hidden)));
        PeerProcess send(WINTOOL_PROGRAM, {"send", h, "WM_USER+5", "30", "4"});
        EXPECT_EQ(send.readAll(10000), "34\n");
        EXPECT_EQ(send.wait(10000), 0);
        EXPECT_EQ(lineStarting(peer, "user5"), "user5 30 4");
        PeerProcess byTitle(WINTOOL_PROGRAM, {"send", "title=Network", "WM_USER+5", "1", "1"});
        EXPECT_EQ(byTitle.readAll(10000), "2\n");
        EXPECT_EQ(byTitle.wait(10000), 0);
        EXPECT_EQ(lineStarting(peer, "user5"), "user5 1 1");
        PeerProcess tap(WINTOOL_PROGRAM, {"tap", "12", "34"});
        EXPECT_EQ(tap.wait(10000), 0);
        EXPECT_EQ(lineStarting(peer, "tap"), "tap 12 34");
        PeerProcess journal(WINTOOL_PROGRAM, {"journal"});
        const std::string lines = journal.readAll(10000);
        EXPECT_EQ(journal.wait(10000), 0);
        EXPECT_NE(lines.find("class \"PeerMain\" title \"Network\""), std::string::npos) << lines;
        EXPECT_NE(lines.find("class \"Here\""), std::string::npos) << lines;
    }

    // wintool ends it through WM_CLOSE and its WM_DESTROY.
    PeerProcess tool(WINTOOL_PROGRAM, {"post", "NXLMAIN", "WM_CLOSE"});
    EXPECT_EQ(tool.wait(10000), 0);
    EXPECT_EQ(lineStarting(peer, "destroy"), "destroy");
    EXPECT_EQ(peer.wait(10000), 7);
    EXPECT_FALSE(IsWindow(r.hidden));
    EXPECT_EQ(FindWindowW(u"NXLMAIN", nullptr), nullptr);
    DestroyWindow(mine);
}

TEST_F(WindowProcesses, ARegisteredMessageBroadcastReachesThreeProcessesUnderOneNumber) {
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<PeerProcess>(WIN_PEER, std::vector<std::string>{"--register", "TvrBroadcastTest"}));
        ASSERT_NE(ready(*peers.back()).hidden, nullptr);
    }
    const UINT number = RegisterWindowMessageW(u"TVRBROADCASTTEST");
    EXPECT_GE(number, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(u"TvrBroadcastTest"), number);
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, number, 77, 0));
    // Each peer has two top-level windows, each gets it.
    for (auto& p : peers) {
        EXPECT_EQ(lineStarting(*p, "registered"), "registered 77");
        EXPECT_EQ(lineStarting(*p, "registered"), "registered 77");
    }
    ASSERT_TRUE(SendNotifyMessageW(HWND_BROADCAST, number, 78, 0));
    for (auto& p : peers) EXPECT_EQ(lineStarting(*p, "registered"), "registered 78");
    EXPECT_FALSE(PostMessageW(HWND_BROADCAST, WM_SETTEXT, 0, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WindowProcesses, AKilledProcessLeavesNoWindowAndItsBlockedSenderHears1400) {
    PeerProcess peer(WIN_PEER, {});
    const Ready r = ready(peer);
    ASSERT_NE(r.hidden, nullptr);
    std::atomic<LRESULT> result{-1};
    std::atomic<DWORD> error{0};
    std::thread sender([&] {
        SetLastError(0);
        result = SendMessageW(r.hidden, WM_USER + 6, 0, 0);
        error = GetLastError();
    });
    EXPECT_EQ(peer.line(200), "");  // the peer never answers WM_USER+6
    peer.kill();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(error.load(), ERROR_INVALID_WINDOW_HANDLE);
    PeerProcess list(WINTOOL_PROGRAM, {"windows"});
    const std::string out = list.readAll(10000);
    EXPECT_EQ(list.wait(10000), 0);
    EXPECT_EQ(out.find("NXLMAIN"), std::string::npos) << out;
    EXPECT_FALSE(IsWindow(r.shown));
    EXPECT_FALSE(PostMessageW(r.shown, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowProcesses, AProcessOfAnotherUserCannotConnectToTheChannel) {
    {
        // The channels' folder is the device user's alone.
        PeerProcess peer(WIN_PEER, {});
        ASSERT_NE(ready(peer).hidden, nullptr);
        struct stat info {};
        ASSERT_EQ(::stat((tvr::plat::runtimeDir() / "win").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    if (::geteuid() != 0) {
        if (tvr::plat::testing::RunningInCi()) FAIL() << "the test needs root to act as a second user";
        GTEST_SKIP() << "needs root to act as a second user";
    }
    PeerProcess peer(WIN_PEER, {});
    ASSERT_NE(ready(peer).hidden, nullptr);
    const std::string path = (tvr::plat::runtimeDir() / "win" / (std::to_string(peer.pid()) + ".sock")).string();
    // The child becomes another user but keeps the right to pass the
    // directory's permissions, so that only the channel's own check of its
    // peer stands between it and the windows.
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_KEEPCAPS, 1);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(4);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(5);
        // Connected at the socket level: the channel must close it unread.
        char frame[40] = {2};
        (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ::_exit(n <= 0 ? 0 : 6);  // closed (or reset, with the frame unread)
    }
    EXPECT_EQ(PeerProcess::waitChild(child, 10000), 0);
}

TEST_F(WindowProcesses, ATimerOfAChildOnVirtualTimeFiresOncePerAdvanceAndItsProcedureRunsThere) {
    tvr::plat::DeviceTestClock clock;
    PeerProcess peer(WIN_PEER, {"--timer", "500", "--timerproc", "500"});
    const Ready r = ready(peer);
    ASSERT_NE(r.hidden, nullptr);
    const DWORD start = clock.tick();
    for (int round = 1; round <= 3; ++round) {
        // Both timers' waits are pending before each advance.
        for (int i = 0; i < 200 && clock.sleepers().empty(); ++i) std::this_thread::yield();
        clock.advance(500);
        std::vector<std::string> lines = {peer.line(10000), peer.line(10000)};
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines[0], "timer " + std::to_string(start + 500 * round));
        EXPECT_EQ(lines[1], "timerproc " + std::to_string(start + 500 * round));
    }
    // Killed, neither keeps the device's clock from going idle.
    EXPECT_EQ(SendMessageW(r.hidden, WM_USER + 9, 0, 0), 0);
    EXPECT_EQ(peer.line(10000), "killed");
    EXPECT_EQ(clock.runUntilIdle(60000), 0u);
    EXPECT_EQ(SendMessageW(r.hidden, WM_USER + 5, 1, 2), 3);
    EXPECT_EQ(peer.line(10000), "user5 1 2");  // no timer line came before it
}

// A fault of the device's driver-fault table fails that call in every
// process of the root, also in one started after it was set.
TEST_F(WindowProcesses, AFaultOfTheDriverTableFailsTheCallInAChildProcess) {
    struct Case {
        const char* call;
        std::vector<std::string> args;
    } cases[] = {
        {"RegisterClassW", {}},
        {"CreateWindowExW", {}},
        {"SetTimer", {"--timer", "500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        tvr::sim::setFault(c.call, ERROR_NOT_ENOUGH_MEMORY);
        PeerProcess peer(WIN_PEER, c.args);
        EXPECT_EQ(lineStarting(peer, "failed"), std::string("failed ") + c.call + " 8");
        EXPECT_EQ(peer.wait(10000), 2);
        tvr::sim::clearFault(c.call);
    }
    PeerProcess healthy(WIN_PEER, {"--timer", "500"});
    EXPECT_NE(ready(healthy).hidden, nullptr);
}

TEST_F(WindowProcesses, AWaitForMessagesWithoutATimerIsNoWaitOfTheClockAndTheProcessIsInputIdle) {
    tvr::plat::DeviceTestClock clock;
    PeerProcess peer(WIN_PEER, {});
    ASSERT_NE(ready(peer).hidden, nullptr);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(peer.pid()));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForInputIdle(process, 10000), 0u);
    EXPECT_EQ(clock.runUntilIdle(60000), 0u);
    peer.kill();
    EXPECT_EQ(WaitForInputIdle(process, 1000), WAIT_FAILED);
    CloseHandle(process);
}

TEST_F(WindowProcesses, KeybdEventOfAnotherProcessReachesTheForegroundWindow) {
    struct Keys {
        static LRESULT proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_KEYDOWN || m == WM_KEYUP) seen().push_back({m, static_cast<UINT>(wp)});
            return DefWindowProcW(w, m, wp, lp);
        }
        static std::vector<std::pair<UINT, UINT>>& seen() {
            static std::vector<std::pair<UINT, UINT>> s;
            return s;
        }
    };
    WNDCLASSW c{};
    c.lpfnWndProc = Keys::proc;
    c.lpszClassName = u"KeyTarget";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND mine = CreateWindowExW(0, u"KeyTarget", u"", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(GetForegroundWindow(), mine);
    // The typist has no shown window: ours stays in front and takes its key.
    PeerProcess typist(WIN_PEER, {"--keybd", "65", "--no-show", "1"});
    ASSERT_NE(ready(typist).hidden, nullptr);
    EXPECT_EQ(lineStarting(typist, "keybd"), "keybd");
    MSG m{};
    while (Keys::seen().size() < 2 && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    ASSERT_EQ(Keys::seen().size(), 2u);
    EXPECT_EQ(Keys::seen()[0], std::make_pair(WM_KEYDOWN, static_cast<UINT>('A')));
    EXPECT_EQ(Keys::seen()[1], std::make_pair(WM_KEYUP, static_cast<UINT>('A')));
    Keys::seen().clear();
    ASSERT_TRUE(SetForegroundWindow(mine));
    keybd_event('B', 0, 0, 0);
    keybd_event('B', 0, KEYEVENTF_KEYUP, 0);
    while (Keys::seen().size() < 2 && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    ASSERT_EQ(Keys::seen().size(), 2u);
    EXPECT_EQ(Keys::seen()[0], std::make_pair(WM_KEYDOWN, static_cast<UINT>('B')));
    EXPECT_EQ(Keys::seen()[1], std::make_pair(WM_KEYUP, static_cast<UINT>('B')));
    DestroyWindow(mine);
}

// A service that hangs up (its tvrplatd killed) leaves the process's
// channel thread asleep, not spinning on the socket that reads as ended.
TEST_F(WindowProcesses, AServiceThatGoesAwayLeavesTheChannelThreadAsleep) {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"Orphan";
    RegisterClassW(&c);
    HWND w = CreateWindowExW(0, u"Orphan", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    const pid_t tid = channelThreadId();
    ASSERT_NE(tid, 0);
    const auto server = tvr::plat::testing::platformServerInfo();
    ASSERT_GT(server.pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid), SIGKILL), 0);
    ASSERT_TRUE(tvr::plat::testing::waitProcessGone(static_cast<pid_t>(server.pid)));
    // Seen asleep in its wait many times running: a spinning thread is
    // almost never.
    int inARow = 0;
    for (int i = 0; i < 1000000 && inARow < 200; ++i) {
        inARow = sleepsInItsWait(tid) ? inARow + 1 : 0;
        std::this_thread::yield();
    }
    EXPECT_EQ(inARow, 200);
    DestroyWindow(w);
}

TEST_F(WindowProcesses, AKeyWithoutAForegroundWindowIsDroppedWithAJournalLine) {
    keybd_event('Q', 0, 0, 0);
    const auto lines = tvr::sim::readJournal("ui");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "dropped key Q down: no foreground window");
    UINT run[] = {'a'};
    EXPECT_FALSE(PostKeybdMessage(HWND_FOCUS_WINDOW, 0, 0, 1, nullptr, run));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
