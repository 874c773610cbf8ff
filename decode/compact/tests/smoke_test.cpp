/*
 * Draws zint symbols of Code 39, Code 128, EAN, UPC-E and UPC-A as scan lines, forward and
 * reversed, and expects the driver to return each one's decoder number and text under a single set
 * of settings.
 */
#include "zel_fixture.h"
#include <zint.h>
namespace zel::testing {
namespace {
TEST_F(ZelTest, Smoke) {
    Configure({0x43, 0x40, 1});
    for (bool rev : {false, true}) {
        scanline::LineOptions o; o.reversed = rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODE39, "ABC-123"), o)), Label(1, "ABC-123")) << rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODE128, "Hello 128"), o)), Label(7, "Hello 128")) << rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457"), o)), Label(6, "5901234123457")) << rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_EANX, "9638507"), o)), Label(6, "96385074")) << rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_UPCE, "0123456"), o)), Label(6, "01234565")) << rev;
        // Eleven digits go in, and the label has thirteen: the check digit 2 at the end and a 0 in
        // front.
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_UPCA, "03600029145"), o)), Label(6, "0036000291452")) << rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457+12"), o)), Label(6, "590123412345712")) << rev;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457+12345"), o)), Label(6, "590123412345712345")) << rev;
    }
}
}
}
