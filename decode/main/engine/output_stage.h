// Output stage of a decoded label: the message-format prefix written in
// front of its data, the reread filter that may withhold it, and the
// diagnostic monitor.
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

// What the reread filter remembers between lines.
struct RereadHistoryRecord {
    std::uint32_t lastOutputTick = 0;
    std::uint32_t invalidateMask = 0;
    std::uint32_t lastAcceptTick = 0;
    struct Seen {
        std::uint16_t length = 0, sigA = 0, sigB = 0;
        std::uint8_t symbology = 0;
    };
    Seen accepted{0, 65534, 65534, 0};
    Seen seen{0, 65535, 65535, 0};
    std::uint16_t seenFullLength = 0;
    std::uint16_t sameCount = 0;
};
extern RereadHistoryRecord RereadHistory;

// Decides whether CurrentLabel is reported: sets its decodeState to 0 to
// withhold it.
void SuppressReread();
// 1 report, 0 withhold; fullLength is the label's length before add-ons
// are set aside.
std::uint16_t RereadCheck(std::uint16_t fullLength);
// True when the last RereadCheck of an image line withheld the label only
// for the extra reads it asks for while an add-on may follow: the label
// itself was read as often as any other must be.
bool LabelWaitsForAddOn();
void LabelSignature(std::uint16_t* a, std::uint16_t* b);
void ResetRereadHistory();

// Keeps the widths of the line being decoded for the element dump.
void MonitorRecordLine(const std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity);
void MonitorReset();
std::uint16_t MonitorCommand(const std::uint8_t* command, std::uint32_t length, std::uint8_t* reply,
                             std::uint32_t replyCapacity, std::uint32_t* replyBytes);
// Monitor flag bits (0-1 capture, 2 PDF417 trace, 3 spare trace).
std::uint16_t MonitorFlags();

}  // namespace qdx
