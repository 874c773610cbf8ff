// Every kind of packet our encoder writes, read by two outside decoders:
// Wireshark's SNMP dissector (tshark over a capture made with text2pcap)
// must show no malformed packet and no expert warning, and pyasn1's BER
// decoder against the SNMPv1 syntax must read each message whole and find
// it DER. Without the tools the test skips, and fails when CI is set.
#include "snmp_samples.h"
#include "snmp_test_support.h"

#include "SnmpTypes.h"
#include "tvr_SnmpBER.h"

#include "tvr/platform/testing/peer_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tvr::snmp::test {
namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;



// One message of each PDU type, every value type, edge values and lengths.
std::vector<std::vector<std::uint8_t>> packets() {
    std::vector<std::vector<std::uint8_t>> out;
    // Four messages alike but for the PDU type and the request id. All carry the same eight
    // bindings, which the pyasn1 test counts again in its "8" lines.
    for (BYTE type : {SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_RESPONSE, SNMP_PDU_SET}) {
        tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>(), std::make_unique<tvr_SnmpCommunityContext>(u"public"));
        msg.getPDU()->setType(type);
        // 0x7FFFFFFF is the largest id a signed 32-bit INTEGER holds. 128 is the smallest positive
        // value whose top bit forces a leading zero octet: 02 02 00 80.
        static_cast<tvr_SnmpRRPDU*>(msg.getPDU())->setRRID(type == SNMP_PDU_GET ? 0x7FFFFFFF : 128);
        // An unsigned value with the top bit set takes five content octets, 00 FF FF FF FF; in
        // four it would read back as -1.
        msg.addVarBind(u"1.3.6.1.2.1.1.3.0", SNMP_TYPE_TIMETICKS, 4294967295u);
        // -129 is the first negative value that no longer fits one octet; its shortest form is FF
        // 7F.
        msg.addVarBind(u"1.3.6.1.4.1.32473.1", SNMP_TYPE_INTEGER, -129);
        msg.addVarBind(u"1.3.6.1.4.1.32473.2", SNMP_TYPE_COUNTER, 4294967295u);
        msg.addVarBind(u"1.3.6.1.4.1.32473.3", SNMP_TYPE_GAUGE, 128u);
        // The first two arcs share one number, 2 * 40 + 999 = 1079, written in base 128 as 88 37.
        // 16384 is the first value to need three such octets, and 2147483648 needs five.
        msg.addVarBind(u"1.3.6.1.4.1.32473.4", SNMP_TYPE_OID, u"2.999.16384.2147483648");
        msg.addVarBind(u"1.3.6.1.4.1.32473.5", SNMP_TYPE_IPADDRESS, u"255.255.255.255");
        // 300 octets are past the short length form, so the length itself is written as 82 01 2C,
        // and the sequences around it grow long lengths too.
        const std::vector<BYTE> text(300, 'x');
        msg.addVarBind(u"1.3.6.1.4.1.32473.6", SNMP_TYPE_OCTET_STRING, text.data(), 300);
        auto null = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.7"));
        null->bindNull();
        msg.addVarBind(std::move(null));
        out.push_back(encoded(msg));
    }
    // No community context is given and no binding added, so this covers the empty binding list.
    tvr_SnmpMsg empty(std::make_unique<tvr_SnmpRRPDU>());
    empty.getPDU()->setType(SNMP_PDU_GET);
    out.push_back(encoded(empty));

    // A length of 200 needs the long form with one length octet, 81 C8, between the short form and
    // the two-octet case above. The trap also brings in the other PDU layout.
    const std::vector<BYTE> community(200, 'c');
    out.push_back(encoded(*sampleTrap(std::make_unique<tvr_SnmpCommunityContext>(community.data(), 200))));
    return out;
}

bool need(const char* path) {
    return fs::exists(path);
}

TEST(SnmpEncodingPeer, WiresharkReadsEveryPacketWithoutComplaint) {
    if (!need("/usr/bin/tshark") || !need("/usr/bin/text2pcap")) {
        if (std::getenv("CI") != nullptr) FAIL() << "tshark or text2pcap is missing (package tshark)";
        GTEST_SKIP() << "tshark or text2pcap is missing (package tshark)";
    }
    const TempDir scratch("snmp-enc");
    const fs::path dump = scratch.path() / "packets.txt";
    const fs::path capture = scratch.path() / "packets.pcap";
    const auto all = packets();
    {
        std::FILE* f = std::fopen(dump.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // text2pcap takes an offset of zero as the start of a new packet, so restarting `at` for
        // each message is what keeps them apart in the capture.
        for (const auto& p : all) {
            for (std::size_t at = 0; at < p.size(); at += 16) {
                // The last row holds what is left: a message of 20 bytes gives rows of 16 and 4.
                const std::vector<std::uint8_t> row(p.begin() + static_cast<long>(at),
                                                    p.begin() + static_cast<long>(std::min(p.size(), at + 16)));
                std::fprintf(f, "%06zx %s\n", at, hex(row, " ").c_str());
            }
        }
        // Closing flushes the dump, which must be complete before text2pcap opens it.
        std::fclose(f);
    }
    // The dump holds bare SNMP messages; -u puts a UDP header before each, and destination port
    // 161 is what makes Wireshark pick its SNMP dissector.
    PeerProcess text2pcap("/usr/bin/text2pcap", {"-q", "-u", "1161,161", dump.string(), capture.string()});
    ASSERT_EQ(text2pcap.wait(), 0);
    // With HOME in the scratch directory, a user's own Wireshark preferences can't change the
    // printout.
    const std::vector<std::string> env = {"HOME=" + scratch.path().string()};
    PeerProcess tshark("/usr/bin/tshark", {"-n", "-r", capture.string(), "-V"}, env);
    const std::string out = tshark.readAll(60000);
    ASSERT_EQ(tshark.wait(60000), 0);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
    // Every packet was read as SNMP, with its values.
    std::size_t messages = 0;
    // A packet that was not taken for SNMP would raise no complaint either, so the protocol
    // headings are counted against the messages written.
    for (std::size_t at = out.find("Simple Network Management Protocol"); at != std::string::npos;
         at = out.find("Simple Network Management Protocol", at + 1))
        ++messages;
    EXPECT_EQ(messages, all.size()) << out;
    EXPECT_NE(out.find("255.255.255.255"), std::string::npos);
    EXPECT_NE(out.find("4294967295"), std::string::npos);
    EXPECT_NE(out.find("2.999.16384.2147483648"), std::string::npos);
    EXPECT_NE(out.find("enterprise: 1.3.6.1.4.1.32473"), std::string::npos) << out;
}

TEST(SnmpEncodingPeer, Pyasn1ReadsEveryPacketAsDer) {
    const fs::path script = fs::path(SNMP_TESTS_DIR) / "snmp_v1_strict.py";
    // Exit status 0 of a bare import shows that the module is installed.
    PeerProcess probe("/usr/bin/python3", {"-c", "import pyasn1"});
    if (!need("/usr/bin/python3") || probe.wait() != 0) {
        if (std::getenv("CI") != nullptr) FAIL() << "python3-pyasn1 is missing";
        GTEST_SKIP() << "python3-pyasn1 is missing";
    }
    std::vector<std::string> args = {script.string()};
    const auto all = packets();
    // One argument for each message, as hex digits without separators, in the order packets()
    // built them.
    for (const auto& p : all) args.push_back(hex(p, ""));
    PeerProcess check("/usr/bin/python3", args);
    const std::string out = check.readAll(60000);
    EXPECT_EQ(check.wait(60000), 0) << out;
    // The lines follow the order of packets(): the four types of its loop, the message without
    // bindings, then the trap. The number is the count of bindings, so a new binding or message
    // there changes this text.
    EXPECT_EQ(out,
              "ok get-request 8\nok get-next-request 8\nok get-response 8\nok set-request 8\nok get-request 0\n"
              "ok trap 1\n");
}

}  // namespace
}  // namespace tvr::snmp::test
