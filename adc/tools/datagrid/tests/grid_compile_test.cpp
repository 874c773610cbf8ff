// CompileGrids: failing grids, "<FILE>" texts and the debug output.
#include "grid_fixture.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"

namespace datagrid::test {
namespace {

// Compiles grid texts through the COM object and judges the outcome by the labels it then lets
// through. A test passes CompileGrids a literal text, or "<FILE>" with a path once writeFile has
// put the bytes there; accept then sends one label through run and textOf. One object serves a
// whole test, so a later CompileGrids call meets the grids an earlier one left.
class GridCompile : public GridFixture {
protected:
    // Returns void because ASSERT_ macros need that; a failed one leaves only this helper, not the
    // calling test.
    static void writeFile(const char16_t* path, const std::string& bytes) {
        HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(bytes.empty() || WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        CloseHandle(f);
    }
    std::string accept(const std::string& text, const std::string& id = "") {
        const Result r = run(makePacket({id, text}));
        return r.status == S_OK ? textOf(r.packet) : "rejected";
    }
};

// "(b" has an unclosed group, so the walk ends at the second of three grids.
TEST_F(GridCompile, AFailingGridStopsTheWalkAndKeepsTheGridsBeforeIt) {
    EXPECT_EQ(grids_->CompileGrids(u"^a=>A;(b;^c=>C"), E_FAIL);
    EXPECT_EQ(accept("a"), "A");
    EXPECT_EQ(accept("c"), "rejected") << "grids after the failing one are not compiled";
    // A new text replaces every grid.
    EXPECT_EQ(grids_->CompileGrids(u"^c=>C"), S_OK);
    EXPECT_EQ(accept("a"), "rejected");
    EXPECT_EQ(accept("c"), "C");
    EXPECT_EQ(grids_->CompileGrids(nullptr), E_POINTER);
}

TEST_F(GridCompile, HugeAndMalformedGridTextsFailCleanly) {
    const std::u16string huge = u"(" + std::u16string(100000, u'a') + u")=>\\1";
    const std::u16string cases[] = {huge, u"\\", u"=>", u"<]C0>", u"<]C0>(", u"[[:bad:]]", u"a\\", u"\\\\;\\;\\"};
    for (const auto& text : cases) {
        const HRESULT hr = grids_->CompileGrids(text.c_str());
        // Either status will do here; the point is that the call returns and the object can still
        // take a label.
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << tvr::str::toUtf8(text.substr(0, 20));
        const Result r = run(makePacket({"]C0", "abc"}));
        EXPECT_TRUE(r.status == S_OK || r.status == E_FAIL);
    }
    // The loop lets the huge text pass with either status; this pins it to E_FAIL.
    EXPECT_EQ(grids_->CompileGrids(huge.c_str()), E_FAIL);
}

TEST_F(GridCompile, AGridFileIsReadWithItsLineEndsAfterSeparatorsSkipped) {
    writeFile(u"\\grids.txt", "<]C0>^[0-9]+$=>C:&;\r\n^X=>x;\n^Y\xe9");
    ASSERT_EQ(grids_->CompileGrids(u"<FILE>\\grids.txt"), S_OK);
    EXPECT_EQ(accept("123", "]C0"), "C:123");
    EXPECT_EQ(accept("Xa"), "x") << "no CR LF left at the start of the second pattern";
    EXPECT_EQ(accept("Y\xe9"), "Y\xe9") << "the file is Windows-1252";
    EXPECT_EQ(accept("Z"), "rejected");

    // A line end that does not follow a separator belongs to the pattern.
    writeFile(u"\\grids2.txt", "^a\n=>b");
    // The name is in capitals although the file was written in lower case, so the lookup must
    // ignore case.
    ASSERT_EQ(grids_->CompileGrids(u"<FILE>\\GRIDS2.TXT"), S_OK);
    EXPECT_EQ(accept("a"), "rejected");
    EXPECT_EQ(accept("a\n"), "b");
}

TEST_F(GridCompile, UnusableGridFilesFailAndLeaveNoGrids) {
    writeFile(u"\\empty.txt", "");
    // The explicit length 4 keeps the NUL in the string; without it the file would hold just "^a".
    writeFile(u"\\binary.bin", std::string("^a\0b", 4));
    writeFile(u"\\huge.txt", std::string(64 * 1024 + 1, 'a'));
    const char16_t* texts[] = {u"<FILE>",          u"<FILE>\\missing.txt", u"<FILE>\\empty.txt",
                               u"<FILE>\\binary.bin", u"<FILE>\\huge.txt",    u"<FILE>COM1:",
                               u"<FILE>\\"};
    const std::vector<BYTE> in = makePacket({"", "label"});
    for (const char16_t* text : texts) {
        SCOPED_TRACE(tvr::str::toUtf8(text));
        // "^zzz" would refuse "label", so a label that passes afterwards proves that the failed
        // call dropped this grid too.
        ASSERT_EQ(grids_->CompileGrids(u"^zzz"), S_OK);
        EXPECT_EQ(grids_->CompileGrids(text), E_FAIL);
        const Result r = run(in);
        ASSERT_EQ(r.status, S_OK) << "no grids are left: the label passes";
        EXPECT_EQ(r.packet, in);
    }
}

TEST_F(GridCompile, EachGridWritesItsCompileLinesToTheDebugOutput) {
    tvr::plat::DebugCapture capture;
    ASSERT_EQ(grids_->CompileGrids(u"<]C0>[0-9]+=>&"), S_OK);
    const std::string text = tvr::str::toUtf8(capture.text());
    // The DD line carries the whole grid, the DI line the grid without its tag.
    EXPECT_NE(text.find("Grid DD Compile: <]C0>[0-9]+=>&\n\rStatus = 0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Grid DI Compile: [0-9]+=>&\n\rStatus = 0\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace datagrid::test
