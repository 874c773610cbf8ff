// The OID printer against net-snmp's snmptranslate: 50 OIDs, the dotted
// form of each as we print it and as snmptranslate prints it (without MIBs,
// numeric output) must be the same. Without snmptranslate the test skips,
// and fails when CI is set.
#include "snmp_test_support.h"

#include "tvr_SnmpOID.h"

#include "tvr/platform/testing/peer_process.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

std::string findProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(p)) return p.string();
    }
    return {};
}

// 50 texts: fixed cases of the standard trees, the edges of the sub-id
// range, long OIDs, and seeded random ones (first arc 0..2, second below 40
// under 0 and 1, as BER encodes them).
std::vector<std::string> oidTable() {
    std::vector<std::string> t = {
        "1.3.6.1.2.1.1.1.0",        "1.3.6.1.2.1.1.3.0",         "1.3.6.1.4.1.32473",
        "1.3.6.1.4.1.32473.15.3.3.1.1.7.1", "1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.6.3.1.1.5.3",
        "0.0",                      "2.999",                     "1.39.4294967295",
        "2.4294967295.4294967295",  "1.3.6.1.2.1.2.2.1.10.2147483648", "0.39.0.0.0",
        ".1.3.6.1.2.1.25",          "1.3.6.1.4.1.32473.",        "2.100.3",
    };
    std::string longest = "1.3";
    for (int i = 3; i <= 128; ++i) longest += "." + std::to_string(i * 33);
    t.push_back(longest);
    std::mt19937 rng(20261215);
    while (t.size() < 50) {
        const unsigned first = rng() % 3;
        std::string s = std::to_string(first) + "." + std::to_string(first < 2 ? rng() % 40 : rng() % 5000);
        const unsigned extra = 1 + rng() % 20;
        for (unsigned i = 0; i < extra; ++i) {
            const std::uint32_t v = (rng() % 4 == 0) ? static_cast<std::uint32_t>(rng()) : rng() % 1000;
            s += "." + std::to_string(v);
        }
        t.push_back(s);
    }
    return t;
}

TEST(SnmpOidPeer, PrinterAgreesWithSnmptranslate) {
    const std::string translate = findProgram("snmptranslate");
    if (translate.empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "snmptranslate is missing (package snmp)";
        GTEST_SKIP() << "snmptranslate is missing (package snmp)";
    }
    const std::vector<std::string> table = oidTable();
    ASSERT_EQ(table.size(), 50u);
    for (const std::string& in : table) {
        const tvr_SnmpOID parsed(wide(in).c_str());
        const std::string ours = text(parsed.toString());
        // snmptranslate reads our printed text; its answer has a leading dot.
        tvr::plat::testing::PeerProcess peer(translate, {"-On", "-m", "", "-M", "/nonexistent", ours},
                                             {"MIBS=", "SNMPCONFPATH=/nonexistent"});
        ASSERT_TRUE(peer.started());
        std::string theirs = peer.readAll(10000);
        ASSERT_EQ(peer.wait(), 0) << in;
        while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
        ASSERT_FALSE(theirs.empty()) << in;
        EXPECT_EQ(theirs, "." + ours) << in;
        // And the text it prints parses back to the same OID.
        EXPECT_EQ(tvr_SnmpOID(wide(theirs).c_str()), parsed) << in;
    }
}

}  // namespace
}  // namespace tvr::snmp::test
