// Power: shut-off settings and totals, backlight time-out, battery state,
// the power manager's events and the idle timer.
#include "pal_fixture.h"

#include "tvr/sim/power.h"

namespace tvr::pal::test {
namespace {

constexpr char16_t kTimeouts[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";

// Each test starts with stored timeouts that add up to 54 + 55 + 59 = 168, which is setting 3, and
// with the power family initialised.
class Power : public PalTest {
protected:
    // The values are written before PALPWRInit because that call fails when BattSystemIdle is
    // missing, as a later test shows. A failed assertion here keeps the test body from running.
    void SetUp() override {
        PalTest::SetUp();
        writeTimeouts(54, 55, 59);
        ASSERT_EQ(pal<Call0>(u"PALPWRInit")(), 0);
    }
    void writeTimeouts(DWORD sys, DWORD user, DWORD suspend) {
        writeDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSystemIdle", sys);
        writeDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattUserIdle", user);
        writeDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspend", suspend);
    }
};

TEST_F(Power, ShutoffSettingsWriteTheirRowAndReadBack) {
    struct Row {
        DWORD sys, user, suspend;
    };
    // The totals are 0, 48, 108, 168, 228, 288, 888, 1788 and 3588. No two are equal, so a stored
    // total can be turned back into its setting.
    const Row rows[] = {{0, 0, 0},     {14, 15, 19},    {34, 35, 39},    {54, 55, 59},    {74, 75, 79},
                        {94, 95, 99}, {294, 295, 299}, {594, 595, 599}, {1194, 1195, 1199}};
    auto* set = pal<Call1>(u"PALPWRSetAutoShutoff");
    auto* get = pal<Out1>(u"PALPWRGetAutoShutoff");
    // Created before the first set call so that its signal is caught. wait(0) polls without
    // blocking and must use the signal up, because the last check expects none to be left.
    tvr::sim::DriverEvent powerManager(tvr::sim::kReloadTimeoutsEvent);
    for (DWORD s = 0; s < 9; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(set(s), 0);
        DWORD v = 0;
        ASSERT_TRUE(readDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSystemIdle", v));
        EXPECT_EQ(v, rows[s].sys);
        ASSERT_TRUE(readDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattUserIdle", v));
        EXPECT_EQ(v, rows[s].user);
        ASSERT_TRUE(readDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspend", v));
        EXPECT_EQ(v, rows[s].suspend);
        EXPECT_TRUE(powerManager.wait(0));  // told to reload
        // 99 is no setting, so an output that was not written cannot pass for a result.
        DWORD back = 99;
        EXPECT_EQ(get(&back), 0);
        EXPECT_EQ(back, s);
    }
    // 9 is the first index past the nine rows. It must be refused before the power manager is told
    // anything.
    EXPECT_EQ(set(9), PALPWR_E_INVALID_SHUTOFF);
    EXPECT_FALSE(powerManager.wait(0));
}

TEST_F(Power, StoredTotalsThatMatchNoSetting) {
    struct Case {
        DWORD sys, user, suspend;
        HRESULT result;
        DWORD setting;
    };
    // 10 + 10 + 10 = 30 falls between the totals 0 and 48. 0 + 48 + 0 matches setting 1 although
    // its row is 14, 15, 19. 0xFFFFFFFF + 49 would come to 48 in 32 bits. A refused total sets the
    // output to 0 instead of leaving it at 77.
    const Case cases[] = {
        {10, 10, 10, PALPWR_E_INVALID_SHUTOFF, 0},
        {0, 48, 0, 0, 1},  // only the total counts
        {0xFFFFFFFF, 49, 0, PALPWR_E_INVALID_SHUTOFF, 0},  // no wrap onto 48
    };
    auto* get = pal<Out1>(u"PALPWRGetAutoShutoff");
    for (const Case& c : cases) {
        // The registry is changed behind the library's back, so the getter has to read it again on
        // each call.
        writeTimeouts(c.sys, c.user, c.suspend);
        DWORD s = 77;
        EXPECT_EQ(get(&s), c.result);
        EXPECT_EQ(s, c.setting);
    }
    // A missing value takes the defaults 54 + 55 + 59, setting 3.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTimeouts), 0);
    // The family was initialised in SetUp, so losing the key afterwards does not make the getter
    // fail.
    DWORD s = 77;
    EXPECT_EQ(get(&s), 0);
    EXPECT_EQ(s, 3u);
}

TEST_F(Power, BacklightTimeout) {
    auto* set = pal<Call1>(u"PALPWRSetBacklightTimeout");
    auto* get = pal<Out1>(u"PALPWRGetBacklightTimeout");
    DWORD seconds = 0;
    EXPECT_EQ(get(&seconds), PALPWR_E_READ_BACKLIGHT_TIMEOUT);  // nothing stored yet
    tvr::sim::DriverEvent backlightDriver(tvr::sim::kBacklightChangeEvent);
    // These are the accepted steps, with 0 among them. Each is stored, signalled to the driver and
    // read back.
    for (DWORD v : {0u, 10u, 30u, 60u, 120u, 180u, 240u, 300u}) {
        EXPECT_EQ(set(v), 0);
        EXPECT_TRUE(backlightDriver.wait(0));
        EXPECT_EQ(get(&seconds), 0);
        EXPECT_EQ(seconds, v);
    }
    // 45 lies between two accepted steps, while 1 and 301 sit just beside the ends, so neither
    // rounding nor clamping would pass.
    for (DWORD v : {45u, 1u, 301u, 0xFFFFFFFFu}) EXPECT_EQ(set(v), PALPWR_E_INVALID_BACKLIGHT_TIMEOUT);
    EXPECT_FALSE(backlightDriver.wait(0));
    // The refused values must leave the last good one, 300, in place.
    EXPECT_EQ(get(&seconds), 0);
    EXPECT_EQ(seconds, 300u);
}

TEST_F(Power, BatteryStateAndIndexErrors) {
    // The first flag and percentage belong to battery 0, the second pair to battery 1.
    tvr::sim::setBatteryStatus({BATTERY_FLAG_LOW, 17, BATTERY_FLAG_CRITICAL, 3, 0});
    auto* level = pal<HRESULT(DWORD, DWORD*)>(u"PALPWRGetBatteryLevel");
    auto* percent = pal<HRESULT(DWORD, DWORD*)>(u"PALPWRGetBatteryPercentRemaining");
    struct Case {
        DWORD battery;
        HRESULT result;
        DWORD flag, pct;
    };
    // A bad index must leave both outputs at their starting 99.
    const Case cases[] = {{0, 0, BATTERY_FLAG_LOW, 17},
                          {1, 0, BATTERY_FLAG_CRITICAL, 3},
                          {2, PALPWR_E_INVALID_BATTERY, 99, 99},
                          {0xFFFFFFFF, PALPWR_E_INVALID_BATTERY, 99, 99}};
    for (const Case& c : cases) {
        DWORD f = 99, p = 99;
        EXPECT_EQ(level(c.battery, &f), c.result);
        EXPECT_EQ(percent(c.battery, &p), c.result);
        EXPECT_EQ(f, c.flag);
        EXPECT_EQ(p, c.pct);
    }
    DWORD f = 0;
    EXPECT_EQ(level(0, nullptr), static_cast<HRESULT>(0x83EF0002));
    tvr::sim::setFault("GetSystemPowerStatusEx2", 21);
    // The injected error 21 is 0x15 and comes back in the low 16 bits of the result.
    EXPECT_EQ(level(0, &f), static_cast<HRESULT>(0x83EF0015));
}

TEST_F(Power, WithoutSystemIdleTheFamilyStaysUninitialised) {
    // Undoes the initialisation made by SetUp, so that the failing PALPWRInit below decides the
    // state.
    EXPECT_EQ(pal<Call0>(u"PALPWRTerm")(), 0);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTimeouts), 0);
    // The key exists again but lacks BattSystemIdle, so PALPWRInit reports 0x80070002, the HRESULT
    // form of file not found.
    writeDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattUserIdle", 55);
    EXPECT_EQ(pal<Call0>(u"PALPWRInit")(), static_cast<HRESULT>(0x80070002));
    DWORD v = 0;
    EXPECT_EQ(pal<Call1>(u"PALPWRSetAutoShutoff")(1), static_cast<HRESULT>(0x83EF0001));
    EXPECT_EQ(pal<Out1>(u"PALPWRGetAutoShutoff")(&v), static_cast<HRESULT>(0x83EF0001));
    EXPECT_EQ(pal<Call1>(u"PALPWRSetBacklightTimeout")(60), static_cast<HRESULT>(0x83EF0001));
    EXPECT_EQ(pal<HRESULT(DWORD, DWORD*)>(u"PALPWRGetBatteryLevel")(0, &v), static_cast<HRESULT>(0x83EF0001));
    // 1007 is 0x3EF, the facility part of the code 0x83EF0001 returned by the calls above.
    EXPECT_TRUE(logged("PALVERIFY_INIT - Not init'd fac: 1007\r\n", 0x43EF0000));
}

TEST_F(Power, IdleTimerTellsThePowerManager) {
    tvr::sim::DriverEvent powerManager(tvr::sim::kSystemActivityEvent);
    EXPECT_EQ(pal<Call0>(u"PALIdleTimer_Init")(), 0);
    EXPECT_EQ(pal<Call0>(u"PALIdleTimer_ResetSystemIdleTimer")(), 0);
    EXPECT_TRUE(powerManager.wait(0));
    EXPECT_EQ(pal<Call0>(u"PALIdleTimer_Term")(), 0);
    // A reset after Term still succeeds, so its result alone does not tell whether the power
    // manager was reached.
    EXPECT_EQ(pal<Call0>(u"PALIdleTimer_ResetSystemIdleTimer")(), 0);  // nothing held: nothing set
    EXPECT_FALSE(powerManager.wait(0));
}

}  // namespace
}  // namespace tvr::pal::test
