// DeviceInfoAgent: in this process over the simulated device and the real
// platform abstraction library, and as the loaded module in a probe process
// over installs without that library or with an odd one.
#include "DeviceInfoAgent.h"

#include "binding_helpers.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/hal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

using extagent_test::Bindings;
using extagent_test::valueText;
namespace devinfo = tvr::devinfoagent;
namespace fs = std::filesystem;

namespace {

// Checks the agent from two sides. DeviceInfoAgentTest writes a device description and a firmware
// registry value, initialises the agent and calls query directly, with get turning one request
// into text. For altered installs, StagedInstall builds a directory of links under the device
// root, changes a library there and lets a child process answer, whose printed lines probe turns
// back into a map. SetUp has to come before the queries, since it writes the data that the
// expected answers come from.
const std::string kV = "1.3.6.1.4.1.32473.25.2";

// Gives the command's standard output as one string; the exit status is dropped, so a command that
// could not start or printed nothing shows up as an empty string and fails the comparison made
// with it.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

// An install of links to the real one, in which libraries can be taken out
// or replaced.
class StagedInstall {
public:
    StagedInstall() : dir_(tvr::plat::deviceRoot() / "staged-install") {
        const fs::path real = tvr::plat::installDir();
        for (const char* sub : {"bin", "lib"}) {
            fs::create_directories(dir_ / sub);
            // Each file gets a link of its own instead of one link for the whole directory, so
            // taking a library out here deletes a link and leaves the real install as it was.
            for (const auto& e : fs::directory_iterator(real / sub))
                fs::create_symlink(e.path(), dir_ / sub / e.path().filename());
        }
        // Whether or not the real install has this library, the staged one does not: remove
        // ignores a file that is not there.
        remove("TVRKVZPALdebug.so");
    }
    // The error_code form keeps a failed deletion from throwing out of the destructor. remove_all
    // deletes links without following them, so the real libraries survive.
    ~StagedInstall() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void remove(const std::string& library) {
        std::error_code ec;
        fs::remove(dir_ / "lib" / library, ec);
    }
    // The old link must go first, because create_symlink fails on an existing name. The substitute
    // is looked up in the real install, so it need not be staged under its own name.
    void replace(const std::string& library, const std::string& by) {
        remove(library);
        fs::create_symlink(tvr::plat::installDir() / "lib" / by, dir_ / "lib" / library);
    }
    // The probe's answers, name -> "status index value".
    std::map<std::string, std::string> probe(const std::vector<std::string>& oids) const {
        // The probe is started from the real install, as only bin and lib are staged;
        // TVR_INSTALL_DIR in its environment names the staged directory.
        const fs::path probe = tvr::plat::installDir() / "tests" / "extagent_probe";
        std::string command = "TVR_INSTALL_DIR='" + dir_.string() + "' '" + probe.string() + "' DeviceInfoAgent.dll get";
        for (const auto& o : oids) command += " " + o;
        std::map<std::string, std::string> answers;
        std::istringstream lines(run(command));
        std::string line;
        while (std::getline(lines, line)) {
            const auto space = line.find(' ');
            // Splits at the first space, so a line ending in "25.2.1.1.0 0 0 STRING: 1.0" is
            // stored under the name with the value "0 0 STRING: 1.0". A name the probe did not
            // answer later reads as an empty string.
            if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
        }
        return answers;
    }

private:
    fs::path dir_;
};

class DeviceInfoAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::sim::writeDeviceDescription({{"SerialNumber", "SN0123456789"},
                                          {"HardwareConfiguration", "IMG+WLAN"},
                                          {"OSVersion", "4.20"},
                                          {"Adapter1", "PCI\\ENET1"},
                                          {"Adapter1IpAddress", "10.1.2.3"}});
        setFirmware(u"MR42 4.20.17");
        HANDLE trap = nullptr;
        AsnObjectIdentifier view{};
        ASSERT_EQ(devinfo::init(0, &trap, &view), TRUE);
        EXPECT_EQ(trap, nullptr);
        EXPECT_EQ(extagent_test::oidText(view), kV);
    }

    // Stores the text as REG_SZ with its terminator, counted in bytes: "MR42 4.20.17" has 12
    // characters, so (12 + 1) * 2 = 26 bytes. A failed assertion leaves this function only, and
    // the caller goes on.
    static void setFirmware(const std::u16string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\OSBuildInfo", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        ASSERT_EQ(RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
    }

    static std::string get(const std::string& suffix, LONG* statusOut = nullptr) {
        Bindings b{kV + suffix};
        // Starting at -1 makes a query that leaves the status unwritten visible as "status -1"
        // instead of passing for success.
        LONG status = -1, index = -1;
        EXPECT_EQ(devinfo::query(SNMP_EXTENSION_GET, &b.list, &status, &index), TRUE);
        if (statusOut != nullptr) *statusOut = status;
        return status == 0 ? valueText(b[0].value) : "status " + std::to_string(status);
    }

    // The test framework makes a new fixture object for each test, so this is constructed before
    // SetUp and destroyed after the test body, when a StagedInstall local to that body is already
    // gone.
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(DeviceInfoAgentTest, TextsAreThoseThatPaltoolShows) {
    const std::string out = run("'" + (tvr::plat::installDir() / "bin" / "paltool").string() + "' sysinfo");
    // Takes the rest of the label's line without the padding: "model:   MR42" gives "MR42". A
    // label that is not printed gives "<missing>", which matches no answer.
    auto line = [&out](const std::string& label) {
        const auto at = out.find(label);
        if (at == std::string::npos) return std::string("<missing>");
        auto from = out.find_first_not_of(' ', at + label.size());
        return out.substr(from, out.find('\n', from) - from);
    };
    EXPECT_EQ(get(".1.1.0"), "STRING: 1.0");
    EXPECT_EQ(get(".1.2.0"), "STRING: " + line("model:"));
    EXPECT_EQ(get(".1.3.0"), "STRING: " + line("hardware configuration:"));
    EXPECT_EQ(get(".1.4.0"), "STRING: " + line("firmware version:"));
    // The tool shows name and version on one line while the agent has an object for each, so the
    // two answers are joined after dropping the second prefix: "STRING: WINCE" and "4.20" make
    // "STRING: WINCE 4.20".
    EXPECT_EQ("STRING: " + line("operating system:"),
              get(".1.5.0") + " " + get(".1.6.0").substr(std::string("STRING: ").size()));
    EXPECT_EQ(get(".2.1.0"), "STRING: " + line("serial number:"));
    // And what they are on this simulated device.
    EXPECT_EQ(get(".1.2.0"), "STRING: MR42");
    EXPECT_EQ(get(".1.3.0"), "STRING: IMG+WLAN");
    EXPECT_EQ(get(".1.4.0"), "STRING: MR42 4.20.17");
    EXPECT_EQ(get(".1.5.0"), "STRING: WINCE");
    EXPECT_EQ(get(".1.6.0"), "STRING: 4.20");
    EXPECT_EQ(get(".2.1.0"), "STRING: SN0123456789");
    EXPECT_EQ(get(".2.2.0"), "IpAddress: 10.1.2.3");
}

TEST_F(DeviceInfoAgentTest, AWalkReturnsTheEightObjectsInOrderAndEnds) {
    std::vector<std::string> names;
    Bindings b{kV};
    // Twelve rounds are more than the eight objects need, so a walk that fails to end still stops
    // here and shows up as extra names.
    for (int i = 0; i < 12; ++i) {
        // The previous answer's value is freed before the binding is used again; its name stays,
        // since the next request continues from it.
        snmp_any_free(&b[0].value);
        LONG status = -1, index = -1;
        ASSERT_EQ(devinfo::query(SNMP_EXTENSION_GETNEXT, &b.list, &status, &index), TRUE);
        ASSERT_EQ(status, 0);
        // The trailing dot keeps a neighbour such as 25.20 from counting as part of the view 25.2.
        if (b.name(0).rfind(kV + ".", 0) != 0) break;
        names.push_back(b.name(0).substr(kV.size()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{".1.1.0", ".1.2.0", ".1.3.0", ".1.4.0", ".1.5.0", ".1.6.0", ".2.1.0",
                                               ".2.2.0"}));
    EXPECT_EQ(b.name(0), "1.3.6.1.4.1.32473.25.3");
}

TEST_F(DeviceInfoAgentTest, WithoutAnAddressTheRetriesStopAtTheBudget) {
    struct Case {
        std::map<std::string, std::string> description;
        std::string answer;
        DWORD waited;
    };
    const Case cases[] = {
        {{}, "IpAddress: 0.0.0.0", devinfo::kAddressBudgetMs},
        {{{"Adapter1", "PCI\\ENET1"}}, "IpAddress: 0.0.0.0", devinfo::kAddressBudgetMs},
        {{{"Adapter1", "PCI\\ENET1"}, {"Adapter1IpAddress", "not an address"}}, "IpAddress: 0.0.0.0",
         devinfo::kAddressBudgetMs},
        // Only the first adapter counts.
        {{{"Adapter1", "PCI\\ENET1"}, {"Adapter2", "WLAN1"}, {"Adapter2IpAddress", "192.168.5.7"}},
         "IpAddress: 0.0.0.0", devinfo::kAddressBudgetMs},
        {{{"Adapter1", "WLAN1"}, {"Adapter1IpAddress", "192.168.5.7"}}, "IpAddress: 192.168.5.7", 0},
        {{{"Adapter1", "WLAN1"}, {"Adapter1IpAddress", "255.254.1.0"}}, "IpAddress: 255.254.1.0", 0},
    };
    for (const Case& c : cases) {
        // Replaces the whole description from SetUp; otherwise the empty case would still find
        // 10.1.2.3.
        tvr::sim::writeDeviceDescription(c.description);
        tvr::plat::TestClock clock(1000);
        EXPECT_EQ(get(".2.2.0"), c.answer);
        // The clock starts at 1000, so the difference is the time the query waited. It must equal
        // the budget exactly when no address turns up, and be 0 when the first attempt succeeds.
        EXPECT_EQ(clock.tick() - 1000, c.waited) << c.answer;
    }
}

TEST_F(DeviceInfoAgentTest, EverythingIsReadOnly) {
    for (const char* suffix : {".1.1.0", ".1.2.0", ".2.2.0"}) {
        Bindings b{kV + suffix};
        // An INTEGER does not fit the text and address objects either, yet the expected refusal is
        // readOnly, so access is judged ahead of the value's type.
        b[0].value.type = ASN_INTEGER;
        b[0].value.value.number = 5;
        LONG status = -1, index = -1;
        EXPECT_EQ(devinfo::query(SNMP_EXTENSION_SET_COMMIT, &b.list, &status, &index), TRUE);
        EXPECT_EQ(status, SNMP_ERRORSTATUS_READONLY);
        EXPECT_EQ(index, 1);
    }
}

// The version and the address do not depend on the removed library and must still answer. Each
// text gives "5 1 NULL": genErr, at the first binding, with no value.
TEST_F(DeviceInfoAgentTest, WithoutThePlatformLibraryTheTextsFailAlone) {
    StagedInstall install;
    install.remove("TVRKVZPAL.so");
    auto answers = install.probe({kV + ".1.1.0", kV + ".1.2.0", kV + ".1.3.0", kV + ".1.4.0", kV + ".1.5.0",
                                  kV + ".1.6.0", kV + ".2.1.0", kV + ".2.2.0"});
    EXPECT_EQ(answers[kV + ".1.1.0"], "0 0 STRING: 1.0");
    for (const char* text : {".1.2.0", ".1.3.0", ".1.4.0", ".1.5.0", ".1.6.0", ".2.1.0"})
        EXPECT_EQ(answers[kV + text], "5 1 NULL") << text;
    EXPECT_EQ(answers[kV + ".2.2.0"], "0 0 IpAddress: 10.1.2.3");
}

// Texts of 64 bytes without a NUL are cut at 64, and "FW" ends at its NUL although stray bytes
// follow. That function returns 1, so a positive HRESULT counts as success. The hardware text is
// written before its function fails and must not appear in the answer.
TEST_F(DeviceInfoAgentTest, OddSystemInformationIsBoundedAndFailuresAreGenErr) {
    StagedInstall install;
    install.replace("TVRKVZPAL.so", "devinfo_stub_pal.so");
    auto answers = install.probe({kV + ".1.1.0", kV + ".1.2.0", kV + ".1.3.0", kV + ".1.4.0", kV + ".1.5.0",
                                  kV + ".1.6.0", kV + ".2.1.0", kV + ".2.2.0"});
    EXPECT_EQ(answers[kV + ".1.1.0"], "0 0 STRING: 1.0");
    EXPECT_EQ(answers[kV + ".1.2.0"], "0 0 STRING: " + std::string(64, 'M'));
    EXPECT_EQ(answers[kV + ".1.3.0"], "5 1 NULL");
    EXPECT_EQ(answers[kV + ".1.4.0"], "0 0 STRING: FW");
    EXPECT_EQ(answers[kV + ".1.5.0"], "0 0 STRING: " + std::string(64, 'O'));
    EXPECT_EQ(answers[kV + ".1.6.0"], "0 0 STRING: V");
    EXPECT_EQ(answers[kV + ".2.1.0"], "5 1 NULL");
    EXPECT_EQ(answers[kV + ".2.2.0"], "0 0 IpAddress: 10.1.2.3");
}

}  // namespace
