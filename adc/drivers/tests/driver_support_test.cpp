// The register windows over the simulated FPGA page, their read-modify-write
// from several threads, failed mappings, physical memory and the internal
// device type.
#include "DriverSupport.h"

#include "machine.h"

#include "CRegistry.h"

#include "tvr/platform/ddk.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace tvr::drv {
namespace {

// Runs the register windows, the memory allocators and the device type lookup against a simulated
// machine. RegisterWindow::Of(id) hands out one shared window per id, and its reference count
// outlives the test that raised it. Some tests therefore end with references still held and rely
// on TearDown to drain them before the platform server stops. root_ is destroyed after TearDown,
// so it is still there while the windows are released.
class Support : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override {
        for (auto id : {RegisterWindowId::Hcr0, RegisterWindowId::Hcr0B00, RegisterWindowId::Hcr1})
            while (RegisterWindow::Of(id).References()) RegisterWindow::Of(id).Release();
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(Support, TheLastReleaseUnmapsAWindow) {
    RegisterWindow& w = RegisterWindow::Of(RegisterWindowId::Hcr0);
    // Acquire reports success, not the count: the second call also returns 1 while the window
    // holds two references.
    ASSERT_EQ(w.Acquire(), 1);
    ASSERT_EQ(w.Acquire(), 1);
    w.Release();
    EXPECT_TRUE(w.Mapped());
    // Write takes the bits to set first and the bits to clear second.
    EXPECT_EQ(w.Write(0x08, 0), 1);
    EXPECT_EQ(w.Read() & 0x08, 0x08u);
    w.Release();
    EXPECT_FALSE(w.Mapped());
    // Without a mapping Write touches no register and reports 0.
    EXPECT_EQ(w.Write(0x08, 0), 0);
    w.Release();  // one too many changes nothing
    EXPECT_EQ(w.References(), 0u);
}

TEST_F(Support, WindowsPointAtTheirRegistersAndTheSwitchesDriveTheirBits) {
    RegisterWindow& hcr0 = RegisterWindow::Of(RegisterWindowId::Hcr0);
    RegisterWindow& b00 = RegisterWindow::Of(RegisterWindowId::Hcr0B00);
    RegisterWindow& hcr1 = RegisterWindow::Of(RegisterWindowId::Hcr1);
    ASSERT_EQ(hcr0.Acquire(), 1);
    ASSERT_EQ(hcr1.Acquire(), 1);
    {
        // The switch takes its own reference: the test never acquires b00, yet it is mapped from
        // here on.
        Hcr0B00Bit31Switch sw;
        ASSERT_TRUE(b00.Mapped());
        // Bit 31 is set first so that the effect of On, which clears it, can be seen. Off sets it
        // again.
        b00.Write(0x80000000, 0);
        sw.On();
        EXPECT_EQ(b00.Read() & 0x80000000, 0u);
        sw.On();  // already on
        sw.Off();
        EXPECT_EQ(b00.Read() & 0x80000000, 0x80000000u);
        sw.On();
    }  // destruction switches off and releases
    // Being unmapped here proves that the switch held the only reference to this window.
    EXPECT_FALSE(b00.Mapped());
    // The argument is inverted in the register: 0 sets bit 4 and 1 clears it.
    EXPECT_EQ(LaserHcr0Bit4Control(0), 1);
    EXPECT_EQ(hcr0.Read() & 0x10, 0x10u);
    EXPECT_EQ(LaserHcr0Bit4Control(1), 1);
    EXPECT_EQ(hcr0.Read() & 0x10, 0u);
    EXPECT_EQ(LaserHcr1Write(0x3, 0), 1);
    EXPECT_EQ(hcr1.Read() & 0x3, 0x3u);
    // Clearing 0x1 out of 0x3 must leave the neighbouring bit alone, hence 0x2.
    EXPECT_EQ(LaserHcr1Write(0, 0x1), 1);
    EXPECT_EQ(hcr1.Read() & 0x3, 0x2u);
}

// Four threads each own one bit of HCR1 and flip it many times; every bit
// ends as its owner left it.
TEST_F(Support, ReadModifyWritesFromFourThreadsLoseNoBit) {
    RegisterWindow& w = RegisterWindow::Of(RegisterWindowId::Hcr1);
    ASSERT_EQ(w.Acquire(), 1);
    w.Write(0, 0xF);
    std::vector<std::thread> threads;
    for (DWORD bit = 0; bit < 4; ++bit)
        threads.emplace_back([&, bit] {
            for (int i = 0; i < 2000; ++i) {
                w.Write(1u << bit, 0);
                w.Write(0, 1u << bit);
            }
            // The loop leaves each bit at 0, then bits 0 and 2 are set again: 0x1 + 0x4 = 0x5. A
            // stale value written back by another thread would break that sum.
            if (bit % 2 == 0) w.Write(1u << bit, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(w.Read() & 0xF, 0x5u);
}

TEST_F(Support, AFailedMappingPrintsItsTextsAndReturns0) {
    tvr::plat::DebugCapture debug;
    tvr::sim::hw::machine().injectFault("map");
    EXPECT_EQ(RegisterWindow::Of(RegisterWindowId::Hcr0B00).Acquire(), 0);
    EXPECT_FALSE(RegisterWindow::Of(RegisterWindowId::Hcr0B00).Mapped());
    const std::string text = tvr::str::toUtf8(debug.text());
    EXPECT_NE(text.find("ERROR: drivers\\drvlib\\valloc line 42: VirtualCopy failed! mapping of FPGA 1400 0B00 failed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("HCR0B00Write--1: VirtualAllocCopy failed in shadow global!\r\n"), std::string::npos);
    // Not a register block at all.
    debug.clear();
    // The offset in the expected text is the address within its 4096-byte page: 0x12345010 leaves
    // 0x10.
    EXPECT_EQ(VirtualAllocCopy(16, "nothing", 0x12345010), nullptr);
    EXPECT_NE(tvr::str::toUtf8(debug.text()).find("VirtualCopy failed! nothing : addr=0x12345010, offset=0x10"),
              std::string::npos);
}

TEST_F(Support, PhysicalMemoryForBothDrivers) {
    ULONG phys = 0;
    auto* imager = static_cast<std::uint8_t*>(ImagerAllocPhysMem(10000, &phys));
    ASSERT_NE(imager, nullptr);
    EXPECT_EQ(phys % 4096, 0u);
    // 10000 is no multiple of the page size, so writing the last byte checks that the whole
    // requested length is usable.
    imager[9999] = 0x5A;
    // MEM_RELEASE requires a size of 0. The imager's block goes back through VirtualFree, the
    // laser's through its own function.
    EXPECT_TRUE(VirtualFree(imager, 0, MEM_RELEASE));
    ULONG laserPhys = 0;
    void* laser = LaserAllocPhysMem(8192, &laserPhys);
    ASSERT_NE(laser, nullptr);
    LaserFreePhysMem(laser);
    tvr::plat::DebugCapture debug;
    tvr::sim::hw::machine().injectFault("alloc");
    EXPECT_EQ(ImagerAllocPhysMem(4096, &phys), nullptr);
}

TEST_F(Support, InternalDeviceType) {
    // 77 is a marker: while no value is stored, the call returns 0 and must leave the output
    // untouched.
    std::uint32_t type = 77;
    EXPECT_EQ(GetInternalDeviceType(&type), 0);
    EXPECT_EQ(type, 77u);
    CRegistry key;
    // With throwing off, Create reports through its return value, which the next line checks.
    key.SetThrowMode(false);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices"), 0u);
    key.SetValue(u"InternalDeviceType", static_cast<DWORD>(2));
    key.Close();
    EXPECT_EQ(GetInternalDeviceType(&type), 1);
    EXPECT_EQ(type, 2u);
}

}  // namespace
}  // namespace tvr::drv
