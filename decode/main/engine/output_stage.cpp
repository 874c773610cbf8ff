#include "engine/output_stage.h"

#include "engine/current_label.h"
#include "engine/decoder_interface.h"
#include "engine/setup_blocks.h"

#include <algorithm>

namespace qdx {

namespace {

std::uint8_t packedChar(const std::uint16_t* words, std::size_t i) {
    const std::uint16_t w = words[i / 2];
    return static_cast<std::uint8_t>(i % 2 == 0 ? w >> 8 : w & 0xFF);
}

}  // namespace

PrefixMode MessageFormatMode() {
    return static_cast<PrefixMode>(BlockWord(BlockId::MsgFmt, 0) & 0x3);
}

std::uint16_t LabelPrefixLength() {
    const auto& l = CurrentLabel;
    if (l.kind == kKindProgramming) return 0;
    switch (MessageFormatMode()) {
    case PrefixMode::AimIdentifier:
        return l.aimLetter != '0' ? static_cast<std::uint16_t>(3 + std::min<std::uint16_t>(l.aimExtraCount, 6)) : 0;
    case PrefixMode::IdentifierString: return std::min<std::uint16_t>(l.idLength, 4);
    default: return 0;
    }
}

std::uint16_t WriteLabelPrefix(std::span<std::uint8_t> destination) {
    const auto& l = CurrentLabel;
    const std::uint16_t n = LabelPrefixLength();
    if (n == 0 || destination.size() < n) return 0;
    if (MessageFormatMode() == PrefixMode::AimIdentifier) {
        destination[0] = ']';
        destination[1] = l.aimLetter;
        destination[2] = l.aimModifier;
        for (std::size_t i = 0; i + 3 < n; ++i) destination[3 + i] = packedChar(l.aimExtra.data(), i);
    } else {
        for (std::size_t i = 0; i < n; ++i) destination[i] = packedChar(l.idString.data(), i);
    }
    return n;
}

void SuppressReread() {}
void ResetRereadHistory() {}

void MonitorReset() {}

std::uint16_t MonitorCommand(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t,
                             std::uint32_t* replyBytes) {
    if (replyBytes) *replyBytes = 0;
    return 0;
}

}  // namespace qdx
