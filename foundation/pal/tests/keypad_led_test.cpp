// Keypad type with and without the keyboard driver's event, the LEDs and
// the scanner LED against the LED driver's journal, the vibrator.
#include "pal_fixture.h"

#include "tvr/sim/nled.h"
#include "tvr/sim/power.h"

#include <atomic>
#include <thread>
#include <vector>

namespace tvr::pal::test {
namespace {

using Keypad = PalTest;
using Leds = PalTest;

constexpr char16_t kKeybd[] = u"HARDWARE\\DEVICEMAP\\KEYBD";

TEST_F(Keypad, TypeWithAndWithoutTheDriversEvent) {
    struct Case {
        bool driverListens;
        DWORD type;
        HRESULT result;
        bool written;
    };
    // 24 is the highest type accepted and 25 the first refused. A refusal carries 160 in its low
    // word and leaves the registry alone, while a missing listener gives 1003 after the value has
    // been written.
    const Case cases[] = {
        {true, 3, 0, true},
        {true, 24, 0, true},
        {false, 5, static_cast<HRESULT>(0x83ED0000 | 1003), true},  // written, but nobody was told
        {true, 25, static_cast<HRESULT>(0x83ED0000 | 160), false},
        {false, 0xFFFFFFFF, static_cast<HRESULT>(0x83ED0000 | 160), false},
    };
    auto* set = pal<Call1>(u"PALKEYSetType");
    auto* get = pal<Out1>(u"PALKEYGetType");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Puts a known 1 back before each case, so a refused type must read back as 1 and not as
        // the type of the case before.
        writeDword(HKEY_LOCAL_MACHINE, kKeybd, u"Type", 1);
        std::unique_ptr<tvr::sim::DriverEvent> driver;
        // The event exists only while this object lives. It goes at the end of the case, so the
        // next one starts without a listener unless it asks for one.
        if (c.driverListens) driver = std::make_unique<tvr::sim::DriverEvent>(tvr::sim::kKeypadTypeEvent);
        EXPECT_EQ(set(c.type), c.result);
        DWORD type = 77;
        EXPECT_EQ(get(&type), 0);
        EXPECT_EQ(type, c.written ? c.type : 1u);
        if (driver) {
            // A zero wait only polls: the event must already be set when the setter returns, and
            // must stay unset when the type was refused.
            EXPECT_EQ(driver->wait(0), c.result == 0);
        }
    }
}

TEST_F(Keypad, FailedReadAnswersZeroAndLeavesTheValue) {
    auto* get = pal<Out1>(u"PALKEYGetType");
    // 42 is a marker. A failed read answers 0 like a good one, so the caller can tell them apart
    // only by the untouched output.
    DWORD type = 42;
    EXPECT_EQ(get(&type), 0);  // no keyboard key on a new device
    EXPECT_EQ(type, 42u);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeybd, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    // The string "7" with its terminator takes 4 bytes, the size of a DWORD, so the size alone
    // cannot reveal the mismatch; the type has to be checked.
    ASSERT_EQ(RegSetValueExW(key, u"Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"7"), 4), 0);  // wrong type
    RegCloseKey(key);
    EXPECT_EQ(get(&type), 0);
    EXPECT_EQ(type, 42u);
    bool loggedFailure = false;
    for (const auto& r : logSince()) loggedFailure = loggedFailure || r.code == 0xC3ED0000;
    EXPECT_TRUE(loggedFailure);
    // The null check is tested before Term, since afterwards the answer is 0x83ED0001, as the next
    // calls show.
    EXPECT_EQ(get(nullptr), static_cast<HRESULT>(0x83ED0002));
    EXPECT_EQ(pal<Call0>(u"PALKEYTerm")(), 0);
    EXPECT_EQ(get(&type), static_cast<HRESULT>(0x83ED0001));
    EXPECT_EQ(pal<Call1>(u"PALKEYSetType")(3), static_cast<HRESULT>(0x83ED0001));
    EXPECT_EQ(pal<Call0>(u"PALKEYInitRecordScanButton")(), 0);  // no check
}

// Each read answers the key as it stands at that moment, whatever became of
// it since the read before: changed, deleted, made again, of another type.
TEST_F(Keypad, EachReadSeesTheKeyAsItIsNow) {
    enum class Step { Write, Delete, WrongType, Restart };
    struct Case {
        Step step;
        DWORD written;   // for Write
        DWORD expected;  // what the read answers (42: left unchanged)
        bool logsFailure;
    };
    // The steps run in order on one key, each building on the last. The Restart row reads 6
    // because the row before it wrote 6 and Term and Init leave the registry alone. The final row
    // writes 0, to show that a stored zero is a real answer and not a failure.
    const Case cases[] = {
        {Step::Write, 3, 3, false},     {Step::Write, 9, 9, false},   {Step::Delete, 0, 42, true},
        {Step::Delete, 0, 42, true},    {Step::Write, 4, 4, false},   {Step::WrongType, 0, 42, true},
        {Step::Write, 6, 6, false},     {Step::Restart, 0, 6, false}, {Step::Write, 24, 24, false},
        {Step::Delete, 0, 42, true},    {Step::Write, 0, 0, false},
    };
    auto* get = pal<Out1>(u"PALKEYGetType");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        switch (c.step) {
        case Step::Write: writeDword(HKEY_LOCAL_MACHINE, kKeybd, u"Type", c.written); break;
        // The result is ignored because two Delete steps follow each other, and the second finds
        // no key.
        case Step::Delete: RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKeybd); break;
        case Step::WrongType: {
            HKEY key = nullptr;
            // Opens without creating, so this step must come after a Write that left the key in
            // place.
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeybd, 0, KEY_ALL_ACCESS, &key), 0);
            ASSERT_EQ(RegSetValueExW(key, u"Type", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\1\2"), 2), 0);
            RegCloseKey(key);
            break;
        }
        case Step::Restart:
            ASSERT_EQ(pal<Call0>(u"PALKEYTerm")(), 0);
            ASSERT_EQ(pal<Call0>(u"PALKEYInit")(), 0);
            break;
        }
        // Drops the records of earlier steps, so that the flag below speaks for this one read.
        logSince();
        DWORD type = 42;
        EXPECT_EQ(get(&type), 0);
        EXPECT_EQ(type, c.expected);
        bool loggedFailure = false;
        for (const auto& r : logSince()) loggedFailure = loggedFailure || r.code == 0xC3ED0000;
        EXPECT_EQ(loggedFailure, c.logsFailure);
    }
}

// Readers on several threads while the value changes: every answer is one of
// the values written, never a torn or foreign one.
TEST_F(Keypad, ReadsFromThreadsAnswerWrittenValues) {
    // Written before the threads start, so that even the first read finds a value between 1 and 4.
    writeDword(HKEY_LOCAL_MACHINE, kKeybd, u"Type", 1);
    auto* get = pal<Out1>(u"PALKEYGetType");
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // 99 is outside the written range, so a read that fails and leaves its output
                // alone also counts as bad.
                DWORD type = 99;
                // The threads only raise an atomic flag; the main thread checks it once they have
                // finished.
                if (get(&type) != 0 || type < 1 || type > 4) bad = true;
            }
        });
    }
    for (DWORD v = 1; v <= 4; ++v) {
        // Every write opens, sets and closes the key anew, so the readers meet repeated writes of
        // the same value as well as changes.
        for (int i = 0; i < 20; ++i) writeDword(HKEY_LOCAL_MACHINE, kKeybd, u"Type", v);
    }
    // The readers use this function's locals by reference and read from this test's device, so
    // they must end before either goes away.
    for (auto& r : readers) r.join();
    EXPECT_FALSE(bad);
}

TEST_F(Leds, RecordsSentToTheDriver) {
    struct Case {
        const char16_t* name;
        std::string record;
    };
    // Plain on and off records carry zero for all times. Stopping a blink sends the same record as
    // switching the lamp off.
    const Case cases[] = {
        {u"PALLEDStatLampOn", "led 4 on total=0 on=0 off=0 metaOn=0 metaOff=0"},
        {u"PALLEDStatLampOff", "led 4 off total=0 on=0 off=0 metaOn=0 metaOff=0"},
        {u"PALLEDStatLampBlinkStop", "led 4 off total=0 on=0 off=0 metaOn=0 metaOff=0"},
        {u"PALLEDUser1On", "led 2 on total=0 on=0 off=0 metaOn=0 metaOff=0"},
        {u"PALLEDUser1Off", "led 2 off total=0 on=0 off=0 metaOn=0 metaOff=0"},
        {u"PALLEDUser2On", "led 3 on total=0 on=0 off=0 metaOn=0 metaOff=0"},
        {u"PALLEDUser2Off", "led 3 off total=0 on=0 off=0 metaOn=0 metaOff=0"},
    };
    for (const Case& c : cases) {
        tvr::sim::clearJournal("led");
        EXPECT_EQ(pal<Call0>(c.name)(), 0);
        EXPECT_EQ(journal("led"), std::vector<std::string>{c.record});
    }
    auto* blink = pal<HRESULT(DWORD, DWORD, DWORD)>(u"PALLEDStatLampBlinkStart");
    tvr::sim::clearJournal("led");
    // The first two arguments are scaled by 1000 for the driver, so 250 becomes 250000. The third
    // goes unscaled into metaOff, as the 3 in the second call shows.
    EXPECT_EQ(blink(500, 500, 0), 0);
    EXPECT_EQ(blink(250, 750, 3), 0);
    EXPECT_EQ(journal("led"), (std::vector<std::string>{"led 4 blink total=0 on=500000 off=500000 metaOn=0 metaOff=0",
                                                        "led 4 blink total=0 on=250000 off=750000 metaOn=0 metaOff=3"}));
}

TEST_F(Leds, DriverRefusalStillAnswersZeroAndIsLogged) {
    tvr::sim::setFault("NLedSetDevice", 31);
    EXPECT_EQ(pal<Call0>(u"PALLEDStatLampOn")(), 0);
    EXPECT_TRUE(journal("led").empty());
    bool loggedFailure = false;
    // As the call answers 0, the log record is the only trace of the refusal.
    for (const auto& r : logSince()) loggedFailure = loggedFailure || r.code == 0xC3EC0000;
    EXPECT_TRUE(loggedFailure);
    // The scanner LED reports the refusal.
    EXPECT_EQ(pal<Call1>(u"PALSysio_SetScanLED")(1), -1);
    // With the fault gone, the error from the last call can only come from the family being
    // terminated.
    tvr::sim::clearFaults();
    EXPECT_EQ(pal<Call0>(u"PALLEDTerm")(), 0);
    EXPECT_EQ(pal<Call0>(u"PALLEDUser1On")(), static_cast<HRESULT>(0x83EC0001));
}

TEST_F(Leds, ScanLedAndVibrator) {
    auto* set = pal<Call1>(u"PALSysio_SetScanLED");
    auto* get = pal<Out1>(u"PALSysio_GetScanLED");
    // The setter takes any of these as on or off, and 5 reads back as 1, not as 5.
    const std::pair<DWORD, DWORD> cases[] = {{5, 1}, {0, 0}, {1, 1}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(set(in), 0);
        DWORD on = 9;
        EXPECT_EQ(get(&on), 0);
        EXPECT_EQ(on, out);
    }
    // Puts LED 1 into blinking (state 2) directly through the driver; the getter reports that as
    // on, 1, rather than passing the 2 through.
    NLED_SETTINGS_INFO blink{1, 2, 0, 1000, 1000, 0, 0};
    ASSERT_TRUE(NLedSetDevice(NLED_SETTINGS_INFO_ID, &blink));
    DWORD on = 9;
    EXPECT_EQ(get(&on), 0);
    EXPECT_EQ(on, 1u);
    EXPECT_EQ(get(nullptr), static_cast<HRESULT>(0x83F10002));
    DWORD vib = 9;
    EXPECT_EQ(pal<Out1>(u"PALSysio_GetVibration")(&vib), 0);
    EXPECT_EQ(vib, 0u);
    // Discards what the LED calls logged, so the count covers the vibrator calls only.
    logSince();
    for (const char16_t* name : {u"PALVIBInit", u"PALVIBOn", u"PALVIBOff", u"PALVIBVibrate", u"PALVIBIsInstalled",
                                 u"PALVIBIsEnabled", u"PALVIBEnable", u"PALVIBDisable"}) {
        EXPECT_EQ(pal<Call0>(name)(), 0);
    }
    int vibRecords = 0;
    for (const auto& r : logSince()) vibRecords += r.code == 0x43F70000 ? 1 : 0;
    // Eight names are called, so each call must leave one record of this code on average, and none
    // may be lost.
    EXPECT_EQ(vibRecords, 8);
}

}  // namespace
}  // namespace tvr::pal::test
