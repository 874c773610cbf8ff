// SNMPv1 traps: the encoded message read back field by field, the values
// that have no v1 form refused, and snmptrapd as the receiving peer.
#include "harness.h"

#include "tvr/platform/testing/peer_process.h"
#include "tvr/snmpengine/trap.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tvr::snmpengine::test {
namespace {

// Generic 6 is enterpriseSpecific in SNMPv1, so the specific code 1 carries the meaning. The three
// bindings each take a different encoding: text, a Counter32 above the signed 32-bit range, and a
// four-byte address.
TrapV1 sampleTrap() {
    TrapV1 t;
    const std::string_view c = "public";
    t.community.assign(c.begin(), c.end());
    t.enterprise = {1, 3, 6, 1, 4, 1, 32473, 25, 1};
    t.agentAddress = {10, 1, 2, 3};
    t.generic = 6;
    t.specific = 1;
    t.timeStamp = 1234;
    t.varBinds = {{{1, 3, 6, 1, 2, 1, 1, 5, 0}, Value::text("hello")},
                  {{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, Value::unsigned32(ber::kCounter32, 4000000000u)},
                  {{1, 3, 6, 1, 2, 1, 4, 20, 1, 1}, Value::string(std::vector<std::uint8_t>{192, 168, 5, 7}, ber::kIpAddress)}};
    return t;
}

TEST(TrapV1Encoding, TheMessageReadsBackFieldByField) {
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(encodeTrapV1(sampleTrap(), out));
    // Each reader needs a buffer when it is built, so all four start on the whole message; enter()
    // then points the inner ones at the contents of the element it opens.
    ber::Reader top(out), msg(out), pdu(out), list(out);
    ASSERT_EQ(top.enter(ber::kSequence, msg), ber::Status::Ok);
    EXPECT_TRUE(top.atEnd());
    std::int32_t version = -1, generic = -1, specific = -1;
    std::span<const std::uint8_t> community;
    ASSERT_EQ(msg.readInt32(version), ber::Status::Ok);
    // SNMPv1 is version 0 on the wire, not 1.
    EXPECT_EQ(version, 0);
    ASSERT_EQ(msg.readOctets(community), ber::Status::Ok);
    EXPECT_EQ(std::string(community.begin(), community.end()), "public");
    // 0xA4 is the context tag of the v1 Trap-PDU, whose fields differ from those of the other SNMP
    // PDUs.
    ASSERT_EQ(msg.enter(0xA4, pdu), ber::Status::Ok);
    Oid enterprise;
    std::array<std::uint8_t, 4> address{};
    std::uint32_t ticks = 0;
    // The reads are sequential, so they also check the order that v1 lays down: enterprise, agent
    // address, generic, specific, time stamp, bindings.
    ASSERT_EQ(pdu.readObjectId(enterprise), ber::Status::Ok);
    EXPECT_EQ(enterprise, (Oid{1, 3, 6, 1, 4, 1, 32473, 25, 1}));
    ASSERT_EQ(pdu.readIpAddress(address), ber::Status::Ok);
    EXPECT_EQ(address, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    ASSERT_EQ(pdu.readInt32(generic), ber::Status::Ok);
    ASSERT_EQ(pdu.readInt32(specific), ber::Status::Ok);
    ASSERT_EQ(pdu.readUnsigned32(ber::kTimeTicks, ticks), ber::Status::Ok);
    EXPECT_EQ(generic, 6);
    EXPECT_EQ(specific, 1);
    EXPECT_EQ(ticks, 1234u);
    ASSERT_EQ(pdu.enter(ber::kSequence, list), ber::Status::Ok);
    EXPECT_TRUE(pdu.atEnd());
    int binds = 0;
    // Only the number of bindings is checked here; their values are checked through snmptrapd
    // below.
    while (!list.atEnd()) {
        ber::Reader vb(out);
        ASSERT_EQ(list.enter(ber::kSequence, vb), ber::Status::Ok);
        ++binds;
    }
    EXPECT_EQ(binds, 3);
}

TEST(TrapV1Encoding, ValuesWithoutAV1FormAndOversizedTrapsAreRefused) {
    struct Case {
        const char* what;
        Value value;
        Oid name;
        std::size_t limit;
    };
    const Oid ok{1, 3, 6, 1, 2, 1, 1, 5, 0};
    // The first four cases have ample room, so size cannot be why they fail. BER packs the first
    // two arcs of an OID together, which leaves a name of one arc without an encoding.
    const std::vector<Case> cases{
        {"Counter64", Value::big(5), ok, 1400},
        {"noSuchObject", Value::exception(ber::kNoSuchObject), ok, 1400},
        {"endOfMibView", Value::exception(ber::kEndOfMibView), ok, 1400},
        {"a name of one arc", Value::integer(1), Oid{1}, 1400},
        {"past the limit", Value::text(std::string(200, 'x')), ok, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrapV1 t = sampleTrap();
        t.varBinds = {{c.name, c.value}};
        // The buffer starts with three bytes, so the check for empty shows that a refusal also
        // clears what the caller had in it.
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_FALSE(encodeTrapV1(t, out, c.limit));
        EXPECT_TRUE(out.empty());
    }
}

TEST(TrapV1Encoding, TheEngineCountsTheTrapsItEncodes) {
    OidSpace space;
    OpenPort port;
    Engine engine(port, space);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(engine.encodeTrap(sampleTrap(), out));
    TrapV1 bad = sampleTrap();
    bad.varBinds = {{{1, 3, 6, 1, 2, 1, 1, 5, 0}, Value::big(1)}};
    EXPECT_FALSE(engine.encodeTrap(bad, out));
    // One trap was encoded and one refused for its Counter64, so a count of 1 shows that refusals
    // are not counted.
    EXPECT_EQ(engine.counter(Counter::OutTraps), 1u);
    EXPECT_EQ(engine.counter(Counter::OutPkts), 1u);
}

// snmptrapd receives the trap and prints what it read.
TEST(TrapV1Peer, SnmptrapdReadsTheTrap) {
    // A missing snmptrapd only skips the test on a developer's machine, but fails it in CI, where
    // a skip could go unnoticed.
    if (std::system("command -v snmptrapd >/dev/null") != 0) {
        if (std::getenv("CI")) FAIL() << "snmptrapd missing";
        GTEST_SKIP() << "snmptrapd missing";
    }
    // Binding to port 0 lets the kernel choose a free port. The socket is closed again so that
    // snmptrapd can bind it, and the address is kept as the target of the sends.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len);
    close(probe);
    const std::string port = std::to_string(ntohs(at.sin_port));
    const auto dir = std::filesystem::temp_directory_path() / ("snmptrapd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Without this setting snmptrapd drops traps from communities it was not configured for.
    std::ofstream(dir / "snmptrapd.conf") << "disableAuthorization yes\n";
    // With no MIBs loaded and -On, names print as numbers whatever is installed. The exec replaces
    // the shell, so the kill below reaches snmptrapd itself.
    plat::testing::PeerProcess trapd(
        "/bin/sh", {"-c", "exec snmptrapd -f -Lo -C -c " + (dir / "snmptrapd.conf").string() + " -m '' -On -p " +
                              (dir / "pid").string() + " udp:127.0.0.1:" + port + " 2>&1"});
    ASSERT_TRUE(trapd.started());
    std::string seen;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(encodeTrapV1(sampleTrap(), out));
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    // snmptrapd may not be listening yet: send again until it prints.
    for (int attempt = 0; attempt < 40 && seen.find("STRING: \"hello\"") == std::string::npos; ++attempt) {
        sendto(s, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
        // Gathers the printed lines until an empty one comes back, then lets the outer loop decide
        // whether to send again.
        for (std::string line; !(line = trapd.line(250)).empty();) seen += line + "\n";
    }
    close(s);
    trapd.kill();
    std::filesystem::remove_all(dir);
    EXPECT_NE(seen.find("10.1.2.3"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TRAP, SNMP v1, community public"), std::string::npos) << seen;
    // The time stamp counts hundredths of a second, so 1234 prints as 12.34 seconds.
    EXPECT_NE(seen.find(".1.3.6.1.4.1.32473.25.1 Enterprise Specific Trap (1) Uptime: 0:00:12.34"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find(".1.3.6.1.2.1.1.5.0 = STRING: \"hello\""), std::string::npos) << seen;
    EXPECT_NE(seen.find(".1.3.6.1.2.1.2.2.1.10.1 = Counter32: 4000000000"), std::string::npos) << seen;
    EXPECT_NE(seen.find(".1.3.6.1.2.1.4.20.1.1 = IpAddress: 192.168.5.7"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tvr::snmpengine::test
