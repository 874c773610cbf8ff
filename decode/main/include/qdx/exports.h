// The exports of QDXDecodeCE for programs that link the library instead of
// loading it by name (the benchmarks); the stream drivers bind the same
// names with GetProcAddress.
#pragma once

#include "qdx/decode_trace.h"
#include "qdx/decoder_interface.h"

#include <cstdint>

extern "C" {
// The result bytes are a layout and not a struct: the header takes 12 bytes, the label length is
// read at byte 44 and the data at byte 48. The line paths measure a label against resultBytes less
// 52, so a buffer of 100 bytes leaves 48 for it. The reply and options arguments are optional.
std::uint32_t DecodeBuffer(const RawDesc* input, std::uint8_t* result, std::uint32_t resultBytes,
                           KwalReplyBuffer* reply, const std::uint8_t* restart, const DecodeOptions* options);
std::int32_t Initialize(const char16_t* keyPath, std::uint8_t* versionMatched);
std::uint32_t Deinitialize();
// This export and the seven after it share the KwalExportFn signature. C linkage carries no
// parameter types, so a changed parameter list has to be changed in that type as well; the linker
// will not notice a mismatch.
std::uint32_t SetupWrite(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                         std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t SetupRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                        std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t SetupPermissionWrite(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                   std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t SetupPermissionRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                  std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t ParameterRangeRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                 std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t StatusRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                         std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t ControlCommand(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                             std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t MonitorControl(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                             std::uint32_t replyCapacity, std::uint32_t* replyBytes);
std::uint32_t GetStatistics(std::uint8_t* out, std::uint32_t capacity, std::uint32_t* bytes);
// Returns a SigCapStatus. The caller owns out->buffer and states its capacity in nMaxBytes;
// columns and rows are filled in by the call.
std::uint32_t SngCapture(const RawDesc* image, const std::uint8_t* label, SigCapImage* out,
                         const SigCapParams* params);
std::uint32_t SetDecodeTrace(std::uint32_t on);
std::uint32_t GetDecodeTrace(QdxDecodeTrace* out, std::uint32_t bytes);
}
