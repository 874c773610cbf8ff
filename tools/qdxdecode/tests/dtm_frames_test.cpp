// Data Matrix frames of make-frame (dmtxwrite and zint symbols, turned,
// inverted) through qdxdecode with its default settings: the label's
// corners within 2 pixels of make-frame's --corners and of ZXingReader's
// Position.
#include "frame_corners.h"

#include "tvr/platform/testing/outside_peers.h"

#include <string>
#include <vector>

namespace {

class DtmFrames : public MakeFrameTest {
protected:
    DtmFrames() : MakeFrameTest("dtm-frames-") {}
    void SetUp() override {
        TVR_REQUIRE_PROGRAMS("dmtxwrite", "zint", "python3", "ImageMagick", "ZXingReader");
        MakeFrameTest::SetUp();
    }
};

TEST_F(DtmFrames, CornersLieBesideMakeFramesAndZxingReaders) {
    struct Case {
        const char* args;
        const char* data;
        bool zxingReads;  // ZXingReader reads no light symbol on dark ground
    };
    const Case cases[] = {
        {"-b dmtx --zint-option=-s --zint-option=16x16 --module 4", "DMTX16", true},
        {"-b dmtx --zint-option=-s --zint-option=32x32 --module 3 --angle 33", "DMTX32", true},
        {"-b dmtx --zint-option=-s --zint-option=24x24 --module 5 --angle 200", "DMTX24", true},
        {"-b dmtx --zint-option=-s --zint-option=10x10 --module 5 --angle 90", "TEN", true},
        {"-b datamatrix --zint-option=--square --module 4 --angle 160", "ZINT SQUARE", true},
        {"-b dmtx --zint-option=-s --zint-option=18x18 --module 5 --angle 300 --invert", "INVERTED", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string name = "f" + std::to_string(n++) + ".png";
        const std::vector<Point> drawn = Frame(std::string(c.args) + " --data '" + c.data + "'", name);
        ASSERT_EQ(drawn.size(), 4u);
        const std::string json = RunTool("--json " + File(name)).out;
        EXPECT_NE(json.find(std::string("\"data\":\"") + c.data + "\""), std::string::npos) << json;
        // The label's corners: top-left, top-right, bottom-left, bottom-right.
        const std::vector<Point> ours = PointsAfter(json, "\"geometry\":[");
        ASSERT_EQ(ours.size(), 4u) << json;
        const ToolRun zxingRun = RunCommand("ZXingReader -format DataMatrix " + File(name) + " 2>/dev/null");
        const std::vector<Point> zxing = PointsAfter(zxingRun.out, "Position:");
        if (c.zxingReads) {
            ASSERT_EQ(zxing.size(), 4u) << zxingRun.out;
        }
        ExpectCornersBeside(ours, drawn, zxing);
    }
}

}  // namespace

namespace {

// Frames of the Data Matrix corpus (tools/compare-readers, seed 1) that
// only the edge outline reads: the outlines laid from the finder's legs
// lose their rows or their counts, and the edge outline, fitted on the
// four outer edges, reads them with its own timing runs, with specks of
// noise or eroded modules taken out of the runs, or with the runs of its
// map where blur breaks them. The label's corners lie within 3 pixels of
// make-frame's (noise and blur move the binarised edges by a pixel or two).
TEST_F(DtmFrames, RoughFramesReadThroughTheEdgeOutline) {
    struct Case {
        const char* args;
        const char* shows;
    };
    const Case cases[] = {
        {"-b datamatrix --zint-option=--square --zint-option=--quietzones --zint-option=--vers=8 --module 6 --noise 8 "
         "--angle 7 --offset=0,-19 --light 0.35 --light-angle 47 --seed 2 --perspective=-6,-7,5,-1,4,-7,-1,3",
         "a speck splits a run of the right timing line"},
        {"-b dmtx --zint-option=-s --zint-option=20x20 --module 6 --blur 0.6 --contrast 0.4 --angle 91 --offset=17,15 "
         "--light 0.35 --light-angle 99 --seed 118 --perspective=10,-1,10,1,10,-1,-2,2",
         "dark timing modules eroded to a fifth of a module are no specks"},
        {"-b dmtx --zint-option=-s --zint-option=26x26 --module 4 --blur 1.5 --angle 280 --offset=11,2 --seed 197 "
         "--perspective=4,2,4,2,-1,0,-4,-3",
         "blur breaks the timing lines' runs: the map's runs"},
        {"-b dmtx --zint-option=-s --zint-option=104x104 --module 3 --noise 8 --angle 294 --offset=13,12 --seed 95 "
         "--width 1280 --height 960 --perspective=-6,7,-28,-2,-29,13,-31,-29",
         "104 x 104 at 3 pixels a module in perspective"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        const std::string name = "rough" + std::to_string(n++) + ".png";
        const std::vector<Point> drawn = Frame(std::string(c.args) + " --data 123456", name);
        ASSERT_EQ(drawn.size(), 4u);
        const std::string json = RunTool("--json " + File(name)).out;
        EXPECT_NE(json.find("\"data\":\"123456\""), std::string::npos) << json;
        const std::vector<Point> ours = PointsAfter(json, "\"geometry\":[");
        ASSERT_EQ(ours.size(), 4u) << json;
        const int asDrawn[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(ours[k].x, drawn[asDrawn[k]].x, 3.0) << "corner " << k;
            EXPECT_NEAR(ours[k].y, drawn[asDrawn[k]].y, 3.0) << "corner " << k;
        }
    }
}

// The same symbol moved by a pixel, or by a part of one, reads wherever
// it lies. The edge list lays the finder's legs on a grid of four
// binarised points, up to a step outside the finder; turned 7 degrees and
// moved by an odd number of pixels down, both legs lay outside it, the
// lines from their midpoints did not start on it within four samples, and
// the only candidate was refused (every odd shift was lost).
TEST_F(DtmFrames, AMovedSymbolReadsAtEveryShift) {
    const char* const shifts[] = {"--offset=0,-1", "--offset=0,0", "--offset=0,1", "--offset=0,3",
                                  "--perspective=0,0.5,0,0.5,0,0.5,0,0.5"};
    int n = 0;
    for (const char* shift : shifts) {
        SCOPED_TRACE(shift);
        const std::string name = "shift" + std::to_string(n++) + ".png";
        Frame(std::string("-b datamatrix --zint-option=--square --module 3 --angle 7 --seed 1 --data 'TVR DATA "
                          "MATRIX 2D' ") + shift,
              name);
        EXPECT_EQ(RunTool(File(name)).out, "]d1\tTVR DATA MATRIX 2D\n");
    }
}

}  // namespace
