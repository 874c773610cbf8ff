// The output shared by the 2D decoders: the message of the current image,
// written straight into the caller's label data, and its message format.
#pragma once

#include <cstdint>

namespace qdx {

inline constexpr std::uint32_t kMessage2DMax = 1999;

// The message of the current image. `data` is the caller's label data of
// `capacity` bytes; nothing is ever written at or past data + capacity.
struct Message2DRecord {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;
    // A byte was dropped because the caller's area was full (not because
    // of the 1999-byte limit): the label cannot be reported.
    bool overflow = false;
    // The AIM modifier the decoder read from its symbol; 0 leaves the
    // symbology's usual one.
    char aimModifier = 0;
};
extern Message2DRecord Message2D;

// Points Message2D at an empty area for a new image.
void Message2DStart(std::uint8_t* data, std::uint32_t capacity);
// Forgets the bytes of a failed attempt.
void Message2DDiscard();

// Appends one byte while fewer than 1999 are held and writes 0 behind it
// when there is room; a byte beyond 1999 is dropped without notice.
void Message2DAppend(std::uint8_t byte);
void Message2DAppendString(const char* text);

// Puts the message-format prefix of the symbology ('d' Data Matrix, 'Q' QR
// Code, 'U' Maxicode) in front of the message. Returns the label length,
// or -1 when prefix and message do not fit the caller's area.
std::int32_t Format2DLabel(char aimLetter);

}  // namespace qdx
