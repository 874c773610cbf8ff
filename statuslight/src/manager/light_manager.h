// The manager's state: the ordered table loaded at start, the light last
// applied, and the shared-memory block where readers see the light mode and
// the reason of its last change.
#pragma once

#include "StatLampStore.h"

#include "tvr/platform/handle.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tvr::statuslight {

// StatLampShMem: tick (u32, left 0), mode (u32), reason (256 bytes, NUL-
// terminated, device code page).
inline constexpr std::size_t kShMemSize = 264;
inline constexpr std::size_t kShMemModeOffset = 4;
inline constexpr std::size_t kShMemReasonOffset = 8;
inline constexpr std::size_t kShMemReasonBytes = 256;
static_assert(kShMemReasonOffset + kShMemReasonBytes == kShMemSize);

// The loaded table has 20 slots; a longer stored list loads its first 20.
inline constexpr std::size_t kMaxOrderedEntries = 20;

enum class LightMode : std::uint32_t { BeforeFirst = 0, Off = 1, Blinking = 2, On = 3 };

class LightManager {
public:
    // shm: the mapped 264 bytes; mutex guards them; trap is the manual-reset
    // StatLampTrapEvent.
    LightManager(std::uint8_t* shm, HANDLE mutex, HANDLE trap) : shm_(shm), mutex_(mutex), trap_(trap) {}

    // Loads the ordered table from the store; a failed load leaves none.
    void loadTable();
    void setTable(std::optional<std::vector<SlpRuleRecord>> table) { table_ = std::move(table); }
    const std::optional<std::vector<SlpRuleRecord>>& table() const { return table_; }

    // Walks the table, drives the LED and, when the light changed, publishes
    // the mode and reason. changed: the rule a request set, or null at start.
    void EvaluateOrderedRules(const SlpRuleRecord* changed);

    // A rule value from a request: BadValue unless exactly TRUE or FALSE,
    // NoSuchRule when the loaded table has no such rule; then evaluates.
    SlpStatus setRuleValue(const SlpRuleRecord& rule);

private:
    int chooseLight() const;
    bool driveLed(int light, LightMode& mode) const;
    void publish(LightMode mode, const SlpRuleRecord* changed);

    std::uint8_t* shm_;
    HANDLE mutex_;
    HANDLE trap_;
    std::optional<std::vector<SlpRuleRecord>> table_;
    int lastLight_ = -1;
};

}  // namespace tvr::statuslight
