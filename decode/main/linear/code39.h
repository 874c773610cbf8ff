// Code 39 with its check character, full-ASCII form and the variants
// carried in it (Code 32, the seven-digit modulo-11 form, "$" start/stop).
#pragma once

#include "engine/current_label.h"
#include "engine/kwal.h"

#include <cstdint>

namespace qdx {

// Code39 block layout.
namespace code39 {
inline constexpr std::size_t kOptions = 0;    // u16
inline constexpr std::size_t kMinLength = 2;  // u8
inline constexpr std::size_t kIdString = 4;   // u16 length + 2 words

enum Option : std::uint16_t {
    kEnable = 0x0001,
    kFullAscii = 0x0002,
    kAltPass = 0x0004,
    kSendStartStop = 0x0008,
    kStartDollar = 0x0010,
    kStartStar = 0x0020,
    kSendCheck = 0x0100,
};
enum CheckMode : unsigned { kNoCheck = 0, kMod43 = 1, kMod11Form = 2, kCode32 = 3 };
inline unsigned checkMode(std::uint16_t options) { return (options >> 6) & 3; }
inline unsigned extendedMode(std::uint16_t options) { return (options >> 9) & 3; }
inline unsigned marginSetting(std::uint16_t options) { return (options >> 11) & 3; }

// Code39LabelFlags.
enum LabelFlag : std::uint16_t { kPairReplaced = 1, kDollarStart = 2, kMod11Verified = 4 };
}  // namespace code39

extern std::uint16_t Code39LabelFlags;

void Code39Defaults();
void Code39Reset();
void Code39StartLine();
std::uint16_t Code39Decode(CharBuffer& buffer);
std::uint16_t Code39Format(std::uint16_t flag);
void Code39Setup(KwalRequest& request);

void Code39FullAscii();
std::uint16_t Code39CheckMod43(int data, std::uint16_t length, int direction);
std::uint16_t Code32Convert(int data, std::uint16_t length, int direction);
void Code32Expand();
void Code39SetAim();

// Value 0..42 of a Code 39 data character, or -1.
int Code39Value(std::uint8_t c);

}  // namespace qdx
