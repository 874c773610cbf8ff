// The LabelBroker program on a fresh device root: TVRComServer and the fake
// device handler registered, registry fixtures of ports and devices, the
// broker started as a process, its port table and the handler's call log
// read back, SIGTERM at the end.
#pragma once

#include "comserver_fixture.h"

#include "LabelBrokerProtocol.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace broker::test {

using tvr::str::fromUtf8;
using tvr::str::toUtf8;

// Runs the broker as a separate process against registry entries written by the test and observes
// it from outside. A test first writes devices, ports and the start sequence, then calls
// startBroker, which returns once the ready event is set or the wait fails. Results are read by
// polling: the port table and live buffers through the buffer service, the fake handler's calls
// from a registry value, and log texts through a cursor. The bounded waits return false on
// timeout, and some also record a test failure. TearDown stops a broker that is still running
// before it releases the buffer client and log library.
inline const std::u16string kPorts = u"Software\\Travenor\\ADCPorts\\";
inline const std::u16string kDevices = u"Software\\Travenor\\ADCDevices\\";

// One device to be written by device(). The two flags leave out the DH or DeviceBufferSize value,
// so that a test can present an incomplete device.
struct DeviceFixture {
    std::string key;
    DWORD type = 0;
    DWORD exclusions = 0;
    std::vector<std::string> aliases;
    bool noDh = false;
    bool noBufferSize = false;
};

struct PortRow {
    DWORD state;
    std::string name;
};

class BrokerProcessFixture : public tvr::comserver::test::ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        ASSERT_EQ(registerServer(), S_OK);
        log_ = LoadLibraryW(u"TVREventLog.dll");
        ASSERT_NE(log_, nullptr);
        const EvtLogFilterPair pass[] = {{0x160, 15}, {0x15F, 15}, {0x166, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 3, 12, nullptr, 0), EVTLOG_S_FILTER);
        // Moves the cursor past existing records, so texts() returns only what is logged from here
        // on.
        LONG c = -1;
        drainLog(c);
        cursor_ = c;
        HMODULE fake = LoadLibraryW(u"TvrFakeDeviceHandler.dll");
        ASSERT_NE(fake, nullptr);
        ASSERT_EQ(tvr::com::test::callExport(fake, "DllRegisterServer"), S_OK);
        // COM registration lives in the registry, so the library need not stay loaded here.
        FreeLibrary(fake);
        setDword(HKEY_LOCAL_MACHINE, kLabelBrokerKey, kLabelBrokerTimeoutValue, 10000);
    }
    void TearDown() override {
        // A test that already called stopBroker has left broker_ null, so the process is not
        // stopped twice.
        if (broker_ != nullptr) stopBroker();
        buffers_.reset();
        if (log_ != nullptr) FreeLibrary(log_);
        ComServerFixture::TearDown();
    }

    static void device(const DeviceFixture& d) {
        const std::u16string key = kDevices + fromUtf8(d.key);
        if (!d.noDh) setText(HKEY_LOCAL_MACHINE, key, u"DH", u"Travenor.FakeDeviceHandler");
        if (!d.noBufferSize) setDword(HKEY_LOCAL_MACHINE, key, u"DeviceBufferSize", 64);
        setDword(HKEY_LOCAL_MACHINE, key, u"Enum", d.type);
        setDword(HKEY_LOCAL_MACHINE, key, u"Exclusions", d.exclusions);
        // The alias is the value's name and its data is empty, matching ReadDeviceAliases, which
        // lists value names.
        for (const std::string& a : d.aliases) setText(HKEY_LOCAL_MACHINE, key + u"\\Names", fromUtf8(a).c_str(), u"");
        setText(HKEY_LOCAL_MACHINE, key + u"\\ConfigProps", u"Setting", u"of " + fromUtf8(d.key));
    }
    // A port allowing the devices (key -> communication port name).
    static std::u16string port(int n, const std::map<std::string, std::string>& devices) {
        // The port key itself comes into being only through the Devices values, so an empty map
        // writes nothing and just returns the path.
        const std::u16string key = kPorts + fromUtf8(std::to_string(n));
        for (const auto& [k, comm] : devices)
            setText(HKEY_LOCAL_MACHINE, key + u"\\Devices", fromUtf8(k).c_str(), fromUtf8(comm));
        return key;
    }
    // The on-board handler over the test stream driver "IMD1:" as the device
    // "Imager" on `port`, in the broker's start sequence; the activated
    // driver in `driver`, for the caller to deactivate.
    void addOnboardImager(int port, HANDLE* driver) {
        HMODULE m = LoadLibraryW(u"OnboardDecodeDH.dll");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
        FreeLibrary(m);
        const std::u16string key = u"Drivers\\Travenor\\IMD";
        setText(HKEY_LOCAL_MACHINE, key, u"Dll", u"TvrHdiTestDriver.dll");
        setText(HKEY_LOCAL_MACHINE, key, u"Prefix", u"IMD");
        setDword(HKEY_LOCAL_MACHINE, key, u"Index", 1);
        *driver = ActivateDeviceEx(key.c_str(), nullptr, 0, nullptr);
        ASSERT_NE(*driver, nullptr) << GetLastError();
        device({"Imager", 1, 0, {"Scanner"}});
        // Replaces the fake handler that device() has just written, so it must come after that
        // call.
        setText(HKEY_LOCAL_MACHINE, kDevices + u"Imager", u"DH", u"Travenor.InternalHostDecode");
        // The parameter port hides the method of that name, hence the explicit this.
        this->port(port, {{"Imager", "IMD1:"}});
        initSequence({"Imager@" + std::to_string(port)});
    }
    static void initSequence(const std::vector<std::string>& entries) {
        std::u16string multi;
        // The terminator is added as a one-character string, because a literal holding only a zero
        // would append nothing. Entries "A" and "B" become A, 0, B, 0, 0: five characters, 10
        // bytes.
        for (const std::string& e : entries) multi += fromUtf8(e) + std::u16string(1, u'\0');
        multi += std::u16string(1, u'\0');
        setValue(HKEY_LOCAL_MACHINE, kLabelBrokerKey, u"InitSequence", REG_MULTI_SZ, multi.data(),
                 static_cast<DWORD>(multi.size() * 2));
    }
    // The type restriction makes a value of another type fail as well, so the result is empty for
    // it as for a missing value, while a stored 0 is returned as 0.
    static std::optional<DWORD> dword(const std::u16string& key, const char16_t* name) {
        DWORD v = 0, size = 4, type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, &type, &v, &size) != 0)
            return std::nullopt;
        return v;
    }

    // A failed assertion leaves only this method; the test body carries on unless it checks for
    // the failure.
    void startBroker(std::vector<std::string> env = {}) {
        broker_ = std::make_unique<tvr::plat::testing::PeerProcess>(LABELBROKER_PROGRAM, std::vector<std::string>{},
                                                                    std::move(env));
        ASSERT_TRUE(broker_->started());
        ASSERT_TRUE(waitReady(10000));
    }
    static bool waitReady(DWORD ms) {
        for (DWORD waited = 0; waited <= ms; waited += 10) {
            // Opens rather than creates the event, so the test cannot bring it into being itself;
            // until it exists, each round just sleeps and tries again.
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, kGenMailboxReadyEvent);
            if (e != nullptr) {
                const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
                CloseHandle(e);
                if (set) return true;
            }
            Sleep(10);
        }
        return false;
    }
    // SIGTERM and the exit code (-1 when it does not end in time).
    int stopBroker() {
        ::kill(broker_->pid(), SIGTERM);
        const auto code = broker_->waitExit(10000);
        broker_.reset();
        return code.value_or(-1);
    }

    // The published port table as rows 0..5.
    std::vector<PortRow> portTable() {
        // The published descriptor is 8 bytes: the pool index in the first four and the buffer
        // handle in the last four.
        std::uint8_t descriptor[8] = {};
        DWORD size = 8, type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kLabelBrokerKey, kPortsDescriptorValue, RRF_RT_REG_BINARY, &type,
                         descriptor, &size) != 0)
            return {};
        if (buffers_ == nullptr) {
            buffers_ = std::make_unique<CDSBufferServer>();
            if (buffers_->Initialize() != 0) return {};
        }
        DWORD pool = 0, handle = 0;
        std::memcpy(&pool, descriptor, 4);
        std::memcpy(&handle, descriptor + 4, 4);
        IBufferPool* p = nullptr;
        // The table is a 4-byte count and six rows of 68 bytes, each a 4-byte state and 32 UTF-16
        // characters: 4 + 6 * 68 = 412. Row 2 therefore starts at byte 140 and its name at 144.
        std::uint8_t table[412] = {};
        DWORD read = 0;
        if (buffers_->GetBufferPool(pool, &p) != 0 || p->ReadBuffer(table, 412, handle, &read) != 0 || read != 412)
            return {};
        std::vector<PortRow> rows;
        for (int i = 0; i < 6; ++i) {
            PortRow r{};
            std::memcpy(&r.state, table + 4 + 68 * i, 4);
            const char16_t* name = reinterpret_cast<const char16_t*>(table + 8 + 68 * i);
            std::size_t length = 0;
            while (length < 32 && name[length] != 0) ++length;
            // The length is bounded by the field, so a name filling all 32 characters needs no
            // terminator.
            r.name = toUtf8(std::u16string(name, length));
            rows.push_back(r);
        }
        std::memcpy(&count_, table, 4);
        return rows;
    }
    // Waits (bounded) until the port table has the row on that port.
    bool waitPort(int n, DWORD state, const std::string& name, int ms = 8000) {
        // The default allows 400 looks, 20 ms apart. The port must be 0 to 5, as it indexes the
        // rows directly.
        for (int waited = 0; waited < ms; waited += 20) {
            const auto rows = portTable();
            // An unreadable table comes back empty, so the size test must precede the indexing.
            if (rows.size() == 6 && rows[n].state == state && rows[n].name == name) return true;
            Sleep(20);
        }
        // Reads once more only to report the row. If the table cannot be read, the method returns
        // false without recording a failure.
        const auto rows = portTable();
        if (rows.size() == 6)
            ADD_FAILURE() << "port " << n << " is {" << rows[n].state << ", " << rows[n].name << "}";
        return false;
    }
    // Buffers alive in the buffer service's pools (every pool of service 0),
    // -1 when the service cannot be reached.
    int liveBuffers(std::string* described = nullptr) {
        if (buffers_ == nullptr) {
            buffers_ = std::make_unique<CDSBufferServer>();
            if (buffers_->Initialize() != 0) {
                // Dropping the client lets the next call connect afresh.
                buffers_.reset();
                return -1;
            }
        }
        int live = 0;
        for (DWORD index = 0; index < 20; ++index) {
            IBufferPool* pool = nullptr;
            if (buffers_->GetBufferPool(index, &pool) != 0 || pool == nullptr) continue;
            // Handles are tried in rising order until the pool reports a bad index. Any other
            // failure means this handle is not counted, but later ones may still be.
            for (DWORD handle = 0; handle < 0x10000; ++handle) {
                DWORD length = 0;
                WORD references = 0;
                const HRESULT hr = pool->QueryBuffer(handle, &length, &references);
                if (hr == BUFSVC_E_BAD_INDEX) break;
                if (hr != S_OK) continue;
                ++live;
                if (described == nullptr) continue;
                // Which buffer stayed: pool, handle, references and the
                // printable start of its contents.
                std::vector<BYTE> data(length == 0 ? 1 : length);
                DWORD got = 0;
                std::string text;
                // Only the first 48 printable ASCII characters are kept, to hold the failure
                // message short.
                if (pool->ReadBuffer(data.data(), static_cast<DWORD>(data.size()), handle, &got) == S_OK)
                    for (DWORD k = 0; k < got && text.size() < 48; ++k)
                        if (data[k] >= 0x20 && data[k] < 0x7F) text += static_cast<char>(data[k]);
                *described += " [pool " + std::to_string(index) + " handle " + std::to_string(handle) + " refs " +
                              std::to_string(references) + " len " + std::to_string(length) + " \"" + text + "\"]";
            }
        }
        return live;
    }
    // Waits (bounded) until exactly the buffers the broker holds for itself
    // are alive; false (reported) when others stay.
    bool waitLiveBuffers(int wanted, int ms = 8000) {
        int live = -1;
        for (int waited = 0; waited <= ms; waited += 50) {
            // The count must match exactly; fewer buffers than wanted also keep the wait going.
            if ((live = liveBuffers()) == wanted) return true;
            Sleep(50);
        }
        std::string described;
        // A second pass gathers the descriptions, so they can differ from the reported count if
        // buffers were freed in between.
        liveBuffers(&described);
        ADD_FAILURE() << live << " live buffers, " << wanted << " wanted:" << described;
        return false;
    }

    static std::string callLog() {
        std::vector<char16_t> buffer(1 << 16, 0);
        // Two bytes are held back so the text always ends in a zero. A missing or oversized value
        // reads as an empty log.
        DWORD size = static_cast<DWORD>(buffer.size() * 2 - 2), type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\FakeDH", u"CallLog", RRF_RT_REG_SZ, &type,
                         buffer.data(), &size) != 0)
            return {};
        return toUtf8(buffer.data());
    }
    static int countLines(const std::string& log, const std::string& wanted) {
        int n = 0;
        // Counts occurrences rather than lines, and moves on by one character, so overlapping ones
        // count too: "aa" occurs twice in "aaa".
        for (std::size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1)) ++n;
        return n;
    }
    // One label from the fake handler of device "Fake" on port 1, this
    // packet; true once the handler logged it taken (within 10 s).
    bool fakeLabel(const std::vector<BYTE>& packet) {
        setValue(HKEY_LOCAL_MACHINE, kDevices + u"Fake", u"FakeLabelPacket", REG_BINARY, packet.data(),
                 static_cast<DWORD>(packet.size()));
        // Counted before the event is set; otherwise a quick handler's entry could already be
        // included and the wait would never see an increase.
        const int before = countLines(callLog(), "1 Label ");
        // The packet is already in the registry when this event is signalled, so a handler woken
        // by it can read the new one.
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"FakeDHLabel1");
        SetEvent(e);
        bool taken = false;
        for (int waited = 0; waited < 10000 && !taken; waited += 10) {
            taken = countLines(callLog(), "1 Label ") > before;
            if (!taken) Sleep(10);
        }
        // Kept open until the wait is over, because a named event disappears with its last handle,
        // and a pending signal with it.
        CloseHandle(e);
        return taken;
    }
    // Searches the whole log each time, so an entry made before the call also satisfies it.
    bool waitCallLog(const std::string& wanted, int ms = 8000) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (callLog().find(wanted) != std::string::npos) return true;
            Sleep(20);
        }
        return false;
    }
    // Advances the caller's cursor until no record is left; the guard keeps a steadily growing log
    // from holding it forever.
    static void drainLog(LONG& cursor) {
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor) == EVTLOG_I_NO_RECORD) break;
        }
    }
    // Moves cursor_ forward, so each text is returned once only. A test that mixes this with
    // waitLogged takes texts away from it.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            const DWORD s = TVRGetEvent(&r, &cursor_);
            if (s == EVTLOG_I_NO_RECORD) break;
            if (s == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT) out.emplace_back(reinterpret_cast<const char*>(r.payload + 12));
        }
        return out;
    }
    bool waitLogged(const std::string& wanted, int ms = 5000) {
        // Texts kept by earlier waits are searched first, so a match may predate this call.
        for (const std::string& t : seen_)
            if (t.find(wanted) != std::string::npos) return true;
        for (int waited = 0; waited < ms; waited += 20) {
            // Every text read is kept, so that a later wait still finds it.
            bool found = false;
            for (const std::string& t : texts()) {
                // The loop runs on after a match, since the cursor has already passed the rest of
                // the batch and those texts would be lost to later waits.
                seen_.push_back(t);
                found = found || t.find(wanted) != std::string::npos;
            }
            if (found) return true;
            Sleep(20);
        }
        for (const std::string& t : seen_)
            if (t.find(wanted) != std::string::npos) return true;
        return false;
    }

    HMODULE log_ = nullptr;
    LONG cursor_ = -1;
    std::vector<std::string> seen_;
    // The count from the head of the port table, updated only when portTable reads it in full.
    DWORD count_ = 0;
    std::unique_ptr<CDSBufferServer> buffers_;
    std::unique_ptr<tvr::plat::testing::PeerProcess> broker_;
};

}  // namespace broker::test
