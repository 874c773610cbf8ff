// Helpers of the decoder tests: a freshly initialised decoder, settings by
// block field, and one call of the decode entry with its result unpacked.
#pragma once

#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "linear/code39.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qdx::testing {

struct Decoded {
    std::uint32_t result = 0;
    std::uint32_t nLabels = 0;
    std::uint32_t status = 0;
    std::uint16_t symbology = 0;
    std::uint16_t start = 0, end = 0;
    std::uint32_t kind = 0;
    std::string data;  // prefix and label bytes
};

inline Decoded DecodeLine(std::vector<std::uint16_t> widths, std::uint32_t resultBytes = 512,
                          const DecodeOptions* options = nullptr, std::uint8_t polarity = 0) {
    RawDesc in{};
    in.pRawData = widths.data();
    in.nWidth = static_cast<std::uint16_t>(widths.size());
    in.nHeight = 1;
    in.rawBufferFormat = kFormatElementWidths;
    in.polarity = polarity;
    std::vector<std::uint8_t> result(resultBytes, 0xEE);
    const std::uint8_t restart = 0;
    // Without options every line is reported: the reread filter has tests
    // of its own that pass their options.
    static const DecodeOptions kEveryLine{kModeNoRereadSuppression, nullptr, 0, nullptr};
    if (options == nullptr) options = &kEveryLine;
    Decoded d;
    d.result = DecodeBuffer(&in, result.data(), resultBytes, nullptr, &restart, options);
    if (resultBytes < 48) return d;
    d.nLabels = readLe32(result.data() + result::kLabelCount);
    d.status = readLe32(result.data() + result::kStatus);
    if (d.nLabels == 1) {
        const std::uint8_t* lab = result.data() + result::kLabel;
        d.symbology = readLe16(lab + label::kSymbology);
        d.start = readLe16(lab + label::kStartX);
        d.end = readLe16(lab + label::kEndX);
        d.kind = readLe32(lab + label::kKind);
        const std::uint32_t length = readLe32(lab + label::kLength);
        d.data.assign(reinterpret_cast<const char*>(lab + label::kData), length);
    }
    return d;
}

// One grey frame through the decode entry, every frame reported (no reread
// filter); `label` gets the result's LabelRecord when given.
inline Decoded DecodeGreyFrame(const std::uint8_t* pixels, int width, int height,
                               std::vector<std::uint8_t>* label = nullptr) {
    RawDesc in{};
    in.pRawData = const_cast<std::uint8_t*>(pixels);
    in.nWidth = static_cast<std::uint16_t>(width);
    in.nHeight = static_cast<std::uint16_t>(height);
    in.rawBufferFormat = kFormatGreyImage;
    std::vector<std::uint8_t> result(4096, 0);
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    Decoded d;
    d.result = DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &kEveryImage);
    d.nLabels = readLe32(result.data() + result::kLabelCount);
    d.status = readLe32(result.data() + result::kStatus);
    const std::uint8_t* lab = result.data() + result::kLabel;
    if (label) label->assign(lab, lab + label::kData);
    if (d.nLabels == 1) {
        d.symbology = readLe16(lab + label::kSymbology);
        d.data.assign(reinterpret_cast<const char*>(lab + label::kData),
                      std::min<std::uint32_t>(readLe32(lab + label::kLength), 4096 - 48));
    }
    return d;
}

// Code 39 options word with the check mode and flag bits given.
inline void SetCode39(std::uint16_t options, std::uint8_t minLength = 0) {
    SetBlockWord(BlockId::Code39, code39::kOptions, options);
    SetBlockByte(BlockId::Code39, code39::kMinLength, minLength);
}

inline std::uint16_t Code39Options(unsigned checkMode, std::uint16_t extraBits = 0) {
    return static_cast<std::uint16_t>(0x0021 | (checkMode << 6) | extraBits);
}

// Message format with the AIM identifier in front of every label.
inline void UseAimPrefix() { SetBlockWord(BlockId::MsgFmt, 0, 2); }

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint8_t matched = 0xFF;
        ASSERT_EQ(Initialize(nullptr, &matched), 0);
        EXPECT_EQ(matched, 0);
    }
};

}  // namespace qdx::testing
