// What the stream drivers' device tests share: a fresh device root with
// the ROM registry script imported, the simulated engine in fast pace, the
// driver reached from this process through the real device host as any
// client reaches it, and the event log read all the time (the drivers log
// every interrupt, so the ring must never overtake the reader) with the
// texts a test looks for kept.
#pragma once

#include "HdiLabelRecord.h"
#include "TVREventLog.h"
#include "TvrHdi.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvr::drv::test {

using Bytes = std::vector<std::uint8_t>;
using tvr::plat::testing::PeerProcess;

inline std::string Bin(const char* name) { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/" + name; }

// A tool's exit code; a tool that has not ended within two minutes is
// killed (a loaded two-core machine can hold one for tens of seconds).
inline int RunTool(const char* tool, const std::vector<std::string>& args) {
    PeerProcess p(Bin(tool), args);
    return p.started() ? p.wait(120000) : -1;
}

// Which driver on which simulated engine.
struct StreamDeviceNames {
    const char* engine;          // simctl init ENGINE
    const char16_t* driverKey;   // the key ActivateDevice loads
    const char16_t* deviceName;  // the name CreateFileW opens
};

class StreamDevice : public ::testing::Test {
protected:
    explicit StreamDevice(StreamDeviceNames names) : names_(names) {}

    // The event filter pairs set before the test (none: the filter stays).
    virtual std::vector<EvtLogFilterPair> Filter() const { return {}; }
    // Whether a text record is kept for the test to look at.
    virtual bool Kept(const std::string& text) const = 0;

    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        // The drivers log every interrupt, in fast pace thousands a second:
        // a ring of the default 32 KB laps the reader thread within the
        // tens of milliseconds a loaded machine may leave it waiting, and a
        // test then misses the records it looks for. This device root's
        // ring (made by the first use of the log, below) holds 4 MB.
        {
            HKEY key = nullptr;
            DWORD disposition = 0;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, EVTLOG_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, &disposition),
                      ERROR_SUCCESS);
            const DWORD queueSize = 4u << 20;
            const LONG set = RegSetValueExW(key, u"QueueSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&queueSize),
                                            sizeof queueSize);
            RegCloseKey(key);
            ASSERT_EQ(set, ERROR_SUCCESS);
        }
        std::vector<EvtLogFilterPair> pairs = Filter();
        if (!pairs.empty()) {
            DWORD codes[1] = {0};
            TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs.data(), static_cast<DWORD>(pairs.size()), 0xF, codes, 0);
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
                if (status == EVTLOG_W_OVERRUN) ++overruns_;
                ++recordsRead_;
                if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_TEXT) continue;
                std::string text(reinterpret_cast<const char*>(r.payload + 12));
                if (!Kept(text)) continue;
                std::lock_guard lock(logLock_);
                log_.push_back(std::move(text));
            }
        });
        const std::string rom = std::string(std::getenv("TVR_INSTALL_DIR")) + "/rom/KVZ.REG";
        ASSERT_EQ(RunTool("regtool", {"import", rom}), 0);
        ASSERT_EQ(RunTool("simctl", {"init", names_.engine}), 0);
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

    void Activate() {
        if (!activation_) activation_ = ActivateDevice(names_.driverKey, 0);
        ASSERT_NE(activation_, nullptr) << GetLastError();
    }
    HANDLE Open() {
        Activate();
        HANDLE h = CreateFileW(names_.deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }
    void CloseHandleOf(HANDLE h) {
        for (auto it = handles_.begin(); it != handles_.end(); ++it)
            if (*it == h) {
                CloseHandle(h);
                handles_.erase(it);
                return;
            }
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
    std::uint32_t LabelCount(HANDLE h) {
        Bytes out(4);
        const Io r = Control(h, hdi::TVR_HDI_GET_LABEL_COUNT, {}, out);
        return r.ok ? hdi::GetU32(out.data()) : 0;
    }

    std::vector<std::string> LogTexts() {
        std::lock_guard lock(logLock_);
        return log_;
    }
    // The last n kept texts, for a failure message.
    std::string LogTail(std::size_t n = 20) {
        const auto t = LogTexts();
        std::string out = std::to_string(t.size()) + " records kept, " + std::to_string(overruns_.load()) +
                          " overruns of the reader:\n";
        for (std::size_t i = t.size() > n ? t.size() - n : 0; i < t.size(); ++i) out += "  " + t[i] + "\n";
        return out;
    }
    void ClearLog() {
        std::lock_guard lock(logLock_);
        log_.clear();
    }
    // A kept text equal to text (whole) or holding it (part) within timeoutMs.
    bool WaitLogged(const std::string& text, int timeoutMs, bool whole = true) {
        for (int i = 0; i < timeoutMs / 20; ++i) {
            for (const auto& l : LogTexts())
                if (whole ? l == text : l.find(text) != std::string::npos) return true;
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
    std::atomic<unsigned> recordsRead_{0};
    // Times the ring lapped the reader thread (records were lost).
    std::atomic<unsigned> overruns_{0};

private:
    StreamDeviceNames names_;
};

}  // namespace tvr::drv::test
