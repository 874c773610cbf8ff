// The KWAL sub-agent in kwal-host behind the master agent SnmpHub, over the
// LabelBroker program, asked by net-snmp's tools on 127.0.0.1 and a free
// port. The tools are required when CI is set.
#pragma once

#include "broker_process_fixture.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kwal::test {

// Written without a leading dot, as the tools take it in requests. The tests put a "." before it
// when they search the output, since -On prints numeric OIDs with one.
inline const std::string B = "1.3.6.1.4.1.32473.15.3";

// The code stays -1 until the tool's exit code has been collected.
struct ToolRun {
    int code = -1;
    std::string out;
};

// Tests bring the chain up in the order broker, SnmpHub, kwal-host, with twoPorts or onboard
// starting the broker. TearDown takes it down in the opposite order and copes with a test that
// stopped at any stage.
class ThroughSnmpHub : public broker::test::BrokerProcessFixture {
protected:
    void SetUp() override {
        BrokerProcessFixture::SetUp();
        // FAIL and GTEST_SKIP return from SetUp, but GoogleTest still runs TearDown. That is why
        // TearDown tests each handle for null.
        for (const char* tool : {"snmpget", "snmpgetnext", "snmpset", "snmpwalk"}) {
            if (!std::filesystem::exists(std::string("/usr/bin/") + tool)) {
                if (std::getenv("CI") != nullptr) FAIL() << tool << " is missing";
                GTEST_SKIP() << tool << " is missing";
            }
        }
        HMODULE m = LoadLibraryW(u"K7PKWALPH.dll");
        ASSERT_NE(m, nullptr);
        // Running the DLL's own registration enters its classes in the registry, so the library
        // need not stay loaded here afterwards.
        ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
        FreeLibrary(m);
        // The same number goes into the registry below and into the address the tools ask in
        // snmp(), so it has to be fixed before startHub runs.
        port_ = freePort();
        setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenAddress", u"127.0.0.1");
        setDword(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", static_cast<DWORD>(port_));
    }
    void TearDown() override {
        // The sub-agent ends while SnmpHub is still up, and each process is waited for before the
        // next one is stopped.
        if (host_ != nullptr) {
            ::kill(host_->pid(), SIGTERM);
            host_->wait(30000);
            host_.reset();
        }
        if (hub_ != nullptr) {
            ::kill(hub_->pid(), SIGTERM);
            hub_->wait(10000);
            hub_.reset();
        }
        if (broker_ != nullptr) stopBroker();
        if (driver_ != nullptr) DeactivateDevice(driver_);
        // A device host that is still running is killed and waited for before the base fixture
        // cleans up.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        BrokerProcessFixture::TearDown();
    }

    // Binds a UDP socket to port 0 on the loopback address, which makes the kernel pick an unused
    // port, and reads the number back with getsockname.
    static int freePort() {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(s);
        return ntohs(a.sin_port);
    }

    static std::string program(const char* name) { return (tvr::plat::installDir() / "bin" / name).string(); }

    // A net-snmp tool against the agent; the sub-agent's time-out is 25 s.
    ToolRun snmp(const std::string& tool, std::vector<std::string> rest, const std::string& community = "rovame",
                 const std::string& timeout = "30") {
        // With -r 0 the tool sends its request once, so the time-out is the whole wait for an
        // answer.
        std::vector<std::string> args = {"-m", "", "-On", "-t", timeout, "-r", "0", "-v2c", "-c", community,
                                         "127.0.0.1:" + std::to_string(port_)};
        args.insert(args.end(), rest.begin(), rest.end());
        tvr::plat::testing::PeerProcess p("/usr/bin/" + tool, args);
        ToolRun r;
        r.out = p.readAll(120000);
        r.code = p.wait(120000);
        return r;
    }

    void startHub() {
        hub_ = std::make_unique<tvr::plat::testing::PeerProcess>(program("SnmpHub"), std::vector<std::string>{});
        ASSERT_TRUE(hub_->started());
        // Asks for sysUpTime.0 with a 0.2 s time-out up to 300 times, which gives a silent hub
        // about a minute. A hub process that has ended stops the loop at once.
        for (int tries = 0; tries < 300; ++tries) {
            if (snmp("snmpget", {"1.3.6.1.2.1.1.3.0"}, "rovame", "0.2").code == 0) return;
            ASSERT_FALSE(hub_->poll()) << "SnmpHub ended";
        }
        FAIL() << "SnmpHub does not answer";
    }
    // kwal-host's start line.
    std::string startKwal() {
        host_ = std::make_unique<tvr::plat::testing::PeerProcess>(program("kwal-host"), std::vector<std::string>{});
        // Returns the line unchecked, since the expected text depends on the test: "started
        // 0x00000000" with ports, an error code without any.
        return host_->line(60000);
    }

    // Devices A (1) and R (3) of the fake handler on ports 1 and 3.
    void twoPorts() {
        // Port 2 is left out, so tests can ask for a row that does not exist between two that do.
        device({"A", 1, 0, {}});
        device({"R", 3, 0, {}});
        port(1, {{"A", "COM1:"}});
        port(3, {{"R", "COM3:"}});
        initSequence({"A@1", "R@3"});
        startBroker();
        ASSERT_TRUE(waitPort(1, 2, "A"));
        ASSERT_TRUE(waitPort(3, 2, "R"));
    }

    // The on-board handler over the test stream driver "IMD1:" on the
    // port; its decoder keeps its settings under this key.
    static inline const char kOnboardKey[] = "Software\\Travenor\\HdiTest\\ID1Config";
    void onboard(int on = 1) {
        addOnboardImager(on, &driver_);
        // A failed ASSERT inside a helper returns from that helper alone, so the caller has to
        // look before it goes on.
        if (HasFatalFailure()) return;
        startBroker();
        ASSERT_TRUE(waitPort(on, 2, "Imager", 30000));
    }

    // The decoder's reply to a setup read of the items (hex).
    std::string decoderRead(const char* items) {
        // Reads the settings in a separate process, past SnmpHub and the sub-agent, so a test sees
        // what was really stored. The items "4140" mean group 0x41, function 0x40.
        tvr::plat::testing::PeerProcess q(program("qdxdecode"), {"--key", kOnboardKey, "--kwal-read", items});
        std::string out = q.readAll(30000);
        // An ASSERT cannot be used here because the function returns a value.
        EXPECT_EQ(q.wait(), 0);
        return out;
    }

    // The OIDs of a walk's lines, as numbers.
    static std::vector<std::vector<unsigned long>> oidsOf(const std::string& walk) {
        std::vector<std::vector<unsigned long>> out;
        std::istringstream lines(walk);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != '.' || line.find("No more variables") != std::string::npos) continue;
            std::vector<unsigned long> ids;
            // Takes the text between the leading dot and the first space: ".1.3.6 = INTEGER: 1"
            // gives "1.3.6" and then {1, 3, 6}. As numbers the parts compare in SNMP order, with 9
            // before 10, which text would reverse.
            std::istringstream name(line.substr(1, line.find(' ') - 1));
            for (std::string id; std::getline(name, id, '.');) ids.push_back(std::stoul(id));
            out.push_back(ids);
        }
        return out;
    }

    int port_ = 0;
    // Filled in by onboard. Null means that TearDown has no device to deactivate.
    HANDLE driver_ = nullptr;
    std::unique_ptr<tvr::plat::testing::PeerProcess> hub_;
    std::unique_ptr<tvr::plat::testing::PeerProcess> host_;
};

}  // namespace kwal::test
