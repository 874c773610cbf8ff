// Records as lines, and the reader's selection.
#include "record_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvr::evtlog::tool {
namespace {

// Words are copied to consecutive payload offsets from 0, four bytes each in host byte order, and
// tail goes in afterwards at tailAt without its terminating zero. Because r starts zeroed, payload
// bytes that are not written stay 0. Callers must choose words, tail and tailAt so that both
// copies fit inside payload.
EvtLogReadRecord make(DWORD type, std::initializer_list<std::uint32_t> words, const char* tail = nullptr,
                      std::size_t tailAt = 0) {
    EvtLogReadRecord r{};
    r.type = type;
    std::size_t at = 0;
    for (std::uint32_t w : words) {
        std::memcpy(r.payload + at, &w, 4);
        at += 4;
    }
    if (tail != nullptr) std::memcpy(r.payload + tailAt, tail, std::strlen(tail));
    return r;
}

TEST(RecordText, EachTypeReadsAsALine) {
    struct Case {
        EvtLogReadRecord record;
        const char* line;
    };
    // In 0x00010003 the low half is the item count 3 and the next byte the item size 1, which
    // gives "3 x 1". The tag follows the four words at offset 16, and the data starts at offset
    // 32.
    EvtLogReadRecord binary = make(EVTLOG_RECORD_BINARY, {5, 6, 0x412E0001, 0x00010003}, "tag", 16);
    binary.payload[32] = 0xAB;
    binary.payload[33] = 0x01;
    binary.payload[34] = 0xFF;
    // 0x01040020 holds count 0x20 = 32, size 4 and a top byte of 01, and this line is expected to
    // carry the "(cut)" mark.
    EvtLogReadRecord cut = make(EVTLOG_RECORD_BINARY, {1, 2, 0xC1030000, 0x01040020});
    const Case cases[] = {
        {make(EVTLOG_RECORD_EVENT, {1234, 77, 0xC3EB0001, 5, 7}),
         "    1234 tid 77     error   0x3EB 0xC3EB0001 event 0x00000005 0x00000007"},
        {make(EVTLOG_RECORD_TEXT, {1, 2, 0x01470000}, "say \"hi\"\r\n\x01\xE9", 12),
         "       1 tid 2      success 0x147 0x01470000 text \"say \\\"hi\\\"\\r\\n\\x01\\xE9\""},
        {make(EVTLOG_RECORD_MESSAGE, {3, 4}, "TVREventLog started\n", 8),
         "       3 tid 4      message \"TVREventLog started\\n\""},
        {binary, "       5 tid 6      info    0x12E 0x412E0001 binary 3 x 1 \"tag\": AB 01 FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.record), c.line);
    // Each data byte prints as a space and two digits, so three characters per byte follow the
    // colon.
    const std::string line = describe(cut);
    EXPECT_NE(line.find("binary 32 x 4 (cut):"), std::string::npos) << line;
    // 128 data bytes whatever the count says.
    EXPECT_EQ(line.size() - line.find(':') - 1, 128u * 3u);
}

TEST(RecordText, SelectionByFacilityAndSeverity) {
    // 0xC3EB0001 splits into severity 3 (the top two bits) and facility 0x3EB; 0x412E0000 gives
    // severity 1 and facility 0x12E.
    const auto error3EB = make(EVTLOG_RECORD_EVENT, {0, 0, 0xC3EB0001});
    const auto info12E = make(EVTLOG_RECORD_TEXT, {0, 0, 0x412E0000});
    const auto message = make(EVTLOG_RECORD_MESSAGE, {0, 0});
    Selection all;
    EXPECT_TRUE(all.accepts(error3EB));
    EXPECT_TRUE(all.accepts(message));
    Selection facility{{0x12E}, {}};
    EXPECT_FALSE(facility.accepts(error3EB));
    EXPECT_TRUE(facility.accepts(info12E));
    EXPECT_FALSE(facility.accepts(message));
    Selection errors{{}, {3}};
    EXPECT_TRUE(errors.accepts(error3EB));
    EXPECT_FALSE(errors.accepts(info12E));
    // The facility matches here but severity 3 is not 1, so a record has to pass both lists.
    Selection both{{0x3EB}, {1}};
    EXPECT_FALSE(both.accepts(error3EB));
    EXPECT_EQ(parseSeverity("warning"), 2u);
    EXPECT_EQ(parseSeverity("e"), 3u);
    EXPECT_FALSE(parseSeverity("fatal"));
}

}  // namespace
}  // namespace tvr::evtlog::tool
