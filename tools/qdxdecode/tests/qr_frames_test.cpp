// QR Code frames of make-frame (zint and qrencode) through qdxdecode: read
// only with QR switched on by a KWAL write, corners within 2 pixels of
// make-frame's --corners and of ZXingReader's Position, and symbols whose
// alignment pattern ImageMagick painted over still read; beside a Data
// Matrix in one frame the Data Matrix is the one read.
#include "frame_corners.h"

#include "tvr/platform/testing/outside_peers.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

class QrFrames : public MakeFrameTest {
protected:
    QrFrames() : MakeFrameTest("qr-frames-") {}
    void SetUp() override {
        TVR_REQUIRE_PROGRAMS("zint", "qrencode", "python3", "ImageMagick", "ZXingReader");
        MakeFrameTest::SetUp();
    }
};

TEST_F(QrFrames, ReadOnlyWithQrSwitchedOnAndCornersBesideTheirPeers) {
    struct Case {
        const char* args;
        const char* data;
    };
    const Case cases[] = {
        {"-b qr --module 4", "TVR QR 42"},
        {"-b qr --zint-option=--mask=5 --module 4 --angle 30 --perspective=10,-5,0,8,-6,4,3,-7", "TVR QR 42"},
        {"-b qr --zint-option=--vers=7 --module 3 --angle 117", "TVR QR VERSION 7"},
        {"-b qrencode --qrencode-option=-v3 --qrencode-option=-lH --module 5 --angle 200", "TVR QR 42"},
        {"-b qrencode --qrencode-option=-v14 --qrencode-option=-lQ --module 3 --angle 9", "TVR QR 42"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string name = "f" + std::to_string(n++) + ".png";
        const std::vector<Point> drawn = Frame(std::string(c.args) + " --data '" + c.data + "'", name);
        ASSERT_EQ(drawn.size(), 4u);
        EXPECT_EQ(RunTool(File(name)).out, "no label\n") << "QR Code is off by default";
        const std::string json = RunTool("--kwal-write 554001 --json " + File(name)).out;
        EXPECT_NE(json.find(std::string("\"data\":\"") + c.data + "\""), std::string::npos) << json;
        const ToolRun zxing = RunCommand("ZXingReader -format QRCode " + File(name) + " 2>/dev/null");
        ExpectCornersBeside(PointsAfter(json, "\"geometry\":["), drawn, PointsAfter(zxing.out, "Position:"));
    }
}

TEST_F(QrFrames, AnAlignmentPatternPaintedOverStillReads) {
    struct Case {
        int version, row, column;
        double module;
    };
    for (const Case c : {Case{2, 18, 18, 5}, Case{7, 22, 22, 4}, Case{14, 46, 46, 3}}) {
        const std::string data = "PAINTED " + std::to_string(c.version);
        SCOPED_TRACE(data);
        const std::string name = "v" + std::to_string(c.version) + ".png";
        std::ostringstream args;
        args << "-b qrencode --qrencode-option=-v" << c.version << " --module " << c.module << " --angle 8 --data '"
             << data << "'";
        const std::vector<Point> q = Frame(args.str(), name);
        ASSERT_EQ(q.size(), 4u);
        // The pattern's 5 x 5 modules (rows and columns row - 2 .. row + 2,
        // with a sixth of a module round them) by the bilinear map of the
        // unrotated square onto the drawn corners.
        const double n = 17 + 4 * c.version;
        auto at = [&](double r, double col) {
            const double u = col / n, v = r / n;
            return Point{(1 - u) * (1 - v) * q[0].x + u * (1 - v) * q[1].x + u * v * q[2].x + (1 - u) * v * q[3].x,
                         (1 - u) * (1 - v) * q[0].y + u * (1 - v) * q[1].y + u * v * q[2].y + (1 - u) * v * q[3].y};
        };
        std::ostringstream poly;
        const double lo = -2.17, hi = 3.17;
        const Point a = at(c.row + lo, c.column + lo), b = at(c.row + lo, c.column + hi);
        const Point d = at(c.row + hi, c.column + hi), e = at(c.row + hi, c.column + lo);
        poly << "polygon " << a.x << "," << a.y << " " << b.x << "," << b.y << " " << d.x << "," << d.y << " " << e.x
             << "," << e.y;
        const std::string painted = File("painted-" + name);
        const ToolRun draw = RunCommand("convert " + File(name) + " -fill 'gray(235)' -draw '" + poly.str() + "' " +
                                        painted + " 2>&1");
        ASSERT_EQ(draw.exitCode, 0) << draw.out;
        EXPECT_EQ(RunTool("--kwal-write 554001 " + painted).out, "SetupWrite 0 00\n]Q1\t" + data + "\n");
    }
}

// A Data Matrix and a QR Code side by side in one frame, close enough that
// the code region holds both: with QR Code switched on the frame still
// gives the Data Matrix, which the decoders try first; with Data Matrix
// switched off it gives the QR Code.
TEST_F(QrFrames, AFrameWithADataMatrixAndAQrCodeGivesTheDataMatrix) {
    TVR_REQUIRE_PROGRAMS("dmtxwrite");
    int n = 0;
    for (const char* turn : {"--module 4", "--module 4 --angle 20"}) {
        SCOPED_TRACE(turn);
        const std::string dm = "dm" + std::to_string(n) + ".png", qr = "qr" + std::to_string(n) + ".png";
        const std::string both = File("both" + std::to_string(n++) + ".png");
        const std::string dmArgs = "-b dmtx --zint-option=-s --zint-option=18x18 --data 'THE DATA MATRIX' ";
        ASSERT_EQ(Frame(dmArgs + "--offset=-50,0 " + turn, dm).size(), 4u);
        ASSERT_EQ(Frame(std::string("-b qr --data 'THE QR CODE' --offset=50,0 ") + turn, qr).size(), 4u);
        const ToolRun merge =
            RunCommand("convert " + File(dm) + " " + File(qr) + " -compose darken -composite " + both + " 2>&1");
        ASSERT_EQ(merge.exitCode, 0) << merge.out;
        EXPECT_EQ(RunTool("--kwal-write 554001 " + both).out, "SetupWrite 0 00\n]d1\tTHE DATA MATRIX\n");
        EXPECT_EQ(RunTool("--kwal-write 554001 --kwal-write 544000 " + both).out,
                  "SetupWrite 0 00\nSetupWrite 0 00\n]Q1\tTHE QR CODE\n");
    }
}

}  // namespace
