// Settings through ZelSetConfig and ZelGetConfig: every item's mapping, the
// items that switch others, the defaults, and records that do not fit.
#include "zel_fixture.h"

#include <algorithm>
#include <memory>
#include <set>

namespace zel::testing {
namespace {

using namespace field;

// Drives the settings through their byte records: two helpers pack a brace list into one buffer
// for SetConfig or GetConfig, and the tests compare status, reply and the bytes of the working and
// saved blocks. A table of single-item cases, each run from fresh defaults, pins how a sent value,
// its stored byte and its answer relate, and another test ties that table to the item mappings.
// The remaining tests cover what one record cannot show: the full set of defaults, items that
// change others, identifier texts of variable length, and runs that fail part way.
std::vector<std::uint8_t> Get(std::initializer_list<std::uint8_t> requests, std::int32_t* status = nullptr) {
    const std::vector<std::uint8_t> in(requests);
    std::vector<std::uint8_t> reply(64);
    // Preset to a count that no answer has, so a GetConfig that left it unwritten would give a
    // 99-byte vector and fail the comparison in the caller.
    std::uint32_t bytes = 99;
    const std::int32_t r = GetConfig(in.data(), static_cast<std::uint32_t>(in.size()), reply.data(),
                                     static_cast<std::uint32_t>(reply.size()), &bytes);
    if (status) *status = r;
    // Cuts the 64-byte buffer to the reported count, so callers compare the length of the reply
    // along with its content. A request list whose answers exceed 64 bytes needs a larger buffer
    // here.
    reply.resize(bytes);
    return reply;
}

// Several records may stand back to back in one list; they go out in a single call, and the one
// status returned is for the whole run.
std::int32_t Set(std::initializer_list<std::uint8_t> records) {
    const std::vector<std::uint8_t> in(records);
    return SetConfig(in.data(), static_cast<std::uint32_t>(in.size()));
}

// One record sent to freshly loaded defaults, with what must be found afterwards. The stored byte
// and the answer are kept apart because they often differ: group 0x40, function 0x58, value 2
// stores the character '1' and answers 2.
struct ItemCase {
    std::uint8_t group, function, value;
    // 1 for an accepted record, -2 for a refused one.
    std::int32_t status;
    // Index of the byte within a settings block; the same index serves the working and the saved
    // block.
    std::size_t offset;
    std::uint8_t stored;  // in both blocks afterwards
    std::uint8_t answer;  // of the get
};

// Shortens the table rows below that check an identifier record; the offset found is that of the
// record's mode byte.
constexpr std::size_t Rec(IdRecord r) { return IdRecordOffset(r); }

// Values outside an item's list are either folded or refused, and the rows fix which: 0x42 0x4C
// takes 9, stores '1' and answers 0, while 0x44 0x50 refuses 7 and keeps its default of 2. A
// refused row expects the default, except for 0x48 0x50, where a refused length leaves 0 although
// the default answers 1. Rows marked as no change send a value whose result equals the default, so
// they prove only that the record is accepted.
const ItemCase kItemCases[] = {
    {0x40, 0x40, 5, 1, kCodabarEnable, 1, 1},
    {0x40, 0x40, 0, 1, kCodabarEnable, 0, 0},
    {0x40, 0x58, 2, 1, kCodabarStartStop, '1', 2},
    {0x40, 0x58, 4, 1, kCodabarStartStop, '2', 4},
    {0x40, 0x58, 0, 1, kCodabarStartStop, '0', 0},  // concatenation "2" by default
    {0x40, 0x58, 3, -2, kCodabarStartStop, '1', 2},
    {0x41, 0x40, 1, 1, kC93Enable, '1', 1},
    {0x41, 0x40, 0, 1, kC93Enable, '0', 0},
    {0x41, 0x40, 2, -2, kC93Enable, '0', 0},
    {0x42, 0x40, 7, 1, kC39Enable, 1, 1},
    {0x42, 0x40, 0, 1, kC39Enable, 0, 0},
    {0x42, 0x4C, 1, 1, kC39Check, '2', 1},
    {0x42, 0x4C, 4, 1, kC39Check, '3', 4},
    {0x42, 0x4C, 5, 1, kC39Check, '4', 5},
    {0x42, 0x4C, 9, 1, kC39Check, '1', 0},
    {0x42, 0x54, 1, 1, kC39CheckSend, '1', 1},
    {0x42, 0x54, 2, 1, kC39CheckSend, '0', 0},
    {0x42, 0x5A, 0, 1, kC39FullAscii, '0', 0},
    {0x42, 0x5A, 1, 1, kC39FullAscii, '1', 1},
    {0x42, 0x5A, 3, 1, kC39FullAscii, '2', 2},
    {0x43, 0x40, 3, 1, kC128Enable, 1, 1},
    {0x43, 0x41, 1, 1, kC128Mode, '8', 1},
    {0x43, 0x41, 0, 1, kC128Mode, '1', 0},  // leaves the mode
    {0x43, 0x42, 1, 1, kC128Mode, '2', 1},
    {0x43, 0x42, 0, 1, kC128Mode, '1', 0},
    {0x43, 0x5A, 2, 1, kIsbtConcat, '1', 2},
    {0x43, 0x5A, 0, 1, kIsbtConcat, '0', 0},
    {0x43, 0x5A, 1, -2, kIsbtConcat, '0', 0},
    {0x43, 0x60, 5, 1, kGtinStrip, 1, 1},
    {0x44, 0x40, 0, 1, kItfEnable, 0, 0},
    {0x44, 0x40, 5, 1, kItfEnable, 1, 1},  // no change
    {0x44, 0x4C, 1, 1, kItfCheck, 1, 1},
    {0x44, 0x4C, 2, 1, kItfCheck, 0, 0},
    {0x44, 0x50, 10, 1, kItfFixedLength, 10, 10},
    {0x44, 0x50, 32, 1, kItfFixedLength, 32, 32},
    {0x44, 0x50, 7, -2, kItfFixedLength, 2, 2},
    {0x44, 0x50, 34, -2, kItfFixedLength, 2, 2},
    {0x44, 0x50, 0, -2, kItfFixedLength, 2, 2},
    {0x44, 0x53, 1, 1, kItfFixedOn, 1, 1},
    {0x44, 0x54, 1, 1, kItfCheckSend, 1, 1},
    {0x46, 0x40, 2, 1, kMsiEnable, 1, 1},
    {0x46, 0x4C, 0, 1, kMsiCheck, '1', 0},
    {0x46, 0x4C, 1, 1, kMsiCheck, '2', 1},
    {0x46, 0x4C, 7, 1, kMsiCheck, '3', 2},
    {0x46, 0x54, 3, 1, kMsiCheckSend, '1', 1},
    {0x46, 0x54, 0, 1, kMsiCheckSend, '0', 0},
    {0x47, 0x40, 1, 1, kPlesseyEnable, 10, 1},
    {0x47, 0x40, 0, 1, kPlesseyEnable, 0, 0},
    {0x47, 0x40, 2, -2, kPlesseyEnable, 0, 0},
    {0x47, 0x54, 1, 1, kPlesseyCheckSend, 30, 1},
    {0x47, 0x54, 0, 1, kPlesseyCheckSend, 31, 0},
    {0x48, 0x40, 1, 1, kS25Enable, 1, 1},
    {0x48, 0x40, 0, 1, kS25Enable, 0, 0},
    {0x48, 0x50, 32, 1, kS25Length, 32, 32},
    {0x48, 0x50, 33, -2, kS25Length, 0, 0},
    {0x48, 0x50, 0, -2, kS25Length, 0, 0},
    {0x48, 0x58, 1, 1, kS25Form, '1', 1},
    {0x48, 0x58, 0, 1, kS25Form, '0', 0},
    {0x4A, 0x40, 9, 1, kC11Enable, 1, 1},
    {0x4A, 0x4C, 2, 1, kC11Check, '2', 2},
    {0x4A, 0x4C, 3, 1, kC11Check, '1', 1},  // no change
    {0x4B, 0x40, 1, 1, kUpcAEnable, 1, 1},
    {0x4B, 0x40, 2, 1, kUpcAEnable, 0, 0},
    {0x4B, 0x41, 2, 1, kUpcEEnable, 0, 0},
    {0x4B, 0x42, 0, 1, kEan8Enable, '0', 0},
    {0x4B, 0x42, 1, 1, kEan8Enable, '1', 1},
    {0x4B, 0x43, 0, 1, kEan13Enable, 0, 0},
    {0x4B, 0x45, 1, 1, kTwoDigitAddOn, 1, 1},
    {0x4B, 0x46, 1, 1, kFiveDigitAddOn, 1, 1},
    {0x4B, 0x46, 2, 1, kFiveDigitAddOn, 0, 0},
    {0x4B, 0x54, 0, 1, kEanCheckSend, '0', 0},
    {0x4B, 0x58, 0, 1, kNumberSystemSend, '0', 0},
    {0x4B, 0x5B, 1, 1, kUpcEMode, '2', 1},
    {0x4B, 0x5B, 0, 1, kUpcEMode, '1', 0},
    {0x4B, 0x5D, 0, 1, kAddOnsEnable, 0, 0},
    {0x4B, 0x60, 1, 1, kFourteenDigits, 1, 1},
    {0x60, 0x40, 1, 1, Rec(IdRecord::Code39), kIdModeText, 1},
    {0x60, 0x40, 3, -2, Rec(IdRecord::Code39), kIdModeNone, 0},
    {0xFF, 0x42, 1, -2, kGs1IsbtOption, '0', 0},  // Code 128 mode "1"
    {0xFF, 0x44, 1, -2, kGs1IsbtOption, '0', 0},
    {0xFF, 0x45, 1, 1, Rec(IdRecord::Code39), kIdModeAim, 1},
    {0xFF, 0x45, 2, 1, Rec(IdRecord::Code39), kIdModeText, 2},
    {0xFF, 0x45, 3, 1, Rec(IdRecord::Code39), kIdModeNone, 0},  // ignored
    {0xFF, 0x46, 1, 1, Rec(IdRecord::Code128), kIdModeAim, 1},
    {0xFF, 0x47, 1, 1, Rec(IdRecord::Codabar), kIdModeAim, 1},
    {0xFF, 0x48, 1, 1, Rec(IdRecord::Code93), kIdModeAim, 1},
    {0xFF, 0x49, 2, 1, Rec(IdRecord::Code11), kIdModeText, 2},
    {0xFF, 0x4A, 1, 1, Rec(IdRecord::Itf), kIdModeAim, 1},
    {0xFF, 0x4B, 1, 1, Rec(IdRecord::Eleventh), kIdModeAim, 1},
    {0xFF, 0x4C, 1, 1, Rec(IdRecord::Msi), kIdModeAim, 1},
    {0xFF, 0x4D, 1, 1, Rec(IdRecord::Plessey), kIdModeAim, 1},
    {0xFF, 0x4E, 1, 1, Rec(IdRecord::S25), kIdModeAim, 1},
    {0xFF, 0x50, 0, 1, Rec(IdRecord::EanUpc), kIdModeNone, 0},
    {0xFF, 0x5D, 2, 1, kNoiseMode, '2', 2},
    {0xFF, 0x5D, 0, 1, kNoiseMode, '0', 0},
    {0xFF, 0x5D, 3, -2, kNoiseMode, '1', 1},
    {0xFF, 0x5E, 2, 1, kOption5E, 2, 2},
    {0xFF, 0x5E, 0, 1, kOption5E, 0, 0},
    {0xFF, 0x5E, 3, -2, kOption5E, 1, 1},
    {0xFF, 0x5F, 2, 1, kItfMode, 2, 2},
    {0xFF, 0x5F, 9, 1, kItfMode, 0, 0},
    {0xFF, 0x61, 1, 1, kCodabarConcat, '1', 1},
    {0xFF, 0x61, 2, 1, kCodabarConcat, '3', 2},
    {0xFF, 0x61, 0, 1, kCodabarConcat, '2', 0},
    {0xFF, 0x67, 0, 1, kUpcAAsEan13, '0', 0},
    {0xFF, 0x67, 1, 1, kUpcAAsEan13, '1', 1},
};

// Defaults are loaded again for each row, so rows can be added or moved freely and no row sees the
// mode or switch set by the one before.
TEST_F(ZelTest, EveryItemStoresAndAnswersItsValues) {
    for (const ItemCase& c : kItemCases) {
        ZelLoadDefaults();
        // The unary plus turns each byte into an int; without it the stream would print a
        // character instead of a hexadecimal number.
        SCOPED_TRACE(::testing::Message() << std::hex << "item " << +c.group << " " << +c.function << " value "
                                          << +c.value);
        EXPECT_EQ(Set({c.group, c.function, c.value}), c.status);
        // Both blocks are checked because a set must reach the working settings and the saved ones
        // alike, also when the record is refused.
        EXPECT_EQ(WorkingSettings()[c.offset], c.stored);
        EXPECT_EQ(SavedSettings()[c.offset], c.stored);
        EXPECT_EQ(Get({c.group, c.function}), (std::vector<std::uint8_t>{c.group, c.function, c.answer}));
    }
}

// Guards against an item that is added to the mappings but not to the case table. The set folds
// the several values tested per item into one group and function pair, so a single row is enough
// to count as covered.
TEST_F(ZelTest, TheItemTableIsCoveredByTheCases) {
    std::set<std::pair<int, int>> tested;
    for (const ItemCase& c : kItemCases) tested.insert({c.group, c.function});
    for (const ItemMapping& item : ZelItemMappings()) {
        if (item.function == 0xC0) continue;  // identifier texts: their own test
        EXPECT_TRUE(tested.count({item.group, item.function})) << std::hex << +item.group << " " << +item.function;
    }
    // Rows in order, with operations only where items live.
    ASSERT_EQ(ZelConfigTable().size(), 26u);
    for (const ZelConfigRow& row : ZelConfigTable()) {
        // A row's operations flag must agree with the mappings in both directions: a group with
        // items needs it set, and a group without items must have it clear.
        const bool hasItems = std::any_of(ZelItemMappings().begin(), ZelItemMappings().end(),
                                          [&](const ItemMapping& m) { return m.group == row.group; });
        EXPECT_EQ(row.operations, hasItems) << std::hex << row.group;
    }
}

// First moves settings of several kinds away from their defaults, a text among them, so that a
// load which skipped part of the block would show in the comparison or in the answers.
TEST_F(ZelTest, EveryDefaultReadsBackAfterInitialize) {
    // Change a few, then back to the defaults.
    Configure({0x42, 0x40, 0, 0x4B, 0x60, 1, 0xFF, 0x5D, 2, 0x43, 0xC0, 0x00, 0x01, 'X'});
    ZelLoadDefaults();
    EXPECT_EQ(SavedSettings(), DefaultSettings());
    struct Default {
        std::uint8_t group, function;
        // A vector because the length varies: plain items answer one byte, identifier texts two
        // length bytes and then the text, as in 0, 2, 'B', '7'.
        std::vector<std::uint8_t> answer;  // value bytes after group and function
    };
    // These are answers of the get, not stored bytes: 0x40 0x58 is listed with 2, while the block
    // holds the character '1'.
    const Default defaults[] = {
        {0x40, 0x40, {0}}, {0x40, 0x58, {2}}, {0x40, 0xC0, {0, 2, 'B', '7'}},
        {0x41, 0x40, {0}}, {0x41, 0xC0, {0, 2, 'B', '6'}},
        {0x42, 0x40, {1}}, {0x42, 0x4C, {0}}, {0x42, 0x54, {0}}, {0x42, 0x5A, {1}}, {0x42, 0xC0, {0, 2, 'B', '1'}},
        {0x43, 0x40, {0}}, {0x43, 0x41, {0}}, {0x43, 0x42, {0}}, {0x43, 0x5A, {0}}, {0x43, 0x60, {0}},
        {0x43, 0xC0, {0, 2, 'B', '3'}},
        {0x44, 0x40, {1}}, {0x44, 0x4C, {0}}, {0x44, 0x50, {2}}, {0x44, 0x53, {0}}, {0x44, 0x54, {0}},
        {0x44, 0xC0, {0, 2, 'B', '2'}},
        {0x46, 0x40, {0}}, {0x46, 0x4C, {1}}, {0x46, 0x54, {0}}, {0x46, 0xC0, {0, 2, 'B', '8'}},
        {0x47, 0x40, {0}}, {0x47, 0x54, {0}}, {0x47, 0xC0, {0, 2, 'C', '2'}},
        {0x48, 0x40, {0}}, {0x48, 0x50, {1}}, {0x48, 0x58, {0}}, {0x48, 0xC0, {0, 2, 'B', '4'}},
        {0x4A, 0x40, {0}}, {0x4A, 0x4C, {1}}, {0x4A, 0xC0, {0, 2, 'C', '1'}},
        {0x4B, 0x40, {1}}, {0x4B, 0x41, {1}}, {0x4B, 0x42, {1}}, {0x4B, 0x43, {1}}, {0x4B, 0x45, {0}},
        {0x4B, 0x46, {0}}, {0x4B, 0x54, {1}}, {0x4B, 0x58, {1}}, {0x4B, 0x5B, {0}}, {0x4B, 0x5D, {1}},
        {0x4B, 0x60, {0}}, {0x4B, 0xC0, {0, 2, 'A', '0'}},
        {0x60, 0x40, {0}},
        {0xFF, 0x42, {0}}, {0xFF, 0x44, {0}}, {0xFF, 0x45, {0}}, {0xFF, 0x46, {0}}, {0xFF, 0x47, {0}},
        {0xFF, 0x48, {0}}, {0xFF, 0x49, {0}}, {0xFF, 0x4A, {0}}, {0xFF, 0x4B, {0}}, {0xFF, 0x4C, {0}},
        {0xFF, 0x4D, {0}}, {0xFF, 0x4E, {0}}, {0xFF, 0x50, {0}}, {0xFF, 0x5D, {1}}, {0xFF, 0x5E, {1}},
        {0xFF, 0x5F, {0}}, {0xFF, 0x61, {0}}, {0xFF, 0x67, {1}},
    };
    std::size_t answered = 0;
    for (const Default& d : defaults) {
        // The reply repeats the request before the value, so for 0x43 0xC0 the full expectation is
        // 0x43, 0xC0, 0, 2, 'B', '3'.
        std::vector<std::uint8_t> expected{d.group, d.function};
        expected.insert(expected.end(), d.answer.begin(), d.answer.end());
        EXPECT_EQ(Get({d.group, d.function}), expected) << std::hex << +d.group << " " << +d.function;
        ++answered;
    }
    // Makes the list above complete: a new item mapping without a default here leaves the two
    // counts unequal. Identifier texts count too, unlike in the coverage test.
    EXPECT_EQ(answered, ZelItemMappings().size());
}

// Each step starts from the settings the step before left behind; defaults are not reloaded in
// between, so the order of the blocks matters.
TEST_F(ZelTest, ItemsThatSwitchOthers) {
    // Interleaved and Standard 2 of 5 switch each other off.
    Configure({0x48, 0x40, 1});
    // Enabling one of the pair also moves the off markers: the one switched off gets 1, the one
    // switched on gets 0. The second half does the same the other way round.
    EXPECT_EQ(WorkingSettings()[kItfEnable], 0);
    EXPECT_EQ(WorkingSettings()[kItfOff], 1);
    EXPECT_EQ(WorkingSettings()[kS25Off], 0);
    // Two requests in one call give two answers in the order asked, each with its own group and
    // function in front.
    EXPECT_EQ(Get({0x44, 0x40, 0x48, 0x40}), (std::vector<std::uint8_t>{0x44, 0x40, 0, 0x48, 0x40, 1}));
    Configure({0x44, 0x40, 1});
    EXPECT_EQ(WorkingSettings()[kS25Enable], 0);
    EXPECT_EQ(WorkingSettings()[kS25Off], 1);
    EXPECT_EQ(WorkingSettings()[kItfOff], 0);
    EXPECT_EQ(SavedSettings(), WorkingSettings());

    // Start/stop transmission 0 only while Codabar concatenation is "2" or "3".
    Configure({0xFF, 0x61, 1});
    // Value 1 for 0xFF 0x61 stores concatenation '1', under which a start/stop transmission of 0
    // is refused and the stored '1' stays.
    EXPECT_EQ(Set({0x40, 0x58, 0}), -2);
    EXPECT_EQ(WorkingSettings()[kCodabarStartStop], '1');
    // Records of one call take effect in sequence. Value 2 stores concatenation '3' first, which
    // is what lets the start/stop record behind it pass; exchanged, the two would fail here.
    Configure({0xFF, 0x61, 2, 0x40, 0x58, 0});
    EXPECT_EQ(WorkingSettings()[kCodabarStartStop], '0');
    // Concatenation "1" turns a start/stop transmission of "0" into "1".
    Configure({0xFF, 0x61, 1});
    EXPECT_EQ(WorkingSettings()[kCodabarStartStop], '1');

    // The GS1 option only in Code 128 mode "2", the ISBT option only in "8".
    EXPECT_EQ(Set({0xFF, 0x42, 1}), -2);
    Configure({0x43, 0x42, 1, 0xFF, 0x42, 1});
    EXPECT_EQ(Get({0xFF, 0x42}), (std::vector<std::uint8_t>{0xFF, 0x42, 1}));
    // The GS1 and ISBT options share one stored byte, and the mode decides which of the two items
    // it answers for. In mode '2' the ISBT item therefore reads 0 although the byte was just set.
    EXPECT_EQ(Get({0xFF, 0x44}), (std::vector<std::uint8_t>{0xFF, 0x44, 0}));
    EXPECT_EQ(Set({0xFF, 0x44, 1}), -2);
    Configure({0x43, 0x41, 1, 0xFF, 0x44, 1});
    EXPECT_EQ(Get({0xFF, 0x44, 0xFF, 0x42}), (std::vector<std::uint8_t>{0xFF, 0x44, 1, 0xFF, 0x42, 0}));

    // UPC-A and EAN-13 set the long-label mode.
    Configure({0x4B, 0x40, 1});
    // The last of the two to be enabled decides: UPC-A leaves '2', and EAN-13 after it '1'.
    EXPECT_EQ(WorkingSettings()[kLongLabelMode], '2');
    Configure({0x4B, 0x43, 1});
    EXPECT_EQ(WorkingSettings()[kLongLabelMode], '1');

    // AIM identifiers for every record.
    Configure({0x60, 0x40, 2});
    // Steps from record to record by the record size, as the mode is the first byte of each. The
    // values are numbered differently from the items of the single records: here 2 means AIM,
    // while 0xFF 0x45 takes 1 for AIM and 2 for text.
    for (std::size_t r = 0; r < kIdRecordCount; ++r)
        EXPECT_EQ(SavedSettings()[field::kIdentifiers + r * kIdRecordBytes], kIdModeAim) << r;
    EXPECT_EQ(Get({0x60, 0x40}), (std::vector<std::uint8_t>{0x60, 0x40, 2}));
}

// An identifier record carries two length bytes, high byte first, and then that many characters.
// Zero to four characters are accepted, and an empty text is stored and answered with length 0.
TEST_F(ZelTest, IdentifierTexts) {
    Configure({0x43, 0xC0, 0x00, 0x04, 'W', 'X', 'Y', 'Z'});
    EXPECT_EQ(Get({0x43, 0xC0}), (std::vector<std::uint8_t>{0x43, 0xC0, 0, 4, 'W', 'X', 'Y', 'Z'}));
    Configure({0x43, 0xC0, 0x00, 0x00});
    EXPECT_EQ(Get({0x43, 0xC0}), (std::vector<std::uint8_t>{0x43, 0xC0, 0, 0}));
    // Five bytes do not fit the record: refused, the record and its
    // neighbours as they were.
    const ZelSettings before = SavedSettings();
    EXPECT_EQ(Set({0x42, 0xC0, 0x00, 0x05, 'A', 'B', 'C', 'D', 'E'}), -2);
    EXPECT_EQ(SavedSettings(), before);
    EXPECT_EQ(WorkingSettings(), before);
    // A record after an identifier record is read at its place.
    Configure({0x4B, 0xC0, 0x00, 0x01, 'E', 0x4B, 0x60, 1});
    // The second answer is right only if the parser stepped over five bytes for the first record:
    // group, function, two for the length and one character.
    EXPECT_EQ(Get({0x4B, 0xC0, 0x4B, 0x60}), (std::vector<std::uint8_t>{0x4B, 0xC0, 0, 1, 'E', 0x4B, 0x60, 1}));
}

// Records on the heap at their exact size: a read past them is caught by
// the sanitizer build.
std::int32_t SetExact(const std::vector<std::uint8_t>& bytes) {
    // At least one byte is allocated, but an empty run is passed as a null pointer with count 0,
    // which SetConfig must accept with status 1.
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), in.get());
    return SetConfig(bytes.empty() ? nullptr : in.get(), static_cast<std::uint32_t>(bytes.size()));
}

// Records are applied as they are read, not checked beforehand: a fault later in the run gives -2,
// but what came before it stays in force.
TEST_F(ZelTest, SetConfigRuns) {
    struct Case {
        std::vector<std::uint8_t> records;
        std::int32_t status;
        bool firstApplied;  // Code 39 off by the first record
    };
    const Case cases[] = {
        {{}, 1, false},
        {{0x42, 0x40, 0x00}, 1, true},
        {{0x42, 0x40, 0x00, 0x42, 0x7E, 0x01}, -2, true},  // second function unknown
        {{0x42, 0x40, 0x00, 0x30, 0x40, 0x01}, -2, true},  // unknown group
        {{0x42, 0x40, 0x00, 0x45, 0x40, 0x01}, -2, true},  // a group without operations
        {{0x42, 0x40, 0x00, 0x4B}, -2, true},              // one byte left
        {{0x42, 0x40, 0x00, 0x42, 0x40}, -2, true},        // the value is missing
        {{0x42, 0x40, 0x00, 0x42, 0xC0, 0x00}, -2, true},  // the length is cut
        {{0x42, 0x40, 0x00, 0x42, 0xC0, 0x00, 0x03, 'A'}, -2, true},  // the text is cut
        {{0x42, 0x00}, -2, false},                         // a function without a value
        {{0x42, 0x80, 0x00, 0x01}, -2, false},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        EXPECT_EQ(SetExact(c.records), c.status) << ::testing::PrintToString(c.records);
        // Code 39 is on by default, so a 0 here can only come from the first record of the run
        // having been carried out.
        EXPECT_EQ(SavedSettings()[kC39Enable], c.firstApplied ? 0 : 1) << ::testing::PrintToString(c.records);
    }
}

// Answers are appended while they fit, and one that does not fit adds nothing, not even its group
// and function. The status follows the last request that reaches a row with operations: an unknown
// function followed by a known one gives 1, the reverse -2 with the first answer still in the
// reply.
TEST_F(ZelTest, GetConfigRuns) {
    struct Case {
        std::vector<std::uint8_t> requests;
        std::uint32_t capacity;
        std::int32_t status;
        std::vector<std::uint8_t> reply;
    };
    // The capacities sit on the edges: a plain answer takes 3 bytes, so two need 6 and 5 holds
    // only the first; the Code 39 text takes 2 + 2 + 2 = 6, so 5 gives nothing.
    const Case cases[] = {
        {{}, 16, -2, {}},
        {{0x45, 0x40, 0x42, 0x40}, 16, 1, {0x42, 0x40, 1}},  // a row without operations adds nothing
        {{0x42, 0x40, 0x45, 0x40}, 16, 1, {0x42, 0x40, 1}},
        {{0x45, 0x40}, 16, -2, {}},
        {{0x30, 0x40}, 16, -2, {}},
        {{0x42, 0x40, 0x42, 0x7E}, 16, -2, {0x42, 0x40, 1}},  // the last request decides
        {{0x42, 0x7E, 0x42, 0x40}, 16, 1, {0x42, 0x40, 1}},
        {{0x42, 0x40, 0x42}, 16, -2, {0x42, 0x40, 1}},  // a byte left over
        {{0x42}, 16, -2, {}},
        {{0x42, 0x40}, 2, -2, {}},  // no room for the answer
        {{0x42, 0x40, 0x43, 0x40}, 5, -2, {0x42, 0x40, 1}},
        {{0x42, 0xC0}, 5, -2, {}},
        {{0x42, 0xC0}, 6, 1, {0x42, 0xC0, 0, 2, 'B', '1'}},
        {{0x42, 0x40}, 0, -2, {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[c.requests.size() + 1]);
        std::copy(c.requests.begin(), c.requests.end(), in.get());
        // The reply on the heap at exactly its capacity.
        std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[c.capacity ? c.capacity : 1]);
        // Must be overwritten on failing calls as well, since it sets the range compared below;
        // left at 77 it would reach beyond the small reply buffer.
        std::uint32_t bytes = 77;
        EXPECT_EQ(GetConfig(in.get(), static_cast<std::uint32_t>(c.requests.size()), reply.get(), c.capacity, &bytes),
                  c.status)
            << ::testing::PrintToString(c.requests) << " cap " << c.capacity;
        EXPECT_EQ(std::vector<std::uint8_t>(reply.get(), reply.get() + bytes), c.reply)
            << ::testing::PrintToString(c.requests) << " cap " << c.capacity;
    }
    std::uint8_t req[] = {0x42, 0x40};
    // A missing reply buffer and count are refused with -2 even though the request itself is
    // valid.
    EXPECT_EQ(GetConfig(req, 2, nullptr, 16, nullptr), -2);
}

}  // namespace
}  // namespace zel::testing
