// Soak cycles of LDD1: through the device host: enables in every engine
// mode and port, pulls and releases, reads, suspends and resumes and
// disables, over Code 39 lines and noise, bounded; TVR_LONG_TESTS (any
// value but "bounded") runs them long.
#include "laser_device_fixture.h"

#include <chrono>

namespace tvr::laser::test {
namespace {

bool Long() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v && *v && std::string(v) != "bounded";
}

TEST_F(LaserDevice, CyclesOfEnablesReadsAndSuspendsNeverHang) {
    Show(BARCODE_CODE39, "SOAK");
    ASSERT_EQ(RunTool("simctl", {"laser", "sweeps", "line,noise,nothing"}), 0);
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::uint32_t modes[] = {10, 6, 9, 13, 14, 10, 2};
    const int cycles = Long() ? 400 : 14;
    int labels = 0;
    for (int i = 0; i < cycles; ++i) {
        const std::uint32_t mode = modes[i % std::size(modes)];
        const auto r = Enable(h, i % 3 == 2 ? 2 : 1, mode);
        ASSERT_TRUE(r.ok) << "cycle " << i;
        Bytes none;
        Control(h, hdi::TVR_HDI_SOFT_TRIGGER_ON, {}, none);
        Bytes storage;
        if (ReadLabel(h, 1500, storage)) ++labels;
        Control(h, hdi::TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
        if (i % 4 == 3) {
            ASSERT_TRUE(tvr::sim::hw::HardwareClient::suspend());
            ASSERT_TRUE(tvr::sim::hw::HardwareClient::resume());
        }
        if (i % 5 == 4) {
            ASSERT_TRUE(Enable(h, 1, mode, 0).ok);
        }
    }
    EXPECT_GT(labels, 0);
    Bytes flag(4);
    EXPECT_TRUE(Control(h, hdi::TVR_HDI_GET_ENABLE, {}, flag).ok) << "the driver still answers";
}

}  // namespace
}  // namespace tvr::laser::test
