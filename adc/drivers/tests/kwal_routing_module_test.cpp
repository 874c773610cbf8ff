// KWAL routing over the three engines' wrappers, each over a recording
// library loaded by name as in the device: the main decoder's and the
// compact decoder's stand-ins journal the KWAL bytes they receive, and the
// HHP engine's wrapper library forwards to a recording kit that journals
// the calls the engine translates each setting into.
#include "driver_fixture.h"
#include "fake_journal.h"

#include "KwalRouting.h"

#include "CRegistry.h"

#include "tvr/platform/module.h"

#include <ostream>
#include <sstream>

namespace tvr::drv::test {
namespace {

// Registry path below HKEY_LOCAL_MACHINE. StoreRun writes to its OemConfig subkey, so the two
// paths must stay in step for ReplayStoredConfiguration and Initialize to find the run.
constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";
// Each library is opened by bare name twice, by the engine and by the fixture. Both get the same
// mapped module, so a journal taken through the fixture's handle holds the engine's calls.
constexpr char16_t kMainFake[] = u"DrvFakeDecoder.dll";
constexpr char16_t kCompactFake[] = u"DrvFakeCompactDecoder.dll";
constexpr char16_t kHhpWrapper[] = u"DrvHhpWrapperRecording.dll";
constexpr char16_t kKit[] = u"DrvRecordingKit.dll";

using Lines = std::vector<std::string>;
using TakeJournalFn = std::uint32_t (*)(char*, std::uint32_t);
using ScriptFn = void (*)(std::uint32_t, const char*, std::uint32_t);
using ReadFlagsFn = void (*)(int);

// What each library received since the last look.
struct Seen {
    // The fields follow the indices of modules_ and take_: 0 main, 1 compact, 2 kit. Expected
    // values are written as brace lists in this order, so swapping fields would silently change
    // what each case means.
    Lines main, compact, kit;
    bool operator==(const Seen&) const = default;
};
// Lets a failed EXPECT_EQ on Seen print the three journals as readable lines.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    auto put = [&](const char* name, const Lines& l) {
        os << name << " {";
        for (const std::string& x : l) os << " \"" << x << "\"";
        os << " } ";
    };
    put("main", s.main);
    put("compact", s.compact);
    put("kit", s.kit);
    return os;
}

std::string Hex(std::initializer_list<std::uint8_t> bytes) {
    const Bytes b(bytes);
    return JournalHex(b.data(), static_cast<std::uint32_t>(b.size()));
}

// Runs the routing functions against three real engine wrappers held in ctx_, then compares what
// each library journaled. Tests act through Set or RouteSet and look with Take; the container test
// builds its own engines over the same libraries instead.
class RoutingByName : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SetFocusMode(0);
        ResetAcceptanceTable();
        ResetHhpPrefixTable();
        // The test's own handles keep the libraries (and journals) loaded.
        const char16_t* names[3] = {kMainFake, kCompactFake, kKit};
        // The kit exports its journal under another name than the two fakes, hence the choice at
        // index 2.
        for (int i = 0; i < 3; ++i) {
            modules_[i] = LoadLibraryW(names[i]);
            ASSERT_NE(modules_[i], nullptr) << i;
            const char16_t* take = i == 2 ? u"KitTakeJournal" : u"FakeTakeJournal";
            take_[i] = reinterpret_cast<TakeJournalFn>(GetProcAddressW(modules_[i], take));
            ASSERT_NE(take_[i], nullptr) << i;
        }
        auto script = reinterpret_cast<ScriptFn>(GetProcAddressW(modules_[0], u"FakeScript"));
        auto readFlags = reinterpret_cast<ReadFlagsFn>(GetProcAddressW(modules_[2], u"KitReadFlags"));
        ASSERT_TRUE(script && readFlags);
        script(0, "", 0);
        readFlags(1);
        main_ = std::make_unique<CCarvenneDecodeDLL>(kMainFake);
        compact_ = std::make_unique<CZelmoraDecodeDLL>(kCompactFake);
        hhp_ = std::make_unique<CHHPDecodeDLL>(kHhpWrapper);
        ASSERT_EQ(main_->IsLoaded(), 0);
        ASSERT_EQ(compact_->IsLoaded(), 0);
        ASSERT_EQ(hhp_->IsLoaded(), 0);
        // ctx_ gets plain pointers while the unique_ptr members keep ownership. The positions must
        // match the EngineIndex values that routes use, such as kEngineCompact and kEngineHhp.
        ctx_.engines = {main_.get(), compact_.get(), hhp_.get()};
        // Discards whatever loading and construction journaled, so a test's first Take shows only
        // its own calls.
        Take();
    }
    // Also runs when an ASSERT has cut SetUp short, which is why the module handles are checked
    // for null. Engines go before the libraries are freed, and the kit's mode is set back to 0
    // while its handle is still valid.
    void TearDown() override {
        container_.reset();
        main_.reset();
        compact_.reset();
        hhp_.reset();
        if (modules_[2]) reinterpret_cast<ReadFlagsFn>(GetProcAddressW(modules_[2], u"KitReadFlags"))(0);
        for (HMODULE m : modules_)
            if (m) FreeLibrary(m);
        // The acceptance and prefix tables are shared by the whole process, so routes changed by
        // one test would otherwise carry over into the next.
        ResetAcceptanceTable();
        ResetHhpPrefixTable();
        DriverTest::TearDown();
    }
    // Takes one library's journal as text of at most 65536 bytes and splits it at newlines. The
    // returned byte count trims the buffer; a count of 0 gives no lines, which compares equal to
    // an empty list in Seen.
    Lines Journal(int i) {
        std::string text(1 << 16, '\0');
        text.resize(take_[i](text.data(), static_cast<std::uint32_t>(text.size())));
        Lines lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    Seen Take() { return {Journal(0), Journal(1), Journal(2)}; }
    int Set(const Bytes& b) { return RouteSetConfig(ctx_, b.data(), static_cast<std::uint32_t>(b.size())); }
    // Builds the line the main fake journals for a write, including the capacity it was offered,
    // so a change of that buffer size fails these tests too.
    static std::string Write(std::initializer_list<std::uint8_t> b) { return "SetupWrite " + Hex(b) + " capacity 512"; }
    static std::string Zel(std::initializer_list<std::uint8_t> b) { return "ZelSetConfig " + Hex(b); }
    // Replaces the stored run, so a loop can call it once per case. With throwing off, registry
    // errors come back as codes for the asserts, and a failed assert leaves only this helper, not
    // the calling test.
    void StoreRun(const Bytes& run) {
        CRegistry key;
        key.SetThrowMode(false);
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Imager\\OemConfig"), 0u);
        ASSERT_EQ(key.SetValue(u"ImgConfig", run.data(), static_cast<DWORD>(run.size())), 0u);
    }

    // Extra references held by the fixture; TearDown gives back each one that was obtained.
    HMODULE modules_[3] = {};
    TakeJournalFn take_[3] = {};
    std::unique_ptr<CCarvenneDecodeDLL> main_;
    std::unique_ptr<CZelmoraDecodeDLL> compact_;
    std::unique_ptr<CHHPDecodeDLL> hhp_;
    RoutingContext ctx_;
    FakeCapture capture_;
    // Filled only by the test that starts a whole container; the others leave it empty.
    std::unique_ptr<CDecodeContainer> container_;
};

TEST_F(RoutingByName, EachCommandReachesTheLibrariesOfTheEnginesThatOwnIt) {
    // Picks the compact decoder so that the 0xFF case can be told apart from routing by table,
    // which would not single out this engine.
    ctx_.selectedEngine = kEngineCompact;
    // Group 0x56 is kit symbology 8: the engine hands the kit its whole
    // enable and disable arrays. The kit keeps no message format or prefix:
    // the engine does, and nothing reaches the kit for them.
    struct Case {
        const char* name;
        Bytes input;
        int result;
        Seen seen;
    } const cases[] = {
        {"Code 39 to the main decoder only", {0x42, 0x40, 0x01}, 1, {{Write({0x42, 0x40, 0x01})}, {}, {}}},
        {"group 0x56 to the kit's enable and disable arrays", {0x56, 0x40, 0x01}, 1,
         {{}, {}, {"OemOrdinal22 8", "OemOrdinal23 all but 8"}}},
        {"group 0x56 off again", {0x56, 0x40, 0x00}, 1, {{}, {}, {"OemOrdinal22 none", "OemOrdinal23 all"}}},
        {"group 0x53 to nobody", {0x53, 0x40, 0x01}, 0, {}},
        {"group 0x72 to nobody", {0x72, 0x40, 0x01}, 0, {}},
        {"message format to every engine; the kit is not called", {0x60, 0x40, 0x01}, 1,
         {{Write({0x60, 0x40, 0x01})}, {Zel({0x60, 0x40, 0x01})}, {}}},
        {"a prefix of group 0x56 is the HHP engine's own", {0x56, 0xC0, 0x00, 0x02, 'A', 'B'}, 1, {}},
        {"0xFF to the selected engine whatever the table", {0xFF, 0x57, 0x01}, 1, {{}, {Zel({0xFF, 0x57, 0x01})}, {}}},
        {"imager parameters: the main decoder gets the whole input", {0x7B, 0x40, 0x01, 0x42, 0x40, 0x00}, 1,
         {{Write({0x7B, 0x40, 0x01, 0x42, 0x40, 0x00})}, {}, {}}},
        {"only the first record goes on", {0x42, 0x40, 0x01, 0x56, 0x40, 0x01}, 1,
         {{Write({0x42, 0x40, 0x01})}, {}, {}}},
        {"a record running past the input is refused", {0x42, 0xC0, 0x00, 0x09, 'x'}, 0, {}},
        {"not a command", {0x30, 0x40}, 0, {}},
    };
    // The cases share one set of engines and run in order. The format 1 and the prefix AB stored
    // here are what the reads below expect, so reordering or dropping those cases breaks them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Set(c.input), c.result);
        EXPECT_EQ(Take(), c.seen);
    }
    // What the HHP engine kept answers the reads, again without the kit.
    const Bytes requests = {0x56, 0xC0, 0x60, 0x40, 0x42, 0x40, 0xFF, 0x57};
    // Four two-byte requests share one 64-byte reply. The prefix answer takes 6 bytes, leaving 58
    // for 0x60 0x40; that answer takes 3, leaving 55 for 0x42 0x40, and another 3 leave 52 for
    // 0xFF 0x57. The total is 15 bytes.
    Bytes reply(64);
    std::uint32_t written = 0;
    ASSERT_EQ(RouteGetConfig(ctx_, requests.data(), static_cast<std::uint32_t>(requests.size()), reply.data(), 64,
                             &written),
              1);
    reply.resize(written);
    EXPECT_EQ(reply, (Bytes{0x56, 0xC0, 0x00, 0x02, 'A', 'B', 0x60, 0x40, 0x5A, 0x42, 0x40, 0x5A, 0xFF, 0x57, 0x5C}));
    const Seen reads = Take();
    EXPECT_EQ(reads.main, (Lines{"SetupRead 6040 capacity 58", "SetupRead 4240 capacity 55"}));
    EXPECT_EQ(reads.compact, (Lines{"ZelGetConfig FF57 capacity 52"}));
    EXPECT_TRUE(reads.kit.empty());
    // The routed read of the message format was answered by the main decoder alone, so the HHP
    // engine's own copy has to be asked for directly. Three bytes just hold the key and the value.
    const Bytes format = {0x60, 0x40};
    Bytes own(3);
    ASSERT_EQ(hhp_->GetConfig(format.data(), 2, own.data(), 3, &written), 0);
    EXPECT_EQ(own, (Bytes{0x60, 0x40, 0x01}));
}

TEST_F(RoutingByName, Code128OnTheHhpEngineBecomesTheKitsSetupCalls) {
    // A route command is group, engine index, and 1 for on. The main decoder keeps group 0x43 as
    // well, which is why each later setting shows up in both journals.
    const Bytes route = {0x43, kEngineHhp, 1};
    ASSERT_EQ(RouteSet(ctx_, route.data(), 3), 1);
    // The route's own enable record: kit symbology 4 switched on.
    EXPECT_EQ(Take(), (Seen{{}, {}, {"OemOrdinal22 4", "OemOrdinal23 all but 4"}}));
    // The switch on: the kit's setup read, then its Code 128 setup off.
    EXPECT_EQ(Set({0x43, 0x53, 0x01}), 1);
    EXPECT_EQ(Take(), (Seen{{Write({0x43, 0x53, 0x01})}, {}, {"OemOrdinal73 1", "OemOrdinal4 0 80"}}));
    // A setup value is kept, not applied, while the switch is on ...
    EXPECT_EQ(Set({0x43, 0x50, 0x07}), 1);
    EXPECT_EQ(Take(), (Seen{{Write({0x43, 0x50, 0x07})}, {}, {"OemOrdinal73 1"}}));
    // ... and applied when it goes off.
    EXPECT_EQ(Set({0x43, 0x53, 0x00}), 1);
    // The first word is the 7 stored by the previous command. The second is 0 here, not the 80
    // sent earlier.
    EXPECT_EQ(Take(), (Seen{{Write({0x43, 0x53, 0x00})}, {}, {"OemOrdinal73 1", "OemOrdinal4 7 0"}}));
}

TEST_F(RoutingByName, RouteControlsMoveAGroupBetweenLibraries) {
    // Group 0x53 starts with no owner. RouteSet itself sends the engine an enable record, and from
    // then on plain settings for the group reach it.
    const Bytes toCompact = {0x53, kEngineCompact, 1};
    EXPECT_EQ(RouteSet(ctx_, toCompact.data(), 3), 1);
    EXPECT_EQ(Take(), (Seen{{}, {Zel({0x53, 0x40, 0x01})}, {}}));
    EXPECT_EQ(Set({0x53, 0x40, 0x00}), 1);
    EXPECT_EQ(Take(), (Seen{{}, {Zel({0x53, 0x40, 0x00})}, {}}));
    // Group 0x55 (kit symbology 18) given to the HHP engine as well.
    const Bytes toHhp = {0x55, kEngineHhp, 1};
    EXPECT_EQ(RouteSet(ctx_, toHhp.data(), 3), 1);
    // The kit's lines list the engine's whole enabled set, so 18 alone means no other symbology
    // was on.
    EXPECT_EQ(Take(), (Seen{{}, {}, {"OemOrdinal22 18", "OemOrdinal23 all but 18"}}));
    // Engine index 3 is refused: no library hears of it, the table is kept.
    const Bytes index3 = {0x53, 3, 1};
    EXPECT_EQ(RouteSet(ctx_, index3.data(), 3), 0);
    EXPECT_EQ(Take(), Seen{});
    // Sending the setting again checks the route itself: it still arrives at the compact decoder
    // alone.
    EXPECT_EQ(Set({0x53, 0x40, 0x01}), 1);
    EXPECT_EQ(Take(), (Seen{{}, {Zel({0x53, 0x40, 0x01})}, {}}));
}

TEST_F(RoutingByName, TheStoredRunReachesTheLibrariesRecordByRecord) {
    // A prefix record carries its text length high byte first. In the third case 0x01 0x00 claims
    // 256 bytes where one remains, so the replay stops there, but the record before it has already
    // been sent.
    struct Case {
        const char* name;
        Bytes run;
        Seen seen;
    } const cases[] = {
        {"5 bytes: one command, two trailing bytes", {0x42, 0x40, 0x01, 0x43, 0x40}, {{Write({0x42, 0x40, 0x01})}, {}, {}}},
        {"to the main decoder and the kit", {0x42, 0x40, 0x01, 0x56, 0x40, 0x01},
         {{Write({0x42, 0x40, 0x01})}, {}, {"OemOrdinal22 8", "OemOrdinal23 all but 8"}}},
        {"a record that claims more than remains ends it", {0x42, 0x40, 0x00, 0x60, 0xC0, 0x01, 0x00, 'x'},
         {{Write({0x42, 0x40, 0x00})}, {}, {}}},
        {"garbage", {0x01, 0x02, 0x03, 0x04}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRun(c.run);
        // Unlike RouteSetConfig, which passes on just the first record of an input, the replay
        // walks the run: the same six bytes 42 40 01 56 40 01 reach both the main decoder and the
        // kit here.
        ReplayStoredConfiguration(ctx_, kKey);
        EXPECT_EQ(Take(), c.seen);
    }
}

TEST_F(RoutingByName, TheLaserSelectionSendsPdf417ToNobody) {
    CRegistry key;
    key.SetThrowMode(false);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Decodes"), 0u);
    key.SetValue(u"Selection", static_cast<DWORD>(3));
    // With 2 here, Selection 3 makes the call return 1, moves Code 39 to the compact decoder and
    // leaves group 0x4C without an owner. Selection 1 returns 0 and gives 0x4C back to the main
    // decoder.
    ctx_.mainDecoderFirst = 2;
    EXPECT_EQ(LaserSelectDecoder(ctx_), 1u);
    EXPECT_EQ(Set({0x4C, 0x40, 0x01}), 0);
    EXPECT_EQ(Take(), Seen{});
    EXPECT_EQ(Set({0x42, 0x40, 0x01}), 1);
    EXPECT_EQ(Take(), (Seen{{}, {Zel({0x42, 0x40, 0x01})}, {}}));
    // The value is read again on each LaserSelectDecoder call, so a second call is needed for the
    // change to take effect.
    key.SetValue(u"Selection", static_cast<DWORD>(1));
    EXPECT_EQ(LaserSelectDecoder(ctx_), 0u);
    EXPECT_EQ(Set({0x4C, 0x40, 0x01}), 1);
    EXPECT_EQ(Take(), (Seen{{Write({0x4C, 0x40, 0x01})}, {}, {}}));
}

TEST_F(RoutingByName, TheContainerReplaysImgConfigAtStartAfterEachEnginesSetup) {
    // Must be stored before Initialize, which replays it. The four records go to the main decoder,
    // the kit, every engine, and nobody: 0x53 has no owner, so its switch-on appears in no
    // journal.
    StoreRun({0x42, 0x40, 0x01, 0x56, 0x40, 0x01, 0x60, 0x40, 0x02, 0x53, 0x40, 0x01});
    container_ = std::make_unique<CDecodeContainer>(capture_, [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
        switch (i) {
        case kEngineMain: return std::make_unique<CCarvenneDecodeDLL>(kMainFake);
        case kEngineCompact: return std::make_unique<CZelmoraDecodeDLL>(kCompactFake);
        case kEngineHhp: return std::make_unique<CHHPDecodeDLL>(kHhpWrapper);
        default: return nullptr;
        }
    });
    container_->Initialize(kKey);
    const Seen seen = Take();
    // The main decoder: its key, the groups it does not own switched off,
    // then the run's records for it.
    EXPECT_EQ(seen.main, (Lines{"Initialize Software\\Travenor\\Imager\\ID1Config version", Write({0x53, 0x40, 0x00}),
                                Write({0x56, 0x40, 0x00}), Write({0x57, 0x40, 0x00}), Write({0x42, 0x40, 0x01}),
                                Write({0x60, 0x40, 0x02})}));
    EXPECT_EQ(seen.compact, (Lines{"ZelInitialize", Zel({0x60, 0x40, 0x02})}));
    // The kit: the engine's start-up switches, then group 0x56 switched on
    // by the run (it already was by the engine's own setup).
    ASSERT_GE(seen.kit.size(), 2u);
    // The run's later records, 0x60 and 0x53, cause no kit calls, so the pair for group 0x56 stays
    // last. The size check above keeps end() - 2 inside the list.
    EXPECT_EQ(Lines(seen.kit.end() - 2, seen.kit.end()), (Lines{"OemOrdinal22 8", "OemOrdinal23 all but 8"}));
    const Bytes format = {0x60, 0x40};
    Bytes reply(3);
    std::uint32_t written = 0;
    // The message format leaves no trace in the kit's journal, so reading 2 back from the engine
    // is the proof that the replayed record reached it.
    ASSERT_EQ(container_->Engine(kEngineHhp)->GetConfig(format.data(), 2, reply.data(), 3, &written), 0);
    EXPECT_EQ(reply, (Bytes{0x60, 0x40, 0x02}));
    EXPECT_TRUE(Logged("Sent Config to Decodes"));
}

}  // namespace
}  // namespace tvr::drv::test
