// CCodeMark: the table's shape, the setters' ranges and the identification
// of labels by AIM identifier and custom code mark. Each case runs in a
// fresh device root, where the table's log records go.
#include "CodeMark.h"

#include "devicelib_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using CodeMarkTable = devicelib::test::DeviceLibFixture;
using IdentifyLabel = devicelib::test::DeviceLibFixture;
using CodeMarkSetters = devicelib::test::DeviceLibFixture;

// A row's mask is one bit placed by its symbology id: id 1 gives 0x1, id 7 gives 0x40, id 19 gives
// 0x40000. Rows with the same id therefore share a bit, which the duplicate check in the label
// cases relies on.
TEST_F(CodeMarkTable, MaskBitsFollowTheSymbologyIds) {
    for (const SymbologyRow& r : kSymbologyTable) EXPECT_EQ(r.mask, 1u << (r.id - 1)) << int(r.kind);
    // Other tests address rows by position through state(), so moving a table row changes what
    // their indexes 0, 4, 5, 11, 12, 14 and 30 refer to.
    EXPECT_EQ(kSymbologyTable[3].kind, kGs1RowKind);
    EXPECT_EQ(kSymbologyTable[11].kind, kSymbologyTable[12].kind);  // the two Standard 2 of 5 rows
}

// Sends one enable item per table row, built from the row's own group and function bytes.
// Activation alone doesn't identify a label: the case "after construction: nothing else" activates
// all rows without setting a transmit mode and still gets 32.
void activateAll(CCodeMark& c) {
    for (const SymbologyRow& r : kSymbologyTable) {
        const BYTE item[3] = {r.group, r.enableFunction, 1};
        c.SetSymbologyEnable(item, 3);
    }
}
// ASSERT_EQ needs a function returning void, and a failure leaves this helper but not the test
// that called it.
void enable(CCodeMark& c, BYTE group, BYTE function) {
    const BYTE item[3] = {group, function, 1};
    ASSERT_EQ(c.SetSymbologyEnable(item, 3), 1u);
}
// The mark goes in as bytes with an explicit length, without a terminator.
void mark(CCodeMark& c, BYTE group, BYTE function, const std::string& m) {
    ASSERT_EQ(c.UpdateTable(group, function, reinterpret_cast<const BYTE*>(m.data()), DWORD(m.size())), 1u);
}

// One label with the table set up for it. An unidentified label is symbology 32 with mask,
// consumed and keep all 0 and an empty mark; keep is 1 where the matched identifier is to stay
// with the data.
struct IdCase {
    const char* what;
    std::function<void(CCodeMark&)> setup;
    std::string label;
    DWORD symbology, mask, consumed, keep;
    std::string mark;
};

TEST_F(IdentifyLabel, Cases) {
    const IdCase cases[] = {
        {"every row inactive", [](CCodeMark& c) { c.SetTransmitMode(2); }, "]A0123", 32, 0, 0, 0, ""},
        {"AIM Code 39, application mode 0",
         [](CCodeMark& c) { c.SetTransmitMode(2); enable(c, 0x42, 0x40); }, "]A0123", 1, 0x1, 3, 0, "]A0"},
        {"AIM Code 39, application mode 2",
         [](CCodeMark& c) { c.SetTransmitMode(2); c.SetApplicationMode(2); enable(c, 0x42, 0x40); }, "]A0123", 1,
         0x1, 3, 1, "]A0"},
        {"]X ends the walk", [](CCodeMark& c) { c.SetTransmitMode(2); activateAll(c); }, "]X0abc", 19, 0x40000, 3, 0,
         "]X0"},
        {"longest custom mark wins, two bits: duplicate",
         [](CCodeMark& c) {
             // Mode 1 makes the custom marks count, where the mode 2 cases go by AIM identifiers.
             c.SetTransmitMode(1);
             enable(c, 0x40, 0x40);
             enable(c, 0x41, 0x40);
             // Both marks are prefixes of "ABC", so both rows set their bits: 0x10 for group 0x40
             // and 0x02 for 0x41 give 0x12. More than one bit turns the symbology into 22, while
             // consumed and mark come from the longer "AB".
             mark(c, 0x40, 0xC0, "A");
             mark(c, 0x41, 0xC0, "AB");
         },
         "ABC", 22, 0x12, 2, 0, "AB"},
        {"same one-byte mark on two rows",
         [](CCodeMark& c) {
             c.SetTransmitMode(1);
             enable(c, 0x40, 0x40);
             enable(c, 0x42, 0x40);
             // Equal marks can't be told apart by length: bits 0x10 and 0x01 give 0x11, again
             // symbology 22, with one byte consumed.
             mark(c, 0x40, 0xC0, "#");
             mark(c, 0x42, 0xC0, "#");
         },
         "#12", 22, 0x11, 1, 0, "#"},
        {"the four EAN/UPC rows share one bit", [](CCodeMark& c) { c.SetTransmitMode(2); activateAll(c); }, "]E0123",
         6, 0x20, 3, 0, "]E0"},
        {"after construction: GS1-128 row only",
         [](CCodeMark& c) { enable(c, 0x43, 0x42); enable(c, 0x42, 0x40); }, "]C10112", 7, 0x40, 3, 0, "]C1"},
        {"after construction: nothing else", [](CCodeMark& c) { activateAll(c); }, "]A0123", 32, 0, 0, 0, ""},
        {"GS1-128 flag keeps ]C1", [](CCodeMark& c) { enable(c, 0x43, 0x42); c.SetGs1IdentifierFlag(1); }, "]C1x", 7,
         0x40, 3, 1, "]C1"},
        {"custom mark on the GS1-128 row with ]C1 after it",
         [](CCodeMark& c) {
             c.SetTransmitMode(1);
             enable(c, 0x43, 0x42);
             // The GS1-128 row takes its mark through function 0xC1, where the other rows marked
             // here use 0xC0. "@" and the "]C1" after it are consumed together, 1 + 3 = 4 bytes,
             // and the flag set next makes keep 1.
             mark(c, 0x43, 0xC1, "@");
             c.SetGs1IdentifierFlag(1);
         },
         "@]C1019", 7, 0x40, 4, 1, "@]C1"},
        {"Code 128 C0 row", [](CCodeMark& c) { c.SetTransmitMode(2); activateAll(c); }, "]C0abc", 7, 0x40, 3, 0, "]C0"},
        {"no identifier", [](CCodeMark& c) { c.SetTransmitMode(2); activateAll(c); }, "12345", 32, 0, 0, 0, ""},
        {"a lone ]", [](CCodeMark& c) { c.SetTransmitMode(2); activateAll(c); }, "]", 32, 0, 0, 0, ""},
        {"empty label", [](CCodeMark& c) { c.SetTransmitMode(2); activateAll(c); }, "", 32, 0, 0, 0, ""},
    };
    for (const IdCase& c : cases) {
        // A new table for each case keeps modes, marks and enables from leaking into the next one.
        CCodeMark table;
        c.setup(table);
        LabelIdentity id;
        table.IdentifyLabel(reinterpret_cast<const BYTE*>(c.label.data()), DWORD(c.label.size()), 0, false, id);
        EXPECT_EQ(id.symbology, c.symbology) << c.what;
        EXPECT_EQ(id.mask, c.mask) << c.what;
        EXPECT_EQ(id.consumed, c.consumed) << c.what;
        EXPECT_EQ(id.keep, c.keep) << c.what;
        // The mark is compared by markLength, not read as a terminated string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.mark), id.markLength), c.mark) << c.what;
    }
}

// The start offset counts characters, but the label size and consumed count bytes: the three
// characters of "]A0" after the skipped "xx" make 6 bytes consumed. The mark itself comes back as
// single bytes.
TEST_F(IdentifyLabel, Utf16TextCountsCharactersInAndBytesOut) {
    CCodeMark table;
    table.SetTransmitMode(2);
    activateAll(table);
    const std::u16string text = u"xx]A0\u20AC12";  // the start offset skips "xx"
    LabelIdentity id;
    table.IdentifyLabel(reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size() * 2), 2, true, id);
    EXPECT_EQ(id.symbology, BARCODE_SYMBOLOGY_CODE39);
    EXPECT_EQ(id.consumed, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.mark), id.markLength), "]A0");
    // An odd byte count and an offset past the end read nothing amiss.
    table.IdentifyLabel(reinterpret_cast<const BYTE*>(text.data()), 5, 2, true, id);
    // Five bytes hold two whole characters, and the offset of 2 skips both. The same id held Code
    // 39 before, so this also shows that a call replaces the old result.
    EXPECT_EQ(id.symbology, BARCODE_SYMBOLOGY_UNKNOWN);
    table.IdentifyLabel(reinterpret_cast<const BYTE*>(text.data()), 4, 9, false, id);
    EXPECT_EQ(id.consumed, 0u);
}

TEST_F(CodeMarkSetters, RangesAndTheFirstMatchingRow) {
    CCodeMark c;
    const BYTE six[6] = {'1', '2', '3', '4', '5', '6'};
    ASSERT_EQ(c.UpdateTable(0x40, 0xC0, six, 6), 1u);
    // Six bytes are accepted but cut to the four that a row keeps.
    EXPECT_EQ(c.state(0).markLength, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.state(0).mark), 4), "1234");
    ASSERT_EQ(c.UpdateTable(0x48, 0xC0, six, 2), 1u);  // Standard 2 of 5: the first row only
    EXPECT_EQ(c.state(11).markLength, 2u);
    EXPECT_EQ(c.state(12).markLength, 0u);
    // No row has group 0x99, so the update reports 0.
    EXPECT_EQ(c.UpdateTable(0x99, 0xC0, six, 2), 0u);
    c.SetTransmitMode(2);
    c.SetTransmitMode(3);
    // Mode 3 is out of range and leaves the earlier 2 in place; the application mode 7 below is
    // ignored in the same way.
    EXPECT_EQ(c.state(5).transmitMode, 2u);
    c.SetApplicationMode(1);
    c.SetApplicationMode(7);
    EXPECT_EQ(c.applicationMode(), 1u);
    EXPECT_EQ(c.state(30).applicationMode, 1u);
    EXPECT_EQ(c.SetGs1IdentifierFlag(3), 0u);
    // The flag setter takes 2 as a valid value that reads back as 0, whereas 3 is refused.
    EXPECT_EQ(c.SetGs1IdentifierFlag(2), 1u);
    EXPECT_EQ(c.gs1IdentifierFlag(), 0u);
    const BYTE item[3] = {0x4B, 0x40, 1};
    // An enable item needs its three bytes: group, function and value.
    EXPECT_EQ(c.SetSymbologyEnable(item, 2), 0u);
    EXPECT_EQ(c.SetSymbologyEnable(item, 3), 1u);
    EXPECT_EQ(c.state(14).active, 1u);
    EXPECT_EQ(c.state(4).active, 0u);
    // The records of the changes are in this test's own device root.
    EXPECT_TRUE(loggedText("DeviceLib::CCodeMark::UpdateTable"));
}

}  // namespace
