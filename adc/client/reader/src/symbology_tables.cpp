// The IK7PConfig tables, one block per symbology: the setter parameters in
// the order of the Set method's arguments, then the getter's records and,
// where a check-digit mode and a transmit flag make one value, its table.
#include "symbology_tables.h"

namespace k7p {
namespace {

// The argument goes on the wire unchanged, since the map is null. 255 is the no-change value, so
// highest has to stay below it; the widest range used in these tables is 0 to 254.
constexpr SettingEntry plain(BYTE function, WORD lowest, WORD highest) {
    return {nullptr, 0, 255, lowest, highest, function};
}
// The argument is an index into map, and the wire value is what stands there. N is deduced from
// the array, so the range 0 to N - 1 follows the table when it grows: kC39StartStop has three
// entries and accepts 0 to 2. The entry keeps a pointer to the map, which therefore needs static
// storage.
template <std::size_t N>
constexpr SettingEntry mapped(BYTE function, const BYTE (&map)[N]) {
    return {map, BYTE(N), 255, 0, WORD(N - 1), function};
}
// The second entry stays empty, so the number of settings has to be taken from entryCount and not
// from the size of entries.
constexpr SetterParameter one(SettingEntry e, Follow follow = Follow::None) { return {{e, {}}, 1, follow}; }
// One argument drives both settings. Two maps used together need the same length, or a value could
// be in range for one setting and out of range for the other.
constexpr SetterParameter two(SettingEntry a, SettingEntry b) { return {{a, b}, 2, Follow::None}; }
constexpr SetterParameter onOff(BYTE function) { return one(plain(function, 0, 1)); }
// The length record has to be followed by one that sets 0x53 to 0. For Code 93 a length of 20
// gives 41 50 14 and then 41 53 00.
constexpr SetterParameter length(BYTE function) { return one(plain(function, 0, 254), Follow::LengthMode); }
// Here the argument is the value of 0x53 itself, and the count and length bytes come with it. That
// is why 0x50 to 0x52 have no parameter of their own in these symbologies.
constexpr SetterParameter lengthId() { return one(plain(0x53, 0, 1), Follow::Lengths); }

// P and F are deduced from the arrays, so the counts cannot drift from the data; each must fit in
// a BYTE. The result points at the arrays and does not copy them, so they must outlive it. Without
// a check table the pointer is null, and no field may then use CheckMode or CheckFlag.
template <std::size_t P, std::size_t F>
constexpr SymbologyTable table(const char* name, BYTE group, const SetterParameter (&parameters)[P],
                               const GetterField (&fields)[F], const CheckTable* check = nullptr) {
    return {name, group, parameters, BYTE(P), fields, BYTE(F), check};
}

// ---- Code 39, group 0x42: decode, format, start/stop, start/stop characters, check, length.
constexpr BYTE kC39StartStop[] = {1, 2, 3};
// Read together with kC39CheckFlag at the same index: 3 gives mode 2 with flag 1, and 4 gives mode
// 2 with flag 0. A change to either array needs the matching change in kC39Check, which is their
// inverse.
constexpr BYTE kC39CheckMode[] = {0, 1, 1, 2, 2, 3, 3};
constexpr BYTE kC39CheckFlag[] = {0, 1, 0, 1, 0, 1, 0};
constexpr SetterParameter kC39Set[] = {
    onOff(0x40), onOff(0x5A), onOff(0x58), one(mapped(0x59, kC39StartStop)),
    two(mapped(0x4C, kC39CheckMode), mapped(0x54, kC39CheckFlag)), length(0x50),
};
// 0x4C and 0x54 name the same output, 4, because neither record gives the combined value alone.
// Output indexes follow the argument positions in kC39Set, so moving a parameter there means
// renumbering here.
constexpr GetterField kC39Get[] = {
    {0x40, 0, Take::Direct},    {0x5A, 1, Take::Direct},    {0x58, 2, Take::Direct}, {0x59, 3, Take::StartStop},
    {0x4C, 4, Take::CheckMode}, {0x54, 4, Take::CheckFlag}, {0x50, 5, Take::Direct},
};
// Row is the mode, column the flag. Mode 2 with flag 0 gives 4, the argument that kC39CheckMode
// and kC39CheckFlag turn into that pair. The third column, for a missing flag record, is 255 in
// each row.
constexpr CheckTable kC39Check = {4, 4, 4, {{0, 0, 255}, {2, 1, 255}, {4, 3, 255}, {6, 5, 255}}, true};

// ---- Codabar, group 0x40: decode, start/stop, CLSI, check, length id (+ lengths, count).
constexpr BYTE kCbarCheckMode[] = {0, 1, 1};
// With the modes above, argument 1 is mode 1 with the digit transmitted and 2 is mode 1 without
// it.
constexpr BYTE kCbarCheckFlag[] = {0, 1, 0};
constexpr SetterParameter kCbarSet[] = {
    onOff(0x40), one(plain(0x58, 0, 4)), onOff(0x59), two(mapped(0x4C, kCbarCheckMode), mapped(0x54, kCbarCheckFlag)),
    lengthId(),
};
// The three length functions share output 5, a buffer, and Take selects the byte each one fills.
// 0x53 feeds output 4 and also the count of lengths.
constexpr GetterField kCbarGet[] = {
    {0x40, 0, Take::Direct},    {0x58, 1, Take::Direct},   {0x59, 2, Take::Direct},  {0x4C, 3, Take::CheckMode},
    {0x54, 3, Take::CheckFlag}, {0x53, 4, Take::LengthId}, {0x50, 5, Take::Length0}, {0x51, 5, Take::Length1},
    {0x52, 5, Take::Length2},
};
// Mode 1 gives 2 for flag 0 and 1 for flag 1. Unlike Code 39, a missing flag record gives 0 and
// not 255. With modes at 3 the fourth row lies outside the table and is left empty.
constexpr CheckTable kCbarCheck = {2, 3, 3, {{0, 0, 0}, {2, 1, 0}, {0, 0, 0}, {}}, false};

// ---- Code 93, group 0x41: decode, length.
constexpr SetterParameter kC93Set[] = {onOff(0x40), length(0x50)};
constexpr GetterField kC93Get[] = {{0x40, 0, Take::Direct}, {0x50, 1, Take::Direct}};

// ---- Code 128, group 0x43: decode, EAN-128 identifier, CIP-128, FNC1 character, length.
constexpr SetterParameter kC128Set[] = {onOff(0x40), onOff(0x58), onOff(0x4C), one(plain(0x59, 0, 254)),
                                        length(0x50)};
constexpr GetterField kC128Get[] = {{0x40, 0, Take::Direct}, {0x58, 1, Take::Direct}, {0x4C, 2, Take::Direct},
                                    {0x59, 3, Take::Direct}, {0x50, 4, Take::Direct}};

// ---- Interleaved 2 of 5, group 0x44: decode, check, length id (+ lengths, count).
constexpr BYTE kI25CheckMode[] = {0, 1, 1, 2, 2};
// Arguments 1 and 2 share mode 1, and 3 and 4 share mode 2; in each pair the odd one transmits the
// digit.
constexpr BYTE kI25CheckFlag[] = {0, 1, 0, 1, 0};
constexpr SetterParameter kI25Set[] = {onOff(0x40), two(mapped(0x4C, kI25CheckMode), mapped(0x54, kI25CheckFlag)),
                                       lengthId()};
constexpr GetterField kI25Get[] = {
    {0x40, 0, Take::Direct},   {0x4C, 1, Take::CheckMode}, {0x54, 1, Take::CheckFlag},
    {0x53, 2, Take::LengthId}, {0x50, 3, Take::Length0},   {0x51, 3, Take::Length1},
    {0x52, 3, Take::Length2},
};
// Row 3 has no counterpart in kI25CheckMode and holds 255 throughout. It is also the start mode,
// so the start value is a valid row here, whereas Code 39 starts at 4, one past its rows.
constexpr CheckTable kI25Check = {3, 1, 4, {{0, 0, 255}, {2, 1, 255}, {4, 3, 255}, {255, 255, 255}}, false};

// ---- Matrix 2 of 5, group 0x45: decode, length.
constexpr SetterParameter kM25Set[] = {onOff(0x40), length(0x50)};
constexpr GetterField kM25Get[] = {{0x40, 0, Take::Direct}, {0x50, 1, Take::Direct}};

// ---- MSI, group 0x46: decode, check, length.
constexpr BYTE kMsiCheckMode[] = {1, 1, 2, 2};
// There is no argument for mode 0, so the values start one step lower than in Interleaved 2 of 5:
// 0 is mode 1 with flag 1, and 3 is mode 2 with flag 0.
constexpr BYTE kMsiCheckFlag[] = {1, 0, 1, 0};
constexpr SetterParameter kMsiSet[] = {onOff(0x40), two(mapped(0x4C, kMsiCheckMode), mapped(0x54, kMsiCheckFlag)),
                                       length(0x50)};
constexpr GetterField kMsiGet[] = {{0x40, 0, Take::Direct}, {0x4C, 1, Take::CheckMode}, {0x54, 1, Take::CheckFlag},
                                   {0x50, 2, Take::Direct}};
// Rows 0 and 3 are 255 because no MSI argument produces those modes. Mode 2 with flag 1 gives 2,
// as in kMsiCheckMode and kMsiCheckFlag.
constexpr CheckTable kMsiCheck = {3, 1, 4, {{255, 255, 255}, {1, 0, 255}, {3, 2, 255}, {255, 255, 255}}, false};

// ---- PDF417, group 0x4C: ten on/off settings.
constexpr SetterParameter kPdfSet[] = {onOff(0x40), onOff(0x41), onOff(0x58), onOff(0x59), onOff(0x5A),
                                       onOff(0x5B), onOff(0x5C), onOff(0x5D), onOff(0x5E), onOff(0x5F)};
constexpr GetterField kPdfGet[] = {
    {0x40, 0, Take::Direct}, {0x41, 1, Take::Direct}, {0x58, 2, Take::Direct}, {0x59, 3, Take::Direct},
    {0x5A, 4, Take::Direct}, {0x5B, 5, Take::Direct}, {0x5C, 6, Take::Direct}, {0x5D, 7, Take::Direct},
    {0x5E, 8, Take::Direct}, {0x5F, 9, Take::Direct},
};

// ---- Plessey, group 0x47: decode, check, length.
constexpr SetterParameter kPlesseySet[] = {onOff(0x40), onOff(0x54), length(0x50)};
// 0x54 is taken directly here: there is no 0x4C mode to combine it with, so Plessey needs no check
// table.
constexpr GetterField kPlesseyGet[] = {{0x40, 0, Take::Direct}, {0x54, 1, Take::Direct}, {0x50, 2, Take::Direct}};

// ---- Standard 2 of 5, group 0x48: decode, format, check, length id (+ lengths, count).
constexpr BYTE kS25CheckMode[] = {0, 1, 1};
constexpr BYTE kS25CheckFlag[] = {0, 1, 0};
constexpr SetterParameter kS25Set[] = {onOff(0x40), onOff(0x58),
                                       two(mapped(0x4C, kS25CheckMode), mapped(0x54, kS25CheckFlag)), lengthId()};
constexpr GetterField kS25Get[] = {
    {0x40, 0, Take::Direct},    {0x58, 1, Take::Direct},   {0x4C, 2, Take::CheckMode},
    {0x54, 2, Take::CheckFlag}, {0x53, 3, Take::LengthId}, {0x50, 4, Take::Length0},
    {0x51, 4, Take::Length1},   {0x52, 4, Take::Length2},
};
// Same values as kCbarCheck, but the combined output is 2, the position of the check argument in
// kS25Set.
constexpr CheckTable kS25Check = {2, 2, 3, {{0, 0, 0}, {2, 1, 0}, {0, 0, 0}, {}}, false};

// ---- Telepen, group 0x49: decode, format.
constexpr SetterParameter kTelepenSet[] = {onOff(0x40), onOff(0x58)};
constexpr GetterField kTelepenGet[] = {{0x40, 0, Take::Direct}, {0x58, 1, Take::Direct}};

// ---- UPC/EAN, group 0x4B: decode (no setting; only 255), then sixteen on/off settings.
constexpr BYTE kUpcAReencode[] = {1, 0};
// The first parameter has no entries but must stay, as it keeps the positions in step with the
// arguments of the Set method. 0x5D comes fifth, out of numeric order, for the same reason.
// kUpcAReencode swaps 0 and 1 on the way to the wire.
constexpr SetterParameter kUpcSet[] = {
    {{}, 0, Follow::None},
    onOff(0x40), onOff(0x41), onOff(0x42), onOff(0x43), onOff(0x5D), onOff(0x45), onOff(0x46), onOff(0x54),
    onOff(0x55), onOff(0x56), onOff(0x57), onOff(0x58), onOff(0x59), one(mapped(0x5A, kUpcAReencode)), onOff(0x5B),
    onOff(0x5C),
};
// Outputs start at 1 because no record fills the decode output, 0. Reencode on 0x5A undoes the
// swap made by the setter's map.
constexpr GetterField kUpcGet[] = {
    {0x40, 1, Take::Direct},  {0x41, 2, Take::Direct},  {0x42, 3, Take::Direct},   {0x43, 4, Take::Direct},
    {0x5D, 5, Take::Direct},  {0x45, 6, Take::Direct},  {0x46, 7, Take::Direct},   {0x54, 8, Take::Direct},
    {0x55, 9, Take::Direct},  {0x56, 10, Take::Direct}, {0x57, 11, Take::Direct},  {0x58, 12, Take::Direct},
    {0x59, 13, Take::Direct}, {0x5A, 14, Take::Reencode}, {0x5B, 15, Take::Direct}, {0x5C, 16, Take::Direct},
};

}  // namespace

// These constants have external linkage only because the header declares them extern first; a new
// table needs its declaration there too.
const SymbologyTable kCode39 = table("Code39", 0x42, kC39Set, kC39Get, &kC39Check);
const SymbologyTable kCodabar = table("Codabar", 0x40, kCbarSet, kCbarGet, &kCbarCheck);
const SymbologyTable kCode93 = table("Code93", 0x41, kC93Set, kC93Get);
const SymbologyTable kCode128 = table("Code128", 0x43, kC128Set, kC128Get);
const SymbologyTable kI2of5 = table("I2of5", 0x44, kI25Set, kI25Get, &kI25Check);
const SymbologyTable kMatrix2of5 = table("Matrix2of5", 0x45, kM25Set, kM25Get);
const SymbologyTable kMsi = table("MSI", 0x46, kMsiSet, kMsiGet, &kMsiCheck);
const SymbologyTable kPdf417 = table("PDF417", 0x4C, kPdfSet, kPdfGet);
const SymbologyTable kPlessey = table("Plessey", 0x47, kPlesseySet, kPlesseyGet);
const SymbologyTable kStandard2of5 = table("Standard2of5", 0x48, kS25Set, kS25Get, &kS25Check);
const SymbologyTable kTelepen = table("Telepen", 0x49, kTelepenSet, kTelepenGet);
const SymbologyTable kUpcEan = table("UpcEan", 0x4B, kUpcSet, kUpcGet);

// ---- IK7PConfig2.
namespace {
// Message format, group 0x60: the symbology identifier mode (read alone by
// its own getter).
constexpr SetterParameter kIdModeSet[] = {one(plain(0x40, 0, 2))};
constexpr GetterField kIdModeGet[] = {{0x40, 0, Take::Direct}};
// Code 11, group 0x4A: decode, check-digit transmission, check digits.
constexpr SetterParameter kCode11Set[] = {onOff(0x40), onOff(0x54), one(plain(0x4C, 1, 2))};
// Code 11 keeps transmission and digit count as separate outputs, so both are direct and no check
// table is used.
constexpr GetterField kCode11Get[] = {{0x40, 0, Take::Direct}, {0x54, 1, Take::Direct}, {0x4C, 2, Take::Direct}};
// PDF417, group 0x4C: the two options of functions 0x42 and 0x45.
constexpr SetterParameter kPdfOptionsSet[] = {onOff(0x42), onOff(0x45)};
constexpr GetterField kPdfOptionsGet[] = {{0x42, 0, Take::Direct}, {0x45, 1, Take::Direct}};
}  // namespace

const SymbologyTable kSymbologyIdMode = table("SymbologyIdMode", 0x60, kIdModeSet, kIdModeGet);
const SymbologyTable kCode11 = table("Code11", 0x4A, kCode11Set, kCode11Get);
// Shares group 0x4C with kPdf417 but none of its functions, so each getter meets records in the
// group's answer that belong to the other table.
const SymbologyTable kPdf417Options = table("Pdf417Options", 0x4C, kPdfOptionsSet, kPdfOptionsGet);

// Index -> {group, function} of each symbology's identifier setting.
const BYTE kSymbologyIdTable[kSymbologyIdRows][2] = {
    {0x40, 0xC0}, {0x42, 0xC0}, {0x41, 0xC0}, {0x43, 0xC1}, {0x4B, 0xC2}, {0x4B, 0xC3}, {0x44, 0xC0}, {0x45, 0xC0},
    {0x46, 0xC0}, {0x4C, 0xC0}, {0x47, 0xC0}, {0x48, 0xC0}, {0x49, 0xC0}, {0x4B, 0xC0}, {0x4B, 0xC1}, {0x4A, 0xC0},
    {0x4D, 0xC1}, {0x4D, 0xC0}, {0x54, 0xC0}, {0x55, 0xC0}, {0x4F, 0xC0}, {0x4C, 0xC1}, {0x43, 0xC0}, {0x4E, 0xC0},
    {0x50, 0xC0}, {0x51, 0xC0}, {0x52, 0xC0}, {0x53, 0xC0}, {0x56, 0xC0}, {0x58, 0xC0}, {0x4F, 0xC1}, {0x4F, 0xC2},
};

}  // namespace k7p
