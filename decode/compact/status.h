// ZelStatus: the 16-bit status words the decoders return to the driver.
// 498 to 502 is a label; 512 to 1023 means "no label, try the next decoder".
#pragma once

#include <cstdint>

namespace zel {

using ZelStatus = std::uint16_t;

inline constexpr ZelStatus kLabelLow = 498;
inline constexpr ZelStatus kLabelUnconverted = 501;  // a label kept in its raw form
inline constexpr ZelStatus kDecoded = 502;           // a label; inside a decoder also "step done"
inline constexpr ZelStatus kNoLabel = 516;           // nothing, or a refused line or label
inline constexpr ZelStatus kStartFailed = 517;       // a start with its quiet zone, no label after it
inline constexpr ZelStatus kRegionTooShort = 518;
inline constexpr ZelStatus kNoCharacter = 519;
inline constexpr ZelStatus kWidthRatio = 520;
inline constexpr ZelStatus kCheckFailed = 523;
inline constexpr ZelStatus kNoStart = 525;
inline constexpr ZelStatus kLineEnded = 527;
inline constexpr ZelStatus kNoQuietZone = 528;
inline constexpr ZelStatus kPatternMismatch = 530;
inline constexpr ZelStatus kGuardTooWide = 531;
inline constexpr ZelStatus kLengthRule = 522;  // a length or concatenation rule not met
inline constexpr ZelStatus kNotAfterD = 526;
inline constexpr ZelStatus kWrongLength = 535;
inline constexpr ZelStatus kTooLong = 536;
inline constexpr ZelStatus kNoUniformRegion = 537;  // also a Codabar label too short
inline constexpr ZelStatus kInkSpread = 538;

inline constexpr bool IsLabel(ZelStatus s) { return s >= kLabelLow && s <= kDecoded; }
inline constexpr bool IsNoLabel(ZelStatus s) { return s >= 512 && s <= 1023; }

}  // namespace zel
