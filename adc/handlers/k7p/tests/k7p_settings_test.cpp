// The port-settings container and the custom identifiers: setup reads and
// writes of group 0x63, Finish on the line and the registry, identifiers
// kept, stored and loaded again, and the code marks sent to the simulated
// scanner in packets.
#include "CommContainer.h"
#include "CustomIdMgr.h"
#include "K7PCmdSet.h"
#include "KwalRegHelper.h"

#include "k7p_fixture.h"
#include "tvr/sim/k7p_scanner.h"
#include "tvr/sim/serial_device.h"

#include <gtest/gtest.h>

#include <optional>

namespace k7p::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<BYTE>;

// Drives the settings of a K7P port with raw setup records and compares the bytes that come back,
// the registry and the line as the far end sees it. Settings publishes a simulated serial device
// as port 4, and CustomIds builds on it for identifier records. A write that is taken returns no
// bytes, a refused one returns its record; a taken port setting stays pending until Finish carries
// it to registry and line. Records hold codes where the registry holds plain values, so the tests
// pair the two.
class Settings : public K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        device_.emplace();
        device_->publishAs(4);
    }
    void TearDown() override {
        // The device goes before the base fixture is torn down, the reverse of the order in SetUp.
        device_.reset();
        K7PFixture::TearDown();
    }
    static Bytes read(CCommContainer& c, Bytes record, DWORD space, DWORD* status) {
        // One byte more than the container is told of, all filled with 0xEE: a count larger than
        // what was really written shows up as 0xEE bytes in the answer.
        Bytes out(space + 1, 0xEE);
        DWORD n = 0;
        *status = c.HandleSetupRead(record.data(), DWORD(record.size()), out.data(), space, &n);
        out.resize(n);
        return out;
    }
    static Bytes write(CCommContainer& c, Bytes record) {
        Bytes out(16, 0xEE);
        DWORD n = 0;
        // The status is 0 for a refused record too, so callers have to judge by the returned
        // bytes.
        EXPECT_EQ(c.HandleSetupWrite(record.data(), DWORD(record.size()), out.data(), DWORD(out.size()), &n), 0u);
        out.resize(n);
        return out;
    }
    std::optional<tvr::sim::SerialDevice> device_;
};

TEST_F(Settings, SetupReadsAnswerThePortValues) {
    struct Case {
        const char* name;
        DWORD baud, data, parity, stop, flow;
        Bytes record;
        DWORD space;
        Bytes answer;
        DWORD status;
    };
    // Each item answers with three bytes: group, item, code. Item 0x00 asks for all five, which
    // takes 15 bytes; with room for 14 the answer is empty, not cut short. In the first row 38400
    // baud gives code 9, 7 data bits give 1, parity 1 gives 2 and stop value 2 gives 1. Parity
    // codes are crossed: registry 1 is code 2 and registry 2 is code 1.
    const Case cases[] = {
        {"all five in order", 38400, 7, 1, 2, 1, {0x63, 0x00}, 15,
         {0x63, 0x40, 9, 0x63, 0x42, 1, 0x63, 0x43, 2, 0x63, 0x44, 1, 0x63, 0x4B, 1}, 0},
        {"defaults", 38400, 8, 0, 0, 0, {0x63, 0x00}, 15,
         {0x63, 0x40, 9, 0x63, 0x42, 0, 0x63, 0x43, 0, 0x63, 0x44, 0, 0x63, 0x4B, 0}, 0},
        {"115200 has no code and is left out", 115200, 8, 2, 0, 0, {0x63, 0x00}, 15,
         {0x63, 0x42, 0, 0x63, 0x43, 1, 0x63, 0x44, 0, 0x63, 0x4B, 0}, 0},
        {"one item", 9600, 8, 0, 0, 0, {0x63, 0x40}, 3, {0x63, 0x40, 7}, 0},
        {"too small for the list and half", 9600, 8, 0, 0, 0, {0x63, 0x00}, 14, {}, 0xC14C0037},
        {"unknown item", 9600, 8, 0, 0, 0, {0x63, 0x41}, 15, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLine(kPortKey, c.baud, c.data, c.parity, c.stop, c.flow);
        // Link and container are new for each case, after the key is written, so no value of the
        // case before remains. The port is never opened: reads do not need it.
        CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
        CCommContainer comm(link);
        DWORD status = 0;
        EXPECT_EQ(read(comm, c.record, c.space, &status), c.answer);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(Settings, SetupWritesChangeTheLineOnlyWithinRange) {
    setLine(kPortKey, 38400, 8, 0, 0, 0);
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    // No scanner runs in this test; opened with true, the link succeeds without one.
    ASSERT_EQ(link.OpenAndConfigure(true), 0u);
    CCommContainer comm(link);
    struct Case {
        Bytes record;
        Bytes echoed;
    };
    const Case refused[] = {
        {{0x63, 0x40, 0x0B}, {0x63, 0x40, 0x0B}},  // baud 11
        {{0x63, 0x40, 0x00}, {0x63, 0x40, 0x00}},  // 75 baud: no port setting
        {{0x63, 0x40, 0x01}, {0x63, 0x40, 0x01}},  // 150 baud
        {{0x63, 0x43, 0x03}, {0x63, 0x43, 0x03}},
        {{0x63, 0x41, 0x00}, {0x63, 0x41, 0x00}},
    };
    for (const Case& c : refused) EXPECT_EQ(write(comm, c.record), c.echoed);
    EXPECT_FALSE(comm.updatePending());
    // With nothing pending Finish still succeeds and leaves the stored line alone.
    EXPECT_EQ(comm.Finish(), 0u);
    EXPECT_EQ(dword(kPortKey, u"Baud"), 38400u);

    // Parity code 1 stands for registry value 2, which both the port key and the line must show
    // after Finish.
    EXPECT_EQ(write(comm, {0x63, 0x43, 0x01}), Bytes{});
    EXPECT_TRUE(comm.updatePending());
    EXPECT_EQ(comm.Finish(), 0u);
    EXPECT_EQ(dword(kPortKey, u"Parity"), 2u);
    EXPECT_TRUE(device_->waitForPort([](const auto& s) { return s.parity == 2 && s.baudRate == 38400; }, 5s));
    DWORD status = 0;
    EXPECT_EQ(read(comm, {0x63, 0x43}, 3, &status), (Bytes{0x63, 0x43, 1}));

    // A port value without a code keeps its value through a write of another item.
    setDword(kPortKey, u"Baud", 115200);
    // A new container, so that it works from the changed registry value and not from what the
    // first one held. 115200 has no code, yet writing stop code 1 must store StopBits 2 and leave
    // the baud rate as it was.
    CCommContainer fresh(link);
    EXPECT_EQ(write(fresh, {0x63, 0x44, 0x01}), Bytes{});
    EXPECT_EQ(fresh.Finish(), 0u);
    EXPECT_EQ(dword(kPortKey, u"Baud"), 115200u);
    EXPECT_EQ(dword(kPortKey, u"StopBits"), 2u);
}

class CustomIds : public Settings {
protected:
    std::u16string storePath() {
        char16_t path[kKwalPathChars];
        CKwalRegHelper::BuildDevConfigPath(path, kPortKey, nullptr);
        return path;
    }
    static Bytes record(BYTE group, BYTE function, const std::string& id) {
        // The length is two bytes, high byte first: "xy" under 0x4B, 0xC2 becomes 4B C2 00 02 78
        // 79.
        Bytes r = {group, function, BYTE(id.size() >> 8), BYTE(id.size())};
        r.insert(r.end(), id.begin(), id.end());
        return r;
    }
};

TEST_F(CustomIds, IdentifiersAreKeptStoredAndLoadedAgain) {
    PacketRecorder link;
    CCodeMark marks;
    const std::u16string path = storePath();
    {
        // The block ends this manager's life before the second one is made, so the second can only
        // know the identifiers from the store.
        CCustomIdMgr ids(path.c_str(), link, 22, 0, &marks);
        struct Case {
            Bytes record;
            std::string kept;
        };
        // An identifier keeps at most four characters, so "ABCDEF" becomes "ABCD"; an empty one is
        // valid. The getters below name the same rows by letter: group 0x42 is 'C', 0x4B is 'N'
        // and 0x40 is 'A'.
        const Case cases[] = {
            {record(0x42, 0xC0, "ABCDEF"), "ABCD"},
            {record(0x4B, 0xC2, "xy"), "xy"},
            {record(0x40, 0xC0, ""), ""},
        };
        for (const Case& c : cases) {
            Bytes out(8);
            DWORD n = 0;
            EXPECT_EQ(ids.SetUserId(c.record.data(), DWORD(c.record.size()), out.data(), 8, &n, true), 0u);
            EXPECT_EQ(n, 0u);
        }
        BYTE id[8];
        DWORD length = 0;
        EXPECT_EQ(ids.GetCustomId('C', id, 8, &length), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "ABCD");
        EXPECT_EQ(ids.GetCustomId('A', id, 8, &length), 0u);
        EXPECT_EQ(length, 0u);
        // Four characters do not fit in three bytes: this is an error status, not a shortened
        // identifier.
        EXPECT_EQ(ids.GetCustomId('C', id, 3, &length), kStatusCustomIdRoom);
        EXPECT_EQ(ids.GetCustomId('Z', id, 8, &length), 0u);  // no such row
        EXPECT_EQ(length, 0u);
        // An unknown pair comes back.
        const Bytes unknown = record(0x4E, 0xC0, "Q");
        Bytes out(8);
        DWORD n = 0;
        EXPECT_EQ(ids.SetUserId(unknown.data(), DWORD(unknown.size()), out.data(), 8, &n, true), 0u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), unknown);
        // Validity belongs to the pair: group 0x4C is accepted with function 0xC1 but not with
        // 0xC2.
        EXPECT_TRUE(ids.CommandValid(0x4C, 0xC1));
        EXPECT_FALSE(ids.CommandValid(0x4C, 0xC2));
    }
    // A new manager finds the stored identifiers.
    CCodeMark again;
    CCustomIdMgr ids(path.c_str(), link, 22, 0, &again);
    BYTE id[8];
    DWORD length = 0;
    EXPECT_EQ(ids.GetCustomId('C', id, 8, &length), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "ABCD");
    EXPECT_EQ(ids.GetCustomId('N', id, 8, &length), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "xy");
    // Both managers share this recorder, so setting, reading and loading identifiers sent nothing
    // to the scanner.
    EXPECT_TRUE(link.packets.empty());
}

// The 17 code marks reach the scanner in four packets of 5, 5, 5 and 2.
TEST_F(CustomIds, CodeMarksReachTheScannerInFourPackets) {
    setLine(kPortKey, 9600, 7, 2, 2);
    tvr::sim::K7PScanner sim(*device_, {{38400, 8, 0, 1}, tvr::sim::K7PMode::Normal, "K7P"});
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    ASSERT_EQ(link.OpenAndConfigure(false), 0u);
    // The opening exchange must be over, with its three acknowledgements, before the code marks
    // are sent.
    ASSERT_TRUE(sim.waitFor([](const auto& n) { return n.endMaprola == 1 && n.acks == 3; }, 5s))
        << sim.counters().probes << " " << sim.counters().acks << " " << sim.counters().slaveRequests << " "
        << sim.counters().endMaprola << " " << sim.counters().missingAcks;
    CCodeMark marks;
    const std::u16string path = storePath();
    CCustomIdMgr ids(path.c_str(), link, 22, 0, &marks);
    EXPECT_EQ(ids.SendCustomSymIds(), 0u);
    // The send returning does not mean the scanner has read everything, so the test waits for the
    // fourth packet before it takes its copies.
    ASSERT_TRUE(sim.waitFor([](const auto& n) { return n.packets == 4; }, 5s));
    const auto packets = sim.packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].size(), 5u);
    EXPECT_EQ(packets[1].size(), 5u);
    EXPECT_EQ(packets[2].size(), 5u);
    EXPECT_EQ(packets[3].size(), 2u);
    EXPECT_EQ(sim.counters().badPackets, 0u);
    const auto transcript = sim.transcript();
    // The transcript runs across packet borders, one command for each table row in table order.
    ASSERT_EQ(transcript.size(), kCustomIdRows);
    for (std::size_t i = 0; i < kCustomIdRows; ++i) {
        const CustomIdRow& row = kCustomIdTable[i];
        // A command is the row's three prefix bytes and the mark less 32: 'Q' is 81 and goes out
        // as 49.
        EXPECT_EQ(transcript[i], (tvr::sim::K7PCommand{row.prefix[0], row.prefix[1], row.prefix[2],
                                                       BYTE(row.codeMark - 32)}))
            << "row " << i;
    }
    // The settings model holds each symbology's mark.
    EXPECT_EQ(sim.settings().at({0x45, 0x59, 0x19}), (std::vector<std::uint8_t>{'Q' - 32}));
}

}  // namespace
}  // namespace k7p::test
