// OnboardDecodeDH under dhharness on the real imager driver "IMD1:": a zint
// Code 128 symbol shown to the simulated imager, the left scan button
// pressed, the label's packet from the handler.
#include "../../devicelib/tests/devicelib_fixture.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/device.h"
#include "tvr/platform/module.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/sim/device_state.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace onboard::test {
namespace {

using tvr::plat::testing::PeerProcess;

// Takes one barcode from picture to handler packet: zint draws a Code 128 symbol, simctl shows it
// to the simulated imager, and dhharness runs the handler and prints what it reads. The tools run
// as separate processes, while the driver is activated from the test itself. The order matters:
// the handler is registered and the registry file imported before the activation, and the button
// is pressed after the harness has reported its enable.
std::string bin(const char* name) { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/" + name; }

// A tool that does not start gives -1, so a comparison with 0 fails for it just as for a tool that
// ends with an error.
int run(const std::string& program, const std::vector<std::string>& args) {
    PeerProcess p(program, args);
    return p.started() ? p.wait(20000) : -1;
}

class OnImager : public devicelib::test::DeviceLibFixture {
protected:
    // The activation is undone before the device host is killed, and the base class tears down
    // once that process is gone. activation_ is still null when the test was skipped or failed
    // early.
    void TearDown() override {
        if (activation_ != nullptr) DeactivateDevice(activation_);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        DeviceLibFixture::TearDown();
    }
    HANDLE activation_ = nullptr;
};

TEST_F(OnImager, ALeftPressGivesTheCode128PacketThroughTheHandler) {
    const std::string png = (tvr::sim::simDir() / "code128.png").string();
    const int drawn = run("/usr/bin/zint", {"-b", "20", "--scale=2", "-d", "ONBOARD128", "-o", png});
    // Without zint the test is skipped on a developer's machine; with CI set it goes on to the
    // assertion and fails.
    if (drawn != 0 && std::getenv("CI") == nullptr) GTEST_SKIP() << "zint is not installed";
    ASSERT_EQ(drawn, 0);
    HMODULE module = LoadLibraryW(u"OnboardDecodeDH.dll");
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(module);
    ASSERT_EQ(run(bin("regtool"), {"import", std::string(std::getenv("TVR_INSTALL_DIR")) + "/rom/KVZ.REG"}), 0);
    ASSERT_EQ(run(bin("simctl"), {"init", "imager"}), 0);
    ASSERT_EQ(run(bin("simctl"), {"pace", "fast"}), 0);
    ASSERT_EQ(run(bin("simctl"), {"imager", "show", png}), 0);
    activation_ = ActivateDevice(u"Drivers\\Travenor\\IMD", 0);
    ASSERT_NE(activation_, nullptr) << GetLastError();

    PeerProcess harness(bin("dhharness"), {"--progid", "Travenor.InternalHostDecode", "--port", "1", "--comm", "IMD1:",
                                           "--device", "Imager", "--timeout", "30000", "packets", "1"});
    ASSERT_TRUE(harness.started());
    std::string out;
    // Collects up to 50 lines until the enable is reported; a press sent earlier could come before
    // the handler is enabled.
    for (int i = 0; i < 50 && out.find("enable 1:") == std::string::npos; ++i) out += harness.line(1000) + "\n";
    ASSERT_NE(out.find("enable 1: 0x00000000"), std::string::npos) << out;
    ASSERT_EQ(run(bin("simctl"), {"press", "left"}), 0);
    out += harness.readAll(40000);
    run(bin("simctl"), {"release", "left"});
    EXPECT_EQ(harness.wait(20000), 0) << out;
    EXPECT_NE(out.find("packet 1: "), std::string::npos) << out;
    EXPECT_NE(out.find("symbology=7 type=1 class=0x00000040 id=\"]C0\" data=\"ONBOARD128\""), std::string::npos) << out;
}

}  // namespace
}  // namespace onboard::test
