// K7PDeviceHandler in the test process with the simulated K7P scanner on
// its COM port: the enable sequence as a golden transcript and the line it
// leaves, labels with their symbology, reader commands, a second label that
// comes before the next Read, a line error, a lengthened label, the trigger
// off and on, disable waking Read, and Write by type.
#include "K7PDeviceHandler.h"
#include "K7PRequestEngine.h"

#include "AdcDataPacket.h"
#include "k7p_fixture.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/k7p_scanner.h"
#include "tvr/sim/scm.h"
#include "tvr/sim/serial_device.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/module.h"
#include "tvr/platform/process.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/testing/peer_process.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace k7pdh::test {
namespace {

using namespace std::chrono_literals;
namespace pk = devicelib::packet;
using devicelib::readLe32;
using devicelib::writeLe32;
using k7p::test::kDeviceKey;
using k7p::test::kPortKey;
using tvr::sim::K7PCommand;
using tvr::sim::K7PLabel;
using Bytes = std::vector<BYTE>;

// The longest a test waits for something that must happen. Checks that something does not happen
// use short waits of their own.
constexpr auto kBound = 20s;

// The module is needed only while it writes its registration; later creation by class id loads it
// again.
void registerModule(const char16_t* name) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(module);
}

// Puts the handler on COM4 with the simulated scanner at the far end of the line. The device is
// created by start() and not by SetUp, so that a test can first change the registry or bring up
// the scan manager.
class K7PDh : public k7p::test::K7PFixture {
protected:
    // The handler's values and the registrations must be in place before start(), and the far end
    // must be published before the scanner is attached to it.
    void SetUp() override {
        K7PFixture::SetUp();
        setDword(kHandlerKey, u"K7PMaxNumByte", 22);
        setDword(kHandlerKey, u"K7PDelay", 0);
        registerModule(u"K7PDeviceHandler.dll");
        registerModule(u"TVRComServer.dll");
        registerModule(u"TvrFakeApplyMan.dll");
        setDword(u"Software\\Travenor\\LabelBroker", u"LabelBrokerTimeout", 1);
        // A test compares the whole beep journal, so entries from earlier tests would make it
        // fail.
        tvr::sim::clearJournal("beep");
        far_.emplace();
        far_->publishAs(4);
        scanner_.emplace(*far_, tvr::sim::K7PConfig{});
    }
    // Releases the device while its scanner is still there, then takes down the scanner before the
    // serial end it was built on.
    void TearDown() override {
        if (device_ != nullptr) device_->Release();
        device_ = nullptr;
        scanner_.reset();
        far_.reset();
        K7PFixture::TearDown();
    }
    // Leaves the device initialized but still disabled. A failed assertion returns only from this
    // helper, not from the test that called it.
    void start() {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kK7PProgId, &clsid), S_OK);
        ASSERT_TRUE(IsEqualGUID(clsid, CLSID_K7PDH));
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                                   reinterpret_cast<void**>(&device_)),
                  S_OK);
        ASSERT_EQ(device_->Initialize(4, 9, u"COM4:", kDeviceKey, kPortKey), S_OK);
    }
    // The attribute value is passed as four little-endian bytes.
    HRESULT enable(DWORD on) {
        BYTE v[4];
        writeLe32(v, on);
        return device_->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, v);
    }
    struct Answer {
        HRESULT hr;
        DWORD bytes;
        Bytes response;
    };
    // Builds a request of type, data length and data, the first two as little-endian words.
    // Write(13, {1, 0, 0, 0}) thus sends 12 bytes: 13, 4 and 1.
    Answer write(DWORD type, const Bytes& data) {
        Bytes request(8 + data.size());
        writeLe32(request.data(), type);
        writeLe32(request.data() + 4, DWORD(data.size()));
        std::copy(data.begin(), data.end(), request.begin() + 8);
        // The 0xEE fill makes response bytes that the handler did not write stand out in a
        // comparison.
        Bytes response(12 + 256, 0xEE);
        DWORD bytes = 0;
        const HRESULT hr = device_->Write(0x41, 0, request.data(), DWORD(request.size()), response.data(),
                                          DWORD(response.size()), &bytes);
        // Cuts the response to the reported count, but never grows it past the buffer.
        response.resize(std::min<std::size_t>(bytes, response.size()));
        return {hr, bytes, response};
    }
    // Type 4 carries a setup message. A message that starts with 00 41 is a write, and its records
    // follow.
    HRESULT kwal(const Bytes& message) { return write(4, message).hr; }

    struct Label {
        HRESULT hr;
        DWORD bytes;
        Bytes packet;
        // A packet that holds only the header, as Read gives when it ends without a label, yields
        // an empty string.
        std::string body() const {
            return packet.size() > pk::kHeaderSize ? std::string(packet.begin() + pk::kHeaderSize, packet.end()) : "";
        }
    };
    // Read blocks until a label comes, so it runs on its own thread while the test acts as the
    // scanner. The destructor of a future from std::async waits for that thread, so a test must
    // make its Read end with a label or a disable before the future goes out of scope.
    std::future<Label> readAsync(DWORD size = 1024) {
        return std::async(std::launch::async, [this, size] {
            Label l{};
            l.packet.assign(size, 0);
            WORD seq = 7;
            DWORD client = 7, dataClass = 0;
            l.hr = device_->Read(&seq, &client, &dataClass, l.packet.data(), size, &l.bytes);
            // Read may report more than the buffer holds, because for a buffer that is too small
            // it gives the size needed.
            l.packet.resize(std::min<DWORD>(l.bytes, size));
            return l;
        });
    }
    // For a label that is already waiting or about to come; a Read that does not end in time is
    // recorded as a failure before get() waits for it.
    Label readNow(DWORD size = 1024) {
        auto f = readAsync(size);
        EXPECT_EQ(f.wait_for(kBound), std::future_status::ready);
        return f.get();
    }
    void send(const std::string& id, const std::string& data) {
        ASSERT_TRUE(scanner_->sendLabel(K7PLabel{"", id, data, "", 0ms}));
    }
    // The transcript once it holds at least n bytes of commands (bounded).
    Bytes transcriptBytes(std::size_t n) {
        // Polls because the simulator receives the commands on its own time. At the limit it
        // returns what has come so far, and it may return more than n, so callers check the size
        // themselves.
        const auto until = std::chrono::steady_clock::now() + kBound;
        Bytes b = flat(scanner_->transcript());
        while (b.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
            b = flat(scanner_->transcript());
        }
        return b;
    }
    // Drops the borders between commands, so that comparisons do not depend on how they were
    // split.
    static Bytes flat(const std::vector<K7PCommand>& commands) {
        Bytes out;
        for (const K7PCommand& c : commands) out.insert(out.end(), c.begin(), c.end());
        return out;
    }

    std::optional<tvr::sim::SerialDevice> far_;
    // Declared after far_, on which it is built, so that it would also be destroyed first.
    std::optional<tvr::sim::K7PScanner> scanner_;
    IADCDevice* device_ = nullptr;
};

// One enable with settings written while disabled: the scanner receives the
// code marks, the ambles, the identifier mode, the stored items and the
// good-read beep in this order, and the port is left at 9600 7E2.
TEST_F(K7PDh, EnableGoldenTranscript) {
    start();
    // Three records follow the 00 41 head: 40 58, 72 41 and 60 40, each with the value 2. They go
    // only to the store now and come back in the replay at enable.
    ASSERT_EQ(kwal({0x00, 0x41, 0x40, 0x58, 0x02, 0x72, 0x41, 0x02, 0x60, 0x40, 0x02}), S_OK);
    EXPECT_TRUE(scanner_->transcript().empty()) << "nothing is sent while disabled";
    ASSERT_EQ(enable(1), S_OK);
    Bytes expected;
    // Each row contributes its three prefix bytes and then the code mark in converted form, whose
    // length n can differ from row to row.
    for (const k7p::CustomIdRow& row : k7p::kCustomIdTable) {
        expected.insert(expected.end(), row.prefix, row.prefix + 3);
        BYTE c[4];
        DWORD n = 0;
        k7p::LibraryConvertCharacter(row.codeMark, c, &n);
        expected.insert(expected.end(), c, c + n);
    }
    const Bytes rest = {
        0x45, 0x53, 0x3E, 0x00,  // empty preamble
        0x45, 0x54, 0x3E, 0x00,  // empty postamble
        0x47, 0x58,              // stored identifier mode 2
        0x47, 0x58,              // the replay: identifier mode (sent at once) ...
        0x43, 0x4F, 0x45, 0x4A, 0x01,  // ... then 40 58 = 2 and 72 41 = 2 in one packet
        0x45, 0x4A, 0x01,        // good-read beep from the stored 72 41
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    const Bytes sentBytes = transcriptBytes(expected.size());
    // The sizes are compared first, so that missing or extra bytes fail here and the loop can
    // index both sides. The casts print bytes as numbers instead of characters.
    ASSERT_EQ(sentBytes.size(), expected.size());
    for (std::size_t i = 0; i < sentBytes.size(); ++i) ASSERT_EQ(int(sentBytes[i]), int(expected[i])) << "at " << i;
    EXPECT_EQ(scanner_->counters().badPackets, 0u);
    EXPECT_EQ(scanner_->state(), tvr::sim::K7PState::Online);
    // The line settings are read back from the port's registry key, where the enable has to leave
    // them.
    EXPECT_EQ(dword(kPortKey, u"Baud"), 9600u);
    EXPECT_EQ(dword(kPortKey, u"DataBits"), 7u);
    EXPECT_EQ(dword(kPortKey, u"Parity"), 2u);
    EXPECT_EQ(dword(kPortKey, u"StopBits"), 2u);
    EXPECT_EQ(dword(kPortKey, u"FlowControl"), 0u);
    BYTE value[4] = {};
    DWORD got = 0;
    EXPECT_EQ(device_->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 4, &got), S_OK);
    EXPECT_EQ(readLe32(value), 1u);
    EXPECT_EQ(enable(0), S_OK) << "no scan manager: disable returns 0";
    EXPECT_EQ(text(kPortKey, u"Version"), "Unknown");
}

TEST_F(K7PDh, LabelsReaderCommandsAndLineErrors) {
    start();
    // With 42 40 at 1 and 60 40 at 0 the identifier ]A0 is kept out of the label body but still
    // sets the symbology to 1. TriggerOffKeepsReadBlocked stores neither record and gets the
    // identifier as part of the body.
    ASSERT_EQ(kwal({0x00, 0x41, 0x42, 0x40, 0x01, 0x60, 0x40, 0x00}), S_OK);
    ASSERT_EQ(enable(1), S_OK);
    {
        auto first = readAsync();
        // Gives Read time to be waiting when the label comes, which is the path meant here.
        std::this_thread::sleep_for(50ms);
        send("]A0", "CODE39");
        ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
        const Label l = first.get();
        ASSERT_EQ(l.hr, S_OK);
        EXPECT_EQ(l.body(), "CODE39");
        EXPECT_EQ(readLe32(l.packet.data() + pk::kSymbology), 1u);
        EXPECT_EQ(devicelib::checkAdcPacket(l.packet, l.bytes), nullptr);
    }
    // A label that arrives before the next Read is delivered, not purged.
    send("]A0", "SECOND");
    // No Read is pending during this time, so the label has fully arrived before the next one
    // starts.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(readNow().body(), "SECOND");
    // A line error does not end reading.
    auto afterError = readAsync();
    std::this_thread::sleep_for(50ms);
    scanner_->lineError(CE_FRAME);
    std::this_thread::sleep_for(100ms);
    // Read must still be blocked: the line error may neither end it nor produce a label.
    EXPECT_EQ(afterError.wait_for(100ms), std::future_status::timeout);
    send("]A0", "AFTER");
    ASSERT_EQ(afterError.wait_for(kBound), std::future_status::ready);
    const Label after = afterError.get();
    EXPECT_EQ(after.hr, S_OK);
    EXPECT_EQ(after.body(), "AFTER");
    // A reader command is consumed with the configuration beep; the next
    // label is the one returned.
    auto command = readAsync();
    std::this_thread::sleep_for(50ms);
    // Has no identifier in front, and its text is a reader command. It must not come back as a
    // label, so Read is still blocked after the wait.
    send("", "$+BV1");
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(command.wait_for(100ms), std::future_status::timeout);
    send("]A0", "NEXT");
    ASSERT_EQ(command.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(command.get().body(), "NEXT");
    std::vector<std::string> journal;
    std::ifstream in(tvr::plat::deviceRoot() / "applyman-journal.txt");
    for (std::string line; std::getline(in, line);) journal.push_back(line);
    // Exactly one entry means the reader command was passed on once and that none of the ordinary
    // labels was taken for one.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].rfind("SET\t", 0), 0u);
    EXPECT_EQ(tvr::sim::readJournal("beep"), (std::vector<std::string>{"ConfigurationBeep"}));
    // Disable wakes a waiting Read.
    auto waiting = readAsync();
    // Shows that Read is really waiting before the disable; otherwise the test could pass without
    // waking anything.
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(enable(0), S_OK);
    ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
    const Label l = waiting.get();
    EXPECT_EQ(l.hr, kStatusNoLabel);
    // The 96 bytes are the packet header alone, with no label data behind it.
    EXPECT_EQ(l.bytes, 96u);
}

TEST_F(K7PDh, LengthenedLabelAsksForALargerBuffer) {
    start();
    // The last record, 42 C0, carries a length of 4 and the text WXYZ, which is put in front of
    // the label data.
    ASSERT_EQ(kwal({0x00, 0x41, 0x42, 0x40, 0x01, 0x60, 0x40, 0x01, 0x42, 0xC0, 0x00, 0x04, 'W', 'X', 'Y', 'Z'}),
              S_OK);
    ASSERT_EQ(enable(1), S_OK);
    // Room for 7 data bytes holds the six scanned characters but not the ten after WXYZ is added,
    // so the size check has to use the lengthened label.
    auto small = readAsync(96 + 7);
    std::this_thread::sleep_for(50ms);
    send("C", "123456");
    ASSERT_EQ(small.wait_for(kBound), std::future_status::ready);
    const Label l = small.get();
    EXPECT_EQ(l.hr, devicelib::kStatusBufferTooSmall);
    // The count reported with the failure is the size needed: 96 for the header and 10 for the
    // data, 106 in all.
    EXPECT_EQ(l.bytes, 96u + 10u);
    // No second label is sent. The one that did not fit must have been kept, and a buffer of
    // exactly the reported size is enough for it.
    const Label whole = readNow(96 + 10);
    EXPECT_EQ(whole.hr, S_OK);
    EXPECT_EQ(whole.body(), "WXYZ123456");
    EXPECT_EQ(readLe32(whole.packet.data() + pk::kSymbology), 1u);
    EXPECT_EQ(enable(0), S_OK);
}

// A stored scanner enable of 0: the scanner is configured, the good-read
// beep switched off and Read stays blocked until a trigger enable.
TEST_F(K7PDh, TriggerOffKeepsReadBlocked) {
    start();
    ASSERT_EQ(kwal({0x00, 0x41, 0x70, 0x41, 0x00}), S_OK);
    ASSERT_EQ(enable(1), S_OK);
    // Counts four bytes for each of 17 code marks, eight for the two empty ambles and three for
    // the beep command. This is only a lower bound for the wait; the check that follows looks at
    // the end of the transcript.
    const Bytes transcript = transcriptBytes(17 * 4 + 8 + 3);
    ASSERT_GE(transcript.size(), 3u);
    EXPECT_EQ(Bytes(transcript.end() - 3, transcript.end()), (Bytes{0x45, 0x49, 0x00}));
    const Answer q = write(14, {});
    // The answer to type 14 is the 12-byte response head and a four-byte value, which starts at
    // offset 12.
    EXPECT_EQ(q.bytes, 16u);
    EXPECT_EQ(readLe32(q.response.data() + 12), 0u);
    auto label = readAsync();
    std::this_thread::sleep_for(50ms);
    send("]A0", "IGNORED");
    EXPECT_EQ(label.wait_for(500ms), std::future_status::timeout);
    // Type 13 sets the scanner enable. The Read started while delivery was off stays the same one,
    // so it has to be released by this write and then wait for a new label.
    EXPECT_EQ(write(13, {1, 0, 0, 0}).bytes, 12u);
    std::this_thread::sleep_for(100ms);
    send("]A0", "TAKEN");
    ASSERT_EQ(label.wait_for(kBound), std::future_status::ready);
    const Label l = label.get();
    EXPECT_EQ(l.hr, S_OK);
    EXPECT_EQ(l.body(), "]A0TAKEN") << "what came while delivery was off is dropped";
    EXPECT_EQ(readLe32(write(14, {}).response.data() + 12), 1u);
    EXPECT_EQ(enable(0), S_OK);
}

// Covers what the handler answers before any enable: unsupported and unknown types, setup
// messages, the trigger query, handles from Open and the enable attribute.
TEST_F(K7PDh, WriteOpenAndQueryWithoutEnable) {
    start();
    struct Case {
        DWORD type;
        Bytes data;
        HRESULT hr;
        DWORD bytes;
        DWORD responseType, length, status;
    };
    // A failure can appear in the call result, in the status word of the response, or in both:
    // types 9 and 2 give E_NOTIMPL in both, while 12 and 99 return S_OK and fail only in the
    // status. Type 3 responses report a length of 4 but are 12 bytes long in all; type 11 counts
    // the bytes after the head, so 5 data bytes make 17.
    const Case cases[] = {
        {9, {}, E_NOTIMPL, 12, 3, 4, DWORD(E_NOTIMPL)},
        {2, {}, E_NOTIMPL, 12, 3, 4, DWORD(E_NOTIMPL)},
        {99, {1, 2}, S_OK, 12, 3, 4, 0xC14C0010},
        {12, {}, S_OK, 12, 3, 4, DWORD(E_NOTIMPL)},
        {4, {0x00, 0x42}, static_cast<HRESULT>(0xC14C0031), 12, 11, 0, 0xC14C0031},
        {4, {0x00, 0x40, 0x70, 0x41}, S_OK, 12 + 5, 11, 5, 0},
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
    // With nothing stored the scanner enable reads as 1, so delivery is on by default.
    EXPECT_EQ(readLe32(trigger.response.data() + 12), 1u);
    // A handle passed in as FFFFFFFF is replaced by the next free number, here 1 and then 2. Any
    // other value, such as the 9 below, is left as the caller set it.
    DWORD handle = 0xFFFFFFFF;
    EXPECT_EQ(device_->Open(1, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 1u);
    handle = 0xFFFFFFFF;
    EXPECT_EQ(device_->Open(1, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 2u);
    handle = 9;
    EXPECT_EQ(device_->Open(1, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 9u);
    BYTE value[4] = {};
    DWORD got = 0;
    // The attribute can be read on a device that was never enabled and gives 0.
    EXPECT_EQ(device_->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 4, &got), S_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(readLe32(value), 0u);
}

// With the scan manager: the port registers and enables through "SCM1:".
TEST_F(K7PDh, EnableAndDisableThroughTheScanManager) {
    // The driver key must exist before ActivateDeviceEx reads it, and the scan manager must be
    // active before start(), since the handler opens SCM1: while it initializes.
    ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
    HANDLE activation = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
    ASSERT_NE(activation, nullptr) << GetLastError();
    start();
    EXPECT_TRUE(loggedText("K7PDH: Success creating SCM1:"));
    EXPECT_EQ(enable(1), S_OK);
    EXPECT_EQ(scanner_->state(), tvr::sim::K7PState::Online);
    EXPECT_EQ(enable(0), S_OK);
    // The handler is released before the scan manager it uses is deactivated. Clearing the pointer
    // keeps TearDown from releasing it a second time.
    device_->Release();
    device_ = nullptr;
    DeactivateDevice(activation);
    // The device host can outlive the deactivation, so it is ended and waited for before the next
    // test. The test for a positive id matters because kill with 0 or a negative number signals
    // whole groups of processes.
    if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
        ::kill(pid, SIGKILL);
        tvr::plat::testing::waitProcessGone(pid);
    }
}

// The device's default configuration carries the handler's two values.
TEST_F(K7PDh, ShippedRegistryHoldsTheHandlerValues) {
    // Removes what SetUp wrote, so that the values can come only from the import. The delay proves
    // it: SetUp writes 0 and the shipped file 100.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kHandlerKey);
    tvr::plat::testing::PeerProcess regtool((tvr::plat::installDir() / "bin" / "regtool").string(),
                                            {"import", (tvr::plat::installDir() / "rom" / "KVZ.REG").string()});
    ASSERT_EQ(regtool.wait(), 0);
    EXPECT_EQ(dword(kHandlerKey, u"K7PMaxNumByte"), 22u);
    EXPECT_EQ(dword(kHandlerKey, u"K7PDelay"), 100u);
    // Also checks that the handler initializes from the shipped values alone.
    start();
}

// Creating the object needs no handler key; the missing key shows up first in Initialize. An
// enable after that gives E_FAIL and does not touch the port.
TEST_F(K7PDh, InitializeFailsWithoutTheHandlerKey) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kHandlerKey);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kK7PProgId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                               reinterpret_cast<void**>(&device_)),
              S_OK);
    EXPECT_LT(device_->Initialize(4, 9, u"COM4:", kDeviceKey, kPortKey), 0);
    EXPECT_EQ(enable(1), E_FAIL);
}

}  // namespace
}  // namespace k7pdh::test

namespace k7pdh::test {
namespace {

// The handler as the broker drives it: dhharness on the device root, k7psim
// holding the far end of COM4 and taking its commands through a FIFO.
class K7PHarness : public k7p::test::K7PFixture {
protected:
    void SetUp() override {
        K7PFixture::SetUp();
        setDword(kHandlerKey, u"K7PMaxNumByte", 22);
        setDword(kHandlerKey, u"K7PDelay", 0);
        registerModule(u"K7PDeviceHandler.dll");
        fifo_ = (tvr::plat::deviceRoot() / "k7psim-input").string();
        // The FIFO must exist before startSim, whose shell command takes its input from it.
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override {
        // The stream is open only if startSim got that far. The quit command lets the simulator
        // end by itself, and the wait gives it up to five seconds before the process object is
        // dropped.
        if (input_.is_open()) {
            input_ << "quit" << std::endl;
            input_.close();
        }
        if (sim_) sim_->wait(5000);
        sim_.reset();
        K7PFixture::TearDown();
    }
    void startSim() {
        // With exec the simulator replaces the shell, so that waiting on sim_ waits for the
        // simulator itself.
        sim_.emplace("/bin/sh", std::vector<std::string>{"-c", std::string("exec ") + K7PSIM_PROGRAM +
                                                                   " --com 4 < " + fifo_ + " 2>&1"});
        ASSERT_TRUE(sim_->started());
        // Opening a FIFO for writing blocks until the other side opens it for reading, so the
        // simulator has to be started before this line.
        input_.open(fifo_);
        ASSERT_TRUE(input_.is_open());
        // The ready line means that COM4 is held; the harness would otherwise open a port with
        // nothing at its far end.
        const std::string ready = sim_->line(5000);
        ASSERT_NE(ready.find("ready COM4"), std::string::npos) << ready;
    }
    // The flush in std::endl matters, because the command would otherwise stay in the stream's
    // buffer.
    void simCommand(const std::string& command) { input_ << command << std::endl; }
    // Builds one shell command with the given harness commands at the end. Error output is joined
    // to the normal output, so the tests search a single text.
    static std::string harness(const std::string& commands) {
        return std::string(DHHARNESS_PROGRAM) +
               " --progid Travenor.K7PDeviceHandler --port 4 --type 9 --comm COM4: --device K7P --timeout 20000 " +
               commands + " 2>&1";
    }

    std::string fifo_;
    std::ofstream input_;
    std::optional<tvr::plat::testing::PeerProcess> sim_;
};

TEST_F(K7PHarness, LabelsThroughTheHarness) {
    startSim();
    // Sends the same two settings as the in-process label test, 42 40 at 1 and 60 40 at 0, and
    // then reads two packets.
    tvr::plat::testing::PeerProcess run("/bin/sh", {"-c", harness("kwal-write 424001604000 packets 2")});
    ASSERT_TRUE(run.started());
    std::string out;
    // Waits, for at most ten lines, until the setup write is reported. A label sent earlier could
    // be read before the settings apply.
    for (int i = 0; i < 10 && out.find("write 4:") == std::string::npos; ++i) out += run.line(5000);
    ASSERT_NE(out.find("enable 1: 0x00000000"), std::string::npos) << out;
    ASSERT_NE(out.find("write 4:"), std::string::npos) << out;
    simCommand("label id=]A0 HELLO");
    // Keeps the two labels apart on the line, so that they arrive as two scans.
    std::this_thread::sleep_for(300ms);
    simCommand("label id=]A0 WORLD");
    out += run.readAll(20000);
    EXPECT_EQ(run.wait(), 0) << out;
    // The 101 bytes are the 96-byte header and the five letters of HELLO. The identifier is
    // reported from the packet even though the data does not contain it.
    EXPECT_NE(out.find("packet 1: bytes=101 symbology=1 type=1 class=0x00000001 id=\"]A0\" data=\"HELLO\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("packet 2: bytes=101 symbology=1"), std::string::npos) << out;
    EXPECT_NE(out.find("data=\"WORLD\""), std::string::npos) << out;
}

// Write by type as the broker calls it; without "SCM1:" enable works and
// disable returns 0.
TEST_F(K7PHarness, WriteByTypeThroughTheHarness) {
    startSim();
    tvr::plat::testing::PeerProcess run(
        "/bin/sh", {"-c", harness("write 9 write 99 0102 write 14 write 13 00000000 write 14 query-enable")});
    ASSERT_TRUE(run.started());
    const std::string out = run.readAll(30000);
    run.wait();
    EXPECT_NE(out.find("enable 1: 0x00000000"), std::string::npos) << out;
    EXPECT_NE(out.find("write 9: 0x80004001 response type=3 length=4 status=0x80004001"), std::string::npos) << out;
    EXPECT_NE(out.find("write 99: 0x00000000 response type=3 length=4 status=0xC14C0010"), std::string::npos)
        << out;
    EXPECT_NE(out.find("write 14: 0x00000000 response type=15 length=4 status=0x00000000 data=01000000"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("write 14: 0x00000000 response type=15 length=4 status=0x00000000 data=00000000"),
              std::string::npos)
        << out;
    // Neither enable nor disable is in the command list; the harness does both itself around the
    // commands it is given.
    EXPECT_NE(out.find("enable 0: 0x00000000"), std::string::npos) << out;
}

}  // namespace
}  // namespace k7pdh::test
