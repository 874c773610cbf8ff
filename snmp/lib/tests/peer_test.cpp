// The codec and the transport against net-snmp's tools as real peers: a
// listener on a free port of 127.0.0.1, built on UDPProvider, decodes what
// snmpget, snmpgetnext, snmpset and snmptrap send, field by field, and
// answers with our encoder; the tool's printout checks the answer. Without
// the tools the tests skip, and fail when CI is set.
#include "snmp_samples.h"
#include "snmp_test_support.h"

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_SnmpBER.h"

#include "tvr/platform/debug.h"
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

// An empty string stands for "not installed"; REQUIRE_TOOL tests for that.
std::string tool(const char* name) {
    const fs::path p = fs::path("/usr/bin") / name;
    return fs::exists(p) ? p.string() : std::string();
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in
// and have to end the test itself. It also declares `path` in the test's scope.
#define REQUIRE_TOOL(path, name)                                                    \
    const std::string path = tool(name);                                            \
    if (path.empty()) {                                                             \
        if (std::getenv("CI") != nullptr) FAIL() << name << " is missing (package snmp)"; \
        GTEST_SKIP() << name << " is missing (package snmp)";                       \
    }

// A private state directory for the tools, removed at the end.
class ToolState : public TempDir {
public:
    ToolState() : TempDir("snmp-peer") {}
    // Without MIB modules the tools print numeric OIDs, which the expected texts depend on.
    // Configuration and saved state are kept in the temporary directory, so a machine's own
    // snmp.conf has no say.
    std::vector<std::string> env() const {
        const std::string dir = path().string();
        return {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + dir, "SNMP_PERSISTENT_DIR=" + dir, "HOME=" + dir};
    }
};

// Each test gets its own listener and state directory. The order within a test is fixed: start the
// tool, receive its request, answer, then read its printout, since the tool blocks until the
// answer comes or its timeout ends.
class SnmpPeer : public ::testing::Test {
protected:
    // Runs a tool against the listener; `args` follow the common options.
    std::unique_ptr<PeerProcess> run(const std::string& path, std::vector<std::string> args) {
        // No retries (-r 0), so a request arrives once and no repeat is left waiting for the next
        // receive. The tool gives up after 3 seconds, which is the time a test has to answer.
        std::vector<std::string> all = {"-On", "-m", "", "-M", "/nonexistent", "-r", "0", "-t", "3"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<PeerProcess>(path, all, state_.env());
    }
    // The listener was opened on port 0, so the system chose the port and it has to be asked for
    // here.
    std::string target() const { return "127.0.0.1:" + std::to_string(listener_.getLocalPort()); }

    // The next datagram the listener gets, decoded.
    std::unique_ptr<tvr_SnmpMsg> receive(std::unique_ptr<tvr_InetAddress>& from) {
        auto datagram = listener_.read(10000);
        // Nothing arrived in ten seconds: the result is null and `from` is left as it was.
        if (datagram == nullptr) return nullptr;
        const auto* sender = dynamic_cast<const tvr_InetAddress*>(datagram->getAddress());
        // The sender's address belongs to the datagram, which is gone when this returns, so its
        // bytes and port are copied out for the answer.
        from = std::make_unique<tvr_InetAddress>(sender->bytes(), sender->getPort());
        // An exception of the decoder passes through to the test; the version 2c test waits for it
        // here.
        return tvr_SnmpBER::decode(datagram->getData(), datagram->getLength());
    }

    void answer(const tvr_SnmpMsg& response, const tvr_InetAddress& to) {
        int n = 0;
        // encode reports the length through `n`, which must be read before the buffer is moved
        // into the datagram.
        auto bytes = tvr_SnmpBER::encode(response, &n);
        const tvr_DgramPkt datagram(std::move(bytes), n, to.clone());
        // write returns the number of bytes sent, and a datagram goes out whole or not at all.
        EXPECT_EQ(listener_.write(datagram), n);
    }

    // The tool's printout, one entry per line.
    static std::vector<std::string> lines(PeerProcess& peer) {
        const std::string out = peer.readAll(10000);
        std::vector<std::string> v;
        std::size_t at = 0;
        // Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a"
        // and "b".
        while (at < out.size()) {
            const std::size_t nl = out.find('\n', at);
            const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!line.empty()) v.push_back(line);
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return v;
    }

    static std::string community(const tvr_SnmpMsg& msg) {
        int n = 0;
        const auto bytes = msg.getContext()->getValue(&n);
        // The community is bytes with a length, so the string is built from both and not from a
        // terminator.
        return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(n));
    }

    // Our printer writes no leading dot while the tools do under -On, hence the "." the tests put
    // in front.
    static std::string name(const tvr_SnmpVarBind& b) { return text(b.getOID()->toString()); }

    ToolState state_;
    UDPProvider listener_{0};
};

// A response to `request`: same community and request id, the bindings given.
std::unique_ptr<tvr_SnmpMsg> responseTo(const tvr_SnmpMsg& request) {
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(SNMP_PDU_RESPONSE);
    // The tools match an answer to their request by this id and would go on waiting if it
    // differed. The cast needs a request PDU, so a trap must not be passed in.
    pdu->setRRID(static_cast<const tvr_SnmpRRPDU*>(request.getPDU())->getRRID());
    return std::make_unique<tvr_SnmpMsg>(std::move(pdu), request.getContext()->clone());
}

TEST_F(SnmpPeer, GetAndGetNextRequestsAndTheValuesWeAnswer) {
    REQUIRE_TOOL(get, "snmpget");
    REQUIRE_TOOL(next, "snmpgetnext");
    const std::vector<std::string> names = {".1.3.6.1.2.1.1.3.0",    ".1.3.6.1.4.1.32473.2", ".1.3.6.1.4.1.32473.3",
                                            ".1.3.6.1.4.1.32473.4",  ".1.3.6.1.4.1.32473.5", ".1.3.6.1.4.1.32473.6",
                                            ".1.3.6.1.4.1.32473.7"};
    // Both tools send the same message but for the PDU type, so one body serves both, with a fresh
    // request and answer each time.
    for (const auto& [path, type] : {std::pair{get, SNMP_PDU_GET}, std::pair{next, SNMP_PDU_GETNEXT}}) {
        std::vector<std::string> args = {"-v1", "-c", "public", target()};
        args.insert(args.end(), names.begin(), names.end());
        const auto peer = run(path, args);
        std::unique_ptr<tvr_InetAddress> from;
        const auto request = receive(from);
        ASSERT_NE(request, nullptr) << path;
        // The version field holds 0 for SNMPv1.
        EXPECT_EQ(request->getVersion(), 0);
        EXPECT_EQ(community(*request), "public");
        const tvr_SnmpPDU* pdu = request->getPDU();
        EXPECT_EQ(pdu->getType(), type);
        ASSERT_EQ(pdu->getVarBindCount(), 7);
        for (int i = 1; i <= 7; ++i) {
            // Bindings count from 1 and the vector from 0. A request carries NULL as the value of
            // each name, for GETNEXT as well.
            EXPECT_EQ("." + name(*pdu->getVarBind(i)), names[static_cast<std::size_t>(i - 1)]);
            EXPECT_EQ(pdu->getVarBind(i)->getVar()->getType(), SNMP_TYPE_NULL);
        }

        // The values are ours to choose, one of each type. GETNEXT is answered with the names it
        // asked for: what is checked is the encoding, not how an agent walks its tree.
        auto response = responseTo(*request);
        response->addVarBind(u"1.3.6.1.2.1.1.3.0", SNMP_TYPE_TIMETICKS, 100u);
        // The largest counter and, further down, a gauge of 2147483648 have the top bit set;
        // encoded as signed numbers they would be printed as other values.
        response->addVarBind(u"1.3.6.1.4.1.32473.2", SNMP_TYPE_COUNTER, 4294967295u);
        response->addVarBind(u"1.3.6.1.4.1.32473.3", SNMP_TYPE_IPADDRESS, u"255.255.255.255");
        response->addVarBind(u"1.3.6.1.4.1.32473.4", SNMP_TYPE_OID, u"1.3.6.1.4.1.32473.9");
        response->addVarBind(u"1.3.6.1.4.1.32473.5", SNMP_TYPE_OCTET_STRING, reinterpret_cast<const BYTE*>("hello"), 5);
        response->addVarBind(u"1.3.6.1.4.1.32473.6", SNMP_TYPE_INTEGER, -5);
        response->addVarBind(u"1.3.6.1.4.1.32473.7", SNMP_TYPE_GAUGE, 2147483648u);
        answer(*response, *from);
        // Timeticks are hundredths of a second, so 100 prints as one second. The order of the
        // lines is that of the bindings.
        EXPECT_EQ(lines(*peer), (std::vector<std::string>{
                                    ".1.3.6.1.2.1.1.3.0 = Timeticks: (100) 0:00:01.00",
                                    ".1.3.6.1.4.1.32473.2 = Counter32: 4294967295",
                                    ".1.3.6.1.4.1.32473.3 = IpAddress: 255.255.255.255",
                                    ".1.3.6.1.4.1.32473.4 = OID: .1.3.6.1.4.1.32473.9",
                                    ".1.3.6.1.4.1.32473.5 = STRING: \"hello\"",
                                    ".1.3.6.1.4.1.32473.6 = INTEGER: -5",
                                    ".1.3.6.1.4.1.32473.7 = Gauge32: 2147483648",
                                }))
            << path;
        EXPECT_EQ(peer->wait(), 0) << path;
    }
}

TEST_F(SnmpPeer, SetRequestsOfEveryV1TypeLetter) {
    REQUIRE_TOOL(set, "snmpset");
    // The letters name the types: i INTEGER, u unsigned, t timeticks, a IP address, o OID, s text,
    // x hex bytes and d decimal bytes. The last three all arrive as OCTET STRING.
    const auto peer = run(set, {"-v1", "-c", "private", target(),       //
                                "1.3.6.1.4.1.32473.1", "i", "-7",        //
                                "1.3.6.1.4.1.32473.2", "u", "4294967295", //
                                "1.3.6.1.4.1.32473.3", "t", "100",       //
                                "1.3.6.1.4.1.32473.4", "a", "10.1.2.3",  //
                                "1.3.6.1.4.1.32473.5", "o", ".1.3.6.1.4.1.32473.9", //
                                "1.3.6.1.4.1.32473.6", "s", "hello",     //
                                "1.3.6.1.4.1.32473.7", "x", "00 01 ff",  //
                                "1.3.6.1.4.1.32473.8", "d", "1.2.3"});
    std::unique_ptr<tvr_InetAddress> from;
    const auto request = receive(from);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(community(*request), "private");
    const tvr_SnmpPDU* pdu = request->getPDU();
    EXPECT_EQ(pdu->getType(), SNMP_PDU_SET);
    ASSERT_EQ(pdu->getVarBindCount(), 8);
    struct Expected {
        BYTE type;
        std::string text;
    };
    // The numbers are the BER tags on the wire: 2 INTEGER, 66 (0x42) Gauge32, 67 (0x43) TimeTicks,
    // 64 (0x40) IpAddress, 6 OBJECT IDENTIFIER, 4 OCTET STRING. Our own text for 100 ticks is
    // "0:0:0:1.00", unlike the tool's "0:00:01.00".
    const Expected expected[] = {{2, "-7"},       {66, "4294967295"},          {67, "0:0:0:1.00"},
                                 {64, "10.1.2.3"}, {6, "1.3.6.1.4.1.32473.9"}, {4, "hello"}};
    for (int i = 0; i < 6; ++i) {
        const tvr_SnmpVar* v = pdu->getVarBind(i + 1)->getVar();
        EXPECT_EQ(v->getType(), expected[i].type) << i;
        EXPECT_EQ(text(v->toString()), expected[i].text) << i;
    }
    // Bindings 7 and 8 hold unprintable bytes, so the bytes are compared and not the text. The
    // first one begins with 0x00, which would cut it to nothing if it were handled as a C string.
    for (int i : {7, 8}) {
        const auto* octets = dynamic_cast<const tvr_SnmpOctStr*>(pdu->getVarBind(i)->getVar());
        ASSERT_NE(octets, nullptr);
        EXPECT_EQ(std::vector<BYTE>(octets->data(), octets->data() + octets->getLength()),
                  i == 7 ? std::vector<BYTE>({0x00, 0x01, 0xFF}) : std::vector<BYTE>({1, 2, 3}));
    }

    // The answer echoes the request's bindings.
    auto response = responseTo(*request);
    // The request keeps its own bindings, so the response is given clones.
    for (int i = 1; i <= 8; ++i) response->addVarBind(pdu->getVarBind(i)->clone());
    answer(*response, *from);
    // What snmpset prints was decoded by us and encoded again, so each value has gone both ways.
    // The blank at the end of the Hex-STRING lines is part of the tool's format.
    EXPECT_EQ(lines(*peer), (std::vector<std::string>{
                                ".1.3.6.1.4.1.32473.1 = INTEGER: -7",
                                ".1.3.6.1.4.1.32473.2 = Gauge32: 4294967295",
                                ".1.3.6.1.4.1.32473.3 = Timeticks: (100) 0:00:01.00",
                                ".1.3.6.1.4.1.32473.4 = IpAddress: 10.1.2.3",
                                ".1.3.6.1.4.1.32473.5 = OID: .1.3.6.1.4.1.32473.9",
                                ".1.3.6.1.4.1.32473.6 = STRING: \"hello\"",
                                ".1.3.6.1.4.1.32473.7 = Hex-STRING: 00 01 FF ",
                                ".1.3.6.1.4.1.32473.8 = Hex-STRING: 01 02 03 ",
                            }));
    EXPECT_EQ(peer->wait(), 0);
}

TEST_F(SnmpPeer, V1TrapsDecodeFieldByField) {
    REQUIRE_TOOL(trap, "snmptrap");
    // After the target come the enterprise, the agent address, generic trap 6 (enterprise
    // specific), specific code 17, an uptime of 100 ticks and one binding. They have to agree with
    // what expectSampleTrap looks for.
    const auto peer = run(trap, {"-v1", "-c", "public", target(), "1.3.6.1.4.1.32473", "10.1.2.3", "6", "17", "100",
                                 "1.3.6.1.4.1.32473.1", "s", "hello"});
    std::unique_ptr<tvr_InetAddress> from;
    const auto msg = receive(from);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(community(*msg), "public");
    expectSampleTrap(*msg);
    // A v1 trap is not acknowledged, so the tool ends with 0 without an answer from us.
    EXPECT_EQ(peer->wait(), 0);
}

TEST_F(SnmpPeer, V2cRequestsAreRefusedWithBadVersion) {
    REQUIRE_TOOL(get, "snmpget");
    // The later -t 1 overrides the common 3 seconds, as this test always waits for the timeout to
    // run out.
    const auto peer = run(get, {"-v2c", "-c", "public", "-t", "1", target(), "1.3.6.1.2.1.1.3.0"});
    // The capture must be in place before receive, because the decoder writes its line while it
    // refuses the packet.
    tvr::plat::DebugCapture debug;
    std::unique_ptr<tvr_InetAddress> from;
    EXPECT_RAISES(SNMPCLIENT_E_ILLEGAL_PACKET, receive(from));
    EXPECT_EQ(text(debug.text().c_str()), "Bad SNMP Version\n");
    EXPECT_NE(peer->wait(), 0);  // no answer: the tool times out
}

// Our encoded Trap-PDU printed by snmptrapd.
TEST_F(SnmpPeer, OurTrapsAreReadBySnmptrapd) {
    // The daemon is in /usr/sbin, where tool() does not look, so the check is written out here.
    const fs::path daemon = "/usr/sbin/snmptrapd";
    if (!fs::exists(daemon)) {
        if (std::getenv("CI") != nullptr) FAIL() << "snmptrapd is missing (package snmptrapd)";
        GTEST_SKIP() << "snmptrapd is missing (package snmptrapd)";
    }
    const std::string conf = (state_.path() / "snmptrapd.conf").string();
    {
        std::FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Without an access rule snmptrapd drops the traps it gets; this line lets it accept and
        // print them.
        std::fputs("disableAuthorization yes\n", f);
        std::fclose(f);
    }
    // A port that was free a moment ago.
    int port = 0;
    {
        // The probe only finds out a port number. It is closed at the end of this block, before
        // the daemon starts, or the daemon could not bind the port.
        UDPProvider probe;
        port = probe.getLocalPort();
    }
    // -f keeps it in the foreground as our child, -Lo logs to standard output where line() reads
    // it, and -C with -c leaves the configuration above as the only one.
    PeerProcess trapd(daemon.string(),
                      {"-f", "-Lo", "-C", "-c", conf, "-M", "/nonexistent", "-m", "", "-On", "udp:127.0.0.1:" + std::to_string(port)},
                      state_.env());
    ASSERT_TRUE(trapd.started());
    // It says so once it listens (after a note on its state directory).
    std::string banner;
    // UDP keeps nothing for a listener that is not there yet, so the trap may go out only after
    // this banner. Up to five lines are read to get past what comes before it.
    for (int i = 0; i < 5 && banner.find("NET-SNMP version") == std::string::npos; ++i) banner = trapd.line(10000);
    ASSERT_NE(banner.find("NET-SNMP version"), std::string::npos) << banner;

    const auto msg = sampleTrap(std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    int n = 0;
    auto bytes = tvr_SnmpBER::encode(*msg, &n);
    UDPProvider sender;
    sender.write(tvr_DgramPkt(std::move(bytes), n,
                              std::make_unique<tvr_InetAddress>(std::array<BYTE, 4>{127, 0, 0, 1}, port)));

    std::string printed;
    // The trap takes three lines: the header with address and community, the enterprise with trap
    // code and uptime, and the binding.
    for (int i = 0; i < 3; ++i) printed += trapd.line(10000) + "\n";
    // The daemon would run on by itself, so it is stopped once its lines are in.
    trapd.kill();
    // Searched for in parts, since the header line also has the time of arrival in it, which
    // differs from run to run.
    EXPECT_NE(printed.find("10.1.2.3"), std::string::npos) << printed;
    EXPECT_NE(printed.find("TRAP, SNMP v1, community public"), std::string::npos) << printed;
    EXPECT_NE(printed.find(".1.3.6.1.4.1.32473 Enterprise Specific Trap (17) Uptime: 0:00:01.00"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find(".1.3.6.1.4.1.32473.1 = STRING: \"hello\""), std::string::npos) << printed;
}

}  // namespace
}  // namespace tvr::snmp::test
