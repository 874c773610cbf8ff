// The serial link against the simulated scanner on a pseudo-terminal:
// autobaud over the configured setting and the fallbacks, the slave-mode
// exchange, the line left behind as the far end sees it, the wait-for-data
// read time-out, a port that cannot be opened and a far end that goes away.
#include "K7PCmdSet.h"
#include "K7PProtocol.h"

#include "k7p_fixture.h"
#include "tool_run.h"
#include "tvr/sim/k7p_scanner.h"
#include "tvr/sim/serial_device.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/serial_sim_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace k7p::test {
namespace {

using namespace std::chrono_literals;
using tvr::sim::K7PLine;
using tvr::sim::K7PMode;
using tvr::sim::K7PScanner;
using tvr::sim::SerialDevice;
using tvr::sim::SerialPortState;
using tvr::evtlog::test::le32;

constexpr auto kBound = 5s;

class Link : public K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        device_.emplace();
        device_->publishAs(4);
    }
    void TearDown() override {
        scanner_.reset();
        device_.reset();
        K7PFixture::TearDown();
    }
    K7PScanner& scanner(K7PLine native, K7PMode mode = K7PMode::Normal) {
        scanner_.emplace(*device_, tvr::sim::K7PConfig{native, mode, "K7P-SIM 1.00"});
        return *scanner_;
    }
    std::optional<SerialDevice> device_;
    std::optional<K7PScanner> scanner_;
};

struct AutobaudCase {
    const char* name;
    std::optional<K7PLine> scanner;  // none: nothing answers
    K7PMode mode;
    DWORD probes;
    DWORD status;
    const char* version;
    const char* error;
};

class Autobaud : public Link, public ::testing::WithParamInterface<AutobaudCase> {};

// The device key holds the defaults (38400 baud, 8 data bits, no parity,
// stop code 1); the port key the line the handler wants afterwards.
TEST_P(Autobaud, FindsTheScannerWhereItAnswers) {
    const AutobaudCase& c = GetParam();
    setLine(kPortKey, 9600, 7, 2, 2);
    K7PScanner& sim = scanner(c.scanner.value_or(K7PLine{38400, 8, 0, 1}),
                              c.scanner ? c.mode : K7PMode::Silent);
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    EXPECT_EQ(link.OpenAndConfigure(false), c.status);
    EXPECT_EQ(link.probesTried(), c.probes);
    EXPECT_TRUE(sim.waitFor([&](const auto& n) { return n.probes == c.probes; }, kBound));
    EXPECT_EQ(text(kPortKey, u"Version"), c.version);
    EXPECT_EQ(text(kPortKey, u"Error"), c.error);
    const auto n = sim.counters();
    if (c.status == 0) {
        EXPECT_FALSE(link.needsOpen());
        EXPECT_EQ(n.probesAnswered, 1u);
        if (c.mode == K7PMode::Normal) {
            // Probe answer, slave mode and end Maprola, each acknowledged.
            EXPECT_TRUE(sim.waitFor([](const auto& k) { return k.acks == 3; }, kBound))
                << "acks " << sim.counters().acks << " missing " << sim.counters().missingAcks << " garbled "
                << sim.counters().garbledBytes;
            EXPECT_EQ(sim.counters().slaveRequests, 1u);
            EXPECT_EQ(sim.counters().endMaprola, 1u);
            EXPECT_EQ(sim.state(), tvr::sim::K7PState::Online);
            EXPECT_EQ(sim.probeLines().back(), *c.scanner);
        }
        // What the final SetLine left, as the far end was told.
        EXPECT_TRUE(device_->waitForPort(
            [](const SerialPortState& s) {
                return s.baudRate == 9600 && s.dataBits == 7 && s.parity == 2 && s.stopBits == 2 && !s.dtr;
            },
            kBound));
    } else {
        EXPECT_TRUE(link.needsOpen());
        EXPECT_EQ(n.probesAnswered, 0u);
        EXPECT_TRUE(loggedText("K7PDH::Autobaud detect failed."));
    }
}

const AutobaudCase kAutobaudCases[] = {
    {"ConfiguredSetting", K7PLine{38400, 8, 0, 1}, K7PMode::Normal, 1, 0, "K7P-SIM 1.00", ""},
    {"EleventhFallback", K7PLine{57600, 7, 2, 0}, K7PMode::Normal, 12, 0, "K7P-SIM 1.00", ""},
    {"FirstFallback", K7PLine{9600, 8, 0, 2}, K7PMode::Normal, 2, 0, "K7P-SIM 1.00", ""},
    {"NoScanner", std::nullopt, K7PMode::Silent, 17, kStatusAutobaud, "Unknown", "Scanner Communication Failure"},
    {"GarbageAnswer", K7PLine{38400, 8, 0, 1}, K7PMode::Garbage, 1, 0, "\xC3\xBF\x13", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, Autobaud, ::testing::ValuesIn(kAutobaudCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Line noise before and during the probes. After each case the link is on
// line with the scanner and loses no later packet in either direction.
class NoisyLine : public Link {
protected:
    // A label the scanner sends arrives whole in one read, and a command
    // packet the link sends reaches the scanner with a valid check.
    void expectLaterPacketsWhole(CK7PProtocol& link, K7PScanner& sim) {
        ASSERT_TRUE(sim.waitFor([](const auto& n) { return n.endMaprola >= 1 && n.acks >= 3; }, kBound));
        // The scanner sends on the line the port was last set to as the
        // device saw it: wait until the link's final line has reached it.
        ASSERT_TRUE(device_->waitForPort(
            [](const SerialPortState& s) {
                return s.baudRate == 9600 && s.dataBits == 7 && s.parity == 2 && s.stopBits == 2;
            },
            kBound));
        ASSERT_TRUE(sim.sendLabel({"", "", "LATER-123", ""}));
        BYTE buffer[64];
        DWORD n = 0;
        link.ReadPacket(buffer, sizeof buffer, &n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "LATER-123");
        const unsigned before = sim.counters().packets;
        CK7PCmdSet set(link, 22, 0);
        const BYTE command[] = {0x45, 0x49, 0x00};
        ASSERT_EQ(set.AddAndProcess({command, 3}), 1u);
        set.Send();
        EXPECT_TRUE(sim.waitFor([&](const auto& k) { return k.packets == before + 1; }, kBound));
        EXPECT_EQ(sim.counters().badPackets, 0u);
        ASSERT_FALSE(sim.packets().empty());
        EXPECT_EQ(sim.packets().back(), (std::vector<tvr::sim::K7PCommand>{{0x45, 0x49, 0x00}}));
    }
};

// Noise queued on the line before the probe (every byte value, frame
// bytes, acknowledgements and zeros among them) is purged with the receive
// queue: the scanner is found at the first probe with its own answer.
TEST_F(NoisyLine, NoiseBeforeTheProbeIsPurged) {
    setLine(kPortKey, 9600, 7, 2, 2);
    K7PScanner& sim = scanner(K7PLine{38400, 8, 0, 1});
    std::vector<std::uint8_t> noise;
    for (int round = 0; round < 4; ++round)
        for (int b = 255; b >= 0; --b) noise.push_back(std::uint8_t(b));
    // The pseudo-terminal hands written bytes to its line discipline later,
    // on a kernel worker: the test waits until the whole noise is queued on
    // the port, so that none of it can arrive after the link's purge. The
    // line is raw while it waits (in canonical mode erase and line-end bytes
    // among the noise would edit the queue).
    const int tty = ::open(device_->ttyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(tty, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(tty, TCSANOW, &raw), 0);
    ASSERT_TRUE(device_->send(noise));
    int queued = 0;
    for (int waited = 0; waited < 5000 && queued < static_cast<int>(noise.size()); waited += 5) {
        if (::ioctl(tty, TIOCINQ, &queued) != 0) queued = 0;
        if (queued < static_cast<int>(noise.size())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(tty);
    ASSERT_EQ(queued, static_cast<int>(noise.size()));
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    EXPECT_EQ(link.OpenAndConfigure(false), 0u);
    EXPECT_EQ(link.probesTried(), 1u);
    EXPECT_EQ(text(kPortKey, u"Version"), "K7P-SIM 1.00");
    EXPECT_EQ(text(kPortKey, u"Error"), "");
    expectLaterPacketsWhole(link, sim);
}

// Noise that arrives while a probe waits for its answer is taken as the
// answer: the link judges only that bytes came, so detection ends there
// with the noise as the version text. The link, closed and opened again on
// a quiet line, finds the scanner and loses nothing after.
TEST_F(NoisyLine, NoiseDuringTheProbesEndsDetectionAndTheLinkRecovers) {
    setLine(kPortKey, 9600, 7, 2, 2);
    K7PScanner& sim = scanner(K7PLine{38400, 8, 0, 1}, K7PMode::Silent);
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    std::atomic<bool> quiet{false};
    std::thread noisy([&] {
        while (!quiet) {
            device_->send("~#!~#!~#!");
            std::this_thread::sleep_for(20ms);
        }
    });
    const DWORD status = link.OpenAndConfigure(false);
    quiet = true;
    noisy.join();
    EXPECT_EQ(status, 0u);
    EXPECT_LE(link.probesTried(), 17u);
    const std::string version = text(kPortKey, u"Version");
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_not_of("~#!"), std::string::npos) << version;
    EXPECT_EQ(sim.counters().probesAnswered, 0u);

    link.ClosePort(false);
    EXPECT_TRUE(link.needsOpen());
    sim.setMode(K7PMode::Normal);
    EXPECT_EQ(link.OpenAndConfigure(false), 0u);
    EXPECT_EQ(link.probesTried(), 1u);
    EXPECT_EQ(text(kPortKey, u"Version"), "K7P-SIM 1.00");
    EXPECT_EQ(sim.counters().probesAnswered, 1u);
    expectLaterPacketsWhole(link, sim);
}

TEST_F(Link, APortThatCannotBeOpenedIsReported) {
    CK7PProtocol link(u"COM9:", kDeviceKey, kPortKey);
    EXPECT_EQ(link.OpenAndConfigure(false), kStatusOpen);
    EXPECT_TRUE(link.needsOpen());
    EXPECT_EQ(text(kPortKey, u"Error"), "Open COM9: error: 0x00000037");  // ERROR_DEV_NOT_EXIST
    EXPECT_TRUE(loggedCode(kStatusOpen));
}

TEST_F(Link, SetLineReachesTheFarEndAndTheTty) {
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    ASSERT_EQ(link.OpenAndConfigure(true), 0u);
    struct Case {
        DWORD baud, data, parity, stop, rts;
        const char* sttyWords;  // words `stty -a` shows for the line a pseudo-terminal keeps
    };
    const Case cases[] = {
        {9600, 7, 2, 2, 0, "speed 9600 baud"},
        {57600, 8, 0, 0, 2, "speed 57600 baud"},
        {128000, 8, 1, 1, 0, ""},
        {256000, 7, 4, 2, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(link.SetLine(c.baud, c.data, c.parity, c.stop, c.rts), 0u);
        EXPECT_TRUE(device_->waitForPort(
            [&](const SerialPortState& s) {
                return s.baudRate == c.baud && s.dataBits == c.data && s.parity == c.parity && s.stopBits == c.stop &&
                       ((s.flow >> tvr::plat::serialsim::kFlowRtsControlShift) & 3) == c.rts;
            },
            kBound));
        DCB dcb{};
        ASSERT_TRUE(GetCommState(link.handle(), &dcb));
        EXPECT_EQ(dcb.XonLim, 1);
        EXPECT_EQ(dcb.XoffLim, 10);
        EXPECT_EQ(dcb.ErrorChar, 'X');
        EXPECT_EQ(dcb.EvtChar, 3);
        EXPECT_EQ(dcb.fParity, c.parity != 0 ? 1u : 0u);
        if (*c.sttyWords != 0) {
            const ToolRun r = RunCommand("stty -a -F " + device_->ttyPath());
            EXPECT_NE(r.out.find(c.sttyWords), std::string::npos) << r.out;
        }
    }
    // A refused state: the status and nothing changed.
    EXPECT_EQ(link.SetLine(9600, 9, 0, 0, 0), kStatusSetLine);
    EXPECT_TRUE(loggedCode(kStatusSetLine));
}

// Wait-for-data reads end 100 ms after the last byte: bursts further apart
// are separate reads, closer ones one read.
TEST_F(Link, AReadEndsAfterTheGapBehindABurst) {
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    ASSERT_EQ(link.OpenAndConfigure(true), 0u);
    struct Case {
        std::chrono::milliseconds apart;
        std::vector<std::string> reads;
    };
    const Case cases[] = {{150ms, {"12345", "67890"}}, {50ms, {"1234567890"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apart.count());
        std::thread far([&] {
            std::this_thread::sleep_for(30ms);
            device_->send("12345");
            std::this_thread::sleep_for(c.apart);
            device_->send("67890");
        });
        // Reads until all ten bytes are in, so that a wrong split fails
        // rather than waits.
        std::vector<std::string> reads;
        std::size_t total = 0;
        while (total < 10) {
            BYTE buffer[64];
            DWORD n = 0;
            link.ReadPacket(buffer, sizeof buffer, &n);
            ASSERT_GT(n, 0u);
            reads.emplace_back(reinterpret_cast<char*>(buffer), n);
            total += n;
        }
        far.join();
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_F(Link, AFarEndThatGoesAwayGivesStatusesNotHangs) {
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    ASSERT_EQ(link.OpenAndConfigure(true), 0u);
    link.SetReadTimeout(200);
    device_.reset();
    BYTE buffer[16];
    DWORD n = 99;
    const DWORD readCode = tvr::plat::callGuarded([&] { link.ReadPacket(buffer, sizeof buffer, &n); },
                                                  [](const tvr::plat::StructuredException&) {});
    EXPECT_TRUE(readCode == 0 || readCode == kStatusRead) << std::hex << readCode;
    EXPECT_EQ(n, 0u);
    const BYTE probe[15] = {};
    const DWORD writeCode = tvr::plat::callGuarded([&] { link.WritePacket(probe, sizeof probe); },
                                                   [](const tvr::plat::StructuredException&) {});
    EXPECT_TRUE(writeCode == kStatusWrite || writeCode == kStatusWriteTimeout) << std::hex << writeCode;
    link.ClosePort(false);
    EXPECT_TRUE(link.needsOpen());
    EXPECT_EQ(text(kPortKey, u"Version"), "Unknown");
}

// The packet trace: the counts, then the last 32 bytes as eight words.
TEST_F(Link, WritePacketTracesTheLast32Bytes) {
    CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
    ASSERT_EQ(link.OpenAndConfigure(true), 0u);
    std::vector<BYTE> packet(40);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = BYTE(i);
    for (std::size_t size : {std::size_t{40}, std::size_t{3}}) {
        SCOPED_TRACE(size);
        link.WritePacket(packet.data(), DWORD(size));
        EXPECT_EQ(device_->receive(size, kBound).size(), size);
        std::vector<DWORD> words;
        bool counts = false;
        for (const auto& r : logged()) {
            if (code(r) == 0x414C0026) counts = le32(r.payload + 12) == size && le32(r.payload + 16) == size;
            if (code(r) == 0x414C0027) words.insert(words.end(), {le32(r.payload + 12), le32(r.payload + 16)});
        }
        EXPECT_TRUE(counts);
        ASSERT_EQ(words.size(), 8u);
        std::vector<BYTE> shown;
        for (DWORD w : words)
            for (int shift = 24; shift >= 0; shift -= 8) shown.push_back(BYTE(w >> shift));
        std::vector<BYTE> expected(32, 0);
        const std::size_t tail = std::min<std::size_t>(size, 32);
        std::copy(packet.begin() + std::ptrdiff_t(size - tail), packet.begin() + std::ptrdiff_t(size),
                  expected.end() - std::ptrdiff_t(tail));
        EXPECT_EQ(shown, expected);
    }
}

}  // namespace
}  // namespace k7p::test
