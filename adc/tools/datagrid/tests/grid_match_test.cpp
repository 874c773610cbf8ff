// Label packets through compiled grids: tags, patterns, output formats,
// UTF-16 labels, the rebuilt packet and packets that do not add up.
#include "grid_fixture.h"

namespace datagrid::test {
namespace {

using GridMatch = GridFixture;

// Sends label packets through compiled grids and compares status, text and header of what comes
// back. The table test compiles the grids of each case afresh, so no case depends on the one
// before. The later tests cover the rebuilt packet, the size of the output buffer, damaged length
// fields and an object that has no grids.
struct MatchCase {
    const char16_t* grids;
    Label label;
    bool accepted;
    std::string output;  // bytes of the new text
};

// Grids are tried in order: "Bxyz" misses "^A(.*)", matches "^B(.*)" and gives "secondxyz", while
// "Cxyz" misses both and is refused. The format makes up the whole new text, so "(.)=>\1\1" on a
// NUL and "z" gives two NULs and drops the "z". In UTF-16 labels a dot takes a whole surrogate
// pair: "(..)" covers U+00E9 and U+1F600, three code units.
TEST_F(GridMatch, TheFirstAcceptingGridDecidesTheOutput) {
    const std::u16string euro = u"\u20ac";
    const MatchCase cases[] = {
        {u"<]C0>[0-9]+=>GS1:&", {"]C0", "0112345"}, true, "GS1:0112345"},
        {u"<]C0>[0-9]+=>GS1:&", {"]E0", "0112345"}, false, ""},
        {u"<]C0>[0-9]+=>GS1:&", {"", "0112345"}, false, ""},
        {u"<]C0>[0-9]+", {"]C0", "0112345"}, true, "0112345"},
        {u"<]E>^[0-9]{13}$", {"]E0", "4006381333931"}, true, "4006381333931"},
        {u"<]E>^[0-9]{13}$", {"]E4", "400638133393"}, false, ""},
        {u"<ab>x", {"]A0", "<ab>x"}, true, "<ab>x"},
        {u"a\\;b=>[&]", {"", "xa;b"}, true, "[xa;b]"},
        {u"a\\;b", {"", "a"}, false, ""},
        {u"^A(.*)=>first\\1;^B(.*)=>second\\1", {"", "Bxyz"}, true, "secondxyz"},
        {u"^A(.*)=>first\\1;^B(.*)=>second\\1", {"", "Axyz"}, true, "firstxyz"},
        {u"^A(.*)=>first\\1;^B(.*)=>second\\1", {"", "Cxyz"}, false, ""},
        {u"=>X", {"]Q1", "anything"}, true, "X"},
        {u"<]C0>=>[\\0]", {"]C0", "12"}, true, "[12]"},
        {u"([0-9]+)-([0-9]+)=>\\2\\t\\1\\r\\n", {"", "12-345"}, true, "345\t12\r\n"},
        {u"^.*$=>\\x20AC", {"", "x"}, true, "\x80"},  // the euro sign in Windows-1252
        {u"^(.)(.*)$=>\\2\\1", {"", "", kDataTypeAscii}, false, ""},
        {u";;x;", {"", "axb"}, true, "axb"},
        {u"(.)=>\\1\\1", {"", std::string(1, '\0') + "z"}, true, std::string(2, '\0')},
        {u"^(..)(.*)$=>\\2\\1",
         {utf16Bytes(u"]d2"), utf16Bytes(u"\u00e9\U0001F600" + euro), kDataTypeUtf16},
         true,
         utf16Bytes(euro + u"\u00e9\U0001F600")},
        {u"<]Q1>^(.)(.)=>\\2\\1", {utf16Bytes(u"]Q1"), utf16Bytes(u"\U0001F600\u00e9"), kDataTypeUtf16}, true,
         utf16Bytes(u"\u00e9\U0001F600")},
        {u"<]Q1>.", {"]Q1", "abc", 7}, false, ""},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(tvr::str::toUtf8(c.grids) + " on " + c.label.text);
        ASSERT_EQ(grids_->CompileGrids(c.grids), S_OK);
        const Result r = run(makePacket(c.label));
        ASSERT_EQ(r.status == S_OK, c.accepted) << std::hex << r.status;
        if (!c.accepted) {
            // A label that no grid accepts must give E_FAIL, not some other error.
            EXPECT_EQ(r.status, E_FAIL);
            continue;
        }
        EXPECT_EQ(textOf(r.packet), c.output);
        // The data type is carried over, so a UTF-16 label stays UTF-16.
        EXPECT_EQ(devicelib::readLe32(&r.packet[kDataType]), c.label.type);
    }
}

// The new text is one byte longer than the old, so the postamble has to move and the body grows
// from 17 to 18 bytes (3 + 6 + 9).
TEST_F(GridMatch, TheOutputPacketKeepsHeaderPreambleAndPostambleAroundTheNewText) {
    ASSERT_EQ(grids_->CompileGrids(u"^[0-9]+$=>N\\0"), S_OK);
    Label label{"]C0", "12345", kDataTypeAscii, "PRE", "POSTAMBLE"};
    std::vector<BYTE> in = makePacket(label);
    // makePacket leaves these two fields zero; other values show that the header is copied and not
    // built anew.
    devicelib::writeLe32(&in[kSymbology], 17);
    in[kReadTime] = 0x5A;
    const Result r = run(in);
    ASSERT_EQ(r.status, S_OK);
    const std::string expectedBody = "PRE" "N12345" "POSTAMBLE";
    ASSERT_EQ(r.packet.size(), kHeaderSize + expectedBody.size());
    EXPECT_EQ(std::string(r.packet.begin() + kHeaderSize, r.packet.end()), expectedBody);
    EXPECT_EQ(devicelib::readLe32(&r.packet[kBodyLength]), expectedBody.size());
    EXPECT_EQ(devicelib::readLe32(&r.packet[kSymbology]), 17u);
    EXPECT_EQ(r.packet[kReadTime], 0x5A);
    EXPECT_EQ(std::string(r.packet.begin() + kSymbologyId, r.packet.begin() + kSymbologyId + 3), "]C0");
    EXPECT_EQ(textOf(r.packet), "N12345");
}

// The buffer size is checked before the packet: with room for 39 bytes the call reports the 40 it
// needs in length, and with 40 it goes on to refuse the ten zero bytes.
TEST_F(GridMatch, AnOutputBufferBelowFourTimesTheInputAsksForThatSize) {
    ASSERT_EQ(grids_->CompileGrids(u".*"), S_OK);
    const BYTE ten[10] = {};
    BYTE out[40];
    DWORD length = 39;
    EXPECT_EQ(grids_->MatchGrids(ten, 10, out, &length), ADCGRID_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 40u);
    length = 40;
    EXPECT_EQ(grids_->MatchGrids(ten, 10, out, &length), E_FAIL) << "40 bytes fit, but 10 are no packet";
}

TEST_F(GridMatch, AnOutputLongerThanTheBufferIsRefusedNeverWrittenPast) {
    // Each "\0" repeats the whole label: ten of them outgrow 4 x input.
    ASSERT_EQ(grids_->CompileGrids(u"(.*)=>\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0"), S_OK);
    // Ten copies make 2000 bytes, against a buffer of 800 plus four headers.
    const Result r = run(makePacket({"", std::string(200, 'x')}));
    EXPECT_EQ(r.status, E_OUTOFMEMORY);
    // Preamble and postamble count too: the narrowed text fits the grid's
    // room but not the buffer when the postamble is large.
    ASSERT_EQ(grids_->CompileGrids(u"(.*)=>\\0\\0\\0"), S_OK);
    // Three copies and the postamble make 310 bytes plus one header, within the 440 plus four
    // headers of the buffer.
    const Result fits = run(makePacket({"", std::string(100, 'x'), kDataTypeAscii, "", std::string(10, 'p')}));
    EXPECT_EQ(fits.status, S_OK);
}

// The good body has 10 bytes (3 + 3 + 4), and each row spoils one length field. A postamble of 5
// asks for 11 bytes. The huge values would wrap a 32-bit sum: 0xFFFFFFFE + 3 + 4 comes to 5, which
// would seem to fit.
TEST_F(GridMatch, PacketsWhoseLengthsDisagreeWithTheInputAreRefused) {
    const std::vector<BYTE> good = makePacket({"]A0", "abc", kDataTypeAscii, "pre", "post"});
    struct Damage {
        const char* what;
        std::size_t field;
        DWORD value;
    };
    const Damage damages[] = {
        {"body past the input", kBodyLength, 11},
        {"huge body", kBodyLength, 0xFFFFFFF0},
        {"text past the body", kIdAndDataLength, 5},
        {"huge text", kIdAndDataLength, 0xFFFFFFFF},
        {"huge preamble", kPreambleLength, 0xFFFFFFFE},
        {"postamble past the body", kPostambleLength, 5},
        {"identifier longer than its field", kSymbologyIdLength, 9},
    };
    // ".*" matches whatever the text is, so a refusal below comes from the lengths and not from
    // the pattern.
    ASSERT_EQ(grids_->CompileGrids(u".*"), S_OK);
    ASSERT_EQ(run(good).status, S_OK);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<BYTE> bad = good;
        devicelib::writeLe32(&bad[d.field], d.value);
        EXPECT_EQ(run(bad).status, E_FAIL);
    }
    std::vector<BYTE> odd = makePacket({"", "abc", kDataTypeUtf16});
    EXPECT_EQ(run(odd).status, E_FAIL) << "UTF-16 text of an odd byte count";
    // Cut to 95 bytes while its length fields stay as they were.
    const std::vector<BYTE> shortPacket(good.begin(), good.begin() + 95);
    EXPECT_EQ(run(shortPacket).status, E_FAIL);
    DWORD length = 400;
    BYTE out[400];
    // Null pointers have a status of their own, apart from the E_FAIL of a bad packet.
    EXPECT_EQ(grids_->MatchGrids(nullptr, 10, out, &length), E_POINTER);
    EXPECT_EQ(grids_->MatchGrids(good.data(), DWORD(good.size()), out, nullptr), E_POINTER);
}

TEST_F(GridMatch, AnObjectWithoutGridsPassesTheLabelUnchanged) {
    const std::vector<BYTE> in = makePacket({"]A0", "abc", kDataTypeAscii, "p", "q"});
    const Result fresh = run(in);
    ASSERT_EQ(fresh.status, S_OK);
    EXPECT_EQ(fresh.packet, in);
    // A lone separator holds no grid, so the text compiles and the object behaves like a fresh
    // one.
    ASSERT_EQ(grids_->CompileGrids(u";"), S_OK);
    EXPECT_EQ(run(in).packet, in);
}

}  // namespace
}  // namespace datagrid::test
