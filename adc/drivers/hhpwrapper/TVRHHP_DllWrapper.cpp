// Names for the outside imager kit's entry points. The kit exports its
// functions by ordinal only (on Linux as OemOrdinal<n>); this library binds
// those and exports them under the names CHHPDecodeDLL looks up. It keeps
// no state and adds no logic: four argument words (nine for Decode) pass
// through unchanged, and the kit's result comes back unchanged.
#include <cstdint>

#define HHP_EXPORT extern "C" __attribute__((visibility("default")))

using Word = std::uintptr_t;

extern "C" {
std::int32_t OemOrdinal4(Word, Word, Word, Word);
std::int32_t OemOrdinal22(Word, Word, Word, Word);
std::int32_t OemOrdinal23(Word, Word, Word, Word);
std::int32_t OemOrdinal24(Word, Word, Word, Word);
std::int32_t OemOrdinal34(Word, Word, Word, Word);
std::int32_t OemOrdinal45(Word, Word, Word, Word);
std::int32_t OemOrdinal46(Word, Word, Word, Word);
std::int32_t OemOrdinal54(Word, Word, Word, Word);
std::int32_t OemOrdinal64(Word, Word, Word, Word);
std::int32_t OemOrdinal73(Word, Word, Word, Word);
std::int32_t OemOrdinal118(Word, Word, Word, Word, Word, Word, Word, Word, Word);
}

#define HHP_FORWARD4(name, ordinal)                                          \
    HHP_EXPORT std::int32_t name(Word a, Word b, Word c, Word d) {           \
        return OemOrdinal##ordinal(a, b, c, d);                              \
    }

HHP_FORWARD4(GetMaxMessageChars, 34)
HHP_FORWARD4(DisableSymbology, 23)
HHP_FORWARD4(DefaultSymbology, 24)
HHP_FORWARD4(EnableSymbology, 22)
HHP_FORWARD4(EnableSymbologyAll, 46)
HHP_FORWARD4(SetupCode128, 4)
HHP_FORWARD4(DisableSymbologyAll, 45)
HHP_FORWARD4(GetSetupCode128, 73)
HHP_FORWARD4(GetImageData, 54)
HHP_FORWARD4(StartIntellImgXfer, 64)

HHP_EXPORT std::int32_t Decode(Word width, Word height, Word pixels, Word bitsPerPixel, Word message, Word codeLetter,
                               Word aimModifier, Word aimLetter, Word length) {
    return OemOrdinal118(width, height, pixels, bitsPerPixel, message, codeLetter, aimModifier, aimLetter, length);
}
