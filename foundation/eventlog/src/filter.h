// The filter block of "EVTLOG_LOG_FILTR2" (also the registry value's bytes):
// facility rules, a default severity mask, codes that always pass, and the
// trace point. The pass test runs in every appending thread without a lock;
// the setters run under the log's named mutex.
#pragma once

#include "TVREventLog.h"

#include <cstddef>
#include <cstdint>

namespace tvr::evtlog {

namespace filter_layout {
inline constexpr std::size_t kPairs = 0;        // 10 x {u16 facility, u16 mask}
inline constexpr std::size_t kPairCount = 40;   // u16
inline constexpr std::size_t kDefaultMask = 42; // u16
inline constexpr std::size_t kCodes = 44;       // 20 x u32
inline constexpr std::size_t kCodeCount = 124;  // u16
inline constexpr std::size_t kValueName = 126;  // 16 x u16
inline constexpr std::size_t kValueNameChars = 16;
inline constexpr std::size_t kTraceCode = 160;
inline constexpr std::size_t kTraceMode = 164;
inline constexpr std::size_t kCountdown = 168;  // i32
inline constexpr std::size_t kTraceState = 172;
inline constexpr std::size_t kTraceQueueSize = 176;
inline constexpr std::size_t kSize = 180;
static_assert(kPairs + 4 * EVTLOG_MAX_PAIRS == kPairCount);
static_assert(kCodes + 4 * EVTLOG_MAX_CODES == kCodeCount);
static_assert(kValueName + 2 * kValueNameChars == 158);
static_assert(kTraceQueueSize + 4 == kSize);
static_assert(kCodes % 4 == 0 && kTraceCode % 4 == 0, "shared words must stay aligned");
}  // namespace filter_layout

inline constexpr std::uint32_t kDefaultTraceCode = 0x41040004;
inline constexpr std::uint16_t kDefaultSeverityMask = 12;  // warning and error
inline constexpr char16_t kDefaultValueName[] = u"EventFilter";

class FilterBlock {
public:
    explicit FilterBlock(void* base = nullptr) : base_(static_cast<std::uint8_t*>(base)) {}
    bool bound() const { return base_ != nullptr; }
    const std::uint8_t* bytes() const { return base_; }
    std::uint8_t* bytes() { return base_; }

    // The pass test with the trace point; updates the trace state.
    bool passes(std::uint32_t code) noexcept;

    // Loading by the process that creates the block.
    void presetTrace();
    // After the registry copy was read over the block: no field may lead a
    // reader past the block (value name terminated, counts and masks bounded).
    void sanitize();
    // No stored filter: value name "EventFilter", no rules yet.
    void markUnloaded();
    void installDefaultRules();
    void setTraceQueueSize(std::uint32_t queueSize);

    // Validated replacement of the rules (status codes of TVREventLog.h).
    DWORD setRules(const EvtLogFilterPair* pairs, WORD pairCount, WORD defaultMask, const DWORD* codes,
                   WORD codeCount);
    DWORD getRules(EvtLogFilterPair* pairs, WORD maxPairs, WORD* pairCount, WORD* defaultMask, DWORD* codes,
                   WORD maxCodes, WORD* codeCount) const;
    // The value name, NUL-terminated within the block.
    void valueName(char16_t (&out)[filter_layout::kValueNameChars]) const;

    void setTraceCriteria(std::uint32_t code, std::uint32_t mode);
    std::uint32_t traceCode() const;
    std::uint32_t traceMode() const;
    std::uint32_t traceState() const;
    std::int32_t countdown() const;
    void resetTrace();

private:
    std::uint32_t load32(std::size_t off) const;
    void store32(std::size_t off, std::uint32_t v);
    std::uint16_t load16(std::size_t off) const;
    void store16(std::size_t off, std::uint16_t v);
    std::int32_t armedCountdown(std::uint32_t mode) const;

    std::uint8_t* base_;
};

}  // namespace tvr::evtlog
