// The decode statistics recorder: a scripted scan parsed back record by
// record, the category mask, IDAStatsEvent in another process, the full
// buffer, the control operations' bounds and every control input.
#include "driver_fixture.h"

#include "ImageStatsRecorder.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"

#include <sys/types.h>
#include <unistd.h>

#include <random>

namespace tvr::drv::test {
namespace {

// One record as read back from the buffer. id() joins the first two payload bytes, low byte first,
// and word(i) starts behind them, so word(1) reads payload bytes 6 to 9. Neither checks the
// payload's length, and image and text records carry no id, so look at type first.
struct Record {
    std::uint16_t type = 0;
    std::uint32_t time = 0;
    Bytes payload;
    std::uint16_t id() const { return static_cast<std::uint16_t>(payload[0] | payload[1] << 8); }
    std::uint32_t word(std::size_t i) const { return hdi::GetU32(payload.data() + 2 + 4 * i); }
};

// The tool's parser: records back to back, the header 10 bytes.
std::vector<Record> Parse(const std::uint8_t* p, std::uint32_t bytes) {
    // The 10 header bytes are type (2), time (4) and payload length (4); the length leaves the
    // header out. A record with 3 payload bytes moves the offset by 13. A record cut off by the
    // end stops the loop early, and the check after it then fails.
    std::vector<Record> out;
    std::uint32_t at = 0;
    while (at + kRecordHeaderBytes <= bytes) {
        Record r;
        std::memcpy(&r.type, p + at, 2);
        r.time = hdi::GetU32(p + at + 2);
        const std::uint32_t l = hdi::GetU32(p + at + 6);
        if (at + kRecordHeaderBytes + l > bytes) break;
        r.payload.assign(p + at + kRecordHeaderBytes, p + at + kRecordHeaderBytes + l);
        out.push_back(std::move(r));
        at += kRecordHeaderBytes + l;
    }
    EXPECT_EQ(at, bytes) << "records end at the write offset";
    return out;
}

// The tests reach the recorder in two ways: control operations as an array of 32-bit words whose
// first word picks the operation, and events sent straight to the object in slot_. Operation 0
// creates the recorder, 1 removes it, 2 starts it, 4 sizes the buffer, 5 reads it, 6 empties it, 7
// gives the bytes written, 8 and 9 set and get the options, 10 and 11 get and clear the stop
// flags, 12 sets the mask.
class StatsRecorder : public DriverTest {
protected:
    bool Control(std::initializer_list<std::uint32_t> words, std::uint8_t* out = nullptr, std::uint32_t outBytes = 0,
                 std::uint32_t* returned = nullptr) {
        // The input size follows from the number of words given, so a test makes a request of the
        // wrong size by leaving a word out.
        Bytes in(4 * words.size());
        std::size_t i = 0;
        for (std::uint32_t w : words) hdi::PutU32(in.data() + 4 * i++, w);
        return StatsControl(slot_, nullptr, in.data(), static_cast<std::uint32_t>(in.size()), out, outBytes,
                            returned);
    }
    std::uint32_t Get(std::uint32_t sub) {
        std::uint32_t v = 0xFFFFFFFF;
        EXPECT_TRUE(Control({sub}, reinterpret_cast<std::uint8_t*>(&v), 4));
        return v;
    }
    // Created, started, with the mask.
    void Recording(std::uint32_t mask) {
        // The order matters: with an empty slot the other operations have no recorder to work on.
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(Control({0}));
        ASSERT_TRUE(Control({12, 0, mask}));
        ASSERT_TRUE(Control({2}));
    }
    std::vector<Record> Records() {
        // The byte count is asked for first and then read from offset 0, so the copy ends at the
        // write offset and Parse can demand that the last record ends there too.
        const std::uint32_t n = Get(7);
        Bytes buf(n);
        std::uint32_t got = 0;
        EXPECT_TRUE(Control({5, 0, 0, n}, buf.data(), n, &got));
        EXPECT_EQ(got, n);
        return Parse(buf.data(), n);
    }
    // One scan as the decode thread sends it: a frame, its image, focus,
    // one engine, a good read and its label.
    void Scan(ImageStatsRecorder& r, const Bytes& pixels) {
        r.StatsEvent(kStatsTrigger, {{1}});
        r.StatsEvent(kStatsWaitFrame, {});
        r.StatsEvent(kStatsFrameReceived, {});
        r.StatsEvent(kStatsImage, {{4, 2}, pixels.data(), 8});
        r.StatsEvent(kStatsFocus, {{40, 30, 20, 10}});
        r.StatsEvent(kStatsEngineSkipped, {{0, 5}});
        r.StatsEvent(kStatsEngineStart, {{2, 5}});
        r.StatsEvent(kStatsGoodRead, {});
        Bytes record(hdi::RecordBytes(3));
        hdi::HdiLabel label;
        label.symbology = 0x0C;
        label.kind = hdi::kKindText;
        const std::uint8_t text[3] = {'A', 'B', 'C'};
        label.data = {text, 3};
        hdi::WriteHdiLabelRecord(record, label);
        r.StatsEvent(kStatsLabel, {{0}, record.data(), static_cast<std::uint32_t>(record.size())});
        // The same label is sent twice, with first word 0 and then 1; the scripted scan expects a
        // single label record from the pair.
        r.StatsEvent(kStatsLabel, {{1}, record.data(), static_cast<std::uint32_t>(record.size())});
    }

    // Null until operation 0 fills it. StatsControl gets the pointer itself, so create and remove
    // act on this member.
    std::unique_ptr<ImageStatsRecorder> slot_;
};

TEST_F(StatsRecorder, AScriptedScanGivesItsRecordsInOrder) {
    tvr::plat::TestClock clock(1000);
    // Clock and scan start both stand at 1000, so the 1000 expected in the record with id 1 shows
    // that the start was cleared; a start still at 1000 would leave no elapsed time.
    SetStatsScanStartTick(1000);
    Recording(0xFFFF & ~kCatDebugEcho);
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    slot_->StatsEvent(kStatsExposure, {{90, 7, 3}});       // between scans
    slot_->StatsEvent(kStatsStateTransition, {{0, 4, 9}});
    Scan(*slot_, pixels);
    EXPECT_EQ(slot_->Phase(), 1u);
    EXPECT_EQ(Get(10), static_cast<std::uint32_t>(kStopGoodRead));
    const std::vector<Record> got = Records();
    // type, data id (0 for images), first words.
    struct Want {
        // Words are compared only as far as listed, so an empty list checks just type and id. The
        // exposure event {90, 7, 3} is expected with its last two words swapped, and the state
        // transition {0, 4, 9} without its first.
        std::uint16_t type, id;
        std::vector<std::uint32_t> words;
    } const want[] = {
        {kRecordData, 7, {90, 3, 7}}, {kRecordData, 3, {4, 9}}, {kRecordData, 2, {}},
        {kRecordData, 5, {0}},  // no focus record: the owner's focus mode is 0
        {kRecordData, 5, {1}},        {kRecordImage, 0, {}},  // the skipped engine's image (mask 4)
        {kRecordData, 6, {0, 2}},     {kRecordData, 6, {2, 0}},
        {kRecordData, 1, {1000}},     {kRecordData, 5, {3}},  // the trigger cleared the scan start
        {kRecordImage, 0, {}},        {kRecordData, 8, {0x0C, 3}},
    };
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, want[i].type);
        if (got[i].type == kRecordImage) {
            EXPECT_EQ(got[i].payload, (Bytes{4, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
            continue;
        }
        EXPECT_EQ(got[i].id(), want[i].id);
        for (std::size_t w = 0; w < want[i].words.size(); ++w) EXPECT_EQ(got[i].word(w), want[i].words[w]);
    }
    EXPECT_EQ(got[2].payload, (Bytes{2, 0, 1}));  // the trigger value is one byte
    // The text follows the 2-byte id and two 4-byte words, symbology and length, hence offset 10.
    EXPECT_EQ(std::string(got.back().payload.begin() + 10, got.back().payload.end()), "ABC");

    // Only the scan category: the ids of category 8.
    ASSERT_TRUE(Control({6}));
    ASSERT_TRUE(Control({12, 0, kCatScan}));
    Scan(*slot_, pixels);
    for (const Record& r : Records()) {
        ASSERT_EQ(r.type, kRecordData);
        EXPECT_TRUE(r.id() == 1 || r.id() == 2 || r.id() == 5 || r.id() == 6) << r.id();
    }
    // Mask 0: enabled, and nothing written.
    ASSERT_TRUE(Control({6}));
    ASSERT_TRUE(Control({12, 0, 0}));
    Scan(*slot_, pixels);
    slot_->Text(kCatScan, "Start beep");
    EXPECT_EQ(Get(7), 0u);
}

// The owner's flags: focus data with a focus mode, no scan while the
// owner's decoding is off.
TEST_F(StatsRecorder, TheOwnersFocusModeAndDecodeFlagCount) {
    FakeCapture capture;
    FakeEngine::Log log;
    CDecodeContainer owner(capture, [&](EngineIndex i) { return std::make_unique<FakeEngine>(i, log); });
    ASSERT_NE(owner.Focus().mode, 0);
    // The owner is handed over only here, in a one-byte create request; the later operations pass
    // null, yet the recorder still follows this owner's flags.
    ASSERT_TRUE(StatsControl(slot_, &owner, Bytes{0}.data(), 1, nullptr, 0, nullptr));
    ASSERT_TRUE(Control({12, 0, kCatExposure}));
    ASSERT_TRUE(Control({2}));
    owner.SetDecodeEnabled(false);
    slot_->StatsEvent(kStatsFrameReceived, {});
    EXPECT_EQ(slot_->Phase(), 1u);
    owner.SetDecodeEnabled(true);
    slot_->StatsEvent(kStatsFrameReceived, {});
    EXPECT_EQ(slot_->Phase(), 2u);
    slot_->StatsEvent(kStatsFocus, {{40, 30, 20, 10}});
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id(), 4);
    EXPECT_EQ(records[0].word(3), 10u);
    // The recorder goes before the local owner it was created with; left to the fixture, it would
    // outlive that owner.
    slot_.reset();
}

TEST_F(StatsRecorder, TheEventFiresOncePerGoodReadInAnotherProcess) {
    Recording(kCatScan);
    slot_->StatsEvent(kStatsWaitFrame, {});  // the first event makes the named event
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This is an auto-reset event, so the first successful wait consumes the signal and the
        // second must time out. A signal sent before the child waits is not lost, as the event
        // stays set until then.
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, kStatsEventName);
        const bool once = e && WaitForSingleObject(e, 5000) == WAIT_OBJECT_0 && WaitForSingleObject(e, 300) == WAIT_TIMEOUT;
        ::_exit(once ? 0 : 1);
    }
    const Bytes pixels(8, 0);
    Scan(*slot_, pixels);
    slot_->StatsEvent(kStatsGoodRead, {});  // between scans: no second signal
    EXPECT_EQ(tvr::plat::testing::PeerProcess::waitChild(child), 0);
}

TEST_F(StatsRecorder, BoundsOfTheBufferAndTheControlOperations) {
    Recording(0xFFFF & ~kCatDebugEcho);
    // 64 bytes are too few for the records of one scan, which forces the full-buffer stop.
    ASSERT_TRUE(Control({4, 0, 64}));
    const Bytes pixels(8, 9);
    Scan(*slot_, pixels);
    EXPECT_NE(Get(10) & kStopFull, 0u);
    EXPECT_LT(Get(7), 64u);
    ASSERT_TRUE(Control({11, 0, kStopFull}));
    EXPECT_EQ(Get(10) & kStopFull, 0u);

    Bytes out(128);
    std::uint32_t got = 7;
    EXPECT_FALSE(Control({5, 0, 60, 8}, out.data(), 128, &got));   // past the 64-byte buffer
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so a plain sum compared with 64 would let this
    // through.
    EXPECT_FALSE(Control({5, 0, 0xFFFFFFF0u, 0x20}, out.data(), 128, &got));  // wraps
    EXPECT_FALSE(Control({5, 0, 0, 32}, out.data(), 16, &got));   // beyond the output
    EXPECT_EQ(got, 0u);
    // Reading is bounded by the buffer's size, not the write offset: all 64 bytes can be read
    // though fewer were written.
    EXPECT_TRUE(Control({5, 0, 0, 64}, out.data(), 64, &got));
    std::uint32_t eight[2] = {};
    EXPECT_FALSE(Control({7}, reinterpret_cast<std::uint8_t*>(eight), 8));
    EXPECT_FALSE(Control({4, 0}));  // wrong size
    EXPECT_FALSE(Control({14}));

    // A 300-character text is cut to 205 and its zero.
    ASSERT_TRUE(Control({4, 0, 4096}));
    const std::string longText(300, 'x');
    slot_->Text(kCatScan, "%s", longText.c_str());
    const auto records = Records();
    // Resizing also dropped the earlier records, so the text stands alone. It takes two bytes a
    // character with no id in front: the last x is at byte 408, the zero at 410.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, kRecordText);
    ASSERT_EQ(records[0].payload.size(), 2u * kStatsTextChars);
    EXPECT_EQ(records[0].payload[2 * 204], 'x');
    EXPECT_EQ(records[0].payload[2 * 205], 0);

    // Failure counting: with option 4 the flag waits for the limit.
    ASSERT_TRUE(Control({8, 0, kStatsOptionCountFailures, 0}));
    EXPECT_EQ(Get(9), kStatsOptionCountFailures);
    slot_->StatsEvent(kStatsFrameReceived, {});
    // The flag is checked before each failure is sent, so it must still be clear after one failure
    // less than the limit and set right after the last.
    for (std::uint32_t i = 1; i <= kStatsFailureLimit; ++i) {
        EXPECT_EQ(Get(10) & kStopFailure, 0u);
        slot_->StatsEvent(kStatsDecodeFailed, {});
    }
    EXPECT_NE(Get(10) & kStopFailure, 0u);
    ASSERT_TRUE(Control({1}));
    EXPECT_FALSE(Control({2}));  // no recorder
}

// Control inputs of every size and content: statuses, never an overrun.
TEST_F(StatsRecorder, AnyControlInputGivesAStatus) {
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        const std::uint32_t inBytes = random() % 24, outBytes = random() % 24;
        Bytes in(inBytes), out(outBytes);
        for (auto& b : in) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 16 : random());
        // About half of the non-empty inputs get a first byte from 0 to 14, so that known
        // operations come up often enough, including create and remove.
        if (!in.empty() && random() % 2) in[0] = static_cast<std::uint8_t>(random() % 15);
        std::uint32_t returned = 0;
        StatsControl(slot_, nullptr, in.empty() ? nullptr : in.data(), inBytes, out.empty() ? nullptr : out.data(),
                     outBytes, &returned);
        ASSERT_LE(returned, outBytes);
        // The random operations may have removed the recorder, so the slot is checked before an
        // event is sent.
        if (slot_ && round % 50 == 0) {
            slot_->StatsEvent(random() % 16, {{static_cast<std::uint32_t>(random()), 9, 9, 9}, in.data(), inBytes});
        }
    }
}

}  // namespace
}  // namespace tvr::drv::test
