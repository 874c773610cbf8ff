// The label being built for the current line, the decoded-character buffer
// that holds its characters, and the module-level decode error.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

inline constexpr int kCharBufferSize = 150;
// The last byte of the buffer stays free: interleaved reads write one byte
// ahead of the output cursor, so at most 149 characters are decoded.
inline constexpr int kCharBufferLast = kCharBufferSize - 1;
using CharBuffer = std::array<std::uint8_t, kCharBufferSize>;

using FormatFn = std::uint16_t (*)(std::uint16_t flag);

struct CurrentLabelRecord {
    int data = 0;            // buffer index of the first character in reading order
    int rawData = 0;         // buffer index of the first symbol value as read
    std::int8_t direction = 1;
    std::int8_t rawDirection = 1;
    std::uint16_t length = 0;
    std::uint16_t rawLength = 0;
    std::uint8_t symbology = 0;
    std::uint8_t rowSymbology = 0;
    std::uint8_t rawSymbology = 0;
    std::uint8_t decodeState = 0;  // 0 nothing, 1 complete, 2 partial symbol
    std::uint8_t aimLetter = 0;
    std::uint8_t aimModifier = 0;
    std::uint16_t aimExtraCount = 0;
    std::array<std::uint16_t, 3> aimExtra{};
    std::uint16_t idLength = 0;
    std::array<std::uint16_t, 2> idString{};
    FormatFn format = nullptr;
    // Characters held outside DecodedChars (a stacked symbol's message, too
    // long for the buffer), read in place of data when set.
    const std::uint8_t* text = nullptr;
    std::uint16_t extraRedundancy = 0;
    std::uint32_t reportMask = 0;
    std::uint8_t progressFlag = 0;
    std::uint8_t kind = 0;
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::uint16_t multiLineId = 0;
    std::uint16_t progress = 0;
    std::uint16_t suppressed = 0;
};

extern CurrentLabelRecord CurrentLabel;
extern CharBuffer DecodedChars;
extern std::uint16_t LinearDecodeError;

enum LinearError : std::uint16_t {
    kErrNone = 0,
    kErrNoLabel = 1,
    kErrRejected = 7,
    kErrReducedMargin = 13,
};

// The label's characters in reading order, copied into out (at least
// kCharBufferSize bytes); returns the length.
std::uint16_t LabelText(std::span<std::uint8_t, kCharBufferSize> out);
// Replaces the label's characters, keeping its storage direction; a label
// stored in reverse moves its data index up when it grows. Returns false
// (label unchanged) when the text does not fit in the buffer.
bool LabelStore(std::span<const std::uint8_t> text);

}  // namespace qdx
