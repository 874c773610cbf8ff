// Configuration bar codes: reader-programming Code 128 labels that carry
// KWAL commands or programming codes, applied to the setup blocks during
// the decode that read them, with acknowledgements for the caller.
#pragma once

#include "qdx/decoder_interface.h"
#include "engine/kwal.h"

#include <cstdint>
#include <span>

namespace qdx {

// Results of CheckConfigurationLabel and its parts.
enum ConfigResult : std::uint16_t {
    kConfigNotLabel = 0,
    kConfigApplied = 1,
    kConfigRefused = 2,
    kConfigFailed = 3,
};

// Bytes of the command buffer that a KWAL-command label fills.
inline constexpr std::size_t kLabelCommandBytes = 32;

// The decode result of the running call and its size.
struct ConfigDecodeResult {
    std::uint8_t* result;
    std::uint32_t bytes;
};

std::uint16_t CheckConfigurationLabel(std::uint8_t* result, std::uint32_t resultBytes);
std::uint16_t ApplyLabelKwalCommands(std::span<const std::uint8_t> label, ConfigDecodeResult& decodeResult);
std::uint16_t ExecuteLabelCommands(const std::uint8_t* command, std::size_t length, ConfigDecodeResult& decodeResult);
void AddStatusAnswerLabel(const KwalRequest& request, ConfigDecodeResult& decodeResult);
std::uint16_t ApplyProgrammingCode(std::span<const std::uint8_t> label);

// Turns data characters (6-bit values) of a programming item into text;
// returns the number of characters made, 0 on a fault.
std::uint16_t DecodeProgrammingText(std::span<const std::uint8_t> data, std::uint8_t* output, std::uint16_t maximum,
                                    std::uint16_t exactCount, std::size_t* next);
// Field k of the data characters (numbers separated by the value 100).
bool ParseProgrammingNumber(std::span<const std::uint8_t> data, unsigned field, std::uint16_t* out,
                            std::uint16_t base = 64);

std::uint8_t ProgrammingRestoreDefaults();
std::uint8_t ProgrammingDisableAll();
std::uint8_t ProgrammingRestoreUnlessProtected();

void SetKwalReplyBuffer(KwalReplyBuffer* buffer);
// code: group in the high byte, function in the low byte.
void AppendKwalReply(std::uint16_t code, std::uint8_t a = 0, std::uint8_t b = 0);

// Rows of the built-in programming-code table, for the tests.
std::size_t ProgrammingCodeRowCount();

}  // namespace qdx
