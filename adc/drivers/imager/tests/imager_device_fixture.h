// The imager's device tests: the shared stream-device fixture on the
// simulated imager and its scene, with IMD1: and the imager's log texts.
#pragma once

#include "frame_render.h"
#include "stream_device_fixture.h"

#include <zint.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvr::imager::test {

using drv::test::Bin;
using drv::test::Bytes;
using drv::test::PeerProcess;
using drv::test::RunTool;

class ImagerDevice : public drv::test::StreamDevice {
protected:
    ImagerDevice() : StreamDevice({"imager", u"Drivers\\Travenor\\IMD", u"IMD1:"}) {}
    std::vector<EvtLogFilterPair> Filter() const override { return {{0x3F6, 0xF}, {0x3E8, 0xF}}; }

    // The driver's texts the tests look for: the state machine, the
    // trigger, the sensor check, the stop, FIFO-full interrupts and errors.
    bool Kept(const std::string& text) const override {
        for (const char* prefix : {"SM ", "CTrigger", "Img reg", "BeginStop", "IMD: FIFO Full", "setting ", "window "})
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
            std::fprintf(stderr, "log: %zu texts seen, records read %u, overruns %u\n", texts.size(),
                         recordsRead_.load(), overruns_.load());
            for (std::size_t i = texts.size() > 10 ? texts.size() - 10 : 0; i < texts.size(); ++i)
                std::fprintf(stderr, "  %s\n", texts[i].c_str());
        }
        return ok;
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

    int scenes_ = 0;
};

}  // namespace tvr::imager::test
