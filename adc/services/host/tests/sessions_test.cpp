// The host's three sub-agent sessions in one process, behind SnmpHub: they
// register at once (each start on its own thread) and every sub-agent then
// answers its own objects; then they send traps at once, and snmptrapd
// receives each trap once with its own session's binding. Twice, so that
// the second round meets sessions of the same names that were closed.
#include "hub_fixture.h"

#include "ADCServicesHost.h"
#include "CUnitSubAgent.h"
#include "KWALSubAgent.h"
#include "VirtualWedge.h"
#include "VirtualWedgeSubAgent.h"

#include "tvr/platform/com.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <array>
#include <fstream>
#include <thread>

namespace kwal::test {
namespace {

// Fixture and test drive three sub-agent sessions against a live master agent, using net-snmp's
// command-line tools as the outside observer. The fixture runs snmptrapd as a child process,
// points the agent's first trap destination at it and gathers what it prints in one growing
// string. In each round the test builds a fresh set of host objects, starts the sessions in
// parallel, checks them with a get, then sends numbered traps in parallel and counts each number
// in the gathered text. That text is kept across rounds, so every trap value has to be unique over
// the whole test.
class HostSessions : public ThroughSnmpHub {
protected:
    // Without snmptrapd the test is skipped on a developer's machine, but fails where the CI
    // variable is set, so a build server cannot silently lose this coverage.
    void SetUp() override {
        ThroughSnmpHub::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!std::filesystem::exists("/usr/sbin/snmptrapd")) {
            if (std::getenv("CI") != nullptr) FAIL() << "snmptrapd is missing";
            GTEST_SKIP() << "snmptrapd is missing";
        }
    }
    void TearDown() override {
        // The pointer is null when set-up was skipped or the receiver was never started.
        if (trapd_ != nullptr) trapd_->kill();
        ThroughSnmpHub::TearDown();
    }
    // snmptrapd on a free port, printing what it receives; the agent's first
    // trap destination pointed at it, with room for every trap of the test.
    void startTrapReceiver() {
        const int port = freePort();
        const auto conf = tvr::plat::deviceRoot() / "snmptrapd.conf";
        // snmptrapd discards notifications it has no access rule for; this setting lets it take
        // them from any community.
        std::ofstream(conf) << "disableAuthorization yes\n";
        const auto persistent = tvr::plat::deviceRoot() / "snmp-persist";
        std::filesystem::create_directories(persistent);
        // -f and -Lo keep it in the foreground printing to standard output, -C with -c reads only
        // this configuration, and -m "" with -On prints numeric OIDs, the form the expected texts
        // are written in.
        trapd_ = std::make_unique<tvr::plat::testing::PeerProcess>(
            "/usr/sbin/snmptrapd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", conf.string(), "-m", "", "-On",
                                     "udp:127.0.0.1:" + std::to_string(port)},
            std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + persistent.string()});
        ASSERT_TRUE(trapd_->started());
        bool up = false;
        for (int i = 0; i < 20 && !up; ++i) up = trapd_->line(500).find("NET-SNMP version") != std::string::npos;
        ASSERT_TRUE(up) << "snmptrapd did not start";
        const std::u16string traps = u"SOFTWARE\\Travenor\\SNMP\\TRAPS";
        // The test sends 2 rounds x 3 sessions x 20 traps = 120, far below this threshold.
        setDword(HKEY_LOCAL_MACHINE, traps, u"TrapThreshold", 100000);
        setText(HKEY_LOCAL_MACHINE, traps + u"\\TrapEntry1", u"IpAddress", u"127.0.0.1");
        setDword(HKEY_LOCAL_MACHINE, traps + u"\\TrapEntry1", u"Port", static_cast<DWORD>(port));
        setText(HKEY_LOCAL_MACHINE, traps + u"\\TrapEntry1", u"Community", u"trapcomm");
    }
    // What snmptrapd printed until every wanted text is there (bounded).
    void waitTraps(const std::vector<std::string>& wanted, int ms = 20000) {
        auto missing = [&] {
            for (const std::string& w : wanted)
                if (received_.find(w) == std::string::npos) return true;
            return false;
        };
        // Running out of time is not reported here; the caller's counts show which traps are
        // absent. The limit counts 200 for each read, so the default allows at most 100 reads.
        for (int waited = 0; waited < ms && missing(); waited += 200) received_ += trapd_->read(1 << 16, 200);
    }
    static int count(const std::string& text, const std::string& wanted) {
        int n = 0;
        for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<tvr::plat::testing::PeerProcess> trapd_;
    std::string received_;
};

TEST_F(HostSessions, ThreeSessionsRegisterAndTrapAtOnce) {
    startTrapReceiver();
    // A failed ASSERT in the helper returns only from the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
    twoPorts();
    startHub();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    constexpr int kTraps = 20;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto objects = std::make_unique<adcservices::HostObjects>();
        // Borrowed pointers: they are valid only until objects is reset at the end of the round.
        std::array<CSubAgent*, 3> agents = {objects->unit.get(), objects->kwal.get(), objects->vwagent.get()};
        std::array<DWORD, 3> raised{};
        {
            std::vector<std::thread> starts;
            for (std::size_t k = 0; k < agents.size(); ++k) {
                // k is captured by value because the loop goes on changing its own copy; each
                // thread writes only its own element of raised, so no lock is needed.
                starts.emplace_back([&, k] {
                    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                    // An exception leaving a thread function would terminate the whole process, so
                    // the code is kept and compared after the join.
                    try {
                        agents[k]->Initialize(nullptr, nullptr, nullptr, 1);
                    } catch (const tvr::plat::StructuredException& e) {
                        raised[k] = e.code();
                    }
                    CoUninitialize();
                });
            }
            for (std::thread& t : starts) t.join();
        }
        EXPECT_EQ(raised, (std::array<DWORD, 3>{0, 0, 0}));
        ToolRun r = snmp("snmpget", {B + ".1.3.0", B + ".3.1.1.1.3", B + ".2.1.1.6.1"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("." + B + ".1.3.0 = INTEGER: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("." + B + ".3.1.1.1.3 = INTEGER: 3"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("." + B + ".2.1.1.6.1 = INTEGER: 1252"), std::string::npos) << r.out;

        // Session k sends traps of enterprise 15.3.9.k (specific i) with
        // the binding 15.3.9.k.1.0 = round*100000 + k*1000 + i.
        std::vector<std::string> wanted;
        std::array<int, 3> failed{};
        {
            std::vector<std::thread> senders;
            for (std::size_t k = 0; k < agents.size(); ++k) {
                senders.emplace_back([&, k] {
                    const std::string base = B + ".9." + std::to_string(k + 1);
                    for (int i = 1; i <= kTraps; ++i) {
                        tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
                        auto* vb = new tvr_SnmpVarBind(
                            std::make_unique<tvr_SnmpOID>(tvr::str::fromUtf8(base + ".1.0").c_str()));
                        // In round 2 the second session's seventh trap carries 200000 + 2000 + 7 =
                        // 202007, under 15.3.9.2.1.0.
                        vb->bindInt32(round * 100000 + static_cast<LONG>(k + 1) * 1000 + i);
                        list->append(vb);
                        auto trap = std::make_unique<tvr_SnmpOID>(
                            tvr::str::fromUtf8(base + ".0." + std::to_string(i)).c_str());
                        if (agents[k]->session().sendTrap(std::move(list), std::move(trap)) != 0) ++failed[k];
                    }
                });
                // The expected texts are built on the test's own thread while the senders run; the
                // senders never touch wanted.
                for (int i = 1; i <= kTraps; ++i)
                    wanted.push_back("." + B + ".9." + std::to_string(k + 1) + ".1.0 = INTEGER: " +
                                     std::to_string(round * 100000 + static_cast<int>(k + 1) * 1000 + i));
            }
            for (std::thread& t : senders) t.join();
        }
        EXPECT_EQ(failed, (std::array<int, 3>{0, 0, 0}));
        waitTraps(wanted);
        // The newline pins the end of the number. A count of 0 means a lost trap, 2 a duplicated
        // one.
        for (const std::string& w : wanted) EXPECT_EQ(count(received_, w + "\n"), 1) << w;
        // Destroys this round's sessions before the next round creates its own, and before COM is
        // released on this thread.
        objects.reset();
    }
    CoUninitialize();
}

}  // namespace
}  // namespace kwal::test
