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
