// UTF-8 and UCS-2 (UTF-16) conversion of the sub-agents' texts.
#pragma once

#include <cstdint>

#ifndef TVR_SUBAGENTTABLES_API
#define TVR_SUBAGENTTABLES_API __attribute__((visibility("default")))
#endif

enum ConversionResult : int {
    conversionOK = 0,
    sourceExhausted = 1,  // a sequence cut at the end of the source
    targetExhausted = 2,  // no room in the target
    sourceIllegal = 3,    // a byte or unit that cannot be converted
};

// The source pointer ends at the source end, the target pointer after the
// last byte written.
TVR_SUBAGENTTABLES_API ConversionResult ConvertUCS2toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd,
                                                          std::uint8_t** targetStart, std::uint8_t* targetEnd);
// Characters above U+FFFF become surrogate pairs. Nothing is written
// unless every unit fits.
TVR_SUBAGENTTABLES_API ConversionResult ConvertUTF8toUCS2(const std::uint8_t** sourceStart, const std::uint8_t* sourceEnd,
                                                          char16_t** targetStart, char16_t* targetEnd);
