// The display family against the display driver's escape journal.
#include "pal_fixture.h"

#include "tvr/platform/clock.h"
#include "tvr/sim/display.h"
#include "tvr/sim/hal.h"

#include <cstring>

namespace tvr::pal::test {
namespace {

using Display = PalTest;

// Sends a raw level straight to the driver as two DWORDs (8 bytes: a leading 1, then the level),
// past the library's setter. That lets a test start from levels the settings 0 to 7 never produce,
// such as 40. An ASSERT failing here returns from this helper only, and the calling test runs on.
void setRawContrast(DWORD raw) {
    const DWORD req[2] = {1, raw};
    ASSERT_GT(ExtEscape(GetDC(nullptr), tvr::sim::kEscContrast, 8, reinterpret_cast<const char*>(req), 0, nullptr), 0);
}

TEST_F(Display, ContrastSetAndReadBack) {
    auto* set = pal<Call1>(u"PALDISPSetContrast");
    auto* get = pal<Out1>(u"PALDISPGetContrast");
    for (DWORD s = 0; s <= 7; ++s) {
        EXPECT_EQ(set(s), 0);
        // Each setting is four raw units apart from a base of 38: setting 0 gives 38, setting 3
        // gives 50 and setting 7 gives 66.
        EXPECT_EQ(tvr::sim::displayState().contrastRaw, 38 + 4 * s);
        // 99 lies outside 0 to 7, so a getter that answered 0 without writing its output would be
        // noticed.
        DWORD back = 99;
        EXPECT_EQ(get(&back), 0);
        EXPECT_EQ(back, s);
    }
    // Raw levels between the steps read back by range.
    const std::pair<DWORD, DWORD> ranges[] = {{0, 0}, {40, 0}, {41, 0}, {42, 1}, {43, 2}, {44, 2}, {46, 2}, {47, 3},
                                              {54, 4}, {55, 5}, {59, 6}, {62, 6}, {63, 7}, {200, 7}};
    // The read-back is not plain rounding to the nearest step: 41 still reads as 0, 42 as 1, and
    // 43 already as 2, a setting whose own level is 46. Levels beyond the ends take the end
    // settings, so 0 reads as 0 and 200 as 7.
    for (const auto& [raw, setting] : ranges) {
        setRawContrast(raw);
        DWORD back = 99;
        EXPECT_EQ(get(&back), 0);
        EXPECT_EQ(back, setting) << "raw " << raw;
    }
}

TEST_F(Display, ContrastSteps) {
    struct Case {
        DWORD setting, startRaw, endRaw;
    };
    // Setting 9 steps up by 4 and setting 8 down by 4, stopping at 66 and 38. A start that is not
    // one of the eight step levels stays put: 40 and 45 are not 38 plus a multiple of 4.
    const Case cases[] = {{9, 38, 42}, {9, 62, 66}, {9, 66, 66}, {9, 40, 40},
                          {8, 42, 38}, {8, 38, 38}, {8, 66, 62}, {8, 45, 45}};
    auto* set = pal<Call1>(u"PALDISPSetContrast");
    for (const Case& c : cases) {
        setRawContrast(c.startRaw);
        // Cleared after the raw preset, so the last journal entry can only come from the step
        // itself.
        tvr::sim::clearJournal("display");
        // A step answers 1, where a direct setting from 0 to 7 answers 0.
        EXPECT_EQ(set(c.setting), 1);
        EXPECT_EQ(tvr::sim::displayState().contrastRaw, c.endRaw);
        EXPECT_EQ(journal("display").back(), "escape 6149 set " + std::to_string(c.endRaw));  // resent even unchanged
    }
    // 50 is the level of setting 3, so a step in either direction would have moved it.
    setRawContrast(50);
    tvr::sim::clearJournal("display");
    EXPECT_EQ(set(10), 1);  // not supported: nothing sent
    EXPECT_TRUE(journal("display").empty());
    EXPECT_EQ(tvr::sim::displayState().contrastRaw, 50u);
}

TEST_F(Display, BacklightControlAndFlash) {
    tvr::plat::TestClock clock;  // the flash waits pass at once
    auto* ctrl = pal<Call1>(u"PALDISPBacklightCtrl");
    struct Case {
        DWORD startOn, request;
        std::vector<std::string> escapes;  // after the state read
    };
    const Case cases[] = {
        {1, 0, {"escape 100007"}},
        {0, 1, {"escape 100006"}},
        {1, 2, {"escape 100007", "escape 100006"}},  // on: off, then on again
        {0, 2, {"escape 100006", "escape 100007"}},  // off: on, then off again
        {1, 3, {"escape 100031"}},
        {1, 4, {"escape 100030"}},
        {1, 5, {}},
    };
    for (const Case& c : cases) {
        tvr::sim::setStateValue("display.backlight", std::to_string(c.startOn));
        tvr::sim::clearJournal("display");
        EXPECT_EQ(ctrl(c.request), 0);
        auto j = journal("display");
        ASSERT_FALSE(j.empty());
        // Each request, even 5 which changes nothing, reads the backlight state first. That entry
        // is dropped so that the case lists hold only what follows it.
        EXPECT_EQ(j.front(), "escape 100036");
        j.erase(j.begin());
        EXPECT_EQ(j, c.escapes) << "request " << c.request;
        // Requests 0 and 1 force the state, request 2 ends where it began after its two toggles,
        // and 3, 4 and 5 leave it alone.
        EXPECT_EQ(tvr::sim::displayState().backlightOn, c.request == 2 ? c.startOn : c.request == 0 ? 0u
                                                                        : c.request == 1 ? 1u : c.startOn);
    }
}

TEST_F(Display, BacklightLevelStateAndType) {
    auto* setLevel = pal<Call1>(u"PALDISPSetBacklightLevel");
    auto* getLevel = pal<Out1>(u"PALDISPGetBacklightLevel");
    // Success is 1 for this setter, while the getters answer 0.
    EXPECT_EQ(setLevel(1), 1);
    DWORD level = 0;
    EXPECT_EQ(getLevel(&level), 0);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(setLevel(2), 1);
    EXPECT_EQ(getLevel(&level), 0);
    EXPECT_EQ(level, 2u);
    // Other levels send escape 0, which the driver refuses.
    EXPECT_EQ(setLevel(3), static_cast<HRESULT>(0x80070000 | 50));
    DWORD state = 0;
    EXPECT_EQ(pal<Out1>(u"PALDISPGetBacklightState")(&state), 0);
    EXPECT_EQ(state, 1u);
    tvr::sim::writeDeviceDescription({{"BitsPerPixel", "8"}});
    DWORD bpp = 0;
    EXPECT_EQ(pal<Out1>(u"PALDISPGetDisplayType")(&bpp), 0);
    EXPECT_EQ(bpp, 8u);
}

TEST_F(Display, DriverRefusals) {
    // The families report a refused escape differently. Contrast calls wrap error 31 as
    // 0x8007001F, the level getter answers E_FAIL, and the state getter answers 0 with all bits
    // set in its output, so only the value shows the failure.
    tvr::sim::setFault("ExtEscape", 31);
    DWORD v = 5;
    EXPECT_EQ(pal<Out1>(u"PALDISPGetContrast")(&v), static_cast<HRESULT>(0x8007001F));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(pal<Call1>(u"PALDISPSetContrast")(3), static_cast<HRESULT>(0x8007001F));
    v = 5;
    EXPECT_EQ(pal<Out1>(u"PALDISPGetBacklightLevel")(&v), E_FAIL);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(pal<Out1>(u"PALDISPGetBacklightState")(&v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(pal<Call0>(u"PALDISPBacklightOn")(), 0);  // refused, still 0
}

TEST_F(Display, NotInitialisedAndNullOutputs) {
    const char16_t* outs[] = {u"PALDISPGetDisplayType", u"PALDISPGetBacklightLevel", u"PALDISPGetBacklightState",
                              u"PALDISPGetContrast"};
    // Checked while the family is initialised, so the null output is the only possible cause;
    // after Term the same getters answer 0x83EE0001 instead.
    for (const char16_t* name : outs) EXPECT_EQ(pal<Out1>(name)(nullptr), static_cast<HRESULT>(0x83EE0002));
    EXPECT_EQ(pal<Call0>(u"PALDISPTerm")(), 0);
    // Cleared after Term, so the empty journal below shows that the refused calls stop before
    // reaching the driver. The next test's SetUp initialises the family again.
    tvr::sim::clearJournal("display");
    DWORD v = 0;
    for (const char16_t* name : outs) EXPECT_EQ(pal<Out1>(name)(&v), static_cast<HRESULT>(0x83EE0001));
    EXPECT_EQ(pal<Call1>(u"PALDISPSetContrast")(3), static_cast<HRESULT>(0x83EE0001));
    EXPECT_EQ(pal<Call1>(u"PALDISPBacklightCtrl")(2), static_cast<HRESULT>(0x83EE0001));
    EXPECT_EQ(pal<Call0>(u"PALDISPBacklightOn")(), static_cast<HRESULT>(0x83EE0001));
    EXPECT_TRUE(journal("display").empty());
    EXPECT_EQ(pal<Call0>(u"PALDISPHeaterEnable")(), static_cast<HRESULT>(0x83EE0001));
}

}  // namespace
}  // namespace tvr::pal::test
