// StatLamp with no manager at all: ten connection attempts 2 s apart, on
// the device's clock, which the test moves on pause by pause.
#include "manager_fixture.h"

#include "tvr/platform/device_clock.h"

namespace tvr::statuslight::test {
namespace {

constexpr DWORD kPauseMs = 2000;
constexpr int kAttempts = 10;

class StatLampClientSlow : public ManagerFixture {
protected:
    // Whether the probe waits in a pause between attempts, within a bound
    // of real time (the probe may take seconds to get there on a loaded
    // machine; the bound only ends the wait for a pause that never comes).
    static bool ProbePauses(const plat::DeviceTestClock& clock, pid_t pid) {
        for (int i = 0; i < 6000; ++i) {
            for (const auto& sleeper : clock.sleepers())
                if (sleeper.pid == static_cast<DWORD>(pid) && sleeper.timeoutMs == kPauseMs) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(StatLampClientSlow, WithNoManagerACallGivesThreeAfterItsAttempts) {
    plat::DeviceTestClock clock;
    const char* dir = std::getenv("TVR_INSTALL_DIR");
    plat::testing::PeerProcess p(std::string(dir != nullptr ? dir : ".") + "/tests/statlamp_probe",
                                 {"value", "<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"TRUE\"/>", "get-order"});
    ASSERT_TRUE(p.started());
    // Each call tries ten times and pauses after every failed attempt;
    // its answer comes once the last pause has passed, and only then.
    const DWORD start = clock.tick();
    for (const char* answer : {"3", "null"}) {
        SCOPED_TRACE(answer);
        for (int pause = 0; pause < kAttempts; ++pause) {
            SCOPED_TRACE(pause);
            ASSERT_TRUE(ProbePauses(clock, p.pid()));
            clock.advance(kPauseMs);
        }
        EXPECT_EQ(p.line(30000), answer);
    }
    EXPECT_EQ(clock.tick() - start, 2 * kAttempts * kPauseMs);
    EXPECT_EQ(p.wait(30000), 0);
}

}  // namespace
}  // namespace tvr::statuslight::test
