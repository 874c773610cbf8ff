// Trap sending: the agent address, the rate window and the Notify-to-trap
// conversion.
#include "hub_fixture.h"

#include "snmphub_trap.h"

#include "tvr/sim/hal.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace snmphub_test;
using snmpmstr::settings;
using tvr::snmpengine::Oid;
using tvr::snmpengine::Value;
using tvr::snmpengine::VarBind;

// Each test gets its own UDP socket on loopback to act as the trap receiver, so the traps under
// test travel through real sends. SetUp clears the rate window, since traps counted by an earlier
// test would lower what this one may send.
class TrapTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        snmpmstr::ResetTrapWindow();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0 here, so the system picks a free port. getsockname reads it back,
        // and the tests put it in their destinations in host byte order.
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t n = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n);
        port = ntohs(at.sin_port);
    }
    void TearDown() override {
        close(fd);
        HubTest::TearDown();
    }
    // Call this after the sends: the datagrams wait in the socket's receive buffer, so no reader
    // thread is needed. Counting ends once 300 ms pass without a datagram, which means even an
    // expected count of 0 costs that long.
    int received() {
        int count = 0;
        std::uint8_t buf[2048];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 300) > 0) {
            if (recv(fd, buf, sizeof buf, 0) > 0) ++count;
        }
        return count;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST_F(TrapTest, AgentAddressSharesMostLeadingOctets) {
    // Starts nonzero so that the 0 expected below proves the call wrote the result.
    std::uint32_t a = 1;
    EXPECT_EQ(snmpmstr::GetAgentAddress(&a, nullptr), 0);
    EXPECT_EQ(a, 0u);  // no adapters: 0.0.0.0
    tvr::sim::writeDeviceDescription({{"Adapter1", "PCI\\ENET1"}, {"Adapter1IpAddress", "10.1.2.3"},
                                      {"Adapter2", "WLAN1"}, {"Adapter2IpAddress", "192.168.5.7"}});
    struct Case {
        const char* destination;
        const char* agent;
    };
    const Case cases[] = {
        {"192.168.9.9", "192.168.5.7"}, {"172.16.0.1", "10.1.2.3"}, {"10.1.2.3", "10.1.2.3"},
        {"192.168.5.7", "192.168.5.7"}, {"10.200.0.1", "10.1.2.3"}, {"192.1.1.1", "192.168.5.7"},
    };
    for (const Case& c : cases) {
        const std::uint32_t d = ip(c.destination);
        EXPECT_EQ(snmpmstr::GetAgentAddress(&a, &d), 0);
        EXPECT_EQ(a, ip(c.agent)) << c.destination;
    }
    EXPECT_EQ(snmpmstr::GetAgentAddress(&a, nullptr), 0);
    EXPECT_EQ(a, ip("10.1.2.3"));
}

// The count is compared before a send and may equal the threshold: with 4, sends happen at counts
// 0, 1, 2, 3 and 4, which makes five of the twenty.
TEST_F(TrapTest, WindowCarriesThresholdPlusOne) {
    settings().traps.trapThreshold = 4;
    settings().traps.destinations = {{ip("127.0.0.1"), port, "t", 1}};
    for (int i = 0; i < 20; ++i) snmpmstr::SendColdStartTrap();
    EXPECT_EQ(received(), 5);
}

TEST_F(TrapTest, EveryDestinationCountsInTheWindow) {
    settings().traps.trapThreshold = 3;
    // Both destinations name the same socket, so received() gives their sum. If the window counted
    // calls instead of datagrams, four calls would pass and 8 would arrive.
    settings().traps.destinations = {{ip("127.0.0.1"), port, "a", 1}, {ip("127.0.0.1"), port, "b", 1}};
    for (int i = 0; i < 10; ++i) snmpmstr::SendAuthFailureTrap();
    // Sent while the count is at most 3, always to both: 0, 2, 4 -> stop.
    EXPECT_EQ(received(), 4);
}

TEST_F(TrapTest, NoDestinationsSendsNothingAndKeepsTheWindow) {
    // Threshold 0 leaves room for a single trap. Had the five calls without a destination been
    // counted, the later one would be refused and nothing would arrive.
    settings().traps.trapThreshold = 0;
    for (int i = 0; i < 5; ++i) snmpmstr::SendColdStartTrap();
    settings().traps.destinations = {{ip("127.0.0.1"), port, "t", 1}};
    snmpmstr::SendColdStartTrap();
    EXPECT_EQ(received(), 1);
}

TEST_F(TrapTest, ColdStartCarriesSysObjectId) {
    auto trap = snmpmstr::CreateV1Trap(0, 0, 0, {});
    ASSERT_TRUE(trap);
    EXPECT_EQ(trap->enterprise, (Oid{1, 3, 6, 1, 4, 1, 32473, 1, 1, 1}));
    EXPECT_EQ(std::string(trap->community.begin(), trap->community.end()), "rovame");
}

TEST_F(TrapTest, NotifyConversion) {
    const Oid trapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    const VarBind extra{{1, 3, 6, 1, 4, 1, 32473, 25, 2, 0}, Value::integer(7)};
    struct Case {
        const char* what;
        std::vector<VarBind> bindings;
        bool sent;
        std::int32_t generic, specific;
        Oid enterprise;
    };
    const Oid sysObjectId{1, 3, 6, 1, 4, 1, 32473, 1, 1, 1};
    const Case cases[] = {
        {"coldStart", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, 1})}}, true, 0, 0, sysObjectId},
        {"linkUp", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, 4})}}, true, 3, 0, sysObjectId},
        {"authenticationFailure", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, 5})}}, true, 4, 0, sysObjectId},
        {"egpNeighborLoss", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, 6})}}, true, 5, 0, sysObjectId},
        {"specific with 0", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 4, 1, 32473, 25, 1, 0, 1})}, extra}, true, 6, 1,
         {1, 3, 6, 1, 4, 1, 32473, 25, 1}},
        {"specific without 0", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 4, 1, 32473, 25, 1, 1})}}, true, 6, 1,
         {1, 3, 6, 1, 4, 1, 32473, 25, 1}},
        {"short OID", {{trapOid, Value::objectId(Oid{0, 5})}}, true, 6, 5, sysObjectId},
        {"first is sysUpTime", {{{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::unsigned32(0x43, 5)}}, false, 0, 0, {}},
        {"trap OID not an OID", {{trapOid, Value::integer(5)}}, false, 0, 0, {}},
        {"Counter64", {{trapOid, Value::objectId(Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, 1})}, {{1, 3, 6, 1, 4, 1, 9}, Value::big(1)}},
         false, 0, 0, {}},
        {"no bindings", {}, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto trap = snmpmstr::NotifyToTrap(c.bindings);
        ASSERT_EQ(trap.has_value(), c.sent);
        // For refused cases the remaining expected fields are only fillers.
        if (!trap) continue;
        EXPECT_EQ(trap->generic, c.generic);
        EXPECT_EQ(trap->specific, c.specific);
        EXPECT_EQ(trap->enterprise, c.enterprise);
        // The trap OID moves into the trap's header fields, so one binding fewer remains;
        // "specific with 0" keeps only extra.
        EXPECT_EQ(trap->varBinds.size(), c.bindings.size() - 1);
    }
}

}  // namespace
