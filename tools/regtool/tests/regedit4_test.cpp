// The REGEDIT4 reader and writer: round trips of every type, the exact
// forms written, and the errors for malformed lines.
#include "regedit4.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvr::regtool;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the expected bytes, terminator included, without using the code under test.
Bytes utf16z(std::u16string_view s) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string file(const std::string& body) { return std::string("REGEDIT4\r\n\r\n") + body; }

// Writes one key with formatKey, parses the text and compares names, types and bytes. The values
// marked hex(1) show that a string the quoted form would change still comes back intact.
TEST(Regedit4, EveryTypeRoundTrips) {
    // 200 bytes are enough to wrap the hex list over several lines, so the joining of
    // continuations is tested as well. The multiplier makes neighbouring bytes differ, which would
    // expose a lost or swapped byte.
    Bytes longBinary(200);
    for (std::size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<std::uint8_t>(i * 13);
    const std::vector<ExportValue> values = {
        {u"", REG_SZ, utf16z(u"default")},
        {u"Quote\"and\\slash", REG_SZ, utf16z(u"C:\\Path \"quoted\" caf\u00e9 \u20ac")},
        {u"Empty", REG_SZ, utf16z(u"")},
        {u"NotLatin", REG_SZ, utf16z(u"\u4e2d\u6587")},            // only as hex(1)
        {u"NoTerminator", REG_SZ, Bytes{0x41, 0x00}},               // only as hex(1)
        {u"Newline", REG_SZ, utf16z(u"two\nlines")},                // only as hex(1)
        {u"Expand", REG_EXPAND_SZ, utf16z(u"%WINDIR%\\x")},
        {u"Number", REG_DWORD, Bytes{0x0a, 0, 0, 0}},
        {u"Max", REG_DWORD, Bytes{0xff, 0xff, 0xff, 0xff}},
        {u"Blob", REG_BINARY, longBinary},
        {u"EmptyBlob", REG_BINARY, {}},
        {u"Multi", REG_MULTI_SZ, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {u"Nothing", REG_NONE, Bytes{1, 2}},
    };
    // formatKey writes no header, and the parser refuses a file without one.
    std::string text = std::string(kHeader) + kNewline + kNewline;
    formatKey(text, u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\Test", values);

    std::vector<RegOp> ops;
    ParseError error;
    ASSERT_TRUE(parseRegedit4(text, ops, error)) << error.line << ": " << error.message << "\n" << text;
    // The [key] line yields a CreateKey operation of its own, which puts values[i] at ops[i + 1].
    ASSERT_EQ(ops.size(), values.size() + 1);
    EXPECT_EQ(ops[0].kind, RegOp::Kind::CreateKey);
    EXPECT_EQ(ops[0].key.root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(ops[0].key.path, u"Software\\Travenor\\Test");
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(std::to_string(i));
        EXPECT_EQ(ops[i + 1].kind, RegOp::Kind::SetValue);
        EXPECT_EQ(ops[i + 1].name, values[i].name);
        EXPECT_EQ(ops[i + 1].type, values[i].type);
        EXPECT_EQ(ops[i + 1].data, values[i].data);
    }
}

// Compares the exact bytes written, which a round trip cannot do: a change made to reader and
// writer alike would pass there but fail here.
TEST(Regedit4, WritesTheUsualForms) {
    struct Case {
        ExportValue value;
        const char* line;
    };
    const Case cases[] = {
        {{u"", REG_SZ, utf16z(u"x")}, "@=\"x\"\r\n"},
        {{u"a\"b", REG_SZ, utf16z(u"c\\d")}, "\"a\\\"b\"=\"c\\\\d\"\r\n"},
        {{u"n", REG_DWORD, Bytes{0x0a, 0, 0, 0}}, "\"n\"=dword:0000000a\r\n"},
        {{u"b", REG_BINARY, Bytes{1, 0xab}}, "\"b\"=hex:01,ab\r\n"},
        {{u"e", REG_EXPAND_SZ, Bytes{'%', 0, 0, 0}}, "\"e\"=hex(2):25,00,00,00\r\n"},
        {{u"m", REG_MULTI_SZ, Bytes{0, 0}}, "\"m\"=hex(7):00,00\r\n"},
        {{u"z", REG_NONE, {}}, "\"z\"=hex(0):\r\n"},
        {{u"caf\u00e9", REG_SZ, utf16z(u"\u00e9")}, "\"caf\xe9\"=\"\xe9\"\r\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        formatValue(out, c.value);
        EXPECT_EQ(out, c.line);
    }
    std::string wrapped;
    // The prefix "long"=hex: has 11 characters and a byte with its comma has 3, so 22 bytes reach
    // 77 and the line breaks, 78 characters with its backslash. The next line starts with two
    // blanks, holds 25 bytes and also ends at 78; the last 17 bytes follow.
    formatValue(wrapped, {u"long", REG_BINARY, Bytes(64, 0x11)});
    EXPECT_NE(wrapped.find(",\\\r\n  11"), std::string::npos);
    // Measures the lines one after another, without their CRLF.
    for (std::size_t start = 0, end; (end = wrapped.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 80u);
}

// Covers input that the writer does not produce: a byte-order mark, bare LF line ends, comments,
// deletions, a short root name and one in lower case.
TEST(Regedit4, ReadsDeletionsCommentsAndOtherLineEnds) {
    const std::string text =
        "\xEF\xBB\xBFREGEDIT4\n"
        "; a comment\n"
        "\n"
        "[-HKEY_CURRENT_USER\\Old\\Tree]\n"
        "[HKLM\\Software\\A]\n"
        "\"Gone\"=-\n"
        "\"Bin\"=hex:01,02,\\\n"
        "    03,04\n"
        "\"Wide\"=\"caf\xC3\xA9\"\n"
        "[hkey_classes_root\\.txt]\n"
        "@=\"txtfile\"\n";
    std::vector<RegOp> ops;
    ParseError error;
    ASSERT_TRUE(parseRegedit4(text, ops, error)) << error.line << ": " << error.message;
    // Two value lines make one operation where the hex list continues, and comment and blank lines
    // make none: three key lines and four values give 7.
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[0].kind, RegOp::Kind::DeleteKey);
    EXPECT_EQ(ops[0].key.root, HKEY_CURRENT_USER);
    EXPECT_EQ(ops[0].key.path, u"Old\\Tree");
    EXPECT_EQ(ops[1].key.rootName, u"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(ops[2].kind, RegOp::Kind::DeleteValue);
    EXPECT_EQ(ops[2].name, u"Gone");
    EXPECT_EQ(ops[3].data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(ops[3].line, 7);
    EXPECT_EQ(ops[4].data, utf16z(u"caf\u00e9"));  // UTF-8 because of the byte-order mark
    EXPECT_EQ(ops[5].key.root, HKEY_CLASSES_ROOT);
    EXPECT_EQ(ops[6].name, u"");
}

// Checks the line number and a fragment of the message, so that a case cannot pass by failing for
// some other reason.
TEST(Regedit4, MalformedLinesNameTheirLine) {
    struct Case {
        std::string text;
        int line;
        const char* message;
    };
    // One character over the limit of 255, and the name below is one over 16383.
    const std::string longKey(256, 'k');
    const std::string longName(16384, 'v');
    const Case cases[] = {
        {"", 1, "REGEDIT4"},
        {"Windows Registry Editor Version 5.00\r\n", 1, "REGEDIT4"},
        {file("\"a\"=\"b\"\r\n"), 3, "outside a key"},
        {file("[HKEY_LOCAL_MACHINE\\x"), 3, "']'"},
        {file("[HKEY_NOWHERE\\x]\r\n"), 3, "bad key name"},
        {file("[HKLM\\a\\\\b]\r\n"), 3, "bad key name"},
        {file("[HKLM\\" + longKey + "]\r\n"), 3, "bad key name"},
        {file("[-HKEY_LOCAL_MACHINE]\r\n"), 3, "root"},
        {file("[HKLM\\x]\r\n\"" + longName + "\"=\"v\"\r\n"), 4, "16383"},
        {file("[HKLM\\x]\r\n\"a=\"b\"\r\n"), 4, "'='"},
        {file("[HKLM\\x]\r\n\"a\"=\"b\r\n"), 4, "closing quote"},
        {file("[HKLM\\x]\r\n\"a\"=\"b\\n\"\r\n"), 4, "escape"},
        {file("[HKLM\\x]\r\n\"a\"=\"b\" junk\r\n"), 4, "after the closing quote"},
        {file("[HKLM\\x]\r\n\"a\"=dword:12345678\r\n\"b\"=dword:123456789\r\n"), 5, "dword"},
        {file("[HKLM\\x]\r\n\"a\"=dword:xyz\r\n"), 4, "dword"},
        {file("[HKLM\\x]\r\n\"a\"=hex:01,0g\r\n"), 4, "commas"},
        {file("[HKLM\\x]\r\n\"a\"=hex:01,,02\r\n"), 4, "bad byte"},
        {file("[HKLM\\x]\r\n\"a\"=hex(5):01,02,03,04\r\n"), 4, "unsupported value type"},
        {file("[HKLM\\x]\r\n\"a\"=hex(4):01,02,03\r\n"), 4, "4 bytes"},
        {file("[HKLM\\x]\r\n\"a\"=hex(7):61,00,00\r\n"), 4, "even"},
        {file("[HKLM\\x]\r\n\"a\"=hex:01,\\\r\n"), 5, "continued"},
        {file("[HKLM\\x]\r\n\"a\"=hex:01,\\"), 4, "continued"},
        {file("[HKLM\\x]\r\n\"a\"=word:1\r\n"), 4, "unknown value form"},
        {file("[HKLM\\x]\r\nplain text\r\n"), 4, "expected"},
    };
    for (const auto& c : cases) {
        // The header and blank line from file() take 8 + 2 + 2 = 12 characters; skipping them
        // shows the part that matters. Shorter texts are shown whole, since substr throws when its
        // start lies past the end.
        SCOPED_TRACE(c.text.size() > 12 ? c.text.substr(12, 60) : c.text);
        std::vector<RegOp> ops;
        ParseError error;
        EXPECT_FALSE(parseRegedit4(c.text, ops, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        // Matters most for the nine-digit dword, where a key and a good value were parsed before
        // the error.
        EXPECT_TRUE(ops.empty());
    }
}

// The trailing backslash of the first name is dropped and its short root written out in full.
TEST(Regedit4, KeyNamesAcceptLongAndShortRoots) {
    KeyName key;
    ASSERT_TRUE(parseKeyName(u"HKCU\\Software\\X\\", key));
    EXPECT_EQ(key.root, HKEY_CURRENT_USER);
    EXPECT_EQ(key.full(), u"HKEY_CURRENT_USER\\Software\\X");
    // key still holds the path from the call before, so this also shows that parseKeyName clears
    // it.
    ASSERT_TRUE(parseKeyName(u"HKEY_LOCAL_MACHINE", key));
    EXPECT_EQ(key.path, u"");
    EXPECT_FALSE(parseKeyName(u"Software\\X", key));
    EXPECT_FALSE(parseKeyName(u"HKEY_USERS\\X", key));
}

}  // namespace
