// The 2D dispatcher with substitute decoders: order and enables, the
// message of a failed attempt, the message formats, the 1999-byte limit,
// the caller's capacity, the edge-segment copy; and a Data Matrix frame
// through the image driver to the label record.
#include "dtm_peers.h"

#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "image/image_driver.h"
#include "twod/datamatrix_grid.h"
#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// Replaces the three 2D decoders with substitutes that log a letter and append a message, so the
// dispatcher's own work shows without an image. A test sets the block words and gSub, run() calls
// Decode2DSymbols on a refilled record, and the assertions read gSub, the returned length and the
// record. The last test instead sends pixels through DecodeBuffer, replacing just the region stage
// and the finding of the symbol while the real grid decoder runs. gSub, the decoder table, the
// image hooks and Message2D are globals, so setups reset them and tests put the tables back.
struct SubstituteLog {
    std::string calls;
    // May hold several letters, since Attempt searches it: "QM" lets both succeed, and the order
    // of the calls alone picks the winner.
    std::string result;  // which decoder succeeds: 'D', 'Q', 'M' or none
    std::string message = "MESSAGE";
    std::size_t qrWorkSize = 0;
    bool qrWorkZero = false;
    char modifier = 0;
} gSub;

// Every substitute appends its message; only the chosen one succeeds.
std::int32_t Attempt(char which) {
    // Logged before the outcome is known, so failed attempts show in the order too.
    gSub.calls += which;
    const bool wins = gSub.result.find(which) != std::string::npos;
    // A losing attempt leaves text behind on purpose: it would turn up in the next winner's label
    // if the dispatcher did not drop it.
    for (char c : wins ? gSub.message : std::string("junk of a failed attempt")) Message2DAppend(static_cast<std::uint8_t>(c));
    // A zero modifier leaves Message2D's own value in place, which is how the default identifiers
    // "]d1", "]Q1" and "]U0" get tested.
    if (wins && gSub.modifier) Message2D.aimModifier = gSub.modifier;
    return wins ? 1 : 0;
}
std::int32_t SubDataMatrix() { return Attempt('D'); }
std::int32_t SubQr(std::span<std::uint8_t> a, std::span<std::uint8_t> b) {
    gSub.qrWorkSize = a.size();
    gSub.qrWorkZero = a.size() == b.size() && std::all_of(a.begin(), a.end(), [](auto v) { return v == 0; }) &&
                      std::all_of(b.begin(), b.end(), [](auto v) { return v == 0; });
    return Attempt('Q');
}
std::int32_t SubMaxicode() { return Attempt('M'); }

class Dispatcher : public ::testing::Test {
protected:
    // CodeDtm's enable is not set here: the tests that do not set it themselves rely on Initialize
    // leaving Data Matrix on.
    void SetUp() override {
        std::uint8_t matched = 0;
        ASSERT_EQ(Initialize(nullptr, &matched), 0);
        gSub = {};
        TwoDDecoders() = {SubDataMatrix, SubQr, SubMaxicode};
        SetBlockWord(BlockId::CodeQr, 0, 1);
        SetBlockWord(BlockId::Maxicode, 0, 1);
        SetBlockWord(BlockId::MsgFmt, 0, 2);
        ImageWork.width = 320;
        ImageWork.height = 200;
    }
    // The table outlives the fixture, so the substitutes would otherwise serve later tests in the
    // same process.
    void TearDown() override { TwoDDecoders() = DefaultTwoDDecoders(); }

    // Runs the dispatcher into a label record whose data area is exactly
    // `capacity` bytes long, so that a write past it is a heap overflow.
    std::string run(std::uint32_t capacity = 2003) {
        record_.assign(label::kData + capacity, 0xEE);
        length_ = Decode2DSymbols(record_.data(), capacity);
        // No label and a refusal both come back as an empty string; length_ tells them apart,
        // being -1 for a refusal.
        if (length_ <= 0) return {};
        return std::string(reinterpret_cast<const char*>(record_.data() + label::kData), static_cast<std::size_t>(length_));
    }
    std::uint16_t symbology() const { return readLe16(record_.data() + label::kSymbology); }

    std::vector<std::uint8_t> record_;
    std::int32_t length_ = 0;
};

TEST_F(Dispatcher, FixedOrderEnablesAndTheFirstThatDecodes) {
    // `winner` lists the decoders able to succeed, `calls` the attempts expected. With all enabled
    // and "QM", D fails, Q wins and M is not asked, giving "DQ". With Data Matrix off, "DQM"
    // starts at Q.
    struct Case {
        bool dm, qr, maxi;
        const char* winner;
        const char* calls;
        std::uint16_t symbology;
        const char* label;
    } cases[] = {
        {true, true, true, "DQM", "D", kSymDataMatrix, "]d1MESSAGE"},
        {true, true, true, "QM", "DQ", kSymQrCode, "]Q1MESSAGE"},
        {true, true, true, "M", "DQM", kSymMaxicode, "]U0MESSAGE"},
        {false, true, true, "DQM", "Q", kSymQrCode, "]Q1MESSAGE"},
        {false, false, true, "DQM", "M", kSymMaxicode, "]U0MESSAGE"},
        {true, false, false, "QM", "D", kSymNone, ""},
        {false, false, false, "DQM", "", kSymNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        // Attempt appends to calls, so the log must start empty for each case.
        gSub = {};
        gSub.result = c.winner;
        SetBlockWord(BlockId::CodeDtm, 0, c.dm);
        SetBlockWord(BlockId::CodeQr, 0, c.qr);
        SetBlockWord(BlockId::Maxicode, 0, c.maxi);
        EXPECT_EQ(run(), c.label);
        EXPECT_EQ(gSub.calls, c.calls);
        EXPECT_EQ(symbology(), c.symbology);
        // The failed attempts' junk must not remain as a message.
        if (c.symbology == kSymNone) {
            EXPECT_EQ(Message2D.length, 0u);
        }
        // The QR attempt has two zero-filled buffers of the line-buffer size.
        if (gSub.calls.find('Q') != std::string::npos) {
            // Twice the 320 of ImageWork.width, as the binary image has two columns for each grey
            // one.
            EXPECT_EQ(gSub.qrWorkSize, 640u);
            EXPECT_TRUE(gSub.qrWorkZero);
        }
    }
    EXPECT_EQ(BinaryImage.width, 640);
    EXPECT_EQ(BinaryImage.height, 400);
}

TEST_F(Dispatcher, MessageFormats) {
    // Mode 0 gives the bare message, mode 1 a "D0" prefix governed by idLength, mode 2 the AIM
    // identifier. In the last case the decoder's modifier '2' replaces the default '1', so "01"
    // becomes "]d201".
    struct Case {
        std::uint16_t mode;
        std::uint16_t idLength;
        char modifier;
        std::string message;
        std::string label;
    } cases[] = {
        {0, 2, 0, "MESSAGE", "MESSAGE"},
        {1, 2, 0, "MESSAGE", "D0MESSAGE"},
        {1, 0, 0, "MESSAGE", "MESSAGE"},
        {2, 2, 0, "MESSAGE", "]d1MESSAGE"},
        {2, 2, '2', "01", "]d201"},
    };
    gSub.result = "D";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetBlockWord(BlockId::MsgFmt, 0, c.mode);
        SetBlockWord(BlockId::CodeDtm, 10, c.idLength);
        gSub.message = c.message;
        gSub.modifier = c.modifier;
        EXPECT_EQ(run(), c.label);
        // The length counts the decoder's bytes without the prefix: 7 for "MESSAGE", though the
        // label "]d1MESSAGE" has 10.
        EXPECT_EQ(Message2D.length, c.message.size());
    }
}

TEST_F(Dispatcher, MessageLimitAndCapacity) {
    gSub.result = "D";
    gSub.message = std::string(2100, 'm');
    // Of 2100 appended bytes 1999 are kept. The three of the identifier come on top, so the label
    // has 2002 bytes and fits the default capacity of 2003.
    EXPECT_EQ(run(), "]d1" + std::string(1999, 'm'));
    EXPECT_EQ(length_, 2002);
    // What does not fit the caller's area is refused, nothing written past it.
    gSub.message = "0123456789";
    // Ten bytes and a three-byte identifier need 13. At 12 the whole label is refused, not
    // shortened.
    EXPECT_EQ(run(12), "");
    EXPECT_EQ(length_, -1);
    EXPECT_EQ(run(13), "]d10123456789");
    EXPECT_EQ(run(9), "");
    EXPECT_EQ(length_, -1);
    EXPECT_EQ(run(0), "");
    EXPECT_EQ(length_, -1);
    SetBlockWord(BlockId::MsgFmt, 0, 0);
    // Without an identifier the ten bytes fit exactly, so no room is needed for a terminator.
    EXPECT_EQ(run(10), "0123456789");
}

TEST_F(Dispatcher, EdgeListCopy) {
    auto& edges = ImageWork.edgeList;
    edges.fill({});
    CopyDtmEdgeSegments();
    // A list of zeros still counts as one segment.
    EXPECT_EQ(DtmEdgeSegmentCount, 1);
    edges[0] = {1, 2, 11, 2};
    edges[1] = {5, 6, 5, 26};
    // The all-zero entry ends the list, so the 9s after it are not copied and the count is 2.
    // Copied coordinates are doubled: x 1 to 11 becomes 2 to 22, length 20, and y 26 becomes 52.
    edges[2] = {0, 0, 0, 0};
    edges[3] = {9, 9, 9, 9};
    CopyDtmEdgeSegments();
    ASSERT_EQ(DtmEdgeSegmentCount, 2);
    EXPECT_EQ(DtmEdgeSegments[0].x0, 2);
    EXPECT_EQ(DtmEdgeSegments[0].x1, 22);
    EXPECT_EQ(DtmEdgeSegments[0].length, 20);
    EXPECT_EQ(DtmEdgeSegments[0].angle, 0);
    EXPECT_EQ(DtmEdgeSegments[1].y1, 52);
    EXPECT_EQ(DtmEdgeSegments[1].angle, 90);
    // Each entry has x0 = 1, so none ends the list early; the 300 offered are cut at 250.
    for (std::size_t i = 0; i < 300; ++i) edges[i] = {1, static_cast<std::int32_t>(i), 2, 3};
    CopyDtmEdgeSegments();
    EXPECT_EQ(DtmEdgeSegmentCount, 250);
}

// A zint symbol drawn into a frame, 4 pixels a module; the substitute
// finder hands the grid decoder the symbol's mapping matrix.
ModuleGrid gKnownMapping;
// Takes no argument, so the matrix comes through the global, which must be filled before
// DecodeBuffer runs.
std::int32_t KnownMatrixFinder() {
    LoadDtmMapping(gKnownMapping);
    return CodeDtmDecodeGrid();
}
RegionStageResult WholeFrame(bool) { return RegionStageResult::kRegionReady; }

TEST(DataMatrixFrame, ReachesTheLabelRecordThroughTheImageDriver) {
    REQUIRE_PEER("zint");
    std::uint8_t matched = 0;
    ASSERT_EQ(Initialize(nullptr, &matched), 0);
    SetBlockWord(BlockId::MsgFmt, 0, 2);
    ScratchDir dir;
    const std::string dump = RunPeer("zint -b 71 --square --dump -i " + dir.file("in", "Frame 2D")).out;
    ModuleGrid symbol;
    std::string error;
    ASSERT_TRUE(testbench::ParseSymbolText(dump, symbol, error)) << error;
    ASSERT_TRUE(testbench::DtmMappingMatrix(symbol, gKnownMapping, error)) << error;
    const int width = 640, height = 480, module = 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), 200);
    for (int r = 0; r < symbol.rows * module; ++r)
        for (int c = 0; c < symbol.columns * module; ++c)
            if (symbol.at(r / module, c / module)) pixels[static_cast<std::size_t>((150 + r) * width + 250 + c)] = 40;

    // Both tables are put back before the first ASSERT on the result, which could leave the test
    // early.
    const ImageStageHooks kept = ImageHooks();
    ImageHooks().regionStage = WholeFrame;
    TwoDDecoders().dataMatrix = KnownMatrixFinder;
    RawDesc in{};
    in.pRawData = pixels.data();
    in.nWidth = width;
    in.nHeight = height;
    in.rawBufferFormat = kFormatGreyImage;
    std::vector<std::uint8_t> result(4096, 0xEE);
    // The same frame is decoded twice below, so the second pass must not be dropped as a reread.
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    EXPECT_EQ(DecodeBuffer(&in, result.data(), 4096, nullptr, &restart, &kEveryImage), kDecodeDone);
    ImageHooks() = kept;
    TwoDDecoders() = DefaultTwoDDecoders();
    ASSERT_EQ(readLe32(result.data() + result::kLabelCount), 1u);
    EXPECT_EQ(readLe32(result.data() + result::kStatus), kStatusLabel);
    const std::uint8_t* lab = result.data() + result::kLabel;
    EXPECT_EQ(readLe16(lab + label::kSymbology), kSymDataMatrix);
    EXPECT_EQ(readLe32(lab + label::kKind), kKindOrdinary);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength)),
              "]d1Frame 2D");
    // Too small a result: the size error, as on the line paths.
    ImageHooks().regionStage = WholeFrame;
    // The substitutes were taken out after the first pass and have to be set again.
    TwoDDecoders().dataMatrix = KnownMatrixFinder;
    std::vector<std::uint8_t> small(52 + 8, 0xEE);
    EXPECT_EQ(DecodeBuffer(&in, small.data(), static_cast<std::uint32_t>(small.size()), nullptr, &restart, &kEveryImage),
              kDecodeNoRoom);
    ImageHooks() = kept;
    TwoDDecoders() = DefaultTwoDDecoders();
    // The count is written over the 0xEE fill even on failure, so a caller reading the record
    // finds no label.
    EXPECT_EQ(readLe32(small.data() + result::kLabelCount), 0u);
}

}  // namespace
}  // namespace qdx::testing
