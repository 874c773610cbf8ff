// The simulated hardware in-process: register windows and the accessor,
// interrupts, DMA descriptor walks, imager frames and brightness, laser
// lines, the sensor's register file.
#include "bench_rig.h"
#include "machine.h"

#include "tvr/platform/ddk.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"
#include "tvr/sim/hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace {

using namespace tvr::sim::hw;
using tvr::sim::updateState;

class Hardware : public ::testing::Test {
protected:
    void SetUp() override {
        settings({{kPace, "fast"}, {kTrace, "1"}});
        ASSERT_TRUE(rig_.open());
        sensor({0x1C, 0xC8, 0x00});  // exposure 200
        sensor({0x11, 0x00});
    }
    void TearDown() override { rig_.close(); }

    void settings(const std::map<std::string, std::string>& values) {
        updateState([&](tvr::sim::StateMap& m) {
            for (const auto& [k, v] : values) m[k] = v;
        });
        machine().reload();
    }
    static void sensor(std::vector<std::uint8_t> bytes) {
        ASSERT_TRUE(machine().sensorWrite(bytes.data(), static_cast<DWORD>(bytes.size())));
    }
    std::string writePgm(int w, int h, const std::function<std::uint8_t(int, int)>& px) {
        const std::string path = (tvr::sim::simDir() / "scene.pgm").string();
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << w << ' ' << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.put(static_cast<char>(px(x, y)));
        return path;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    hwtest::Rig rig_;
};

TEST_F(Hardware, UnknownOffsetsReadZeroAndUnmappedAccessIsHarmless) {
    EXPECT_EQ(rig_.fpga(0x404), 0u);
    rig_.setFpga(0x404, 7);
    EXPECT_EQ(rig_.fpga(0x404), 0u);
    EXPECT_EQ(rig_.fpga(0x600) >> 24, 13u);  // the default version
    DWORD stray = 0;
    EXPECT_EQ(READ_REGISTER_ULONG(&stray), 0u);
    WRITE_REGISTER_ULONG(&stray, 5);  // traced, not written
    EXPECT_EQ(stray, 0u);
    const auto lines = tvr::sim::readJournal("hw");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("unknown register 0x14000404") != std::string::npos; }));
    // Mapping anything but a register block or allocated memory fails.
    void* res = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(res, nullptr);
    EXPECT_FALSE(VirtualCopy(res, reinterpret_cast<void*>(0x12345000), 4096, PAGE_READWRITE));
    EXPECT_FALSE(VirtualCopy(res, reinterpret_cast<void*>(0x00123400), 4096, PAGE_READWRITE | PAGE_PHYSICAL));
    machine().injectFault("map");
    EXPECT_FALSE(VirtualCopy(res, reinterpret_cast<void*>(0xBF800000), 4096, PAGE_READWRITE));
    EXPECT_TRUE(VirtualCopy(res, reinterpret_cast<void*>(0xBF800000), 4096, PAGE_READWRITE));
    EXPECT_TRUE(VirtualFree(res, 0, MEM_RELEASE));
    ULONG phys = 0;
    machine().injectFault("alloc");
    EXPECT_EQ(AllocPhysMem(4096, PAGE_READWRITE, 0xFFF, 0, &phys), nullptr);
    EXPECT_EQ(AllocPhysMem(0, PAGE_READWRITE, 0xFFF, 0, &phys), nullptr);
    EXPECT_EQ(AllocPhysMem(4096, PAGE_READWRITE, 0x123, 0, &phys), nullptr);
}

TEST_F(Hardware, PhysicalMemoryIsOneBlockUnderTwoMappings) {
    ULONG phys = 0;
    auto* p = static_cast<std::uint8_t*>(AllocPhysMem(10000, PAGE_READWRITE, 0xFFF, 0, &phys));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(phys % 4096, 0u);
    void* res = VirtualAlloc(nullptr, 0x201000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_TRUE(VirtualCopy(res, reinterpret_cast<void*>(static_cast<std::uintptr_t>(phys / 256)), 10000,
                            PAGE_READWRITE | PAGE_PHYSICAL));
    p[9999] = 0x5A;
    EXPECT_EQ(static_cast<std::uint8_t*>(res)[9999], 0x5A);
    EXPECT_TRUE(VirtualFree(res, 0, MEM_RELEASE));
    EXPECT_TRUE(FreePhysMem(p));
    EXPECT_FALSE(FreePhysMem(p));
}

// Interrupt rules, one row per case: the driver's step and whether the
// FPGA interrupt's event is set after it.
TEST_F(Hardware, InterruptsMaskUntilDoneLatchAndUnbind) {
    HANDLE ev = rig_.fpgaEvent();
    Machine& m = machine();
    struct Row {
        const char* what;
        std::function<void()> step;
        bool fires;
    };
    const Row rows[] = {
        {"a status bit newly set raises", [&] { m.signalStatus(0x1000); }, true},
        {"masked until InterruptDone", [&] { m.signalStatus(0x2000); }, false},
        {"the one raised meanwhile is latched", [&] { InterruptDone(28); }, true},
        {"a bit left set raises nothing more", [&] { InterruptDone(28); m.signalStatus(0x1000); }, false},
        {"acknowledged, set again, raises", [&] { rig_.setFpga(0x600, 0x3000); m.signalStatus(0x1000); }, true},
        {"InterruptDisable unbinds", [&] { InterruptDisable(28); rig_.setFpga(0x600, 0x1000); m.signalStatus(0x1000); }, false},
        {"bound again it raises", [&] {
             ASSERT_TRUE(InterruptInitialize(28, ev, nullptr, 0));
             rig_.setFpga(0x600, 0x1000);
             m.signalStatus(0x1000);
         }, true},
    };
    for (const Row& r : rows) {
        r.step();
        EXPECT_EQ(WaitForSingleObject(ev, r.fires ? 2000 : 50) == WAIT_OBJECT_0, r.fires) << r.what;
    }
    // VSync and FIFO full together: one interrupt; the driver acknowledges
    // VSync only, and the FIFO-full bit stays, raising nothing more.
    rig_.setFpga(0x600, 0xF000);
    InterruptDone(28);
    m.signalStatus(0x5000);
    ASSERT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(rig_.fpga(0x600) & 0xF000, 0x5000u);
    rig_.setFpga(0x600, 0x1000);
    InterruptDone(28);
    EXPECT_EQ(WaitForSingleObject(ev, 50), WAIT_TIMEOUT);
    EXPECT_EQ(rig_.fpga(0x600) & 0xF000, 0x4000u);
    m.signalStatus(0x4000);
    EXPECT_EQ(WaitForSingleObject(ev, 50), WAIT_TIMEOUT);
    rig_.setFpga(0x600, 0x4000);
}

TEST_F(Hardware, CaptureDeliversHeaderAndRowsByteForByte) {
    const std::string scene = writePgm(640, 480, [](int x, int y) { return static_cast<std::uint8_t>(x * 7 + y * 3); });
    for (DWORD version : {13u, 11u}) {
        SCOPED_TRACE(version);
        const DWORD rowBytes = version < 12 ? 672 : 640;
        settings({{kScene, scene}, {kFpgaVersion, std::to_string(version)}});
        EXPECT_EQ(rig_.fpga(0x600) >> 24, version);
        const auto r = rig_.capture(2, rowBytes);
        EXPECT_TRUE(r.vsync);
        EXPECT_TRUE(r.endInterrupt);
        EXPECT_EQ(r.dmaStatus & 0x80000001, 0u);  // stopped at the end, no bus error
        ASSERT_EQ(r.bytes.size(), 8 + 2 * rowBytes);
        DWORD header[2];
        std::memcpy(header, r.bytes.data(), 8);
        EXPECT_EQ(header[1] & 0xFFFF, 200u);  // the exposure
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t* got = r.bytes.data() + 8 + row * rowBytes;
            for (int x = 0; x < 640; ++x)
                ASSERT_EQ(got[x], static_cast<std::uint8_t>(x * 7 + row * 3)) << "row " << row << " x " << x;
            for (DWORD x = 640; x < rowBytes; ++x) ASSERT_EQ(got[x], 0) << "filler";
        }
    }
}

// A chain that ends before the frame's last row ends the frame with its end
// interrupt: a chain armed in that interrupt at its row descriptor fills
// from the next frame, not from the rest of this one.
TEST_F(Hardware, ChainEndingBeforeTheLastRowEndsTheFrame) {
    const auto [first, second] = rig_.captureAndRearm(2);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
}

TEST_F(Hardware, CaptureWithoutDmaFillsTheFifo) {
    EXPECT_EQ(rig_.captureWithoutDma() & 0xF000, 0x5000u);
}

TEST_F(Hardware, DescriptorsOutsideMemoryGiveBusErrors) {
    for (ULONG target : {0x00001000u, 0xFFFFF000u, 0x14000300u}) {
        SCOPED_TRACE(target);
        const auto r = rig_.capture(2, 640, target);
        EXPECT_EQ(r.dmaStatus & 0x80000001, 0x1u);
        EXPECT_FALSE(r.endInterrupt);
    }
    machine().injectFault("bus-error");
    EXPECT_EQ(rig_.capture(2, 640).dmaStatus & 1, 1u);
    EXPECT_EQ(rig_.capture(2, 640).dmaStatus & 1, 0u);  // one-shot
}

// (min + max) / 2 over rows 0 to 239, every fourth row, as the AGC measures.
int averageLight(const std::vector<std::uint8_t>& bytes) {
    int lo = 255, hi = 0;
    for (int row = 0; row < 240; row += 4)
        for (int x = 0; x < 640; ++x) {
            const int v = bytes[8 + row * 640 + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return (lo + hi) / 2;
}

// Scenes the reader refuses leave the flat background and a trace line;
// sizes other than 640 x 480 are centred or cropped.
TEST_F(Hardware, ScenesOfAnySizeOrDamage) {
    const auto dir = tvr::sim::simDir();
    auto file = [&](const char* name, const std::string& bytes) {
        std::ofstream((dir / name).string(), std::ios::binary) << bytes;
        return (dir / name).string();
    };
    const std::string bad[] = {
        file("short.pgm", "P5\n640 480\n255\n" + std::string(1000, 'x')),
        file("huge.pgm", "P5\n100000 100000\n255\n"),
        file("noise.png", "\x89PNG\r\n\x1a\n garbage"),
        (dir / "missing.pgm").string(),
    };
    for (const std::string& path : bad) {
        SCOPED_TRACE(path);
        settings({{kScene, path}});
        const auto r = rig_.capture(2, 640);
        ASSERT_EQ(r.bytes.size(), 8u + 2 * 640);
        EXPECT_TRUE(std::all_of(r.bytes.begin() + 8, r.bytes.end(), [](std::uint8_t v) { return v == 128; }));
    }
    EXPECT_NE(machine().counters().find("scene errors 4"), std::string::npos) << machine().counters();
    // 16-bit grey is brought to 8 bits by the reader: 0x7878 is 120.
    settings({{kScene, file("deep.pgm", "P5\n4 4\n65535\n" + std::string(32, 'x'))}});
    const auto deep = rig_.capture(241, 640);
    EXPECT_EQ(deep.bytes[8 + 240 * 640 + 320], 120);
    EXPECT_EQ(deep.bytes[8 + 240 * 640 + 300], 128);
    // A larger scene is cropped about its centre: frame row 0 is its row 100.
    settings({{kScene, writePgm(840, 680, [](int x, int y) { return static_cast<std::uint8_t>((x + y) % 251); })}});
    const auto r = rig_.capture(1, 640);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(r.bytes[8 + x], (x + 100 + 100) % 251) << x;
    settings({{kScene, ""}});
}

TEST_F(Hardware, BrightnessFollowsExposureGainAndIllumination) {
    // A scene of 20 to 100: the mean level 60 at the reference settings.
    const std::string scene = writePgm(640, 480, [](int x, int) { return static_cast<std::uint8_t>(20 + x % 81); });
    // One frame per capture, so that each row's settings are the frame's.
    settings({{kScene, scene}, {kFpgaVersion, "13"}, {kAmbient, "100"}, {kIllumGain, "100"}, {kPace, "step"}});
    rig_.kick = [] { machine().step(1); };
    struct Row {
        DWORD exposure, gain, pwm;
        bool illum;
        int light;
    };
    const Row rows[] = {
        {200, 0, 0, false, 60},   // the scene as it is
        {100, 0, 0, false, 30},   // half the exposure
        {400, 0, 0, false, 120},  // double
        {200, 2, 0, false, 90},   // gain 2: x 1.5
        {200, 0, 15, false, 60},  // PWM without ILLUM: nothing
        {200, 0, 15, true, 120},  // ILLUM at PWM 15: ambient + 1
        {200, 0, 5, true, 80},    // a third of it
        {524, 7, 15, true, 255},  // clipped: 100 x ~9.1 > 255
    };
    for (const Row& r : rows) {
        sensor({0x1C, static_cast<std::uint8_t>(r.exposure & 0xFF), static_cast<std::uint8_t>(r.exposure >> 8)});
        sensor({0x11, static_cast<std::uint8_t>(r.gain << 5)});
        rig_.setFpga(0x200, r.pwm << 11);
        std::vector<std::uint8_t> bytes;
        {
            // ILLUM is set with the capture bits by the rig's capture below.
            const auto res = [&] {
                if (r.illum) rig_.setFpga(0x000, 0x10 | 0x40);
                return rig_.capture(240, 640);
            }();
            bytes = res.bytes;
        }
        EXPECT_NEAR(averageLight(bytes), r.light, 1) << r.exposure << " " << r.gain << " " << r.pwm << " " << r.illum;
    }
    settings({{kPace, "fast"}});
}

TEST_F(Hardware, LaserLinesArriveWithTerminatorAndMarker) {
    const std::string file = (tvr::sim::simDir() / "lines.widths").string();
    {
        std::ofstream out(file);
        out << "# two lines\n10 1 2 3 10\n10 1 2 3 4 10\n10 70000 1\n10 0 1\n10 -3 1\n";
    }
    tvr::sim::writeDeviceDescription({{kEngineKey, "laser"}});
    settings({{kLaserFile, file}, {kLaserScale, "2"}});
    // Polarity as the laser's decode thread computes it from the marker.
    auto polarity = [](std::size_t count, std::uint16_t marker) {
        return (marker != 0xFF05 && count % 2 == 0) || (marker == 0xFF05 && count % 2 == 1) ? 1 : 0;
    };
    DWORD status = 0;
    const auto data = rig_.laserLines(2, &status);
    const std::vector<std::uint16_t> expect = {20, 2, 4, 6, 20, 0xFFFF, 0xFFFA, 20, 2, 4, 6, 8, 20, 0xFFFF, 0xFF05};
    ASSERT_GE(data.size(), expect.size());
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), data.begin()));
    EXPECT_EQ(polarity(5, data[6]), 0);  // the first element is the quiet zone, a space
    EXPECT_EQ(polarity(6, data[14]), 0);
    EXPECT_EQ(status & 0x8000, 0x8000u);
    const auto trace = tvr::sim::readJournal("hw");
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [](const std::string& l) { return l.find("widths file line 4") != std::string::npos; }));

    // Widths past the markers are clipped; mode 7 ends lines with count overflow.
    {
        std::ofstream out(file);
        out << "1 16000 0.1\n";
    }
    settings({{kLaserFile, file}, {kLaserScale, "5"}, {kLaserMode7, "1"}});
    const auto clipped = rig_.laserLines(1, &status);
    EXPECT_EQ(clipped[0], 5);
    EXPECT_EQ(clipped[1], 0xFF04);
    EXPECT_EQ(clipped[2], 1);  // rounded up to 1
    EXPECT_EQ(clipped[3], 0xFFFF);
    EXPECT_EQ(status & 0x2000, 0x2000u);
    // Sweeps that show nothing give starts of scan and no data.
    settings({{kLaserMode7, "0"}, {kLaserSweeps, "nothing"}});
    auto delivered = [] {
        const std::string text = machine().counters();
        const auto at = text.find("lines delivered ");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 16));
    };
    const int before = delivered();
    status = 0;
    const auto none = rig_.laserLines(1, &status, 400);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(delivered(), before);
    EXPECT_EQ(status & 0x1000, 0x1000u);
    settings({{kLaserSweeps, "line"}});
    tvr::sim::writeDeviceDescription({{kEngineKey, "imager"}});
    machine().reload();
}

// A sweep rate stands for the period in real time; out of range or not a
// number it is not set and the period holds. At such a rate the lines come
// in real time with their terminators and markers.
TEST_F(Hardware, LaserSweepRateInRealTime) {
    const struct {
        const char* rate;
        double expect;
    } cases[] = {{"2500", 2500}, {"1", 1}, {"20000", 20000}, {"0", 0}, {"20001", 0}, {"fast", 0}, {"", 0}};
    for (const auto& c : cases) {
        updateState([&](tvr::sim::StateMap& m) {
            m[kLaserRate] = c.rate;
            m[kLaserPeriod] = "7";
        });
        const Settings s = loadSettings();
        EXPECT_EQ(s.laserRate, c.expect) << c.rate;
        EXPECT_EQ(s.laserPeriodMs, 7u) << c.rate;
    }
    const std::string file = (tvr::sim::simDir() / "rate.widths").string();
    {
        std::ofstream out(file);
        out << "10 1 2 3 10\n";
    }
    tvr::sim::writeDeviceDescription({{kEngineKey, "laser"}});
    settings({{kLaserFile, file}, {kLaserScale, "2"}, {kLaserRate, "4000"}, {kPace, "realtime"}});
    DWORD status = 0;
    const auto data = rig_.laserLines(40, &status);
    settings({{kPace, "fast"}, {kLaserRate, ""}});
    const std::vector<std::uint16_t> expect = {20, 2, 4, 6, 20, 0xFFFF, 0xFFFA, 20, 2, 4, 6, 20, 0xFFFF, 0xFFFA};
    ASSERT_GE(data.size(), expect.size());
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), data.begin()));
    const std::string text = machine().counters();
    const auto at = text.find("laser sweeps ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(std::stoi(text.substr(at + 13)), 40);
    tvr::sim::writeDeviceDescription({{kEngineKey, "imager"}});
    machine().reload();
}

TEST_F(Hardware, SensorStartUpCommitPollsAndFaults) {
    settings({{kCommitPolls, "2"}});
    tvr::sim::clearJournal("hw");
    const std::uint8_t startup[][2] = {{0x01, 0x19}, {0x0C, 0x5A}, {0x00, 0x80}};
    for (const auto& p : startup) sensor({p[0], p[1]});
    std::uint8_t v = 0;
    std::vector<int> polls;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(machine().sensorRead(0, &v));
        polls.push_back(v >= 0x80);
    }
    EXPECT_EQ(polls, (std::vector<int>{1, 1, 0, 0}));
    ASSERT_TRUE(machine().sensorRead(0x01, &v));
    EXPECT_EQ(v, 0x19);
    ASSERT_TRUE(machine().sensorRead(0x9B, &v));
    EXPECT_EQ(v, 0x42);  // a fixed value of the started sensor
    const auto log = tvr::sim::readJournal("hw");
    std::vector<std::string> i2c;
    for (const auto& l : log)
        if (auto at = l.find("i2c "); at != std::string::npos) i2c.push_back(l.substr(at));
    ASSERT_GE(i2c.size(), 5u);
    EXPECT_EQ(i2c[0], "i2c write 0x01 0x19");
    EXPECT_EQ(i2c[2], "i2c write 0x00 0x80");
    EXPECT_EQ(i2c[3], "i2c read 0x00 -> 0x80");
    ASSERT_TRUE(machine().injectFault("sensor-reg 0x01 0x03"));
    ASSERT_TRUE(machine().sensorRead(0x01, &v));
    EXPECT_EQ(v, 0x03);
    ASSERT_TRUE(machine().injectFault("sensor-bus"));
    EXPECT_FALSE(machine().sensorRead(0x01, &v));
    const std::uint8_t w[2] = {0x01, 0x19};
    EXPECT_FALSE(machine().sensorWrite(w, 2));
    EXPECT_FALSE(machine().injectFault("no-such-fault"));
    settings({});
    tvr::sim::updateState([](tvr::sim::StateMap& m) { m.erase("hw.fault.sensor-reg"); });
}

}  // namespace
