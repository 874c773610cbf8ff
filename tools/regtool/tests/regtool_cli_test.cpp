// The regtool program against a device root: set and get of every type,
// import and export, malformed imports, deletion and status.
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs regtool as a child process and checks its exit code and both output streams. A test builds
// an argument list, regtool() quotes it into a shell command and waits for it, and the results
// come back in a ToolRun, with exit -1 when the child did not end normally. Unless a test names
// another root, its runs share the fixture's device root, so a value set by one process has to
// outlive it to be read by the next.
struct ToolRun {
    int exit;
    std::string out;
    std::string err;
};

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RegtoolTest : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    // gtest destroys the fixture only after TearDown, so the server is stopped while root_ still
    // exists. A failed stop fails the test even when its body passed.
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

    // Runs regtool with arguments quoted for the shell (single quotes).
    // With `root`, on that device root instead of the test's.
    ToolRun regtool(const std::vector<std::string>& args, const fs::path& root = {}) {
        std::string command = root.empty() ? "" : "TVR_DEVICE_ROOT='" + root.string() + "' ";
        command += "'" REGTOOL_PROGRAM "'";
        for (const auto& a : args) {
            std::string quoted = "'";
            // A single quote cannot be escaped inside single quotes, so it closes the string, adds
            // an escaped quote and opens it again: a'b becomes 'a'\''b'. Line breaks and
            // backslashes need no treatment.
            for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += " " + quoted + "'";
        }
        // The captures go to the test's own root even when the command runs on another, so they
        // cannot spoil a check that the other root stayed empty.
        const fs::path out = root_.path() / "out.txt", err = root_.path() / "err.txt";
        // With /dev/null as standard input, a command that reads it sees end of file at once and
        // does not wait for a terminal.
        command += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
    }
    fs::path writeFile(const std::string& name, const std::string& text) {
        const fs::path p = root_.path() / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a child process opens it.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
};

// A root that others may write is refused by the platform: every command
// says so and fails, status included, and nothing is written beneath it.
TEST_F(RegtoolTest, ARefusedRootFailsEveryCommand) {
    const fs::path refused = root_.path() / "open-root";
    fs::create_directories(refused);
    // The umask may have cut the mode at creation, so write permission for others is set
    // explicitly.
    fs::permissions(refused, fs::perms::all);
    const std::vector<std::vector<std::string>> commands = {
        {"status"},
        {"get", "HKEY_LOCAL_MACHINE\\Software\\Travenor", "X"},
        {"set", "HKEY_LOCAL_MACHINE\\Software\\Travenor", "X", "dword", "1"},
        {"export", "HKEY_LOCAL_MACHINE\\Software"},
    };
    for (const auto& args : commands) {
        const ToolRun r = regtool(args, refused);
        EXPECT_NE(r.exit, 0) << args[0];
        EXPECT_NE(r.err.find("device root refused"), std::string::npos) << args[0] << ": " << r.err;
    }
    EXPECT_TRUE(fs::is_empty(refused));
}

TEST_F(RegtoolTest, SetAndGetEveryType) {
    struct Case {
        const char* name;
        std::vector<std::string> set;
        const char* printed;
    };
    // In Ctl the line break becomes \x0A and the escape character \x1B, while the backslash typed
    // before x41 is doubled, so that it cannot be read back as the letter A. The literals ending
    // in "e" are split because the hex escape would otherwise take the e as another digit.
    const Case cases[] = {
        {"Text", {"sz", "Gr\xC3\xBC\xC3\x9F" "e"}, "Gr\xC3\xBC\xC3\x9F" "e\n"},
        {"Exp", {"expand_sz", "%ROOT%\\x"}, "%ROOT%\\\\x\n"},
        {"List", {"multi_sz", "one", "two"}, "one\ntwo\n"},
        // Printed so that it reads back: one string a line, escapes inert.
        {"Ctl", {"sz", "a\nb\x1b[2Jc\\x41"}, "a\\x0Ab\\x1B[2Jc\\\\x41\n"},
        {"Lines", {"multi_sz", "x\ny", "z\r"}, "x\\x0Ay\nz\\x0D\n"},
        {"Dec", {"dword", "10"}, "10\n"},
        {"Hex", {"dword", "0xFFFFFFFF"}, "4294967295\n"},
        {"Bin", {"binary", "01,02,ff"}, "01 02 ff\n"},
        {"Nil", {"none", ""}, "\n"},
        {"@", {"sz", "default"}, "default\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"set", "HKLM\\Software\\Travenor\\Cli", c.name};
        args.insert(args.end(), c.set.begin(), c.set.end());
        ToolRun r = regtool(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        // Written through the short root name and read through the long one in lower case, so each
        // row also shows that both spellings reach the same key.
        r = regtool({"get", "HKEY_LOCAL_MACHINE\\software\\travenor\\cli", c.name});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, c.printed);
    }
}

TEST_F(RegtoolTest, BadArgumentsAndMissingValuesAreClearErrors) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    // Exit 64 is a command line regtool does not accept, 2 something that is not there, and 1 a
    // well-formed request that was refused. 4294967296 is 2^32, one more than a dword holds, and
    // -1 must not wrap round to 4294967295.
    const Case cases[] = {
        {{"get", "HKLM\\Software\\Nope", "x"}, 2, "not found (error 2)"},
        {{"get", "Software\\Nope", "x"}, 64, "bad key"},
        {{"set", "HKLM\\Software\\X", "n", "dword", "4294967296"}, 64, "bad dword"},
        {{"set", "HKLM\\Software\\X", "n", "dword", "-1"}, 64, "bad dword"},
        {{"set", "HKLM\\Software\\X", "n", "qword", "1"}, 64, "unknown type"},
        {{"set", "HKLM\\Software\\X", "n", "binary", "0g"}, 64, "bad hex"},
        {{"set", "HKLM\\Software\\" + std::string(256, 'k'), "n", "sz", "v"}, 64, "bad key"},
        {{"set", "HKLM\\Software\\X", std::string(16384, 'v'), "sz", "v"}, 1, "(error 87)"},
        {{"delete", "HKLM"}, 1, "access denied"},
        {{"frobnicate"}, 64, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1].substr(0, 30) : ""));
        const ToolRun r = regtool(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
    }
}

TEST_F(RegtoolTest, ImportThenExportGivesTheSameText) {
    // This is already the form export writes, so it must come back byte for byte, the key without
    // values included. In hex(7) the bytes 61,00 are the letter a in UTF-16, the next 00,00 ends
    // that string and the last 00,00 ends the list.
    const std::string text =
        "REGEDIT4\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Travenor]\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Travenor\\ADCPorts]\r\n"
        "@=\"ports\"\r\n"
        "\"State\"=dword:00000002\r\n"
        "\"Name\"=\"COM1: \\\"serial\\\"\"\r\n"
        "\"Devices\"=hex(7):61,00,00,00,00,00\r\n"
        "\"Raw\"=hex:00,ff\r\n"
        "\r\n";
    const fs::path file = writeFile("in.reg", text);
    ToolRun r = regtool({"import", file.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = regtool({"export", "HKLM\\Software\\Travenor"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, text);

    const fs::path exported = root_.path() / "out.reg";
    ASSERT_EQ(regtool({"export", "HKLM\\Software\\Travenor", exported.string()}).exit, 0);
    EXPECT_EQ(readText(exported), text);
    // Whole-registry dump includes it.
    r = regtool({"dump"});
    EXPECT_NE(r.out.find("[HKEY_LOCAL_MACHINE\\Software\\Travenor\\ADCPorts]"), std::string::npos);
}

TEST_F(RegtoolTest, MalformedImportNamesTheLineAndAppliesNothing) {
    const fs::path file = writeFile("bad.reg",
                                    "REGEDIT4\r\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\Imported]\r\n"
                                    "\"Good\"=dword:00000001\r\n"
                                    "\"Bad\"=dword:zz\r\n");
    ToolRun r = regtool({"import", file.string()});
    EXPECT_EQ(r.exit, 65);
    EXPECT_NE(r.err.find("bad.reg:4: dword"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos);
    r = regtool({"get", "HKLM\\Software\\Imported", "Good"});
    EXPECT_EQ(r.exit, 2);

    EXPECT_EQ(regtool({"import", (root_.path() / "missing.reg").string()}).exit, 1);
}

TEST_F(RegtoolTest, ImportDeletesKeysAndValues) {
    ASSERT_EQ(regtool({"set", "HKLM\\Software\\T\\Sub", "v", "dword", "1"}).exit, 0);
    ASSERT_EQ(regtool({"set", "HKLM\\Software\\T", "keep", "dword", "1"}).exit, 0);
    ASSERT_EQ(regtool({"set", "HKLM\\Software\\T", "drop", "dword", "1"}).exit, 0);
    // NeverWas and never do not exist; deleting them must still count as success, which lets the
    // same file be imported again.
    const fs::path file = writeFile("del.reg",
                                    "REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\Software\\T\\Sub]\r\n"
                                    "[-HKEY_LOCAL_MACHINE\\Software\\NeverWas]\r\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"drop\"=-\r\n\"never\"=-\r\n");
    ASSERT_EQ(regtool({"import", file.string()}).exit, 0);
    EXPECT_EQ(regtool({"get", "HKLM\\Software\\T\\Sub", "v"}).exit, 2);
    EXPECT_EQ(regtool({"get", "HKLM\\Software\\T", "drop"}).exit, 2);
    EXPECT_EQ(regtool({"get", "HKLM\\Software\\T", "keep"}).exit, 0);

    EXPECT_EQ(regtool({"delete", "HKLM\\Software\\T", "keep"}).exit, 0);
    EXPECT_EQ(regtool({"get", "HKLM\\Software\\T", "keep"}).exit, 2);
    // Without a value name the whole key goes. The repeated command exits with 2, unlike an
    // import, which passes over keys that are already gone.
    EXPECT_EQ(regtool({"delete", "HKLM\\Software\\T"}).exit, 0);
    EXPECT_EQ(regtool({"delete", "HKLM\\Software\\T"}).exit, 2);
}

TEST_F(RegtoolTest, ExportWarnsAboutNamesOutsideWindows1252) {
    // The three bytes are the UTF-8 form of U+540D, which Windows-1252 lacks. As data it is
    // written low byte first, 0d,54, with a 00,00 terminator; as a name it turns into a question
    // mark, so export warns but still exits with 0.
    ASSERT_EQ(regtool({"set", "HKLM\\Software\\W", "\xE5\x90\x8D", "sz", "\xE5\x90\x8D"}).exit, 0);
    const ToolRun r = regtool({"export", "HKLM\\Software\\W"});
    ASSERT_EQ(r.exit, 0);
    EXPECT_NE(r.err.find("1 key or value names"), std::string::npos) << r.err;
    // The value itself is kept exactly, as UTF-16 bytes.
    EXPECT_NE(r.out.find("\"?\"=hex(1):0d,54,00,00"), std::string::npos) << r.out;
}

TEST_F(RegtoolTest, StatusShowsRootServerAndHive) {
    ASSERT_EQ(regtool({"set", "HKLM\\Software\\S", "v", "dword", "1"}).exit, 0);
    const ToolRun r = regtool({"status"});
    ASSERT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("device root: " + root_.path().string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("platform server: "), std::string::npos);
    EXPECT_NE(r.out.find("hive.dat"), std::string::npos);
}

TEST_F(RegtoolTest, NamesWithLineBreaksAndControlsReadBack) {
    const std::string key = "HKLM\\Software\\Travenor\\Odd [1] \"q\"";
    const std::vector<std::string> names = {"cr\rname", "lf\nname", "esc\x1b[31mname", "quo\"te", "[brackets]",
                                            "back\\slash"};
    // What `get` prints for "v:" and each name.
    const std::vector<std::string> printed = {"v:cr\\x0Dname", "v:lf\\x0Aname", "v:esc\\x1B[31mname", "v:quo\"te",
                                              "v:[brackets]", "v:back\\\\slash"};
    for (const auto& n : names) ASSERT_EQ(regtool({"set", key, n, "sz", "v:" + n}).exit, 0) << n;
    ASSERT_EQ(regtool({"set", key, "data", "sz", "line\nbreak"}).exit, 0);

    const fs::path file = root_.path() / "odd.reg";
    ASSERT_EQ(regtool({"export", key, file.string()}).exit, 0);
    const std::string text = readText(file);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Every line ends in CR LF, with no bare break inside one.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // At the last character text[i + 1] is the string's terminating null, so a lone CR at
            // the end fails the check without reading past the buffer.
            EXPECT_EQ(text[i + 1], '\n') << i;
        }
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r') << i;
        }
    }
    EXPECT_NE(text.find("\"lf\\x0Aname\""), std::string::npos) << text;

    // Standard output for "-", as import reads "-" from standard input.
    const ToolRun out = regtool({"export", key, "-"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.out, text);
    EXPECT_FALSE(fs::exists("-"));
    const ToolRun dump = regtool({"dump"});
    EXPECT_EQ(dump.out.find('\x1b'), std::string::npos);

    // The key is removed first, so that whatever get finds afterwards can only come from the
    // imported file.
    ASSERT_EQ(regtool({"delete", key}).exit, 0);
    ASSERT_EQ(regtool({"import", file.string()}).exit, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ToolRun got = regtool({"get", key, names[i]});
        EXPECT_EQ(got.exit, 0) << names[i];
        EXPECT_EQ(got.out, printed[i] + "\n");
    }
    EXPECT_EQ(regtool({"get", key, "data"}).out, "line\\x0Abreak\n");
    // A second export must equal the first, so nothing may be escaped twice or lost on the way
    // through import.
    ASSERT_EQ(regtool({"export", key, file.string()}).exit, 0);
    EXPECT_EQ(readText(file), text);
}

TEST_F(RegtoolTest, KeyNamesALineCannotHoldAreRefusedOnExport) {
    // The registry takes a key name with a line break; it is the text form that cannot hold it, so
    // the refusal comes at export.
    ASSERT_EQ(regtool({"set", "HKLM\\Software\\Travenor\\bad\nkey", "x", "dword", "1"}).exit, 0);
    const fs::path file = root_.path() / "bad.reg";
    const ToolRun r = regtool({"export", "HKLM\\Software\\Travenor", file.string()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("bad\\x0Akey"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad\nkey"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
