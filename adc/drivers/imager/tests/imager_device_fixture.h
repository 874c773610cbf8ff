// A fresh device root with the ROM registry script imported, the simulated
// imager and its scene, and IMD1: reached from this process through the
// real device host, as any client reaches it.
#pragma once

#include "HdiLabelRecord.h"
#include "TVREventLog.h"
#include "TvrHdi.h"
#include "frame_render.h"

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

#include <cstdint>
#include <cstring>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace tvr::imager::test {

using Bytes = std::vector<std::uint8_t>;
using tvr::plat::testing::PeerProcess;

inline std::string Bin(const char* name) { return std::string(std::getenv("TVR_INSTALL_DIR")) + "/bin/" + name; }

inline int RunTool(const char* tool, const std::vector<std::string>& args) {
    PeerProcess p(Bin(tool), args);
    return p.started() ? p.wait(20000) : -1;
}

class ImagerDevice : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        EvtLogFilterPair pairs[2] = {{0x3F6, 0xF}, {0x3E8, 0xF}};
        DWORD codes[1] = {0};
        TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 2, 0xF, codes, 0);
        for (int guard = 0; guard < 100000; ++guard) {
            EvtLogReadRecord r{};
            if (TVRGetEvent(&r, &cursor_) == EVTLOG_I_NO_RECORD) break;
        }
        // The driver logs every interrupt: the log is read all the time so
        // that the ring never overtakes the reader.
        logReader_ = std::thread([this] {
            while (!stopLog_) {
                EvtLogReadRecord r{};
                const DWORD status = TVRGetEvent(&r, &cursor_);
                if (status == EVTLOG_I_NO_RECORD) {
                    Sleep(2);
                    continue;
                }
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
        ASSERT_EQ(RunTool("simctl", {"init", "imager"}), 0);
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

    // The driver's texts the tests look for: the state machine, the
    // trigger, the sensor check, the stop, FIFO-full interrupts and errors.
    static bool Kept(const std::string& text) {
        for (const char* prefix : {"SM ", "CTrigger", "Img reg", "BeginStop", "IMD: FIFO Full"})
            if (text.rfind(prefix, 0) == 0) return true;
        return text.find("ERROR") != std::string::npos;
    }

    // A zint symbol drawn on a frame, shown to the imager.
    void Show(int zintSymbology, const std::string& data, double module = 3.0, int zintSize = 0) {
        qdx::testing::render::FrameOptions o;
        o.moduleSize = module;
        o.rowHeight = zintSymbology == BARCODE_PDF417 ? 3 : 1;
        o.zintColumns = zintSize;
        const auto frame = qdx::testing::render::RenderSymbol(zintSymbology, data, o);
        ASSERT_FALSE(frame.pixels.empty()) << "zint refused " << data;
        ShowPixels(frame.width, frame.height, frame.pixels);
    }
    void ShowPixels(int w, int h, const std::vector<std::uint8_t>& px) {
        const std::string path = (tvr::sim::simDir() / ("scene" + std::to_string(scenes_++) + ".pgm")).string();
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << w << ' ' << h << "\n255\n";
        out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
        out.close();
        ASSERT_EQ(RunTool("simctl", {"imager", "show", path}), 0);
    }

    void Activate() {
        if (!activation_) activation_ = ActivateDevice(u"Drivers\\Travenor\\IMD", 0);
        ASSERT_NE(activation_, nullptr) << GetLastError();
    }
    HANDLE Open() {
        Activate();
        HANDLE h = CreateFileW(u"IMD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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
    // One record once one waits, within timeoutMs (the read then never blocks).
    std::optional<Bytes> ReadLabel(HANDLE h, int timeoutMs, DWORD size = 6000) {
        for (int i = 0; i < timeoutMs / 10 && LabelCount(h) == 0; ++i) Sleep(10);
        if (LabelCount(h) == 0) return std::nullopt;
        Bytes b(size);
        DWORD n = 0;
        if (!ReadFile(h, b.data(), size, &n, nullptr) || n == 0) return std::nullopt;
        b.resize(n);
        return b;
    }
    bool WaitState(const char* exitState, int timeoutMs) {
        const bool ok = WaitLogged(std::string("SM Exit: ") + exitState, timeoutMs);
        if (!ok) {
            const auto texts = LogTexts();
            std::fprintf(stderr, "log: %zu texts seen, records read %u\n", texts.size(), recordsRead_.load());
            for (std::size_t i = texts.size() > 10 ? texts.size() - 10 : 0; i < texts.size(); ++i)
                std::fprintf(stderr, "  %s\n", texts[i].c_str());
        }
        return ok;
    }

    std::vector<std::string> LogTexts() {
        std::lock_guard lock(logLock_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard lock(logLock_);
        log_.clear();
    }
    bool WaitLogged(const std::string& text, int timeoutMs) {
        for (int i = 0; i < timeoutMs / 20; ++i) {
            for (const auto& l : LogTexts())
                if (l == text) return true;
            Sleep(20);
        }
        return false;
    }
    // The state machine left WAIT_TO_STOP for IDLE.
    bool WaitStoppedToIdle(int timeoutMs) {
        for (int i = 0; i < timeoutMs / 20; ++i) {
            std::vector<std::string> t;
            for (auto& l : LogTexts())
                if (l.rfind("SM ", 0) == 0) t.push_back(l);
            for (std::size_t k = 0; k + 1 < t.size(); ++k)
                if (t[k].rfind("SM Enter: WAIT_TO_STOP;", 0) == 0 && t[k + 1] == "SM Exit: IDLE") return true;
            Sleep(20);
        }
        const auto t = LogTexts();
        for (std::size_t i = t.size() > 16 ? t.size() - 16 : 0; i < t.size(); ++i)
            std::fprintf(stderr, "  %s\n", t[i].c_str());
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
    int scenes_ = 0;
};

}  // namespace tvr::imager::test
