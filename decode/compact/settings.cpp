/*
 * Builds the default settings block at compile time and starts both the saved and the working
 * block as copies of it. The bytes before the identifier records come from a list in offset order,
 * the records from a loop, and static asserts hold both to the header's layout. The mutable
 * accessors return references, so a write through one changes that shared block at once and leaves
 * the other block as it was.
 */
#include "settings.h"

namespace zel {

namespace {

constexpr ZelSettings makeDefaults() {
    ZelSettings d{};
    // A value's position is its offset; the size assert catches a missing byte but not two swapped
    // ones.
    const std::uint8_t head[] = {
        1, 97, 0, 0, 2, 0, 0, 0,            // Interleaved 2 of 5, ITF mode
        1, 3, '1', '0', '1', 0,             // Code 39
        0, '0', 1, 0, 1, 0,                 // Standard 2 of 5 (length u16 1)
        0, 2, '2', '1',                     // Codabar
        1, 1, 1, 0, 7, '1', '1', '1', '1', '1', '1', '1', 1, 0, 0, 1,  // EAN/UPC
        '0',                                // Code 93
        0, 1, '1',                          // Code 11
        0, 0, 11, '1', '0', '0',            // Code 128
        '=', 'W', '=', '%', '1', '6', '0', 't', 160, 0, 0, 0, 2,  // ISBT pair and gap rule
        0, 31,                              // Plessey
        0, 2, '2', '0', 1, '0', 1,          // MSI
        '1', 1, 1, 0,                       // noise mode, option 0x5E
    };
    static_assert(sizeof head == field::kIdentifiers);
    for (std::size_t i = 0; i < sizeof head; ++i) d[i] = head[i];
    const char texts[kIdRecordCount][3] = {"B2", "B1", "B4", "B7", "A0", "B6", "C1", "B3", "C2", "B8", "C7"};
    for (std::size_t r = 0; r < kIdRecordCount; ++r) {
        // Codabar, record 3, starts at 76 + 3 * 8 = 100: length 2 at 102, its high byte left 0,
        // and "B7" at 104 and 105.
        const std::size_t at = field::kIdentifiers + r * kIdRecordBytes;
        d[at] = kIdModeNone;
        d[at + 2] = 2;
        d[at + 4] = static_cast<std::uint8_t>(texts[r][0]);
        d[at + 5] = static_cast<std::uint8_t>(texts[r][1]);
    }
    return d;
}

constexpr ZelSettings kDefaults = makeDefaults();
static_assert(field::kIdentifiers + kIdRecordCount * kIdRecordBytes == kSettingsBytes);
static_assert(kDefaults[field::kNoiseMode] == '1' && kDefaults[field::kC128Mode] == '1');
static_assert(kDefaults[field::kGapFactor] == 160 && kDefaults[field::kPlesseyCheckSend] == 31);

ZelSettings gSaved = kDefaults;
ZelSettings gWorking = kDefaults;

}  // namespace

const ZelSettings& DefaultSettings() { return kDefaults; }
ZelSettings& SavedSettings() { return gSaved; }
ZelSettings& WorkingSettings() { return gWorking; }

}  // namespace zel
