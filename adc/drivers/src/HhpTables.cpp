/*
 * Holds lookup tables that tie a 16-bit key, a group byte or a code letter to CHHPDecodeDLL
 * setters and getters, map numbers and prefix rows. The Find functions search from the front and
 * give the first match or null. Prefix rows can be changed through the returned pointers and spans
 * until ResetHhpPrefixTable puts the starting values back; the other tables are constant.
 */
#include "hhp_tables.h"

#include <array>

namespace tvr::drv::hhp {
namespace {

using D = CHHPDecodeDLL;

// The function goes in the high byte and the group in the low one: Key(0x4C, 0xC1) is 0xC14C.
constexpr std::uint16_t Key(std::uint8_t group, std::uint8_t function) {
    return static_cast<std::uint16_t>(group + 256 * function);
}

// Function 0x40 (enable) for groups 0x40-0x46, 0x48-0x56 (0x4F twice) and
// 0x58; function 0xC0 (prefix) for the same groups once each; 0xC1 for 0x4C.
constexpr std::array<SettingRow, 48> MakeSettingTable() {
    std::array<SettingRow, 48> t{};
    // The rows must add up to 48: 23 groups plus the repeated 0x4F give 24 enable rows, then come
    // 23 prefix rows and the single 0xC1 row.
    std::size_t n = 0;
    auto groups = [](auto&& fn, bool twiceRss) {
        for (int g = 0x40; g <= 0x46; ++g) fn(static_cast<std::uint8_t>(g));
        for (int g = 0x48; g <= 0x56; ++g) {
            fn(static_cast<std::uint8_t>(g));
            if (twiceRss && g == 0x4F) fn(static_cast<std::uint8_t>(g));
        }
        fn(0x58);
    };
    groups([&](std::uint8_t g) { t[n++] = {Key(g, 0x40), &D::SetSymbologyEnable, &D::GetSymbologyEnable}; }, true);
    groups([&](std::uint8_t g) { t[n++] = {Key(g, 0xC0), &D::SetPrefix, &D::GetPrefix}; }, false);
    t[n++] = {Key(0x4C, 0xC1), &D::SetPrefix, &D::GetPrefix};
    return t;
}

const std::array<SettingRow, 48> kSettings = MakeSettingTable();

// Only groups 0x43 and 0x60 carry functions, so test the pointers before a call. Group 0x4B has
// five rows and 0x4C two; FindMapRow gives just the first, 20 and 16, and the rest are reached
// through SymbologyMap.
const MapRow kMap[30] = {
    {0x40, 2, nullptr, nullptr},  {0x41, 7, nullptr, nullptr},
    {0x42, 5, nullptr, nullptr},  {0x43, 4, &D::SetCode128, &D::GetCode128},
    {0x44, 12, nullptr, nullptr}, {0x45, 27, nullptr, nullptr},
    {0x46, 32, nullptr, nullptr}, {0x47, 24, nullptr, nullptr},
    {0x48, 12, nullptr, nullptr}, {0x49, 24, nullptr, nullptr},
    {0x4A, 3, nullptr, nullptr},  {0x4B, 20, nullptr, nullptr},
    {0x4B, 21, nullptr, nullptr}, {0x4B, 22, nullptr, nullptr},
    {0x4B, 10, nullptr, nullptr}, {0x4B, 11, nullptr, nullptr},
    {0x4C, 16, nullptr, nullptr}, {0x4C, 14, nullptr, nullptr},
    {0x4D, 28, nullptr, nullptr}, {0x4E, 33, nullptr, nullptr},
    {0x4F, 19, nullptr, nullptr}, {0x50, 6, nullptr, nullptr},
    {0x51, 24, nullptr, nullptr}, {0x52, 13, nullptr, nullptr},
    {0x53, 0, nullptr, nullptr},  {0x54, 9, nullptr, nullptr},
    {0x55, 18, nullptr, nullptr}, {0x56, 8, nullptr, nullptr},
    {0x58, 24, nullptr, nullptr}, {0x60, 24, &D::SetMessageFormat, &D::GetMessageFormat},
};

// Keys and letters can repeat, so row order matters: key 0xC04B finds the 'd' row before 'c', and
// letter 'j' finds the 0xC043 row before the one with key 0.
constexpr PrefixRow kInitialPrefixes[21] = {
    {0xC040, u'a', 2, u"B7"}, {0xC04D, u'q', 2, u"D0"}, {0xC04A, u'h', 2, u"C1"}, {0xC043, u'j', 2, u"B3"},
    {0xC042, u'b', 2, u"B1"}, {0xC050, u'l', 2, u"C9"}, {0xC041, u'i', 2, u"B6"}, {0xC056, u'y', 2, u"UC"},
    {0xC054, u'w', 2, u"DM"}, {0xC04B, u'd', 2, u"FF"}, {0xC044, u'e', 2, u"B2"}, {0, u'f', 2, u"AT"},
    {0, u'j', 2, u"IS"},      {0xC052, u'x', 2, u"MX"}, {0xC14C, u'R', 2, u"C8"}, {0xC046, u'g', 2, u"B8"},
    {0xC04C, u'r', 2, u"C7"}, {0xC055, u's', 2, u"QR"}, {0xC04F, u'y', 2, u"C3"}, {0xC04E, u'T', 2, u"TC"},
    {0xC04B, u'c', 2, u"A0"},
};

std::array<PrefixRow, 21> g_prefixes = std::to_array(kInitialPrefixes);

}  // namespace

std::uint16_t SymbologyIdOf(char16_t codeLetter) {
    constexpr std::size_t kLetters = sizeof kCodeLetters / sizeof kCodeLetters[0] - 1;
    for (std::size_t i = 0; i < kLetters; ++i)
        if (kCodeLetters[i] == codeLetter) return static_cast<std::uint16_t>(i);
    // An unknown letter gives the same result as the letter at index 0.
    return 0;
}

std::span<const SettingRow> SettingTable() { return kSettings; }
std::span<const MapRow> SymbologyMap() { return kMap; }

const SettingRow* FindSetting(std::uint16_t key) {
    for (const SettingRow& r : kSettings)
        if (r.key == key) return &r;
    return nullptr;
}

const MapRow* FindMapRow(std::uint8_t group) {
    for (const MapRow& r : kMap)
        if (r.group == group) return &r;
    return nullptr;
}

std::span<PrefixRow> PrefixTable() { return g_prefixes; }

PrefixRow* FindPrefixByKey(std::uint16_t key) {
    // Two rows start with key 0; skipping it keeps a lookup of 0 from returning one of them.
    for (PrefixRow& r : g_prefixes)
        if (key != 0 && r.key == key) return &r;
    return nullptr;
}

const PrefixRow* FindPrefixByLetter(char16_t letter) {
    for (const PrefixRow& r : g_prefixes)
        if (r.letter == letter) return &r;
    return nullptr;
}

}  // namespace tvr::drv::hhp

namespace tvr::drv {
// The copy goes into the same array, so pointers and spans handed out earlier stay valid and show
// the starting values.
void ResetHhpPrefixTable() { hhp::g_prefixes = std::to_array(hhp::kInitialPrefixes); }
}  // namespace tvr::drv
