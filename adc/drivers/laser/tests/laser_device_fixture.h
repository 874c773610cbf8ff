// A fresh device root with the ROM registry script imported, the simulated
// laser engine showing scan lines from the scan-line bench, and LDD1:
// reached from this process through the real device host, as any client
// reaches it. The event log is read all the time (the driver logs every
// interrupt) and the scan state machine's trace is kept.
#pragma once

#include "HdiLabelRecord.h"
#include "TVREventLog.h"
#include "TvrHdi.h"
#include "scanline_bench.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvr::laser::test {

using Bytes = std::vector<std::uint8_t>;
using tvr::plat::testing::PeerProcess;

inline std::string Bin(const char* name) { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/" + name; }

inline int RunTool(const char* tool, const std::vector<std::string>& args) {
    PeerProcess p(Bin(tool), args);
    return p.started() ? p.wait(20000) : -1;
}

inline Bytes U32(std::uint32_t v) {
    Bytes b(4);
    hdi::PutU32(b.data(), v);
    return b;
}

// The ScmPortInfo of an enable (flag 1) or disable (flag 0).
inline Bytes PortInfo(std::uint32_t flag, std::uint32_t port, std::uint32_t type) {
    Bytes b(hdi::scm_port_info::kSize, 0);
    hdi::PutU32(b.data() + hdi::scm_port_info::kEnable, flag);
    hdi::PutU32(b.data() + hdi::scm_port_info::kPort, port);
    hdi::PutU32(b.data() + hdi::scm_port_info::kDeviceType, type);
    return b;
}

class LaserDevice : public ::testing::Test {
protected:
    // The driver's informational records (the state machine's trace) are
    // kept only for cases that ask for them: they slow every line down.
    virtual bool Traced() const { return false; }
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        if (Traced()) {
            EvtLogFilterPair pairs[2] = {{0x3F3, 0xF}, {0x3E9, 0xF}};
            DWORD codes[1] = {0};
            TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 2, 0xF, codes, 0);
        }
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor_) == EVTLOG_I_NO_RECORD) break;
        }
        logReader_ = std::thread([this] {
            while (!stopLog_) {
                EvtLogReadRecord r{};
                const DWORD status = TVRGetEvent(&r, &cursor_);
                if (status == EVTLOG_I_NO_RECORD) {
                    Sleep(2);
                    continue;
                }
                if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT) continue;
                std::string text(reinterpret_cast<const char*>(r.payload + 12));
                if (text.rfind("SM ", 0) != 0 && text.rfind("LDD: scan line", 0) != 0 &&
                    text.rfind("WriteReg000", 0) != 0)
                    continue;
                std::lock_guard lock(logLock_);
                log_.push_back(std::move(text));
            }
        });
        const std::string rom = std::string(std::getenv("TVR_INSTALL_DIR")) + "/rom/KVZ.REG";
        ASSERT_EQ(RunTool("regtool", {"import", rom}), 0);
        ASSERT_EQ(RunTool("simctl", {"init", "laser"}), 0);
        ASSERT_EQ(RunTool("simctl", {"pace", "fast"}), 0);
    }
    void TearDown() override {
        stopLog_ = true;
        if (logReader_.joinable()) logReader_.join();
        Close();
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }

    // Scan lines of a zint symbol in the widths-file form, shown to the laser.
    void Show(int zintSymbology, const std::string& data, std::string* text = nullptr) {
        std::string error;
        const auto symbol = scanline::ZintEncode(zintSymbology, data, 0, &error);
        ASSERT_TRUE(symbol.has_value()) << error;
        if (text) *text = symbol->text;
        scanline::LineOptions o;
        o.moduleWidth = 8;
        ShowLines({scanline::MakeLine(symbol->runs, o)});
    }
    void ShowLines(const std::vector<std::vector<std::uint16_t>>& lines) {
        const std::string path = (tvr::sim::simDir() / ("lines" + std::to_string(files_++) + ".widths")).string();
        std::ofstream out(path);
        for (const auto& l : lines) {
            for (std::size_t i = 0; i < l.size(); ++i) out << (i ? " " : "") << l[i];
            out << '\n';
        }
        out.close();
        ASSERT_EQ(RunTool("simctl", {"laser", "show", path, "1"}), 0);
    }
    static void SetSelection(std::optional<std::uint32_t> v) {
        const char* key = "HKEY_LOCAL_MACHINE\\Software\\Travenor\\Decodes";
        if (v) {
            ASSERT_EQ(RunTool("regtool", {"set", key, "Selection", "dword", std::to_string(*v)}), 0);
        }
    }

    void Activate() {
        if (!activation_) activation_ = ActivateDevice(u"Drivers\\Travenor\\LDD", 0);
        ASSERT_NE(activation_, nullptr) << GetLastError();
    }
    HANDLE Open() {
        Activate();
        HANDLE h = CreateFileW(u"LDD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }
    void Close() {
        for (HANDLE h : handles_) CloseHandle(h);
        handles_.clear();
        if (activation_) DeactivateDevice(activation_);
        activation_ = nullptr;
    }

    struct Io {
        bool ok = false;
        DWORD error = 0, returned = 0;
    };
    Io Control(HANDLE h, DWORD code, const Bytes& in, Bytes& out) {
        Io r;
        SetLastError(0);
        r.ok = DeviceIoControl(h, code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                               static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                               static_cast<DWORD>(out.size()), &r.returned, nullptr) != FALSE;
        r.error = GetLastError();
        return r;
    }
    Io Enable(HANDLE h, std::uint32_t port, std::uint32_t type, std::uint32_t flag = 1) {
        Bytes out(4);
        Io r = Control(h, hdi::TVR_HDI_SET_ENABLE, PortInfo(flag, port, type), out);
        if (r.ok) r.error = hdi::GetU32(out.data());  // the sequence's result
        return r;
    }
    std::uint32_t LabelCount(HANDLE h) {
        Bytes out(4);
        const Io r = Control(h, hdi::TVR_HDI_GET_LABEL_COUNT, {}, out);
        return r.ok ? hdi::GetU32(out.data()) : 0;
    }
    std::optional<hdi::HdiLabel> ReadLabel(HANDLE h, int timeoutMs, Bytes& storage) {
        for (int i = 0; i < timeoutMs / 10 && LabelCount(h) == 0; ++i) Sleep(10);
        if (LabelCount(h) == 0) return std::nullopt;
        storage.assign(hdi::kPoolBufferBytes, 0);
        DWORD n = 0;
        if (!ReadFile(h, storage.data(), static_cast<DWORD>(storage.size()), &n, nullptr) || n == 0)
            return std::nullopt;
        storage.resize(n);
        return hdi::ReadHdiLabelRecord(storage);
    }

    std::vector<std::string> LogTexts() {
        std::lock_guard lock(logLock_);
        return log_;
    }
    std::string LogTail(std::size_t n = 20) {
        const auto t = LogTexts();
        std::string out = std::to_string(t.size()) + " records kept:\n";
        for (std::size_t i = t.size() > n ? t.size() - n : 0; i < t.size(); ++i) out += "  " + t[i] + "\n";
        return out;
    }
    void ClearLog() {
        std::lock_guard lock(logLock_);
        log_.clear();
    }
    bool WaitLogged(const std::string& text, int timeoutMs) {
        for (int i = 0; i < timeoutMs / 20; ++i) {
            for (const auto& l : LogTexts())
                if (l.find(text) != std::string::npos) return true;
            Sleep(20);
        }
        return false;
    }
    static std::string BeepJournal() {
        std::ifstream in(tvr::sim::simDir() / "beep.journal");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    HANDLE activation_ = nullptr;
    std::vector<HANDLE> handles_;
    LONG cursor_ = -1;
    std::vector<std::string> log_;
    std::mutex logLock_;
    std::thread logReader_;
    std::atomic<bool> stopLog_{false};
    int files_ = 0;
};

}  // namespace tvr::laser::test
