// ZelConfigTable: the KWAL groups the compact decoder answers, and every
// item of them as data (how a value is stored, how the stored value is
// answered, and what else a setting switches).
#pragma once

#include <cstdint>
#include <span>

namespace zel {

// How an item maps values.
enum class ItemRule : std::uint8_t {
    Map,          // pairs, then "other" (store a value, refuse, or keep)
    EvenLength,   // even values lo..hi stored, others refused; answered as stored
    Word,         // u16 field: lo..hi stored, others store 0 and are refused
    IdText,       // 0xC0: the identifier text of one record
    AllModes,     // 0x60 0x40: every record's mode
};
enum class Other : std::uint8_t { Store, Refuse, Keep };

struct ValuePair {
    std::uint8_t from;
    std::uint8_t to;
};

// A further field written when the item is set to onValue; when ifOffset
// is not kNoCondition only while that field holds ifValue.
struct SideEffect {
    std::uint8_t onValue;
    std::uint8_t offset;
    std::uint8_t value;
    std::uint8_t ifOffset;
    std::uint8_t ifValue;
};
inline constexpr std::uint8_t kNoCondition = 0xFF;

// The item is settable (and answers its value) only while the field at
// offset holds one of the two values; onlyValue limits the condition to
// one set value (kAnyValue: all of them).
struct Condition {
    std::uint8_t offset = kNoCondition;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint16_t onlyValue = kAnyValue;
    static constexpr std::uint16_t kAnyValue = 0x100;
};

struct ItemMapping {
    std::uint8_t group;
    std::uint8_t function;
    std::uint8_t offset;  // of the field in the settings block
    ItemRule rule;
    std::span<const ValuePair> set{};
    Other setOther = Other::Refuse;
    std::uint8_t setOtherValue = 0;
    std::span<const ValuePair> get{};
    std::uint8_t getOther = 0;
    std::span<const SideEffect> effects{};
    Condition condition{};
    std::uint8_t lo = 0, hi = 0;  // EvenLength, Word
};

std::span<const ItemMapping> ZelItemMappings();

// One row of ZelConfigTable: a group and whether it has operations.
struct ZelConfigRow {
    std::uint32_t group;
    bool operations;
};
std::span<const ZelConfigRow> ZelConfigTable();

// The exports' work (ZelSetConfig, ZelGetConfig).
std::int32_t SetConfig(const std::uint8_t* commands, std::uint32_t length);
std::int32_t GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                       std::uint32_t replyCapacity, std::uint32_t* replyBytes);

}  // namespace zel
