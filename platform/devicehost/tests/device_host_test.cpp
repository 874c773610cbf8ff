// The device host with the test driver, reached from this process and from
// real peer processes.
#include "test_driver_codes.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/real_time_rights.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tvr::devhost::testdriver;
using tvr::plat::testing::ScopedDeviceRoot;

// Drives the device host end to end through the public device calls: tests write driver keys,
// activate them, open the named devices and compare data, last errors and the test driver's
// counters. The fixture remembers successful activations; its teardown deactivates what is left
// and waits for the host to end, so that one test's host does not serve the next. Blocked reads
// and closes happen on other threads or in other processes, so their effects are polled, with this
// bound as the limit.
constexpr auto kBound = 5s;
// Written with a leading backslash, while the active key's "Key" value is expected without it, so
// the tests cover the stripping too.
constexpr const char16_t* kKey = u"\\Drivers\\Test\\TST";

// A failed ASSERT returns from this helper only; the calling test carries on with the failure
// recorded.
void setString(HKEY key, const char16_t* name, std::u16string_view value) {
    const std::u16string v(value);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
}

// Writes a driver key; null values are left out.
void writeDriverKey(const char16_t* path, const char16_t* dll, const char16_t* prefix, std::optional<DWORD> index) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (dll) setString(key, u"Dll", dll);
    if (prefix) setString(key, u"Prefix", prefix);
    if (index) {
        ASSERT_EQ(RegSetValueExW(key, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*index), 4),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// A failure comes back as INVALID_HANDLE_VALUE with the last error left for the test to read.
HANDLE openDevice(const char16_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The devhost_peer program, opening one device, as a peer process.
class Peer : public tvr::plat::testing::PeerProcess {
public:
    explicit Peer(const char* device)
        : PeerProcess((tvr::plat::installDir() / "bin" / "devhost_peer").string(), {device}) {}
    // The next line of output, what came so far after the bound.
    std::string line() { return PeerProcess::line(static_cast<int>(std::chrono::milliseconds(kBound).count())); }
};

class DeviceHostTest : public ::testing::Test {
protected:
    // Prefix TST and Index 1 make this device "TST1:", the name most tests open.
    void SetUp() override { writeDriverKey(kKey, u"TSTDriver.dll", u"TST", 1); }

    // Deactivation comes first because the host does not end while a driver is active. Tests close
    // their own device handles before this point, since a connected client also keeps the host
    // running until the bound expires.
    void TearDown() override {
        for (HANDLE h : activations_) DeactivateDevice(h);
        activations_.clear();
        waitForHostEnd();
    }

    // With no driver and no client the host ends by itself.
    static void waitForHostEnd() {
        // Taken before the wait, as the kill below needs it; 0 means that there is no host to wait
        // for.
        const int pid = tvr::plat::deviceHostPid();
        if (pid == 0) return;
        // The disappearance of the socket file is taken as the sign that the host has ended.
        const auto socket = tvr::plat::runtimeDir() / "devhost.sock";
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        // A host that outstays the bound is reported and killed, so that it cannot serve the next
        // test with old drivers and counters.
        if (std::filesystem::exists(socket)) {
            ADD_FAILURE() << "device host still running";
            ::kill(pid, SIGKILL);
        }
    }

    // Successful activations are recorded for TearDown. A null goes back as it is, and the test
    // checks it together with GetLastError.
    HANDLE activate(const char16_t* key = kKey, DWORD clientInfo = 0) {
        HANDLE h = ActivateDevice(key, clientInfo);
        if (h) activations_.push_back(h);
        return h;
    }

    void deactivate(HANDLE h) {
        EXPECT_TRUE(DeactivateDevice(h)) << GetLastError();
        // Forgotten even when the call failed, so TearDown does not deactivate the same handle
        // again.
        std::erase(activations_, h);
    }

    // The counters are fetched through the device itself, so the handle must be open and the host
    // must be answering. EXPECT is used because ASSERT cannot return from a function with a
    // result; after a failed call the words are zeros.
    static std::array<DWORD, kStatWords> stats(HANDLE device) {
        std::array<DWORD, kStatWords> out{};
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(device, kStats, nullptr, 0, out.data(), sizeof out, &returned, nullptr));
        EXPECT_EQ(returned, sizeof out);
        return out;
    }

    // Waits (bounded) until the driver's statistic has the value.
    static bool waitStat(HANDLE device, Stat which, DWORD value) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < until) {
            // Tests for equality at polls 5 ms apart, so it suits values that stay once reached; a
            // counter that runs past the value between two polls is missed.
            if (stats(device)[which] == value) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Being a member, the root exists before SetUp writes the first driver key and goes only after
    // TearDown has waited for the host.
    ScopedDeviceRoot root_;
    std::vector<HANDLE> activations_;
};

TEST_F(DeviceHostTest, OpenedDeviceTransfersBothWays) {
    ASSERT_NE(activate(kKey, 0x1234), nullptr) << GetLastError();
    // The device is activated as "TST1:"; the lower-case spelling has to find it too.
    HANDLE h = openDevice(u"tst1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "ping");

    // The output buffer travels to the driver as well as back.
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    // Three characters come back reversed and n says 3. The last two bytes keep the x they were
    // sent with, giving "cbaxx".
    ASSERT_TRUE(DeviceIoControl(h, kReverse, const_cast<char*>("abc"), 3, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(out, 5), "cbaxx");
    // No input buffer is passed, so the driver can learn these values only from the output buffer.
    // Each is raised by one, and 0xFF wraps to 0.
    BYTE counts[3] = {1, 2, 0xFF};
    ASSERT_TRUE(DeviceIoControl(h, kIncrementOut, nullptr, 0, counts, sizeof counts, &n, nullptr));
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(counts[2], 0);

    EXPECT_EQ(SetFilePointer(h, 7, nullptr, FILE_END), 72u);

    // Init got the active key, which names the device and its driver key.
    char16_t key[128] = {};
    ASSERT_TRUE(DeviceIoControl(h, kActiveKey, nullptr, 0, key, sizeof key, &n, nullptr));
    // n counts bytes, and half of it is the number of characters.
    const std::u16string activeKey(key, n / 2);
    HKEY active = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, activeKey.c_str(), 0, KEY_READ, &active), ERROR_SUCCESS);
    char16_t value[64] = {};
    // Two bytes are held back so that the zeroed buffer still ends in a terminator, which the
    // comparison as a C string relies on.
    DWORD size = sizeof value - 2, type = 0;
    ASSERT_EQ(RegQueryValueExW(active, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"TST1:");
    // The query overwrote size with the length of "Name", so it is set again before each further
    // call.
    size = sizeof value - 2;
    ASSERT_EQ(RegQueryValueExW(active, u"Key", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"Drivers\\Test\\TST");
    DWORD clientInfo = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExW(active, u"ClientInfo", nullptr, &type, reinterpret_cast<BYTE*>(&clientInfo), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(clientInfo, 0x1234u);
    RegCloseKey(active);

    // The driver's own failure and last error come back.
    EXPECT_FALSE(DeviceIoControl(h, 0x999, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    DWORD small = 0;
    // Four bytes cannot hold the kStatWords counters, so the driver refuses and its own error must
    // arrive here unchanged.
    EXPECT_FALSE(DeviceIoControl(h, kStats, nullptr, 0, &small, sizeof small, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceHostTest, ReadBlocksInOneProcessWhileAnotherCallsDeviceIoControl) {
    ASSERT_NE(activate(), nullptr) << GetLastError();
    HANDLE h = openDevice(u"TST1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Peer peer("TST1:");
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.line(), "open 0");
    // Waiting for the count proves that the peer is inside its read before the next calls are
    // made; without it they could run too early and show nothing about blocking.
    ASSERT_TRUE(waitStat(h, BlockedReads, 1));
    const auto s = stats(h);  // answered while the peer's read is blocked
    // Two contexts: h and the one the peer opened.
    EXPECT_EQ(s[OpenContexts], 2u);
    EXPECT_EQ(s[BlockedReads], 1u);

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "for the peer", 12, &n, nullptr));
    EXPECT_EQ(peer.line(), "read 1 0 for the peer");
    EXPECT_EQ(peer.wait(), 0);
    // Polled instead of read once, as the peer's exit may be seen here before the driver has
    // closed its context.
    EXPECT_TRUE(waitStat(h, OpenContexts, 1));
    CloseHandle(h);
}

TEST_F(DeviceHostTest, DeathOfAClientClosesItsOpenContext) {
    ASSERT_NE(activate(), nullptr);
    HANDLE h = openDevice(u"TST1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Peer peer("TST1:");
    ASSERT_EQ(peer.line(), "open 0");
    ASSERT_TRUE(waitStat(h, BlockedReads, 1));
    peer.kill();
    // The peer had no chance to call CloseHandle, so the host has to close for it. h stays open,
    // which leaves one context and makes the peer's close the only one counted.
    EXPECT_TRUE(waitStat(h, OpenContexts, 1));
    EXPECT_EQ(stats(h)[Closes], 1u);
    // Close lets the dead client's read go; its thread leaves the driver a
    // moment after the close is counted.
    EXPECT_TRUE(waitStat(h, BlockedReads, 0));
    CloseHandle(h);
}

TEST_F(DeviceHostTest, CloseHandleEndsABlockedReadOfThisProcess) {
    ASSERT_NE(activate(), nullptr);
    // A second handle, so that the counters can still be read after the reader's handle is closed.
    HANDLE watcher = openDevice(u"TST1:");
    HANDLE reader = openDevice(u"TST1:");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // A packaged_task on a detached thread lets the test give up after kBound if the read never
    // ends; joining the thread, or destroying a future from std::async, would hang instead.
    std::packaged_task<DWORD()> task([reader] {
        char buf[8];
        // 99 is a value the read must overwrite: the 0 expected later shows that the ended read
        // reported no bytes, not that n was left alone.
        DWORD n = 99;
        ReadFile(reader, buf, sizeof buf, &n, nullptr);
        return n;
    });
    auto read = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_TRUE(waitStat(watcher, BlockedReads, 1));
    EXPECT_TRUE(CloseHandle(reader));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u);
    const auto s = stats(watcher);
    EXPECT_EQ(s[Closes], 1u);
    EXPECT_EQ(s[OpenContexts], 1u);
    // The first close used up the handle, so a second one must fail and must not reach the driver
    // again.
    EXPECT_FALSE(CloseHandle(reader));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(watcher);
}

TEST_F(DeviceHostTest, OneHandleServesCallsBesideItsBlockedReadAndNotAForkedChild) {
    ASSERT_NE(activate(), nullptr);
    HANDLE h = openDevice(u"TST1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::packaged_task<std::string()> task([h] {
        char buf[16];
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return std::string("failed");
        return std::string(buf, n);
    });
    auto read = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_TRUE(waitStat(h, BlockedReads, 1));
    // The handle's calls go on, one after the other, while its read waits.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(stats(h)[BlockedReads], 1u) << i;
    DWORD n = 0;
    // Written through the same handle whose read is waiting, so the write has to get past that
    // read to wake it.
    ASSERT_TRUE(WriteFile(h, "wake", 4, &n, nullptr));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(read.get(), "wake");
    EXPECT_EQ(stats(h)[OpenContexts], 1u);

    // A forked child is another client to the host: the parent's open
    // context is not its to use.
    const pid_t child = ::fork();
    // The child reports through its exit code alone: 0 if the call was refused as expected, 1
    // otherwise. _exit skips the exit handlers and destructors copied from the parent, which would
    // otherwise work on the parent's root and activations.
    if (child == 0) {
        DWORD out[kStatWords];
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, kStats, nullptr, 0, out, sizeof out, &got, nullptr);
        ::_exit(!ok && GetLastError() == ERROR_INVALID_HANDLE ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // -1 does not count as a normal exit for WIFEXITED, so a child that never finishes within the
    // bound is recognised below, killed and reaped.
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + kBound;
    // WNOHANG makes waitpid return 0 while the child still runs, which keeps the wait within the
    // bound.
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    if (!WIFEXITED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's refused call and its exit must leave the parent's context open.
    EXPECT_EQ(stats(h)[OpenContexts], 1u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceHostTest, SuspendAndResumeReachEveryDriver) {
    EXPECT_TRUE(tvr::plat::suspendDevice());  // no host yet: nothing to do
    EXPECT_TRUE(tvr::plat::resumeDevice());
    // Two devices of one library: its counters see both.
    writeDriverKey(u"Drivers\\Test\\TST2", u"TSTDriver.dll", u"TST", 2);
    ASSERT_NE(activate(), nullptr);
    ASSERT_NE(activate(u"Drivers\\Test\\TST2"), nullptr);
    HANDLE h = openDevice(u"TST2:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The device answers between suspend and resume, so the counters can be read on both sides: 2
    // downs and 0 ups here, 2 and 2 after the resume.
    EXPECT_TRUE(tvr::plat::suspendDevice());
    auto s = stats(h);
    EXPECT_EQ(s[PowerDowns], 2u);
    EXPECT_EQ(s[PowerUps], 0u);
    EXPECT_TRUE(tvr::plat::resumeDevice());
    s = stats(h);
    EXPECT_EQ(s[PowerDowns], 2u);
    EXPECT_EQ(s[PowerUps], 2u);
    CloseHandle(h);
}

TEST_F(DeviceHostTest, DeactivateClosesOpensAndFreesTheName) {
    HANDLE activation = activate();
    ASSERT_NE(activation, nullptr);
    HANDLE h = openDevice(u"TST1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Two opens of one device: h stays idle and the other blocks in a read, so deactivation meets
    // both kinds.
    HANDLE reader = openDevice(u"TST1:");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::packaged_task<DWORD()> task([reader] {
        char buf[8];
        DWORD n = 99;
        ReadFile(reader, buf, sizeof buf, &n, nullptr);
        return n;
    });
    auto read = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_TRUE(waitStat(h, BlockedReads, 1));
    // Kept to show further down that the second activation is served by this same process and not
    // by a new host.
    const int host = tvr::plat::deviceHostPid();
    EXPECT_GT(host, 0);
    deactivate(activation);
    // Deactivation closed the blocked reader's context, which ended its read.
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u);
    CloseHandle(reader);

    char buf[4];
    DWORD n = 7;
    // h was never closed by this process, but its context went with the driver, so the handle is
    // refused as invalid.
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The name is gone as well: opening it gives ERROR_DEV_NOT_EXIST, unlike the stale handle
    // above.
    EXPECT_EQ(openDevice(u"TST1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_FALSE(DeactivateDevice(activation));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // The host stays while a client is connected, and the name is free.
    HANDLE again = activate();
    ASSERT_NE(again, nullptr) << GetLastError();
    EXPECT_EQ(tvr::plat::deviceHostPid(), host);
    HANDLE h2 = openDevice(u"TST1:");
    EXPECT_NE(h2, INVALID_HANDLE_VALUE);
    CloseHandle(h2);
    // Closed last, so this process remained a client of the host while no driver was active.
    CloseHandle(h);
}

TEST_F(DeviceHostTest, IndexIsChosenWhenTheKeyHasNone) {
    writeDriverKey(u"Drivers\\Test\\Free", u"TSTDriver.dll", u"TST", std::nullopt);
    // Has to come before the key without an Index, so that number 1 is taken and the free choice
    // falls on 2.
    ASSERT_NE(activate(), nullptr);  // takes TST1: by its Index
    ASSERT_NE(activate(u"Drivers\\Test\\Free"), nullptr) << GetLastError();
    HANDLE h = openDevice(u"TST2:");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // A fixed Index is not moved to a free number: with TST1: in use the activation is refused.
    EXPECT_EQ(activate(), nullptr);  // Index 1 again
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

// One activation that must fail. A null dll or prefix leaves that value out of the key, failInit
// passes a FailInit value along with the activation, and error is the last error expected.
struct ActivationCase {
    const char* name;
    const char16_t* dll;
    const char16_t* prefix;
    std::optional<DWORD> index;
    bool failInit;
    DWORD error;
};

class DeviceActivationTest : public DeviceHostTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(DeviceActivationTest, RefusedWithTheReason) {
    const ActivationCase& c = GetParam();
    // SetUp writes kKey but nothing activates it here, so Index 1 is free and a name clash cannot
    // be the reason for the refusal.
    writeDriverKey(u"Drivers\\Test\\Bad", c.dll, c.prefix, c.index);
    const DWORD one = 1;
    const REGINI fail{u"FailInit", reinterpret_cast<const BYTE*>(&one), 4, REG_DWORD};
    // Pointer and count go together: one value, or null with 0. Null with a count above 0 is
    // refused as a bad parameter, which would hide the error under test.
    HANDLE h = ActivateDeviceEx(u"Drivers\\Test\\Bad", c.failInit ? &fail : nullptr, c.failInit ? 1 : 0, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    // An activation that succeeds against expectation is still recorded, so TearDown can end it
    // and the host can go.
    if (h) activations_.push_back(h);
}

// Each row spoils one thing in an otherwise good activation, so the error points at a single
// check. "ABC" is a well-formed prefix, but the library has no entry points under it.
INSTANTIATE_TEST_SUITE_P(
    Errors, DeviceActivationTest,
    ::testing::Values(ActivationCase{"NoDll", nullptr, u"TST", 1, false, ERROR_FILE_NOT_FOUND},
                      ActivationCase{"NoPrefix", u"TSTDriver.dll", nullptr, 1, false, ERROR_FILE_NOT_FOUND},
                      ActivationCase{"MissingLibrary", u"NoSuchDriver.dll", u"TST", 1, false, ERROR_MOD_NOT_FOUND},
                      ActivationCase{"LongPrefix", u"TSTDriver.dll", u"TOOLONG", 1, false, ERROR_INVALID_PARAMETER},
                      ActivationCase{"PrefixWithDigit", u"TSTDriver.dll", u"T5T", 1, false, ERROR_INVALID_PARAMETER},
                      ActivationCase{"NoEntryPoints", u"TSTDriver.dll", u"ABC", 1, false, ERROR_PROC_NOT_FOUND},
                      ActivationCase{"IndexTooLarge", u"TSTDriver.dll", u"TST", 12, false, ERROR_INVALID_PARAMETER},
                      ActivationCase{"InitFails", u"TSTDriver.dll", u"TST", 1, true, ERROR_NOT_READY}),
    [](const auto& info) { return info.param.name; });

// The host carries the drivers' device priorities, and those of the
// callers for the calls they make, onto its scheduler only when
// TVR_HOST_REALTIME asks for it, and only where the host allows real-time
// threads; otherwise every thread runs at the normal policy.
TEST_F(DeviceHostTest, DriverThreadsAndCallsRunAtRealTimeOnlyWhenTheHostIsAskedTo) {
    const bool allowed = tvr::plat::testing::hostAllowsRealTime();
    // Without real-time rights on this machine, the rows that ask for real time expect the normal
    // policy and priority 0, so the test still runs there.
    const int fifo = allowed ? SCHED_FIFO : SCHED_OTHER;
    // Smaller device priorities are more urgent: 15 is expected at host priority 46 and 121 at 25.
    // THREAD_PRIORITY_NORMAL_CE stays at the normal policy even with the setting on.
    const struct {
        const char* setting;  // nullptr: not set
        bool refused;         // the host is started without the rights
        DWORD priority;
        int policy, hostPriority;
    } cases[] = {
        {nullptr, false, 15, SCHED_OTHER, 0},
        {"0", false, 15, SCHED_OTHER, 0},
        {"1", false, 15, fifo, allowed ? 46 : 0},
        {"1", false, 121, fifo, allowed ? 25 : 0},
        {"1", false, THREAD_PRIORITY_NORMAL_CE, SCHED_OTHER, 0},
        {"1", true, 15, SCHED_OTHER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "unset") + (c.refused ? " refused" : "") + " at " +
                     std::to_string(c.priority));
        if (c.setting) ::setenv("TVR_HOST_REALTIME", c.setting, 1);
        else ::unsetenv("TVR_HOST_REALTIME");
        // The host starts with this environment, and with the rights of the
        // thread that starts it.
        HANDLE activation = nullptr;
        if (c.refused) ASSERT_TRUE(tvr::plat::testing::withoutRealTimeRights([&] { activation = activate(); }));
        else activation = activate();
        ::unsetenv("TVR_HOST_REALTIME");
        // Missing rights must not fail the activation; the host starts all the same and its
        // drivers run at the normal policy.
        ASSERT_NE(activation, nullptr) << GetLastError();
        HANDLE h = openDevice(u"TST1:");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // 99 matches none of the expected policies or priorities, so words the driver did not fill
        // in fail the checks.
        DWORD seen[2] = {99, 99}, n = 0;
        EXPECT_TRUE(DeviceIoControl(h, kThreadPolicy, const_cast<DWORD*>(&c.priority), 4, seen, sizeof seen, &n,
                                    nullptr));
        EXPECT_EQ(seen[0], static_cast<DWORD>(c.policy));
        EXPECT_EQ(seen[1], static_cast<DWORD>(c.hostPriority));
        // A call runs at its caller's priority, and the next one, on the
        // same connection, at its own caller's.
        DWORD caller[3] = {99, 99, 99};
        // The priority is set on a thread of its own, so the test's main thread stays at the
        // normal priority for the last call.
        std::thread([&] {
            tvr::plat::setCurrentThreadPriority(static_cast<int>(c.priority));
            EXPECT_TRUE(DeviceIoControl(h, kCallerPolicy, nullptr, 0, caller, sizeof caller, &n, nullptr));
        }).join();
        EXPECT_EQ(caller[0], c.priority);
        EXPECT_EQ(caller[1], static_cast<DWORD>(c.policy));
        EXPECT_EQ(caller[2], static_cast<DWORD>(c.hostPriority));
        // Same handle, now from the main thread: the priority of the call before must not stick to
        // the host thread that serves both.
        EXPECT_TRUE(DeviceIoControl(h, kCallerPolicy, nullptr, 0, caller, sizeof caller, &n, nullptr));
        EXPECT_EQ(caller[0], static_cast<DWORD>(THREAD_PRIORITY_NORMAL_CE));
        EXPECT_EQ(caller[1], static_cast<DWORD>(SCHED_OTHER));
        CloseHandle(h);
        // The host reads TVR_HOST_REALTIME once, at its start, so the next row needs a new
        // process. Both the handle and the driver have to go first, or the wait below would run to
        // its bound.
        deactivate(activation);
        waitForHostEnd();  // the next case starts a host of its own
    }
}

TEST_F(DeviceHostTest, BadNamesHandlesAndSizes) {
    // These checks need to run before the first activation, while nothing can answer for the
    // device.
    EXPECT_EQ(openDevice(u"TST1:"), INVALID_HANDLE_VALUE);  // no host yet
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_EQ(ActivateDevice(u"\\Drivers\\Missing", 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ActivateDeviceEx(nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A count of 2 with no array is refused, though the key itself is good.
    EXPECT_EQ(ActivateDeviceEx(kKey, nullptr, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_NE(activate(), nullptr);
    EXPECT_EQ(openDevice(u"XYZ1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    // The prefix is in use, but only with number 1; a name has to match in full.
    EXPECT_EQ(openDevice(u"TST2:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_FALSE(DeactivateDevice(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A made-up value that no activation returned.
    EXPECT_FALSE(DeactivateDevice(reinterpret_cast<HANDLE>(0x1234)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HANDLE h = openDevice(u"TST1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    char byte = 0;
    // Only one byte stands behind this size, so the call has to be refused on the number alone,
    // before the buffer is touched.
    EXPECT_FALSE(DeviceIoControl(h, kIncrementOut, nullptr, 0, &byte, TVR_DEVICE_MAX_TRANSFER + 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A null buffer with a length above 0 is refused; the earlier calls with null and 0 are valid.
    EXPECT_FALSE(DeviceIoControl(h, kReverse, nullptr, 4, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(h, &byte, TVR_DEVICE_MAX_TRANSFER + 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WriteFile(h, nullptr, 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Overlapped calls are refused as unsupported, even on a good device handle.
    OVERLAPPED ov{};
    EXPECT_FALSE(DeviceIoControl(h, kStats, nullptr, 0, nullptr, 0, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(CloseHandle(h));
    // After the close the same call fails with ERROR_INVALID_HANDLE, where the open handle gave
    // ERROR_NOT_SUPPORTED for the overlapped one.
    EXPECT_FALSE(DeviceIoControl(h, kStats, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HANDLE file = CreateFileW(u"\\plain.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle is valid but belongs to a plain file, so the answer is ERROR_NOT_SUPPORTED and
    // not ERROR_INVALID_HANDLE.
    EXPECT_FALSE(DeviceIoControl(file, kStats, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(file);
}

}  // namespace
