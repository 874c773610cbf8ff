// The fuzz target's input walk run over seeded random inputs in the
// ordinary build: sweeps of zeros, lines longer than a buffer, lines
// without terminators, random widths and any interrupt order neither
// crash nor hang the scan state machine and the decode thread.
#include "LaserScan.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Each input starts and ends the scan machine and its decode thread (about
// half a second); long runs (TVR_LONG_TESTS other than "bounded") take more.
int RandomInputCount() {
    if (const char* v = std::getenv("TVR_LONG_TESTS"); v && *v && std::string(v) != "bounded") return 150;
    return 30;
}

TEST(LaserScanInputs, AnySweepsAndInterruptOrdersAreSurvived) {
    tvr::plat::testing::useShortServerGrace();
    tvr::plat::testing::ScopedDeviceRoot root;
    std::mt19937 rng(37);
    // Four starts of scan, then lines of zeros, of 0xFFFF, longer than a
    // buffer, without terminators, and random bytes.
    const std::vector<std::vector<std::uint8_t>> fixed = {
        {0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0x02, 0x03},
        {0, 0, 0, 0, 0, 0x81, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
        {1, 0x81, 0x04, 0x05, 0x00, 0x02, 0x07, 0x03, 0x02, 0x06},
    };
    for (const auto& input : fixed) LLVMFuzzerTestOneInput(input.data(), input.size());
    for (int i = 0, n = RandomInputCount(); i < n; ++i) {
        std::vector<std::uint8_t> input(rng() % 600);
        for (auto& b : input) b = static_cast<std::uint8_t>(rng());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Long zero sweeps filling both buffers.
    std::vector<std::uint8_t> zeros = {0, 0, 0, 0, 0};
    for (int k = 0; k < 40; ++k) {
        zeros.insert(zeros.end(), {0x01, 0xFF});
        zeros.insert(zeros.end(), 2 * 255 * 8, 0);
        zeros.push_back(0x02);
    }
    LLVMFuzzerTestOneInput(zeros.data(), zeros.size());
    SUCCEED();
}

}  // namespace
