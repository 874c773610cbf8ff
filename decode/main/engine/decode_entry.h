// The decode entry: routes one capture by its format and turns the work of
// the decoders into the caller's result record.
#pragma once

#include "qdx/decoder_interface.h"

#include <cstdint>
#include <span>

namespace qdx {

std::uint32_t DecodeBuffer(const RawDesc* input, std::uint8_t* result, std::uint32_t resultBytes,
                           KwalReplyBuffer* reply, const std::uint8_t* restart, const DecodeOptions* options);

// One decode of one element line into the LabelRecord at `label`, whose
// data area holds `capacity` bytes. Returns 0, or 2 when a complete label
// does not fit; *status gets the decode status.
std::uint16_t DecodeElementWidths(std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity,
                                  std::span<std::uint8_t> label, std::uint16_t capacity, std::uint32_t* status);

// The element-width path over one line into the caller's result: clears
// nLabels and the status, honours the restart byte and checks the label
// against resultBytes - 52.
std::uint16_t DecodeWidthsInput(std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity,
                                std::uint8_t* result, std::uint32_t resultBytes, const std::uint8_t* restart);

// A label an image line read without the add-on that may follow it, kept
// so that the frame reports it when none of its lines reads the add-on;
// taking it copies the label record into `label` (false when none is
// kept or it does not fit) and forgets it.
void ForgetHeldLabel();
bool TakeHeldLabel(std::span<std::uint8_t> label);

std::int32_t Initialize(const char16_t* keyPath, std::uint8_t* versionMatched);
void InitEngine();

}  // namespace qdx
