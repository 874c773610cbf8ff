// The decode driver: defective lines, the bounds of what it reads, the
// decoder order, and the label text operations.
#include "decoders.h"
#include "zel_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <zint.h>

#include <cstring>

namespace zel::testing {
namespace {

// Exercises the driver that takes a line of widths as little-endian bytes, tries the enabled
// decoders in its order list and leaves one output label. Lines come from rendered Code 39
// symbols, random widths or constant values, and some are placed against an inaccessible page so
// that reading too far faults. Further tests watch the shared decoder state: the list rebuilt
// after settings change, and the success counts that reorder it. The last one works on label texts
// directly, without a line.
std::vector<std::uint16_t> Code39Line(const std::string& data) {
    return scanline::MakeLine(Runs(BARCODE_CODE39, data), {});
}

TEST_F(ZelTest, TenZeroWidthsAmongTheFirstTwentyAreTolerated) {
    struct Case {
        std::vector<int> zeros;  // indices of zero widths in a 21-element lead
        ZelStatus status;
    };
    const Case cases[] = {
        {{}, kDecoded},
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, kDecoded},
        {{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, kNoLabel},  // the 11th at index 19
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kNoLabel},
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, kDecoded},  // index 20 does not count
    };
    for (const Case& c : cases) {
        // The lead fills indices 0 to 20, so the window of twenty lies wholly inside it and the
        // label behind adds no zeros of its own. The last case has eleven zeros, but only the ten
        // at 10 to 19 count.
        std::vector<std::uint16_t> line(21, 3);
        for (int z : c.zeros) line[static_cast<std::size_t>(z)] = 0;
        const auto label = Code39Line("ZERO");
        line.insert(line.end(), label.begin(), label.end());
        EXPECT_EQ(DecodeLine(line).status, c.status) << ::testing::PrintToString(c.zeros);
    }
}

// Two pages, the second without access: a line placed to end at the
// boundary faults when one value more is read.
class GuardedPage {
public:
    // Four pages are mapped and the last is closed, which leaves three readable ones. A full line
    // of 2048 widths takes 4096 bytes and fits before the boundary, also when it starts one byte
    // earlier.
    GuardedPage() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<std::uint8_t*>(p);
        mprotect(base_ + 3 * page_, page_, PROT_NONE);
    }
    ~GuardedPage() { munmap(base_, 4 * page_); }
    // The widths little-endian, their last byte the last readable one.
    const std::uint8_t* place(const std::vector<std::uint16_t>& widths) {
        // Counts back from the closed page: three widths start 6 bytes before it. The pointer
        // stays owned by the mapping, and the next placement overwrites the bytes.
        std::uint8_t* at = base_ + 3 * page_ - 2 * widths.size();
        for (std::size_t i = 0; i < widths.size(); ++i) {
            at[2 * i] = static_cast<std::uint8_t>(widths[i]);
            at[2 * i + 1] = static_cast<std::uint8_t>(widths[i] >> 8);
        }
        return at;
    }
    // The same one byte further on: an odd address.
    const std::uint8_t* placeOdd(const std::vector<std::uint16_t>& widths) {
        // Starts one byte lower than place does, which makes the address odd and leaves one
        // readable byte behind the widths.
        std::uint8_t* at = base_ + 3 * page_ - 2 * widths.size() - 1;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            at[2 * i] = static_cast<std::uint8_t>(widths[i]);
            at[2 * i + 1] = static_cast<std::uint8_t>(widths[i] >> 8);
        }
        return at;
    }

private:
    std::size_t page_ = 0;
    std::uint8_t* base_ = nullptr;
};

TEST_F(ZelTest, NothingPastTheCountOrThe2048thValueIsRead) {
    GuardedPage guard;
    std::vector<std::uint8_t> text(4096);
    // A line without an end marker, read to its count.
    const auto label = Code39Line("BOUND");
    // No marker follows the label, so the count alone has to stop the reading; the next byte would
    // fault.
    ASSERT_EQ(ZelDecodeWidths(guard.place(label), static_cast<std::uint32_t>(label.size()), text.data()), kDecoded);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), 5), "BOUND");
    ASSERT_EQ(ZelDecodeWidths(guard.placeOdd(label), static_cast<std::uint32_t>(label.size()), text.data()), kDecoded);
    // 2048 values and a count of 4096: the 2049th is never touched.
    std::vector<std::uint16_t> full = scanline::RandomLine(3, 2048 - label.size(), 40);
    full.insert(full.end(), label.begin(), label.end());
    ASSERT_EQ(full.size(), 2048u);
    // The count claims twice what is there, so only the driver's own limit of 2048 keeps it off
    // the closed page.
    EXPECT_EQ(ZelDecodeWidths(guard.place(full), 4096, text.data()), kDecoded);
    // The stream's count includes the closing marker: 2048 values and one more. The marked line
    // below agrees, its size already containing the marker.
    EXPECT_EQ(LineStream().count, 2049);
    // A marker inside the count ends the line there.
    std::vector<std::uint16_t> marked = label;
    marked.push_back(0xFFFF);
    EXPECT_EQ(ZelDecodeWidths(guard.place(marked), 4096, text.data()), kDecoded);
    EXPECT_EQ(LineStream().count, marked.size());
}

TEST_F(ZelTest, BadLinesGiveNoLabel) {
    std::vector<std::uint8_t> text(4096);
    const std::vector<std::vector<std::uint16_t>> lines = {
        {},
        {0xFFFF},
        {7},
        {7, 9},
        std::vector<std::uint16_t>(2048, 0),
        std::vector<std::uint16_t>(4096, 0xFFFE),
        std::vector<std::uint16_t>(2048, 1),
        scanline::RandomLine(11, 4096, 0xFFFE),
    };
    for (const auto& line : lines) {
        // The extra byte gives the empty line a real buffer as well. 0xFFFE in the lines above is
        // the largest width that is not the end marker 0xFFFF.
        std::vector<std::uint8_t> bytes(2 * line.size() + 1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(line[i]);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(line[i] >> 8);
        }
        const ZelStatus s = ZelDecodeWidths(bytes.data(), static_cast<std::uint32_t>(line.size()), text.data());
        // More than one status stands for no label, and which of them a bad line gives is left
        // open here.
        EXPECT_TRUE(IsNoLabel(s)) << line.size() << " values: " << s;
    }
}

TEST_F(ZelTest, OrderListFollowsTheEnableSettings) {
    auto listed = [] {
        std::vector<std::uint32_t> numbers;
        for (std::size_t i = 0; i < DecoderState().orderCount; ++i) numbers.push_back(DecoderState().order[i].decoder);
        return numbers;
    };
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{1, 4, 6}));
    Configure({0x42, 0x40, 0, 0x44, 0x40, 0, 0x4B, 0x40, 0, 0x4B, 0x41, 0, 0x4B, 0x42, 0, 0x4B, 0x43, 0});
    // An empty decode is enough to rebuild the order list; Configure alone is not relied on to do
    // so.
    ZelDecodeWidths(nullptr, 0, nullptr);
    // Decoder 1 stays listed with Code 39 switched off, because control labels must still be read.
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{1}));
    Configure({0x41, 0x40, 1, 0x48, 0x40, 1, 0x40, 0x40, 1, 0x4B, 0x42, 1, 0x43, 0x40, 1, 0x47, 0x40, 1, 0x4A, 0x40,
               1, 0x46, 0x40, 1});
    ZelDecodeWidths(nullptr, 0, nullptr);
    // EAN-8 alone, of the four EAN and UPC items switched off before, brings decoder 6 back.
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{1, 2, 4, 5, 6, 7, 9, 10, 11}));
}

TEST_F(ZelTest, ControlLabelsWithEverythingOff) {
    Configure({0x42, 0x40, 0, 0x44, 0x40, 0, 0x4B, 0x40, 0, 0x4B, 0x41, 0, 0x4B, 0x42, 0, 0x4B, 0x43, 0});
    // The "+/" prefix makes the difference: the same characters without it are not reported while
    // Code 39 is off.
    EXPECT_EQ(DecodeLine(Code39Line("+/CONF")), Label(1, "+/CONF"));
    EXPECT_EQ(DecodeLine(Code39Line("CONF")).status, kNoLabel);
    EXPECT_TRUE(IsNoLabel(DecodeLine(scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457"), {})).status));
}

TEST_F(ZelTest, EveryLabelStatusIsReportedAs502) {
    // Code 39 keeps a label it cannot convert to full ASCII with 501.
    const auto line = Code39Line("AB$");
    EXPECT_EQ(DecodeWith(Code39Decode, line).status, kLabelUnconverted);
    EXPECT_EQ(DecodeLine(line), Label(1, "AB$"));
    EXPECT_EQ(OutputLabel().status, kDecoded);
    // Two decodes ran, but only the one through the driver counts as a success.
    EXPECT_EQ(DecoderState().order[0].successCount, 1);
}

TEST_F(ZelTest, TheWinnerMovesToTheFront) {
    struct Case {
        std::vector<std::uint16_t> counts;  // before the success
        std::size_t winner;
        std::vector<std::uint32_t> order;  // decoder numbers afterwards (rows start as 0, 1, 2, ...)
        std::vector<std::uint16_t> after;
    };
    // The winner comes first even when its count is lower: with 5, 1, 1, 1 and winner 3 its count
    // rises to 2 and it stands before the 5. The rest need not end up sorted: 1, 3, 0, 0 with
    // winner 3 only exchanges first and last, giving 1, 3, 0, 1.
    const Case cases[] = {
        {{0, 0, 0}, 2, {2, 1, 0}, {1, 0, 0}},
        {{0, 0, 0, 0}, 1, {1, 0, 2, 3}, {1, 0, 0, 0}},
        {{5, 1, 1, 1}, 3, {3, 0, 1, 2}, {2, 5, 1, 1}},
        {{1, 3, 0, 0}, 3, {3, 1, 2, 0}, {1, 3, 0, 1}},
        {{0, 4, 2, 1}, 1, {1, 2, 3, 0}, {5, 2, 1, 0}},
        {{7}, 0, {0}, {8}},
    };
    for (const Case& c : cases) {
        ZelDecoderState st;
        st.orderCount = static_cast<std::uint16_t>(c.counts.size());
        for (std::size_t i = 0; i < c.counts.size(); ++i) st.order[i] = {c.counts[i], static_cast<std::uint32_t>(i)};
        // Counting the success is the caller's part and comes before the reordering, so the
        // expected counts include it.
        ++st.order[c.winner].successCount;
        ReorderAfterSuccess(st, c.winner);
        std::vector<std::uint32_t> order;
        std::vector<std::uint16_t> counts;
        for (std::size_t i = 0; i < st.orderCount; ++i) {
            order.push_back(st.order[i].decoder);
            counts.push_back(st.order[i].successCount);
        }
        EXPECT_EQ(order, c.order) << ::testing::PrintToString(c.counts) << " winner " << c.winner;
        EXPECT_EQ(counts, c.after) << ::testing::PrintToString(c.counts) << " winner " << c.winner;
    }
}

TEST_F(ZelTest, LabelTextOperations) {
    ZelLabel l;
    LabelReset(l);
    LabelAppendText(l, "ABCDE");
    // Positions count from 1, and 0 also means the front. Each call works on the text left by the
    // one before.
    LabelInsert(l, 'x', 0);
    EXPECT_EQ(l.view(), "xABCDE");
    LabelInsert(l, 'y', 3);
    EXPECT_EQ(l.view(), "xAyBCDE");
    LabelInsert(l, 'z', 99);
    EXPECT_EQ(l.view(), "xAyBCDEz");
    LabelSetChar(l, 'Q', 1);
    LabelSetChar(l, 'Q', 9);  // past the text: nothing
    EXPECT_EQ(l.view(), "QAyBCDEz");
    // Position 2, two characters: "A" and "y" go, and "Q" before them stays.
    LabelDelete(l, 2, 2);
    EXPECT_EQ(l.view(), "QBCDEz");
    LabelDelete(l, 5, 9);  // fewer follow: cut before the position
    EXPECT_EQ(l.view(), "QBCD");
    // The position comes before the number of zeros: three zeros from position 2 on.
    LabelInsertZeros(l, 2, 3);
    EXPECT_EQ(l.view(), "Q000BCD");
    LabelReverse(l);
    EXPECT_EQ(l.view(), "DCB000Q");
    EXPECT_EQ(l.text[static_cast<std::size_t>(l.length)], 0);

    ZelLabel digits;
    LabelReset(digits);
    LabelAppendText(digits, "4006381333931");
    const std::uint8_t weights[] = {1, 3};
    // The weights repeat along the digits: 4 + 18 + 3 + 24 + 1 + 9 + 3 + 9 + 9 + 9 + 1 = 90, a
    // multiple of ten as a valid EAN-13 requires.
    EXPECT_EQ(LabelWeightedSum(digits, weights) % 10, 0);

    // Full: appends and inserts stop at the capacity.
    ZelLabel full;
    LabelReset(full);
    for (int i = 0; i < kLabelCapacity + 10; ++i) LabelAppend(full, 'a');
    EXPECT_EQ(full.length, kLabelCapacity);
    LabelInsert(full, 'b', 1);
    EXPECT_EQ(full.text[0], 'a');
    LabelAppendLabel(full, digits);
    EXPECT_EQ(full.length, kLabelCapacity);
    // The terminating zero has its own place behind the capacity, so a full label still ends
    // properly.
    EXPECT_EQ(full.text[kLabelCapacity], 0);
    LabelReverse(full);  // 2000 or more: left as it is
    EXPECT_EQ(full.length, kLabelCapacity);
}

}  // namespace
}  // namespace zel::testing
