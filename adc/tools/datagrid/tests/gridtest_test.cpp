// gridtest, run as a person runs it, on the servers this root registered.
#include "grid_fixture.h"

#include <array>
#include <cstdio>

namespace datagrid::test {
namespace {

using GridTestTool = GridFixture;

// Runs the gridtest program through a shell and compares its exit code and output with the
// expected lines. Standard error is merged into the output, and an exit code of -1 means that the
// program did not end normally.
std::pair<int, std::string> runTool(const std::string& args) {
    FILE* pipe = popen((std::string(GRIDTEST_PATH) + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    for (std::size_t n; pipe && (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(GridTestTool, PrintsAcceptOrRejectPerLabel) {
    // The identifier given with -a holds for the labels after it, so "0123" passes under ]C0 and
    // is refused under ]E0.
    const auto [code, out] =
        runTool("'<]C0>([0-9]+)=>GS1 \\1;^X(.*)=>\\1!' -a ']C0' 0123 abc -a ']E0' 0123 -a '' Xyz -w 'X\xc3\xa9'");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out,
              "compiled\naccept GS1 0123\nreject 0x80004005\nreject 0x80004005\naccept yz!\naccept \xc3\xa9!\n");
    const auto [failed, text] = runTool("'(a' a");
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(text, "compile failed 0x80004005\nreject 0x80004005\n");
    EXPECT_EQ(runTool("").first, 64);
}

}  // namespace
}  // namespace datagrid::test
