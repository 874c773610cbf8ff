/*
 * Gives the SNMP test program its surroundings: one device root for the whole run, temporary
 * directories, and an event filter that passes SNMP trace lines. The environment registers itself
 * during static initialisation, so tests do not set it up; gtest then owns and deletes it. Its
 * `SetUp` runs before the first test and its `TearDown` after the last, which drops the root.
 */
#include "snmp_test_support.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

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

TempDir::TempDir(const char* prefix) {
    // `mkdtemp` writes the chosen name over the six X's in place, so it needs this writable copy,
    // and `path_` is taken from it afterwards.
    std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path_ = t;
}

TempDir::~TempDir() {
    // The error code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void passTraceLines() {
    const EvtLogFilterPair pairs[3] = {{0x192, 0xF}, {0x194, 0xF}, {0x198, 0xF}};
    ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 3, 12, nullptr, 0), EVTLOG_S_FILTER);
}

}  // namespace tvr::snmp::test
