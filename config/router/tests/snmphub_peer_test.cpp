// The router's SNMP road against the device's own master agent SnmpHub: the
// agent runs as a process in the test's device root, listening on a free
// port of 127.0.0.1 named by ListenPort, and reads the same stored
// communities the router reads. Without the SnmpHub program the tests
// skip, and fail when CI is set. The interfaces group comes from net-snmp's
// snmpd running as an AgentX sub-agent behind the agent, carried to it by
// agentx-bridge --listen.
#include "router_fixture.h"
#include "agent_probe.h"

#include "tvr/platform/testing/peer_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tvr::router::test {
namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;

constexpr HRESULT kSnmpFailed = static_cast<HRESULT>(0x8000FFFF);
constexpr char16_t kSecurity[] = u"Software\\Travenor\\SNMP\\SECURITY";
constexpr char16_t kSystem[] = u"Software\\Travenor\\SNMP\\SYSTEM";
constexpr char16_t kWriteCommunityOid[] = u"1.3.6.1.4.1.32473.10.5.1.3.0";

// A registry value of HKEY_LOCAL_MACHINE as bytes (empty when missing).
std::vector<BYTE> storedValue(const char16_t* key, const char16_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &opened) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    if (RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExW(opened, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        data.resize(size);
    }
    RegCloseKey(opened);
    return data;
}

class RouterAgainstSnmpHub : public RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        const char* install = std::getenv("TVR_INSTALL_DIR");
        const fs::path hub = fs::path(install != nullptr ? install : ".") / "bin" / "SnmpHub";
        if (!fs::exists(hub)) {
            if (std::getenv("CI") != nullptr) FAIL() << "SnmpHub is missing: " << hub;
            GTEST_SKIP() << "SnmpHub is missing: " << hub;
        }
        int port = 0;
        {
            UDPProvider probe;  // a port that was free a moment ago
            port = probe.getLocalPort();
        }
        port_ = port;
        const std::u16string address = u"127.0.0.1";
        ASSERT_EQ(setValue(kSystem, u"ListenAddress", REG_SZ, address.c_str(),
                           static_cast<DWORD>((address.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        DWORD listen = static_cast<DWORD>(port);
        ASSERT_EQ(setValue(kSystem, u"ListenPort", REG_DWORD, &listen, 4), ERROR_SUCCESS);
        prepare();
        hub_ = std::make_unique<PeerProcess>(hub.string(), std::vector<std::string>{},
                                             std::vector<std::string>{"TVR_DEVICE_ROOT=" + root_.path().string()});
        ASSERT_TRUE(hub_->started());
        ASSERT_TRUE(answers()) << "SnmpHub does not answer on port " << port;
        router_ = create();
        ASSERT_NE(router_, nullptr);
    }
    void TearDown() override {
        if (router_ != nullptr) router_->Release();
        if (hub_ != nullptr) hub_->kill();
        RouterFixture::TearDown();
    }

    // The stored settings the agent starts from.
    virtual void prepare() {
        storeCommunity(u"READCOMMUNITYNAME", "rd-7Kq");
        storeCommunity(u"WRITECOMMUNITYNAME", "wr-9Zx");
    }

    // Whether the agent answers a GET of sysUpTime.0 within about 30 s
    // (short exchanges, not the router's 8 s first wait; a sanitizer build
    // starts the agent slowly).
    bool answers() {
        // The agent answers a wrong community with silence: the probe uses
        // the read community the agent starts with.
        return tvr::snmp::test::agentAnswers(port_, probeCommunity_.c_str(), 200, 100);
    }

    std::pair<HRESULT, std::string> get(const char16_t* oid, const char16_t* type = u"Octet String") {
        Bstr o(oid), t(type), v;
        const HRESULT r = router_->SnmpGet(o.p, t.p, &v.p);
        return {r, v.text()};
    }
    std::pair<HRESULT, std::string> getEnciphered(const char16_t* oid) {
        Bstr o(oid), t(u"Octet String"), v;
        const HRESULT r = router_->SnmpGetEncrypted(o.p, t.p, &v.p);
        return {r, v.text()};
    }
    HRESULT set(const char16_t* oid, const char16_t* type, const char16_t* value) {
        Bstr o(oid), t(type), v(value);
        return router_->SnmpSet(o.p, t.p, v.p);
    }

    int port_ = 0;
    std::u16string probeCommunity_ = u"rd-7Kq";
    std::unique_ptr<PeerProcess> hub_;
    IApplyMan* router_ = nullptr;
};

TEST_F(RouterAgainstSnmpHub, GetsTheSystemGroup) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.5.0"), std::make_pair(S_OK, std::string(host)));
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.1.0"), std::make_pair(S_OK, std::string("Travenor Vexo Terminal")));
    const auto upTime = get(u"1.3.6.1.2.1.1.3.0", u"TimeTicks");
    EXPECT_EQ(upTime.first, S_OK);
    EXPECT_NE(upTime.second, "<null>");
    // A name the agent does not serve: the agent's error is the answer.
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.99.0"), std::make_pair(kSnmpFailed, std::string("<null>")));
}

TEST_F(RouterAgainstSnmpHub, SetTakesEffectAndARefusedSetFails) {
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.4.0", u"Octet String", u"ops@example.net"), S_OK);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.4.0"), std::make_pair(S_OK, std::string("ops@example.net")));
    // The agent keeps the value where the device keeps it.
    const auto stored = storedValue(kSystem, u"sysContact");
    const std::u16string expected = u"ops@example.net";
    ASSERT_GE(stored.size(), expected.size() * 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored.data()), expected.size()), expected);
    // sysDescr.0 is read-only: the agent's refusal is the caller's answer.
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.1.0", u"Octet String", u"changed"), kSnmpFailed);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.1.0"), std::make_pair(S_OK, std::string("Travenor Vexo Terminal")));
    // A value of the wrong type for sysLocation.0: refused, nothing kept.
    const auto location = get(u"1.3.6.1.2.1.1.6.0");
    EXPECT_EQ(location.first, S_OK);
    const auto storedLocation = storedValue(kSystem, u"sysLocation");
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.6.0", u"Integer", u"5"), kSnmpFailed);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.6.0"), location);
    EXPECT_EQ(storedValue(kSystem, u"sysLocation"), storedLocation);
}

TEST_F(RouterAgainstSnmpHub, EncipheredReadGivesTheWriteCommunity) {
    EXPECT_EQ(getEnciphered(kWriteCommunityOid), std::make_pair(S_OK, std::string("wr-9Zx")));
    EXPECT_EQ(getEnciphered(u"1.3.6.1.4.1.32473.10.5.1.2.0"), std::make_pair(S_OK, std::string("rd-7Kq")));
    // The plain read returns the octets as they came: the read community
    // under the device's key, the write community and the packet key not
    // at all.
    std::string hex;
    for (BYTE b : enciphered("rd-7Kq")) hex += tvr::str::formatNarrow("%02X", b);
    EXPECT_EQ(get(u"1.3.6.1.4.1.32473.10.5.1.2.0", u"Hex"), std::make_pair(S_OK, hex));
    EXPECT_EQ(get(kWriteCommunityOid, u"Hex"), std::make_pair(S_OK, std::string()));
    EXPECT_EQ(get(u"1.3.6.1.4.1.32473.10.5.1.6.0", u"Hex"), std::make_pair(S_OK, std::string()));
}

TEST_F(RouterAgainstSnmpHub, ANewWriteCommunityReachesTheNextSet) {
    // The agent stores the community it was given; the router reads the
    // changed setting before its next SET, so the device stays writable.
    ASSERT_EQ(set(kWriteCommunityOid, u"Octet String", u"wr-new1"), S_OK);
    const auto stored = storedValue(kSecurity, u"WRITECOMMUNITYNAME");
    std::vector<BYTE> expected{7};
    const auto bytes = enciphered("wr-new1");
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.6.0", u"Octet String", u"dock 4"), S_OK);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.6.0"), std::make_pair(S_OK, std::string("dock 4")));
    EXPECT_EQ(getEnciphered(kWriteCommunityOid), std::make_pair(S_OK, std::string("wr-new1")));
}

TEST_F(RouterAgainstSnmpHub, ListGetAndSetInOneRequest) {
    Bstr o1(u"1.3.6.1.2.1.1.4.0"), o2(u"1.3.6.1.2.1.1.6.0"), ts(u"Octet String"), a(u"first"), b(u"second");
    BSTR oids[] = {o1.p, o2.p};
    BSTR types[] = {ts.p, ts.p};
    BSTR in[] = {a.p, b.p};
    LONG s[2] = {-1, -1};
    LONG* status[] = {&s[0], &s[1]};
    EXPECT_EQ(router_->SnmpSetList(oids, types, in, 0, 2), S_OK);
    Bstr v[2];
    BSTR* values[] = {&v[0].p, &v[1].p};
    EXPECT_EQ(router_->SnmpGetList(oids, types, values, status, 2), S_OK);
    EXPECT_EQ(v[0].text(), "first");
    EXPECT_EQ(v[1].text(), "second");
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
}

TEST_F(RouterAgainstSnmpHub, DescriptionTableWithoutAnInterfacesGroupFails) {
    // The agent alone serves no interfaces group (ifNumber.0 is noSuchName):
    // the table read fails cleanly.
    IMibNxLMan* mib = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MibNxLMan, nullptr, CLSCTX_INPROC_SERVER, IID_IMibNxLMan,
                               reinterpret_cast<void**>(&mib)),
              S_OK);
    Bstr table;
    LONG n = -1;
    const HRESULT r = mib->GetDescrTable(&table.p, &n);
    mib->Release();
    EXPECT_NE(r, S_OK);
    EXPECT_EQ(table.p, nullptr);
}

// snmpd as an AgentX sub-agent behind SnmpHub serves the host's MIB-II
// interfaces group; the agent forwards the router's GETs of ifNumber.0 and
// ifDescr.n to it.
class RouterAgainstSnmpHubWithInterfaces : public RouterAgainstSnmpHub {
protected:
    void SetUp() override {
        RouterAgainstSnmpHub::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!fs::exists("/usr/sbin/snmpd")) {
            if (std::getenv("CI") != nullptr) FAIL() << "snmpd is missing (package snmpd)";
            GTEST_SKIP() << "snmpd is missing (package snmpd)";
        }
        const char* install = std::getenv("TVR_INSTALL_DIR");
        const fs::path bridge = fs::path(install != nullptr ? install : ".") / "bin" / "agentx-bridge";
        ASSERT_TRUE(fs::exists(bridge)) << bridge;
        const std::string root = "TVR_DEVICE_ROOT=" + root_.path().string();
        const std::string d = dir_.path().string();
        // A short path of its own: a socket name must fit 108 bytes.
        const std::string socket = "unix:" + (dir_.path() / "ax.sock").string();
        bridge_ = std::make_unique<PeerProcess>(bridge.string(), std::vector<std::string>{"--listen", socket},
                                                std::vector<std::string>{root});
        ASSERT_TRUE(bridge_->started());
        const std::string banner = bridge_->line(30000);
        ASSERT_NE(banner.find("listening"), std::string::npos) << banner;

        const std::string conf = d + "/snmpd.conf";
        std::FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("dontLogTCPWrappersConnects yes\n", f);
        std::fclose(f);
        int port = 0;
        {
            UDPProvider probe;  // unused by a sub-agent, but never the host's 161
            port = probe.getLocalPort();
        }
        snmpd_ = std::make_unique<PeerProcess>(
            "/usr/sbin/snmpd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", "",
                                     "-X", "-x", socket, "udp:127.0.0.1:" + std::to_string(port)},
            std::vector<std::string>{"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + d, "SNMP_PERSISTENT_DIR=" + d,
                                     "HOME=" + d});
        ASSERT_TRUE(snmpd_->started());
        // The sub-agent registers its subtrees one after another: wait until
        // the agent forwards both objects the table read needs.
        bool ready = false;
        for (int i = 0; i < 300 && !ready; ++i) {
            ready = get(u"1.3.6.1.2.1.2.1.0", u"Integer").first == S_OK &&
                    get(u"1.3.6.1.2.1.2.2.1.2.1").first == S_OK;
            if (!ready) {
                ASSERT_FALSE(snmpd_->poll()) << "snmpd ended: " << snmpd_->exitCode();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        ASSERT_TRUE(ready) << "the interfaces group did not appear behind SnmpHub";
    }
    void TearDown() override {
        if (snmpd_ != nullptr) snmpd_->kill();
        if (bridge_ != nullptr) bridge_->kill();
        RouterAgainstSnmpHub::TearDown();
    }

    TempDir dir_{"router-axsub"};
    std::unique_ptr<PeerProcess> bridge_;
    std::unique_ptr<PeerProcess> snmpd_;
};

TEST_F(RouterAgainstSnmpHubWithInterfaces, DescriptionTableListsTheMachinesInterfaces) {
    ExpectHostInterfaceTable();
    // The agent's own objects still answer beside the sub-agent's: snmpd
    // registers the system objects too, as duplicates of the agent's.
    EXPECT_EQ(getEnciphered(kWriteCommunityOid), std::make_pair(S_OK, std::string("wr-9Zx")));
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.1.0"), std::make_pair(S_OK, std::string("Travenor Vexo Terminal")));
}

// No communities stored at all: the agent and the router each fall back
// to their built-in defaults, and those agree.
class RouterAgainstSnmpHubDefaults : public RouterAgainstSnmpHub {
protected:
    void prepare() override { probeCommunity_ = u"rovame"; }
};

TEST_F(RouterAgainstSnmpHubDefaults, DefaultCommunitiesAgree) {
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.4.0", u"Octet String", u"defaults"), S_OK);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.4.0"), std::make_pair(S_OK, std::string("defaults")));
}

// A device whose communities were stored before it had a key of its own:
// the agent moves them under the device's key at its start, and the router
// goes on reading and setting them.
class RouterAgainstAnOlderDevicesSnmpHub : public RouterAgainstSnmpHub {
protected:
    void prepare() override {
        storeCommunity(u"READCOMMUNITYNAME", "rd-7Kq", true);
        storeCommunity(u"WRITECOMMUNITYNAME", "wr-9Zx", true);
    }
};

TEST_F(RouterAgainstAnOlderDevicesSnmpHub, TheMovedCommunitiesStillWork) {
    const auto key = tvr::snmp::LoadStorageKey();
    ASSERT_EQ(key.state, tvr::snmp::StorageKey::State::Present) << key.problem;
    const auto stored = storedValue(kSecurity, u"WRITECOMMUNITYNAME");
    EXPECT_EQ(tvr::snmp::DecodeStoredCommunity(stored, key.bytes), "wr-9Zx");
    EXPECT_NE(tvr::snmp::DecodeStoredCommunity(stored, tvr::snmp::LegacyStorageKey()), "wr-9Zx");
    EXPECT_EQ(getEnciphered(kWriteCommunityOid), std::make_pair(S_OK, std::string("wr-9Zx")));
    EXPECT_EQ(getEnciphered(u"1.3.6.1.4.1.32473.10.5.1.2.0"), std::make_pair(S_OK, std::string("rd-7Kq")));
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.4.0", u"Octet String", u"after the move"), S_OK);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.4.0"), std::make_pair(S_OK, std::string("after the move")));
    ASSERT_EQ(set(kWriteCommunityOid, u"Octet String", u"wr-new2"), S_OK);
    EXPECT_EQ(getEnciphered(kWriteCommunityOid), std::make_pair(S_OK, std::string("wr-new2")));
    EXPECT_EQ(set(u"1.3.6.1.2.1.1.6.0", u"Octet String", u"dock 5"), S_OK);
    EXPECT_EQ(get(u"1.3.6.1.2.1.1.6.0"), std::make_pair(S_OK, std::string("dock 5")));
}

}  // namespace
}  // namespace tvr::router::test
