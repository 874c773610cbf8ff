// Every TVR_HDI control code of the imager from another process through
// the device host, with right, short and long sizes: the BOOL, the last
// error, the bytes returned and the value written back to the driver key.
#include "imager_device_fixture.h"

#include "CRegistry.h"
#include "tvr/sim/scm.h"

#include <optional>

namespace tvr::imager::test {
namespace {

using namespace tvr::hdi;

// Sends one ordered table of control calls through a single open handle and checks each row's
// result, error, byte count, output buffer and, where a row names one, the registry value left
// behind. The rows share the driver's state, so a read row can see what an earlier set row stored,
// and a refused set is checked against the value kept from before. A second test then looks inside
// records that the table checks only by size. Both tests wait for the state machine to reach IDLE
// before the first call.
static_assert(scm_port_info::kSize == tvr::sim::scm::kPortInfoSize, "ScmPortInfo as the simulated SCM1: has it");
static_assert(scm_port_info::kEnable == scanmgr::port_info::kFlag && scm_port_info::kPort == scanmgr::port_info::kPort &&
              scm_port_info::kDeviceType == scanmgr::port_info::kDeviceType &&
              scm_port_info::kComPort == scanmgr::port_info::kComPort);

// Builds a four-byte request through PutU32, for the codes that take one 32-bit value.
Bytes U32(std::uint32_t v) {
    Bytes b(4);
    PutU32(b.data(), v);
    return b;
}
// Gives n zero bytes with only the first one chosen. For n = 0 the vector is empty and has no
// b[0], hence the guard.
Bytes Sized(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n, 0);
    if (n) b[0] = first;
    return b;
}

// Marks an expectation as unchecked. Successful rows use it for the error, so that only failed
// calls are held to a particular last error.
constexpr DWORD kAny = 0xFFFFFFFF;

// One row of the table. The last two members have defaults, so rows without a registry check can
// leave them out.
struct CodeCase {
    const char* name;
    DWORD code;
    Bytes in;
    // Size of the buffer offered to the driver, which is often the thing under test: 564 bytes are
    // accepted for the engine info, 563 and 565 are refused.
    std::size_t outSize;
    bool ok;
    // A plain 0 is checked like any other number: the row "window short" has to fail and still
    // leave a last error of 0.
    DWORD error;     // kAny: not checked
    DWORD returned;  // kAny: not checked
    // Null skips the registry check. On a refused set it names the value that must have survived:
    // "light goal long" sends 61 with a byte too many and LightGoal has to stay 60.
    const char16_t* value = nullptr;  // registry value under the driver key
    DWORD stored = 0;
};

// Returns nothing when the key cannot be opened, the query fails or the value is absent, so that a
// missing value stays distinct from a stored 0.
std::optional<DWORD> DriverValue(const char16_t* name) {
    CRegistry key;
    // Failures are handled here through return codes, which the two checks below turn into an
    // empty result.
    key.SetThrowMode(false);
    if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Imager") != 0) return std::nullopt;
    DWORD v = 0;
    bool found = false;
    if (key.QueryValue(name, &v, &found) != 0 || !found) return std::nullopt;
    return v;
}

// Each row gets a fresh output buffer but the same handle. The checks are EXPECTs, so one wrong
// row does not hide the results of the rows after it.
TEST_F(ImagerDevice, EveryControlCodeWithEverySize) {
    HANDLE h = Open();
    // The rows must meet a driver that has finished starting; without IDLE in the log within 10
    // seconds the test ends here.
    ASSERT_TRUE(WaitState("IDLE", 10000));
    // Left 100, top 50, right 200, bottom 300. The row "window" nevertheless expects WindLeft to
    // be stored as 0, because the driver widens the window to the whole line.
    Bytes win(16);
    PutU32(win.data(), 100);
    PutU32(win.data() + 4, 50);
    PutU32(win.data() + 8, 200);
    PutU32(win.data() + 12, 300);
    // The accepted request is 52 bytes long. The rows around it show that 48 bytes are refused,
    // and that the right input is refused too when there is no room for the 4-byte answer.
    Bytes enable = Sized(52, 1);
    // Sensor requests start with a 16-bit selector and carry their value from offset 2. Selectors
    // 0 and 3 are accepted; selector 4 has the right size but is refused, with a last error of 0.
    Bytes sensor0(4), sensor3(4), sensor4(4);
    PutU16(sensor0.data(), 0);
    PutU16(sensor0.data() + 2, 77);
    PutU16(sensor3.data(), 3);
    sensor3[2] = 1;
    PutU16(sensor4.data(), 4);
    // Keep the order when adding rows. "trigger mode 5 in the size" sends five bytes, because the
    // length itself is the mode, and the read after it reports 5 as its byte count with no output
    // buffer at all. Likewise "light mode 2" expects LightMode 1 from the row before it, and
    // "focus mode 4" expects the 2 set just above.
    const CodeCase cases[] = {
        {"engine info", TVR_HDI_GET_ENGINE_INFO, {}, 564, true, kAny, 564},
        {"engine info short", TVR_HDI_GET_ENGINE_INFO, {}, 563, false, 87, 0},
        {"engine info long", TVR_HDI_GET_ENGINE_INFO, {}, 565, false, 87, 0},
        {"image time-out", TVR_HDI_SET_IMAGE_TIMEOUT, U32(700), 0, true, kAny, 0},
        {"image time-out short", TVR_HDI_SET_IMAGE_TIMEOUT, Sized(3), 0, false, 87, 0},
        {"image time-out long", TVR_HDI_SET_IMAGE_TIMEOUT, Sized(8), 0, true, kAny, 0},
        {"image subsampling 3", TVR_HDI_GET_IMAGE, {3}, 100, false, 87, 0},
        {"image without header room", TVR_HDI_GET_IMAGE, {0}, 27, false, 87, 0},
        {"label count", TVR_HDI_GET_LABEL_COUNT, {}, 4, true, kAny, 4},
        {"label count short", TVR_HDI_GET_LABEL_COUNT, {}, 3, false, 8, 0},
        {"window", TVR_HDI_SET_CENTERING_WINDOW, win, 0, true, kAny, 0, u"WindLeft", 0},
        {"window short", TVR_HDI_SET_CENTERING_WINDOW, Sized(15), 0, false, 0, 0},
        {"window read", TVR_HDI_GET_CENTERING_WINDOW, {}, 16, true, kAny, 16},
        {"window read short", TVR_HDI_GET_CENTERING_WINDOW, {}, 15, false, 0, 0},
        {"cancel image wait", TVR_HDI_CANCEL_IMAGE_WAIT, {}, 0, true, kAny, 0},
        {"trigger thread on", TVR_HDI_SET_TRIGGER_ENABLE, U32(1), 0, true, kAny, 0},
        {"trigger thread short", TVR_HDI_SET_TRIGGER_ENABLE, {}, 0, false, 87, 0},
        {"signature request short", TVR_HDI_GET_SIGNATURE_IMAGE, Sized(35), 100, false, 87, 0},
        {"signature request long", TVR_HDI_GET_SIGNATURE_IMAGE, Sized(37), 100, false, 87, 0},
        {"route short", TVR_HDI_SET_DECODER_ROUTE, Sized(2), 0, false, 87, 0},
        {"route query without group", TVR_HDI_GET_DECODER_ROUTE, {}, 3, false, 87, 0},
        {"save original", TVR_HDI_SAVE_ORIG_SIG_BMP, U32(0), 0, true, kAny, 0},
        {"trigger mode 5 in the size", TVR_HDI_SET_TRIGGER_MODE, Sized(5), 0, true, kAny, 0},
        {"trigger mode read", TVR_HDI_GET_TRIGGER_MODE, {}, 0, true, kAny, 5},
        {"trigger mode 2", TVR_HDI_SET_TRIGGER_MODE, Sized(2), 0, false, 0, 0},
        {"trigger mode 1", TVR_HDI_SET_TRIGGER_MODE, Sized(1), 0, true, kAny, 0},
        {"scanner mode 0", TVR_HDI_SET_SCANNER_MODE, {}, 0, true, kAny, 0},
        {"scanner mode read", TVR_HDI_GET_SCANNER_MODE, {}, 0, true, kAny, 0},
        {"scanner mode 1", TVR_HDI_SET_SCANNER_MODE, Sized(1), 0, true, kAny, 0},
        {"engine mode is the laser's", TVR_HDI_SET_ENGINE_MODE, {}, 0, false, 87, 0},
        {"aimer duration", TVR_HDI_SET_AIMER_DURATION, U32(100), 0, true, kAny, 0, u"AimerDuration", 100},
        {"aimer duration short", TVR_HDI_SET_AIMER_DURATION, Sized(3), 0, false, 87, 0},
        {"aimer duration long", TVR_HDI_SET_AIMER_DURATION, Sized(5), 0, false, 87, 0},
        {"aimer duration read", TVR_HDI_GET_AIMER_DURATION, {}, 4, true, kAny, 0},
        {"aimer duration read short", TVR_HDI_GET_AIMER_DURATION, {}, 3, false, 87, 0},
        {"aimer duration off", TVR_HDI_SET_AIMER_DURATION, U32(0), 0, true, kAny, 0, u"AimerDuration", 0},
        {"PWM", TVR_HDI_SET_ILLUM_PWM, {7}, 0, true, kAny, 0},
        {"PWM without input", TVR_HDI_SET_ILLUM_PWM, {}, 0, false, 87, 0},
        {"aimer", TVR_HDI_SET_AIMER, U32(0), 0, true, kAny, 0},
        {"aimer short", TVR_HDI_SET_AIMER, Sized(2), 0, false, 87, 0},
        {"illumination", TVR_HDI_SET_ILLUMINATION, U32(0), 0, true, kAny, 0},
        {"illumination short", TVR_HDI_SET_ILLUMINATION, {}, 0, false, 87, 0},
        {"AGC status", TVR_HDI_GET_AGC_STATUS, {}, 20, true, kAny, 20},
        {"AGC status short", TVR_HDI_GET_AGC_STATUS, {}, 19, false, 87, 0},
        {"light mode 1", TVR_HDI_SET_LIGHTINGMODE, {1}, 0, true, kAny, 0, u"LightMode", 1},
        {"light mode 2", TVR_HDI_SET_LIGHTINGMODE, {2}, 0, false, 87, 0, u"LightMode", 1},
        {"light mode long", TVR_HDI_SET_LIGHTINGMODE, {0, 0}, 0, false, 87, 0, u"LightMode", 1},
        {"light mode read", TVR_HDI_GET_LIGHTINGMODE, {}, 1, true, kAny, 1},
        {"light mode read long", TVR_HDI_GET_LIGHTINGMODE, {}, 2, false, 87, 0},
        {"light mode 0", TVR_HDI_SET_LIGHTINGMODE, {0}, 0, true, kAny, 0, u"LightMode", 0},
        {"light goal", TVR_HDI_SET_LIGHT_GOAL, {60}, 0, true, kAny, 0, u"LightGoal", 60},
        {"light goal long", TVR_HDI_SET_LIGHT_GOAL, {61, 0}, 0, false, 87, 0, u"LightGoal", 60},
        {"light goal read", TVR_HDI_GET_LIGHT_GOAL, {}, 1, true, kAny, 1},
        {"aimer mode", TVR_HDI_SET_AIMER_MODE, {3, 9}, 0, true, kAny, 0, u"AimerMode", 3},
        {"aimer mode empty", TVR_HDI_SET_AIMER_MODE, {}, 0, false, 87, 0, u"AimerMode", 3},
        {"aimer mode read", TVR_HDI_GET_AIMER_MODE, {}, 1, true, kAny, 1},
        {"aimer mode read empty", TVR_HDI_GET_AIMER_MODE, {}, 0, false, 87, 0},
        {"sticky aimer", TVR_HDI_SET_AIMER_STICKY_DURATION, U32(250), 0, true, kAny, 0, u"AimerStickyDuration", 250},
        {"sticky aimer short", TVR_HDI_SET_AIMER_STICKY_DURATION, Sized(3), 0, false, 87, 0},
        {"sticky aimer read", TVR_HDI_GET_AIMER_STICKY_DURATION, {}, 4, true, kAny, 4},
        {"sticky aimer read long", TVR_HDI_GET_AIMER_STICKY_DURATION, {}, 5, false, 87, 0},
        {"imaging mode", TVR_HDI_SET_IMAGING_MODE, {0}, 0, true, kAny, 0, u"ImagingMode", 0},
        {"imaging mode empty", TVR_HDI_SET_IMAGING_MODE, {}, 0, false, 87, 0},
        {"imaging mode read", TVR_HDI_GET_IMAGING_MODE, {}, 1, true, kAny, 1},
        {"fixed exposure", TVR_HDI_SET_SENSOR_PARAM, sensor0, 0, true, kAny, 0},
        {"illumination through the sensor code", TVR_HDI_SET_SENSOR_PARAM, sensor3, 0, true, kAny, 0},
        {"sensor selector 4", TVR_HDI_SET_SENSOR_PARAM, sensor4, 0, false, 0, 0},
        {"sensor parameter short", TVR_HDI_SET_SENSOR_PARAM, Sized(3), 0, false, 87, 0},
        {"fixed exposure read", TVR_HDI_GET_SENSOR_PARAM, {0, 0}, 2, true, kAny, 2},
        {"sensor read short input", TVR_HDI_GET_SENSOR_PARAM, {0}, 2, false, 87, 0},
        {"sensor read without output", TVR_HDI_GET_SENSOR_PARAM, {0, 0}, 0, false, 87, 0},
        {"sensor read selector 9", TVR_HDI_GET_SENSOR_PARAM, {9, 0}, 1, false, 0, 0},
        {"focus mode", TVR_HDI_SET_FOCUS_MODE, {2}, 0, true, kAny, 0, u"FocusMode", 2},
        {"focus mode 4", TVR_HDI_SET_FOCUS_MODE, {4}, 0, false, 87, 0, u"FocusMode", 2},
        {"focus mode read", TVR_HDI_GET_FOCUS_MODE, {}, 1, true, kAny, 1},
        {"test block", TVR_HDI_SET_TEST_BLOCK, Sized(1024), 0, true, kAny, 0},
        {"test block short", TVR_HDI_SET_TEST_BLOCK, Sized(1023), 0, false, 87, 0},
        {"test block read", TVR_HDI_GET_TEST_BLOCK, {}, 1024, true, kAny, 1024},
        {"test block read long", TVR_HDI_GET_TEST_BLOCK, {}, 1025, false, 87, 0},
        {"focus parameters", TVR_HDI_SET_FOCUS_PARAMS, Sized(24, 3), 0, true, kAny, 0},
        {"focus parameters short", TVR_HDI_SET_FOCUS_PARAMS, Sized(23), 0, false, 87, 0},
        {"focus parameters read", TVR_HDI_GET_FOCUS_PARAMS, {}, 24, true, kAny, 24},
        {"focus parameters read short", TVR_HDI_GET_FOCUS_PARAMS, {}, 23, false, 87, 0},
        {"signature parameters", TVR_HDI_SET_SIGCAP_PARAMS, Sized(8, 9), 0, true, kAny, 0, u"SigCapBPP", 0},
        {"signature parameters short", TVR_HDI_SET_SIGCAP_PARAMS, Sized(7), 0, false, 87, 0},
        {"signature parameters read", TVR_HDI_GET_SIGCAP_PARAMS, {}, 8, true, kAny, 8},
        {"enable with 48 bytes", TVR_HDI_SET_ENABLE, Sized(48, 1), 4, false, 87, 0},
        {"enable without output", TVR_HDI_SET_ENABLE, enable, 0, false, 87, 0},
        {"enable", TVR_HDI_SET_ENABLE, enable, 4, true, kAny, 4},
        {"enabled read", TVR_HDI_GET_ENABLE, {}, 4, true, kAny, 4},
        {"enabled read short", TVR_HDI_GET_ENABLE, {}, 3, false, 87, 0},
        {"recorder sub-command 14", TVR_HDI_STATS_CONTROL, {14}, 0, false, kAny, 0},
        {"recorder without one", TVR_HDI_STATS_CONTROL, {2}, 0, false, kAny, 0},
        {"recorder created", TVR_HDI_STATS_CONTROL, {0}, 0, true, kAny, 0},
        {"configuration without input", TVR_HDI_SET_CONFIG, {}, 0, false, 87, 0},
        {"unknown code", 0x81010300, {}, 0, false, 87, 0},
    };
    for (const CodeCase& c : cases) {
        // The checks below are the same lines for every row, so the row's name is what tells a
        // failure apart.
        SCOPED_TRACE(c.name);
        // The fill pattern makes a write by the driver visible: a buffer of zeros could not show
        // that zeros had been written to it.
        Bytes out(c.outSize, 0xA5);
        const Io r = Control(h, c.code, c.in, out);
        EXPECT_EQ(r.ok, c.ok);
        if (c.error != kAny) {
            EXPECT_EQ(r.error, c.error);
        }
        if (c.returned != kAny) {
            EXPECT_EQ(r.returned, c.returned);
        }
        // Refused setters mostly offer no buffer and compare two empty vectors. The check bites on
        // short or long getters, and on "enable with 48 bytes", whose 4 output bytes must still be
        // 0xA5.
        if (!c.ok && c.returned == 0) {
            // A failed getter writes nothing.
            EXPECT_EQ(out, Bytes(c.outSize, 0xA5));
        }
        if (c.value) {
            // The substitute 0xDEAD is expected by no row, so an absent value fails even where 0
            // is expected, as for "aimer duration off".
            EXPECT_EQ(DriverValue(c.value).value_or(0xDEAD), c.stored);
        }
    }
}

// Checks contents where the table checks sizes: fixed fields of the engine record, a duration that
// comes back rounded, and a parameter block that must return unchanged.
TEST_F(ImagerDevice, RecordsComeBackFieldByField) {
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    // Filled with a pattern so that the check at offset 540 can tell bytes left alone from bytes
    // set to zero.
    Bytes info(564, 0xA5);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_ENGINE_INFO, {}, info).ok);
    EXPECT_EQ(GetU32(info.data()), 2u);
    EXPECT_EQ(GetU32(info.data() + 4), 13u);  // the simulated FPGA's version
    std::u16string name;
    // Collects 16-bit units from offset 8 up to the first zero unit. The 16 characters of the
    // expected name take 32 bytes, so the zero is found at offset 40.
    for (std::size_t i = 8; GetU16(info.data() + i) != 0; i += 2) name.push_back(GetU16(info.data() + i));
    EXPECT_EQ(name, u"IC MEDIA ICM105A");
    EXPECT_EQ(GetU32(info.data() + 528), 21u);
    EXPECT_EQ(info[540], 0xA5);  // the tail is not written

    Bytes none;
    // 149 is chosen because it is no multiple of the 50 ms frame: 149 / 50 gives 2 whole frames,
    // the other 49 ms are dropped, and the read returns 2 * 50 = 100.
    ASSERT_TRUE(Control(h, TVR_HDI_SET_AIMER_DURATION, U32(149), none).ok);
    Bytes ms(4);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_AIMER_DURATION, {}, ms).ok);
    EXPECT_EQ(GetU32(ms.data()), 100u);  // two whole frames

    Bytes params(24);
    // Six different words, 10 to 15, so that two fields swapped on the way in or out would show in
    // the comparison.
    for (int i = 0; i < 6; ++i) PutU32(params.data() + 4 * i, 10 + i);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_FOCUS_PARAMS, params, none).ok);
    Bytes back(24);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_FOCUS_PARAMS, {}, back).ok);
    EXPECT_EQ(back, params);

    // FPGA 13 as the text "%3d".
    CRegistry key;
    key.SetThrowMode(false);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Version"), 0u);
    char16_t text[16] = {};
    ASSERT_EQ(key.QueryValue(u"FPGA", text, 16), 0u);
    // The number is padded to three characters, so 13 is stored with one leading space.
    EXPECT_EQ(std::u16string(text), u" 13");
}

}  // namespace
}  // namespace tvr::imager::test
