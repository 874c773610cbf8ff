#include "snmp_test_support.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <cstring>
#include <optional>

namespace tvr::snmp::test {

namespace {

// One device root for the test program, so that no test logs into the
// user's own device.
class DeviceRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        root_.emplace();
    }
    void TearDown() override { root_.reset(); }

private:
    std::optional<tvr::plat::testing::ScopedDeviceRoot> root_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DeviceRootEnvironment);

}  // namespace

void passTraceLines() {
    const EvtLogFilterPair pairs[2] = {{0x192, 0xF}, {0x198, 0xF}};
    ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 2, 12, nullptr, 0), EVTLOG_S_FILTER);
}

std::string lastTraceLine(DWORD code) {
    std::string last;
    LONG cursor = -1;
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor);
        if (status == EVTLOG_I_NO_RECORD) break;
        std::uint32_t recordCode;
        std::memcpy(&recordCode, r.payload + 8, 4);
        if (status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT && recordCode == code)
            last.assign(reinterpret_cast<const char*>(r.payload + 12));
    }
    return last;
}

}  // namespace tvr::snmp::test
