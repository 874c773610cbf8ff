// The stand-in of the outside imager decoder kit (OEMDECODECE): its entry
// points under their ordinal names, the numbers the kit gives its
// symbologies, and its status values. Every argument is one pointer-wide
// word, as the wrapper library passes it on.
#pragma once

#include <cstdint>

namespace oem {

using Word = std::uintptr_t;

inline constexpr std::uint32_t kSymbologyCount = 100;  // flag arrays hold this many u32
inline constexpr std::uint16_t kMaxMessageChars = 2048;

enum Status : std::int32_t {
    kOk = 0,
    kNoImage = 1,       // no decoded image to cut a picture from
    kBadArgument = 2,   // a null pointer, a size out of range
    kNoMessage = 10,    // Decode found no enabled symbol (also for bad input)
};

// Image transfer parameter block (7 u32), as StartIntellImgXfer reads it.
enum TransferWord : std::uint32_t {
    kXferRatio = 0,       // symbol height in modules
    kXferX = 1,           // area's top-left corner from the symbol centre, modules (signed)
    kXferY = 2,
    kXferWidth = 3,       // area size in modules
    kXferHeight = 4,
    kXferResolution = 5,  // picture pixels per module
    kXferFormat = 6,      // 0 black and white, else grey
    kXferWords = 7,
};

}  // namespace oem

extern "C" {
// GetSetupCode128-like setup of Code 128: (setup value, second setup word).
std::int32_t OemOrdinal4(oem::Word value, oem::Word second, oem::Word, oem::Word);
// Enable, disable and default settings: (u32 flags[100]); a non-zero flag selects.
std::int32_t OemOrdinal22(oem::Word flags, oem::Word, oem::Word, oem::Word);
std::int32_t OemOrdinal23(oem::Word flags, oem::Word, oem::Word, oem::Word);
std::int32_t OemOrdinal24(oem::Word flags, oem::Word, oem::Word, oem::Word);
// (u16* count): the longest message in UTF-16 characters.
std::int32_t OemOrdinal34(oem::Word count, oem::Word, oem::Word, oem::Word);
// Every symbology off, every symbology on.
std::int32_t OemOrdinal45(oem::Word, oem::Word, oem::Word, oem::Word);
std::int32_t OemOrdinal46(oem::Word, oem::Word, oem::Word, oem::Word);
// (capacity, u8* pixels, u32* bytes): the picture of the last transfer;
// bytes is always set, the pixels copied only when they fit.
std::int32_t OemOrdinal54(oem::Word capacity, oem::Word pixels, oem::Word bytes, oem::Word);
// (const u32 block[7], ...): cuts the picture from the last decoded image.
std::int32_t OemOrdinal64(oem::Word block, oem::Word, oem::Word, oem::Word);
// (which, u32* value, u32* second, u32* reserved): the Code 128 setup.
std::int32_t OemOrdinal73(oem::Word which, oem::Word value, oem::Word second, oem::Word reserved);
// (width, height, const u8* pixels, bits per pixel 8, char16_t* message of
// kMaxMessageChars, u16* code letter, u16* AIM modifier, u16* AIM letter,
// u32* length in characters): kOk, or kNoMessage.
std::int32_t OemOrdinal118(oem::Word width, oem::Word height, oem::Word pixels, oem::Word bitsPerPixel,
                           oem::Word message, oem::Word codeLetter, oem::Word aimModifier, oem::Word aimLetter,
                           oem::Word length);
}
