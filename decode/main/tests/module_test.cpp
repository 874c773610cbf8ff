// QDXDecodeCE as the stream drivers reach it: loaded by name, every export
// bound by name.
#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "scanline_bench.h"

#include "tvr/platform/module.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Loads the decoder library at run time and reaches its functions through GetProcAddress, so a
// renamed or missing export shows up as a null pointer. The fixture loads the module anew for each
// test and frees it afterwards. decode wraps one line of element widths in a RawDesc and passes it
// to DecodeBuffer, and the test then picks the label out of the raw result bytes. Tests that call
// into the library run Initialize first.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(u"QDXDecodeCE.dll");
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // A fatal failure in SetUp skips the test body but still runs TearDown, so module_ can be
        // null here.
        if (module_) FreeLibrary(module_);
    }
    template <typename Fn>
    Fn bind(const char* name) {
        // The cast checks nothing: Fn has to match the export's real signature, and an unknown
        // name yields a null pointer.
        return reinterpret_cast<Fn>(GetProcAddress(module_, name));
    }
    std::uint32_t decode(std::vector<std::uint16_t> line, std::vector<std::uint8_t>& result) {
        RawDesc in{};
        in.pRawData = line.data();
        in.nWidth = static_cast<std::uint16_t>(line.size());
        in.nHeight = 1;
        in.rawBufferFormat = qdx::kFormatElementWidths;
        const std::uint8_t restart = 1;
        // Every read reported: the reread filter is not what this test is about.
        const DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
        return bind<DecodeBufferFn>("DecodeBuffer")(&in, result.data(), static_cast<std::uint32_t>(result.size()),
                                                     nullptr, &restart, &options);
    }

    // Constructed before SetUp loads the library and destroyed after TearDown frees it, so the
    // device root outlasts the module.
    tvr::plat::testing::ScopedDeviceRoot root_;
    HMODULE module_ = nullptr;
};

TEST_F(ModuleTest, ThirteenExportsByName) {
    for (const char* name : {"Initialize", "Deinitialize", "DecodeBuffer", "SetupWrite", "SetupRead",
                             "SetupPermissionWrite", "SetupPermissionRead", "ParameterRangeRead", "StatusRead",
                             "ControlCommand", "GetStatistics", "MonitorControl", "SngCapture"}) {
        EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
    }
}

TEST_F(ModuleTest, DecodesAndTakesSettings) {
    std::uint8_t matched = 7;
    ASSERT_EQ(bind<InitializeFn>("Initialize")(nullptr, &matched), 0);
    const auto line = scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE39, "DRIVER"), {});
    std::vector<std::uint8_t> result(2100);
    ASSERT_EQ(decode(line, result), 0u);
    EXPECT_EQ(qdx::readLe32(result.data()), 1u);
    // Byte 0 holds the label count, byte 44 the data length and byte 48 the first data byte.
    EXPECT_EQ(qdx::readLe32(result.data() + 44), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.data() + 48), 6), "DRIVER");

    // Code 39 off, then the same line decodes nothing.
    const std::uint8_t off[] = {0x42, 0x40, 0x00};
    std::uint8_t reply[16];
    std::uint32_t replyBytes = 0;
    EXPECT_EQ(bind<KwalExportFn>("SetupWrite")(off, sizeof off, reply, sizeof reply, &replyBytes), 0u);
    ASSERT_EQ(decode(line, result), 0u);
    // DecodeBuffer returns 0 with or without a label, so the count has to tell. The buffer still
    // held 1 from the first read, so this 0 was written by the second call.
    EXPECT_EQ(qdx::readLe32(result.data()), 0u);
    EXPECT_EQ(bind<DeinitializeFn>("Deinitialize")(), 0u);
}

TEST_F(ModuleTest, ExportsWithoutWorkAnswerPlainly) {
    std::uint8_t matched = 0;
    ASSERT_EQ(bind<InitializeFn>("Initialize")(nullptr, &matched), 0);
    // Filled with non-zero values so that a zero afterwards must come from the call.
    std::uint8_t stats[4] = {9, 9, 9, 9};
    std::uint32_t bytes = 5;
    EXPECT_EQ(bind<GetStatisticsFn>("GetStatistics")(stats, sizeof stats, &bytes), 0u);
    EXPECT_EQ(stats[0], 0);
    EXPECT_EQ(bytes, 0u);

    const std::uint8_t monitor[] = {0x45, 0x00};
    std::uint8_t reply[8];
    std::uint32_t replyBytes = 3;
    EXPECT_EQ(bind<KwalExportFn>("MonitorControl")(monitor, sizeof monitor, reply, sizeof reply, &replyBytes), 0u);

    auto sng = bind<SngCaptureFn>("SngCapture");
    std::vector<std::uint16_t> widths(30, 10);
    RawDesc in{};
    in.pRawData = widths.data();
    in.nWidth = 30;
    in.nHeight = 1;
    in.rawBufferFormat = qdx::kFormatElementWidths;
    std::uint8_t label[64] = {};
    EXPECT_EQ(sng(&in, label, nullptr, nullptr), 6u) << "element widths carry no picture";
    in.rawBufferFormat = 7;
    // Status 6 answers a known format that has no picture; the unknown format 7 and a null
    // descriptor both give 1.
    EXPECT_EQ(sng(&in, label, nullptr, nullptr), 1u);
    EXPECT_EQ(sng(nullptr, label, nullptr, nullptr), 1u);
}

}  // namespace
