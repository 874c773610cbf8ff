// The IK7PConfig setting tables: for each symbology its KWAL group, the
// setting entries each parameter drives (setters) and what each answer
// record fills in (getters). Data only; symbology_methods.cpp runs them.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>

namespace k7p {

// One KWAL setting that a parameter drives.
struct SettingEntry {
    const BYTE* map;        // enum value -> wire value, or null
    BYTE mapLength;
    WORD noChange;          // 255 throughout
    WORD lowest;
    WORD highest;
    BYTE function;
};

enum class Follow : BYTE {
    None,
    LengthMode,  // {group, 0x53, 0} after the record
    Lengths,     // the count (1..3) and that many length bytes as 0x50, 0x51, 0x52
};

struct SetterParameter {
    SettingEntry entries[2];
    BYTE entryCount;
    Follow follow;
};

// How a getter turns a record's value into an output.
enum class Take : BYTE {
    Direct,       // the value byte
    CheckMode,    // the mode of a two-function check digit (0x4C)
    CheckFlag,    // its transmit flag (0x54)
    Length0,      // bytes of the length buffer
    Length1,
    Length2,
    LengthId,     // (length id, count) from the value
    StartStop,    // Code 39 start/stop characters: 1..3 reported as 0..2
    Reencode,     // UPC-A re-encoding: wire 0 is 1, anything else 0
};

struct GetterField {
    BYTE function;
    BYTE output;  // index of the output it fills
    Take take;
};

// Combined check-digit values by mode x 3 + flag (flag 2: no flag record).
struct CheckTable {
    BYTE startMode;
    BYTE output;      // index of the combined output
    BYTE modes;       // rows of the table
    BYTE values[4][3];
    bool code39;      // flag normalised to 0/1, a mode above 3 is an error
};

struct SymbologyTable {
    const char* name;
    BYTE group;
    const SetterParameter* parameters;
    BYTE parameterCount;
    const GetterField* fields;
    BYTE fieldCount;
    const CheckTable* check;  // or null
};

extern const SymbologyTable kCode39;
extern const SymbologyTable kCodabar;
extern const SymbologyTable kCode93;
extern const SymbologyTable kCode128;
extern const SymbologyTable kI2of5;
extern const SymbologyTable kMatrix2of5;
extern const SymbologyTable kMsi;
extern const SymbologyTable kPdf417;
extern const SymbologyTable kPlessey;
extern const SymbologyTable kStandard2of5;
extern const SymbologyTable kTelepen;
extern const SymbologyTable kUpcEan;
// IK7PConfig2's settings over the same engines.
extern const SymbologyTable kSymbologyIdMode;
extern const SymbologyTable kCode11;
extern const SymbologyTable kPdf417Options;

// The symbology identifier settings: row i is the {group, function} of
// identifier index i (every function counted, top bits 11).
inline constexpr std::size_t kSymbologyIdRows = 32;
extern const BYTE kSymbologyIdTable[kSymbologyIdRows][2];

inline constexpr BYTE kLengthModeFunction = 0x53;
inline constexpr BYTE kLengthFunctions[3] = {0x50, 0x51, 0x52};

}  // namespace k7p
