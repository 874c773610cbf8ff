// Code 128 and UCC/EAN-128: the keyed-matcher row reader, the code-set
// translation, reader-programming labels and the joining of ISBT 128 pairs.
// The row reader also serves Codablock F.
#pragma once

#include "engine/current_label.h"
#include "engine/kwal.h"

#include <array>
#include <cstdint>

namespace qdx {

// Code128 block layout.
namespace code128 {
inline constexpr std::size_t kOptions = 0;    // u16
inline constexpr std::size_t kOptions2 = 2;   // u16
inline constexpr std::size_t kMinLength = 4;  // u8
inline constexpr std::size_t kIdString = 6;
inline constexpr std::size_t kIdString2 = 12;

enum Option : std::uint16_t {
    kFnc1CharMask = 0x00FF,
    kEnable = 0x0100,
    kC1InData = 0x0200,
    kConcat = 0x0400,
    kConcatAnyPair = 0x2000,
    kCheck14 = 0x4000,
    kGtinOnly = 0x8000,
};
inline unsigned concatMode(std::uint16_t options) { return (options >> 11) & 3; }
enum Option2 : std::uint16_t { kToleranceMask = 0x0003, kUccEnable = 0x0004 };

// Code128State flags.
enum StateFlag : std::uint16_t {
    kFnc1Translating = 0x01,
    kFnc2Seen = 0x02,
    kProgramming = 0x04,
    kFnc4Seen = 0x08,
    kJoined = 0x10,
    kFnc1Second = 0x20,
    kGtinForm = 0x40,
    kFnc1First = 0x80,
};

// Symbol values with a meaning of their own.
enum Value : std::uint8_t {
    kFnc3 = 96,
    kFnc2 = 97,
    kShift = 98,
    kCodeC = 99,
    kCodeB = 100,
    kCodeA = 101,
    kFnc1 = 102,
    kStartA = 103,
    kStartB = 104,
    kStartC = 105,
    kStop = 106,
    kStopReversed = 107,
};

// Module widths of symbol values 0..106 (the stop character without its
// final bar) as published, and 107: the stop character read from its end.
extern const std::array<std::array<std::uint8_t, 6>, 108> kPatterns;
}  // namespace code128

struct Code128StateRecord {
    std::uint16_t flags = 0;
    std::uint8_t checkValue = 0;
    std::uint8_t holdMark = 0;
};
extern Code128StateRecord Code128State;

void Code128Reset();
void Code128ConcatReset();
void Code128StartLine();
std::uint16_t Code128Decode(CharBuffer& buffer);
std::uint16_t Code128Format(std::uint16_t flag);

std::uint16_t Code128DecodeLabel(CharBuffer& buffer);
std::uint16_t Code128CheckBars(std::uint16_t value);
std::uint16_t Code128Check103(int data, std::uint16_t length, int direction);
std::uint16_t Code128ScanSets();
std::uint16_t Code128Translate();
void Code128SetAim();

std::uint16_t IsbtIdentify();
std::uint16_t IsbtPairAllowed();
std::uint16_t FindSecondLabel();
void ConcatJoin();
void ConcatStore();
void ConcatReplay(CharBuffer& buffer);

}  // namespace qdx
