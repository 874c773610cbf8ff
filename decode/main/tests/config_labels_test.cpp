// Configuration bar codes: KWAL-command and programming-code labels read
// during a decode, their status, their acknowledgements in the reply
// buffer and the settings saved to the device registry.
#include "qdx/byte_order.h"
#include "engine/config_labels.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/kwal.h"
#include "engine/setup_blocks.h"
#include "linear/code128.h"
#include "scanline_bench.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace qdx {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char16_t* kKey = u"Drivers\\BuiltIn\\LaserDrv\\ID1Config";

// Runs of a Code 128 symbol of the given values (start first), with its
// check character and stop character.
scanline::ModuleRuns Runs(const std::vector<int>& values) {
    // The start value and the first character after it both carry weight 1, then 2, 3 and so on.
    // The sum modulo 103 is the check value, so it follows the given values without the caller
    // adding it.
    scanline::ModuleRuns runs;
    int sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sum += static_cast<int>(i == 0 ? 1 : i) * values[i];
        for (auto m : code128::kPatterns[static_cast<std::size_t>(values[i])]) runs.push_back(m);
    }
    for (int v : {sum % 103, int{code128::kStop}}) {
        for (auto m : code128::kPatterns[static_cast<std::size_t>(v)]) runs.push_back(m);
    }
    // The Code 128 stop character has seven elements. The six from the table leave the symbol
    // open, and this bar of two modules closes it.
    runs.push_back(2);
    return runs;
}

// One step of a command label's payload: a header value and two command bytes. Commands run on
// through the high and low bytes of successive triples, so a command may begin on either of them.
struct Triple {
    std::uint8_t tag, high, low;
};

// A KWAL-command label: start B, FNC3, then three characters per triple.
std::vector<int> CommandLabel(const std::vector<Triple>& triples) {
    std::vector<int> v{code128::kStartB, code128::kFnc3};
    for (const Triple& t : triples) {
        // The 24-bit number is written as three base-96 digits, since 9216 is 96 x 96. For {0,
        // 0x41, 0x40} it is 16704, which gives 1, 78 and 0. Tags up to 12 keep the first digit
        // below 96; a larger one can run into the function characters.
        const std::uint32_t x = std::uint32_t{t.tag} << 16 | std::uint32_t{t.high} << 8 | t.low;
        v.push_back(static_cast<int>(x / 9216));
        v.push_back(static_cast<int>(x / 96 % 96));
        v.push_back(static_cast<int>(x % 96));
    }
    return v;
}

// A programming-code label: start B, items of code and data characters,
// FNC3 at the end. A code below 43 is one character, others two.
std::vector<int> ProgrammingLabel(const std::vector<std::pair<int, std::vector<int>>>& items) {
    std::vector<int> v{code128::kStartB};
    for (const auto& [code, data] : items) {
        // Code characters start at value 64 and data characters lie below it, which is how an
        // item's end is found. Code 62 becomes 65 and 94 (62 = 1 x 32 + 30), code 174 becomes 69
        // and 78. A negative code yields a data value where a code should stand, which one case
        // below uses on purpose.
        if (code < 43) {
            v.push_back(64 + code);
        } else {
            v.push_back(64 + code / 32);
            v.push_back(64 + code % 32);
        }
        v.insert(v.end(), data.begin(), data.end());
    }
    // The place of FNC3 tells the two label kinds apart: a command label has it right after the
    // start character, this one has it last.
    v.push_back(code128::kFnc3);
    return v;
}

// What one decode left behind, copied out of the raw buffers so that a test can compare plain
// values.
struct Outcome {
    std::uint32_t result = 0, status = 0, nLabels = 0, kind = 0;
    std::string data;
    Bytes reply;
    std::uint16_t replyStatus = 0;
};

// Builds a line from the symbol values, runs it through the decode entry and unpacks the result
// record and the reply buffer. The reply capacity is a parameter so that a test can make the
// acknowledgements run out of room.
Outcome Decode(const std::vector<int>& values, std::uint32_t replyCapacity = 64) {
    auto line = scanline::MakeLine(Runs(values), {});
    RawDesc in{};
    in.pRawData = line.data();
    in.nWidth = static_cast<std::uint16_t>(line.size());
    in.nHeight = 1;
    in.rawBufferFormat = kFormatElementWidths;
    // Zeroed, so that the kind reads as 0 when the call writes no label.
    Bytes result(512, 0);
    // Eight guard bytes follow the capacity that is reported to the decoder. The first of them
    // must still be 0xEE afterwards.
    Bytes replyBytes(replyCapacity + 8, 0xEE);
    KwalReplyBuffer reply{replyCapacity, replyBytes.data(), 0, 0};
    // Tests read the same or similar labels in a row, so the reread filter is switched off to have
    // each one processed.
    const DecodeOptions options{kModeNoRereadSuppression, nullptr, 0, nullptr};
    Outcome o;
    o.result = DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), &reply, nullptr, &options);
    o.status = readLe32(result.data() + result::kStatus);
    o.nLabels = readLe32(result.data() + result::kLabelCount);
    const std::uint8_t* lab = result.data() + result::kLabel;
    o.kind = readLe32(lab + label::kKind);
    if (o.nLabels == 1) o.data.assign(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength));
    o.reply.assign(replyBytes.begin(), replyBytes.begin() + reply.used);
    o.replyStatus = reply.status;
    EXPECT_EQ(replyBytes[replyCapacity], 0xEE) << "written past the reply buffer";
    return o;
}

// Reads a value straight from the registry, past the decoder's own blocks, to show what was really
// saved. A missing key, a missing value or one above 64 bytes gives an empty vector, and the
// callers' at(0) then throws and fails the test.
Bytes RegistryValue(const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return {};
    Bytes data(64);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    const LONG e = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
    RegCloseKey(k);
    data.resize(e == ERROR_SUCCESS ? size : 0);
    return data;
}

bool Code93Enabled() { return BlockWord(BlockId::Code93, 0) & 1; }

// Each test gets its own device root, a member that is built before SetUp and destroyed after
// TearDown. The platform server is therefore stopped while the root still exists. Initialize is
// given the registry key, which the tests on saved settings depend on.
class ConfigLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        std::uint8_t matched = 0xFF;
        ASSERT_EQ(Initialize(kKey, &matched), 0);
    }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

// The command bytes are 0x41 0x40 with the value 0x01. Three bytes do not fill two triples, so the
// last low byte is a zero filler.
const std::vector<int> kEnableCode93 = CommandLabel({{0, 0x41, 0x40}, {0, 0x01, 0}});

TEST_F(ConfigLabelTest, CommandLabelEnablesCode93AndIsSaved) {
    // Both places are checked before the decode, so that the bits found set afterwards must come
    // from the label.
    ASSERT_FALSE(Code93Enabled());
    ASSERT_EQ(RegistryValue(u"Code93").at(0) & 1, 0);
    const Outcome o = Decode(kEnableCode93);
    EXPECT_EQ(o.result, kDecodeDone);
    EXPECT_EQ(o.status, kStatusConfigApplied);
    EXPECT_EQ(o.kind, kKindProgramming);
    EXPECT_EQ(o.reply, (Bytes{0x40, 0x80, 0x41, 0x40}));
    EXPECT_TRUE(Code93Enabled());
    EXPECT_EQ(RegistryValue(u"Code93").at(0) & 1, 1);
}

// One label with the status, the exact reply bytes and the Code 93 state it must leave. Code 93
// starts disabled, so true means that the label changed it.
struct CommandCase {
    const char* name;
    std::vector<int> label;
    std::uint32_t status;
    Bytes reply;
    bool code93After;
};

class ConfigCommandTest : public ConfigLabelTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ConfigCommandTest, StatusReplyAndSetting) {
    const CommandCase& c = GetParam();
    const Outcome o = Decode(c.label);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.reply, c.reply);
    EXPECT_EQ(Code93Enabled(), c.code93After);
}

// An applied item answers 0x40, 0x80 plus its header and then the two command bytes; a refused one
// answers 0x40 0x20. Labels whose form or header is wrong get no reply at all. In the last case
// the first item fails and the second is still applied, yet the status of the whole label stays
// failed.
INSTANTIATE_TEST_SUITE_P(
    Labels, ConfigCommandTest,
    ::testing::Values(
        CommandCase{"out of range", CommandLabel({{0, 0x41, 0x40}, {0, 0x02, 0}}), kStatusConfigFailed,
                    {0x40, 0x20}, false},
        CommandCase{"two commands, second on the low byte", CommandLabel({{0, 0x41, 0x40}, {0, 0x01, 0x41},
                                                                        {0, 0x50, 0x04}}),
                    kStatusConfigApplied, {0x40, 0x80, 0x41, 0x40, 0x40, 0x80, 0x41, 0x50}, true},
        CommandCase{"cut off inside a command", CommandLabel({{0, 0x41, 0x40}}), kStatusConfigFailed, {}, false},
        CommandCase{"no such item", CommandLabel({{0, 0x41, 0x7F}, {0, 0x01, 0}}), kStatusConfigFailed,
                    {0x40, 0x20}, false},
        CommandCase{"header above 2", CommandLabel({{3, 0x41, 0x40}, {0, 0x01, 0}}), kStatusConfigProtected,
                    {}, false},
        CommandCase{"payload not whole triples",
                    [] {
                        auto v = CommandLabel({{0, 0x41, 0x40}, {0, 0x01, 0}});
                        // The payload grows from six characters to seven, which is no multiple of
                        // three.
                        v.push_back(1);
                        return v;
                    }(),
                    kStatusConfigFailed, {}, false},
        CommandCase{"control: disable every symbology", CommandLabel({{1, 0x40, 0x03}}), kStatusConfigApplied,
                    {0x40, 0x81, 0x40, 0x03}, false},
        CommandCase{"programming code 62 enables Code 93", ProgrammingLabel({{62, {}}}), kStatusConfigApplied,
                    {0x40, 0x80, 0x41, 0x40}, true},
        CommandCase{"programming code without rows", ProgrammingLabel({{70, {}}}), kStatusConfigFailed,
                    {0x40, 0x20}, false},
        CommandCase{"programming item without a code", ProgrammingLabel({{-64 + 5, {}}, {62, {}}}),
                    kStatusConfigFailed, {0x40, 0x20, 0x40, 0x80, 0x41, 0x40}, true}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names may hold only letters, digits and underscores, so other characters are
        // replaced. Two case names that differ only in punctuation would become the same name.
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST_F(ConfigLabelTest, ProgrammingCodesDisableAndSelectSecurity) {
    // Code 93 is switched on first, otherwise the disabling code would have nothing to change.
    Decode(kEnableCode93);
    ASSERT_TRUE(Code93Enabled());
    Outcome o = Decode(ProgrammingLabel({{63, {}}}));
    EXPECT_EQ(o.status, kStatusConfigApplied);
    EXPECT_EQ(o.reply, (Bytes{0x40, 0x80, 0x41, 0x40}));
    EXPECT_FALSE(Code93Enabled());
    EXPECT_EQ(RegistryValue(u"Code93").at(0) & 1, 0);

    // A single programming code can stand for several commands: code 174 with data 2 is
    // acknowledged three times, once per setting written.
    o = Decode(ProgrammingLabel({{174, {2}}}));
    EXPECT_EQ(o.status, kStatusConfigApplied);
    EXPECT_EQ(o.reply, (Bytes{0x40, 0x80, 0x71, 0x40, 0x40, 0x80, 0x71, 0x80, 0x40, 0x80, 0x71, 0x81}));
    const Bytes security = RegistryValue(u"DecSecurity");
    ASSERT_GE(security.size(), 4u);
    // The word is stored low byte first: 0x5E and 0x01 make 94 + 256 = 350.
    EXPECT_EQ(BlockByte(BlockId::DecSecurity, 0) | BlockByte(BlockId::DecSecurity, 1) << 8, 350);
}

TEST_F(ConfigLabelTest, ProtectedItemIsRefused) {
    // The same three bytes as in the enabling label, but sent in permission mode, where they
    // protect the item instead of setting it. Both kinds of label must then be refused.
    const std::uint8_t protect[] = {0x41, 0x40, 0x01};
    std::uint8_t reply[16];
    std::uint32_t replyBytes = 0;
    ASSERT_EQ(ProcessKwalCommands(protect, sizeof protect, reply, sizeof reply, &replyBytes,
                                  KwalMode::PermissionWrite),
              0);
    const Outcome o = Decode(kEnableCode93);
    EXPECT_EQ(o.status, kStatusConfigProtected);
    EXPECT_EQ(o.reply, (Bytes{0x40, 0x20}));
    EXPECT_FALSE(Code93Enabled());
    EXPECT_EQ(Decode(ProgrammingLabel({{62, {}}})).status, kStatusConfigProtected);
}

TEST_F(ConfigLabelTest, LabelsOffDeliverTheLabel) {
    // With this byte at 1 the label is still recognised as a programming label, but it is handed
    // to the caller and not carried out.
    SetBlockByte(BlockId::Configuration, 0, 1);
    const Outcome o = Decode(kEnableCode93);
    EXPECT_EQ(o.status, kStatusLabel);
    EXPECT_EQ(o.kind, kKindProgramming);
    EXPECT_TRUE(o.reply.empty());
    EXPECT_FALSE(Code93Enabled());
}

TEST_F(ConfigLabelTest, StatusReadAnswersAsALabel) {
    // Header 2 asks for a value. The answer takes the place of the label's own data and arrives as
    // an ordinary label.
    const Outcome o = Decode(CommandLabel({{2, 0x30, 0xC0}}));
    EXPECT_EQ(o.status, kStatusLabel);
    EXPECT_EQ(o.nLabels, 1u);
    EXPECT_EQ(o.kind, kKindOrdinary);
    EXPECT_EQ(o.data, "QDXDecodeCE 1.0.4.2");
}

TEST_F(ConfigLabelTest, FullReplyBufferKeepsTheFirstAcknowledgement) {
    // The first acknowledgement takes four of the five bytes. The second does not fit into the one
    // left, so it is dropped whole and reply status 2 reports it.
    const Outcome o = Decode(CommandLabel({{0, 0x41, 0x40}, {0, 0x01, 0x41}, {0, 0x50, 0x04}}), 5);
    EXPECT_EQ(o.status, kStatusConfigApplied);
    EXPECT_EQ(o.reply, (Bytes{0x40, 0x80, 0x41, 0x40}));
    EXPECT_EQ(o.replyStatus, 2);
    EXPECT_EQ(BlockByte(BlockId::Code93, 2), 4);  // applied all the same
}

TEST_F(ConfigLabelTest, OverlongCommandIsRefused) {
    // A string command (class 3) of 40 characters: more than the 32-byte
    // command buffer holds. The label is refused; what came before stays.
    std::vector<Triple> t{{0, 0x41, 0x40}, {0, 0x01, 0x41}, {0, 0xC0, 0x00}, {0, 40, 'A'}};
    // The command's length field is 0x00 0x28, that is 40. These 40 characters and the 'A' above
    // make 41, and the odd one only fills up the last triple.
    for (int i = 0; i < 20; ++i) t.push_back({0, 'A', 'A'});
    const Outcome o = Decode(CommandLabel(t));
    EXPECT_EQ(o.status, kStatusConfigFailed);
    EXPECT_EQ(o.reply, (Bytes{0x40, 0x80, 0x41, 0x40, 0x40, 0x20}));
    EXPECT_TRUE(Code93Enabled());
}

TEST(ProgrammingText, Characters) {
    // Expected text for one run of data characters. An exact length of 0 accepts however many
    // characters come out, any other value must be met.
    struct Case {
        Bytes data;
        std::uint16_t exact;
        std::string text;  // empty: refused
    };
    // A plain value v stands for v + 32, so 33 is 'A'. After 32 the next value counts 64 higher
    // (33 gives 'a'), after 62 it is a control character (9 gives a tab), and after 4 two values
    // form one number: 1 x 64 + 2 = 66, 'B'. Between two 15s, 1 stays 1 and 40 becomes 104, 'h'.
    // Doubling 4, 15, 32 or 62 gives the character itself.
    const Case cases[] = {
        {{33}, 1, "A"},         {{16, 17}, 0, "01"},  {{4, 4}, 1, "$"},     {{15, 15}, 1, "/"},
        {{32, 32}, 1, "@"},     {{32, 33}, 1, "a"},   {{62, 62}, 1, "^"},   {{62, 9}, 1, "\t"},
        {{15, 1, 40, 15, 33}, 0, std::string("\x01hA")}, {{4, 1, 2}, 1, "B"}, {{32, 5}, 1, ""},
        {{62, 40}, 1, ""},      {{33}, 2, ""},        {{70}, 1, ""},
    };
    for (const Case& c : cases) {
        std::uint8_t out[8] = {};
        std::size_t next = 0;
        const std::uint16_t n = DecodeProgrammingText(c.data, out, sizeof out, c.exact, &next);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.text);
    }
    std::uint16_t v = 0;
    // The 100 separates two fields. The first is read in base 64, 1 x 64 + 2 = 66, the second is
    // 7, and asking for a third fails.
    const Bytes fields{1, 2, 100, 7};
    EXPECT_TRUE(ParseProgrammingNumber(fields, 0, &v));
    EXPECT_EQ(v, 66);
    v = 0;
    EXPECT_TRUE(ParseProgrammingNumber(fields, 1, &v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(ParseProgrammingNumber(fields, 2, &v));
    // Pins the size of the code table, so that a row added or lost shows up here.
    EXPECT_EQ(ProgrammingCodeRowCount(), 232u);
}

}  // namespace
}  // namespace qdx
