// The HHP engine wrapper's process-global translation tables: the code
// letters, the settings it handles, its map from KWAL groups to kit
// symbology numbers, and the symbology prefixes of message format 1.
#pragma once

#include "DecodeEngine.h"

#include <cstdint>
#include <span>

namespace tvr::drv::hhp {

// The position of the kit's code letter in this string is the label's
// symbology id (0 when absent).
inline constexpr char16_t kCodeLetters[] = u"!ddccddccddccb!!ff!a!g!j!ih!lbqqqr!!Ryyyusx";
static_assert(sizeof kCodeLetters / sizeof kCodeLetters[0] == 44);
std::uint16_t SymbologyIdOf(char16_t codeLetter);

inline constexpr std::uint8_t kNoKitNumber = 24;

struct SettingRow {
    std::uint16_t key;  // group + 256 x function
    CHHPDecodeDLL::SetHandler set;
    CHHPDecodeDLL::GetHandler get;
};
struct MapRow {
    std::uint8_t group;
    std::uint8_t kitNumber;  // kNoKitNumber: none
    CHHPDecodeDLL::SetHandler set;
    CHHPDecodeDLL::GetHandler get;
};
struct PrefixRow {
    std::uint16_t key;  // setting key, 0 for rows no setting reaches
    char16_t letter;
    std::uint16_t length;  // at most 4
    char16_t text[4];
};

std::span<const SettingRow> SettingTable();
std::span<const MapRow> SymbologyMap();
const SettingRow* FindSetting(std::uint16_t key);
const MapRow* FindMapRow(std::uint8_t group);

// The prefix table is written by prefix settings; callers hold HhpKitLock().
std::span<PrefixRow> PrefixTable();
PrefixRow* FindPrefixByKey(std::uint16_t key);
const PrefixRow* FindPrefixByLetter(char16_t letter);

}  // namespace tvr::drv::hhp
