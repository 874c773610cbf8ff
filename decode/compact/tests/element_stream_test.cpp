// The element stream, the character measurement and the start search.
#include "zel_fixture.h"

#include <vector>

namespace zel::testing {
namespace {

// These tests run the element stream, the character measurement, the pattern conversion and the
// start search on short hand-made lines. StreamOf appends the 0xFFFF end marker, counts it in
// count and opens the stream; a test sets its merge thresholds afterwards, since each new stream
// replaces the earlier ones. Widths then go from the stream through ReadCharacter into a
// ZelDecoderState, which the ratio and pattern tests fill by hand instead. The noise mode in the
// working settings decides whether narrow elements are merged or read raw.
ZelElementStream StreamOf(std::vector<std::uint16_t> widths) {
    ZelElementStream s;
    widths.push_back(0xFFFF);
    std::copy(widths.begin(), widths.end(), s.widths.begin());
    s.count = static_cast<std::uint16_t>(widths.size());
    StreamOpen(s);
    return s;
}

TEST_F(ZelTest, NoiseElementsMergeIntoTheBarBeforeThem) {
    // The 1 is below the threshold of 2, so it joins both neighbours: 10 + 1 + 12 = 23, and the
    // cursor moves past all three elements.
    ZelElementStream s = StreamOf({10, 1, 12, 9, 9});
    s.mergeAfterBar = 2;
    EXPECT_EQ(StreamReadBar(s), 23u);
    EXPECT_EQ(s.cursor, 3);
    s = StreamOf({10, 1, 12, 9, 9});
    s.mergeAfterBar = 1;  // narrower than the threshold only
    EXPECT_EQ(StreamReadBar(s), 10u);
    // The noise element is the last before the marker: it alone is added.
    s = StreamOf({10, 1});
    s.mergeAfterBar = 2;
    EXPECT_EQ(StreamReadBar(s), 11u);
    // The merge must not swallow the marker: it is still there to read, and reading past it gives
    // 0.
    EXPECT_EQ(StreamReadRaw(s), 0xFFFFu);
    EXPECT_EQ(StreamReadRaw(s), 0u);

    // Noise mode "2" reads raw widths.
    for (const std::uint8_t mode : {'1', '2'}) {
        WorkingSettings()[field::kNoiseMode] = mode;
        s = StreamOf({10, 1, 12, 9, 9, 9});
        s.mergeAfterBar = 2;
        ZelDecoderState st;
        ASSERT_EQ(ReadCharacter(st, s, 2), kDecoded);
        EXPECT_EQ(st.elements[0], mode == '2' ? 10u : 23u);
        // Two elements are read: merged they are 23 and 9, together 32; raw they are 10 and 1,
        // together 11.
        EXPECT_EQ(st.characterWidth, mode == '2' ? 11u : 32u);
    }
}

TEST_F(ZelTest, ElementBeforeAndQuietZones) {
    ZelElementStream s = StreamOf({40, 2, 30, 5, 6, 7, 2, 50});
    s.mergeAfterSpace = 3;
    StreamSeek(s, 3);
    // Element 1 is only 2 wide, below the threshold of 3, so the element before index 3 takes in
    // both sides of it, 72 in all.
    EXPECT_EQ(ElementBefore(s), 30u + 2 + 40);
    StreamSeek(s, 0);
    EXPECT_EQ(ElementBefore(s), 0u);
    EXPECT_EQ(QuietZoneBefore(s, 0), kUnboundedQuietZone);
    // Element 0 has a width of 40, yet a pattern at index 1 counts as having an unlimited quiet
    // zone.
    EXPECT_EQ(QuietZoneBefore(s, 1), kUnboundedQuietZone);
    EXPECT_EQ(QuietZoneBefore(s, 3), 30u + 2);  // index 3: element 0 is not added
    EXPECT_EQ(QuietZoneBefore(s, 5), 6u);
    EXPECT_EQ(QuietZoneAfter(s, 4), 7u + 2 + 50);
    EXPECT_EQ(QuietZoneAfter(s, 6), 50u);
    // Only the end marker follows element 7, and it counts as unlimited space, not as a width of
    // 0xFFFF.
    EXPECT_EQ(QuietZoneAfter(s, 7), kUnboundedQuietZone);
    WorkingSettings()[field::kNoiseMode] = '2';
    EXPECT_EQ(QuietZoneBefore(s, 3), 30u);
    EXPECT_EQ(QuietZoneAfter(s, 4), 7u);
}

TEST_F(ZelTest, ReadCharacterStopsAtTheEndOfTheLine) {
    ZelDecoderState st;
    ZelElementStream s = StreamOf({5, 6, 7});
    EXPECT_EQ(ReadCharacter(st, s, 4), kLineEnded);
    // A zero width ends the line just as the marker does, even with enough elements behind it.
    s = StreamOf({5, 0, 7, 8});
    EXPECT_EQ(ReadCharacter(st, s, 4), kLineEnded);
    s = StreamOf({5, 6, 7, 8});
    ASSERT_EQ(ReadCharacter(st, s, 4), kDecoded);
    EXPECT_EQ(st.characterWidth, 26u);
    // Elements alternate from a bar: 5 and 7 are the bars, 6 and 8 the spaces, and each kind keeps
    // its own extremes.
    EXPECT_EQ(st.barMin, 5u);
    EXPECT_EQ(st.barMax, 7u);
    EXPECT_EQ(st.spaceMin, 6u);
    EXPECT_EQ(st.spaceMax, 8u);
}

TEST_F(ZelTest, CharacterRatioHoldsForWideCharacters) {
    // A 16-bit product wraps at 158 (k = 416), 171 (384) and 196 (336).
    struct Case {
        std::uint32_t k, width, previous;
        ZelStatus status;
    };
    // The limit works in 256ths and in both directions. With k = 416 a previous width of 100
    // allows up to 162.5, so 162 passes and 163 fails; with 336 it allows 131.25. Equal widths
    // must pass at any size: 158 * 416 is 65728, which no longer fits in 16 bits.
    const Case cases[] = {
        {416, 157, 157, kDecoded}, {416, 158, 158, kDecoded}, {416, 5000, 5000, kDecoded},
        {384, 170, 170, kDecoded}, {384, 171, 171, kDecoded}, {336, 195, 195, kDecoded},
        {336, 196, 196, kDecoded}, {416, 158, 96, kWidthRatio}, {416, 96, 158, kWidthRatio},
        {416, 163, 100, kWidthRatio}, {416, 162, 100, kDecoded}, {336, 131, 100, kDecoded},
        {336, 132, 100, kWidthRatio},
    };
    for (const Case& c : cases) {
        ZelDecoderState st;
        st.characterWidth = c.width;
        st.previousWidth = c.previous;
        EXPECT_EQ(CheckCharacterRatio(st, c.k), c.status) << c.k << " " << c.width << " " << c.previous;
    }
}

TEST_F(ZelTest, WidthsToPatternBits) {
    ZelDecoderState st;
    st.barThreshold = 10;
    st.spaceThreshold = 8;
    st.elements = {10, 8, 9, 7, 20, 0};
    std::uint32_t out = 0;
    ASSERT_EQ(WidthsToPattern(st, 5, out), kDecoded);
    // A width equal to its threshold is wide. Bars 10, 9, 20 against 10 give 101, spaces 8, 7
    // against 8 give 10, and the bar bits stand above the space bits.
    EXPECT_EQ(out, 0b101u << 2 | 0b10u);
    st.elements[2] = 100;  // ten times the threshold
    EXPECT_EQ(WidthsToPattern(st, 5, out), kNoCharacter);
    st.elements[2] = 99;
    EXPECT_EQ(WidthsToPattern(st, 5, out), kDecoded);
}

// Shared by the searches of one test, so it is cleared before each search whose positions are
// compared.
std::vector<std::uint32_t> gTried;
// Returning 0 refuses the position, which makes the search go on and reveal its whole order of
// attempts.
int recordPosition(ZelElementStream& s, ZelDecoderState&, void*) {
    gTried.push_back(s.cursor);
    return 0;
}

TEST_F(ZelTest, StartSearchPositions) {
    ZelDecoderState st;
    // Every position passes the quiet-zone test of this search.
    const StartSearch centre{19, 6, 33, 1000, true, 1};
    // 19 elements with the end marker: element 0, then the centre 8.
    ZelElementStream s = StreamOf(std::vector<std::uint16_t>(18, 5));
    gTried.clear();
    EXPECT_EQ(FindStartPattern(s, centre, recordPosition, st), StartResult::PatternFailed);
    EXPECT_EQ(gTried, (std::vector<std::uint32_t>{0, 8}));

    // A long line: from the centre down to 0, then up to 2m - minElements.
    s = StreamOf(std::vector<std::uint16_t>(39, 5));
    gTried.clear();
    FindStartPattern(s, centre, recordPosition, st);
    std::vector<std::uint32_t> expected;
    for (int p = 20; p >= 0; --p) expected.push_back(static_cast<std::uint32_t>(p));
    for (std::uint32_t p = 20; p <= 21; ++p) expected.push_back(p);
    EXPECT_EQ(gTried, expected);

    // Forward from the cursor while minElements remain; no quiet zone, no check.
    std::vector<std::uint16_t> w(30, 5);
    // The wide element 10 is a quiet zone for position 11. Positions 0 and 1 pass because the
    // line's start is unlimited; the others have only a 5 before them.
    w[10] = 100;
    s = StreamOf(w);
    gTried.clear();
    const StartSearch forward{19, 6, 33, 2, false, 1};
    EXPECT_EQ(FindStartPattern(s, forward, recordPosition, st), StartResult::PatternFailed);
    EXPECT_EQ(gTried, (std::vector<std::uint32_t>{0, 1, 11}));
    // With the marker there are 11 elements, fewer than the 19 required, so no position is tried.
    s = StreamOf(std::vector<std::uint16_t>(10, 5));
    EXPECT_EQ(FindStartPattern(s, forward, recordPosition, st), StartResult::NoQuietZone);
}

TEST_F(ZelTest, RankWindowAndUniformRegions) {
    ZelElementStream s = StreamOf({9, 3, 9, 5, 1, 7, 7, 2});
    // Distinct widths of elements 0..5, largest first: 9 7 5 3 1.
    EXPECT_EQ(RankWindow(s, 0, 5, 1, 5).a, 1u);
    EXPECT_EQ(RankWindow(s, 0, 5, 1, 5).b, 9u);
    EXPECT_EQ(RankWindow(s, 0, 5, 2, 4).a, 3u);
    EXPECT_EQ(RankWindow(s, 0, 5, 5, 4).a, 0u);  // refused
    EXPECT_EQ(RankWindow(s, 0, 3, 1, 4).b, 0u);  // span below rankB

    // Starts at 99 so that the 0 expected below must have been written by the call.
    std::uint32_t start = 99;
    EXPECT_TRUE(FindUniformRegion(s, 3, 3, 1, 3, 2, start));  // noise mode "1": no search
    EXPECT_EQ(start, 0u);
    WorkingSettings()[field::kNoiseMode] = '2';
    std::vector<std::uint16_t> w(8, 50);
    // Eight equal wide elements, then narrow ones alternating between 10 and 20 to 22. The region
    // may begin a little before the change at index 8, so the test accepts 5 to 8.
    for (int i = 0; i < 20; ++i) w.push_back(static_cast<std::uint16_t>(i % 2 ? 10 : 20 + i % 3));
    s = StreamOf(w);
    EXPECT_TRUE(FindUniformRegion(s, 3, 3, 1, 3, 4, start));
    EXPECT_GE(start, 5u);
    EXPECT_LE(start, 8u);
    s = StreamOf(std::vector<std::uint16_t>(20, 50));  // one width: no second rank
    EXPECT_FALSE(FindUniformRegion(s, 3, 3, 1, 3, 4, start));
}

}  // namespace
}  // namespace zel::testing
