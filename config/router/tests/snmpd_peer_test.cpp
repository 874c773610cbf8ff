// The router's SNMP road against net-snmp's snmpd as the device's agent: a
// v1 agent on a free port of 127.0.0.1 whose communities are the ones the
// registry stores (deciphered), started with its own configuration and
// state directory and ended by pid. Without snmpd the tests skip, and fail
// when CI is set.
#include "router_fixture.h"

#include "tvr/platform/testing/peer_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tvr::router::test {
namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;

// The literal is above the signed 32-bit range, so it is cast to compare equal with what the
// router returns. The tests expect this one value both for a refused SET and for an unknown name.
constexpr HRESULT kSnmpFailed = static_cast<HRESULT>(0x8000FFFF);

// Ties registry, agent and router together: communities and port must be the same in the stored
// settings and in snmpd's configuration, or the router's requests get no answer.
class RouterAgainstSnmpd : public RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        if (!fs::exists("/usr/sbin/snmpd")) {
            // FAIL and GTEST_SKIP both return from SetUp here, so no agent or router exists.
            // GoogleTest skips the test body but still calls TearDown.
            if (std::getenv("CI") != nullptr) FAIL() << "snmpd is missing (package snmpd)";
            GTEST_SKIP() << "snmpd is missing (package snmpd)";
        }
        storeCommunity(u"READCOMMUNITYNAME", "rd-7Kq");
        storeCommunity(u"WRITECOMMUNITYNAME", "wr-9Zx");
        const std::string conf = (dir_.path() / "snmpd.conf").string();
        std::FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The communities repeat the two stored above in plain text. The first only permits
        // reading, so a SET succeeds only if the router uses the second.
        std::fputs("rocommunity rd-7Kq 127.0.0.1\nrwcommunity wr-9Zx 127.0.0.1\nsysDescr router test agent\n"
                   "dontLogTCPWrappersConnects yes\n",
                   f);
        std::fclose(f);
        int port = 0;
        {
            // The inner block ends the probe before snmpd starts, so that the port can be bound
            // again.
            UDPProvider probe;  // a port that was free a moment ago
            port = probe.getLocalPort();
        }
        const std::string d = dir_.path().string();
        // With -f snmpd stays the process that was started, so kill reaches it; -Lo sends its log
        // to standard output, where the banner is read. -C with -c keeps the host's own
        // configuration out.
        agent_ = std::make_unique<PeerProcess>(
            "/usr/sbin/snmpd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", "",
                                     "udp:127.0.0.1:" + std::to_string(port)},
            std::vector<std::string>{"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + d, "SNMP_PERSISTENT_DIR=" + d,
                                     "HOME=" + d});
        ASSERT_TRUE(agent_->started());
        std::string banner;
        // Waits for the version banner in at most five log lines. A UDP request sent before the
        // agent listens would simply be lost.
        for (int i = 0; i < 5 && banner.find("NET-SNMP version") == std::string::npos; ++i) banner = agent_->line(10000);
        ASSERT_NE(banner.find("NET-SNMP version"), std::string::npos) << banner;
        DWORD listen = static_cast<DWORD>(port);
        ASSERT_EQ(setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &listen, 4), ERROR_SUCCESS);
        // Created last, when communities, port and agent are all in place.
        router_ = create();
        ASSERT_NE(router_, nullptr);
    }
    void TearDown() override {
        // Both pointers can be null after a SetUp that ended early.
        if (router_ != nullptr) router_->Release();
        if (agent_ != nullptr) agent_->kill();
        RouterFixture::TearDown();
    }
    std::pair<HRESULT, std::string> get(const char16_t* oid, const char16_t* type = u"Octet String") {
        Bstr o(oid), t(type), v;
        const HRESULT r = router_->SnmpGet(o.p, t.p, &v.p);
        return {r, v.text()};
    }
    HRESULT set(const char16_t* oid, const char16_t* type, const char16_t* value) {
        Bstr o(oid), t(type), v(value);
        return router_->SnmpSet(o.p, t.p, v.p);
    }

    // Declared before agent_, so it is destroyed after it: snmpd's configuration and state live in
    // this directory.
    TempDir dir_{"router-snmpd"};
    std::unique_ptr<PeerProcess> agent_;
    IApplyMan* router_ = nullptr;
};

TEST_F(RouterAgainstSnmpd, GetsTheSystemName) {
    char host[256] = {};
    // One byte less than the buffer keeps the final zero, even for a cut-off name.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.5.0"), std::make_pair(S_OK, std::string(host)));
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.1.0"), std::make_pair(S_OK, std::string("router test agent")));
    EXPECT_EQ(get(u"1.3.6.1.2.1.2.1.0", u"Integer").first, S_OK);  // ifNumber
}

TEST_F(RouterAgainstSnmpd, DescriptionTableListsTheMachinesInterfaces) {
    ExpectHostInterfaceTable();
}

TEST_F(RouterAgainstSnmpd, SetTakesEffectAndARefusedSetFails) {
    // The configuration leaves sysContact out on purpose of this SET: net-snmp makes the object
    // read-only once snmpd.conf sets it.
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.4.0", u"Octet String", u"ops@example.net"), S_OK);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.4.0"), std::make_pair(S_OK, std::string("ops@example.net")));
    // sysDescr.0 is read-only: the agent's refusal is the caller's answer.
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.1.0", u"Octet String", u"changed"), kSnmpFailed);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.1.0"), std::make_pair(S_OK, std::string("router test agent")));
    // A name the agent does not know: noSuchName.
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.99.0"), std::make_pair(kSnmpFailed, std::string("<null>")));
}

TEST_F(RouterAgainstSnmpd, ListGetInOneRequest) {
    Bstr o1(u"1.3.6.1.2.1.1.1.0"), o2(u"1.3.6.1.2.1.1.3.0"), ts(u"Octet String"), tt(u"TimeTicks");
    BSTR oids[] = {o1.p, o2.p};
    BSTR types[] = {ts.p, tt.p};
    Bstr v[2];
    BSTR* values[] = {&v[0].p, &v[1].p};
    // Starting at -1 shows that the router really wrote the zeros checked below.
    LONG s[2] = {-1, -1};
    LONG* status[] = {&s[0], &s[1]};
    EXPECT_EQ(router_->SnmpGetList(oids, types, values, status, 2), S_OK);
    EXPECT_EQ(v[0].text(), "router test agent");
    // The up time changes from run to run, so only its presence is checked.
    EXPECT_NE(v[1].p, nullptr);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
}

}  // namespace
}  // namespace tvr::router::test
