// LDD1: through the real device host on the simulated laser engine: labels
// read by hdiread in another process after a scan-button press, with the
// main and the compact decoder, wand emulation, the tethered trigger, and
// the scan state machine's trace.
#include "laser_device_fixture.h"

namespace tvr::laser::test {
namespace {

using namespace tvr::hdi;

struct Read {
    const char* name;
    int zint;
    const char* data;
    std::optional<std::uint32_t> selection;
    const char* kwal;  // written through hdiread before the press, or null
    unsigned engine;
};

TEST_F(LaserDevice, APressGivesTheLabelToHdireadWithTheSelectedEngine) {
    // The last case reads with the main decoder again after enables with
    // Selection 3: they leave the main decoder's stored settings alone.
    const Read reads[] = {
        {"Code 39, main decoder", BARCODE_CODE39, "TVR39", std::nullopt, nullptr, 0},
        {"EAN-13, main decoder", BARCODE_EANX, "590123412345", std::nullopt, nullptr, 0},
        {"Code 128, main decoder", BARCODE_CODE128, "TVR-128 LASER", std::nullopt, nullptr, 0},
        {"Code 128 of seven characters, main decoder", BARCODE_CODE128, "TVR-128", std::nullopt, nullptr, 0},
        {"Code 39, compact decoder", BARCODE_CODE39, "TVR39", 3, nullptr, 1},
        {"EAN-13, compact decoder", BARCODE_EANX, "590123412345", 3, nullptr, 1},
        {"Code 128, compact decoder switched on", BARCODE_CODE128, "TVR-128 LASER", 3, "434001", 1},
        {"Code 128, main decoder after the compact decoder", BARCODE_CODE128, "TVR-128 LASER", std::nullopt,
         nullptr, 0},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        SetSelection(r.selection);
        std::string text;
        Show(r.zint, r.data, &text);
        if (r.zint == BARCODE_CODE39) text = text.substr(1, text.size() - 2);  // zint shows the start and stop
        std::vector<std::string> args = {"LDD1:", "--enable", "1,10"};
        if (r.kwal) args.insert(args.end(), {"--kwal-write", r.kwal});
        args.insert(args.end(), {"--count", "1", "--timeout", "20000"});
        PeerProcess reader(Bin("hdiread"), args);
        ASSERT_TRUE(reader.started());
        EXPECT_EQ(reader.line(15000), "enable 0x0");
        if (r.kwal) {
            EXPECT_EQ(reader.line(5000).rfind("SetConfig ok", 0), 0u);
        }
        ASSERT_EQ(RunTool("simctl", {"press", "left"}), 0);
        const std::string line = reader.line(15000);
        EXPECT_NE(line.find("\"" + text + "\""), std::string::npos) << line << " want " << text;
        if (line.empty()) {
            const auto t = LogTexts();
            for (std::size_t i = t.size() > 20 ? t.size() - 20 : 0; i < t.size(); ++i)
                std::fprintf(stderr, "  %s\n", t[i].c_str());
        }
        EXPECT_NE(line.find("engine " + std::to_string(r.engine) + " "), std::string::npos) << line;
        // hdiread ends once it has its label; the bound is for one that
        // never ends, wide enough for a sanitizer build's exit on a loaded
        // two-core machine.
        EXPECT_EQ(reader.wait(60000), 0);
        ASSERT_EQ(RunTool("simctl", {"release", "left"}), 0);
        if (r.selection) {
            ASSERT_EQ(RunTool("regtool", {"delete", "HKEY_LOCAL_MACHINE\\Software\\Travenor\\Decodes", "Selection"}),
                      0);
        }
        ClearLog();
    }
    EXPECT_NE(BeepJournal().find("GoodReadBeep"), std::string::npos);
}

}  // namespace
}  // namespace tvr::laser::test
