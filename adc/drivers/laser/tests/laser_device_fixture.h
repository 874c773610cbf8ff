// The laser's device tests: the shared stream-device fixture on the
// simulated laser engine showing scan lines from the scan-line bench, with
// LDD1: and the scan state machine's trace.
#pragma once

#include "scanline_bench.h"
#include "stream_device_fixture.h"

#include <zint.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvr::laser::test {

using drv::test::Bin;
using drv::test::Bytes;
using drv::test::PeerProcess;
using drv::test::RunTool;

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

class LaserDevice : public drv::test::StreamDevice {
protected:
    LaserDevice() : StreamDevice({"laser", u"Drivers\\Travenor\\LDD", u"LDD1:"}) {}
    // The driver's informational records (the state machine's trace) are
    // kept only for cases that ask for them: they slow every line down.
    virtual bool Traced() const { return false; }
    std::vector<EvtLogFilterPair> Filter() const override {
        if (!Traced()) return {};
        return {{0x3F3, 0xF}, {0x3E9, 0xF}};
    }
    bool Kept(const std::string& text) const override {
        return text.rfind("SM ", 0) == 0 || text.rfind("LDD: scan line", 0) == 0 || text.rfind("WriteReg000", 0) == 0;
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

    Io Enable(HANDLE h, std::uint32_t port, std::uint32_t type, std::uint32_t flag = 1) {
        Bytes out(4);
        Io r = Control(h, hdi::TVR_HDI_SET_ENABLE, PortInfo(flag, port, type), out);
        if (r.ok) r.error = hdi::GetU32(out.data());  // the sequence's result
        return r;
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

    int files_ = 0;
};

}  // namespace tvr::laser::test
