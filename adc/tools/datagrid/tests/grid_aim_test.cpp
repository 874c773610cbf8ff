// Tags against the AIM identifiers our decoder gives: symbols made by zint,
// decoded by qdxdecode, their labels run through one grid text whose tags
// tell the symbologies apart.
#include "grid_fixture.h"

#include "tvr/platform/testing/outside_peers.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace datagrid::test {
namespace {

class GridAim : public GridFixture {
protected:
    // The AIM identifier and data of the one label qdxdecode finds in a
    // zint symbol, or empty strings.
    std::pair<std::string, std::string> decodeZint(int symbology, const std::string& data) {
        const std::string png = std::string(root_.path() / "symbol.png");
        const std::string make = "zint -b " + std::to_string(symbology) + " -d '" + data +
                                 "' --scale=2 --quietzones -o " + png + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(make.c_str()), 0);
        FILE* pipe = popen((std::string(QDXDECODE_PATH) + " --json " + png + " 2>/dev/null").c_str(), "r");
        std::string out;
        std::array<char, 4096> buffer{};
        for (std::size_t n; pipe && (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            out.append(buffer.data(), n);
        if (pipe) pclose(pipe);
        return {field(out, "aim"), field(out, "data")};
    }
    static std::string field(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\":\"";
        const auto at = json.find(key);
        if (at == std::string::npos) return {};
        const auto end = json.find('"', at + key.size());
        return json.substr(at + key.size(), end - at - key.size());
    }
};

TEST_F(GridAim, DecodedLabelsAreSelectedByTheirSymbologyTags) {
    TVR_REQUIRE_PROGRAMS("zint");
    // zint's symbology numbers: 8 Code 39, 13 EAN-13, 20 Code 128, 58 QR.
    struct Case {
        int symbology;
        const char* data;
        const char* output;
    };
    const Case cases[] = {
        {8, "CODE39", "code39:CODE39"},
        {13, "400638133393", "ean:4006381333931"},
        {20, "abc128", "code128:abc128"},
        {20, "1234", "code128:1234"},
    };
    ASSERT_EQ(grids_->CompileGrids(u"<]A0>(.*)=>code39:\\1;<]E0>^[0-9]{13}$=>ean:&;<]C0>=>code128:&"), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const auto [aim, data] = decodeZint(c.symbology, c.data);
        ASSERT_FALSE(aim.empty()) << "qdxdecode found no label";
        const Result r = run(makePacket({aim, data}));
        ASSERT_EQ(r.status, S_OK) << aim;
        EXPECT_EQ(textOf(r.packet), c.output);
        // Without its identifier no tagged grid takes the label.
        EXPECT_EQ(run(makePacket({"", data})).status, E_FAIL);
    }
}

}  // namespace
}  // namespace datagrid::test
