// Image access through the real imager driver "IMD1:" in the device host on
// the simulated engine: GetImage returns the scene shown with `simctl
// imager show`, and adcimage saves it as a JPEG.
#include "stream_device_fixture.h"

#include "K7PKWALPH.h"
#include "reader_object.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/module.h"

#include <cstring>
#include <filesystem>

namespace k7p::test {
namespace {

using tvr::drv::test::Bin;
using tvr::drv::test::Bytes;
using tvr::drv::test::PeerProcess;
using tvr::drv::test::RunTool;

HRESULT noClient(IADCLabelBroker**) { return E_FAIL; }

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A scene of four quadrants: dark top left and bottom right, or the other two.
std::vector<std::uint8_t> quadrants(bool darkTopLeft) {
    std::vector<std::uint8_t> px(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) px[y * 640 + x] = ((x < 320) == (y < 240)) == darkTopLeft ? 0 : 255;
    return px;
}

// The mean of each quadrant of a w x h grey picture, a margin kept from
// the edges between them: top left, top right, bottom left, bottom right.
std::vector<int> quadrantMeans(const std::uint8_t* px, int w, int h) {
    std::vector<int> means;
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            long sum = 0, n = 0;
            for (int y = qy * h / 2 + h / 8; y < (qy + 1) * h / 2 - h / 8; ++y)
                for (int x = qx * w / 2 + w / 8; x < (qx + 1) * w / 2 - w / 8; ++x, ++n) sum += px[y * w + x];
            means.push_back(int(sum / n));
        }
    return means;
}

// Dark stays black at any exposure; how bright white comes out follows the
// sensor's exposure control, which may still be settling.
bool quadrantsAre(const std::vector<int>& means, bool darkTopLeft) {
    for (int q = 0; q < 4; ++q) {
        const bool dark = (q == 0 || q == 3) == darkTopLeft;
        if (dark ? means[q] >= 16 : means[q] <= 40) return false;
    }
    return true;
}
void expectQuadrants(const std::vector<int>& means, bool darkTopLeft) {
    ASSERT_EQ(means.size(), 4u);
    EXPECT_TRUE(quadrantsAre(means, darkTopLeft))
        << "quadrant means " << means[0] << " " << means[1] << " " << means[2] << " " << means[3];
}

class ImagerDriverReader : public tvr::drv::test::StreamDevice {
protected:
    ImagerDriverReader() : StreamDevice({"imager", u"Drivers\\Travenor\\IMD", u"IMD1:"}) {}
    std::vector<EvtLogFilterPair> Filter() const override { return {{0x3F6, 0xF}, {0x3E8, 0xF}}; }
    bool Kept(const std::string& text) const override { return text.rfind("SM ", 0) == 0; }

    void show(const std::vector<std::uint8_t>& px) {
        const std::string path = (tvr::sim::simDir() / ("scene" + std::to_string(scenes_++) + ".pgm")).string();
        std::ofstream out(path, std::ios::binary);
        out << "P5\n640 480\n255\n";
        out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
        out.close();
        ASSERT_EQ(RunTool("simctl", {"imager", "show", path}), 0);
    }
    // One full-size image through the reader object.
    Bytes image(IK7PImager* reader) {
        Bytes record(640 * 480 + 32, 0);
        record[0] = 32;
        const std::uint32_t capacity = 640 * 480;
        std::memcpy(record.data() + 24, &capacity, 4);
        EXPECT_EQ(reader->GetImage(4, 8, record.data(), 5000), S_OK);
        return record;
    }
    // Images until one shows the quadrants (frames taken while the scene
    // changed, or queued before, show the one before), at most 100.
    Bytes imageShowing(IK7PImager* reader, bool darkTopLeft) {
        Bytes last;
        for (int i = 0; i < 100; ++i) {
            last = image(reader);
            if (quadrantsAre(quadrantMeans(last.data() + 28, 640, 480), darkTopLeft)) break;
        }
        return last;
    }
    int scenes_ = 0;
};

TEST_F(ImagerDriverReader, GetImageReturnsTheSceneAndAdcimageSavesIt) {
    show(quadrants(true));
    Activate();
    auto* outer = new ReaderOuter(nullptr, noClient);
    IK7PImager* reader = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&reader)), S_OK);
    ASSERT_EQ(reader->OpenImager(0), S_OK);
    ASSERT_TRUE(WaitLogged("SM Exit: IDLE", 10000)) << LogTail();
    ASSERT_EQ(reader->ImagerControl2C(), S_OK);
    {
        SCOPED_TRACE("first scene");
        const Bytes first = imageShowing(reader, true);
        EXPECT_EQ(get32(first.data() + 4), 640u);
        EXPECT_EQ(get32(first.data() + 8), 480u);
        expectQuadrants(quadrantMeans(first.data() + 28, 640, 480), true);
    }
    {
        SCOPED_TRACE("second scene");
        show(quadrants(false));
        const Bytes second = imageShowing(reader, false);
        expectQuadrants(quadrantMeans(second.data() + 28, 640, 480), false);
    }
    EXPECT_EQ(reader->ImagerControl30(), S_OK);

    // While this object holds access adcimage is refused.
    HMODULE m = LoadLibraryW(u"K7PKWALPH.dll");
    ASSERT_NE(m, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(m);
    {
        PeerProcess refused(Bin("adcimage"), {"\\refused.jpg"});
        EXPECT_EQ(refused.wait(30000), 1);
    }
    EXPECT_EQ(reader->CloseImager(), S_OK);
    reader->Release();
    outer->Release();

    PeerProcess tool(Bin("adcimage"), {"--size", "half", "\\seen.jpg"});
    EXPECT_EQ(tool.line(30000), "image 320 240");
    EXPECT_EQ(tool.line(30000), "saved \\seen.jpg");
    EXPECT_EQ(tool.wait(30000), 0);
    EXPECT_FALSE(std::filesystem::exists(tvr::plat::toHostPath(u"\\refused.jpg")));
    const auto jpeg = tvr::plat::toHostPath(u"\\seen.jpg");
    ASSERT_TRUE(std::filesystem::exists(jpeg));
    const std::string pgm = (tvr::sim::simDir() / "seen.pgm").string();
    ASSERT_EQ(std::system(("djpeg -pnm -outfile " + pgm + " " + jpeg.string()).c_str()), 0);
    std::ifstream in(pgm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    ASSERT_EQ(magic, "P5");
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    std::vector<std::uint8_t> px(320 * 240);
    in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
    SCOPED_TRACE("adcimage");
    expectQuadrants(quadrantMeans(px.data(), 320, 240), false);
}

// The switch's decoder routes as the driver's routing reports them: the
// imager kit (engine 2) decodes Code 128 while access is held with the flag.
TEST_F(ImagerDriverReader, TheCode128SwitchRoutesCode128ToTheImagerKitWhileOpen) {
    HANDLE query = Open();
    ASSERT_TRUE(WaitLogged("SM Exit: IDLE", 10000)) << LogTail();
    auto route = [&] {
        Bytes reply(3);
        const Io r = Control(query, tvr::hdi::TVR_HDI_GET_DECODER_ROUTE, {0x43}, reply);
        EXPECT_TRUE(r.ok) << r.error;
        return reply;
    };
    EXPECT_EQ(route(), (Bytes{0x43, 0, 1}));
    auto* outer = new ReaderOuter(nullptr, noClient);
    IK7PImager* reader = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IK7PImager, reinterpret_cast<void**>(&reader)), S_OK);
    ASSERT_EQ(reader->OpenImager(1), S_OK);
    EXPECT_EQ(route(), (Bytes{0x43, 2, 1}));
    ASSERT_EQ(reader->CloseImager(), S_OK);
    EXPECT_EQ(route(), (Bytes{0x43, 0, 1}));
    reader->Release();
    outer->Release();
}

}  // namespace
}  // namespace k7p::test
