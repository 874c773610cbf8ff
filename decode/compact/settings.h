// ZelSettings: the decoder's 164-byte settings block, kept twice. The set
// operations write the saved block (and the working block with it); every
// line starts by copying the saved block over the working block, which the
// decoders read and in which they recompute the derived fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zel {

inline constexpr std::size_t kSettingsBytes = 164;
using ZelSettings = std::array<std::uint8_t, kSettingsBytes>;

// Field offsets. u16 fields are little-endian; "char" fields hold ASCII
// digits or letters.
namespace field {
inline constexpr std::size_t kItfEnable = 0;
inline constexpr std::size_t kItfLengthCode = 1;  // derived per line
inline constexpr std::size_t kItfOff = 2;
inline constexpr std::size_t kItfFixedOn = 3;
inline constexpr std::size_t kItfFixedLength = 4;
inline constexpr std::size_t kItfCheck = 5;
inline constexpr std::size_t kItfCheckSend = 6;
inline constexpr std::size_t kItfMode = 7;
inline constexpr std::size_t kC39Enable = 8;
inline constexpr std::size_t kC39Check = 10;      // char "1" none, "2"/"3" mod 43, "4" weighted
inline constexpr std::size_t kC39CheckSend = 11;  // char
inline constexpr std::size_t kC39FullAscii = 12;  // char "0" off, "1" on, "2" lenient
inline constexpr std::size_t kS25Enable = 14;
inline constexpr std::size_t kS25Form = 15;       // char "0" Industrial, "1" IATA
inline constexpr std::size_t kS25Length = 16;     // u16
inline constexpr std::size_t kS25Off = 18;
inline constexpr std::size_t kCodabarEnable = 20;
inline constexpr std::size_t kCodabarConcat = 22;    // char
inline constexpr std::size_t kCodabarStartStop = 23; // char
inline constexpr std::size_t kUpcAEnable = 24;
inline constexpr std::size_t kEan13Enable = 25;
inline constexpr std::size_t kUpcEEnable = 26;
inline constexpr std::size_t kFourteenDigits = 27;
inline constexpr std::size_t kLongLabelMode = 29;  // char, derived per line
inline constexpr std::size_t kUpcEMode = 30;       // char "1" plain, "2" expand
inline constexpr std::size_t kEan8Enable = 31;     // char
inline constexpr std::size_t kAddOnMode = 32;      // char, derived per line
inline constexpr std::size_t kEanCheckSend = 33;   // char
inline constexpr std::size_t kNumberSystemSend = 34;  // char
inline constexpr std::size_t kUpcAAsEan13 = 35;    // char
inline constexpr std::size_t kAddOnsEnable = 36;
inline constexpr std::size_t kTwoDigitAddOn = 37;
inline constexpr std::size_t kFiveDigitAddOn = 38;
inline constexpr std::size_t kC93Enable = 40;      // char
inline constexpr std::size_t kC11Enable = 41;
inline constexpr std::size_t kC11Check = 43;       // char
inline constexpr std::size_t kC128Enable = 44;
inline constexpr std::size_t kGtinStrip = 45;
inline constexpr std::size_t kC128Mode = 47;       // char "1" plain, "2" GS1-128, "8" ISBT 128
inline constexpr std::size_t kGs1IsbtOption = 48;  // char
inline constexpr std::size_t kIsbtConcat = 49;     // char
inline constexpr std::size_t kIsbtPair = 50;       // 4 chars
inline constexpr std::size_t kGapRule = 57;        // char
inline constexpr std::size_t kGapFactor = 58;      // u16
inline constexpr std::size_t kGapFactor2 = 60;     // u16
inline constexpr std::size_t kPlesseyEnable = 63;
inline constexpr std::size_t kPlesseyCheckSend = 64;
inline constexpr std::size_t kMsiEnable = 65;
inline constexpr std::size_t kMsiCheck = 67;       // char
inline constexpr std::size_t kMsiCheckSend = 68;   // char
inline constexpr std::size_t kNoiseMode = 72;      // char "0", "1", "2"
inline constexpr std::size_t kOption5E = 74;
inline constexpr std::size_t kIdentifiers = 76;    // 11 records of 8 bytes
}  // namespace field

// The identifier records, in their order in the block.
enum class IdRecord : std::uint8_t {
    Itf, Code39, S25, Codabar, EanUpc, Code93, Code11, Code128, Plessey, Msi, Eleventh,
};
inline constexpr std::size_t kIdRecordCount = 11;
inline constexpr std::size_t kIdRecordBytes = 8;
inline constexpr std::size_t kIdTextMax = 4;

// One record: mode u8 (0 none, 1 own text, 2 AIM identifier), reserved u8,
// length u16 (0..4), text 4 bytes.
inline constexpr std::size_t IdRecordOffset(IdRecord r) {
    return field::kIdentifiers + static_cast<std::size_t>(r) * kIdRecordBytes;
}
inline constexpr std::uint8_t kIdModeNone = 0;
inline constexpr std::uint8_t kIdModeText = 1;
inline constexpr std::uint8_t kIdModeAim = 2;

const ZelSettings& DefaultSettings();
ZelSettings& SavedSettings();
ZelSettings& WorkingSettings();

inline std::uint16_t SettingWord(const ZelSettings& s, std::size_t offset) {
    return static_cast<std::uint16_t>(s[offset] | s[offset + 1] << 8);
}
inline void SetSettingWord(ZelSettings& s, std::size_t offset, std::uint16_t v) {
    s[offset] = static_cast<std::uint8_t>(v);
    s[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The working block's noise mode, read by the element stream.
inline std::uint8_t NoiseMode() { return WorkingSettings()[field::kNoiseMode]; }

}  // namespace zel
