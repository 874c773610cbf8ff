// The main decoder's wrapper over a recording decoder library loaded by
// name: what each entry point receives (the ID1Config key, the groups
// switched off at start, one record per setting, the result area and the
// new-session flag of the container's decode thread), how statuses and a
// raised exception come back, and Deinitialize at the end.
#include "driver_fixture.h"

#include "KwalRouting.h"

#include "tvr/platform/module.h"

#include <sstream>

namespace tvr::drv::test {
namespace {

constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";
constexpr char16_t kFake[] = u"DrvFakeDecoder.dll";

using TakeJournalFn = std::uint32_t (*)(char*, std::uint32_t);
using ScriptFn = void (*)(std::uint32_t, const char*, std::uint32_t);

class EngineModule : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SetFocusMode(0);
        ResetAcceptanceTable();
        // The test's own handle keeps the module (and its journal) loaded
        // across the wrappers' FreeLibrary.
        module_ = LoadLibraryW(kFake);
        ASSERT_NE(module_, nullptr);
        take_ = reinterpret_cast<TakeJournalFn>(GetProcAddressW(module_, u"FakeTakeJournal"));
        script_ = reinterpret_cast<ScriptFn>(GetProcAddressW(module_, u"FakeScript"));
        ASSERT_TRUE(take_ && script_);
        script_(0, "", 0);
        Journal();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        DriverTest::TearDown();
    }
    std::vector<std::string> Journal() {
        std::string text(1 << 16, '\0');
        text.resize(take_(text.data(), static_cast<std::uint32_t>(text.size())));
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    HMODULE module_ = nullptr;
    TakeJournalFn take_ = nullptr;
    ScriptFn script_ = nullptr;
};

TEST_F(EngineModule, InitializeUsesTheID1ConfigKeyAndSwitchesOffForeignGroups) {
    static constexpr std::uint8_t kMainGroups[] = {0x40, 0x41, 0x42, 0x43};
    static constexpr std::uint8_t kCompactGroups[] = {0x40, 0x43};
    struct Row {
        const char* name;
        void (*table)();
        std::size_t switchedOff;
    } const rows[] = {
        {"the imager's table: the groups of other engines off", [] { ResetAcceptanceTable(); }, 3},
        {"a table of the main decoder's own groups: every other group off",
         [] { RebuildAcceptanceTable(kEngineMain, kMainGroups); }, kAcceptanceRows - 4},
        // The laser with Selection 3 decodes with the compact decoder alone:
        // the main decoder's stored settings stay as they are.
        {"a table that gives the main decoder nothing: no group switched off",
         [] { RebuildAcceptanceTable(kEngineCompact, kCompactGroups); }, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.table();
        {
            CCarvenneDecodeDLL engine(kFake);
            ASSERT_EQ(engine.IsLoaded(), 0);
            EXPECT_TRUE(Logged("GetProcAddr DLL: QDXDecodeCE.dll; Func: SngCapture"));
            ASSERT_EQ(engine.Initialize(kKey), 0);
            std::vector<std::string> want = {"Initialize Software\\Travenor\\Imager\\ID1Config version"};
            char line[64];
            for (const AcceptanceRow& row : EngineAcceptanceTable()) {
                if (row.accepts[kEngineMain] != 0 || r.switchedOff == 0) continue;
                std::snprintf(line, sizeof line, "SetupWrite %02X4000 capacity 512", row.group);
                want.push_back(line);
            }
            EXPECT_EQ(want.size(), r.switchedOff + 1);
            EXPECT_EQ(Journal(), want);
            EXPECT_TRUE(Logged("CCarvenneDecodeDLL::Initialize Exit: 0x0"));
        }
        EXPECT_EQ(Journal(), (std::vector<std::string>{"Deinitialize"}));
    }
    ResetAcceptanceTable();
}

TEST_F(EngineModule, StatusesOfTheEntryPointsComeBackAsTheWrapperSays) {
    CCarvenneDecodeDLL engine(kFake);
    const Bytes write = {0x42, 0x40, 0x01}, read = {0x42, 0x40};
    Bytes reply(64);
    std::uint32_t written = 0;
    struct Row {
        const char* name;
        std::uint32_t status;
        std::int32_t want;
    } const rows[] = {
        {"status 0", 0, 0},
        {"only the low 16 bits count", 0x10000, 0},
        {"a failure status", 2, kEFail},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        script_(r.status, "", 0);
        EXPECT_EQ(engine.SetConfig(write.data(), 3), r.want);
        EXPECT_EQ(engine.GetConfig(read.data(), 2, reply.data(), 64, &written), r.want);
        EXPECT_EQ(engine.StatusRead(read.data(), 2, reply.data(), 64, &written), r.want);
        EXPECT_EQ(engine.MonitorControl(read.data(), 2, reply.data(), 64, &written), r.want);
        EXPECT_EQ(engine.GetStatistics(reply.data(), 64, &written), r.want == 0);
        Bytes result(kResultAreaBytes);
        RawDesc raw{};
        EXPECT_EQ(engine.DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr),
                  r.want == 0 ? 0 : kEngineFailed);
    }
    EXPECT_TRUE(Logged("CRV SetupWrite Failed. wQDXStatus: 0x00000002; Bytes: 3; KWALCmd: 42 40 01"));
    EXPECT_TRUE(Logged("CRV GetConfig. wQDXStatus: 0x00000002; KWALCmd: 42 40"));
    // A structured exception raised inside the decoder is caught there.
    script_(0, "", 0xC0000005);
    Bytes result(kResultAreaBytes);
    RawDesc raw{};
    EXPECT_EQ(engine.DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr), kEngineFailed);
    // Signature capture is not reached through this wrapper yet.
    EXPECT_LT(engine.GetSignatureImage(nullptr, nullptr, nullptr), 0);
}

// The container over the library: its decode thread hands the frame, the
// whole result area and the KWAL reply buffer over, with the new-session
// flag 1 for the first frame of a scan and 0 after.
TEST_F(EngineModule, TheContainerDecodesThroughTheLoadedLibrary) {
    FakeCapture capture;
    capture.scannerMode = 0;
    std::vector<std::uint8_t> pixels(640 * 480, 128);
    {
        CDecodeContainer container(capture, [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
            if (i == kEngineMain) return std::make_unique<CCarvenneDecodeDLL>(kFake);
            return nullptr;
        });
        container.Initialize(kKey);
        Journal();
        script_(0, "MODULE", 0);
        for (std::uint32_t n : {1u, 2u}) {
            CapturedFrame f;
            f.pixels = pixels.data();
            f.width = 640;
            f.height = 480;
            f.frameNumber = n * 10;
            f.sequenceId = 5;
            f.averageLight = 100;
            ASSERT_TRUE(capture.Feed(f));
        }
        EXPECT_EQ(Journal(), (std::vector<std::string>{"DecodeBuffer 640x480 session 1 capacity 16972 reply 256",
                                                       "DecodeBuffer 640x480 session 0 capacity 16972 reply 256"}));
        Bytes record(hdi::kPoolBufferBytes);
        std::uint32_t need = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(container.Read(record.data(), static_cast<std::uint32_t>(record.size()), 0, &need),
                      ReadStatus::Record);
            const auto r = hdi::ReadHdiLabelRecord({record.data(), need});
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "MODULE");
            EXPECT_EQ(r->symbology, qdx::kSymCode39);
        }
    }
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Deinitialize"}));
}

}  // namespace
}  // namespace tvr::drv::test
