// qdxdecode on widths files: labels with their AIM identifiers, and clear
// errors for input it cannot use.
#include "widths_file.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include "tool_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(QdxdecodeTool, DecodesAHandWrittenWidthsFile) {
    // Standard output is compared whole, so a second label or any stray text there fails the test.
    const ToolRun r = RunTool("--widths " + std::string(QDXDECODE_TEST_DATA) + "/abc.widths");
    EXPECT_EQ(r.exitCode, 0);
    // Code 39 without a check character is reported after two identical
    // reads: the two scans of the file give one label.
    EXPECT_EQ(r.out, "]A0\tABC\n");
}

TEST(QdxdecodeTool, JsonCarriesTheLabelRecord) {
    const ToolRun r = RunTool("--json --widths " + std::string(QDXDECODE_TEST_DATA) + "/abc.widths");
    EXPECT_EQ(r.exitCode, 0);
    // The record is matched in two pieces, before and after the geometry values, so the corner
    // numbers are not pinned here. The length of 6 equals the three characters of ]A0 plus the
    // three of ABC.
    EXPECT_NE(r.out.find("{\"line\":5,\"status\":1,\"symbology\":13,\"geometry\":["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"kind\":1,\"length\":6,\"aim\":\"]A0\",\"data\":\"ABC\",\"scale\":64}"), std::string::npos)
        << r.out;
}

TEST(QdxdecodeTool, BadInputIsReported) {
    struct Case {
        const char* content;
        int exitCode;
    };
    // Input without a single scan line ends with 1, and so does a zero, negative, non-numeric or
    // too large width: 70000 lies above the 65534 that the WidthsFile test still accepts. "1 2 3"
    // is well formed but gives no label, which is not an error.
    const Case cases[] = {
        {"", 1},
        {"\n# nothing\n\n", 1},
        {"10 0 3 1\n", 1},
        {"10 -3 1 1\n", 1},
        {"10 x 1\n", 1},
        {"10 nan 1\n", 1},
        {"10 70000 1\n", 1},
        {"1 2 3\n", 0},
    };
    for (const Case& c : cases) {
        TempFile file(c.content);
        const ToolRun r = RunTool("--widths " + file.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << "'" << c.content << "'";
        EXPECT_EQ(r.out, "") << "'" << c.content << "'";
    }
    std::string huge;
    // 70000 widths make one line of 140000 characters. Each number is valid by itself, so it is
    // the size of the line that is refused.
    for (int i = 0; i < 70000; ++i) huge += "3 ";
    TempFile longLine(huge);
    EXPECT_EQ(RunTool("--widths " + longLine.path()).exitCode, 1);
    // Exit code 2 stands for a file that cannot be opened or an unknown option, 1 for contents
    // that cannot be used.
    EXPECT_EQ(RunTool("--widths /nonexistent/file").exitCode, 2);
    EXPECT_EQ(RunTool("--bogus").exitCode, 2);
}

// Output and messages with stderr, the run bounded by `timeout`.
ToolRun RunToolWithErrors(const std::string& args) {
    // The shell sees args as they stand, so callers must quote names with special characters. When
    // the time runs out, timeout itself exits with 124, which tells a hung tool from one that
    // reported an error.
    return RunCommand("timeout 30 " + std::string(QDXDECODE_PATH) + " " + args + " 2>&1");
}

TEST(QdxdecodeTool, EndlessLinesStopWithAClearError) {
    for (const char* mode : {"--widths", "--raw"}) {
        SCOPED_TRACE(mode);
        const ToolRun r = RunToolWithErrors(std::string(mode) + " /dev/zero");
        EXPECT_EQ(r.exitCode, 1);  // not 124: it stopped by itself
        EXPECT_NE(r.out.find("/dev/zero:1: line longer than"), std::string::npos) << r.out;
    }
}


TEST(QdxdecodeTool, NamesAndTokensAreEscapedAsLabelsAre) {
    // The four characters \x1B and the ESC byte no longer print the same.
    EXPECT_EQ(qdxdecode::EscapeText("\\x1B"), "\\x5Cx1B");
    EXPECT_EQ(qdxdecode::EscapeText("\x1B"), "\\x1B");
    // Only the control characters change: ESC becomes \x1B and the newline \x0A, while the
    // printable [2J between them stays as it is.
    EXPECT_EQ(qdxdecode::EscapeText("a\x1B[2Jb\n"), "a\\x1B[2Jb\\x0A");

    qdxdecode::ScanLine line;
    std::string error;
    // ESC [2J clears a terminal's screen. The message quotes the refused token, so the token has
    // to be escaped before it goes into the error text.
    EXPECT_FALSE(qdxdecode::ParseScanLine("10 3\x1B[2J 1", 1, line, error));
    EXPECT_EQ(error.find('\x1B'), std::string::npos) << error;
    EXPECT_NE(error.find("3\\x1B[2J"), std::string::npos) << error;

    TempFile bad("10 3\x1B]0;title\x07 1\n");
    // The same rule through the whole tool: ESC ]0; up to the BEL byte would set a terminal's
    // title, and both control bytes must reach stderr as text.
    ToolRun r = RunToolWithErrors("--widths " + bad.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3\\x1B]0;title\\x07"), std::string::npos) << r.out;

    // Frame file names, in messages and before labels.
    r = RunToolWithErrors("'/nonexistent/a\x1B[2Jb' '/nonexistent/back\\slash'");
    // Both names are reported, so a frame that cannot be opened does not end the run. The exit
    // code is 1 here, not the 2 of a missing widths file.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\x1B[2Jb: cannot open"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("back\\x5Cslash: cannot open"), std::string::npos) << r.out;
}

// KWAL commands before the scan lines: a write that turns Code 39 off
// stops its labels in the same run; with a key the settings persist into
// the next run.
class QdxdecodeKwal : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    const std::string abc = std::string(QDXDECODE_TEST_DATA) + "/abc.widths";
    // The fixture is destroyed after TearDown, so the device root still exists while the platform
    // server is being stopped.
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(QdxdecodeKwal, WriteAppliesInTheSameRun) {
    // The text is the setting 4240 followed by its new value, here 00 for off.
    const ToolRun off = RunTool("--kwal-write 424000 --widths " + abc);
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_EQ(off.out, "SetupWrite 0 00\n");
    const ToolRun refused = RunTool("--kwal-write 424002 --widths " + abc);
    EXPECT_EQ(refused.exitCode, 0);
    // The value 02 is refused in the reply alone: the exit code stays 0 and decoding goes on. The
    // label also shows that the 00 of the first run, made without a key, did not carry over.
    EXPECT_EQ(refused.out, "SetupWrite 0 834240\n]A0\tABC\n");
}

TEST_F(QdxdecodeKwal, SettingsPersistUnderTheKey) {
    const std::string key = "--key 'Drivers\\BuiltIn\\LaserDrv\\ID1Config' ";
    // Commands run in the order given: the read still sees 01 because it stands before the write
    // of 00, and the replies follow the same order.
    ToolRun r = RunTool(key + "--kwal-read 4240 --kwal-write 424000 --kwal-status 30C0");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "SetupRead 0 424001\nSetupWrite 0 00\n"
              "StatusRead 0 30C000135144584465636F6465434520312E302E342E32\n");
    // A new run under the same key reads back the 00, and no label follows because Code 39 is
    // still off.
    r = RunTool(key + "--kwal-read 4240 --widths " + abc);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "SetupRead 0 424000\n");
    // Decoding shows AIM identifiers without changing the kept message format.
    r = RunTool(key + "--kwal-write 424001 --widths " + abc);
    EXPECT_EQ(r.out, "SetupWrite 0 00\n]A0\tABC\n");
    r = RunTool(key + "--kwal-read 6040");
    EXPECT_EQ(r.out, "SetupRead 0 604000\n");
    // Without the key the factory settings apply.
    EXPECT_EQ(RunTool("--kwal-write 4240").out, "SetupWrite 1 00\n");
    // A write without a value byte gives status 1 and fails the run, unlike the refused value 02
    // above, which leaves both at 0.
    EXPECT_EQ(RunTool("--kwal-write 4240").exitCode, 1);
}

TEST_F(QdxdecodeKwal, BadCommandTextIsRefused) {
    for (const char* args : {"--kwal-read 4", "--kwal-read 4x40", "--kwal-write ''", "--kwal-status", "--key ''"}) {
        const ToolRun r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST(WidthsFile, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::uint16_t> widths;
        unsigned scale;
    };
    // Widths are stored as the number times a scale shared by the whole line, 64 where it fits:
    // 1.25 gives 80. 2000 * 64 = 128000 does not fit 16 bits, so that line uses 32 and stores
    // 64000 and 32000. 65534 fits only at scale 1, and 65535 is refused. Blank and comment lines
    // parse, with no widths.
    const Case cases[] = {
        {"1 3 1", true, {64, 192, 64}, 64},
        {"\t0.5  1.25 ", true, {32, 80}, 64},
        {"2000 1000", true, {64000, 32000}, 32},
        {"65534", true, {65534}, 1},
        {"65535", false, {}, 0},
        {"  # comment", true, {}, 1},
        {"", true, {}, 1},
        {"1e3 5", true, {64000, 320}, 64},
        {"3 -1", false, {}, 0},
        {"3 0", false, {}, 0},
        {"3 inf", false, {}, 0},
        {"3,4", false, {}, 0},
    };
    for (const Case& c : cases) {
        // A fresh line for each case keeps widths of an earlier one from passing as a result.
        qdxdecode::ScanLine line;
        std::string error;
        EXPECT_EQ(qdxdecode::ParseScanLine(c.text, 7, line, error), c.ok) << c.text;
        // For refused text only the presence of a message counts; the widths and scale in those
        // rows are not compared.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(line.widths, c.widths) << c.text;
        EXPECT_EQ(line.scale, c.scale) << c.text;
    }
}

}  // namespace
