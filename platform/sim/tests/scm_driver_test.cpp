// The scan-manager driver SCM1: in the device host: ports register and
// enable themselves, the scanner detected on a port is reported once
// detection is complete, and the hardware trigger is held.
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/scm.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using namespace tvr::sim::scm;

// Activates the scan-manager driver for each test, opens it as SCM1: and sends it control codes
// through io(). Two kinds of refusal must be told apart: a call that fails outright, and a call
// that succeeds but returns an error in its status word. The tests set state with one code and
// read it back with another, so they see what the driver really keeps. Every test ends with the
// device host killed and the platform server stopped, so the next one starts with a driver that
// holds nothing.
class ScmDriver : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        // The driver's registry key has to be there before ActivateDeviceEx names it, and SCM1:
        // can be opened only once the activation has succeeded.
        ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
        activation_ = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
        ASSERT_NE(activation_, nullptr) << GetLastError();
        scm_ = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(scm_, INVALID_HANDLE_VALUE);
    }
    // Runs even when an assertion in SetUp failed, so each handle is compared with its own unset
    // value: INVALID_HANDLE_VALUE for the file, null for the activation.
    void TearDown() override {
        if (scm_ != INVALID_HANDLE_VALUE) CloseHandle(scm_);
        if (activation_ != nullptr) DeactivateDevice(activation_);
        // The host may still be alive after the deactivation. It is killed and waited for before
        // the server is stopped, so that no host process outlives the test.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // True means only that the call went through; codes that answer a status word need that
    // checked as well. The byte count starts at 0 and is handed out on failure too.
    bool io(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got = nullptr) {
        DWORD n = 0;
        const BOOL ok = DeviceIoControl(scm_, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
        if (got != nullptr) *got = n;
        return ok != FALSE;
    }

    // Lays out a port record: flag at 0, port at 4, type at 8 and the port name as UTF-16 from 12.
    // At most 19 units are copied into the zeroed array; u"COM2:" takes bytes 12 to 21.
    static std::array<BYTE, kPortInfoSize> portInfo(DWORD flag, DWORD port, DWORD type, std::u16string com) {
        std::array<BYTE, kPortInfoSize> b{};
        std::memcpy(b.data(), &flag, 4);
        std::memcpy(b.data() + 4, &port, 4);
        std::memcpy(b.data() + 8, &type, 4);
        std::memcpy(b.data() + 12, com.data(), std::min<std::size_t>(com.size(), 19) * 2);
        return b;
    }

    ::tvr::plat::testing::ScopedDeviceRoot root_;
    HANDLE activation_ = nullptr;
    HANDLE scm_ = INVALID_HANDLE_VALUE;
};

TEST_F(ScmDriver, PortsRegisterAndEnable) {
    const auto info = portInfo(1, 2, 7, u"COM2:");
    // Starts at 9 so that a status of 0 can only have come from the driver.
    DWORD status = 9, n = 0;
    ASSERT_TRUE(io(kRegisterPort, info.data(), kPortInfoSize, &status, 4, &n));
    EXPECT_EQ(n, 4u);  // handlers take anything but exactly 4 bytes as failure
    EXPECT_EQ(status, 0u);
    const DWORD port = 2;
    // The state begins with two words, registered and enabled, followed by the port record from
    // offset 8. Registering sets the first word alone; the second follows with kEnablePort.
    std::array<BYTE, kPortStateSize> state{};
    ASSERT_TRUE(io(kSimGetPortState, &port, 4, state.data(), kPortStateSize));
    DWORD flags[2];
    std::memcpy(flags, state.data(), 8);
    EXPECT_EQ(flags[0], 1u);
    EXPECT_EQ(flags[1], 0u);
    status = 9;
    ASSERT_TRUE(io(kEnablePort, info.data(), kPortInfoSize, &status, 4, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(io(kSimGetPortState, &port, 4, state.data(), kPortStateSize));
    std::memcpy(flags, state.data(), 8);
    EXPECT_EQ(flags[1], 1u);
    // The record is kept byte for byte, unused tail included.
    EXPECT_EQ(std::memcmp(state.data() + 8, info.data(), kPortInfoSize), 0);
    // Bad records (a port out of range, a short record) answer a status word.
    const auto bad = portInfo(1, 9, 7, u"COM9:");
    ASSERT_TRUE(io(kRegisterPort, bad.data(), kPortInfoSize, &status, 4, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Only 20 bytes of a good record are passed, so the length alone is at fault.
    ASSERT_TRUE(io(kEnablePort, info.data(), 20, &status, 4, &n));
    EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(io(kRegisterPort, info.data(), kPortInfoSize, nullptr, 0));  // no room for the status
    EXPECT_FALSE(io(0x91010004, nullptr, 0, nullptr, 0));
}

TEST_F(ScmDriver, LatestDetectionIsAnsweredWithoutInput) {
    // OpenEventW does not create anything: the event must already exist once the driver is active.
    // The wait of 0 below merely polls it and shows that it starts unsignalled.
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, kAutoDetectCompleteEvent);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
    std::array<BYTE, kDetectRecordSize> got{};
    EXPECT_FALSE(io(kGetDetected, nullptr, 0, got.data(), kDetectRecordSize));  // nothing detected yet
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    // Lays out a detection record: port at 0, found flag at 4, group from 12 and device from 76,
    // both UTF-16; the word at 8 stays zero. The texts are not cut, so a group has to fit the 64
    // bytes before the device.
    auto record = [](DWORD port, DWORD found, std::u16string group, std::u16string device) {
        std::array<BYTE, kDetectRecordSize> rec{};
        std::memcpy(rec.data(), &port, 4);
        std::memcpy(rec.data() + 4, &found, 4);
        std::memcpy(rec.data() + 12, group.data(), group.size() * 2);
        std::memcpy(rec.data() + 76, device.data(), device.size() * 2);
        return rec;
    };
    const auto three = record(3, 1, u"K7P", u"K7PSerial");
    ASSERT_TRUE(io(kSimSetDetected, three.data(), kDetectRecordSize, nullptr, 0));
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    DWORD n = 0;
    ASSERT_TRUE(io(kGetDetected, nullptr, 0, got.data(), kDetectRecordSize, &n));
    EXPECT_EQ(n, kDetectRecordSize);
    EXPECT_EQ(got, three);
    // A later detection on another port replaces it; a port given as input
    // changes nothing.
    const auto one = record(1, 0, u"", u"");
    ASSERT_TRUE(io(kSimSetDetected, one.data(), kDetectRecordSize, nullptr, 0));
    // Port 3 had a detection of its own, but the answer is the record of port 1, the latest.
    const DWORD asked = 3;
    ASSERT_TRUE(io(kGetDetected, &asked, 4, got.data(), kDetectRecordSize, &n));
    EXPECT_EQ(got, one);
    EXPECT_FALSE(io(kGetDetected, nullptr, 0, got.data(), 100));  // short buffer
    const auto bad = record(9, 1, u"", u"Dev");
    EXPECT_FALSE(io(kSimSetDetected, bad.data(), kDetectRecordSize, nullptr, 0));  // no port 9
    CloseHandle(done);
}

TEST_F(ScmDriver, HardwareTriggerIsHeld) {
    const DWORD set[2] = {1, 4};
    DWORD status = 9, n = 0;
    ASSERT_TRUE(io(kSetHwTrigger, set, 8, &status, 4, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(status, 0u);
    // The output buffer doubles as input: its second word names the port asked for. Here it is 0,
    // and the answer is port 4, the one set last.
    DWORD got[2] = {};
    ASSERT_TRUE(io(kGetHwTrigger, nullptr, 0, got, 8, &n));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[1], 4u);
    // The first word is the enable flag, and 5 is no valid value for it. The call itself succeeds
    // and the refusal is in the status word.
    const DWORD bad[2] = {5, 1};
    ASSERT_TRUE(io(kSetHwTrigger, bad, 8, &status, 4));
    EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // got[1] still holds 4 from the answer above, so this asks for port 4 by name.
    ASSERT_TRUE(io(kGetHwTrigger, nullptr, 0, got, 8));
    EXPECT_EQ(got[0], 1u);  // unchanged
    ASSERT_TRUE(io(kSetHwTrigger, set, 4, &status, 4));
    EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ScmDriver, HardwareTriggerIsKeptPerPort) {
    DWORD status = 9;
    const DWORD one[2] = {1, 1}, three[2] = {0, 3};
    ASSERT_TRUE(io(kSetHwTrigger, one, 8, &status, 4));
    ASSERT_TRUE(io(kSetHwTrigger, three, 8, &status, 4));
    // Ports 1 and 3 answer what was set for them, and port 2, never set, answers 0. Asking for
    // port 0 gives port 3 because it was set last, although it was set to disabled.
    const struct {
        DWORD asked, enable, port;
    } cases[] = {{1, 1, 1}, {3, 0, 3}, {2, 0, 2}, {0, 0, 3}};
    for (const auto& c : cases) {
        DWORD got[2] = {0, c.asked};
        DWORD n = 0;
        ASSERT_TRUE(io(kGetHwTrigger, nullptr, 0, got, 8, &n)) << c.asked;
        EXPECT_EQ(n, 8u);
        EXPECT_EQ(got[0], c.enable) << c.asked;
        EXPECT_EQ(got[1], c.port) << c.asked;
    }
    // A port out of range fails the call itself here, whereas kSetHwTrigger reports bad input in
    // its status word.
    DWORD got[2] = {0, 9};
    EXPECT_FALSE(io(kGetHwTrigger, nullptr, 0, got, 8));
}

}  // namespace
