// LabelBroker with the simulated scan-manager driver SCM1: activated, run
// from a staged install whose scanner wizard is a stand-in that records its
// arguments; detections are set through the driver's test control.
#pragma once

#include "broker_process_fixture.h"

#include "ScanMgr.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/sim/scm.h"

#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace broker::test {

namespace fs = std::filesystem;
namespace r = scanmgr::detect_result;

// Port states of the port table and of a port's State value.
inline constexpr DWORD kPortEnabled = 2, kPortNoDevice = 3;

// Builds the raw record that the driver hands out. A name shorter than the field ends in the zeros
// already there; one of kNameChars characters or more is cut to the field and leaves no
// terminator, which the decoding test relies on.
inline std::array<BYTE, r::kSize> detectRecord(DWORD port, DWORD found, const std::u16string& group,
                                        const std::u16string& device) {
    std::array<BYTE, r::kSize> rec{};
    std::memcpy(rec.data() + r::kPort, &port, 4);
    std::memcpy(rec.data() + r::kFound, &found, 4);
    std::memcpy(rec.data() + r::kGroupName, group.data(), std::min<std::size_t>(group.size(), r::kNameChars) * 2);
    std::memcpy(rec.data() + r::kDeviceName, device.data(), std::min<std::size_t>(device.size(), r::kNameChars) * 2);
    return rec;
}

// A test writes its devices and ports first, then calls startDetecting, then sends records with
// detect and waits for the broker's log, port table or wizard file to show the effect.
class ScannerFixture : public BrokerProcessFixture {
protected:
    void SetUp() override {
        BrokerProcessFixture::SetUp();
        tvr::plat::testing::useShortServerGrace();
    }
    // Takes things down in reverse order of use: clients, broker, driver handle, driver, its host
    // process, and last the install the broker ran from. Each step checks that its part exists, so
    // a test that started only the broker, or stopped halfway, ends the same way.
    void TearDown() override {
        peers_.clear();
        if (broker_ != nullptr) stopBroker();
        if (scm_ != INVALID_HANDLE_VALUE) CloseHandle(scm_);
        if (activation_ != nullptr) DeactivateDevice(activation_);
        // A kill only sends the signal, so the wait is needed before the process can be taken as
        // gone.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        std::error_code ec;
        // Links are removed as links and not followed, so the real install behind them stays. With
        // the error code a failed removal does not throw.
        if (!staged_.empty()) fs::remove_all(staged_, ec);
        BrokerProcessFixture::TearDown();
    }

    void activateDriver() {
        ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
        activation_ = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
        ASSERT_NE(activation_, nullptr) << GetLastError();
        scm_ = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(scm_, INVALID_HANDLE_VALUE);
    }
    // An install whose bin/TVRScanWizard is the recording stand-in; the
    // broker runs from it.
    std::vector<std::string> stagedInstall() {
        staged_ = tvr::plat::deviceRoot() / "staged-install";
        const fs::path real = tvr::plat::installDir();
        fs::create_directories(staged_ / "bin");
        for (const char* shared : {"lib", "rom"})
            if (fs::exists(real / shared)) fs::create_directory_symlink(real / shared, staged_ / shared);
        for (const auto& e : fs::directory_iterator(real / "bin"))
            if (e.path().filename() != "TVRScanWizard")
                fs::create_symlink(e.path(), staged_ / "bin" / e.path().filename());
        fs::create_symlink(fs::path(WIZARD_STANDIN_PROGRAM), staged_ / "bin" / "TVRScanWizard");
        return {"TVR_INSTALL_DIR=" + staged_.string()};
    }
    // The driver comes first so that SCM1: is there when the broker starts; without it the broker
    // logs that ScanMgr was not found.
    void startDetecting() {
        activateDriver();
        startBroker(stagedInstall());
    }
    // True means only that the driver took the record. The broker acts on it later, so callers
    // wait for a log line or a port state before they check anything.
    bool detect(const std::array<BYTE, r::kSize>& record) {
        DWORD n = 0;
        return DeviceIoControl(scm_, tvr::sim::scm::kSimSetDetected, const_cast<BYTE*>(record.data()), r::kSize,
                               nullptr, 0, &n, nullptr) != FALSE;
    }
    // The stand-in's arguments, once it has run.
    static std::optional<std::vector<std::string>> wizardArguments(int ms = 8000) {
        const fs::path file = tvr::plat::deviceRoot() / "scan-wizard.args";
        // The file is looked for before the first sleep, so even a wait of 0 checks once. No value
        // after the full wait means that no wizard wrote its arguments in that time.
        for (int waited = 0; waited <= ms; waited += 20) {
            std::ifstream in(file);
            if (in) {
                std::vector<std::string> out;
                for (std::string line; std::getline(in, line);) out.push_back(line);
                return out;
            }
            Sleep(20);
        }
        return std::nullopt;
    }
    // Looks once without waiting, so it tells something only after the test has waited for the
    // broker to handle the detection.
    static bool wizardRan() { return fs::exists(tvr::plat::deviceRoot() / "scan-wizard.args"); }
    bool waitPortState(int n, DWORD state, int ms = 8000) {
        for (int waited = 0; waited < ms; waited += 20) {
            const auto rows = portTable();
            // The row number is the port number, so the count is checked before rows[n] is read; a
            // table that cannot be read yet is simply tried again.
            if (rows.size() == 6 && rows[n].state == state) return true;
            Sleep(20);
        }
        return false;
    }
    // A family "Fam" of DevA (aliases A-One, A-1), DevN (no aliases) and
    // DevB (alias B-Two), all allowed on port 1.
    void family() {
        // DevN adds nothing to the wizard's list, which for this family is A-One, A-1, B-Two.
        device({"DevA", 10, 0, {"A-One", "A-1"}});
        device({"DevN", 11, 0, {}});
        device({"DevB", 12, 0, {"B-Two"}});
        port(1, {{"DevA", "COM1:"}, {"DevN", "COM1:"}, {"DevB", "COM1:"}});
        for (const char16_t* member : {u"DevA", u"DevN", u"DevB"})
            setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDeviceGroups\\Fam", member, u"");
    }
    // A client process of broker_reader_peer; its first line is its open status.
    tvr::plat::testing::PeerProcess& client(const std::string& device, std::vector<std::string> steps) {
        std::vector<std::string> args{device, "2"};
        args.insert(args.end(), steps.begin(), steps.end());
        // Held by pointer, so a reference returned earlier stays valid when the vector grows. It
        // ends with peers_.clear().
        peers_.push_back(std::make_unique<tvr::plat::testing::PeerProcess>(READER_PEER_PROGRAM, args));
        return *peers_.back();
    }
    int logCount(const std::string& wanted) {
        waitLogged(wanted, 0);
        int n = 0;
        // Adds 1 for each line that holds the text, however often it occurs in that line; lines
        // dropped by seen_.clear() are not counted.
        for (const std::string& t : seen_) n += t.find(wanted) != std::string::npos;
        return n;
    }

    HANDLE activation_ = nullptr;
    // CreateFileW reports failure with this same value, so TearDown skips a handle that was never
    // opened and one that failed to open alike.
    HANDLE scm_ = INVALID_HANDLE_VALUE;
    fs::path staged_;
    std::vector<std::unique_ptr<tvr::plat::testing::PeerProcess>> peers_;
};

}  // namespace broker::test
