// The K7P message format: FormatLabel as a table of ambles, identifier
// mode, custom identifier and received bytes against the header fields and
// the body; the amble and identifier-mode items and what they send.
#include "k7p_engine_fixture.h"

#include "AdcDataPacket.h"

#include <string>

namespace k7pdh::test {
namespace {

namespace pk = devicelib::packet;
using devicelib::readLe32;

class MsgFormat : public EngineFixture {};

// A preamble record of 21 characters, which the engine refuses. The length takes two bytes, high
// byte first, so 21 is written 00 15.
Bytes cat21() {
    Bytes r = {0x60, 0xC0, 0x00, 21};
    r.insert(r.end(), 21, 'x');
    return r;
}

TEST_F(MsgFormat, FormatLabelCases) {
    struct Case {
        const char* name;
        std::string pre, post;
        BYTE mode;               // item 60 40
        std::string customId;    // for code mark 'C' (Code 39), empty none
        std::string received;
        std::string body;        // after FormatLabel
        // The identifier length is set even when mode 0 takes the identifier out of the body:
        // "]A0CODE39" gives the body "CODE39" with lengths 3 and 6. When it is kept, the four
        // lengths add up to the body: 1 + 3 + 6 + 1 = 11 for "<]A0CODE39>".
        DWORD preLength, postLength, idLength, dataLength;
        std::string id;
        // 32 is what the cases without a recognised identifier expect.
        DWORD symbology;
    };
    const Case cases[] = {
        {"AIM identifier removed", "", "", 0, "", "]A0CODE39", "CODE39", 0, 0, 3, 6, "]A0", 1},
        {"AIM identifier kept between ambles", "<", ">", 2, "", "<]A0CODE39>", "<]A0CODE39>", 1, 1, 3, 6, "]A0", 1},
        {"no identifier mode 2 unknown", "", "", 2, "", "12345", "12345", 0, 0, 0, 5, "", 32},
        {"custom identifier replaces the code mark", "abc", "", 1, "XY", "abcC1234", "abcXY1234", 3, 0, 2, 4,
         "XY", 1},
        {"label shorter than its ambles", "<<<", ">>", 2, "", "ab", "ab", 0, 0, 0, 2, "", 32},
        {"label exactly its ambles", "<<<", ">>", 2, "", "<<<>>", "<<<>>", 3, 2, 0, 0, "", 32},
        {"stray bytes before the identifier", "", "", 0, "", "xx]A0DATA", "xx]A0DATA", 0, 0, 0, 9, "", 32},
        {"stray byte before a custom identifier", "", "", 1, "XY", "zC99", "zC99", 0, 0, 0, 4, "", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new engine, and the store is cleared between stop and start so that
        // the new engine does not load the mode set by the case before.
        stop();
        clearStore();
        start();
        const BYTE code39[3] = {0x42, 0x40, 0x01};
        engine_->codeMarks().SetSymbologyEnable(code39, 3);
        CMsgFormat& f = engine_->msgFormat();
        // A received label shorter than its ambles together is treated as plain data: "ab" has 2
        // bytes against 3 + 2, so both amble lengths are expected to be 0.
        f.StorePreamble(reinterpret_cast<const BYTE*>(c.pre.data()), DWORD(c.pre.size()));
        f.StorePostamble(reinterpret_cast<const BYTE*>(c.post.data()), DWORD(c.post.size()));
        const BYTE mode[3] = {0x60, 0x40, c.mode};
        BYTE scratch[16];
        DWORD n = 0;
        f.HandleIdXmit(mode, 3, scratch, sizeof scratch, &n, false, false);
        if (!c.customId.empty()) {
            Bytes record = {0x42, 0xC0, 0x00, BYTE(c.customId.size())};
            record.insert(record.end(), c.customId.begin(), c.customId.end());
            engine_->customIds().SetUserId(record.data(), DWORD(record.size()), scratch, sizeof scratch, &n, false);
        }
        // The 64 bytes of room exceed every label here, because a custom identifier can lengthen
        // it: "abcC1234" becomes "abcXY1234", one byte more.
        Bytes packet(pk::kHeaderSize + 64, 0);
        devicelib::AdcPacket p(packet.data(), DWORD(packet.size()));
        // The header is initialised before the label is copied in behind it and its length set;
        // FormatLabel then works on the bytes in place.
        p.initialise();
        std::copy(c.received.begin(), c.received.end(), packet.begin() + pk::kHeaderSize);
        p.set(pk::kBodyLength, DWORD(c.received.size()));
        const DWORD body = f.FormatLabel(p, DWORD(c.received.size()));
        // Has to hold before the next line, which reads that many bytes from the packet.
        ASSERT_EQ(body, c.body.size());
        EXPECT_EQ(std::string(packet.begin() + pk::kHeaderSize, packet.begin() + pk::kHeaderSize + body), c.body);
        EXPECT_EQ(p.get(pk::kPreambleLength), c.preLength);
        EXPECT_EQ(p.get(pk::kPostambleLength), c.postLength);
        EXPECT_EQ(p.get(pk::kSymbologyIdLength), c.idLength);
        EXPECT_EQ(p.get(pk::kDataLength), c.dataLength);
        // For a custom identifier the header holds the replacement "XY", not the code mark 'C'
        // that was received.
        EXPECT_EQ(std::string(packet.begin() + pk::kSymbologyId, packet.begin() + pk::kSymbologyId + c.idLength), c.id);
        EXPECT_EQ(p.get(pk::kSymbology), c.symbology);
        EXPECT_EQ(p.get(pk::kDataType), 1u);
        // A null result means the check found nothing wrong with the header for a packet of this
        // total size.
        EXPECT_EQ(devicelib::checkAdcPacket(packet, DWORD(pk::kHeaderSize) + body), nullptr);
    }
}

TEST_F(MsgFormat, LengthenedLabelThatDoesNotFitIsKept) {
    CMsgFormat& f = engine_->msgFormat();
    const BYTE mode[3] = {0x60, 0x40, 1};
    BYTE scratch[16];
    DWORD n = 0;
    f.HandleIdXmit(mode, 3, scratch, sizeof scratch, &n, false, false);
    const Bytes id = {0x42, 0xC0, 0x00, 0x04, 'W', 'X', 'Y', 'Z'};
    engine_->customIds().SetUserId(id.data(), DWORD(id.size()), scratch, sizeof scratch, &n, false);
    const std::string label = "C123456";
    // The packet is exactly as large as the header and the label, so any growth has to be refused.
    Bytes packet(pk::kHeaderSize + label.size(), 0);
    devicelib::AdcPacket p(packet.data(), DWORD(packet.size()));
    p.initialise();
    std::copy(label.begin(), label.end(), packet.begin() + pk::kHeaderSize);
    DWORD needed = 0;
    EXPECT_EQ(f.FormatLabel(p, DWORD(label.size()), &needed), pk::kBodyOverflow);
    // The code mark 'C' would give way to the four bytes "WXYZ", so 7 label bytes become 10, and
    // the needed size is the header plus 7 + 3.
    EXPECT_EQ(needed, pk::kHeaderSize + label.size() + 3);
    EXPECT_EQ(std::string(packet.begin() + pk::kHeaderSize, packet.end()), label) << "left as it was";
}

TEST_F(MsgFormat, AmbleAndIdentifierItems) {
    struct Case {
        const char* name;
        Bytes record;
        DWORD online;
        Bytes commands;
        Bytes echo;
        std::string preamble;  // afterwards
    };
    const Case cases[] = {
        {"preamble sent and kept", {0x60, 0xC0, 0x00, 0x02, 'A', 'B'}, 1, {0x45, 0x53, 0x21, 0x22}, {}, "AB"},
        {"preamble of 21 bytes echoed", cat21(), 1, {}, cat21(), "AB"},
        {"empty preamble", {0x60, 0xC0, 0x00, 0x00}, 1, {0x45, 0x53, 0x3E, 0x00}, {}, ""},
        {"off-line preamble kept only", {0x60, 0xC0, 0x00, 0x01, 'Q'}, 0, {}, {}, "Q"},
        {"high byte echoed", {0x60, 0xC0, 0x00, 0x01, 0x90}, 1, {}, {0x60, 0xC0, 0x00, 0x01, 0x90}, "Q"},
        {"zero byte in a preamble", {0x60, 0xC0, 0x00, 0x01, 0x00}, 1, {0x45, 0x53, 0x3E, 0x00}, {},
         std::string(1, '\0')},
        {"postamble", {0x60, 0xC1, 0x00, 0x01, 'Z'}, 1, {0x45, 0x54, 0x3A}, {}, std::string(1, '\0')},
        {"identifier mode 1", {0x60, 0x40, 0x01}, 1, {0x45, 0x55}, {}, std::string(1, '\0')},
        {"identifier mode 0 is the AIM mode", {0x60, 0x40, 0x00}, 1, {0x47, 0x58}, {}, std::string(1, '\0')},
        {"mode 3 echoed", {0x60, 0x40, 0x03}, 1, {}, {0x60, 0x40, 0x03}, std::string(1, '\0')},
    };
    // The cases run in order on one engine, so the expected preamble carries over: the refused 21
    // bytes leave "AB" in place, and the postamble and mode cases leave the single zero byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->m_fOnline = c.online;
        const Answer a = write(c.record);
        Bytes expected = {0x41, 0x51};
        expected.insert(expected.end(), c.echo.begin(), c.echo.end());
        EXPECT_EQ(a.response, expected);
        // Characters go out less 0x20, so 'A' and 'B' arrive as 21 22 and 'Z' as 3A. An empty
        // preamble and one holding a single zero byte both send 3E 00.
        EXPECT_EQ(sent(), c.commands);
        DWORD n = 0;
        const auto pre = engine_->msgFormat().preamble(&n);
        // Only the count tells an empty preamble from one zero byte, so the string is built from n
        // and not read up to a terminator.
        EXPECT_EQ(std::string(pre.begin(), pre.begin() + n), c.preamble);
    }
    // Requested mode 0 puts the scanner in mode 2, so labels still arrive with an AIM identifier,
    // which FormatLabel then removes. The refused mode 3 has changed neither value.
    EXPECT_EQ(engine_->msgFormat().requestedMode(), 0u);
    EXPECT_EQ(engine_->msgFormat().scannerMode(), 2u);
    // A mode record of 4 bytes (it cannot come whole through a setup write).
    const BYTE four[4] = {0x60, 0x40, 0x00, 0x00};
    BYTE echo[8];
    DWORD echoed = 0;
    EXPECT_EQ(engine_->msgFormat().HandleIdXmit(four, 4, echo, sizeof echo, &echoed, true, true), 0u);
    // The whole record is echoed, the extra byte included, and the status is still 0.
    EXPECT_EQ(Bytes(echo, echo + echoed), Bytes(four, four + 4));
    EXPECT_TRUE(sent().empty());
    // A new engine finds the stored ambles and the stored mode.
    stop();
    start();
    DWORD n = 0;
    const auto post = engine_->msgFormat().postamble(&n);
    EXPECT_EQ(std::string(post.begin(), post.begin() + n), "Z");
    EXPECT_EQ(engine_->msgFormat().scannerMode(), 0u) << "the stored value until SendAll";
    engine_->msgFormat().SendAll();
    EXPECT_EQ(engine_->msgFormat().requestedMode(), 0u);
    EXPECT_EQ(engine_->msgFormat().scannerMode(), 2u);
    // Preamble, postamble and mode in that order: 45 53 3E 00 for the zero byte, 45 54 3A for 'Z'
    // and 47 58 for the AIM mode.
    EXPECT_EQ(sent(), (Bytes{0x45, 0x53, 0x3E, 0x00, 0x45, 0x54, 0x3A, 0x47, 0x58}));
    // Later enables re-send the requested mode: 0 stays 0.
    engine_->msgFormat().SendAll();
    EXPECT_EQ(engine_->msgFormat().requestedMode(), 0u);
}

}  // namespace
}  // namespace k7pdh::test
