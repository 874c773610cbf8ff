// zeltool on widths files and settings: labels with their identifiers,
// replies in hex, and clear errors for input it cannot use.
#include "scanline_bench.h"
#include "tool_run.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Standard error is dropped by the shell redirection, so a failing run is checked by its exit code
// and by what it leaves on standard output.
ToolRun RunZeltool(const std::string& args) {
    return RunCommand(std::string(ZELTOOL_PATH) + " " + args + " 2>/dev/null");
}

// Joins the widths with single spaces and ends with a newline, so one call gives exactly one line
// of a widths file.
std::string WidthsText(const std::vector<std::uint16_t>& line) {
    std::ostringstream out;
    for (std::size_t i = 0; i < line.size(); ++i) out << (i ? " " : "") << line[i];
    return out.str() + "\n";
}

std::string ZintLine(int symbology, const std::string& data, double module = 8) {
    scanline::LineOptions o;
    o.moduleWidth = module;
    return WidthsText(scanline::MakeLine(*scanline::ZintModuleRuns(symbology, data), o));
}

TEST(Zeltool, DecodesWidthsFiles) {
    // The blank line and the undecodable "3 4 5 6" add no output and leave the exit code at 0.
    TempFile file("# two symbols and a line of nothing\n" + ZintLine(BARCODE_CODE39, "ZEL-TOOL") + "\n" +
                  ZintLine(BARCODE_EANX, "5901234123457") + "3 4 5 6\n");
    ToolRun r = RunZeltool("--widths " + file.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "1\t-\tZEL-TOOL\n6\t-\t5901234123457\n");
    // A setting is a two-byte number followed by its value, so 604002 gives 6040 the value 02.
    // Replies to --set come before the labels.
    r = RunZeltool("--set 604002 --set 434001 --widths " + file.path());
    EXPECT_EQ(r.out, "ZelSetConfig 1\nZelSetConfig 1\n1\t]A4\tZEL-TOOL\n6\t]E0\t5901234123457\n");
    // 42C0 carries a string: a two-byte length, 0003, then 7A656C, which is "zel". It appears for
    // the Code 39 label only.
    r = RunZeltool("--set FF4502 --set 42C000037A656C --widths " + file.path());
    EXPECT_EQ(r.out, "ZelSetConfig 1\nZelSetConfig 1\n1\tzel\tZEL-TOOL\n6\t-\t5901234123457\n");
    // A control character prints as an escape.
    TempFile ascii(ZintLine(BARCODE_CODE39, "A%UB$M"));
    // %U and $M are the full ASCII Code 39 pairs for NUL and carriage return.
    EXPECT_EQ(RunZeltool("--widths " + ascii.path()).out, "1\t-\tA\\x00B\\x0D\n");
}

TEST(Zeltool, WidthsAreTakenAsWritten) {
    // One unit per module is too fine for the decoder; --scale makes it
    // eight, and fractions round.
    const std::string fine = ZintLine(BARCODE_CODE39, "SCALE", 1);
    TempFile file(fine);
    EXPECT_EQ(RunZeltool("--widths " + file.path()).out, "");
    EXPECT_EQ(RunZeltool("--scale 8 --widths " + file.path()).out, "1\t-\tSCALE\n");
    std::string halves;
    std::istringstream in(ZintLine(BARCODE_CODE39, "HALF", 2));
    // A width of 2 becomes 5.000 and a width of 3 would become 7.500; substr trims the six
    // decimals that to_string writes.
    for (std::string w; in >> w;) halves += std::to_string(std::stoi(w) * 2.5).substr(0, 5) + " ";
    TempFile fractional(halves + "\n");
    EXPECT_EQ(RunZeltool("--widths " + fractional.path()).out, "1\t-\tHALF\n");
}

TEST(Zeltool, SettingsInHex) {
    // Options run in order, and the refused 427E01 does not stop the --get after it; it only turns
    // the exit code to 1.
    ToolRun r = RunZeltool("--get 42404B43 --set 424000 --get 4240 --set 427E01 --get 45404240");
    EXPECT_EQ(r.exitCode, 1);  // a refused setting
    EXPECT_EQ(r.out,
              "ZelGetConfig 1 4240014B4301\nZelSetConfig 1\nZelGetConfig 1 424000\nZelSetConfig -2\n"
              "ZelGetConfig 1 424000\n");
    // Settings last for one run, so 4240 is back at 01 here despite the 00 set above.
    r = RunZeltool("--get 4240 --getall");
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Stops the test before the indexing below if the output is too short.
    ASSERT_GE(all.size(), 60u);
    EXPECT_EQ(all[0], "ZelGetConfig 1 424001");
    EXPECT_EQ(all[1], "404000");
    EXPECT_NE(std::find(all.begin(), all.end(), "42C000024231"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "FF5D01"), all.end());
    // Every answer is a record --set takes back, but for the GS1 and ISBT
    // options, which only their Code 128 modes take.
    std::string sets, expected;
    // Starts at 1 because all[0] is the reply to --get, not a bare record.
    for (std::size_t i = 1; i < all.size(); ++i) {
        sets += " --set " + all[i];
        expected += all[i] == "FF4200" || all[i] == "FF4400" ? "ZelSetConfig -2\n" : "ZelSetConfig 1\n";
    }
    EXPECT_EQ(RunZeltool(sets).out, expected);
}

TEST(Zeltool, BadInputIsReported) {
    struct Case {
        std::string content;
        int exitCode;
    };
    // Content without a usable line, or with a zero, non-numeric or too large width, exits with 1.
    // Valid widths that decode to nothing exit with 0.
    const Case cases[] = {
        {"", 1}, {"# nothing\n\n", 1}, {"10 0 3\n", 1}, {"10 x 1\n", 1}, {"10 70000 1\n", 1}, {"1 2 3\n", 0},
    };
    for (const Case& c : cases) {
        TempFile file(c.content);
        const ToolRun r = RunZeltool("--widths " + file.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << "'" << c.content << "'";
        EXPECT_EQ(r.out, "") << "'" << c.content << "'";
    }
    TempFile wide("10 5000 10\n");
    EXPECT_EQ(RunZeltool("--scale 20 --widths " + wide.path()).exitCode, 1);  // 100000 after scaling
    // Exit code 2 is for a file that cannot be opened or a bad command line, such as half a byte
    // of hex, an unknown option or no arguments.
    EXPECT_EQ(RunZeltool("--widths /nonexistent/file").exitCode, 2);
    EXPECT_EQ(RunZeltool("--set 4").exitCode, 2);
    EXPECT_EQ(RunZeltool("--set XY").exitCode, 2);
    EXPECT_EQ(RunZeltool("--scale 0 --widths x").exitCode, 2);
    EXPECT_EQ(RunZeltool("--bogus").exitCode, 2);
    EXPECT_EQ(RunZeltool("").exitCode, 2);
}

}  // namespace
