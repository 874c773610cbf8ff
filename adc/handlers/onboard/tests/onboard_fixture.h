// A fresh device root with OnboardDecodeDH registered and the test stream
// driver at hand: activated in tvrdevhost as "IMD1:", or set up for the
// handler's direct load or activation; records built and queued, the
// driver's journal read, and the handler created in this process.
#pragma once

#include "hdi_test_driver.h"

#include "../../devicelib/tests/devicelib_fixture.h"
#include "IADCDevice.h"
#include "OnboardDecodeDH.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/scm.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace onboard::test {

// The helpers below open these paths under HKEY_LOCAL_MACHINE. The 3 in kPortKey and kDevConfig
// has to match kPort, because handler() passes the number and the key path to Initialize
// separately.
inline constexpr char16_t kDeviceKey[] = u"Software\\Travenor\\ADCDevices\\Imager";
inline constexpr char16_t kPortKey[] = u"Software\\Travenor\\ADCPorts\\3";
inline constexpr char16_t kDevConfig[] = u"Software\\Travenor\\ADCPorts\\3\\DevConfig";
inline constexpr char16_t kActivateKey[] = u"Drivers\\Travenor\\IMD";
inline constexpr char16_t kDirectKey[] = u"Software\\Travenor\\Drivers\\IMD";
inline constexpr DWORD kPort = 3;
inline constexpr DWORD kType = 7;

// An HdiLabelRecord: {0, symbology, 0, 3 or 0}, kind, N, data, trailer.
inline std::vector<BYTE> record(DWORD kind, const std::vector<BYTE>& data, DWORD frame = 0, DWORD length = ~0u) {
    // 12 bytes in front, the data, then a 16-byte trailer, all zero at first. A 103-byte label
    // therefore makes a record of 131 bytes.
    std::vector<BYTE> r(12 + data.size() + 16, 0);
    r[1] = 7;
    r[3] = kind == 3 ? 0 : 3;
    devicelib::writeLe32(r.data() + 4, kind);
    // ~0u stands for the true size of the data. Any other value is written as given, so a test can
    // build a record whose length field disagrees with its content.
    devicelib::writeLe32(r.data() + 8, length == ~0u ? DWORD(data.size()) : length);
    std::copy(data.begin(), data.end(), r.begin() + 12);
    // The frame value sits 8 bytes into the trailer, behind data of any length.
    devicelib::writeLe32(r.data() + 12 + data.size() + 8, frame);
    return r;
}
inline std::vector<BYTE> ascii(const std::string& s) { return {s.begin(), s.end()}; }
// UTF-16 with the low byte first and no terminator, so u"A" becomes 41 00.
inline std::vector<BYTE> wide(const std::u16string& s) {
    std::vector<BYTE> b;
    for (char16_t c : s) {
        b.push_back(BYTE(c));
        b.push_back(BYTE(c >> 8));
    }
    return b;
}

// Creates the key if it does not exist yet. The size written counts the terminating null, so u"64"
// is stored as 6 bytes. A failed ASSERT leaves only this helper, and the calling test goes on.
inline void setString(const char16_t* key, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
    RegCloseKey(k);
}
inline void setDword(const char16_t* key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(k);
}
// Returns an empty vector when the key or value is missing, and also when the value is larger than
// 2048 bytes, since the query then fails. The value's type is not checked.
inline std::vector<BYTE> binaryValue(const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != 0) return {};
    std::vector<BYTE> data(2048);
    DWORD size = DWORD(data.size()), type = 0;
    const LONG r = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
    RegCloseKey(k);
    data.resize(r == 0 ? size : 0);
    return data;
}

// Tests drive the driver in one of two ways: through control codes to "IMD1:" in the device host,
// or through the exports of a module loaded in this process. The handler itself runs in the test
// process in both cases.
class OnboardFixture : public devicelib::test::DeviceLibFixture {
protected:
    void SetUp() override {
        DeviceLibFixture::SetUp();
        const EvtLogFilterPair pass[] = {{0x161, 15}, {0x162, 15}, {0x12E, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 3, 12, nullptr, 0), EVTLOG_S_FILTER);
        // The module is loaded here only to register its COM server. Later CoCreateInstance calls
        // find it through that registration.
        HMODULE module = LoadLibraryW(u"OnboardDecodeDH.dll");
        ASSERT_NE(module, nullptr);
        auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(module);
        logged();
    }
    // Devices are deactivated while the host is still running. Only then is the host killed, and
    // the base cleans up last, when no host process is left.
    void TearDown() override {
        for (HANDLE a : activations_) DeactivateDevice(a);
        if (direct_ != nullptr) FreeLibrary(direct_);
        // A pid of 0 or less means that there is no host process to stop.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            // kill() only sends the signal, so the process may still be alive when it returns. The
            // wait keeps it from overlapping with the base's cleanup or the next test.
            tvr::plat::testing::waitProcessGone(pid);
        }
        DeviceLibFixture::TearDown();
    }

    // Registers the COM server of a module of the install.
    static void registerModule(const char16_t* name) {
        // The library is released again once registered, so the registration is what remains for
        // later COM calls.
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(module);
    }
    // The reader-command object with the recording settings router (its
    // journal in the device root); no label broker to wait for.
    static void readerCommands() {
        registerModule(u"TVRComServer.dll");
        registerModule(u"TvrFakeApplyMan.dll");
        setDword(u"Software\\Travenor\\LabelBroker", u"LabelBrokerTimeout", 1);
    }
    // Returns an empty list if the journal file does not exist, so a test cannot tell that from an
    // empty file.
    static std::vector<std::string> routerJournal() {
        std::vector<std::string> lines;
        std::ifstream in(tvr::plat::deviceRoot() / "applyman-journal.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Prefix and Index together form the device name, so the defaults give "IMD1:". A different
    // prefix changes the name that has to be opened.
    static void driverKey(const char16_t* key, const std::u16string& prefix = u"IMD") {
        setString(key, u"Dll", u"TvrHdiTestDriver.dll");
        setString(key, u"Prefix", prefix);
        setDword(key, u"Index", 1);
    }
    // The test driver as the device manager offers it: "IMD1:" in the host.
    void activateDriver() {
        // The key has to be complete before the activation, which reads the driver's settings from
        // it.
        driverKey(kActivateKey);
        HANDLE a = ActivateDeviceEx(kActivateKey, nullptr, 0, nullptr);
        ASSERT_NE(a, nullptr) << GetLastError();
        // Kept for TearDown. A test that deactivates a handle itself must also take it off this
        // list.
        activations_.push_back(a);
    }
    void activateScanManager() {
        // The scan manager's driver key must exist before ActivateDeviceEx is called with its
        // path.
        ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
        HANDLE a = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
        ASSERT_NE(a, nullptr) << GetLastError();
        activations_.push_back(a);
    }
    // The driver loaded in this process as the direct access loads it, for
    // its test exports (the same module instance as the handler's).
    HMODULE directModule() {
        // Loads the module once and keeps it until TearDown. From then on queue() and journal()
        // use the module's exports, while clearJournal() and failures() still go to "IMD1:" in the
        // host.
        if (direct_ == nullptr) direct_ = LoadLibraryW(u"TvrHdiTestDriver.dll");
        return direct_;
    }

    // A control code to "IMD1:" in the host through a handle of its own.
    static bool control(DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>* out = nullptr) {
        // Access 0 with both sharing flags: the driver leaves the handle out of its journal.
        HANDLE h = CreateFileW(u"IMD1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        // DeviceIoControl takes its input through a non-const pointer, so the caller's bytes are
        // copied first.
        std::vector<BYTE> input = in;
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, code, input.empty() ? nullptr : input.data(), DWORD(input.size()),
                                        out != nullptr ? out->data() : nullptr, out != nullptr ? DWORD(out->size()) : 0,
                                        &got, nullptr);
        // On entry the size of out is the room offered to the driver. On return it is the number
        // of bytes received, or 0 if the call failed.
        if (out != nullptr) out->resize(ok ? got : 0);
        CloseHandle(h);
        return ok != FALSE;
    }
    // Uses the in-process module if directModule() has loaded it, otherwise the driver in the
    // host. The two ways must match the driver instance the handler reads from, or its Read will
    // not see the record.
    void queue(const std::vector<BYTE>& r) {
        if (direct_ != nullptr) {
            auto q = reinterpret_cast<hditest::QueueFn>(GetProcAddress(direct_, hditest::kQueueExport));
            ASSERT_NE(q, nullptr);
            ASSERT_TRUE(q(r.data(), DWORD(r.size())));
            return;
        }
        ASSERT_TRUE(control(hditest::kQueueRecord, r)) << GetLastError();
    }
    // The driver's journal, one entry per call.
    std::vector<std::string> journal() {
        std::string all;
        if (direct_ != nullptr) {
            auto j = reinterpret_cast<hditest::JournalFn>(GetProcAddress(direct_, hditest::kJournalExport));
            std::vector<char> buffer(1 << 20);
            // The export's return value is taken as the number of characters it wrote, so the text
            // needs no terminator.
            all.assign(buffer.data(), j(buffer.data(), DWORD(buffer.size())));
        } else {
            std::vector<BYTE> out(1 << 20);
            // A failed call gives the same empty list as an empty journal. Tests that index the
            // result or take its front or back should first check that it has lines.
            if (!control(hditest::kReadJournal, {}, &out)) return {};
            all.assign(out.begin(), out.end());
        }
        std::vector<std::string> lines;
        std::istringstream in(all);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Always goes to the driver in the host, so "IMD1:" must be active, and the journal of a
    // directly loaded module is not touched.
    void clearJournal() { ASSERT_TRUE(control(hditest::kClearJournal, {})); }
    // Sends the flags as one little-endian word. Several failures can be combined with |.
    void failures(DWORD flags) {
        std::vector<BYTE> in(4);
        devicelib::writeLe32(in.data(), flags);
        ASSERT_TRUE(control(hditest::kSetFailures, in));
    }
    // Removes every line equal to a or b and keeps the others in order.
    static std::vector<std::string> without(std::vector<std::string> lines, const std::string& a,
                                            const std::string& b) {
        std::vector<std::string> kept;
        for (auto& l : lines)
            if (l != a && l != b) kept.push_back(l);
        return kept;
    }

    // The handler created and initialised in this process.
    static IADCDevice* handler(const char16_t* comm = u"IMD1:") {
        // The caller owns the reference and must release it. The handler comes back initialised
        // but not enabled, and it is returned even if Initialize failed, with the failure recorded
        // by EXPECT.
        IADCDevice* h = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_OnboardDecodeDH, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                                   reinterpret_cast<void**>(&h)),
                  S_OK);
        if (h == nullptr) return nullptr;
        EXPECT_EQ(h->Initialize(kPort, kType, comm, kDeviceKey, kPortKey), S_OK);
        return h;
    }
    static HRESULT enable(IADCDevice* h, BYTE on) {
        // The attribute is a 32-bit little-endian value, and SetAttribute is given no length, so
        // all four bytes have to be there.
        const BYTE data[4] = {on, 0, 0, 0};
        return h->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, data);
    }
    struct WriteResult {
        // The HRESULT of the Write call itself. A request can be refused while this is S_OK, with
        // the status then in the response at offset 8.
        HRESULT hr = 0;
        DWORD bytes = 0;
        std::vector<BYTE> response;
    };
    // A request; the response buffer starts filled with 0xEE.
    static WriteResult write(IADCDevice* h, DWORD type, const std::vector<BYTE>& data) {
        // The head is the type and the data length, 4 bytes each. Type 2 with the data 01000000 is
        // sent as 02000000 04000000 01000000.
        std::vector<BYTE> request(8 + data.size());
        devicelib::writeLe32(request.data(), type);
        devicelib::writeLe32(request.data() + 4, DWORD(data.size()));
        std::copy(data.begin(), data.end(), request.begin() + 8);
        WriteResult r;
        // Room for a 12-byte head and 256 data bytes. The vector keeps this full size after the
        // call, and r.bytes tells how much of it is the answer.
        r.response.assign(12 + 256, 0xEE);
        r.hr = h->Write(1, 0, request.data(), DWORD(request.size()), r.response.data(), DWORD(r.response.size()),
                        &r.bytes);
        return r;
    }
    // Builds 00, the code and the items, so a read of 4240 is sent as 00404240. It returns the
    // response data without its 12-byte head.
    static std::vector<BYTE> kwal(IADCDevice* h, BYTE code, const std::vector<BYTE>& items, HRESULT* status = nullptr) {
        std::vector<BYTE> message = {0x00, code};
        message.insert(message.end(), items.begin(), items.end());
        const WriteResult r = write(h, devicelib::kDhRequestKwal, message);
        // This is the HRESULT of Write, not the status word inside the response.
        if (status != nullptr) *status = r.hr;
        // A failed request may report fewer than 12 bytes. Without this check, the range below
        // would end before it begins.
        if (r.bytes < 12) return {};
        return {r.response.begin() + 12, r.response.begin() + r.bytes};
    }

    std::vector<HANDLE> activations_;
    // Null until directModule() is called. Being set is also what switches queue() and journal()
    // to the in-process module.
    HMODULE direct_ = nullptr;
};

}  // namespace onboard::test
