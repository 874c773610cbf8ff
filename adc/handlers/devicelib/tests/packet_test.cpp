// The label packet's header, the shared packet check and the request and
// response records of Write.
#include "AdcDataPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace devicelib {
namespace {

using namespace packet;

TEST(AdcPacket, InitialisedHeaderAsReadSetsIt) {
    // Filled with 0xEE so that a field reading 0 was really written by initialise.
    std::vector<BYTE> buffer(200, 0xEE);
    AdcPacket p(buffer.data(), 200);
    p.initialise();
    const std::pair<std::size_t, DWORD> fields[] = {
        {kFormat, 1},           {kBodyLength, 0},      {kDecodeInfoPresent, 0}, {kDataClass, 0x80000000},
        {kSymbology, 32},       {kDataType, 1},        {kDataPosition, 0},      {kDataLength, 0},
        {kAfterPreamblePosition, 0}, {kIdAndDataLength, 0}, {kSymbologyIdLength, 0}, {kBufferSize, 200},
        {kPreambleLength, 0},   {kPostambleLength, 0}};
    for (auto [field, value] : fields) EXPECT_EQ(p.get(field), value) << field;
    EXPECT_EQ(buffer[kDecodeInfo], 0xEE);  // decode information left as it was
    EXPECT_EQ(buffer[kDecodeInfo + 15], 0xEE);
    // 200 bytes less the 96 of the header. A packet with no body is sound when exactly those 96
    // bytes are returned.
    EXPECT_EQ(p.bodyCapacity(), 104u);
    EXPECT_EQ(checkAdcPacket(buffer, 96), nullptr);
}

// A packet with preamble "<<", identifier "]A0" kept, data "123", postamble ">".
std::vector<BYTE> soundPacket() {
    std::vector<BYTE> b(200);
    AdcPacket p(b.data(), 200);
    p.initialise();
    const char body[] = "<<]A0123>";
    // Offsets in the packet: preamble 96 to 97, identifier 98 to 100, data 101 to 103, postamble
    // 104. The nine bytes leave out the string's terminator.
    std::memcpy(p.body(), body, 9);
    p.set(kBodyLength, 9);
    p.set(kPreambleLength, 2);
    p.set(kAfterPreamblePosition, 98);
    // The identifier counts here because it is kept in the body: 3 + 3 = 6. The parts must add up
    // to the body length, 2 + 6 + 1 = 9.
    p.set(kIdAndDataLength, 6);
    p.set(kDataPosition, 101);
    p.set(kDataLength, 3);
    p.set(kPostambleLength, 1);
    p.set(kSymbologyIdLength, 3);
    return b;
}

TEST(AdcPacket, CheckerRefusesEveryInconsistency) {
    struct Case {
        const char* what;
        std::size_t field;
        DWORD value;
        DWORD returned;
        bool sound;
    };
    // Each row spoils one field, or just the byte count; 105 is 96 + 9. The two wrong body lengths
    // come with a matching count, so that the count is not what gives them away: 96 + 1000 = 1096,
    // and 96 + 0xFFFFFFFF wraps to 95 in 32 bits.
    const Case cases[] = {
        {"sound", kFormat, 1, 105, true},
        {"bytes returned off by one", kFormat, 1, 104, false},
        {"format 2", kFormat, 2, 105, false},
        {"body past the buffer", kBodyLength, 1000, 1096, false},
        {"lengths do not add up", kPostambleLength, 2, 105, false},
        {"data longer than id and data", kDataLength, 7, 105, false},
        {"position of the data", kDataPosition, 98, 105, false},
        {"position after the preamble", kAfterPreamblePosition, 96, 105, false},
        {"identifier of 9 bytes", kSymbologyIdLength, 9, 105, false},
        {"data type 3", kDataType, 3, 105, false},
        {"wrapped body length", kBodyLength, 0xFFFFFFFF, 95, false},
    };
    for (const Case& c : cases) {
        auto b = soundPacket();
        AdcPacket(b.data(), 200).set(c.field, c.value);
        EXPECT_EQ(checkAdcPacket(b, c.returned) == nullptr, c.sound) << c.what;
    }
    // 50 bytes cannot hold the header. The temporary vector lives until the end of the full
    // expression, so the span stays valid during the call.
    EXPECT_NE(checkAdcPacket(std::span<const BYTE>(soundPacket().data(), 50), 105), nullptr);
}

TEST(DhRecords, RequestViewRefusesLengthsPastTheBuffer) {
    // A little-endian type and data length, then the data: 8 + 3 = 11 bytes. One byte less cuts
    // the data short, and 7 bytes cut the header.
    const BYTE ok[] = {4, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x40, 0x42};
    DhRequestView v(ok, sizeof ok);
    ASSERT_TRUE(v.valid());
    EXPECT_EQ(v.type(), 4u);
    EXPECT_EQ(v.length(), 3u);
    EXPECT_EQ(v.data()[2], 0x42);
    EXPECT_FALSE(DhRequestView(ok, sizeof ok - 1).valid());
    EXPECT_FALSE(DhRequestView(ok, 7).valid());
    // 8 + 0xFFFFFFFF wraps to 7 in 32 bits, which would seem to fit in these 8 bytes. The length
    // has to be refused all the same.
    const BYTE huge[] = {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(DhRequestView(huge, sizeof huge).valid());
    EXPECT_FALSE(DhRequestView(nullptr, 8).valid());
}

TEST(DhRecords, ResponsesStayInsideTheCallersBuffer) {
    struct Case {
        const char* what;
        DWORD size;
        DWORD kwalBytes;
        HRESULT result;
        DWORD returned;
    };
    // A KWAL response takes 12 bytes plus its data, so 8 data bytes need 20. The limit of 256 data
    // bytes holds by itself: 257 are refused even with 1000 bytes of room.
    const Case cases[] = {
        {"full KWAL response", 268, 256, 0, 268},
        {"exact fit", 20, 8, 0, 20},
        {"one byte short", 19, 8, kStatusBufferTooSmall, 0},
        {"more than 256 data bytes", 1000, 257, kStatusBufferTooSmall, 0},
        {"no data", 12, 0, 0, 12},
    };
    for (const Case& c : cases) {
        // Eight guard bytes behind the size given to the writer.
        std::vector<BYTE> out(c.size + 8, 0xAA);
        std::vector<BYTE> data(c.kwalBytes, 0x55);
        DWORD returned = 0;
        DhResponseWriter w(out.data(), c.size, &returned);
        EXPECT_EQ(w.kwal(0, data.data(), c.kwalBytes), c.result) << c.what;
        EXPECT_EQ(returned, c.returned) << c.what;
        for (std::size_t i = c.size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << c.what << " byte " << i;
        if (c.result != 0) {
            EXPECT_EQ(out[0], 0xAA) << c.what;  // nothing written
        }
    }
    BYTE out[16];
    DWORD returned = 0;
    DhResponseWriter w(out, 16, &returned);
    // The value follows 12 bytes of header, which makes 16 in all. The length word at offset 4
    // covers just the 4 bytes of the value.
    ASSERT_EQ(w.value(kDhResponseScannerEnable, 0, 1), 0);
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(readLe32(out), 15u);
    EXPECT_EQ(readLe32(out + 4), 4u);
    EXPECT_EQ(readLe32(out + 12), 1u);
    // The same writer starts again at the front of the buffer, so the count drops from 16 to 12.
    // The status passed in lands at offset 8.
    ASSERT_EQ(w.acknowledge(static_cast<HRESULT>(0xC14C0010)), 0);
    EXPECT_EQ(returned, 12u);
    EXPECT_EQ(readLe32(out), 3u);
    EXPECT_EQ(readLe32(out + 4), 4u);
    EXPECT_EQ(readLe32(out + 8), 0xC14C0010u);
    EXPECT_EQ(DhResponseWriter(out, 11, &returned).acknowledge(0), kStatusBufferTooSmall);
}

}  // namespace
}  // namespace devicelib
