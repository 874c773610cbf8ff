// QR Code read from images: the finder scan and grouping on crafted point
// sets, the orientation of rotated symbols, the timing runs, sampling
// exactness under known transforms and whole symbols decoded.
#include "dtm_peers.h"
#include "qr_image_render.h"

#include "image/geometry.h"
#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_finders.h"
#include "twod/qr_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

ModuleGrid ZintQr(ScratchDir& dir, int version, const std::string& data, const std::string& extra = "") {
    ModuleGrid g;
    const std::string out = RunPeer("zint --dump -b 58 --vers=" + std::to_string(version) + " " + extra + " --input='" +
                                    dir.file("in", data) + "'")
                                .out;
    std::string error;
    EXPECT_TRUE(testbench::ParseQrSymbolText(out, g, error)) << error << out;
    return g;
}

struct SampleCase {
    int version;
    double module;  // points per module
    double angle;   // degrees
    double skew;    // perspective: corner offsets as a share of the side
};

TEST(QrImageSampling, ZintMatricesAreSampledBitForBit) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const SampleCase cases[] = {
        {1, 8, 0, 0},   {1, 7, 90, 0},   {1, 9, 180, 0},  {1, 8, 270, 0},  {1, 8, 21, 0},
        {2, 8, 0, 0},   {3, 7, 33, 0},   {4, 7, 0, 0.04}, {6, 6, 12, 0},   {7, 6, 0, 0},
        {7, 6, 45, 0},  {10, 5, 200, 0}, {13, 5, 0, 0},   {14, 5, 0, 0},   {14, 5, 8, 0.03},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " angle " + std::to_string(c.angle));
        const ModuleGrid g = ZintQr(dir, c.version, "SAMPLING " + std::to_string(c.version));
        ASSERT_EQ(g.rows, 17 + 4 * c.version);
        QrImage image = RenderQr(g, {c.module, c.angle, c.skew});
        image.load();
        ASSERT_TRUE(SampleFromImage()) << "no symbol sampled";
        EXPECT_EQ(QrDecodeState.version, c.version);
        EXPECT_EQ(SampledMismatches(g), 0);
    }
}

}  // namespace
}  // namespace qdx::testing
