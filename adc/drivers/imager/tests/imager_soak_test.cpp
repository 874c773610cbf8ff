// Long runs of IMD1: through the device host: cycles of opening, reading,
// a reader that stops, suspend and resume, disable and enable, every wait
// bounded; and random control codes, sizes and contents from a client.
// TVR_LONG_TESTS (any value but "bounded") runs them long.
#include "imager_device_fixture.h"

#include <random>

namespace tvr::imager::test {
namespace {

using namespace tvr::hdi;

bool LongRun() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v && *v && std::string(v) != "bounded";
}

Bytes Enable(std::uint32_t flag) {
    Bytes b(52, 0);
    PutU32(b.data(), flag);
    return b;
}

TEST_F(ImagerDevice, CyclesOfReadsSuspendsAndEnablesNeverHang) {
    Show(BARCODE_CODE128, "SOAK");
    const int cycles = LongRun() ? 1000 : 12;
    HANDLE keeper = Open();  // keeps the driver's first open
    ASSERT_TRUE(WaitState("IDLE", 10000));
    Bytes none, result(4);
    int labels = 0;
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        HANDLE h = Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(Control(h, TVR_HDI_SOFT_TRIGGER_ON, {}, none).ok);
        if (i % 4 != 3) {
            if (ReadLabel(h, 5000)) ++labels;  // a reader that reads
        } else {
            Sleep(100);  // one that stops reading: the label stays queued
        }
        Control(h, TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
        if (i % 5 == 4) {
            ASSERT_EQ(RunTool("simctl", {"suspend"}), 0);
            ASSERT_EQ(RunTool("simctl", {"resume"}), 0);
        }
        if (i % 3 == 2) {
            ASSERT_TRUE(Control(h, TVR_HDI_SET_ENABLE, Enable(0), result).ok);
            ASSERT_TRUE(Control(h, TVR_HDI_SET_ENABLE, Enable(1), result).ok);
            EXPECT_EQ(GetU32(result.data()), 0u);
        }
        // Drain what the stopped reader left.
        while (LabelCount(h) > 0 && ReadLabel(h, 100)) {
        }
        CloseHandleOf(h);
    }
    EXPECT_GE(labels, cycles / 2);
    // Still reading after all of it.
    Sleep(300);
    ASSERT_TRUE(Control(keeper, TVR_HDI_SOFT_TRIGGER_ON, {}, none).ok);
    const auto last = ReadLabel(keeper, 10000);
    if (!last) {
        const auto t = LogTexts();
        for (const auto& l : t)
            if (l.rfind("CTrigger", 0) == 0 || l.find("ERROR") != std::string::npos) std::fprintf(stderr, "  %s\n", l.c_str());
    }
    ASSERT_TRUE(last);
    Control(keeper, TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
}

TEST_F(ImagerDevice, RandomControlCodesSizesAndContentsRunClean) {
    Show(BARCODE_CODE128, "FUZZ");
    HANDLE h = Open();
    ASSERT_TRUE(WaitState("IDLE", 10000));
    std::mt19937 rng(36);
    const int rounds = LongRun() ? 50000 : 1500;
    std::uniform_int_distribution<int> function(0, 0x90), size(0, 80), byte(0, 255), pick(0, 9);
    for (int i = 0; i < rounds; ++i) {
        DWORD code = HdiCode(static_cast<DWORD>(function(rng)));
        if (pick(rng) == 0) code = static_cast<DWORD>(rng());
        std::size_t inSize = static_cast<std::size_t>(size(rng)), outSize = static_cast<std::size_t>(size(rng));
        switch (pick(rng)) {  // now and then the sizes the codes look for
        case 1: inSize = 52, outSize = 4; break;
        case 2: inSize = 1024, outSize = 1024; break;
        case 3: outSize = 564; break;
        case 4: inSize = 36, outSize = 28 + 19200; break;
        default: break;
        }
        Bytes in(inSize), out(outSize);
        for (auto& b : in) b = static_cast<std::uint8_t>(byte(rng));
        for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
        if (code == TVR_HDI_SET_IMAGE_TIMEOUT && in.size() >= 4) PutU32(in.data(), static_cast<std::uint32_t>(i % 50));
        if (code == TVR_HDI_GET_IMAGE) Control(h, TVR_HDI_SET_IMAGE_TIMEOUT, {10, 0, 0, 0}, out);
        Control(h, code, in, out);
    }
    // The driver still answers and still reads.
    Bytes enabled(4), result(4), none;
    ASSERT_TRUE(Control(h, TVR_HDI_SET_ENABLE, Enable(1), result).ok);
    Bytes test(1024, 0);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_TEST_BLOCK, test, none).ok);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_TRIGGER_MODE, Bytes(1), none).ok);
    ASSERT_TRUE(Control(h, TVR_HDI_SET_TRIGGER_ENABLE, {1, 0, 0, 0}, none).ok);
    ASSERT_TRUE(Control(h, TVR_HDI_GET_ENABLE, {}, enabled).ok);
    EXPECT_EQ(GetU32(enabled.data()), 1u);
}

}  // namespace
}  // namespace tvr::imager::test
