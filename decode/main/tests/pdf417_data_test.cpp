// Interpretation of PDF417 and MicroPDF417 data codewords: hand-built lists
// for every compaction mode and function codeword, the length descriptor
// and the buffer bound, the label identifiers, and zint symbols read back
// through the pattern table, correction and interpretation.
#include "engine/current_label.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "pdf417_codeword_text.h"
#include "pdf417_codewords.h"
#include "pdf417_ec_encode.h"
#include "stacked/pdf417_data.h"
#include "stacked/pdf417_ec.h"
#include "stacked/pdf417_patterns.h"
#include "stacked_lines.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using Words = std::vector<std::uint16_t>;

// Each braced part becomes a Words of its own, so a case row can mix literal codewords with
// generated groups, as in Cat({{902}, Numeric("42"), {900, T(0, 1)}}).
Words Cat(std::initializer_list<Words> parts) {
    Words w;
    for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
}

// The leading 1 keeps zeros at the front of a group: "000123" is encoded as 1000123 = 1 * 810000 +
// 211 * 900 + 223, which gives {1, 211, 223}.
Words Numeric(const std::string& digits) { return NumericCodewords(digits); }

// Six bytes as five base-900 codewords.
Words Six(const std::string& b) {
    // Six bytes fit because 2^48 is about 2.8e14 and 900^5 about 5.9e14. Reading them as unsigned
    // char stops bytes from 0x80 up being sign-extended over the bits already gathered.
    std::uint64_t v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    Words w(5);
    // Filled from the last codeword back, lowest digit first. The fixed five rounds leave zero
    // codewords in front of a small value, so a group keeps its width.
    for (int k = 4; k >= 0; --k, v /= 900) w[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(v % 900);
    return w;
}

// One codeword per byte, for the bytes of a message that do not fill a group of six. Unsigned char
// keeps 0xE9 at 233.
Words Bytes(const std::string& b) {
    Words w;
    for (unsigned char c : b) w.push_back(c);
    return w;
}

// The length decides where the text ends, so zero bytes stay in the string; the case with all 256
// byte values needs that.
std::string Text(const PdfMessage& m) { return std::string(m.bytes.begin(), m.bytes.begin() + m.length); }

// A PDF417 list: length descriptor, data, two error-correction codewords.
PdfMessage Pdf(const Words& data, std::uint16_t flags = 0) {
    // The descriptor counts itself and the data but not the two zeros behind it: the single
    // codeword T(0, 1) gives the list {2, 1, 0, 0}.
    Words list{static_cast<std::uint16_t>(data.size() + 1)};
    list.insert(list.end(), data.begin(), data.end());
    list.push_back(0);
    list.push_back(0);
    PdfMessage m;
    // The list goes straight to interpretation without a correction step, so zeros can stand in
    // the error-correction places. The 2 says how many codewords at the end are not data.
    PdfInterpretCodewords(list, 2, PdfSymbolKind::Pdf417, flags, m);
    return m;
}

// There is no length descriptor here, so data[0] is the first codeword interpreted. The cases
// named "first", "second" and "later" depend on that position.
PdfMessage Micro(const Words& data) {
    Words list = data;
    list.insert(list.end(), {0, 0, 0, 0, 0, 0, 0});
    PdfMessage m;
    PdfInterpretCodewords(list, 7, PdfSymbolKind::MicroPdf417, 0, m);
    return m;
}

// Rows fill the fields by position. The defaults let an ordinary row stop after the expected text,
// so a new field belongs at the end with a default of its own.
struct Case {
    const char* name;
    Words data;
    std::string expected;
    PdfInterpretStatus status = PdfInterpretStatus::Ok;
    bool linked = false;
    std::uint16_t flags = 0;
};

// Rejected rows expect empty text, so characters read before the bad codeword must be dropped too:
// {T(0, 1), 920} gives "", not "AB".
void Check(const Case& c, const PdfMessage& m) {
    EXPECT_EQ(m.status, c.status) << c.name;
    EXPECT_EQ(Text(m), c.expected) << c.name;
    EXPECT_EQ(m.linked, c.linked) << c.name;
}

// Both values must lie in 0..29. The largest pair, T(29, 29), is then 899, just below the function
// codewords that start at 900.
constexpr std::uint16_t T(int a, int b) { return TextPair(a, b); }

TEST(PdfInterpretTest, Pdf417Modes) {
    const std::string digits44 = "12345678901234567890123456789012345678901234";
    const std::string bytes256 = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
        return s;
    }();
    // Latch 924 takes whole groups of six, so 42 groups carry bytes 0 to 251 and the last four go
    // through byte shift 913 one at a time.
    Words allBytes{924};
    for (std::size_t i = 0; i + 6 <= 252; i += 6) allBytes = Cat({allBytes, Six(bytes256.substr(i, 6))});
    allBytes = Cat({allBytes, {913, 252, 913, 253, 913, 254, 913, 255}});
    // In the macro rows the two codewords after 928 are one base-900 number written with five
    // digits: 1, 0 is 900, hence "00900". File-id codewords follow as three digits each, 45 as
    // \045. With flags 0 the optional fields are parsed but left out; 0x0030 shows the two fields
    // used here.
    const Case cases[] = {
        {"alpha pairs, padded", {T(0, 1), T(26, 25), T(2, 29)}, "AB ZC"},
        {"lower latch and alpha shift returning to lower", {T(27, 0), T(27, 1), T(0, 29)}, "aBa"},
        {"mixed latch, punctuation shift returning to mixed", {T(28, 1), T(29, 10), T(2, 29)}, "1!2"},
        {"punctuation latch and back to alpha", {T(28, 25), T(0, 15), T(29, 0)}, ";\nA"},
        {"mixed characters", {T(28, 10), T(11, 12), T(13, 24), T(26, 27), T(0, 27), T(0, 29)}, "&\r\t,^ aA"},
        {"numeric, one short group", Cat({{902}, Numeric("000123")}), "000123"},
        {"numeric, a full group and a short one", Cat({{902}, Numeric(digits44 + "98765")}), digits44 + "98765"},
        {"numeric then text", Cat({{902}, Numeric("42"), {900, T(0, 1)}}), "42AB"},
        {"901: a group of six and a single byte", Cat({{901}, Six("abcdef"), {'g'}}), "abcdefg"},
        {"901 ending inside a group: single bytes", Cat({{901}, Bytes("hello")}), "hello"},
        {"924: every byte value", allBytes, bytes256},
        {"byte shift inside text", {T(0, 1), 913, 0xE9, T(2, 29)}, "AB\xE9" "C"},
        {"byte shift after a pending punctuation shift", {T(0, 29), 913, '#', T(1, 29)}, "A#B"},
        {"912: one text codeword inside numeric",
         Cat({{902}, Numeric("77"), {912, T(0, 1)}, Numeric("88")}), "77AB88"},
        {"a run of latches acts as its last", {901, 902, 900, T(0, 1)}, "AB"},
        {"920 first: linked", {920, 900, T(0, 1)}, "AB", PdfInterpretStatus::Ok, true},
        {"920 later: rejected", {T(0, 1), 920}, "", PdfInterpretStatus::Rejected},
        {"single byte of 256 or more: rejected", {901, 'a', 256}, "", PdfInterpretStatus::Rejected},
        {"short 924 group: rejected", Cat({{924}, Six("abcdef"), {1, 2, 3}}), "", PdfInterpretStatus::Rejected},
        {"five codewords past six bytes: rejected", {924, 899, 899, 899, 899, 899}, "", PdfInterpretStatus::Rejected},
        {"macro, optional fields hidden",
         Cat({{T(0, 1), 928, 0, 2, 123, 45, 923, 1}, Numeric("5"), {922}}), "AB\\92800002\\123\\045\\922"},
        {"macro, segment count shown, then a shown file name",
         Cat({{T(0, 1), 928, 1, 0, 7, 923, 1}, Numeric("12"), {923, 0, T(5, 6)}}),
         "AB\\92800900\\007\\923\\00112\\923\\000FG", PdfInterpretStatus::Ok, false, 0x0030},
        {"macro, hidden field with a latch inside",
         Cat({{T(0, 1), 928, 0, 0, 923, 0, T(1, 1), 902}, Numeric("55"), {922}}), "AB\\92800000\\922"},
        {"macro, designator 7 stops", {T(0, 1), 928, 0, 0, 923, 7, T(2, 2)}, "AB\\92800000"},
        {"macro, segment index cut short", {T(0, 1), 928, 5}, "AB\\928"},
    };
    for (const Case& c : cases) Check(c, Pdf(c.data, c.flags));

    // These codewords end the reading but keep what came before: "AB" stays, "CD" does not appear,
    // and the status is still Ok. A misplaced 920 differs, as it discards the message.
    for (std::uint16_t stop : {903, 904, 905, 906, 907, 908, 909, 910, 911, 914, 915, 916, 917, 918, 919, 921, 925, 926, 927}) {
        const PdfMessage m = Pdf({T(0, 1), stop, T(2, 3)});
        EXPECT_EQ(Text(m), "AB") << stop;
        EXPECT_EQ(m.status, PdfInterpretStatus::Ok) << stop;
    }
}

TEST(PdfInterpretTest, MicroPdf417Functions) {
    // Interpretation starts in byte compaction, so bare values are bytes. For 905 in first place
    // the 13 digits gain AI 01 in front and a check digit behind: 0950110153000 has the weighted
    // sum 47, so the digit is 3.
    const Case cases[] = {
        {"byte compaction first", Bytes("AB"), "AB"},
        {"text latch", {900, T(0, 1)}, "AB"},
        {"903: GS and text", {903, T(0, 1)}, "\x1D" "AB"},
        {"904 first: GS and numeric", Cat({{904}, Numeric("12")}), "\x1D" "12"},
        {"904 later: GS and mixed", {900, T(0, 29), 904, T(1, 29)}, "A\x1D" "1"},
        {"905 first: AI 01 and the check digit", Cat({{905}, Numeric("0950110153000")}), "0109501101530003"},
        {"905 later: GS and numeric", Cat({{900, T(0, 29), 905}, Numeric("12")}), "A\x1D" "12"},
        {"906: nothing, mode kept", {906, 'x'}, "x"},
        {"916: header and trailer", Cat({{916}, Numeric("123")}), "[)>\x1E" "05\x1D" "123\x1E\x04"},
        {"917: header in mixed", {917, T(1, 2), T(28, 0)}, "[)>\x1E" "06\x1D" "12A\x1E\x04"},
        {"a run of byte shifts acts as one", {900, T(0, 29), 913, 913, 'z', T(1, 29)}, "AzB"},
        {"920 second: linked", {900, 920, 900, T(0, 1)}, "AB", PdfInterpretStatus::Ok, true},
        {"920 first: rejected", {920, 'a'}, "", PdfInterpretStatus::Rejected},
        {"byte of 256: rejected", {'a', 300}, "", PdfInterpretStatus::Rejected},
    };
    for (const Case& c : cases) Check(c, Micro(c.data));
    // 922, 923 and 928 are in this list because macro control blocks are read for PDF417 but end
    // the data here.
    for (std::uint16_t stop : {912, 914, 915, 918, 919, 921, 922, 923, 925, 926, 927, 928}) {
        EXPECT_EQ(Text(Micro({'a', stop, 'b'})), "a") << stop;
    }
    struct Emulation {
        std::uint16_t codeword;
        std::uint8_t modifier;
    } const emulations[] = {{903, 3}, {904, 3}, {905, 3}, {906, 3}, {907, 3}, {908, 4}, {909, 4}, {910, 5}, {911, 5}};
    // The codeword has to come first to select an emulation. The 1 is just a codeword to follow
    // it; neither text nor status is compared.
    for (const Emulation& e : emulations) {
        const PdfMessage m = Micro({e.codeword, 1});
        EXPECT_TRUE(m.emulation) << e.codeword;
        EXPECT_EQ(m.emulationModifier, e.modifier) << e.codeword;
    }
}

TEST(PdfInterpretTest, LengthDescriptorAndBufferBound) {
    PdfMessage m;
    // Five codewords less two for error correction leave three, so 3 is the largest descriptor
    // this list allows. The 900 is counted but adds no text.
    const Words fits{3, T(0, 1), 900, 7, 7};
    PdfInterpretCodewords(fits, 2, PdfSymbolKind::Pdf417, 0, m);
    EXPECT_EQ(Text(m), "AB");
    // A descriptor past the data codewords would read error correction as data.
    for (std::uint16_t n : {0, 4, 5, 928}) {
        Words list = fits;
        list[0] = n;
        // The same message object is used again and held "AB" before the loop, so the zero length
        // also shows that a failed call clears an earlier result.
        PdfInterpretCodewords(list, 2, PdfSymbolKind::Pdf417, 0, m);
        EXPECT_EQ(m.status, PdfInterpretStatus::BadLength) << n;
        EXPECT_EQ(m.length, 0) << n;
    }
    // A descriptor shorter than the data ends the data there.
    Words list{2, T(0, 1), T(2, 3), 0, 0};
    // The 2 covers itself and T(0, 1), so T(2, 3) is ignored although it stands before the error
    // correction.
    PdfInterpretCodewords(list, 2, PdfSymbolKind::Pdf417, 0, m);
    EXPECT_EQ(Text(m), "AB");
    // Taking two codewords away leaves nothing, not even a descriptor, which is reported as NoData
    // and not as BadLength.
    PdfInterpretCodewords(Words{5, 5}, 2, PdfSymbolKind::Pdf417, 0, m);
    EXPECT_EQ(m.status, PdfInterpretStatus::NoData);

    // No symbol holds more than the buffer; a list that would is refused whole.
    Words huge{0, 928, 0, 0};
    while (huge.size() < 1100) huge.push_back(1);
    huge[0] = static_cast<std::uint16_t>(huge.size());
    huge.push_back(0);
    huge.push_back(0);
    huge[0] = static_cast<std::uint16_t>(huge.size() - 2);
    // The 1096 ones after the segment index are file-id codewords, each written as four
    // characters, \001. That makes 4384 characters, and no part of them may remain.
    PdfInterpretCodewords(huge, 2, PdfSymbolKind::Pdf417, 0, m);
    EXPECT_EQ(m.status, PdfInterpretStatus::Overflow);
    EXPECT_EQ(m.length, 0);
}

TEST(PdfInterpretTest, FormatSetsAimAndIdentifier) {
    DefaultSetupBlock(BlockId::CodePdf);
    struct Row {
        std::uint8_t symbology;
        Words data;
        bool code128Letter;
        const char* aim;
        std::uint16_t id;
    } const rows[] = {
        {kSymPdf417, {}, false, "L0", 0x4337},
        {kSymMicroPdf417, {'a'}, false, "L0", 0x4338},
        {kSymMicroPdf417, {903, 1}, false, "L3", 0x4338},
        {kSymMicroPdf417, {903, 1}, true, "C1", 0x4338},
        {kSymMicroPdf417, {908, 1}, true, "C2", 0x4338},
        {kSymMicroPdf417, {911, 1}, false, "L5", 0x4338},
        {kSymMicroPdf417, {911, 1}, true, "C0", 0x4338},
    };
    for (const Row& r : rows) {
        // The two settings differ in bit 0x0800, which changes the letter for emulated labels from
        // L to C. The modifiers change with it: 3, 4 and 5 become 1, 2 and 0.
        SetBlockWord(BlockId::CodePdf, 0, r.code128Letter ? 0x0803 : 0x0003);
        // This must run before CodePdfFormat, which takes no message: the emulation found by
        // PdfInterpret reaches it through shared state. That state is not in CurrentLabel, which
        // is cleared in between.
        if (r.symbology == kSymMicroPdf417) {
            Words list = r.data;
            list.insert(list.end(), 7, 0);
            PdfInterpret(list, 7, PdfSymbolKind::MicroPdf417);
        }
        CurrentLabel = {};
        CurrentLabel.symbology = r.symbology;
        EXPECT_EQ(CodePdfFormat(0), 1);
        // The label holds the modifier as a character, '3', while PdfMessage::emulationModifier
        // holds the number 3.
        EXPECT_EQ(std::string({char(CurrentLabel.aimLetter), char(CurrentLabel.aimModifier)}), r.aim);
        EXPECT_EQ(CurrentLabel.idLength, 2);
        EXPECT_EQ(CurrentLabel.idString[0], r.id);
    }
    // The setup block is shared, so the default goes back in for the tests that follow.
    DefaultSetupBlock(BlockId::CodePdf);
}

// zint's own choice of compaction, read back from its module matrix.
struct ZintCase {
    const char* name;
    std::string data;
    scanline::ZintStackedOptions options;
    std::string expected;  // empty: the data
};

// Reads the matrix row by row into one list, descriptor first and error correction last. Column 0
// and column columns + 1 are the row indicators: they must be readable but are not added. One
// unreadable cell gives an empty list and leaves *level untouched.
Words GridCodewords(const scanline::ModuleMatrix& m, int* level) {
    const int columns = scanline::Pdf417MatrixColumns(m);
    Words list;
    int ecLevel = -1;
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c <= columns + 1; ++c) {
            const auto w = scanline::Pdf417CellWidths(m, r, scanline::Pdf417ColumnModule(c));
            if (!w) return {};
            const auto cw = PdfLookupWidths(*w);
            if (!cw) return {};
            // In rows 1, 4, 7 and so on the left indicator holds 30 * (row / 3) + 3 * level +
            // (rows - 1) % 3. For row 4 at level 8 a value of 56 gives 56 % 30 = 26, and 26 / 3 =
            // 8.
            if (c == 0 && r % 3 == 1) ecLevel = (cw->value % 30) / 3;
            if (c >= 1 && c <= columns) list.push_back(cw->value);
        }
    }
    *level = ecLevel;
    return list;
}

TEST(PdfInterpretTest, ZintSymbolsReadBack) {
    std::string binary;
    // 37 is odd, so the products modulo 256 run through each byte value once, in scattered order.
    for (int i = 0; i < 256; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    scanline::ZintStackedOptions level8;
    level8.option1 = 8;
    scanline::ZintStackedOptions append;
    // The index counts from 1 here but from 0 in the symbol, so segment 2 reads back as 00001.
    // Segment 3 of 3 also carries the closing 922.
    append.appendIndex = 2;
    append.appendCount = 3;
    append.appendId = "001002003";
    scanline::ZintStackedOptions last = append;
    last.appendIndex = 3;
    const ZintCase cases[] = {
        {"mixed text", "Hello, World! 12 ab;CD\tx@y.z", {}, ""},
        {"numeric", "12345678901234567890123456789012345678901234567890123456789", {}, ""},
        {"bytes", binary, {}, ""},
        {"text, digits and bytes", std::string("ABCdef0123456789012345\xE9\xFF", 24) + "qq", level8, ""},
        {"structured append, middle segment", "PART", append, "PART\\92800001\\001\\002\\003"},
        {"structured append, last segment", "END", last, "END\\92800002\\001\\002\\003\\922"},
    };
    for (const ZintCase& c : cases) {
        std::string error;
        const auto m = scanline::ZintStackedMatrix(BARCODE_PDF417, c.data, c.options, &error);
        ASSERT_TRUE(m) << c.name << ": " << error;
        int level = -1;
        Words list = GridCodewords(*m, &level);
        ASSERT_FALSE(list.empty()) << c.name;
        // Needed before the shift below, which has no defined result for a level of -1.
        ASSERT_GE(level, 0) << c.name;
        // Level 0 has 2 error-correction codewords and level 8 has 512. Correction gets this
        // number split into k - 2 and 2; interpretation gets it whole, to know where data must
        // end.
        const unsigned k = 2u << level;
        const PdfEcResult r = PdfCorrectErrors(list, k - 2, 2, {});
        ASSERT_TRUE(r.ok()) << c.name;
        PdfMessage msg;
        PdfInterpretCodewords(list, k, PdfSymbolKind::Pdf417, 0, msg);
        EXPECT_EQ(msg.status, PdfInterpretStatus::Ok) << c.name;
        EXPECT_EQ(Text(msg), c.expected.empty() ? c.data : c.expected) << c.name;
    }
}

TEST(PdfInterpretTest, EncoderAgreesWithTheBenchEncoder) {
    Words data{5, 453, 178, 121, 239};
    for (int level = 0; level <= 8; ++level) {
        // Round brackets give a size, not an element. PdfEcEncode is not told the level, so the
        // length of ec, 2 to 512, sets how many codewords it makes.
        Words ec(2u << level);
        ASSERT_TRUE(PdfEcEncode(data, ec));
        EXPECT_EQ(ec, scanline::Pdf417EcCodewords(data, level)) << level;
    }
}

}  // namespace
}  // namespace qdx::testing
