// The imager's decode container with recording fake engines and a test
// double of the capture state machine: engine order, reread suppression,
// the scanner modes, the light and decode gates, configuration labels,
// Read's buffer sizes and labels that do not fit a record.
#include "driver_fixture.h"

#include "CRegistry.h"
#include "LoadKVZPAL.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/module.h"
#include "tvr/sim/device_state.h"

#include <algorithm>
#include <memory>

namespace tvr::drv::test {
namespace {

// This must stay the same path that SetFocusMode writes in the fixture, or the container would be
// initialized from a key without the focus mode a test has set.
constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";

// The container refers to the capture double, the fake engines write to calls_, and the frames
// point into pixels_. All three are therefore declared before container_, so that member
// destruction ends the container first.
class Container : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The test frame has one grey level throughout, which the focus gate would hold back in
        // the default mode. Mode 0 lets it through to the engines.
        SetFocusMode(0);
        pixels_.assign(640 * 480, 128);
    }
    void TearDown() override {
        // The container has to be gone before the base class stops the platform server, because
        // the base expects that stop to succeed.
        container_.reset();
        DriverTest::TearDown();
    }
    // Builds the container over fake engines and keeps a raw pointer to each one so that a test
    // can script it. The container owns the engines, so those pointers dangle once container_ is
    // reset. To start again within a test, reset the container first: the new one is built before
    // the assignment would destroy the old.
    void Start(bool hhpLoaded = true) {
        container_ = std::make_unique<CDecodeContainer>(Cap(), [&](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
            // Only the outside kit can be made to look unloaded; for the other indexes the flag
            // has no effect.
            auto e = std::make_unique<FakeEngine>(i, calls_, i != kEngineHhp || hhpLoaded);
            engines_[i] = e.get();
            return e;
        });
        container_->Initialize(kKey);
    }
    // Every frame points at the shared pixels_ and is passed on by address, so the caller's object
    // must live until the decode thread has returned it. The default light of 100 is well above
    // the limit of 30 that the decode loop cases check.
    CapturedFrame Frame(std::uint32_t number, std::uint32_t sequence, std::uint8_t light = 100) {
        CapturedFrame f;
        f.pixels = pixels_.data();
        f.width = 640;
        f.height = 480;
        f.frameNumber = number;
        f.sequenceId = sequence;
        f.averageLight = light;
        return f;
    }
    // Drains the label queue until Read reports something other than a record, then parses what
    // was collected. Parsing waits until storage has stopped growing, and the caller keeps storage
    // alive next to the labels made from it. Records already in storage on entry would be parsed
    // again, so pass an empty vector.
    std::vector<hdi::HdiLabel> Records(std::vector<Bytes>& storage) {
        for (;;) {
            Bytes buffer(hdi::kPoolBufferBytes);
            std::uint32_t need = 0;
            if (container_->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, &need) !=
                ReadStatus::Record)
                break;
            // Read puts the record's size in need. A 7-byte label, for instance, gives 35, and the
            // pool-sized buffer is cut to that so the parser sees no trailing bytes.
            buffer.resize(need);
            storage.push_back(std::move(buffer));
        }
        std::vector<hdi::HdiLabel> out;
        for (const Bytes& b : storage) out.push_back(*hdi::ReadHdiLabelRecord(b));
        return out;
    }
    // The texts of the queued labels, each an ordinary label of the main
    // decoder with the given symbology.
    std::vector<std::string> DeliveredTexts(std::uint8_t symbology) {
        std::vector<Bytes> storage;
        std::vector<std::string> got;
        for (const auto& r : Records(storage)) {
            got.emplace_back(r.data.begin(), r.data.end());
            EXPECT_EQ(r.kind, 1u);
            EXPECT_TRUE(r.isLabel);
            EXPECT_EQ(r.symbology, symbology);
            EXPECT_EQ(r.trailer.engine, 0u);
        }
        return got;
    }
    // The data is copied by the string's length, not up to a terminator, so a text with zero bytes
    // in it survives if the caller builds the string with an explicit length.
    static FakeDecode Label(const std::string& text, std::uint8_t symbology = qdx::kSymCode128) {
        FakeDecode d;
        d.label = true;
        d.symbology = symbology;
        d.data.assign(text.begin(), text.end());
        return d;
    }

    // Held by pointer so that a test can swap in a fresh double between runs. Reset container_
    // before the swap, since the container still refers to the old one.
    std::unique_ptr<FakeCapture> captureStore_ = std::make_unique<FakeCapture>();
    FakeCapture& Cap() { return *captureStore_; }
    FakeEngine::Log calls_;
    // Indexed by EngineIndex and filled by the factory in Start; the objects belong to container_.
    FakeEngine* engines_[3] = {};
    std::vector<std::uint8_t> pixels_;
    std::unique_ptr<CDecodeContainer> container_;
};

// One captured frame and what the main decoder answers if it is asked about it. A frame stopped by
// a gate never gets as far as using its label.
struct FrameStep {
    std::uint32_t frame, sequence;
    std::uint8_t light;
    const char* mainLabel;  // null: the main decoder finds nothing
};

// The expected outcome has two independent parts: the texts that reach the queue and the engine
// calls made on the way. A suppressed reread shows up in decodes but not in delivered.
struct Case {
    const char* name;
    std::uint32_t scannerMode;
    bool decodeEnabled;
    std::vector<FrameStep> frames;
    std::vector<std::string> delivered;
    std::vector<int> decodes;  // engine per DecodeBuffer call
};

// The Part's edge cases of the decode loop, run over in-process engines
// and over libraries loaded by name.
const std::vector<Case>& DecodeLoopCases() {
    // In the first mode 0 case all four frames are decoded but only three are delivered. Frame 13
    // comes 3 frames after 10 in the same sequence and is suppressed, 18 is far enough on to count
    // again, and 19 follows directly but belongs to sequence 2. In the mode 1 case the second
    // frame is fed and returned without an engine call, hence a single entry in decodes.
    static const std::vector<Case> cases = {
        {"the main decoder wins and the outside kit is not called", 1, true, {{1, 1, 100, "WIN"}}, {"WIN"}, {0}},
        {"no main label: the outside kit is tried", 1, true, {{1, 1, 100, nullptr}}, {}, {0, 2}},
        {"mode 0: frames 10 and 13 once, 18 again, a new scan at once",
         0,
         true,
         {{10, 1, 100, "SAME"}, {13, 1, 100, "SAME"}, {18, 1, 100, "SAME"}, {19, 2, 100, "SAME"}},
         {"SAME", "SAME", "SAME"},
         {0, 0, 0, 0}},
        {"mode 0: a shorter label that is a prefix of the last is delivered",
         0,
         true,
         {{10, 1, 100, "ABCDEF"}, {11, 1, 100, "ABC"}},
         {"ABCDEF", "ABC"},
         {0, 0}},
        {"mode 1: the first good read ends decoding", 1, true, {{1, 1, 100, "ONE"}, {2, 1, 100, "ONE"}}, {"ONE"}, {0}},
        {"light 29 is not decoded", 1, true, {{1, 1, 29, "DARK"}}, {}, {}},
        {"light 30 is decoded", 1, true, {{1, 1, 30, "LIT"}}, {"LIT"}, {0}},
        {"decoding disabled: no engine call", 1, false, {{1, 1, 100, "OFF"}}, {}, {}},
    };
    return cases;
}

TEST_F(Container, EdgeCasesOfTheDecodeLoop) {
    for (const Case& c : DecodeLoopCases()) {
        SCOPED_TRACE(c.name);
        Start();
        // The log belongs to the fixture and outlives each container, so calls of the previous
        // case would otherwise be counted here.
        calls_.decodes.clear();
        Cap().scannerMode = c.scannerMode;
        container_->SetDecodeEnabled(c.decodeEnabled);
        std::deque<FakeDecode> script;
        // A null label becomes a default FakeDecode, which reports that nothing was found. The
        // engine takes an entry only when it is called, so entries for frames that are held back
        // simply stay unused.
        for (const FrameStep& s : c.frames) script.push_back(s.mainLabel ? Label(s.mainLabel) : FakeDecode{});
        engines_[kEngineMain]->Script(script);
        for (const FrameStep& s : c.frames) {
            CapturedFrame f = Frame(s.frame, s.sequence, s.light);
            // Feed returns once the frame has come back from the decode thread. The checks below
            // depend on this, as they read the queue without waiting for labels.
            ASSERT_TRUE(Cap().Feed(f));
        }
        EXPECT_EQ(DeliveredTexts(qdx::kSymCode128), c.delivered);
        EXPECT_EQ(calls_.decodes, c.decodes);
        container_.reset();
        // One post is expected for each frame fed, including those that were too dark or arrived
        // with decoding off. The count is read after the container is gone, so a post made after
        // the frame came back is included.
        EXPECT_EQ(Cap().bufferAvailable.load(), static_cast<int>(c.frames.size()));
        captureStore_ = std::make_unique<FakeCapture>();  // teardown left the old queues aborted
    }
}

// The same cases over decoder libraries loaded by name: the recording
// main-decoder library (its labels are Code 39) and the outside kit's real
// wrapper over the stand-in kit, which finds nothing on a flat frame. The
// engine of each call comes from the decode thread's recorder events.
TEST_F(Container, EdgeCasesOfTheDecodeLoopOverLibrariesLoadedByName) {
    // The test loads the library itself to reach its script functions. This works because loading
    // the same name again yields the same module, so the script set here is the one the
    // container's engine sees.
    HMODULE fake = LoadLibraryW(u"DrvFakeDecoder.dll");
    ASSERT_NE(fake, nullptr);
    auto script = reinterpret_cast<void (*)(std::uint32_t, const char*, std::uint32_t)>(
        GetProcAddressW(fake, u"FakeScript"));
    ASSERT_NE(script, nullptr);
    for (const Case& c : DecodeLoopCases()) {
        SCOPED_TRACE(c.name);
        // The factory may return null for an engine; here that is the index which is neither the
        // main decoder nor the outside kit.
        container_ = std::make_unique<CDecodeContainer>(Cap(), [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
            if (i == kEngineMain) return std::make_unique<CCarvenneDecodeDLL>(u"DrvFakeDecoder.dll");
            if (i == kEngineHhp) return std::make_unique<CHHPDecodeDLL>();
            return nullptr;
        });
        container_->Initialize(kKey);
        ASSERT_EQ(container_->Engine(kEngineMain)->IsLoaded(), 0);
        ASSERT_EQ(container_->Engine(kEngineHhp)->IsLoaded(), 0);
        Cap().scannerMode = c.scannerMode;
        container_->SetDecodeEnabled(c.decodeEnabled);
        for (const FrameStep& s : c.frames) {
            // This library is given one label at a time, so the script is replaced before each
            // frame. A null label makes the main decoder find nothing.
            script(0, s.mainLabel, 0);
            CapturedFrame f = Frame(s.frame, s.sequence, s.light);
            ASSERT_TRUE(Cap().Feed(f));
        }
        EXPECT_EQ(DeliveredTexts(qdx::kSymCode39), c.delivered);
        // The engine index is the single digit after the brace: "6{0,7}" gives 0 and "6{2,7}"
        // gives 2. The list can then be compared with the same expectation that the in-process
        // test uses.
        std::vector<int> decodes;
        for (const std::string& e : Cap().Stats())
            if (e.rfind("6{", 0) == 0) decodes.push_back(e[2] - '0');
        EXPECT_EQ(decodes, c.decodes);
        container_.reset();
        captureStore_ = std::make_unique<FakeCapture>();
    }
    // The script lives in the library, not in the container, so it is cleared before the module is
    // released.
    script(0, nullptr, 0);
    FreeLibrary(fake);
}

// A configuration label and Read's buffer sizes over the recording
// main-decoder library loaded by name.
TEST_F(Container, AConfigurationLabelAndReadSizesOverALibraryLoadedByName) {
    HRESULT (*init)() = nullptr;
    ASSERT_EQ(LoadKVZPAL(u"PALBEEPInit", &init), 0);
    init();
    // Clearing the journal makes sure that a beep found below was played during this test.
    tvr::sim::clearJournal("beep");
    HMODULE fake = LoadLibraryW(u"DrvFakeDecoder.dll");
    ASSERT_NE(fake, nullptr);
    auto script = reinterpret_cast<void (*)(std::uint32_t, const char*, std::uint32_t)>(
        GetProcAddressW(fake, u"FakeScript"));
    auto reply = reinterpret_cast<void (*)(const std::uint8_t*, std::uint32_t)>(
        GetProcAddressW(fake, u"FakeScriptReply"));
    ASSERT_TRUE(script && reply);
    container_ = std::make_unique<CDecodeContainer>(Cap(), [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
        if (i == kEngineMain) return std::make_unique<CCarvenneDecodeDLL>(u"DrvFakeDecoder.dll");
        return nullptr;
    });
    container_->Initialize(kKey);
    // With no label scripted, the acknowledged reply is the only thing this decode can report.
    script(0, nullptr, 0);
    const Bytes ack = {0x42, 0x40, 0x01};
    reply(ack.data(), 3);
    CapturedFrame config = Frame(1, 1);
    ASSERT_TRUE(Cap().Feed(config));
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].isLabel);
    EXPECT_EQ(records[0].kind, hdi::kKindKwal);
    EXPECT_EQ(Bytes(records[0].data.begin(), records[0].data.end()), ack);
    bool beeped = false;
    // The beep is played on another thread, so the journal is polled, for up to 200 times 10 ms or
    // about two seconds, and the loop ends at the first match.
    for (int i = 0; i < 200 && !beeped; ++i) {
        const auto j = tvr::sim::readJournal("beep");
        beeped = std::find(j.begin(), j.end(), "GoodReadBeep") != j.end();
        if (!beeped) Sleep(10);
    }
    EXPECT_TRUE(beeped);

    script(0, "0123456789", 0);
    // The scanner mode is still the default 1, in which a good read ends decoding. Switching
    // decoding on again makes sure that frame 2 reaches the engine.
    container_->SetDecodeEnabled(true);
    CapturedFrame label = Frame(2, 2);
    ASSERT_TRUE(Cap().Feed(label));
    // A record is 12 bytes of header, the data and 16 bytes of trailer. Ten characters therefore
    // need 38 bytes, and the text lies at bytes 12 to 21.
    const std::uint32_t n = 10 + 28;
    // The extra byte is a guard: if Read wrote past the record, the 0xEE at index 38 would change.
    Bytes buffer(n + 1, 0xEE);
    std::uint32_t need = 0;
    EXPECT_EQ(container_->Read(buffer.data(), n - 1, 0, &need), ReadStatus::BufferTooSmall);
    EXPECT_EQ(need, n);
    EXPECT_EQ(container_->Read(buffer.data(), n, 0, &need), ReadStatus::Record);
    EXPECT_EQ(buffer[n], 0xEE);
    EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.begin() + 22), Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    // The container goes before the library is released, because its engine runs code from that
    // library.
    container_.reset();
    script(0, nullptr, 0);
    FreeLibrary(fake);
}

// With the default focus mode a flat frame never reaches an engine; with
// FocusMode 0 every bright frame does.
TEST_F(Container, TheFocusGateKeepsFlatFramesAwayUnlessFocusModeIs0) {
    // The mode has to be written before Start, which passes the key to Initialize. It replaces the
    // 0 that SetUp wrote.
    SetFocusMode(3);
    Start();
    for (std::uint32_t i = 1; i <= 5; ++i) {
        CapturedFrame f = Frame(i, 1);
        ASSERT_TRUE(Cap().Feed(f));
    }
    EXPECT_TRUE(calls_.decodes.empty());
    // The order matters: the old container must let go of the capture double before the double is
    // replaced, and the new focus mode must be in the registry before the next Start.
    container_.reset();
    SetFocusMode(0);
    captureStore_ = std::make_unique<FakeCapture>();
    Start();
    for (std::uint32_t i = 1; i <= 5; ++i) {
        CapturedFrame f = Frame(i, 1);
        ASSERT_TRUE(Cap().Feed(f));
    }
    // The engines have no script, so nothing is found and decoding is not ended by a good read.
    // Each of the five frames goes to the main decoder (0) and then to the outside kit (2).
    EXPECT_EQ(calls_.decodes, (std::vector<int>{0, 2, 0, 2, 0, 2, 0, 2, 0, 2}));
}

TEST_F(Container, RecordsCarryTheFrameAndTheEngineInTheirTrailer) {
    Start();
    engines_[kEngineMain]->Script({Label("TRAILER")});
    CapturedFrame f = Frame(42, 7);
    ASSERT_TRUE(Cap().Feed(f));
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trailer.frame, 42u);
    EXPECT_EQ(records[0].trailer.engine, 0u);
    // Seven characters of text plus the 28 bytes of header and trailer make 35.
    EXPECT_EQ(storage[0].size(), 7u + 28u);
    EXPECT_EQ(storage[0][3], 3);
    // The decode thread marks the caller's own frame object through the pointer it was handed, so
    // the mark can be read here once Feed has returned.
    EXPECT_EQ(f.decodedEngines, 1u);
}

TEST_F(Container, AConfigurationLabelGivesOneKwalRecordAndTheGoodReadBeep) {
    HRESULT (*init)() = nullptr;
    ASSERT_EQ(LoadKVZPAL(u"PALBEEPInit", &init), 0);
    init();
    tvr::sim::clearJournal("beep");
    Start();
    // The label flag stays false. The fake engine reports a configuration result as soon as
    // kwalReply has bytes, before it looks at any label.
    FakeDecode config;
    config.kwalReply = {0x42, 0x40, 0x01};
    engines_[kEngineMain]->Script({config});
    CapturedFrame f = Frame(1, 1);
    ASSERT_TRUE(Cap().Feed(f));
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].isLabel);
    EXPECT_EQ(records[0].kind, hdi::kKindKwal);
    EXPECT_EQ(Bytes(records[0].data.begin(), records[0].data.end()), (Bytes{0x42, 0x40, 0x01}));
    // A configuration record does not carry the number of the frame it came from: frame 1 was fed,
    // yet the trailer says 0.
    EXPECT_EQ(records[0].trailer.frame, 0u);
    EXPECT_EQ(Cap().goodReads.load(), 1);
    // The beep thread plays it a moment later.
    bool beeped = false;
    for (int i = 0; i < 200 && !beeped; ++i) {
        const auto j = tvr::sim::readJournal("beep");
        beeped = std::find(j.begin(), j.end(), "GoodReadBeep") != j.end();
        if (!beeped) Sleep(10);
    }
    EXPECT_TRUE(beeped);
}

TEST_F(Container, ReadNeedsTheWholeRecordAndAShortBufferLeavesItQueued) {
    Start();
    engines_[kEngineMain]->Script({Label("0123456789")});
    CapturedFrame f = Frame(1, 1);
    ASSERT_TRUE(Cap().Feed(f));
    const std::uint32_t n = 10 + 28;
    Bytes buffer(n + 1, 0xEE);
    std::uint32_t need = 0;
    EXPECT_EQ(container_->Read(buffer.data(), n - 1, 0, &need), ReadStatus::BufferTooSmall);
    EXPECT_EQ(need, n);
    // The failed Read only reported the size needed. The record is still queued, which lets a
    // caller retry with a larger buffer.
    EXPECT_EQ(container_->LabelCount(), 1u);
    EXPECT_EQ(container_->Read(buffer.data(), n, 0, &need), ReadStatus::Record);
    EXPECT_EQ(buffer[n], 0xEE);  // nothing past the record
    // The header's word at offset 8 holds the length of the data alone, without the 28 bytes
    // around it.
    EXPECT_EQ(hdi::GetU32(buffer.data() + 8), 10u);
    EXPECT_EQ(container_->Read(buffer.data(), n, 0, &need), ReadStatus::NoRecord);
    std::uint8_t small[3];
    EXPECT_FALSE(container_->GetLabelCount(small, 3));
}

TEST_F(Container, LabelsTooLongForARecordAreDroppedAndLogged) {
    Start();
    // The three labels sit around the limit of 5588 data bytes: one byte over, exactly on it, and
    // a short text whose length word lies. Only the second may arrive.
    FakeDecode big = Label(std::string(hdi::kMaxDataBytes + 1, 'x'));
    FakeDecode fits = Label(std::string(hdi::kMaxDataBytes, 'y'));
    FakeDecode claims = Label("short");
    claims.claimedLength = 0xFFFFFF;  // a length word beyond the result area
    engines_[kEngineMain]->Script({big, fits, claims});
    // In mode 1 the label that fits would end decoding, and the third frame would never be tried.
    // New sequence numbers and widely spaced frame numbers keep reread suppression out of the way.
    Cap().scannerMode = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        CapturedFrame f = Frame(10 * (i + 1), i + 1);
        ASSERT_TRUE(Cap().Feed(f));
    }
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    // The claimed length is cut to the result area, which is more than a record holds.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data.size(), hdi::kMaxDataBytes);
    EXPECT_TRUE(Logged("Label of 5589 bytes dropped: a record holds 5588"));
    // The false length is cut to the 16924 bytes that follow the data's start in the result area.
    // That still exceeds 5588, so the label is dropped under the reduced figure, not the claimed
    // one.
    EXPECT_TRUE(Logged("Label of 16924 bytes dropped: a record holds 5588"));
}

TEST_F(Container, WideLabelsOfTheDecodersArriveAsLittleEndianUtf16) {
    Start();
    // The explicit length is needed because the text begins with a zero byte and would otherwise
    // be taken as empty. The bytes 00 41 00 42 come in high byte first and must leave as 41 00 42
    // 00.
    FakeDecode wide = Label(std::string("\0A\0B", 4), qdx::kSymCode93);
    wide.kind = 2;
    engines_[kEngineMain]->Script({wide});
    CapturedFrame f = Frame(1, 1);
    ASSERT_TRUE(Cap().Feed(f));
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, 2u);
    EXPECT_EQ(Bytes(records[0].data.begin(), records[0].data.end()), (Bytes{'A', 0, 'B', 0}));
}

// The events the decode thread sends to the statistics recorder, per
// frame, in order (the wait for the next frame, event 1, left out).
TEST_F(Container, TheDecodeThreadSendsTheRecordersEventsInOrder) {
    struct StatsCase {
        const char* name;
        std::uint8_t light;
        bool hhpLoaded;
        std::vector<FakeDecode> main;
        std::vector<std::string> events;
    };
    // Two labels in one result give a single decode event but two label events, numbered 0 and 1.
    FakeDecode two = Label("ONE");
    two.more = {Bytes{'T', 'W', 'O'}};
    // The number 8 appears in two forms: with a colon it is a text category, with braces an event.
    // The value 4294967295 is -1 as an unsigned 32-bit number. The dark frame has a skip event for
    // each position and no decode event.
    const StatsCase cases[] = {
        {"a good read with two labels",
         100,
         true,
         {two},
         {"3", "4{640,480}", "8:Start focus", "8:End focus", "5{0,3,0,3}", "6{0,7}", "9", "8:Start beep",
          "8:Stop beep", "13{0}:ONE", "13{1}:TWO"}},
        {"nothing read, the outside kit missing",
         100,
         false,
         {FakeDecode{}},
         {"3", "4{640,480}", "8:Start focus", "8:End focus", "5{0,3,0,3}", "6{0,7}", "6{2,7}",
          "8{2,4294967295}", "7"}},
        {"a dark frame skips both positions", 29, true, {Label("DARK")}, {"3", "4{640,480}", "10{0,7}", "10{1,7}"}},
    };
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.hhpLoaded);
        engines_[kEngineMain]->Script({c.main.begin(), c.main.end()});
        CapturedFrame f = Frame(7, 1, c.light);
        ASSERT_TRUE(Cap().Feed(f));
        // Destroying the container first means the decode thread can add nothing more while the
        // list is compared.
        container_.reset();
        std::vector<std::string> got = Cap().Stats();
        // Only entries equal to "1" are removed, so events such as "10{0,7}" and "13{0}:ONE" stay
        // in.
        std::erase(got, "1");
        EXPECT_EQ(got, c.events);
        captureStore_ = std::make_unique<FakeCapture>();
    }
}

// Every label of a result becomes a record of its own, in order, each with
// the trailer of the decode; a kind-2 label is turned for each.
TEST_F(Container, EveryLabelOfAResultIsDelivered) {
    Start();
    FakeDecode three = Label("FIRST");
    // The empty entry is deliberate: a label without data must still give a record of its own and
    // not end the walk.
    three.more = {Bytes{'2', 'N', 'D'}, Bytes{}};
    FakeDecode wide = Label(std::string("\0A", 2), qdx::kSymCode93);
    wide.kind = hdi::kKindWide;
    wide.more = {Bytes{0, 'B', 0, 'C'}};
    engines_[kEngineMain]->Script({three, wide});
    // Mode 0 keeps decoding on after the first good read, so the second result is fetched as well.
    Cap().scannerMode = 0;
    CapturedFrame f1 = Frame(20, 1), f2 = Frame(40, 2);
    ASSERT_TRUE(Cap().Feed(f1));
    ASSERT_TRUE(Cap().Feed(f2));
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    // The first result has three labels and the second two. Records 0 to 2 therefore belong to
    // frame 20, and records 3 and 4 to frame 40.
    ASSERT_EQ(records.size(), 5u);
    const Bytes want[] = {{'F', 'I', 'R', 'S', 'T'}, {'2', 'N', 'D'}, {}, {'A', 0}, {'B', 0, 'C', 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Bytes(records[i].data.begin(), records[i].data.end()), want[i]) << i;
        EXPECT_EQ(records[i].trailer.frame, i < 3 ? 20u : 40u) << i;
        EXPECT_EQ(records[i].kind, i < 3 ? hdi::kKindText : hdi::kKindWide) << i;
    }
}

// A structured exception inside the engine is logged through the event
// log's exception filter; the thread goes on with the next frame.
TEST_F(Container, AnExceptionInADecodeIsLoggedAndTheNextFrameDecodes) {
    Start();
    FakeDecode fault;
    fault.raise = 0xC3E80099;
    engines_[kEngineMain]->Script({fault, Label("AFTER")});
    CapturedFrame f1 = Frame(1, 1), f2 = Frame(2, 2);
    ASSERT_TRUE(Cap().Feed(f1));
    // Decoding is switched on explicitly, so the second frame does not depend on the state the
    // exception left behind.
    container_->SetDecodeEnabled(true);
    ASSERT_TRUE(Cap().Feed(f2));
    std::vector<Bytes> storage;
    const auto records = Records(storage);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Bytes(records[0].data.begin(), records[0].data.end()), (Bytes{'A', 'F', 'T', 'E', 'R'}));
    bool logged = false;
    // The event log is read directly because Log() keeps text records only. Log() must not be
    // called before this loop, since it moves the same cursor past the event records and they
    // would be lost to it.
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor_);
        if (status == EVTLOG_I_NO_RECORD) break;
        if (status != EVTLOG_S_OK || r.type != EVTLOG_RECORD_EVENT) continue;
        DWORD code = 0, p1 = 0, p2 = 0;
        // In an event record the code is at payload byte 8 and the parameters follow at 12 and 16.
        // The values 0x11 and 0x22 are those that FakeEngine raises with.
        std::memcpy(&code, r.payload + 8, 4);
        std::memcpy(&p1, r.payload + 12, 4);
        std::memcpy(&p2, r.payload + 16, 4);
        if (code == 0xC3E80099) logged = p1 == 0x11 && p2 == 0x22;
    }
    EXPECT_TRUE(logged);
}

// With the save-original option on, the frame of the last good read is
// kept (a copy, so the capture buffer may be reused); with it off a good
// read forgets it.
TEST_F(Container, TheSaveOriginalOptionKeepsTheLastGoodReadsFrame) {
    Start();
    engines_[kEngineMain]->Script({Label("KEEP"), FakeDecode{}, Label("FORGET")});
    Cap().scannerMode = 0;
    // A changing pattern makes the later comparison meaningful: a flat image could match by
    // chance. The values wrap at 256, so pixel 37 holds 259 - 256 = 3.
    for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<std::uint8_t>(i * 7);
    container_->SetSaveOriginal(true);
    CapturedFrame f1 = Frame(11, 1);
    ASSERT_TRUE(Cap().Feed(f1));
    // This copy is taken before the buffer is wiped and serves as the reference for the kept
    // frame.
    const std::vector<std::uint8_t> drawn = pixels_;
    std::fill(pixels_.begin(), pixels_.end(), 0);  // the state machine reuses the buffer
    CapturedFrame f2 = Frame(12, 1);
    ASSERT_TRUE(Cap().Feed(f2));  // nothing read: the kept frame stays
    // The last decoded frame moves on to 12 even though nothing was read in it, while the kept
    // frame remains 11.
    EXPECT_EQ(container_->LastDecodedFrame(), 12u);
    container_->WithKeptFrame([&](const KeptFrame& k) {
        EXPECT_TRUE(k.valid);
        EXPECT_TRUE(k.pixelsKept);
        EXPECT_EQ(k.frameNumber, 11u);
        EXPECT_EQ(k.width, 640u);
        EXPECT_EQ(k.height, 480u);
        EXPECT_TRUE(k.pixels == drawn);
    });
    container_->SetSaveOriginal(false);
    CapturedFrame f3 = Frame(13, 1);
    ASSERT_TRUE(Cap().Feed(f3));
    container_->WithKeptFrame([&](const KeptFrame& k) { EXPECT_FALSE(k.valid); });
    // The named section lives as long as the container.
    EXPECT_NE(container_->SaveOriginalSection(), nullptr);
    EXPECT_GE(container_->SaveOriginalSectionBytes(), kSaveOriginalBytes);
    HANDLE other = OpenFileMappingW(FILE_MAP_READ, FALSE, kSaveOriginalSection);
    EXPECT_NE(other, nullptr);
    // The handle must be closed before the container goes. An open handle would itself keep the
    // named section alive, and the final check would still find it.
    if (other) CloseHandle(other);
    container_.reset();
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kSaveOriginalSection), nullptr);
}

// The label records of a result area are read one after another, and
// never past the area whatever their length words claim.
TEST(ResultArea, LabelRecordsAreWalkedWithinTheArea) {
    // The area has a 12-byte header, then records of 36 header bytes plus data. The first record
    // starts at 12, has its length at 44 and its data at 48, and ends at 52. The second has its
    // data at 88, so of the 1000 bytes it claims only 120 - 88 = 32 remain.
    Bytes area(120, 0);
    // The count says three although only two records are present. It is returned as written at
    // every step, so a walk has to stop on a null data pointer as well.
    hdi::PutU32(area.data(), 3);
    hdi::PutU32(area.data() + 4, qdx::kStatusLabel);
    area[12] = qdx::kSymCode39;
    hdi::PutU32(area.data() + 12 + 32, 4);
    std::memcpy(area.data() + 48, "ABCD", 4);
    area[52] = qdx::kSymCode128;
    hdi::PutU32(area.data() + 52 + 28, 2);
    hdi::PutU32(area.data() + 52 + 32, 1000);  // more than the area holds
    struct Step {
        std::size_t offset;
        bool record;
        std::uint16_t symbology;
        std::uint32_t length;
        std::size_t next;
    } const steps[] = {
        {12, true, qdx::kSymCode39, 4, 52},
        {52, true, qdx::kSymCode128, 120 - 52 - 36, 120},
        {120, false, 0, 0, 0},
        {100, false, 0, 0, 0},  // fewer than a header's bytes left
        {4, false, 0, 0, 0},    // inside the area's own header
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.offset);
        const ResultLabel r = ReadResultLabel(area.data(), 120, s.offset);
        EXPECT_EQ(r.count, 3u);
        EXPECT_EQ(r.data != nullptr, s.record);
        EXPECT_EQ(r.symbology, s.symbology);
        EXPECT_EQ(r.length, s.length);
        EXPECT_EQ(r.next, s.next);
    }
    // Eleven bytes cannot hold the 12-byte area header, so not even the count is read.
    EXPECT_EQ(ReadResultLabel(area.data(), 11).count, 0u);
    EXPECT_EQ(ReadResultLabel(nullptr, 120).data, nullptr);
}

TEST_F(Container, TeardownReleasesADecodeThreadWaitingForAFreeBuffer) {
    Start();
    // The single entry is repeated for every call, so each frame yields the same text. Mode 0 and
    // a new sequence per frame let all of them through.
    engines_[kEngineMain]->Script({Label("FULL")}, true);
    Cap().scannerMode = 0;
    // Six records fill the pool; the seventh label waits for a buffer.
    for (std::uint32_t i = 0; i < 6; ++i) {
        CapturedFrame f = Frame(100 * i, i);
        ASSERT_TRUE(Cap().Feed(f));
    }
    CapturedFrame stuck = Frame(1000, 99);
    // The frame is put in the queue directly because Feed would wait for its return, and the
    // decode thread holds on to it while it waits for a buffer.
    ASSERT_TRUE(Cap().captured.Put(&stuck, 0));
    // Gives the decode thread time to take the frame and reach that wait before teardown begins.
    Sleep(50);
    container_.reset();  // returns: the wait ended with the abort
    SUCCEED();
}

}  // namespace
}  // namespace tvr::drv::test
