// The simulated hardware inside the real device host, reached by the test
// driver THW1: as the scanner drivers reach it, and by simctl from other
// processes: settings kept across host starts, the sensor bus from a driver
// of the same host, buttons and power.
#include "test_driver_codes.h"

#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace tvr::sim::hw;
using namespace hwtest::codes;
using tvr::plat::testing::PeerProcess;

// TVR_INSTALL_DIR has to be set before a test runs: getenv's result goes straight into a
// std::string, which must not be built from a null pointer.
std::string simctl() { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/simctl"; }

// simctl's exit status; -1 when it has not ended within two minutes (a
// loaded two-core machine can hold a sanitizer build's start for tens of
// seconds).
int runSimctl(const std::vector<std::string>& args) {
    PeerProcess p(simctl(), args);
    // A program that did not start gives -1 as well. The tests expect only 0, 1 or 2, so either
    // failure shows as a wrong status.
    return p.started() ? p.waitExit(120000).value_or(-1) : -1;
}

// Each test has its own device root. The settings are made by simctl in processes of their own,
// and the device host starts only when a test activates a driver, so a test chooses what is set
// before the host runs and what reaches it live.
class HardwareHost : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        ASSERT_TRUE(writeDriverKey(u"Drivers\\Travenor\\THW", u"THWDriver.dll", u"THW"));
        ASSERT_EQ(runSimctl({"init", "imager"}), 0);
        ASSERT_EQ(runSimctl({"pace", "fast"}), 0);
    }
    // Works from the inside out: the driver's handle and activation, then the host process, then
    // the platform server. The pid must be above 0 before the kill, since kill with pid 0 signals
    // the caller's whole process group.
    void TearDown() override {
        closeDriver();
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // A failed ASSERT returns from this helper only, not from the test that called it. What was
    // reached so far stays in activation_ and dev_, and closeDriver() copes with either being
    // unset.
    void openDriver() {
        activation_ = ActivateDevice(u"Drivers\\Travenor\\THW", 0);
        ASSERT_NE(activation_, nullptr) << GetLastError();
        dev_ = CreateFileW(u"THW1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(dev_, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(io(kOpen, nullptr, 0, nullptr, 0));
    }
    // The handle is closed before the driver is deactivated. Both members go back to their unset
    // values, so the call in TearDown does nothing after a test has closed the driver itself.
    void closeDriver() {
        if (dev_ != INVALID_HANDLE_VALUE) CloseHandle(dev_);
        dev_ = INVALID_HANDLE_VALUE;
        if (activation_ != nullptr) DeactivateDevice(activation_);
        activation_ = nullptr;
    }
    // The byte count is handed back on failure too; it starts at 0, so a request that wrote no
    // count reads as empty.
    bool io(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got = nullptr) {
        DWORD n = 0;
        const BOOL ok = DeviceIoControl(dev_, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
        if (got != nullptr) *got = n;
        return ok != FALSE;
    }
    struct Capture {
        DWORD flags = 0, dmaStatus = 0, vsyncStatus = 0;
        std::vector<std::uint8_t> bytes;
    };
    // The reply is three status words (12 bytes), the 8-byte frame header, then the rows. For 2
    // rows of 672 bytes the buffer is 12 + 8 + 1344 = 1364 bytes.
    Capture capture(DWORD rows, DWORD rowBytes, DWORD badTarget = 0) {
        const DWORD in[3] = {rows, rowBytes, badTarget};
        std::vector<std::uint8_t> out(12 + 8 + rows * rowBytes);
        DWORD n = 0;
        Capture c;
        EXPECT_TRUE(io(kRunCapture, in, 12, out.data(), static_cast<DWORD>(out.size()), &n));
        // A reply too short for the status words leaves the result zeroed with no bytes, so the
        // size checks of the tests fail instead of comparing leftovers.
        if (n < 12) return c;
        std::memcpy(&c.flags, out.data(), 4);
        std::memcpy(&c.dmaStatus, out.data() + 4, 4);
        std::memcpy(&c.vsyncStatus, out.data() + 8, 4);
        // Keeps only what the driver reported as written, so bytes.size() tells a test how much
        // really arrived.
        c.bytes.assign(out.begin() + 12, out.begin() + n);
        return c;
    }
    // Each row is the one above shifted by two grey levels, so a row delivered out of place
    // differs from the expected one. Values stay below 200: the last pixel is (319 + 2 * 239) %
    // 200 = 197.
    std::string writeScene() {
        const std::string path = (tvr::sim::simDir() / "scene.pgm").string();
        std::ofstream out(path, std::ios::binary);
        out << "P5\n320 240\n255\n";  // smaller than a frame: centred on grey 128
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) out.put(static_cast<char>((x + 2 * y) % 200));
        return path;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    HANDLE activation_ = nullptr;
    HANDLE dev_ = INVALID_HANDLE_VALUE;
};

TEST_F(HardwareHost, TestDriverCapturesFramesAsSetBeforeTheHostRan) {
    ASSERT_EQ(tvr::plat::deviceHostPid(), 0);
    const std::string scene = writeScene();
    ASSERT_EQ(runSimctl({"imager", "show", scene}), 0);
    ASSERT_EQ(runSimctl({"fpga-version", "11"}), 0);
    openDriver();
    // Each round ends by letting the host go and opening the driver again, so round 1 and the long
    // capture below run in new host processes. They see version 11 and the scene only if the
    // settings outlive a host.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Rows 120 and 121 of the frame hold the scene's first two rows
        // (from column 160); the chain is the header and two rows.
        Capture c = capture(2, 672);
        EXPECT_EQ(c.flags, 3u);
        EXPECT_EQ(c.vsyncStatus >> 24, 11u);
        // At version 11 a row is 640 pixels and 32 filler bytes, so the total is 8 + 1344 = 1352.
        ASSERT_EQ(c.bytes.size(), 8u + 2 * 672);
        for (int x = 0; x < 640; ++x) EXPECT_EQ(c.bytes[8 + x], 128) << x;  // row 0: background
        for (int x = 640; x < 672; ++x) EXPECT_EQ(c.bytes[8 + x], 0) << "filler";
        // A bus error for a target outside allocated memory; FIFO full
        // with CAPTURE and no DMA.
        c = capture(2, 672, 0x00010000);
        // Bit 0 reports the bus error; the top bit, clear here, shows that the DMA is no longer
        // running.
        EXPECT_EQ(c.dmaStatus & 0x80000001, 1u);
        DWORD status = 0;
        ASSERT_TRUE(io(kCaptureWithoutDma, nullptr, 0, &status, 4));
        // 0x1000 is VSync and 0x4000 FIFO full; both have to be up in the one status read.
        EXPECT_EQ(status & 0x5000, 0x5000u);
        // The host ends once its last driver went; the next keeps the settings.
        closeDriver();
        const int pid = tvr::plat::deviceHostPid();
        if (pid > 0) tvr::plat::testing::waitProcessGone(pid);
        EXPECT_EQ(tvr::plat::deviceHostPid(), 0);
        openDriver();
    }
    // The scene's rows in the middle of the frame: row 120 is its row 0.
    const DWORD all = 122;
    // 122 rows are the fewest that reach frame rows 120 and 121. The version is still 11, but
    // descriptors of 640 bytes take the pixels without the filler, hence the offsets of row * 640
    // below.
    Capture c = capture(all, 640);
    ASSERT_EQ(c.bytes.size(), 8u + all * 640);
    EXPECT_EQ(c.flags, 3u);
    for (int row = 120; row < 122; ++row)
        for (int x = 0; x < 640; ++x) {
            // The margins are (640 - 320) / 2 = 160 columns and (480 - 240) / 2 = 120 rows. Column
            // 200 of row 121, for example, is (40 + 2) % 200 = 42.
            const int want = x < 160 || x >= 480 ? 128 : (x - 160 + 2 * (row - 120)) % 200;
            ASSERT_EQ(c.bytes[8 + row * 640 + x], want) << row << " " << x;
        }
}

TEST_F(HardwareHost, SensorBusServesADriverOfTheHostWhileOthersCallIn) {
    // The bus driver comes up with the first register window of the host.
    openDriver();
    std::atomic<bool> stop{false};
    std::atomic<int> outside{0};
    std::thread other([&] {
        HANDLE b = CreateFileW(u"IIC1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(b, INVALID_HANDLE_VALUE);
        if (b == INVALID_HANDLE_VALUE) return;
        BYTE block[528] = {};
        // The first word is the bus address, 65; the bad request further down overwrites its low
        // byte with 7.
        const DWORD read[3] = {65, 1, 0x9B};
        std::memcpy(block, read, 12);
        block[264] = 1;
        while (!stop) {
            BYTE v = 0;
            if (DeviceIoControl(b, 0x8000000C, block, 528, &v, 1, nullptr, nullptr)) ++outside;
        }
        // Bad requests: short, wrong address, unknown code.
        EXPECT_FALSE(DeviceIoControl(b, 0x8000000C, block, 100, nullptr, 0, nullptr, nullptr));
        block[0] = 7;
        EXPECT_FALSE(DeviceIoControl(b, 0x8000000C, block, 528, nullptr, 0, nullptr, nullptr));
        EXPECT_FALSE(DeviceIoControl(b, 0x80000008, block, 528, nullptr, 0, nullptr, nullptr));
        CloseHandle(b);
    });
    // These reads go through the test driver inside the host while the thread above calls in from
    // this process. An answer mixed up between the two callers would show as a value other than
    // 0x19.
    for (int i = 0; i < 20; ++i) {
        BYTE v = 0;
        ASSERT_TRUE(io(kSensor, nullptr, 0, &v, 1));
        EXPECT_EQ(v, 0x19);
    }
    // The flag must be set before the join, as the thread's loop ends on nothing else. The count
    // is read after the join, when it can no longer change.
    stop = true;
    other.join();
    EXPECT_GT(outside.load(), 0);
}

TEST_F(HardwareHost, SuspendAndResumeRunPowerHandlersAndSetThePowerOnEvent) {
    openDriver();
    ASSERT_EQ(runSimctl({"suspend"}), 0);
    ASSERT_EQ(runSimctl({"resume"}), 0);
    // Starts at zero, so a reply that left a word unwritten cannot pass for a logged 1.
    DWORD log[3] = {};
    ASSERT_TRUE(io(kPowerLog, nullptr, 0, log, 12));
    EXPECT_EQ(log[0], 1u);
    EXPECT_EQ(log[1], 1u);
    EXPECT_EQ(log[2], 1u);
}

TEST_F(HardwareHost, LiveRequestsReachTheRunningHost) {
    EXPECT_FALSE(HardwareClient::step(1));  // no host yet
    openDriver();
    EXPECT_TRUE(HardwareClient::step(2));
    EXPECT_TRUE(HardwareClient::injectFault("sensor-reg 0x01 0x03"));
    EXPECT_FALSE(HardwareClient::injectFault("melt"));
    EXPECT_FALSE(HardwareClient::injectFault(std::string(1000, 'x')));
    const auto c = HardwareClient::counters();
    ASSERT_TRUE(c.has_value());
    EXPECT_NE(c->find("frames "), std::string::npos);
    EXPECT_TRUE(HardwareClient::set(kFaultPrefix + std::string("sensor-reg"), ""));
    // HWS1: refuses requests of the wrong size or kind, whatever they hold.
    ASSERT_TRUE(writeDriverKey(u"Drivers\\Travenor\\HWS", u"tvrhws.dll", u"HWS"));
    HANDLE hws = ActivateDevice(u"Drivers\\Travenor\\HWS", 0);
    ASSERT_NE(hws, nullptr);
    HANDLE h = CreateFileW(u"HWS1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Must be at least as long as the largest inSize in the rows below, and the small buffer as
    // long as the largest outSize, since those sizes are passed on as they stand.
    std::vector<BYTE> junk(70000, 0xFF);
    BYTE small[16] = {};
    struct Row {
        DWORD code;
        DWORD inSize;
        DWORD outSize;
    };
    for (const Row& r : {Row{kHwsStep, 0, 0}, Row{kHwsStep, 70000, 0}, Row{kHwsFault, 0, 0}, Row{kHwsFault, 70000, 0},
                         Row{kHwsFault, 5, 0}, Row{kHwsCounters, 0, 4}, Row{0x91020FF0, 16, 16}})
        EXPECT_FALSE(DeviceIoControl(h, r.code, junk.data(), r.inSize, r.outSize ? small : nullptr, r.outSize,
                                     nullptr, nullptr))
            << std::hex << r.code << " " << r.inSize;
    CloseHandle(h);
    DeactivateDevice(hws);
    EXPECT_TRUE(HardwareClient::counters().has_value());  // the host is still there
}

TEST_F(HardwareHost, PressInOneProcessWakesAWaiterInAnother) {
    // The second argument makes the left button's delta event auto reset and its state event
    // manual reset. A wait therefore uses up a delta, while the state stays set until the release.
    HANDLE delta = CreateEventW(nullptr, FALSE, FALSE, u"DeltaLeftScan");
    HANDLE state = CreateEventW(nullptr, TRUE, FALSE, u"StateLeftScan");
    ASSERT_NE(delta, nullptr);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(runSimctl({"press", "left"}), 0);
    EXPECT_EQ(WaitForSingleObject(delta, 5000), WAIT_OBJECT_0);
    // simctl has already exited here, so a time-out of 0 is enough to look at the state.
    EXPECT_EQ(WaitForSingleObject(state, 0), WAIT_OBJECT_0);  // held
    EXPECT_EQ(WaitForSingleObject(delta, 0), WAIT_TIMEOUT);   // auto reset
    ASSERT_EQ(runSimctl({"release", "left"}), 0);
    EXPECT_EQ(WaitForSingleObject(delta, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(state, 0), WAIT_TIMEOUT);
    CloseHandle(delta);
    CloseHandle(state);
}

TEST_F(HardwareHost, SimctlRefusesBadArgumentsAndFiles) {
    const std::string bad = (tvr::sim::simDir() / "bad.pgm").string();
    {
        std::ofstream out(bad, std::ios::binary);
        out << "P5\n640 480\n255\n" << std::string(100, 'x');  // truncated
    }
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is for arguments refused as such, 1 for a proper request that could not be carried
    // out. The step row needs that no host runs, so the driver is opened only after the table. The
    // truncated scene comes last and is the one in force for the capture.
    const Row rows[] = {
        {{}, 2},
        {{"init", "toaster"}, 2},
        {{"pace", "slow"}, 2},
        {{"fpga-version", "10"}, 2},
        {{"fault", "melt"}, 2},
        {{"fault", "sensor-reg", "0x100", "1"}, 2},
        {{"press", "middle"}, 2},
        {{"laser", "show", "/no/such/file"}, 1},
        {{"laser", "show", bad, "-1"}, 2},
        {{"imager", "noise", "x"}, 2},
        {{"step"}, 1},  // no host runs
        {{"imager", "show", bad}, 0},  // accepted; the engine reports it
    };
    // The first row has no arguments, and args[0] may not be read on an empty vector.
    for (const Row& r : rows) EXPECT_EQ(runSimctl(r.args), r.status) << (r.args.empty() ? "" : r.args[0]);
    // The truncated scene reaches the trace, the host keeps running.
    ASSERT_EQ(runSimctl({"trace", "on"}), 0);
    openDriver();
    const Capture c = capture(2, 640);
    EXPECT_EQ(c.flags, 3u);
    const auto counters = HardwareClient::counters();
    ASSERT_TRUE(counters.has_value());
    EXPECT_NE(counters->find("scene errors 1"), std::string::npos) << *counters;
}

}  // namespace
