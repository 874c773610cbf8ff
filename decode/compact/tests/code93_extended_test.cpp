// The extended form of Code 93, which no outside program draws: symbols
// from the main decoder's Code 93 reference encoder (its patterns and mode
// helpers), put into this decoder's form. Like the decoder, this file is
// by the decoder's author: no second author was at hand.
//
// Where the reference encoder's forms differ from this decoder's:
//
// | item                       | extended form here        | reference encoder                    |
// |----------------------------|---------------------------|--------------------------------------|
// | start / stop               | "!" / "!"                 | "*"/"!", "!"/"!" or "!"/"*"          |
// | K check                    | modulo 53                 | modulo 53, or modulo 53 plus 1       |
// | bar behind the "!" stop    | one module                | two modules                          |
// | value 47                   | escape, "\" and 6 digits  | ECI (the same number form)           |
// | value 51                   | header, later 0x1D        | FNC1                                 |
// | value 52                   | no meaning (516)          | structured append                    |
// | numeric, 1 or 3 last digits| 2 values give 3 digits    | 1 value, or 1000 + n for "0nn"       |
// | byte mode, odd last byte   | a shift and a letter      | 43 and the byte less 48              |
//
// So the tests use only what both agree on: the patterns, shift runs,
// escapes, numeric groups of five (or a last two-value group), byte pairs
// and 16-bit bytes.
#include "code93_extended.h"
#include "code93_reference_encoder.h"
#include "decoders.h"
#include "symbol_sweep.h"

namespace zel::testing {
namespace {

namespace ref = qdx::testing::code93ref;

// The symbol of data values in this decoder's extended form.
scanline::ModuleRuns Extended(const ref::Values& data) {
    ref::Values body = data;
    body.push_back(ref::WeightedCheck(body, 20, 53, 0));
    body.push_back(ref::WeightedCheck(body, 15, 53, 0));
    ref::Values symbol{ref::kExtendedStartStop};
    symbol.insert(symbol.end(), body.begin(), body.end());
    symbol.push_back(ref::kExtendedStartStop);
    scanline::ModuleRuns runs = ref::Runs(symbol);
    runs.back() = 1;
    return runs;
}

class Code93ExtendedTest : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x41, 0x40, 1, 0xFF, 0x48, 1});
    }
};

// The label as 16-bit positions, from the driver's output in two-byte form.
std::u16string TwoByteText(const std::vector<std::uint16_t>& line) {
    std::vector<std::uint16_t> marked = line;
    marked.push_back(0xFFFF);
    std::vector<std::uint8_t> bytes(marked.size() * 2);
    for (std::size_t i = 0; i < marked.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(marked[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(marked[i] >> 8);
    }
    std::vector<std::uint8_t> text(2 * 2003 + 16);
    if (ZelDecodeWidths(bytes.data(), static_cast<std::uint32_t>(marked.size()), text.data()) != kDecoded) return u"?";
    std::u16string out;
    for (int i = 0; i < OutputLabel().length; ++i)
        out += static_cast<char16_t>(text[2 * static_cast<std::size_t>(i)] << 8 | text[2 * static_cast<std::size_t>(i) + 1]);
    return out;
}

TEST_F(Code93ExtendedTest, OneVectorPerMode) {
    using ref::Join;
    using ref::Plain;
    struct Case {
        const char* what;
        ref::Values data;
        std::string text;  // identifier included
    };
    const Case cases[] = {
        {"plain", Plain("AB12"), "]i0AB12"},
        {"header of two", Join({Plain("XY"), {ref::kFnc1}, Plain("DATA")}), "]i2XYDATA"},
        {"header of none", Join({{ref::kFnc1}, Plain("DATA")}), "]i1DATA"},
        {"separator later", Join({Plain("ABCD"), {ref::kFnc1}, Plain("E")}), "]i0ABCD\x1D" "E"},
        {"second header mark skipped", Join({Plain("X"), {ref::kFnc1, ref::kFnc1}, Plain("Q")}), "]i2XQ"},
        {"escape below 44", Join({ref::Eci(26), Plain("A")}), "]i6\\000026A"},
        {"escape 44 and one", Join({ref::Eci(90)}), "]i6\\000090"},
        {"escape 45 and two", Join({ref::Eci(1000)}), "]i6\\001000"},
        {"escape of four", Join({ref::Eci(123456)}), "]i6\\123456"},
        {"numeric", Join({ref::Numeric("1234509876", true), Plain("Z")}), "]i01234509876Z"},
        {"numeric, five and four", Join({ref::Numeric("123456789", false)}), "]i0123456789"},
        {"numeric, last pair", Join({ref::Numeric("12345678", false)}), "]i012345678"},
        {"byte pairs", Join({ref::Bytes(ref::kByte, "\x01\xFFhi", true), Plain("K")}), "]i0\x01\xFFhiK"},
        {"shift run", Join({ref::ShiftRun(ref::kShiftPlus, Plain("ABCDE"))}), "]i0abcde"},
        {"shift pair", Join({{ref::kShiftPlus, ref::Letter('Q')}, Plain("1")}), "]i0q1"},
    };
    // The identifier modifier is taken at the index of the feature bits
    // (header position 0 to 3, double-byte 4, escape 8) from
    // "0122345568997ABBCDEEFGHHIJKKLMNN".
    for (const Case& c : cases) {
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            o.jitter = 0.05;
            EXPECT_EQ(DecodeLine(scanline::MakeLine(Extended(c.data), o)), Label(2, c.text))
                << c.what << (reversed ? ", reversed" : "");
        }
    }
}

TEST_F(Code93ExtendedTest, DoubleByteArrivesInTwoByteForm) {
    // One 16-bit character per triple; ($) with a digit is that digit.
    const ref::Values data = ref::Join({{ref::kByte16}, ref::ByteTriple(0x4E2D), ref::ByteTriple(0x0041),
                                        {ref::kShiftDollar, 7, ref::kByte16}, ref::Plain("Z")});
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.reversed = reversed;
        EXPECT_EQ(TwoByteText(scanline::MakeLine(Extended(data), o)), u"]i3\u4E2DA7Z") << reversed;
    }
    // A single-byte label after it is single-byte again.
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Extended(ref::Plain("AB12")), {})), Label(2, "]i0AB12"));
}

TEST_F(Code93ExtendedTest, RefusedSequences) {
    using ref::Join;
    using ref::Plain;
    const ref::Values bad[] = {
        {ref::kShiftPlus, 40},                           // a shift before "/"
        Join({Plain("A"), {ref::kAppend}, Plain("B")}),  // value 52
        {ref::kEci},                                     // an escape without its number
        {ref::kEci, 52, 1, 1, 1},                        // an escape of first value 52
        {ref::kNumeric, 1},                              // a lone numeric value
        {ref::kByte, 1, 2},                              // a byte triple cut short
        Join({{ref::kByte}, ref::ByteTriple(78000)}),    // a byte triple above 76635
    };
    for (std::size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(DecodeWith(Code93Decode, scanline::MakeLine(Extended(bad[i]), {})).status, kNoLabel) << i;
    // Checks modulo 53: the published form's modulo 47 is refused.
    const auto published = ref::Runs(ref::SymbolValues(ref::Form::Mod53Plus1, Plain("CHECK")));
    EXPECT_EQ(DecodeWith(Code93Decode, scanline::MakeLine(published, {})).status, kCheckFailed);
    // The extended characters outside the extended form.
    const auto standard = ref::Encode(ref::Form::Published, Join({Plain("AB"), {ref::kNumeric}, Plain("1")}));
    EXPECT_EQ(DecodeWith(Code93Decode, scanline::MakeLine(standard, {})).status, kNoCharacter);
}

}  // namespace
}  // namespace zel::testing
