// Output stage of a decoded label: the message-format prefix written in
// front of its data, and the reread filter that may withhold it.
#pragma once

#include <cstdint>
#include <span>

namespace qdx {

enum class PrefixMode : std::uint8_t { None = 0, IdentifierString = 1, AimIdentifier = 2 };
PrefixMode MessageFormatMode();

// Bytes WriteLabelPrefix would write for CurrentLabel.
std::uint16_t LabelPrefixLength();
// Writes the prefix at the start of destination (which has room for
// LabelPrefixLength bytes) and returns its length.
std::uint16_t WriteLabelPrefix(std::span<std::uint8_t> destination);

// Decides whether CurrentLabel is reported. The time and redundancy rules
// are not part of this build: every label is reported.
void SuppressReread();
void ResetRereadHistory();

void MonitorReset();
std::uint16_t MonitorCommand(const std::uint8_t* command, std::uint32_t length, std::uint8_t* reply,
                             std::uint32_t replyCapacity, std::uint32_t* replyBytes);

}  // namespace qdx
