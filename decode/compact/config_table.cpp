/*
 * Reads and changes the decoder settings through a byte stream of records, each a group, a
 * function and mostly a value. SetConfig checks the group against kTable, sizes the record, finds
 * its item in kItems and lets applyRecord carry out the item's rule; GetConfig takes group and
 * function pairs and builds answers in the same record form. The rules are data, so a new option
 * is mostly a new row with its value maps. Conditions and answers read the working settings, and
 * changes go to the saved settings as well, either at once or by a copy of the block after a
 * message-format record.
 */
#include "config_table.h"

#include "settings.h"
#include "zel/zel_decode.h"

// The record form (group, function whose top bits give the value's size,
// value) is the one the main decoder takes.
#include "engine/kwal.h"

#include <algorithm>
#include <array>

namespace zel {

namespace {

using namespace field;

// Value maps shared by many items.
constexpr ValuePair kNonZeroSet[] = {{0, 0}};   // v != 0 stores 1 (setOtherValue)
// The get maps run from stored value to answer, the reverse of the set maps; a stored value
// without a pair gets the item's getOther.
constexpr ValuePair kNonZeroGet[] = {{0, 0}};   // stored != 0 answers 1
constexpr ValuePair kOneSet[] = {{1, 1}};       // v == 1 stores 1, else 0
constexpr ValuePair kOneGet[] = {{1, 1}};
constexpr ValuePair kCharOneSet[] = {{1, '1'}};  // 1 to "1", else "0"
constexpr ValuePair kCharOneGet[] = {{'1', 1}};
constexpr ValuePair kCharZeroGet[] = {{'0', 0}};  // "0" answers 0, else 1
constexpr ValuePair kCharNonZeroSet[] = {{0, '0'}};  // v != 0 to "1", else "0"

// The pairs are the accepted values 0, 2 and 4, and the item refuses the rest. The get map leaves
// out '0', which the default answer 0 covers.
constexpr ValuePair kCodabarStartStopSet[] = {{2, '1'}, {4, '2'}, {0, '0'}};
constexpr ValuePair kCodabarStartStopGet[] = {{'2', 4}, {'1', 2}};
constexpr ValuePair kCode93Set[] = {{1, '1'}, {0, '0'}};
// Values outside this map store '1', which reads back as 0. The stored '4' has no get pair because
// the item's default answer is 5.
constexpr ValuePair kC39CheckSet[] = {{1, '2'}, {4, '3'}, {5, '4'}};
constexpr ValuePair kC39CheckGet[] = {{'1', 0}, {'2', 1}, {'3', 4}};
// Values above 1 all become '2', so a request of 7 reads back as 2.
constexpr ValuePair kC39FullAsciiSet[] = {{0, '0'}, {1, '1'}};
constexpr ValuePair kC39FullAsciiGet[] = {{'0', 0}, {'1', 1}};
// This map and the GS1 one below write the same setting, kC128Mode. The ISBT item keeps the mode
// for values other than 1, so sending 0 there does not leave ISBT mode; the GS1 item stores '1'
// for them and so ends either mode.
constexpr ValuePair kIsbtSet[] = {{1, '8'}};
constexpr ValuePair kIsbtGet[] = {{'8', 1}};
constexpr ValuePair kGs1Set[] = {{1, '2'}};
constexpr ValuePair kGs1Get[] = {{'2', 1}};
constexpr ValuePair kIsbtConcatSet[] = {{0, '0'}, {2, '1'}};
constexpr ValuePair kIsbtConcatGet[] = {{'1', 2}};
constexpr ValuePair kEnableSet[] = {{1, 1}, {0, 0}};  // other values change nothing
constexpr ValuePair kMsiCheckSet[] = {{0, '1'}, {1, '2'}};
constexpr ValuePair kMsiCheckGet[] = {{'1', 0}, {'2', 1}};
// The enabled state is stored as 10, not 1, and the item answers 1 for anything but 0.
constexpr ValuePair kPlesseyEnableSet[] = {{0, 0}, {1, 10}};
// 0 stores 31 and the other values store 30, so the stored numbers run against the request and the
// get map has to turn them back.
constexpr ValuePair kPlesseySendSet[] = {{0, 31}};
constexpr ValuePair kPlesseySendGet[] = {{31, 0}};
constexpr ValuePair kC11CheckSet[] = {{1, '1'}, {2, '2'}};
constexpr ValuePair kC11CheckGet[] = {{'1', 1}, {'2', 2}};
constexpr ValuePair kUpcEModeSet[] = {{1, '2'}};
constexpr ValuePair kUpcEModeGet[] = {{'2', 1}};
// The item keeps the old mode for values above 2 and still reports success.
constexpr ValuePair kRecordModeSet[] = {{0, kIdModeNone}, {1, kIdModeAim}, {2, kIdModeText}};
constexpr ValuePair kRecordModeGet[] = {{kIdModeNone, 0}, {kIdModeAim, 1}, {kIdModeText, 2}};
constexpr ValuePair kNoiseSet[] = {{0, '0'}, {1, '1'}, {2, '2'}};
constexpr ValuePair kNoiseGet[] = {{'2', 2}, {'1', 1}};
constexpr ValuePair kOption5ESet[] = {{0, 0}, {1, 1}, {2, 2}};
// Values other than 1 and 2 store 0 in kItfMode, which reads back as 0 by default.
constexpr ValuePair kOneTwoSet[] = {{1, 1}, {2, 2}};
constexpr ValuePair kOneTwoGet[] = {{2, 2}, {1, 1}};
// Values other than 1 and 2 store '2', which has no get pair and answers 0.
constexpr ValuePair kCodabarConcatSet[] = {{1, '1'}, {2, '3'}};
constexpr ValuePair kCodabarConcatGet[] = {{'3', 2}, {'1', 1}};

// Interleaved and Standard 2 of 5 switch each other off.
constexpr SideEffect kItfEnableEffects[] = {
    {1, kItfOff, 0, kNoCondition, 0}, {1, kS25Enable, 0, kNoCondition, 0},
    {1, kS25Off, 1, kNoCondition, 0}, {0, kItfOff, 1, kNoCondition, 0},
};
// Mirrors the list above. Enabling one symbology clears its own off flag, clears the other's
// enable and sets the other's off flag; disabling sets just its own off flag and does not bring
// the other back.
constexpr SideEffect kS25EnableEffects[] = {
    {1, kS25Off, 0, kNoCondition, 0}, {1, kItfEnable, 0, kNoCondition, 0},
    {1, kItfOff, 1, kNoCondition, 0}, {0, kS25Off, 1, kNoCondition, 0},
};
// UPC-A and EAN-13 write the same mode on being enabled, so the one enabled last decides it.
// Disabling either leaves the mode alone.
constexpr SideEffect kUpcAEffects[] = {{1, kLongLabelMode, '2', kNoCondition, 0}};
constexpr SideEffect kEan13Effects[] = {{1, kLongLabelMode, '1', kNoCondition, 0}};
// Concatenation value 1 lifts a start/stop setting of '0' to '1' and leaves other settings alone.
// The condition on the start/stop item guards the other direction: it refuses the value 0 while
// concatenation is stored as '1'. Together they keep that pair of settings from arising through
// either item.
constexpr SideEffect kCodabarConcatEffects[] = {{1, kCodabarStartStop, '1', kCodabarStartStop, '0'}};

// Any nonzero value counts as on, so 7 stores 1. The offset is narrowed to a byte here and in the
// helpers below, so offsets must stay below 256.
constexpr ItemMapping flag(std::uint8_t g, std::uint8_t f, std::size_t offset) {
    return {g, f, static_cast<std::uint8_t>(offset), ItemRule::Map, kNonZeroSet, Other::Store, 1, kNonZeroGet, 1};
}
// Unlike flag(), just the value 1 counts as on: 7 stores 0.
constexpr ItemMapping one(std::uint8_t g, std::uint8_t f, std::size_t offset) {
    return {g, f, static_cast<std::uint8_t>(offset), ItemRule::Map, kOneSet, Other::Store, 0, kOneGet, 0};
}
constexpr ItemMapping map(std::uint8_t g, std::uint8_t f, std::size_t offset, std::span<const ValuePair> set,
                          Other other, std::uint8_t otherValue, std::span<const ValuePair> get,
                          std::uint8_t getOther) {
    return {g, f, static_cast<std::uint8_t>(offset), ItemRule::Map, set, other, otherValue, get, getOther};
}
// The row keeps a view of the effects and not a copy, so the array passed in has to live as long
// as the table.
constexpr ItemMapping withEffects(ItemMapping m, std::span<const SideEffect> effects) {
    m.effects = effects;
    return m;
}
constexpr ItemMapping withCondition(ItemMapping m, Condition c) {
    m.condition = c;
    return m;
}
// Both bounds are inclusive. The value maps stay empty because these rules store the value itself.
constexpr ItemMapping ranged(std::uint8_t g, std::uint8_t f, std::size_t offset, ItemRule rule, std::uint8_t lo,
                             std::uint8_t hi) {
    ItemMapping m{g, f, static_cast<std::uint8_t>(offset), rule};
    m.lo = lo;
    m.hi = hi;
    return m;
}
// The function 0xC0 belongs to the record form with a two-byte length and a variable text.
constexpr ItemMapping idText(std::uint8_t g, IdRecord r) {
    return {g, 0xC0, static_cast<std::uint8_t>(IdRecordOffset(r)), ItemRule::IdText};
}
// The mode is the first byte of an identifier record; the text length follows at offset 2 and the
// text at offset 4.
constexpr ItemMapping recordMode(std::uint8_t f, IdRecord r) {
    return map(0xFF, f, IdRecordOffset(r), kRecordModeSet, Other::Keep, 0, kRecordModeGet, 0);
}

// findItem returns the first match, so each group and function pair may appear once, and its group
// needs operations switched on in kTable. The items 0xFF 0x42 and 0xFF 0x44 share one setting with
// opposite meanings; their conditions on kC128Mode let just the one for the current mode through.
// The 0x60 row points at the Code 39 record, which is the mode it answers with for all records.
constexpr ItemMapping kItems[] = {
    // Codabar
    flag(0x40, 0x40, kCodabarEnable),
    withCondition(map(0x40, 0x58, kCodabarStartStop, kCodabarStartStopSet, Other::Refuse, 0, kCodabarStartStopGet, 0),
                  {kCodabarConcat, '2', '3', 0}),
    idText(0x40, IdRecord::Codabar),
    // Code 93
    map(0x41, 0x40, kC93Enable, kCode93Set, Other::Refuse, 0, kCharOneGet, 0),
    idText(0x41, IdRecord::Code93),
    // Code 39
    flag(0x42, 0x40, kC39Enable),
    map(0x42, 0x4C, kC39Check, kC39CheckSet, Other::Store, '1', kC39CheckGet, 5),
    map(0x42, 0x54, kC39CheckSend, kCharOneSet, Other::Store, '0', kCharZeroGet, 1),
    map(0x42, 0x5A, kC39FullAscii, kC39FullAsciiSet, Other::Store, '2', kC39FullAsciiGet, 2),
    idText(0x42, IdRecord::Code39),
    // Code 128
    flag(0x43, 0x40, kC128Enable),
    map(0x43, 0x41, kC128Mode, kIsbtSet, Other::Keep, 0, kIsbtGet, 0),
    map(0x43, 0x42, kC128Mode, kGs1Set, Other::Store, '1', kGs1Get, 0),
    map(0x43, 0x5A, kIsbtConcat, kIsbtConcatSet, Other::Refuse, 0, kIsbtConcatGet, 0),
    flag(0x43, 0x60, kGtinStrip),
    idText(0x43, IdRecord::Code128),
    // Interleaved 2 of 5
    withEffects(map(0x44, 0x40, kItfEnable, kEnableSet, Other::Keep, 0, kOneGet, 0), kItfEnableEffects),
    one(0x44, 0x4C, kItfCheck),
    ranged(0x44, 0x50, kItfFixedLength, ItemRule::EvenLength, 2, 32),
    one(0x44, 0x53, kItfFixedOn),
    one(0x44, 0x54, kItfCheckSend),
    idText(0x44, IdRecord::Itf),
    // MSI
    flag(0x46, 0x40, kMsiEnable),
    map(0x46, 0x4C, kMsiCheck, kMsiCheckSet, Other::Store, '3', kMsiCheckGet, 2),
    map(0x46, 0x54, kMsiCheckSend, kCharNonZeroSet, Other::Store, '1', kCharZeroGet, 1),
    idText(0x46, IdRecord::Msi),
    // Plessey
    map(0x47, 0x40, kPlesseyEnable, kPlesseyEnableSet, Other::Refuse, 0, kNonZeroGet, 1),
    map(0x47, 0x54, kPlesseyCheckSend, kPlesseySendSet, Other::Store, 30, kPlesseySendGet, 1),
    idText(0x47, IdRecord::Plessey),
    // Standard 2 of 5
    withEffects(map(0x48, 0x40, kS25Enable, kEnableSet, Other::Keep, 0, kOneGet, 0), kS25EnableEffects),
    ranged(0x48, 0x50, kS25Length, ItemRule::Word, 1, 32),
    map(0x48, 0x58, kS25Form, kCharNonZeroSet, Other::Store, '1', kCharZeroGet, 1),
    idText(0x48, IdRecord::S25),
    // Code 11
    flag(0x4A, 0x40, kC11Enable),
    map(0x4A, 0x4C, kC11Check, kC11CheckSet, Other::Keep, 0, kC11CheckGet, 0),
    idText(0x4A, IdRecord::Code11),
    // EAN/UPC
    withEffects(one(0x4B, 0x40, kUpcAEnable), kUpcAEffects),
    one(0x4B, 0x41, kUpcEEnable),
    map(0x4B, 0x42, kEan8Enable, kCharOneSet, Other::Store, '0', kCharOneGet, 0),
    withEffects(one(0x4B, 0x43, kEan13Enable), kEan13Effects),
    one(0x4B, 0x45, kTwoDigitAddOn),
    one(0x4B, 0x46, kFiveDigitAddOn),
    map(0x4B, 0x54, kEanCheckSend, kCharOneSet, Other::Store, '0', kCharOneGet, 0),
    map(0x4B, 0x58, kNumberSystemSend, kCharOneSet, Other::Store, '0', kCharOneGet, 0),
    map(0x4B, 0x5B, kUpcEMode, kUpcEModeSet, Other::Store, '1', kUpcEModeGet, 0),
    flag(0x4B, 0x5D, kAddOnsEnable),
    flag(0x4B, 0x60, kFourteenDigits),
    idText(0x4B, IdRecord::EanUpc),
    // Message format
    {0x60, 0x40, static_cast<std::uint8_t>(IdRecordOffset(IdRecord::Code39)), ItemRule::AllModes},
    // Further options
    withCondition(map(0xFF, 0x42, kGs1IsbtOption, kCharOneSet, Other::Store, '0', kCharOneGet, 0),
                  {kC128Mode, '2', '2', Condition::kAnyValue}),
    withCondition(map(0xFF, 0x44, kGs1IsbtOption, kCharNonZeroSet, Other::Store, '1', kCharOneGet, 0),
                  {kC128Mode, '8', '8', Condition::kAnyValue}),
    recordMode(0x45, IdRecord::Code39),
    recordMode(0x46, IdRecord::Code128),
    recordMode(0x47, IdRecord::Codabar),
    recordMode(0x48, IdRecord::Code93),
    recordMode(0x49, IdRecord::Code11),
    recordMode(0x4A, IdRecord::Itf),
    recordMode(0x4B, IdRecord::Eleventh),
    recordMode(0x4C, IdRecord::Msi),
    recordMode(0x4D, IdRecord::Plessey),
    recordMode(0x4E, IdRecord::S25),
    recordMode(0x50, IdRecord::EanUpc),
    map(0xFF, 0x5D, kNoiseMode, kNoiseSet, Other::Refuse, 0, kNoiseGet, 0),
    map(0xFF, 0x5E, kOption5E, kOption5ESet, Other::Refuse, 0, kOneTwoGet, 0),
    map(0xFF, 0x5F, kItfMode, kOneTwoSet, Other::Store, 0, kOneTwoGet, 0),
    withEffects(map(0xFF, 0x61, kCodabarConcat, kCodabarConcatSet, Other::Store, '2', kCodabarConcatGet, 0),
                kCodabarConcatEffects),
    map(0xFF, 0x67, kUpcAAsEan13, kCharOneSet, Other::Store, '0', kCharOneGet, 0),
};

// The loop yields 24 rows and the two extra groups make 26, the size of the array. Groups 0x45,
// 0x49 and those above 0x4B up to 0x57 are listed without operations, and SetConfig and GetConfig
// treat them just like an unknown group.
constexpr auto makeTable() {
    std::array<ZelConfigRow, 26> rows{};
    std::size_t n = 0;
    for (std::uint32_t g = 0x40; g <= 0x57; ++g)
        rows[n++] = {g, g <= 0x4B && g != 0x45 && g != 0x49};
    rows[n++] = {0x60, true};
    rows[n++] = {0xFF, true};
    return rows;
}
constexpr auto kTable = makeTable();

const ZelConfigRow* findRow(std::uint8_t group) {
    for (const ZelConfigRow& row : kTable)
        if (row.group == group) return &row;
    return nullptr;
}

const ItemMapping* findItem(std::uint8_t group, std::uint8_t function) {
    for (const ItemMapping& item : kItems)
        if (item.group == group && item.function == function) return &item;
    return nullptr;
}

// Writes a field into both blocks.
void store(std::size_t offset, std::uint8_t value) {
    // Nothing is checked here, so callers validate the value before they store it.
    WorkingSettings()[offset] = value;
    SavedSettings()[offset] = value;
}

// True when the item has no condition, or when the condition applies to another value than this
// one. Otherwise the setting it names must equal a or b; a condition that allows one state gives
// the same value twice.
bool conditionHolds(const Condition& c, std::uint16_t value) {
    if (c.offset == kNoCondition) return true;
    if (c.onlyValue != Condition::kAnyValue && c.onlyValue != value) return true;
    const std::uint8_t v = WorkingSettings()[c.offset];
    return v == c.a || v == c.b;
}

std::int32_t setMapped(const ItemMapping& item, std::uint8_t v) {
    // Tested before any write, so a refusal here leaves both blocks as they were.
    if (!conditionHolds(item.condition, v)) return kSetRefused;
    const auto pair = std::find_if(item.set.begin(), item.set.end(), [v](const ValuePair& p) { return p.from == v; });
    if (pair != item.set.end()) {
        store(item.offset, pair->to);
    } else if (item.setOther == Other::Refuse) {
        return kSetRefused;
    } else if (item.setOther == Other::Store) {
        store(item.offset, item.setOtherValue);
    } else {
        return kSetApplied;  // Keep: other values change nothing, no side effects either
    }
    // Effects run after the item's own value is stored and are chosen by the requested value, not
    // by the stored one. Each condition sees the settings as the earlier effects left them, so the
    // order within a list counts.
    for (const SideEffect& e : item.effects) {
        if (e.onValue != v) continue;
        if (e.ifOffset != kNoCondition && WorkingSettings()[e.ifOffset] != e.ifValue) continue;
        store(e.offset, e.value);
    }
    return kSetApplied;
}

std::uint8_t getMapped(const ItemMapping& item) {
    // An item whose condition covers every value answers 0 while that condition fails. A condition
    // tied to one value restricts setting alone and does not affect the answer.
    if (item.condition.onlyValue == Condition::kAnyValue && !conditionHolds(item.condition, 0)) return 0;
    const std::uint8_t stored = WorkingSettings()[item.offset];
    const auto pair =
        std::find_if(item.get.begin(), item.get.end(), [stored](const ValuePair& p) { return p.from == stored; });
    return pair != item.get.end() ? pair->to : item.getOther;
}

// Applies one record of `size` bytes (already known to lie in the input).
std::int32_t applyRecord(const ItemMapping& item, const std::uint8_t* record) {
    // The function byte fixes the record form, and the one-byte rules belong to functions that
    // carry at least one value byte, so record[2] lies within the record.
    switch (item.rule) {
    case ItemRule::Map:
        return setMapped(item, record[2]);
    case ItemRule::EvenLength: {
        const std::uint8_t v = record[2];
        // With the bounds 2 and 32, 14 is stored while 15 and 34 are refused and the old length
        // stays.
        if (v < item.lo || v > item.hi || v % 2 != 0) return kSetRefused;
        store(item.offset, v);
        return kSetApplied;
    }
    case ItemRule::Word: {
        const std::uint8_t v = record[2];
        const bool ok = v >= item.lo && v <= item.hi;
        // In contrast to EvenLength, an out-of-range value is refused and also sets the length to
        // 0: 40 with the bounds 1 and 32 leaves 0. The second byte of the word is cleared because
        // an accepted length fits in the first.
        store(item.offset, ok ? v : 0);
        store(item.offset + 1u, 0);
        return ok ? kSetApplied : kSetRefused;
    }
    case ItemRule::IdText: {
        // The length is sent high byte first, and recordSize has already checked that this many
        // text bytes follow.
        const std::uint16_t length = static_cast<std::uint16_t>(record[2] << 8 | record[3]);
        // The record holds four bytes; a longer text is refused whole.
        if (length > kIdTextMax) return kSetRefused;
        ZelSettings& w = WorkingSettings();
        SetSettingWord(w, item.offset + 2u, length);
        // Unused text bytes become 0, so a shorter text leaves no rest of the old one. The test on
        // i also keeps the read within the record.
        for (std::size_t i = 0; i < kIdTextMax; ++i) w[item.offset + 4u + i] = i < length ? record[4 + i] : 0;
        // Copies the full identifier record, so its mode byte goes along with the new text and
        // length.
        std::copy_n(w.begin() + item.offset, kIdRecordBytes, SavedSettings().begin() + item.offset);
        return kSetApplied;
    }
    case ItemRule::AllModes: {
        // The value is stored as sent, without a map, and into the working block alone; SetConfig
        // copies that block to the saved one right after this call.
        const std::uint8_t v = record[2];
        if (v > kIdModeAim) return kSetRefused;
        for (std::size_t r = 0; r < kIdRecordCount; ++r)
            WorkingSettings()[field::kIdentifiers + r * kIdRecordBytes] = v;
        return kSetApplied;
    }
    }
    return kSetRefused;
}

// The record's size from its function byte, or 0 when the input does not
// hold it.
std::uint32_t recordSize(const std::uint8_t* record, std::uint32_t left) {
    // Group and function must both be present before the function byte can be read.
    if (left < 2) return 0;
    std::uint32_t size = 0;
    switch (qdx::KwalClass(record[1])) {
    case 0: size = 2; break;
    case 1: size = 3; break;
    case 2: size = 4; break;
    default:
        if (left < 4) return 0;
        // A text record counts its four leading bytes too: a length of 3 makes 7 bytes, so with 6
        // left the result is 0. The sum cannot overflow, as the length has 16 bits.
        size = 4u + static_cast<std::uint32_t>(record[2] << 8 | record[3]);
        break;
    }
    return size <= left ? size : 0;
}

// The answer record of one item into out (12 bytes); returns its size.
std::uint32_t answer(const ItemMapping& item, std::uint8_t* out) {
    out[0] = item.group;
    out[1] = item.function;
    const ZelSettings& w = WorkingSettings();
    switch (item.rule) {
    case ItemRule::Map: out[2] = getMapped(item); return 3;
    case ItemRule::EvenLength:
    case ItemRule::Word: out[2] = w[item.offset]; return 3;
    case ItemRule::AllModes: out[2] = w[item.offset]; return 3;
    case ItemRule::IdText: {
        // Limiting the stored length to kIdTextMax bounds the copy below and lets the low length
        // byte carry it alone, so the high one is 0.
        const std::uint16_t length = std::min<std::uint16_t>(SettingWord(w, item.offset + 2u), kIdTextMax);
        out[2] = 0;
        out[3] = static_cast<std::uint8_t>(length);
        std::copy_n(w.begin() + item.offset + 4, length, out + 4);
        return 4u + length;
    }
    }
    return 0;
}

}  // namespace

std::span<const ItemMapping> ZelItemMappings() { return kItems; }
std::span<const ZelConfigRow> ZelConfigTable() { return kTable; }

std::int32_t SetConfig(const std::uint8_t* commands, std::uint32_t length) {
    // An empty input succeeds even with a null pointer, so this test comes before the pointer
    // check.
    if (length == 0) return kSetApplied;
    if (commands == nullptr) return kSetRefused;
    std::uint32_t pos = 0;
    // Records take effect one by one. The first refusal ends the run, and what earlier records
    // changed stays changed.
    while (pos < length) {
        const std::uint8_t* record = commands + pos;
        const ZelConfigRow* row = findRow(record[0]);
        if (row == nullptr || !row->operations) return kSetRefused;
        const std::uint32_t size = recordSize(record, length - pos);
        // A size of 0 leads to no item and so to a refusal, which returns before pos is advanced;
        // the loop therefore cannot stall on a truncated record.
        const ItemMapping* item = size ? findItem(record[0], record[1]) : nullptr;
        const std::int32_t status = item ? applyRecord(*item, record) : kSetRefused;
        // The message-format group saves the whole block, also after a refusal.
        if (record[0] == 0x60) SavedSettings() = WorkingSettings();
        if (status < 0) return status;
        pos += size;
    }
    return kSetApplied;
}

std::int32_t GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                       std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    if (replyBytes == nullptr) return kSetRefused;
    *replyBytes = 0;
    // Unlike in SetConfig, an empty input is refused here.
    if (length == 0 || requests == nullptr) return kSetRefused;
    std::int32_t result = kSetRefused;
    for (std::uint32_t pos = 0; pos + 1 < length; pos += 2) {
        const ZelConfigRow* row = findRow(requests[pos]);
        // An unknown group is passed over and leaves the result as it was, while an unknown
        // function in a known group sets it to refused.
        if (row == nullptr || !row->operations) continue;
        const ItemMapping* item = findItem(requests[pos], requests[pos + 1]);
        if (item == nullptr) {
            result = kSetRefused;
            continue;
        }
        std::array<std::uint8_t, 12> scratch{};
        // Answers are built in scratch first, so the reply receives whole records or nothing of
        // them, and replyBytes counts just the complete ones.
        const std::uint32_t size = answer(*item, scratch.data());
        // An answer that does not fit ends the run; nothing goes past the capacity.
        if (reply == nullptr || replyCapacity - *replyBytes < size) return kSetRefused;
        std::copy_n(scratch.begin(), size, reply + *replyBytes);
        *replyBytes += size;
        // A later answer overrides an earlier refusal, so the result reflects the last request
        // with a known group. After 0x43 0x40 and then 0x43 0x7F the result is a refusal, though
        // replyBytes is 3 and the first answer stands.
        result = kSetApplied;
    }
    // A single byte left over is no request.
    if (length % 2 != 0) return kSetRefused;
    return result;
}

}  // namespace zel
