// KWAL commands against the setup blocks in memory: each case is a run of
// export calls (command bytes -> status and reply bytes) and the block bytes
// it leaves behind.
#include "decoder_fixture.h"

#include "engine/kwal.h"
#include "engine/linear_core.h"
#include "engine/setup_items.h"
#include "engine/setup_store.h"
#include "linear/code_ean.h"
#include "scanline_bench.h"

#include "tvr/platform/module.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The kind of call a step makes. The call function below maps each value to a processing function
// and mode, so the table of cases can name exports without loading the library.
enum class Export { SetupWrite, SetupRead, StatusRead, PermissionWrite, PermissionRead, RangeRead, Control };

// Writes go to ProcessKwalCommands, whose records carry values; reads go to ProcessKwalReads,
// which takes pairs of group and function. Control commands have their own function and no mode.
// The return value is the status, and the number of reply bytes comes back through `bytes`.
std::uint16_t call(Export e, const Bytes& in, std::uint8_t* reply, std::uint32_t cap, std::uint32_t* bytes) {
    const std::uint8_t* p = in.data();
    const auto n = static_cast<std::uint32_t>(in.size());
    switch (e) {
    case Export::SetupWrite: return ProcessKwalCommands(p, n, reply, cap, bytes, KwalMode::SetupWrite);
    case Export::SetupRead: return ProcessKwalReads(p, n, reply, cap, bytes, KwalMode::SetupRead);
    case Export::StatusRead: return ProcessKwalReads(p, n, reply, cap, bytes, KwalMode::StatusRead);
    case Export::PermissionWrite: return ProcessKwalCommands(p, n, reply, cap, bytes, KwalMode::PermissionWrite);
    case Export::PermissionRead: return ProcessKwalReads(p, n, reply, cap, bytes, KwalMode::PermissionRead);
    case Export::RangeRead: return ProcessKwalReads(p, n, reply, cap, bytes, KwalMode::RangeRead);
    case Export::Control: return KwalControlCommand(p, n, reply, cap, bytes);
    }
    // Reached only for a value outside the enumeration. No step expects this status, so such a
    // step fails.
    return 0xFFFF;
}

// Byte strings are compared as text so that a failed comparison prints readable hex. The buffer
// holds two digits, a space and the terminator.
std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (std::uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

// Returns a copy of the block's current bytes, permission word included.
Bytes blockBytes(BlockId id) {
    auto b = SetupBlock(id);
    return Bytes(b.begin(), b.end());
}

// Returns a copy of the factory bytes, the reference for any block that a case should leave
// unchanged.
Bytes defaultsOf(BlockId id) {
    auto d = SetupBlockInfo(id).defaults;
    return Bytes(d.begin(), d.end());
}

// Appends the text without a terminator, because string answers carry their length in front. The
// version answer is 4 bytes of head (group, function and the length 0x0013) plus 19 characters, 23
// in all.
Bytes withText(Bytes head, const char* text) {
    for (const char* p = text; *p; ++p) head.push_back(static_cast<std::uint8_t>(*p));
    return head;
}

// One call and its exact outcome. The capacity is what the call is told it may write; the reply
// must match in length as well as content, so an empty reply means that no byte may be reported.
struct Step {
    Export fn;
    Bytes in;
    std::uint32_t cap;
    std::uint16_t status;
    Bytes reply;
};

// The steps run in order on the same blocks, so a later step sees what an earlier one wrote. Only
// the bytes of the named block are compared at the end.
struct KwalCase {
    const char* name;
    std::vector<Step> steps;
    BlockId block;
    Bytes blockAfter;  // empty: the block keeps its factory bytes
};

// Words are stored low byte first. Bytes 0 and 1 are the options, byte 4 starts the length of the
// identifier, and 0x36, 0x42 form the word 0x4236, which is "B6" with the first character in the
// high half. The last four bytes are the permission word.
const Bytes kCode93Default{0x88, 0x00, 0x01, 0x00, 0x02, 0x00, 0x36, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
// Same layout as Code 93: options 0x0025 with the enable bit 0 set, identifier length 2 and the
// word 0x4231 for "B1".
const Bytes kCode39Default{0x25, 0x00, 0x00, 0x00, 0x02, 0x00, 0x31, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};

// Builds the expected block images first and then the table. Each image starts from factory bytes
// and changes only what its commands should change, so a stray write anywhere else in the block
// shows up.
std::vector<KwalCase> Cases() {
    using E = Export;
    Bytes code93On = kCode93Default;
    // Bit 0 of the options is the enable bit, so 0x88 becomes 0x89.
    code93On[0] = 0x89;
    Bytes code93Protected = kCode93Default;
    // Byte 12 opens the permission word, and its bit 0 belongs to function 0x40.
    code93Protected[12] = 0x01;
    Bytes code39Xyz = kCode39Default;
    code39Xyz[4] = 0x03;  // "XYZ": words 0x5859 and 0x5A00 (the low half keeps its old 0)
    code39Xyz[6] = 0x59, code39Xyz[7] = 0x58, code39Xyz[8] = 0x00, code39Xyz[9] = 0x5A;
    Bytes code39Off = kCode39Default;
    code39Off[0] = 0x24;
    // The block keeps words low byte first, while commands carry them high byte first: the value
    // 0x09F6 (2550) arrives as 09 F6 and is stored as F6 09. The first word, 0x012C (300), is
    // unchanged because the write to 0x80 is refused.
    Bytes decSecurityTimes{0x2c, 0x01, 0xF6, 0x09, 0x0A, 0x00, 0, 0, 0, 0, 0, 0};
    Bytes eanTopBit = defaultsOf(BlockId::CodeEan);
    // The permission word begins at byte 28, so bit 7 of byte 30 is bit 16 + 7 = 23.
    eanTopBit[31] = 0x00, eanTopBit[30] = 0x80;  // bit 23: 0xC1, the last of 24 rule rows
    Bytes code25sFixed = defaultsOf(BlockId::Code25S);
    code25sFixed[0] = 0xD0;  // 0x53 keeps bit 0 of 0xFF in options bit 4
    Bytes code128Fnc1 = defaultsOf(BlockId::Code128);
    code128Fnc1[0] = 0x7F;
    Bytes linearMode2 = defaultsOf(BlockId::LinearImager);
    linearMode2[0] = 2;
    Bytes maxicodeMaxi = defaultsOf(BlockId::Maxicode);
    // The characters of "MAXI" are packed two to a word with the first in the high half, and words
    // are stored low byte first, so each pair appears swapped in memory: A, M, I, X.
    maxicodeMaxi[0] = 0, maxicodeMaxi[10] = 4, maxicodeMaxi[12] = 'A', maxicodeMaxi[13] = 'M', maxicodeMaxi[14] = 'I',
    maxicodeMaxi[15] = 'X';
    Bytes maxicodeProtected = defaultsOf(BlockId::Maxicode);
    // Permission bits follow the order of the rule rows and not the order in which a read of the
    // whole group answers: there 0x53 comes second, yet its bit is 4. Reordering the rules would
    // move stored permissions to other items.
    maxicodeProtected[16] = 0x31;  // 0x40 bit 0, 0x53 bit 4, 0xC0 bit 5

    // A setup write carries one value byte for functions from 0x40, two from 0x80, and a two-byte
    // length with text from 0xC0. A lone 00 answers success; refusals are a code with group and
    // function: 81 unknown group, 82 unknown function, 83 bad value, 02 protected. Status 1 means
    // the input was cut short and 2 that the reply had no room. Function 0 in a read asks for all
    // functions of the group.
    return {
        {"EnableCode93", {{E::SetupWrite, {0x41, 0x40, 0x01}, 16, 0, {0x00}}}, BlockId::Code93, code93On},
        {"OutOfRangeLeavesBlock", {{E::SetupWrite, {0x41, 0x40, 0x02}, 16, 0, {0x83, 0x41, 0x40}}}, BlockId::Code93, {}},
        {"UnknownFunction", {{E::SetupWrite, {0x41, 0x77, 0x01}, 16, 0, {0x82, 0x41, 0x77}}}, BlockId::Code93, {}},
        {"UnknownGroup", {{E::SetupWrite, {0x39, 0x40, 0x01}, 16, 0, {0x81, 0x39, 0x40}}}, BlockId::Code93, {}},
        {"TwoRefusalsFollowEachOther",
         {{E::SetupWrite, {0x41, 0x40, 0x02, 0x39, 0x40, 0x01}, 16, 0, {0x83, 0x41, 0x40, 0x81, 0x39, 0x40}}},
         BlockId::Code93, {}},
        {"RefusalDoesNotStopTheWalk",
         {{E::SetupWrite, {0x39, 0x40, 0x01, 0x41, 0x40, 0x01}, 16, 0, {0x81, 0x39, 0x40}}}, BlockId::Code93, code93On},
        {"ClassTwoRecordCutShort", {{E::SetupWrite, {0x41, 0x80, 0x00}, 16, 1, {0x00}}}, BlockId::Code93, {}},
        {"AppliedBeforeTheCut", {{E::SetupWrite, {0x41, 0x40, 0x01, 0x41}, 16, 1, {0x00}}}, BlockId::Code93, code93On},
        {"StringLengthCut", {{E::SetupWrite, {0x42, 0xC0, 0x00}, 16, 1, {0x00}}}, BlockId::Code39, {}},
        {"StringRunsPastEnd", {{E::SetupWrite, {0x42, 0xC0, 0x00, 0x05, 'A'}, 16, 1, {0x00}}}, BlockId::Code39, {}},
        {"StringTooLong",
         {{E::SetupWrite, {0x42, 0xC0, 0x00, 0x05, 'A', 'B', 'C', 'D', 'E'}, 16, 0, {0x83, 0x42, 0xC0}}},
         BlockId::Code39, {}},
        {"StringWrittenAndRead",
         {{E::SetupWrite, {0x42, 0xC0, 0x00, 0x03, 'X', 'Y', 'Z'}, 16, 0, {0x00}},
          {E::SetupRead, {0x42, 0xC0}, 16, 0, {0x42, 0xC0, 0x00, 0x03, 'X', 'Y', 'Z'}}},
         BlockId::Code39, code39Xyz},
        {"ReplyCapZeroStillApplies", {{E::SetupWrite, {0x41, 0x40, 0x01}, 0, 2, {}}}, BlockId::Code93, code93On},
        {"RefusalWithoutRoom", {{E::SetupWrite, {0x41, 0x40, 0x02}, 2, 2, {0x00}}}, BlockId::Code93, {}},
        {"EmptyWriteAnswersMarker", {{E::SetupWrite, {}, 4, 0, {0x00}}}, BlockId::Code93, {}},
        {"WordItems",
         {{E::SetupWrite, {0x71, 0x81, 0x09, 0xF6, 0x71, 0x40, 0x0A, 0x71, 0x80, 0x09, 0xF7}, 16, 0, {0x83, 0x71, 0x80}},
          {E::SetupRead, {0x71, 0x00}, 32, 0, {0x71, 0x40, 0x0A, 0x71, 0x80, 0x01, 0x2C, 0x71, 0x81, 0x09, 0xF6}}},
         BlockId::DecSecurity, decSecurityTimes},
        {"FixedLengthsTakeBitZero", {{E::SetupWrite, {0x48, 0x53, 0xFF}, 8, 0, {0x00}}}, BlockId::Code25S, code25sFixed},
        {"WholeByteField", {{E::SetupWrite, {0x43, 0x59, 0x7F}, 8, 0, {0x00}}}, BlockId::Code128, code128Fnc1},
        {"ModeIntoWord", {{E::SetupWrite, {0x7A, 0x42, 0x02}, 8, 0, {0x00}}}, BlockId::LinearImager, linearMode2},
        {"ReadEveryFunctionOfAGroup",
         {{E::SetupRead, {0x41, 0x00}, 64, 0,
           {0x41, 0x40, 0x00, 0x41, 0x50, 0x01, 0x41, 0x51, 0x00, 0x41, 0x52, 0x00, 0x41, 0x53, 0x00, 0x41, 0xC0, 0x00,
            0x02, 'B', '6'}}},
         BlockId::Code93, {}},
        {"ReadStopsWhenAnswersRunOut",
         {{E::SetupRead, {0x41, 0x00}, 10, 2, {0x41, 0x40, 0x00, 0x41, 0x50, 0x01, 0x41, 0x51, 0x00}}},
         BlockId::Code93, {}},
        {"ReadOddTrailingByte", {{E::SetupRead, {0x41, 0x40, 0x41}, 16, 1, {0x41, 0x40, 0x00}}}, BlockId::Code93, {}},
        {"ReadLeavesOutUnknowns",
         {{E::SetupRead, {0x39, 0x40, 0x41, 0x77, 0x41, 0x50}, 16, 0, {0x41, 0x50, 0x01}}}, BlockId::Code93, {}},
        {"ReadNeedsThreeBytes", {{E::SetupRead, {0x41, 0x40}, 2, 2, {}}}, BlockId::Code93, {}},
        {"StringAnswerNeedsRoom", {{E::SetupRead, {0x42, 0xC0}, 5, 2, {}}}, BlockId::Code39, {}},
        {"ReservedWordReadsZero", {{E::SetupRead, {0x54, 0x90}, 8, 0, {0x54, 0x90, 0x00, 0x00}}}, BlockId::CodeDtm, {}},
        {"MaxicodeReservedItemsTakeOnlyZero",
         {{E::SetupWrite,
           {0x52, 0x53, 0x01, 0x52, 0x90, 0x00, 0x01, 0x52, 0xC0, 0x00, 0x05, 'A', 'B', 'C', 'D', 'E', 0x52, 0x41, 0x00},
           16, 0, {0x83, 0x52, 0x53, 0x83, 0x52, 0x90, 0x83, 0x52, 0xC0, 0x82, 0x52, 0x41}}},
         BlockId::Maxicode, {}},
        {"MaxicodeItemsWrittenAndRead",
         {{E::SetupWrite, {0x52, 0x40, 0x00, 0x52, 0x53, 0x00, 0x52, 0x91, 0x00, 0x00, 0x52, 0xC0, 0x00, 0x04, 'M', 'A', 'X', 'I'},
           16, 0, {0x00}},
          {E::SetupRead, {0x52, 0x00}, 64, 0,
           {0x52, 0x40, 0x00, 0x52, 0x53, 0x00, 0x52, 0x90, 0x00, 0x00, 0x52, 0x91, 0x00, 0x00, 0x52, 0x92, 0x00, 0x00,
            0x52, 0xC0, 0x00, 0x04, 'M', 'A', 'X', 'I'}}},
         BlockId::Maxicode, maxicodeMaxi},
        {"MaxicodePermissionBitsFollowTheRows",
         {{E::PermissionWrite, {0x52, 0x40, 0x01, 0x52, 0x53, 0x01, 0x52, 0xC0, 0x01}, 16, 0, {0x00}},
          {E::PermissionRead, {0x52, 0x90, 0x52, 0x53, 0x52, 0xC0}, 16, 0,
           {0x52, 0x90, 0x00, 0x52, 0x53, 0x01, 0x52, 0xC0, 0x01}}},
         BlockId::Maxicode, maxicodeProtected},
        {"RangeOfWord", {{E::RangeRead, {0x71, 0x80}, 16, 0, {0x71, 0x80, 0x00, 0x00, 0x09, 0xF6}}}, BlockId::DecSecurity, {}},
        {"RangeOfByteAndString",
         {{E::RangeRead, {0x42, 0x59, 0x42, 0xC0, 0x42, 0x77}, 16, 0,
           {0x42, 0x59, 0x01, 0x03, 0x42, 0xC0, 0x00, 0x00, 0x00, 0x04}}},
         BlockId::Code39, {}},
        {"PermissionBitZero",
         {{E::PermissionWrite, {0x41, 0x40, 0x01}, 16, 0, {0x00}},
          {E::PermissionRead, {0x41, 0x40, 0x41, 0x50}, 16, 0, {0x41, 0x40, 0x01, 0x41, 0x50, 0x00}}},
         BlockId::Code93, code93Protected},
        {"PermissionOfAStringIsThreeBytes",
         {{E::PermissionWrite, {0x4B, 0xC1, 0x01}, 16, 0, {0x00}}}, BlockId::CodeEan, eanTopBit},
        {"PermissionValueAboveOne",
         {{E::PermissionWrite, {0x41, 0x40, 0x02, 0x41, 0x77, 0x01}, 16, 0, {0x83, 0x41, 0x40, 0x82, 0x41, 0x77}}},
         BlockId::Code93, {}},
        {"ProtectedRestoreRefused",
         {{E::SetupWrite, {0x42, 0x40, 0x00}, 8, 0, {0x00}},
          {E::PermissionWrite, {0x41, 0x40, 0x01}, 8, 0, {0x00}},
          {E::Control, {0x40, 0x04}, 8, 0, {0x02, 0x40, 0x04}}},
         BlockId::Code39, code39Off},
        {"RestoreClearsPermissions",
         {{E::SetupWrite, {0x42, 0x40, 0x00}, 8, 0, {0x00}},
          {E::PermissionWrite, {0x41, 0x40, 0x01}, 8, 0, {0x00}},
          {E::Control, {0x40, 0x02}, 8, 0, {0x00}},
          {E::PermissionRead, {0x41, 0x40}, 8, 0, {0x41, 0x40, 0x00}}},
         BlockId::Code39, {}},
        {"UnknownControlStopsBeforeExecute",
         {{E::SetupWrite, {0x42, 0x40, 0x00}, 8, 0, {0x00}}, {E::Control, {0x40, 0x02, 0x40, 0x05}, 8, 0, {0x82, 0x40, 0x05}}},
         BlockId::Code39, code39Off},
        {"ControlOfAnotherGroup", {{E::Control, {0x42, 0x02}, 8, 0, {0x81, 0x42, 0x02}}}, BlockId::Code39, {}},
        {"ControlCapZero", {{E::Control, {0x40, 0x03}, 0, 2, {}}}, BlockId::Code39, code39Off},
        {"DisableAllIgnoresProtectionHere",
         {{E::PermissionWrite, {0x42, 0x40, 0x01}, 8, 0, {0x00}}, {E::Control, {0x40, 0x03}, 8, 0, {0x00}}},
         BlockId::Code39, [&] {
             // The enable bit is cleared although the item is protected, and the permission bit
             // itself stays. Control function 0x03 therefore differs from restore function 0x04,
             // which answers 02 once an item is protected.
             Bytes b = code39Off;
             b[12] = 0x01;
             return b;
         }()},
        {"VersionText",
         {{E::StatusRead, {0x30, 0xC0}, 64, 0, withText({0x30, 0xC0, 0x00, 0x13}, "QDXDecodeCE 1.0.4.2")}},
         BlockId::Code39, {}},
        {"VersionTextFillsExactly",
         {{E::StatusRead, {0x30, 0xC0}, 23, 0, withText({0x30, 0xC0, 0x00, 0x13}, "QDXDecodeCE 1.0.4.2")}},
         BlockId::Code39, {}},
        {"VersionTextOneShort", {{E::StatusRead, {0x30, 0xC0}, 22, 2, {}}}, BlockId::Code39, {}},
        {"StatusOfAllFunctions",
         {{E::StatusRead, {0x30, 0x00, 0x31, 0xC0}, 64, 0, withText({0x30, 0xC0, 0x00, 0x13}, "QDXDecodeCE 1.0.4.2")}},
         BlockId::Code39, {}},
        {"StatusOtherFunction", {{E::StatusRead, {0x30, 0xC1}, 64, 0, {}}}, BlockId::Code39, {}},
    };
}

// Found by GoogleTest through the argument type; without it a failing case would be printed as raw
// bytes instead of its name.
void PrintTo(const KwalCase& c, std::ostream* os) { *os << c.name; }

class KwalCommandTest : public DecoderTest, public ::testing::WithParamInterface<KwalCase> {};

// Runs the steps of a case in order, checking status, reply length, reply bytes and guard bytes
// after each, and compares the block once at the end.
TEST_P(KwalCommandTest, Walk) {
    const KwalCase& c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // Guard bytes behind the capacity catch any write past it.
        Bytes reply(s.cap + 8, 0xEE);
        // A value far above any capacity in the table, so a call that forgets to set the count
        // fails the next check instead of passing with a stale number.
        std::uint32_t bytes = 0xDEAD;
        const std::uint16_t status = call(s.fn, s.in, reply.data(), s.cap, &bytes);
        EXPECT_EQ(status, s.status) << "step " << i;
        // Must stop the test: the next line builds a range from this count, and a larger one would
        // run past the reply vector.
        ASSERT_LE(bytes, s.cap) << "step " << i;
        EXPECT_EQ(hex(Bytes(reply.begin(), reply.begin() + bytes)), hex(s.reply)) << "step " << i;
        for (std::size_t g = s.cap; g < reply.size(); ++g) ASSERT_EQ(reply[g], 0xEE) << "step " << i << " byte " << g;
    }
    // An empty expectation means the factory bytes, so a case with refused or truncated commands
    // also proves that nothing was written.
    const Bytes expected = c.blockAfter.empty() ? defaultsOf(c.block) : c.blockAfter;
    EXPECT_EQ(hex(blockBytes(c.block)), hex(expected));
}

// The case name is used unchanged as the test name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KwalCommandTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using KwalTest = DecoderTest;

// Every item lies inside its block before the permission word, every item
// has a rule and every rule an item; a write of each item's lowest value
// and a read give that value back.
TEST_F(KwalTest, ItemMapsMatchRulesAndBlocks) {
    for (const KwalGroupRow& row : KwalGroupTable()) {
        SCOPED_TRACE(::testing::Message() << "group " << std::hex << int(row.group));
        // The last four bytes of a block are its permission word. A 16-byte block thus leaves 12
        // bytes for items, and an item reaching further would overwrite permissions.
        const std::size_t room = SetupBlock(row.block).size() - 4;
        for (const SetupItem& item : row.items) {
            std::size_t end = item.offset;
            // Finds the first byte behind the item. The width counts bits for Bits, which must
            // stay inside one 16-bit word, but bytes for Number. A string takes 6 bytes, a length
            // word and four characters: at offset 4 it ends at 10, within the 12 bytes of a Code
            // 39 block. Reserved items take no storage.
            switch (item.store) {
            case ItemStore::Bits: end += 2; EXPECT_LE(item.shift + item.width, 16); break;
            case ItemStore::Byte: end += 1; break;
            case ItemStore::Number: end += item.width; break;
            case ItemStore::Word: end += 2; break;
            case ItemStore::String: end += 6; break;
            case ItemStore::Reserved: break;
            }
            EXPECT_LE(end, room) << "function " << int(item.function);
            bool ruled = false;
            // Looks for a rule with the item's function. The loop over the rules below does the
            // reverse, so a row added to only one of the two tables fails here or there.
            for (const KwalItemRule& rule : row.rules) ruled |= rule.function == item.function;
            EXPECT_TRUE(ruled) << "function " << int(item.function);
        }
        for (const KwalItemRule& rule : row.rules) {
            bool mapped = false;
            for (const SetupItem& item : row.items) mapped |= item.function == rule.function;
            EXPECT_TRUE(mapped) << "function " << int(rule.function);
        }
        // Each rule owns one bit of the 32-bit permission word, so a group with a 33rd rule would
        // have an item that cannot be protected.
        EXPECT_LE(row.rules.size(), 32u);
    }
}

// Reads the factory identifiers and a selection of flags through the command path and not from the
// blocks, so it covers the item maps together with the defaults.
TEST_F(KwalTest, DefaultsReadBackThroughEveryGroup) {
    // The default identifier strings, read through their groups.
    const struct {
        std::uint8_t group, function;
        const char* text;
    } ids[] = {{0x40, 0xC0, "B7"}, {0x42, 0xC0, "B1"}, {0x43, 0xC0, "B3"}, {0x43, 0xC1, "C9"}, {0x4B, 0xC3, "F"},
               {0x4B, 0xC2, "FF"}, {0x4B, 0xC0, "A0"}, {0x4B, 0xC1, "E0"}, {0x44, 0xC0, "B2"}, {0x45, 0xC0, "B4"},
               {0x48, 0xC0, "B5"}, {0x4A, 0xC0, "C1"}, {0x41, 0xC0, "B6"}, {0x46, 0xC0, "B8"}, {0x49, 0xC0, "C6"},
               {0x47, 0xC0, "C2"}, {0x4C, 0xC0, "C7"}, {0x4C, 0xC1, "C8"}, {0x4F, 0xC0, "C3"}, {0x4F, 0xC1, "C4"},
               {0x4F, 0xC2, "C5"}, {0x52, 0xC0, "U0"}, {0x54, 0xC0, "D0"}, {0x55, 0xC0, "D1"}, {0x4D, 0xC0, "K0"},
               {0x4D, 0xC1, "K1"}};
    for (const auto& id : ids) {
        std::uint8_t reply[16] = {};
        std::uint32_t bytes = 0;
        const std::uint8_t in[] = {id.group, id.function};
        ASSERT_EQ(ProcessKwalReads(in, 2, reply, sizeof reply, &bytes, KwalMode::SetupRead), 0);
        const std::size_t n = std::strlen(id.text);
        // A string answer is group, function, a two-byte length and the text: "B7" takes 6 bytes
        // and the single "F" takes 5. The exact count also catches a terminator or padding sent
        // along.
        ASSERT_EQ(bytes, 4 + n) << std::hex << int(id.group) << "/" << int(id.function);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 4), n), id.text);
    }
    // Enable states of the factory settings: Code 39, the four EAN/UPC
    // variants, PDF417, Data Matrix, Maxicode and region search are on.
    const struct {
        std::uint8_t group, function, value;
    } flags[] = {{0x42, 0x40, 1}, {0x40, 0x40, 0}, {0x41, 0x40, 0}, {0x43, 0x40, 1}, {0x43, 0x42, 1}, {0x4B, 0x40, 1},
                 {0x4B, 0x43, 1}, {0x4B, 0x5A, 1}, {0x4B, 0x47, 10}, {0x4C, 0x40, 1}, {0x4C, 0x42, 0},
                 {0x54, 0x40, 1}, {0x55, 0x40, 0}, {0x52, 0x40, 1}, {0x7B, 0x40, 1}, {0x73, 0x41, 1}, {0x73, 0x42, 1},
                 {0x4A, 0x4C, 1}, {0x46, 0x50, 6}, {0x44, 0x50, 6}, {0x45, 0x50, 6}, {0x40, 0x50, 6}};
    for (const auto& f : flags) {
        std::uint8_t reply[8] = {};
        std::uint32_t bytes = 0;
        const std::uint8_t in[] = {f.group, f.function};
        ASSERT_EQ(ProcessKwalReads(in, 2, reply, sizeof reply, &bytes, KwalMode::SetupRead), 0);
        // A one-byte item answers with group, function and value, so the value is at index 2.
        ASSERT_EQ(bytes, 3u);
        EXPECT_EQ(reply[2], f.value) << std::hex << int(f.group) << "/" << int(f.function);
    }
}

TEST_F(KwalTest, DisableAllWritesEveryEnableItem) {
    // Code 128 concatenation (43/41) counts among the enable items.
    std::uint8_t reply[4];
    std::uint32_t bytes = 0;
    // Switches on four items first, among them 40/40 and 55/40, which are off in the factory
    // settings. Without this their zeros below would prove nothing.
    const std::uint8_t on[] = {0x43, 0x41, 0x01, 0x40, 0x40, 0x01, 0x4F, 0x42, 0x01, 0x55, 0x40, 0x01};
    ASSERT_EQ(ProcessKwalCommands(on, sizeof on, reply, sizeof reply, &bytes, KwalMode::SetupWrite), 0);
    ASSERT_EQ(DisableAllSymbologies(false), 0);
    // The table is flat: entry 2 * i is a group and entry 2 * i + 1 its function, so the count is
    // of pairs and not of array elements.
    for (std::size_t i = 0; i < kSymbologyEnableItemCount; ++i) {
        KwalRequest r;
        r.group = static_cast<std::uint8_t>(kSymbologyEnableItems[2 * i]);
        r.function = static_cast<std::uint8_t>(kSymbologyEnableItems[2 * i + 1]);
        // Starts at 0xEE so that a request which answers status 0 without delivering a value is
        // not taken for a disabled item.
        std::uint8_t value = 0xEE;
        r.out = &value;
        r.valueLength = 1;
        DispatchGroupRequest(r);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(value, 0) << kSymbologyEnableItems[2 * i] << kSymbologyEnableItems[2 * i + 1];
    }
    // The loop has checked the stored items; after the reset the mask shows that the decoders see
    // the same thing, with no linear symbology left enabled.
    ResetDecoders();
    EXPECT_EQ(GetSymbologyEnableMask(), 0u);
}

// The queries answer 0 for unprotected, 1 for protected and 2 for an unknown group or function.
// Group 0 asks about all groups at once, so it turns to 1 as soon as a single item anywhere is
// protected.
TEST_F(KwalTest, ProtectionQueries) {
    EXPECT_EQ(AnyPermissionSet(0), 0);
    EXPECT_EQ(AnyPermissionSet(0x39), 2);
    EXPECT_EQ(IsItemProtected(0x4B, 0xC1), 0);
    EXPECT_EQ(IsItemProtected(0x4B, 0x77), 2);
    EXPECT_EQ(IsItemProtected(0x39, 0x40), 2);
    std::uint8_t reply[4];
    std::uint32_t bytes = 0;
    // Protects one enable item of group 0x4B. Its own group and the query over all groups must
    // notice, while group 0x42 must still answer 0.
    const std::uint8_t protect[] = {0x4B, 0x43, 0x01};
    ASSERT_EQ(ProcessKwalCommands(protect, sizeof protect, reply, sizeof reply, &bytes, KwalMode::PermissionWrite), 0);
    EXPECT_EQ(IsItemProtected(0x4B, 0x43), 1);
    EXPECT_EQ(AnyPermissionSet(0x4B), 1);
    EXPECT_EQ(AnyPermissionSet(0x42), 0);
    EXPECT_EQ(AnyPermissionSet(0), 1);
    EXPECT_EQ(AnyEnableItemProtected(), 1);
    // With true, a protected enable item makes the whole call fail with 1. The check has to come
    // before the first write, or some symbologies would already be off when it refuses.
    EXPECT_EQ(DisableAllSymbologies(true), 1);
    EXPECT_TRUE(BlockBit(BlockId::Code39, 0)) << "refused before anything was written";

    const std::uint8_t good = 1, bad = 2;
    KwalRequest r;
    r.group = 0x42;
    r.function = 0x40;
    r.in = &good;
    r.valueLength = 1;
    // The sense is the opposite of the protection queries: 1 accepts the value and 0 refuses it.
    // Function 0x40 is a flag, so 1 passes and 2 does not. The check alone writes nothing to the
    // block.
    EXPECT_EQ(CheckItemValue(r), 1);
    r.in = &bad;
    EXPECT_EQ(CheckItemValue(r), 0);
}

TEST_F(KwalTest, EanSetupRecomputesItsMinimum) {
    // A UPC-E symbol has 3 + 6 * 4 + 6 = 33 bars and spaces and an EAN-8 symbol 3 + 16 + 5 + 16 +
    // 3 = 43. The minimum expected in each case is one more than that, 34 and then 44.
    ASSERT_EQ(CodeEanMinElements, 34) << "UPC-E on";
    const std::uint8_t off = 0;
    KwalRequest r;
    r.group = 0x4B;
    r.function = 0x41;
    r.in = &off;
    r.valueLength = 1;
    // The write itself must refresh the minimum, as nothing resets the decoders in between. A
    // minimum left at 34 would no longer fit the enabled variants.
    ASSERT_EQ(WriteItemWithRangeCheck(r), 1);
    EXPECT_EQ(CodeEanMinElements, 44) << "EAN-8 the shortest left";
}

TEST_F(KwalTest, NullBuffersAreRefused) {
    // Starts at 7 so that the zero checked after the first call shows the count being cleared even
    // when the input is refused.
    std::uint32_t bytes = 7;
    EXPECT_EQ(ProcessKwalReads(nullptr, 2, nullptr, 0, &bytes, KwalMode::SetupRead), 1);
    EXPECT_EQ(bytes, 0u);
    const std::uint8_t in[] = {0x41, 0x40};
    // A null reply is refused with 2 although a capacity of 64 is claimed, so the pointer is
    // tested and not only the size.
    EXPECT_EQ(ProcessKwalReads(in, 2, nullptr, 64, &bytes, KwalMode::SetupRead), 2);
    // Input and reply are both null here and the answer is 2, while the read above answered 1 for
    // the same pair. The write path puts the reply problem first, the read path the input.
    EXPECT_EQ(ProcessKwalCommands(nullptr, 3, nullptr, 0, &bytes, KwalMode::SetupWrite), 2);
    // The last argument is the place for the count; leaving it out is refused with the status for
    // a missing reply.
    EXPECT_EQ(ProcessKwalReads(in, 2, nullptr, 0, nullptr, KwalMode::SetupRead), 2);
}

// A Code 39 label decodes with the factory settings and not after the
// KWAL write that disables Code 39.
TEST_F(KwalTest, DisablingCode39StopsItsLabels) {
    auto runs = scanline::ZintModuleRuns(BARCODE_CODE39, "KWAL39");
    ASSERT_TRUE(runs.has_value());
    const auto line = scanline::MakeLine(*runs, {});
    // Without reread suppression every decode reports what it read.
    const DecodeOptions noReread{kModeNoRereadSuppression, nullptr, 0, nullptr};
    Decoded before = DecodeLine(line, 512, &noReread);
    // Shows that the line is readable to begin with; otherwise the missing label after the write
    // could have another cause. The text has no prefix, as this test does not switch one on.
    ASSERT_EQ(before.nLabels, 1u);
    EXPECT_EQ(before.data, "KWAL39");

    std::uint8_t reply[4];
    std::uint32_t bytes = 0;
    const std::uint8_t off[] = {0x42, 0x40, 0x00};
    ASSERT_EQ(ProcessKwalCommands(off, sizeof off, reply, sizeof reply, &bytes, KwalMode::SetupWrite), 0);
    ASSERT_EQ(bytes, 1u);
    // No ResetDecoders call stands between the write and this decode, so the KWAL write has to
    // take effect by itself.
    EXPECT_EQ(DecodeLine(line, 512, &noReread).nLabels, 0u);

    const std::uint8_t on[] = {0x42, 0x40, 0x01};
    ASSERT_EQ(ProcessKwalCommands(on, sizeof on, reply, sizeof reply, &bytes, KwalMode::SetupWrite), 0);
    // Switching the item back on must bring the label back, which shows that the earlier silence
    // came from the enable bit and not from the line or from damaged settings.
    EXPECT_EQ(DecodeLine(line, 512, &noReread).nLabels, 1u);
}

// The seven exports of the library itself, loaded by name, each bound to
// its processing mode.
TEST(KwalExportsTest, EachExportRunsItsMode) {
    // Uses no fixture, because the calls work on the setup state of the loaded library and not
    // through the test's own functions.
    HMODULE lib = LoadLibraryW(u"QDXDecodeCE.dll");
    ASSERT_NE(lib, nullptr);
    auto bind = [lib](const char* name) { return reinterpret_cast<KwalExportFn>(GetProcAddress(lib, name)); };
    std::uint8_t matched = 0xFF;
    // Initialize has to succeed before any other export is called, as the table below starts from
    // factory settings.
    ASSERT_EQ(reinterpret_cast<InitializeFn>(GetProcAddress(lib, "Initialize"))(nullptr, &matched), 0);
    // The order matters, since all calls share one state. The first enables Code 93 and has value
    // 7 refused, the second reads the 1 back. The permission set on C0 makes the first control
    // call answer 02; the second restores everything, so the last two reads find permission and
    // enable bit at 0.
    const struct {
        const char* name;
        Bytes in;
        std::uint32_t status;
        Bytes reply;
    } calls[] = {
        {"SetupWrite", {0x41, 0x40, 0x01, 0x41, 0x40, 0x07}, 0, {0x83, 0x41, 0x40}},
        {"SetupRead", {0x41, 0x40}, 0, {0x41, 0x40, 0x01}},
        {"SetupPermissionWrite", {0x41, 0xC0, 0x01}, 0, {0x00}},
        {"SetupPermissionRead", {0x41, 0xC0, 0x41, 0x40}, 0, {0x41, 0xC0, 0x01, 0x41, 0x40, 0x00}},
        {"ParameterRangeRead", {0x41, 0x50}, 0, {0x41, 0x50, 0x00, 0xFF}},
        {"StatusRead", {0x30, 0xC0, 0x41}, 1, withText({0x30, 0xC0, 0x00, 0x13}, "QDXDecodeCE 1.0.4.2")},
        {"ControlCommand", {0x40, 0x04}, 0, {0x02, 0x40, 0x04}},
        {"ControlCommand", {0x40, 0x02}, 0, {0x00}},
        {"SetupPermissionRead", {0x41, 0xC0}, 0, {0x41, 0xC0, 0x00}},
        {"SetupRead", {0x41, 0x40}, 0, {0x41, 0x40, 0x00}},
    };
    for (const auto& c : calls) {
        KwalExportFn fn = bind(c.name);
        // Checked before the call, since a name that the library does not export binds to null.
        ASSERT_NE(fn, nullptr) << c.name;
        std::uint8_t reply[64];
        std::uint32_t bytes = 0;
        // The StatusRead row expects status 1 for its odd trailing byte and still the full version
        // text, so the reply is compared whatever the status was.
        EXPECT_EQ(fn(c.in.data(), static_cast<std::uint32_t>(c.in.size()), reply, sizeof reply, &bytes), c.status)
            << c.name;
        EXPECT_EQ(hex(Bytes(reply, reply + bytes)), hex(c.reply)) << c.name;
    }
    FreeLibrary(lib);
}

// The text has 19 characters. A capacity of 18 returns 0 and leaves the buffer alone, 19 gives the
// text without a terminator, and 20 adds the terminator but still returns 19.
TEST_F(KwalTest, VersionTextBounds) {
    char buffer[24];
    // The fill shows which bytes were touched; a zeroed buffer would hide both a missing and an
    // unwanted terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetVersionText(buffer, 18), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(GetVersionText(buffer, 19), 19);
    // Built with an explicit length, because at this capacity no terminator follows the text.
    EXPECT_EQ(std::string(buffer, 19), "QDXDecodeCE 1.0.4.2");
    EXPECT_EQ(buffer[19], 'x') << "no terminator past a 19-byte capacity";
    EXPECT_EQ(GetVersionText(buffer, 20), 19);
    EXPECT_EQ(buffer[19], 0);
}

}  // namespace
}  // namespace qdx::testing
