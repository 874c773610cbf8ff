// Simulated peripherals: state shared through the device root, the sound
// file a person can ask for, the hardware layer's parameters.
#include "tvr/platform/errors.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"
#include "tvr/sim/nled.h"
#include "tvr/sim/wavedev.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {


// Checks the simulated sound, LED and parameter calls through the results a caller sees and the
// traces they leave in a file or a journal. Each test makes its own device root first, so
// descriptions and journals do not carry over between them. The sound test reads back the file
// named by an environment variable, which has to be set before the beeps are made.
TEST(Peripherals, BeepsGoToTheWavFileWhenAskedFor) {
    tvr::plat::testing::ScopedDeviceRoot root;
    const auto wav = root.path() / "beeps.wav";
    ::setenv("TVR_SIM_BEEP_WAV", wav.c_str(), 1);
    // The 50 ms apply to the good-read beep; the low beep keeps its own length.
    ASSERT_EQ(WAV_SetBeepDuration(0, 50), 0u);
    EXPECT_EQ(WAV_GoodReadBeep(), 0u);
    EXPECT_EQ(WAV_LowBeep(), 0u);  // 100 ms
    ::unsetenv("TVR_SIM_BEEP_WAV");
    std::ifstream in(wav, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    // 44 bytes is the header of a plain PCM WAV file: 12 for RIFF, 24 for the format chunk and 8
    // for the head of the data chunk. The data size is therefore the word at offset 40.
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    std::uint32_t dataSize = 0;
    std::memcpy(&dataSize, file.data() + 40, 4);
    // That makes 2400 bytes of samples and a file of 2444.
    EXPECT_EQ(dataSize, (400u + 800u) * 2);  // 8000 samples/s: 50 ms and 100 ms of 16-bit samples
    EXPECT_EQ(file.size(), 44u + dataSize);
}

TEST(Peripherals, DriverRefusesBadInput) {
    tvr::plat::testing::ScopedDeviceRoot root;
    EXPECT_EQ(WAV_SetBeepVolume(5), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WAV_GetBeepVolume(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    NLED_SETTINGS_INFO led{5, 1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(NLedSetDevice(NLED_SETTINGS_INFO_ID, &led));
    led.LedNum = 2;
    led.OffOnBlink = 3;
    EXPECT_FALSE(NLedSetDevice(NLED_SETTINGS_INFO_ID, &led));
    EXPECT_FALSE(NLedSetDevice(NLED_SETTINGS_INFO_ID, nullptr));
    EXPECT_FALSE(NLedGetDeviceInfo(1, &led));
    // Refused calls leave no entry: the journal records no LED change that did not happen.
    EXPECT_TRUE(tvr::sim::readJournal("led").empty());
}

TEST(Peripherals, HardwareParametersFromTheDeviceDescription) {
    tvr::plat::testing::ScopedDeviceRoot root;
    WORD id = 2;
    char out[16] = {};
    DWORD got = 0;
    // Without a description the serial number is a known parameter with no value, which gives
    // ERROR_FILE_NOT_FOUND; id 7 below gives ERROR_NOT_SUPPORTED instead.
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, 2, out, sizeof out, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    tvr::sim::writeDeviceDescription({{"SerialNumber", "ABCDEFGHIJKLMNOP"}, {"HardwareConfiguration", "0123456789abcdefXYZ"}});
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, 2, out, sizeof out, &got));
    EXPECT_EQ(got, 12u);
    // The 16 characters described are cut to 12. The string is built from the returned length,
    // since the parameter read next fills all 16 bytes of `out` and leaves no room for a null.
    EXPECT_EQ(std::string(out, got), "ABCDEFGHIJKL");
    id = 39;
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, 2, out, sizeof out, &got));
    EXPECT_EQ(std::string(out, got), "0123456789abcdef");
    // A buffer of 8 for a 16-byte value fails the call; the value is not cut to fit the caller.
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, 2, out, 8, &got));  // short output
    id = 26;
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, 2, out, sizeof out, &got));  // not described
    id = 7;
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, 2, out, sizeof out, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_TVR_READ_PARM, nullptr, 0, out, sizeof out, &got));
}

}  // namespace
