/*
 * Runs WaitForIPAddress() against a simulated device description and checks its result, the time
 * it waits and the debug output it leaves. The device root has to exist before the description is
 * written, and the description before the call that reads it. The table covers addresses found,
 * never assigned and no adapter at all; a separate test passes a stop event.
 */
#include "ExtAgentHost.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/hal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct AdapterCase {
    const char* what;
    std::map<std::string, std::string> description;
    int expected;
    // Ten tries of one second each make 10000 ms for an adapter without an address; 0 means the
    // call returned without waiting.
    DWORD sleptMs;
    std::vector<std::string> lines;  // expected in the debug output, in order
};

class WaitForIp : public ::testing::TestWithParam<AdapterCase> {
protected:
    tvr::plat::testing::ScopedDeviceRoot root;
};

TEST_P(WaitForIp, ReadsTheAdapterListOncePerSecondUpToTenTimes)
{
    const AdapterCase& c = GetParam();
    tvr::sim::writeDeviceDescription(c.description);
    // Elapsed time is read from this clock, so its start value of 1000 is subtracted below.
    tvr::plat::TestClock clock(1000);
    tvr::plat::DebugCapture debug;
    EXPECT_EQ(WaitForIPAddress(10), c.expected) << c.what;
    EXPECT_EQ(clock.tick() - 1000, c.sleptMs) << c.what;
    const std::string text = tvr::str::toUtf8(debug.text().c_str());
    std::size_t at = 0;
    for (const auto& line : c.lines) {
        // Each search starts where the last match ended, so the lines must come in this order,
        // though other output may stand between them.
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << c.what << ": " << line << "\nin:\n" << text;
        at = found + line.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, WaitForIp,
    ::testing::Values(
        AdapterCase{"assigned",
                    {{"Adapter1", "eth0"}, {"Adapter1IpAddress", "10.1.2.3"}, {"Adapter1IpMask", "255.0.0.0"}},
                    1,
                    0,
                    {"DEZeveAdapter: WaitForIPAddress() found IP address\r\n", "\t IP Address (1)..... : 10.1.2.3\r\n",
                     "\t Subnet Mask ....... : 255.0.0.0\r\n"}},
        AdapterCase{"second of two assigned",
                    {{"Adapter1", "eth0"}, {"Adapter2", "wlan0"}, {"Adapter2IpAddress", "192.168.7.9"}},
                    1,
                    0,
                    {"DEZeveAdapter: WaitForIPAddress() loop 1\r\n", "found IP address", "192.168.7.9"}},
        AdapterCase{"unassigned",
                    {{"Adapter1", "eth0"}, {"Adapter1IpAddress", "0.0.0.0"}},
                    0,
                    10000,
                    {"DEZeveAdapter: WaitForIPAddress() loop 1\r\n", "DEZeveAdapter: WaitForIPAddress() loop 2\r\n",
                     "DEZeveAdapter: WaitForIPAddress() loop 10\r\n",
                     "DEZeveAdapter: WaitForIPAddress() No IP addr for unit"}},
        AdapterCase{"no adapter", {{"SerialNumber", "X"}}, 0, 0, {}}));

TEST(WaitForIpStop, AStopDuringTheWaitEndsItAtOnce)
{
    tvr::plat::testing::ScopedDeviceRoot root;
    // The adapter has no address entry, so the first pass finds nothing and the call reaches its
    // wait.
    tvr::sim::writeDeviceDescription({{"Adapter1", "eth0"}});
    // Manual-reset and already signalled, so the first wait on it ends at once and does not clear
    // it.
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(stop, nullptr);
    tvr::plat::DebugCapture debug;
    EXPECT_EQ(WaitForIPAddress(10, stop), 0);
    const std::string text = tvr::str::toUtf8(debug.text().c_str());
    // An event set beforehand still lets the first pass run; it is the second that must not
    // happen.
    EXPECT_NE(text.find("loop 1"), std::string::npos);
    EXPECT_EQ(text.find("loop 2"), std::string::npos);
    CloseHandle(stop);
}

}  // namespace
