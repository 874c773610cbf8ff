// The routing table through the real COM runtime: SettingsBroker
// registered in a fresh device root, "AtlApply.ApplyMan" created by ProgID
// in another process (applyman_peer), its SNMP requests caught by a
// scripted agent in this one.
#include "router_fixture.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"

#include "tvr_SnmpValues.h"

#include <sstream>

namespace tvr::router::test {
namespace {

using tvr::plat::testing::PeerProcess;

class RoutingInAnotherProcess : public RouterFixture {
protected:
    std::vector<std::string> run(const std::vector<std::string>& args) {
        PeerProcess peer((tvr::plat::installDir() / "bin" / "applyman_peer").string(), args);
        std::istringstream in(peer.readAll(60000));
        EXPECT_EQ(peer.wait(), 0);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(RoutingInAnotherProcess, EachPathTakesItsRoad) {
    startEchoAgent([](const std::u16string&) { return std::make_unique<tvr_SnmpOctStr>("agent"); });
    DWORD cp = 1252;
    ASSERT_EQ(setValue(u"Software\\x", u"y", REG_DWORD, &cp, 4), ERROR_SUCCESS);

    const std::vector<std::string> lines = run({
        "get", "1.3.6.1.2.1.1.5.0", "Octet String",         // SNMP
        "set", "cfg|cfgtest_echo|ActiveProfile", "String", "p1",  // a plug-in
        "get", "cfg|cfgtest_echo|ActiveProfile", "String",
        "get", "CFG|x|y", "String",                          // other case: a registry path
        "get", "HKEY_LOCAL_MACHINE\\Software\\x\\y", "String",
        "get-null-type", "1.3.6.1.2.1.1.5.0",
        "getenc", "HKEY_LOCAL_MACHINE\\Software\\x\\y", "String",
        "setenc", "cfg|cfgtest_echo|ActiveProfile", "String", "p2",
        "set", "1.3.6.1.2.1.1.4.0", "Hex", "0a1B",
        "set", "1.3.6.1.2.1.1.4.0", "IP Address", "host/10.0.0.5",
        "get", "cfg|cfgtest_echo|ActiveProfile", "String",
    });
    const std::vector<std::string> expected = {
        "00000000 agent",  "00000000 <null>", "00000000 p1",     "00000001 <null>",
        "00000000 1252",   "00000001 <null>", "00000001 <null>", "00000001 <null>",
        "00000000 <null>", "00000000 <null>", "00000000 p1",
    };
    EXPECT_EQ(lines, expected);

    // Three requests reached the agent: the GET and the two SETs.
    const auto all = seen();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->getPDU()->getType(), SNMP_PDU_GET);
    const auto* hexValue = static_cast<const tvr_SnmpOctStr*>(all[1]->getPDU()->getVarBind(1)->getVar());
    EXPECT_EQ(hex(hexValue->data(), hexValue->getLength()), "0A 1B");
    const tvr_SnmpVar* ip = all[2]->getPDU()->getVarBind(1)->getVar();
    EXPECT_EQ(ip->getType(), SNMP_TYPE_IPADDRESS);
    EXPECT_EQ(text(ip->toString()), "10.0.0.5");
    // The plug-in path never became a registry key.
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"cfg|cfgtest_echo", 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace tvr::router::test
