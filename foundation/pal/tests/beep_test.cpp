// The beeper family against the audio driver's journal.
#include "pal_fixture.h"

#include "tvr/sim/wavedev.h"

namespace tvr::pal::test {
namespace {

using Beep = PalTest;
using SetVolume = HRESULT(int);

// Goes straight to the driver, so the starting level does not depend on the call under test. A
// failed ASSERT leaves only this helper, not the test that called it.
void setDriverVolume(DWORD level) { ASSERT_EQ(WAV_SetBeepVolume(level), 0u); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// read the result is 0.
DWORD driverVolume() {
    WORD v = 0;
    EXPECT_EQ(WAV_GetBeepVolume(&v), 0u);
    return v;
}

// Settings 0 to 4 are levels, 8 steps down and 9 steps up; the others must be refused and leave
// the level as it was.
TEST_F(Beep, VolumeSettingsAndSteps) {
    struct Case {
        DWORD start;
        int setting;
        HRESULT result;
        DWORD after;
    };
    const Case cases[] = {
        {2, 0, 0, 0}, {2, 4, 0, 4},  {0, 3, 0, 3},  // levels
        {3, 8, 0, 2}, {1, 8, 0, 1},  {0, 8, 0, 0},  // one step down, never below 1 by stepping
        {2, 9, 0, 3}, {4, 9, 0, 4},                 // one step up, 4 stays
        {2, 5, PALBEEP_E_INVALID_SETTING, 2}, {2, -1, PALBEEP_E_INVALID_SETTING, 2},
        {2, 7, PALBEEP_E_INVALID_SETTING, 2}, {2, 10, PALBEEP_E_INVALID_SETTING, 2},
    };
    auto* set = pal<SetVolume>(u"PALBEEPSetVolume");
    auto* get = pal<Out1>(u"PALBEEPGetVolume");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " setting " << c.setting);
        setDriverVolume(c.start);
        // Cleared after the starting level is set, so that this preparation is not taken for a
        // call made by PALBEEPSetVolume.
        tvr::sim::clearJournal("beep");
        EXPECT_EQ(set(c.setting), c.result);
        EXPECT_EQ(driverVolume(), c.after);
        // 99 is no valid level, so the check below also proves that the getter wrote its output.
        DWORD level = 99;
        EXPECT_EQ(get(&level), 0);
        EXPECT_EQ(level, c.after);
        // The driver is asked to set a level only when it changes or was given.
        const auto j = journal("beep");
        // rfind with position 0 tests whether the first entry begins with this name.
        const bool setCalled = !j.empty() && j.front().rfind("SetBeepVolume", 0) == 0;
        // From 3, step down gives 2 and must reach the driver; from 1 it stays at 1 and must not.
        // Setting -1 also satisfies the <= 4 test, which is why the result has to be 0 as well.
        EXPECT_EQ(setCalled, c.result == 0 && (c.setting <= 4 || c.start != c.after)) << (j.empty() ? "" : j.front());
    }
}

// Driver errors come back in the low 16 bits under 0x83EB, so 0x1F becomes 0x83EB001F.
TEST_F(Beep, DriverErrorsFoldIntoTheStatus) {
    auto* set = pal<SetVolume>(u"PALBEEPSetVolume");
    auto* get = pal<Out1>(u"PALBEEPGetVolume");
    tvr::sim::setFault("WAV_SetBeepVolume", 0x1F);
    EXPECT_EQ(set(2), static_cast<HRESULT>(0x83EB001F));
    tvr::sim::clearFaults();
    tvr::sim::setFault("WAV_GetBeepVolume", 0x12345);
    DWORD level = 7;
    EXPECT_EQ(get(&level), static_cast<HRESULT>(0x83EB2345));  // the low half only
    // A failed read must leave the caller's variable alone.
    EXPECT_EQ(level, 7u);
    EXPECT_EQ(set(9), static_cast<HRESULT>(0x83EB2345));  // a step that cannot read the level
    tvr::sim::clearFaults();
    tvr::sim::setFault("WAV_SetBeepDuration", 5);
    EXPECT_EQ(pal<HRESULT(DWORD, DWORD)>(u"PALBEEPSetDuration")(1, 200), static_cast<HRESULT>(0x83EB0005));
}

// Values are written and read back through the library, then compared with what the driver
// recorded.
TEST_F(Beep, DurationAndFrequencyReachTheDriverUnchanged) {
    auto* setDur = pal<HRESULT(DWORD, DWORD)>(u"PALBEEPSetDuration");
    auto* getDur = pal<HRESULT(DWORD, WORD*)>(u"PALBEEPGetDuration");
    auto* setFreq = pal<HRESULT(DWORD, DWORD)>(u"PALBEEPSetFrequency");
    auto* getFreq = pal<HRESULT(DWORD, WORD*)>(u"PALBEEPGetFrequency");
    EXPECT_EQ(setDur(2, 150), 0);
    EXPECT_EQ(setFreq(2, 3100), 0);
    WORD d = 0, f = 0;
    EXPECT_EQ(getDur(2, &d), 0);
    EXPECT_EQ(getFreq(2, &f), 0);
    EXPECT_EQ(d, 150);
    EXPECT_EQ(f, 3100);
    // Exactly two entries: the two reads made before this check leave none in the journal.
    EXPECT_EQ(journal("beep"), (std::vector<std::string>{"SetBeepDuration 2 150", "SetBeepFrequency 2 3100"}));
    // The driver refuses an audio type it does not have; the code carries its error.
    EXPECT_EQ(setDur(99, 150), static_cast<HRESULT>(0x83EB0000 | 87));
    // A null output has its own code, 2, distinct from the driver's error 87 above.
    EXPECT_EQ(getDur(2, nullptr), static_cast<HRESULT>(0x83EB0002));
    EXPECT_EQ(getFreq(2, nullptr), static_cast<HRESULT>(0x83EB0002));
}

// Comparing whole vectors checks the number and order of the sounds, which is all that separates
// authentication success (low, high) from error (high, low).
TEST_F(Beep, SoundSequencesInTheJournal) {
    struct Case {
        const char16_t* name;
        std::vector<std::string> sounds;
    };
    const Case cases[] = {
        {u"PALBEEPRadioAuthenticationSuccess", {"LowBeep", "HiBeep"}},
        {u"PALBEEPRadioAuthenticationError", {"HiBeep", "LowBeep"}},
        {u"PALBEEPPwrOnSelfTestSuccess", {"LowBeep", "LowBeep", "LowBeep", "LowBeep"}},
        {u"PALBEEPPwrOnSelfTestError", {"LowBeep", "HiBeep"}},
        {u"PALBEEPBadRead", {"ErrorBeep"}},
        {u"PALBEEPGoodRead", {"GoodReadBeep"}},
        {u"PALBEEPChangeConfig", {"ConfigurationBeep"}},
        {u"PALBEEPKeyClick", {"Click"}},
        {u"PALBEEPLowBattSequenceOff", {"StopPeriodicBeep"}},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty journal, or the sounds of the one before would be counted
        // again.
        tvr::sim::clearJournal("beep");
        EXPECT_EQ(pal<Call0>(c.name)(), 0);
        EXPECT_EQ(journal("beep"), c.sounds);
    }
    tvr::sim::clearJournal("beep");
    EXPECT_EQ(pal<Call1>(u"PALBEEPLowBattSequenceOn")(0xABCD), 0);
    // The journal prints the argument in decimal: 0xABCD is 43981.
    EXPECT_EQ(journal("beep"), (std::vector<std::string>{"StartPeriodicBeep 7 43981"}));
}

// A failing beep must not cut the sequence short or change its result. All four attempts are made,
// and each failure shows only in the log, with error 31 written as 0x1f.
TEST_F(Beep, FailingBeepsStillSoundInTurnAndAnswerZero) {
    tvr::sim::setFault("WAV_LowBeep", 31);
    EXPECT_EQ(pal<Call0>(u"PALBEEPPwrOnSelfTestSuccess")(), 0);
    EXPECT_EQ(journal("beep"), std::vector<std::string>(4, "LowBeep error=31"));
    int errors = 0;
    for (const auto& r : logSince())
        if (r.code == 0xC3EB0000 && r.text == "PALBEEP::PwrOnSelfTestSuccess - ERROR err: 0x1f\r\n") ++errors;
    EXPECT_EQ(errors, 4);
}

// Calls that need an initialised facility answer 0x83EB0001 after Term, while the good-read and
// bad-read beeps keep sounding.
TEST_F(Beep, AfterTermOnlyTheReadingBeepsWork) {
    EXPECT_EQ(pal<Call0>(u"PALBEEPTerm")(), 0);
    logSince();
    EXPECT_EQ(pal<SetVolume>(u"PALBEEPSetVolume")(2), static_cast<HRESULT>(0x83EB0001));
    // The facility number is the low part of the status's upper half: 0x3EB is 1003.
    EXPECT_TRUE(logged("PALVERIFY_INIT - Not init'd fac: 1003\r\n", 0x43EB0000));
    DWORD level = 0;
    EXPECT_EQ(pal<Out1>(u"PALBEEPGetVolume")(&level), static_cast<HRESULT>(0x83EB0001));
    EXPECT_EQ(pal<Out1>(u"PALBEEPGetVolume")(nullptr), static_cast<HRESULT>(0x83EB0002));  // pointer first
    EXPECT_EQ(pal<Call0>(u"PALBEEPRadioAuthenticationError")(), static_cast<HRESULT>(0x83EB0001));
    EXPECT_EQ(pal<Call1>(u"PALBEEPSetKeyClick")(1), static_cast<HRESULT>(0x83EB0001));
    tvr::sim::clearJournal("beep");
    EXPECT_EQ(pal<Call0>(u"PALBEEPGoodRead")(), 0);
    EXPECT_EQ(pal<Call0>(u"PALBEEPBadRead")(), 0);
    EXPECT_EQ(journal("beep"), (std::vector<std::string>{"GoodReadBeep", "ErrorBeep"}));
    EXPECT_EQ(pal<Call0>(u"PALBEEPTerm")(), 0);  // nothing left to terminate
    // Initialising again must bring the refused calls back, which the volume call below confirms.
    EXPECT_EQ(pal<Call0>(u"PALBEEPInit")(), 0);
    EXPECT_EQ(pal<SetVolume>(u"PALBEEPSetVolume")(2), 0);
}

}  // namespace
}  // namespace tvr::pal::test
