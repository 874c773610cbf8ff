// ZelDecode as the laser driver reaches it: loaded by name, the four
// exports bound by name, the result record read field by field.
#include "scanline_bench.h"
#include "zel/zel_decode.h"

#include "tvr/platform/module.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <sys/mman.h>
#include <unistd.h>

#include <zint.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// These tests drive the decoder module purely through its exported functions, as a caller that
// loads it at run time would. The fixture loads the library, binds the exports and initializes it
// before each test, then frees it afterwards. Lines go in as 16-bit widths with a count, and
// results come back in a byte record whose numbers Le32 assembles low byte first, so the checks
// depend on byte offsets and not on a struct. Settings persist between calls until the module is
// initialized again, which restores the defaults.
std::uint32_t Le32(const std::vector<std::uint8_t>& r, std::uint32_t at) {
    return static_cast<std::uint32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | r[at + 3] << 24);
}

class ZelModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(u"ZelDecode.dll");
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // the handle before freeing it.
        ASSERT_NE(module_, nullptr);
        initialize_ = reinterpret_cast<ZelInitializeFn>(GetProcAddressW(module_, u"ZelInitialize"));
        decode_ = reinterpret_cast<ZelDecodeBufferFn>(GetProcAddressW(module_, u"ZelDecodeBuffer"));
        set_ = reinterpret_cast<ZelSetConfigFn>(GetProcAddressW(module_, u"ZelSetConfig"));
        get_ = reinterpret_cast<ZelGetConfigFn>(GetProcAddressW(module_, u"ZelGetConfig"));
        ASSERT_TRUE(initialize_ && decode_ && set_ && get_);
        ASSERT_EQ(initialize_(), 1);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    // Decodes a line (end marker added) into a 2020-byte record.
    std::int32_t decode(std::vector<std::uint16_t> line, std::vector<std::uint8_t>& result, bool mark = true) {
        if (mark) line.push_back(0xFFFF);
        // The 0xEE fill shows which bytes the decoder left untouched.
        result.assign(zel::result::kRecordBytes, 0xEE);
        return decode_(line.data(), static_cast<std::uint16_t>(line.size()), 1, result.data(), 2000);
    }
    std::string text(const std::vector<std::uint8_t>& r) {
        // The length comes from the record, not from a terminator, so a label with a NUL inside is
        // returned whole.
        return std::string(reinterpret_cast<const char*>(r.data() + zel::result::kText), Le32(r, zel::result::kLength));
    }

    // As a member it is built before SetUp loads the module and destroyed after TearDown has freed
    // it.
    tvr::plat::testing::ScopedDeviceRoot root_;
    HMODULE module_ = nullptr;
    ZelInitializeFn initialize_ = nullptr;
    ZelDecodeBufferFn decode_ = nullptr;
    ZelSetConfigFn set_ = nullptr;
    ZelGetConfigFn get_ = nullptr;
};

TEST_F(ZelModuleTest, ExactlyFourExports) {
    for (const char16_t* name : {u"ZelInitialize", u"ZelDecodeBuffer", u"ZelSetConfig", u"ZelGetConfig"})
        EXPECT_NE(GetProcAddressW(module_, name), nullptr);
    // These names must not resolve: callers can reach the decoder and its defaults only through
    // the four names above.
    EXPECT_EQ(GetProcAddressW(module_, u"ZelDecodeWidths"), nullptr);
    EXPECT_EQ(GetProcAddressW(module_, u"ZelLoadDefaults"), nullptr);
}

TEST_F(ZelModuleTest, ResultRecordFields) {
    std::vector<std::uint8_t> r;
    ASSERT_EQ(decode(scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE39, "LASER"), {}), r), 0);
    EXPECT_EQ(Le32(r, zel::result::kCount), 1u);
    EXPECT_EQ(Le32(r, zel::result::kSymbology), 1u);
    EXPECT_EQ(Le32(r, zel::result::kFlag), 1u);
    EXPECT_EQ(text(r), "LASER");
    EXPECT_EQ(r[zel::result::kText + 5], 0);  // NUL
    EXPECT_EQ(r[zel::result::kText + 6], 1);  // the decoder number again
    // LASER fills offsets 0 to 4, the NUL is at 5 and the number at 6, so offset 7 must still hold
    // the fill.
    EXPECT_EQ(r[zel::result::kText + 7], 0xEE);

    // A NUL inside the label: full length, number byte after the end.
    ASSERT_EQ(decode(scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE39, "A%UB"), {}), r), 0);
    EXPECT_EQ(text(r), std::string("A\0B", 3));
    EXPECT_EQ(r[zel::result::kText + 4], 1);

    // No label: count 0 and -1.
    ASSERT_EQ(decode(scanline::RandomLine(5, 300, 60), r), -1);
    EXPECT_EQ(Le32(r, zel::result::kCount), 0u);
}

TEST_F(ZelModuleTest, SettingsThroughTheExports) {
    // Each setting is a two-byte identifier followed by its value, here one byte; requests for
    // ZelGetConfig hold identifiers only.
    const std::uint8_t enable128[] = {0x43, 0x40, 0x01, 0xFF, 0x46, 0x01};
    EXPECT_EQ(set_(enable128, sizeof enable128), 1);
    std::vector<std::uint8_t> r;
    ASSERT_EQ(decode(scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE128, "Set C 1234"), {}), r), 0);
    EXPECT_EQ(Le32(r, zel::result::kSymbology), 7u);
    EXPECT_EQ(text(r), "]C0Set C 1234");
    const std::uint8_t requests[] = {0x43, 0x40, 0x45, 0x40, 0xFF, 0x46};
    std::uint8_t reply[8];
    std::uint32_t bytes = 0;
    EXPECT_EQ(get_(requests, sizeof requests, reply, sizeof reply, &bytes), 1);
    // The middle request, 0x45 0x40, gets no entry in the reply, yet the call succeeds and the
    // requests around it are answered.
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + bytes), (std::vector<std::uint8_t>{0x43, 0x40, 1, 0xFF, 0x46, 1}));
    // An entry takes 3 bytes, so a 5-byte reply holds the first but not the second. The call
    // reports -2, and the byte count covers only the whole entry written.
    EXPECT_EQ(get_(requests, sizeof requests, reply, 5, &bytes), -2);
    EXPECT_EQ(bytes, 3u);
    // Back to the defaults.
    EXPECT_EQ(initialize_(), 1);
    // A length of 2 passes only the first identifier, whose value 1 set above must now read 0.
    EXPECT_EQ(get_(requests, 2, reply, sizeof reply, &bytes), 1);
    EXPECT_EQ(reply[2], 0);
}

TEST_F(ZelModuleTest, BadInputGivesAStatus) {
    std::vector<std::uint8_t> r(zel::result::kRecordBytes);
    const std::vector<std::vector<std::uint16_t>> lines = {
        {}, {1}, std::vector<std::uint16_t>(2048, 9), std::vector<std::uint16_t>(4096, 9),
        std::vector<std::uint16_t>(600, 0), std::vector<std::uint16_t>(3000, 0xFFFE),
    };
    // Each line is tried without and with the end marker, from no elements at all to counts of
    // several thousand, including widths one below the marker value.
    for (const auto& line : lines) {
        EXPECT_EQ(decode(line, r, false), -1) << line.size();
        EXPECT_EQ(decode(line, r, true), -1) << line.size();
    }
    // A null line or a null record must give the failure status even though the count claims 100
    // elements.
    EXPECT_EQ(decode_(nullptr, 100, 1, r.data(), 2000), -1);
    EXPECT_EQ(decode_(lines[2].data(), 100, 1, nullptr, 2000), -1);

    // The line at the end of a readable page, at an odd address, read to
    // its count.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* base = static_cast<std::uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // The third page is made unreadable, so a read even one byte past the line faults instead of
    // passing unnoticed.
    mprotect(base + 2 * page, page, PROT_NONE);
    const auto line = scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE39, "ODD"), {});
    // Places the line so that the high byte of its last width is the last byte before the
    // protected page.
    std::uint8_t* at = base + 2 * page - 2 * line.size() - 1;
    for (std::size_t i = 0; i < line.size(); ++i) {
        at[2 * i + 1] = static_cast<std::uint8_t>(line[i]);
        at[2 * i + 2] = static_cast<std::uint8_t>(line[i] >> 8);
    }
    // Called directly, without the helper, because no marker is added here: the count alone tells
    // the decoder where the line ends.
    EXPECT_EQ(decode_(reinterpret_cast<const std::uint16_t*>(at + 1), static_cast<std::uint16_t>(line.size()), 1, r.data(), 2000), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + zel::result::kText), 3), "ODD");
    munmap(base, 3 * page);

    // Settings runs that are cut or garbage.
    const std::vector<std::vector<std::uint8_t>> runs = {
        {0x42}, {0x42, 0x40}, {0x42, 0xC0, 0x00}, {0x42, 0xC0, 0xFF, 0xFF, 1, 2}, {0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF}, {0x60, 0x40, 0x09},
    };
    for (const auto& run : runs) {
        std::vector<std::uint8_t> exact(run);
        EXPECT_EQ(set_(exact.data(), static_cast<std::uint32_t>(exact.size())), -2) << ::testing::PrintToString(run);
        // Starts above the reply's 4 bytes, so the bound checked below holds only if ZelGetConfig
        // sets the count itself, even for a malformed request.
        std::uint32_t bytes = 5;
        std::uint8_t reply[4];
        // Which status comes back is left open, as a cut settings run may still begin with a
        // readable request; what must hold is that the count stays within the reply.
        EXPECT_EQ(get_(exact.data(), static_cast<std::uint32_t>(exact.size()), reply, sizeof reply, &bytes) < 2, true);
        EXPECT_LE(bytes, sizeof reply);
    }
}

}  // namespace
