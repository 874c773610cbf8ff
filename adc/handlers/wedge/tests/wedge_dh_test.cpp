// TapWedgeDH in the test process and under dhharness: bursts of bytes from
// the far end of the port (a simulated serial device, or a socat pair)
// become labels between the ambles; Write by type; the trigger off and on
// closes and reopens the port; a disable wakes a waiting Read; settings
// survive a new handler; names that do not fit are refused.
#include "WedgeDh.h"

#include "AdcDataPacket.h"

#include "k7p_fixture.h"
#include "tool_run.h"
#include "tvr/sim/scm.h"
#include "tvr/sim/serial_device.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/device.h"
#include "tvr/platform/module.h"
#include "tvr/platform/process.h"
#include "tvr/platform/testing/peer_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace wedge::test {
namespace {

using namespace std::chrono_literals;
using namespace devicelib::packet;
using devicelib::readLe32;
using devicelib::writeLe32;
using k7p::test::kDeviceKey;
using k7p::test::kPortKey;
using Bytes = std::vector<BYTE>;

// Drives the wedge handler through its COM interface against a far end the test controls. The
// fixture registers the DLL and activates the SCM driver, then start() creates a handler on COM5,
// which is either a simulated device published as port 5 or a pseudo-terminal named in TVR_COM5.
// Reads block, so they run on a second thread, and this bound turns a hang into a failure. A
// packet is a 96-byte header followed by preamble, data and postamble, which is where the offsets
// in the checks come from.
constexpr auto kBound = 10s;

// A socat pair of pseudo-terminals: one end for the port, one for the test.
class SocatPair {
public:
    // With -d -d socat prints the names of its terminals to stderr, hence the redirect. The exec
    // replaces the shell, so that kill() reaches socat itself. Raw mode without echo passes bytes
    // unchanged and keeps them from coming back to the sender.
    SocatPair() : socat_("/bin/sh", {"-c", "exec socat -d -d pty,raw,echo=0 pty,raw,echo=0 2>&1"}) {
        for (int i = 0; i < 2; ++i) {
            const std::string line = socat_.line(5000);
            const auto at = line.find("PTY is ");
            // "PTY is " has seven characters, so the path starts at + 7. A line without it leaves
            // that end empty, and ready() then reports false.
            if (at != std::string::npos) ends_[i] = line.substr(at + 7);
        }
        while (!ends_[1].empty() && (ends_[1].back() == '\n' || ends_[1].back() == '\r')) ends_[1].pop_back();
        while (!ends_[0].empty() && (ends_[0].back() == '\n' || ends_[0].back() == '\r')) ends_[0].pop_back();
    }
    ~SocatPair() { socat_.kill(); }
    bool ready() const { return !ends_[0].empty() && !ends_[1].empty(); }
    const std::string& port() const { return ends_[0]; }
    const std::string& far() const { return ends_[1]; }

private:
    tvr::plat::testing::PeerProcess socat_;
    std::string ends_[2];
};

// socat is an outside peer: without it the test fails under CI, else skips.
bool haveSocat() {
    if (RunCommand("command -v socat").exitCode == 0) return true;
    EXPECT_EQ(std::getenv("CI"), nullptr) << "socat is missing";
    return false;
}

class WedgeFixture : public k7p::test::K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        // The library is loaded only to call its registration entry; after that create() finds the
        // class through COM, so the module can be freed again.
        HMODULE module = LoadLibraryW(u"TapWedgeDH.dll");
        ASSERT_NE(module, nullptr);
        auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(module);
        ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
        activation_ = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
        ASSERT_NE(activation_, nullptr) << GetLastError();
    }
    void TearDown() override {
        // The handler goes first, while the driver it may still use is active.
        release();
        if (activation_ != nullptr) DeactivateDevice(activation_);
        // A device host left running would carry its state into the next test, so it is killed and
        // waited for.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        ::unsetenv("TVR_COM5");
        K7PFixture::TearDown();
    }

    // Checks that the ProgID leads to the expected class before creating it. The caller owns the
    // one reference returned, or gets null if creation failed.
    IADCDevice* create() {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(kWedgeProgId, &clsid), S_OK);
        EXPECT_TRUE(IsEqualGUID(clsid, CLSID_WedgeDh));
        IADCDevice* device = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                                   reinterpret_cast<void**>(&device)),
                  S_OK);
        return device;
    }
    void start() {
        device_ = create();
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(device_->Initialize(5, 9, u"COM5:", kDeviceKey, kPortKey), S_OK);
    }
    void release() {
        if (device_ != nullptr) device_->Release();
        device_ = nullptr;
    }
    HRESULT enable(DWORD on) {
        BYTE v[4];
        writeLe32(v, on);
        // The attribute value travels as four little-endian bytes.
        return device_->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, v);
    }
    struct Answer {
        HRESULT hr;
        DWORD bytes;
        Bytes response;
    };
    // A request is the type and the data length, each four bytes little-endian, then the data. For
    // kwal({0x00, 0x41}) that is 04 00 00 00, 02 00 00 00, 00 41.
    Answer write(DWORD type, const Bytes& data) {
        Bytes request(8 + data.size());
        writeLe32(request.data(), type);
        writeLe32(request.data() + 4, DWORD(data.size()));
        std::copy(data.begin(), data.end(), request.begin() + 8);
        // Filled with 0xEE so that bytes the handler counted but did not write stand out from
        // zeros.
        Bytes response(12 + 256, 0xEE);
        DWORD bytes = 0;
        const HRESULT hr = device_->Write(0x41, 0, request.data(), DWORD(request.size()), response.data(),
                                          DWORD(response.size()), &bytes);
        // The response is clamped to its buffer while the returned count stays raw, so a count
        // that is too large fails a check and does not read out of bounds.
        response.resize(std::min<std::size_t>(bytes, response.size()));
        return {hr, bytes, response};
    }
    // Type 4 carries a KWAL message. Its second byte chooses read (0x40) or write (0x41), and the
    // records start at the third.
    HRESULT kwal(const Bytes& message) { return write(4, message).hr; }

    struct Label {
        HRESULT hr;
        DWORD bytes;
        Bytes packet;
    };
    // Read on another thread, bounded.
    std::future<Label> readAsync() {
        // A future from std::async waits for its thread when destroyed, so a test has to end its
        // read by data or by a disable. The thread uses device_, which must therefore not be
        // released before the read returns.
        return std::async(std::launch::async, [this] {
            Label l{};
            l.packet.assign(1024, 0);
            WORD seq = 7;
            DWORD client = 7, dataClass = 0;
            l.hr = device_->Read(&seq, &client, &dataClass, l.packet.data(), DWORD(l.packet.size()), &l.bytes);
            l.packet.resize(std::min<std::size_t>(l.bytes, l.packet.size()));
            return l;
        });
    }

    HANDLE activation_ = nullptr;
    IADCDevice* device_ = nullptr;
};

TEST_F(WedgeFixture, ABurstBecomesOneLabelBetweenTheAmbles) {
    if (!haveSocat()) GTEST_SKIP() << "socat is not installed";
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    ::setenv("TVR_COM5", pair.port().c_str(), 1);
    start();
    // After 00 41 come two records: 60 C0 with length 00 01 and '<' for the preamble, then 60 C1
    // with length 00 01 and '>' for the postamble.
    ASSERT_EQ(kwal({0x00, 0x41, 0x60, 0xC0, 0x00, 0x01, '<', 0x60, 0xC1, 0x00, 0x01, '>'}), S_OK);
    ASSERT_EQ(enable(1), S_OK);
    auto label = readAsync();
    // Gives the reader time to be waiting in the port before the bytes arrive, since opening the
    // port purges whatever came earlier.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(RunCommand("printf 12345 > " + pair.far()).exitCode, 0);
    ASSERT_EQ(label.wait_for(kBound), std::future_status::ready);
    const Label l = label.get();
    ASSERT_EQ(l.hr, S_OK);
    // 96 bytes of header, then 1 of preamble, 5 of data and 1 of postamble.
    ASSERT_EQ(l.bytes, 96u + 7u);
    EXPECT_EQ(Bytes(l.packet.begin() + 96, l.packet.end()), (Bytes{0x3C, 0x31, 0x32, 0x33, 0x34, 0x35, 0x3E}));
    const BYTE* p = l.packet.data();
    EXPECT_EQ(readLe32(p + kPreambleLength), 1u);
    EXPECT_EQ(readLe32(p + kPostambleLength), 1u);
    EXPECT_EQ(readLe32(p + kDataLength), 5u);
    EXPECT_EQ(readLe32(p + kSymbology), 32u);
    EXPECT_EQ(readLe32(p + kDataClass), 0x80000000u);
    EXPECT_EQ(devicelib::checkAdcPacket(l.packet, l.bytes), nullptr);
    EXPECT_EQ(enable(0), S_OK);
}

TEST_F(WedgeFixture, WriteAnswersByType) {
    tvr::sim::SerialDevice far;
    far.publishAs(5);
    start();
    struct Case {
        DWORD type;
        Bytes data;
        HRESULT hr;
        DWORD bytes;
        DWORD responseType, length, status;
    };
    // Unknown types succeed as calls and carry their error only in the status word at offset 8,
    // while unimplemented ones return it both ways. The last row is a KWAL message that is neither
    // read nor write: ProcessRequest gives no bytes and status 0, so only the 12-byte header comes
    // back with length 0.
    const Case cases[] = {
        {9, {}, S_OK, 12, 3, 4, 0xC164000F},
        {99, {1, 2}, S_OK, 12, 3, 4, 0xC164000F},
        {2, {}, E_NOTIMPL, 12, 3, 4, DWORD(E_NOTIMPL)},
        {12, {}, E_NOTIMPL, 12, 3, 4, DWORD(E_NOTIMPL)},
        {4, {0x00, 0x42}, S_OK, 12, 11, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Answer a = write(c.type, c.data);
        EXPECT_EQ(a.hr, c.hr);
        ASSERT_EQ(a.bytes, c.bytes);
        EXPECT_EQ(readLe32(a.response.data()), c.responseType);
        EXPECT_EQ(readLe32(a.response.data() + 4), c.length);
        EXPECT_EQ(readLe32(a.response.data() + 8), c.status);
    }
    const Answer trigger = write(14, {});
    EXPECT_EQ(trigger.hr, S_OK);
    ASSERT_EQ(trigger.bytes, 16u);
    EXPECT_EQ(readLe32(trigger.response.data()), 15u);
    // The value after the 12-byte header is 1: a handler that was given no trigger setting reports
    // the trigger as on.
    EXPECT_EQ(readLe32(trigger.response.data() + 12), 1u);
    // Preset to a value no open is expected to return, so an untouched output shows. The second
    // open must get a new number, not the first one again.
    DWORD handle = 0xFFFFFFFF;
    EXPECT_EQ(device_->Open(1, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 1u);
    handle = 0xFFFFFFFF;
    EXPECT_EQ(device_->Open(1, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 2u);
    BYTE value[4] = {};
    DWORD got = 0;
    EXPECT_EQ(device_->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 4, &got), S_OK);
    EXPECT_EQ(got, 4u);
    // Nothing in this test has enabled the device, so the attribute still reads 0.
    EXPECT_EQ(readLe32(value), 0u);
}

TEST_F(WedgeFixture, TriggerOffAndOnClosesAndReopensThePort) {
    tvr::sim::SerialDevice far;
    far.publishAs(5);
    start();
    ASSERT_EQ(enable(1), S_OK);
    // DTR must be low, since WedgeSerialPort::Open clears it as the last step of its setup.
    ASSERT_TRUE(far.waitForPort([](const auto& s) { return s.connected && s.opens == 1 && !s.dtr; }, kBound));
    // Started before the trigger goes off, so this one read has to live through the close and the
    // reopen and still return the label.
    auto label = readAsync();
    Bytes off(4, 0);
    EXPECT_EQ(write(13, off).bytes, 12u);
    EXPECT_TRUE(far.waitForPort([](const auto& s) { return !s.connected; }, kBound));
    // The reader waits while the trigger is off; bytes then are not read.
    EXPECT_EQ(label.wait_for(200ms), std::future_status::timeout);
    Bytes on = {1, 0, 0, 0};
    EXPECT_EQ(write(13, on).bytes, 12u);
    // Two opens show that the port was really closed and opened again. The bytes are sent only
    // after that, because the purge in Open would discard earlier ones.
    EXPECT_TRUE(far.waitForPort([](const auto& s) { return s.connected && s.opens == 2; }, kBound));
    far.send("ABC");
    ASSERT_EQ(label.wait_for(kBound), std::future_status::ready);
    const Label l = label.get();
    EXPECT_EQ(l.hr, S_OK);
    // No ambles were set here, so the data follows the header directly.
    EXPECT_EQ(std::string(l.packet.begin() + 96, l.packet.end()), "ABC");
    // The setting is kept for the next handler.
    EXPECT_EQ(enable(0), S_OK);
}

TEST_F(WedgeFixture, DisableWakesAWaitingRead) {
    tvr::sim::SerialDevice far;
    far.publishAs(5);
    struct Case {
        const char* name;
        Bytes trigger;  // scanner enable before the device enable
    };
    // A reader can be blocked in two places: in ReadFile, where closing the port ends it, or on
    // the read event while the trigger is off. Each case writes its own trigger value, so neither
    // depends on what the other left stored.
    const Case cases[] = {
        {"reading the port", {0x00, 0x41, 0x70, 0x41, 0x01}},
        {"waiting with the trigger off", {0x00, 0x41, 0x70, 0x41, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_EQ(kwal(c.trigger), S_OK);
        ASSERT_EQ(enable(1), S_OK);
        auto label = readAsync();
        // Shows that the read is really blocked; otherwise the disable below would prove nothing.
        EXPECT_EQ(label.wait_for(200ms), std::future_status::timeout);
        EXPECT_EQ(enable(0), S_OK);
        ASSERT_EQ(label.wait_for(kBound), std::future_status::ready);
        const Label l = label.get();
        // A read that was woken reports no data, yet still returns the 96-byte header.
        EXPECT_EQ(l.hr, kStatusNoData);
        EXPECT_EQ(l.bytes, 96u);
        // The next round's start() overwrites device_, so this reference has to be dropped first.
        release();
    }
}

// Bursts are told apart by silence: the port's 100 ms interval timeout ends the first read, and
// the pause before the second burst is longer than that.
TEST_F(WedgeFixture, TwoBurstsAreTwoLabels) {
    tvr::sim::SerialDevice far;
    far.publishAs(5);
    start();
    ASSERT_EQ(enable(1), S_OK);
    ASSERT_TRUE(far.waitForPort([](const auto& s) { return s.connected; }, kBound));
    auto first = readAsync();
    std::this_thread::sleep_for(50ms);
    far.send("one");
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    const Label one = first.get();
    EXPECT_EQ(std::string(one.packet.begin() + 96, one.packet.end()), "one");
    std::this_thread::sleep_for(150ms);  // a second burst well after the first
    auto second = readAsync();
    far.send("two");
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    const Label l = second.get();
    EXPECT_EQ(std::string(l.packet.begin() + 96, l.packet.end()), "two");
    EXPECT_EQ(enable(0), S_OK);
}

TEST_F(WedgeFixture, NamesThatDoNotFitAreRefused) {
    device_ = create();
    ASSERT_NE(device_, nullptr);
    // One name at a time is too long or null while the others are good, so a refusal can only come
    // from that one. It has to happen in Initialize, because the serial port itself would just
    // shorten a long name.
    const std::u16string longName(101, u'K');
    EXPECT_EQ(device_->Initialize(5, 9, longName.c_str(), kDeviceKey, kPortKey), E_INVALIDARG);
    EXPECT_EQ(device_->Initialize(5, 9, u"COM5:", longName.c_str(), kPortKey), E_INVALIDARG);
    EXPECT_EQ(device_->Initialize(5, 9, u"COM5:", kDeviceKey, longName.c_str()), E_INVALIDARG);
    EXPECT_EQ(device_->Initialize(5, 9, nullptr, kDeviceKey, kPortKey), E_INVALIDARG);
}

// The handler as the broker drives it, through dhharness and a socat pair;
// the preamble a KWAL write set is found by the next run.
class WedgeHarness : public WedgeFixture {
protected:
    // Gives the part of the command line both runs share; callers append the actions to perform.
    static std::string harness() {
        return std::string(DHHARNESS_PROGRAM) + " --progid Travenor.TapWedgeDh --port 5 --type 9 --comm COM5: "
                                                "--device K7P";
    }
};

TEST_F(WedgeHarness, LabelsAndSettingsThroughTheHarness) {
    if (!haveSocat()) GTEST_SKIP() << "socat is not installed";
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    // The hex holds the same two amble records as the burst test, without the two leading message
    // bytes. TVR_COM5 is given to the child alone, not set in this process.
    tvr::plat::testing::PeerProcess run(
        "/bin/sh", {"-c", harness() + " kwal-write 60C000013C60C100013E packets 1 2>&1"}, {"TVR_COM5=" + pair.port()});
    ASSERT_TRUE(run.started());
    std::string out;
    // Reads at most four lines, each with its own time limit, and stops once the write is
    // reported. Sending before the harness has opened the port would lose the bytes.
    for (int i = 0; i < 4 && out.find("write 4:") == std::string::npos; ++i) out += run.line(5000);
    ASSERT_NE(out.find("enable 1: 0x00000000"), std::string::npos) << out;
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(RunCommand("printf 12345 > " + pair.far()).exitCode, 0);
    out += run.readAll(20000);
    EXPECT_EQ(run.wait(), 0) << out;
    // The 103 bytes are the 96 of the header plus the seven of "<12345>".
    EXPECT_NE(out.find("packet 1: bytes=103 symbology=32 type=1 class=0x80000000 id=\"\" data=\"12345\" "
                       "body=\"<12345>\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("read ended 0xC1640031"), std::string::npos) << out;

    // A new process has nothing in memory from the first run, so ambles it reports must have been
    // stored.
    const ToolRun again = RunCommand("TVR_COM5=" + pair.port() + " " + harness() + " kwal-read 60C060C1 2>&1");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("status=0x00000000 data="), std::string::npos) << again.out;
    // 50 is the reply type of HandleSetupRead, followed by 60 C0 00 01 3C and 60 C1 00 01 3E. The
    // sequence byte before it is left out of the search.
    EXPECT_NE(again.out.find("5060C000013C60C100013E"),
              std::string::npos)
        << again.out;
}

}  // namespace
}  // namespace wedge::test
