// The script run with recording reader-command and router objects: the
// patterns, the wait, the order of blocks, elements in any order, missing
// tags, NUL bytes, nested blocks and files of odd shapes.
#include "ReaderConfigScripts.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the script code against files and a registry value set up by each case, with fakes in place
// of the COM objects. The fakes append a line for each call of interest to the shared list calls,
// so a comparison with the expected list checks content and order together. ScriptRun empties that
// list before each case and offers helpers for writing files and patterns, which must be in place
// before the run starts. The ScriptParse cases need none of this and feed text straight to
// ParseScript.
std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

// Calls in the order they came: "init 1", "rc <text>", "set <oid>|<type>|<value>".
std::vector<std::string> calls;

// Release only counts and deletes nothing, because the fake is a member of Recording. A count of
// zero after the run therefore means that each reference taken was given back.
struct FakeReader final : IReaderCommand {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Initialize(DWORD origin, DWORD, DWORD) override {
        calls.push_back("init " + std::to_string(origin));
        return initResult;
    }
    HRESULT ProcessReaderCommand(BYTE* data, DWORD length, DWORD*) override {
        // Builds the text from the length, so bytes after the block, such as the added NUL, would
        // show up if they were counted.
        calls.push_back("rc " + std::string(reinterpret_cast<char*>(data), length));
        return 0;
    }
    HRESULT QueryReaderConfig(BYTE*, DWORD, DWORD*, BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetReaderConfig(BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT InitializeForPort(DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT ProcessReaderCommandEx(BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
    ULONG refs = 0;
    HRESULT initResult = 0;
};

struct FakeRouter final : IApplyMan {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT SnmpSet(BSTR oid, BSTR type, BSTR value) override {
        calls.push_back("set " + narrow(oid) + "|" + narrow(type) + "|" + narrow(value));
        return setResult;
    }
    HRESULT SnmpGet(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT SnmpSetEncrypted(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT SnmpGetEncrypted(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT SnmpGetList(BSTR*, BSTR*, BSTR**, LONG**, LONG) override { return E_NOTIMPL; }
    HRESULT SnmpSetList(BSTR*, BSTR*, BSTR*, LONG, LONG) override { return E_NOTIMPL; }
    ULONG refs = 0;
    HRESULT setResult = 0;
};

// Hands out its own members with one reference added, as a real creation would. The counter covers
// both kinds of object, so 2 means one reader and one router.
struct Recording : ScriptObjects {
    IReaderCommand* createReaderCommand(HRESULT* hr) override {
        ++created;
        *hr = 0;
        reader.AddRef();
        return &reader;
    }
    IApplyMan* createApplyMan(HRESULT* hr) override {
        ++created;
        *hr = 0;
        router.AddRef();
        return &router;
    }
    FakeReader reader;
    FakeRouter router;
    int created = 0;
};

class ScriptRun : public ::testing::Test {
protected:
    // The list is global and would otherwise carry calls over from a previous case in the same
    // process.
    void SetUp() override { calls.clear(); }
    static void file(const std::string& name, const std::string& bytes) {
        const auto path = tvr::plat::toHostPath(u"\\Scripts");
        std::filesystem::create_directories(path);
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
    // The caller supplies the terminators as part of the list, because only list.size() characters
    // are stored. A failed ASSERT leaves this helper, not the calling test.
    static void patterns(const std::u16string& list) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, RCS_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  0);
        ASSERT_EQ(RegSetValueExW(key, u"SRSearchStrings", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                                 DWORD(list.size() * 2)),
                  0);
        RegCloseKey(key);
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
    Recording objects_;
};

// The pattern list is read once per process, so each case that needs one
// runs in its own process (CTest runs every case alone).
TEST_F(ScriptRun, NoKeyWaitsAndCreatesNothing) {
    const auto before = std::chrono::steady_clock::now();
    RunReaderConfigScripts(objects_, 2000);
    // The 100 ms below the requested 2000 leave room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1900));
    EXPECT_EQ(objects_.created, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ScriptRun, CommandsBeforeSettingsInEveryMatchingFile) {
    // The setting block stands first in the file and has its value before its OID, yet the
    // commands are expected first and the set in its usual argument order.
    file("a.cfg", "junk<TVROIDC><VALUE>v1</VALUE><OID>1.3.6.1.2.1.1.4.0</OID><TYPE>Octet String</TYPE></TVROIDC>"
                  "<TVRRC>$+CP1</TVRRC> more <TVRRC>$+CP2</TVRRC>");
    // The first block has no value, so no set for x may appear, while the complete block after it
    // must still be applied.
    file("b.cfg", "<TVROIDC><OID>x</OID><TYPE>Integer</TYPE></TVROIDC><TVROIDC><OID>y</OID><TYPE>Integer</TYPE>"
                  "<VALUE>3</VALUE></TVROIDC>");
    file("c.txt", "<TVRRC>not matched</TVRRC>");
    // The explicit length keeps the embedded NULs: two patterns of 14 characters with a terminator
    // each make 30, then the closing empty string and the literal's own NUL make 32. The second
    // pattern matches nothing and must not disturb the run.
    patterns(std::u16string(u"\\Scripts\\*.cfg\0\\Nowhere\\*.cfg\0\0", 32));
    RunReaderConfigScripts(objects_, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"init 1", "rc $+CP1", "rc $+CP2",
                                               "set 1.3.6.1.2.1.1.4.0|Octet String|v1", "set y|Integer|3"}));
    // Two files matched, but the objects are made once and reused.
    EXPECT_EQ(objects_.created, 2);
    EXPECT_EQ(objects_.reader.refs, 0u);
    EXPECT_EQ(objects_.router.refs, 0u);
}

TEST_F(ScriptRun, AFailingInitializeEndsTheRun) {
    file("a.cfg", "<TVRRC>$+CP1</TVRRC>");
    patterns(std::u16string(u"\\Scripts\\a.cfg\0\0", 16));
    // The high bit makes the HRESULT negative, which is what FAILED tests.
    objects_.reader.initResult = static_cast<HRESULT>(0xC1470001);
    RunReaderConfigScripts(objects_, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"init 1"}));
    // Only the reader was made, since the router's turn comes after a successful Initialize.
    EXPECT_EQ(objects_.created, 1);
    // The failure path releases the reader itself. A second release at the end of the run would
    // wrap the unsigned count, not leave it at zero.
    EXPECT_EQ(objects_.reader.refs, 0u);
}

TEST_F(ScriptRun, OddFilesAreHarmless) {
    // An empty file still becomes one NUL in memory, so the parser gets a length of zero and finds
    // no block.
    file("empty.cfg", "");
    // The length is given so that the string goes on past its embedded NUL; the block after that
    // NUL must not be reported.
    file("binary.cfg", std::string("\xFF\xFE<TVRRC>\x01\x02</TVRRC>\0<TVRRC>after nul</TVRRC>", 39));
    // Puts the only block behind 10 << 20, that is 10485760, filler bytes to show that a large
    // file is searched to its end.
    file("big.cfg", std::string(10 << 20, 'x') + "<TVRRC>last</TVRRC>");
    patterns(std::u16string(u"\\Scripts\\*.cfg\0\0", 16));
    RunReaderConfigScripts(objects_, 0);
    // The command from big.cfg is expected first because its name sorts before binary.cfg.
    EXPECT_EQ(calls, (std::vector<std::string>{"init 1", "rc last", "rc \x01\x02"}));
}

// The value's type is not checked: a plain string is one pattern, and a
// list without its closing empty string ends with the value.
TEST_F(ScriptRun, APatternValueOfAnotherTypeIsReadAsItStands) {
    file("a.cfg", "<TVRRC>one</TVRRC>");
    const std::u16string text = u"\\Scripts\\a.cfg";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, RCS_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    // REG_BINARY, no terminator, an odd byte at the end.
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    // 14 characters are 28 bytes, and this makes 29. Halving the size drops the odd byte, so the
    // pattern comes out whole.
    bytes += 'z';
    ASSERT_EQ(RegSetValueExW(key, u"SRSearchStrings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                             DWORD(bytes.size())),
              0);
    RegCloseKey(key);
    RunReaderConfigScripts(objects_, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"init 1", "rc one"}));
}

// A list over 8192 bytes cannot be read: no patterns, no objects.
TEST_F(ScriptRun, APatternListOver8192BytesGivesNoPatterns) {
    file("a.cfg", "<TVRRC>one</TVRRC>");
    // An entry is 15 characters or 30 bytes, so the loop stops after 274 of them at 8220 bytes,
    // the first multiple above 8192. Each entry names an existing file, so any pattern that got
    // through would create objects.
    std::u16string list;
    while (list.size() * 2 <= RCS_PATTERN_BYTES) list += std::u16string(u"\\Scripts\\a.cfg\0", 15);
    list += u'\0';
    patterns(list);
    RunReaderConfigScripts(objects_, 0);
    EXPECT_EQ(objects_.created, 0);
    EXPECT_TRUE(calls.empty());
}

// The expected lines have the same form as the fakes' records, but here a missing element is
// written as "-", which keeps it distinct from an empty one.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::string> wanted;
};

TEST(ScriptParse, BlocksAsTheyStand) {
    // In the nested case the block runs from the first open tag to the first close tag, so it
    // yields 1, t and v. The search resumes there, finds no further open tag, and the elements
    // left over are ignored.
    const ParseCase cases[] = {
        {"missing close stops commands, not settings",
         "<TVRRC>a</TVRRC><TVRRC>b<TVROIDC><OID>o</OID><TYPE>t</TYPE><VALUE>v</VALUE></TVROIDC>",
         {"rc a", "set o|t|v"}},
        {"nul ends the search", std::string("<TVRRC>a</TVRRC>\0<TVRRC>b</TVRRC>", 33), {"rc a"}},
        {"nested setting block", "<TVROIDC><OID>1</OID><TVROIDC><TYPE>t</TYPE><VALUE>v</VALUE></TVROIDC>"
                                 "<OID>2</OID><TYPE>u</TYPE><VALUE>w</VALUE></TVROIDC>",
         {"set 1|t|v"}},
        {"missing elements", "<TVROIDC><OID>1</OID></TVROIDC>", {"set 1|-|-"}},
        {"first element counts", "<TVROIDC><OID>1</OID><OID>2</OID><TYPE>t</TYPE><VALUE></VALUE></TVROIDC>",
         {"set 1|t|"}},
        {"tags are case-sensitive", "<tvrrc>a</tvrrc>", {}},
        {"no close tag at all", "<TVROIDC><OID>1</OID>", {}},
    };
    for (const ParseCase& c : cases) {
        std::vector<std::string> got;
        ParseScript(
            c.text.data(), c.text.size(),
            [&](const char* t, std::size_t n) { got.push_back("rc " + std::string(t, n)); },
            [&](const ScriptSetting& s) {
                // ParseScript reports incomplete blocks too; dropping them is left to the run's
                // callback, so they are visible here.
                got.push_back("set " + s.oid.value_or("-") + "|" + s.type.value_or("-") + "|" + s.value.value_or("-"));
            });
        // The case name is printed on a mismatch, as all cases share this one check.
        EXPECT_EQ(got, c.wanted) << c.name;
    }
}

}  // namespace
