// PDF417 of 4 to 12 columns and of 3, 4, 5 and 9 rows, tilted -20 to 20
// degrees in 640 x 480 frames with modules as wide as the frame allows:
// prints which are read within 8 frames (by which route, after how many
// lines) and checks that none is misread and that every one is read.
//
// TVR_LONG_TESTS unset or "bounded": every third column count from 4 and
// four of the angles; any other value sweeps all of them.
#include "decoder_fixture.h"
#include "frame_render.h"
#include "stacked_frames.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_search.h"
#include "image/region_stage.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using render::Frame;
using render::FrameOptions;

bool LongRun() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v != nullptr && *v != 0 && std::string(v) != "bounded";
}

int ZintRows(int columns, const std::string& data) {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = BARCODE_PDF417;
    s->input_mode = DATA_MODE;
    s->option_2 = columns;
    const int error = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
    const int rows = error >= ZINT_ERROR ? 0 : s->rows;
    ZBarcode_Delete(s);
    return rows;
}

// The longest start of `text` that zint sets in at most `rows` rows of
// `columns` columns.
std::string DataOfRows(const std::string& text, int columns, int rows) {
    std::string data;
    for (std::size_t n = 4; n <= text.size(); ++n) {
        if (ZintRows(columns, text.substr(0, n)) > rows) break;
        data = text.substr(0, n);
    }
    return data;
}

const char* RouteName(StackedRoute r) {
    switch (r) {
        case StackedRoute::kParallelLines: return "parallel";
        case StackedRoute::kPdfShift: return "shift";
        case StackedRoute::kTiltSearch: return "tilt";
        case StackedRoute::kEdgeToEdge: return "edge-to-edge";
        default: return "-";
    }
}

struct SweepCount {
    int cases = 0, read = 0, misread = 0;
};

class StackedSweepTest : public DecoderTest {
protected:
    static void Fresh() { FreshStackedDecoder(); }
    void TearDown() override { ImageHooks() = {}; }

    static SweepCount Sweep(int rows) {
        const std::string text =
            "FLAT WIDE SYMBOL 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 9876543210 THE END "
            "OF IT ALL, MORE TEXT TO FILL THE TALLER SYMBOLS OF MANY COLUMNS: 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        const bool full = LongRun();
        std::vector<double> angles = {0.0, 3.0, 7.0, 10.0, 15.0, 20.0, -7.0, -12.0, -20.0};
        if (!full) angles = {3.0, 10.0, 15.0, -12.0};
        SweepCount count;
        std::printf("%d rows: columns, angle, read (frame, route, lines of the last frame)\n", rows);
        for (int columns = 4; columns <= 12; columns += full ? 1 : 3) {
            const std::string data = DataOfRows(text, columns, rows);
            EXPECT_EQ(ZintRows(columns, data), rows) << columns << " columns";
            for (const double angle : angles) {
                const Frame f = TiltedPdf417Frame(data, columns, angle);
                EXPECT_FALSE(f.pixels.empty()) << columns;
                if (f.pixels.empty()) continue;
                Fresh();
                int used = 0;
                bool wrong = false;
                StackedRoute route = StackedRoute::kNone;
                for (int i = 1; i <= 8 && used == 0 && !wrong; ++i) {
                    ClearStackedRoute();
                    const Decoded d = DecodeGreyFrame(f.pixels.data(), f.width, f.height);
                    if (d.nLabels == 0) continue;
                    if (d.data.find(data) == std::string::npos) {
                        wrong = true;
                    } else {
                        used = i;
                        route = LastStackedRoute();
                    }
                }
                ++count.cases;
                if (used != 0) ++count.read;
                if (wrong) ++count.misread;
                EXPECT_FALSE(wrong) << rows << " rows, " << columns << " columns at " << angle << " degrees";
                std::printf("  %2d %6.1f  %s", columns, angle, wrong ? "MISREAD" : used ? "read" : "----");
                if (used != 0) std::printf(" (%d, %s, %d)", used, RouteName(route), ImageLineCount);
                std::printf("\n");
            }
        }
        std::printf("%d rows: %d of %d read\n", rows, count.read, count.cases);
        return count;
    }
};

TEST_F(StackedSweepTest, Pdf417OfNineRowsIsAlwaysRead) {
    const SweepCount c = Sweep(9);
    EXPECT_EQ(c.read, c.cases);
}

// Flat symbols too: a region that holds only a part of one, with neither
// end pattern, is searched along its band of bars over the caller's image.
TEST_F(StackedSweepTest, FlatPdf417OfFiveRows) {
    const SweepCount c = Sweep(5);
    EXPECT_EQ(c.read, c.cases);
}

TEST_F(StackedSweepTest, FlatPdf417OfFourRows) {
    const SweepCount c = Sweep(4);
    EXPECT_EQ(c.read, c.cases);
}

TEST_F(StackedSweepTest, FlatPdf417OfThreeRows) {
    const SweepCount c = Sweep(3);
    EXPECT_EQ(c.read, c.cases);
}

}  // namespace
}  // namespace qdx::testing
