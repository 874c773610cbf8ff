// libFuzzer target for DecodeBuffer: any descriptor, widths, result size
// and Code 39 settings.
//
// Input: byte 0 format and height, bytes 1-2 result bytes, byte 3 options
// mode and restart, bytes 4-5 the Code 39 options word, byte 6 its minimum
// length, byte 7 the message format mode; the rest are the capture's data
// (u16 widths for element lines).
#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/code39.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        return qdx::Initialize(nullptr, &matched) == 0;
    }();
    if (!initialised || size < 8) return 0;

    const std::uint32_t format = data[0] & 0x03;
    const std::uint16_t height = static_cast<std::uint16_t>((data[0] >> 2) & 0x03);
    const std::uint32_t resultBytes = qdx::readLe16(data + 1);
    const std::uint8_t mode = data[3] & 0x03;
    const std::uint8_t restart = data[3] >> 7;
    qdx::SetBlockWord(qdx::BlockId::Code39, qdx::code39::kOptions, qdx::readLe16(data + 4));
    qdx::SetBlockByte(qdx::BlockId::Code39, qdx::code39::kMinLength, data[6]);
    qdx::SetBlockWord(qdx::BlockId::MsgFmt, 0, data[7] & 0x03);
    qdx::ResetDecoders();

    const std::size_t payload = size - 8;
    std::vector<std::uint16_t> samples(payload / 2 + 1);
    std::memcpy(samples.data(), data + 8, payload);
    RawDesc in{};
    in.pRawData = samples.data();
    in.nHeight = height;
    in.rawBufferFormat = format;
    in.polarity = data[0] >> 7;
    if (format == qdx::kFormatGreyImage) {
        in.nWidth = static_cast<std::uint16_t>(height ? std::min<std::size_t>(payload / height, 0xFFFF) : 0);
    } else {
        in.nWidth = static_cast<std::uint16_t>(std::min<std::size_t>(payload / 2, 0xFFFF));
    }

    // Exactly the size the caller claims, so that any write beyond it shows.
    auto result = std::make_unique<std::uint8_t[]>(resultBytes ? resultBytes : 1);
    std::uint8_t status[2];
    std::uint32_t statusBytes = 0;
    const DecodeOptions options{mode, status, sizeof status, &statusBytes};
    qdx::DecodeBuffer(&in, result.get(), resultBytes, nullptr, &restart, mode ? &options : nullptr);
    return 0;
}
