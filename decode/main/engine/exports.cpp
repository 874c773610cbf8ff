// The thirteen exports of QDXDecodeCE, bound by name by the stream drivers,
// and the trace exports of the tools.
#include "qdx/exports.h"

#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/kwal.h"
#include "engine/linear_core.h"
#include "engine/output_stage.h"
#include "image/region_stage.h"
#include "image/sig_capture.h"

#include <algorithm>

// The drivers look these functions up by name, so extern "C" keeps C++ name mangling out of the
// symbols, and default visibility keeps them exported even when the library is built with hidden
// symbols.
#define QDX_EXPORT extern "C" __attribute__((visibility("default")))

using qdx::KwalMode;

QDX_EXPORT std::uint32_t DecodeBuffer(const RawDesc* input, std::uint8_t* result, std::uint32_t resultBytes,
                                      KwalReplyBuffer* reply, const std::uint8_t* restart,
                                      const DecodeOptions* options) {
    return qdx::DecodeBuffer(input, result, resultBytes, reply, restart, options);
}

QDX_EXPORT std::int32_t Initialize(const char16_t* keyPath, std::uint8_t* versionMatched) {
    return qdx::Initialize(keyPath, versionMatched);
}

QDX_EXPORT std::uint32_t Deinitialize() { return 0; }

// A refused item does not fail the call: it leaves its status, group and function in the reply and
// the next record is processed. The return value tells of truncated input, lack of reply room or a
// failed save.
QDX_EXPORT std::uint32_t SetupWrite(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                    std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::ProcessKwalCommands(in, length, reply, replyCapacity, replyBytes, KwalMode::SetupWrite);
}

QDX_EXPORT std::uint32_t SetupRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                   std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::ProcessKwalReads(in, length, reply, replyCapacity, replyBytes, KwalMode::SetupRead);
}

// Each record is three bytes here whatever the function: group, function, then 0 or 1 to clear or
// set the item's permission bit.
QDX_EXPORT std::uint32_t SetupPermissionWrite(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                              std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::ProcessKwalCommands(in, length, reply, replyCapacity, replyBytes, KwalMode::PermissionWrite);
}

QDX_EXPORT std::uint32_t SetupPermissionRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                             std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::ProcessKwalReads(in, length, reply, replyCapacity, replyBytes, KwalMode::PermissionRead);
}

// Takes the same group and function pairs as SetupRead, but each answer carries the lowest and
// highest accepted value instead of the stored one.
QDX_EXPORT std::uint32_t ParameterRangeRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                            std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::ProcessKwalReads(in, length, reply, replyCapacity, replyBytes, KwalMode::RangeRead);
}

QDX_EXPORT std::uint32_t StatusRead(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                    std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::ProcessKwalReads(in, length, reply, replyCapacity, replyBytes, KwalMode::StatusRead);
}

// The whole list is checked before anything is executed, so one unknown function keeps the other
// records from running.
QDX_EXPORT std::uint32_t ControlCommand(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                        std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::KwalControlCommand(in, length, reply, replyCapacity, replyBytes);
}

QDX_EXPORT std::uint32_t MonitorControl(const std::uint8_t* in, std::uint32_t length, std::uint8_t* reply,
                                        std::uint32_t replyCapacity, std::uint32_t* replyBytes) {
    return qdx::MonitorCommand(in, length, reply, replyCapacity, replyBytes);
}

// Reports zero bytes, yet still clears the first byte of a buffer that has room; both pointers may
// be null.
QDX_EXPORT std::uint32_t GetStatistics(std::uint8_t* out, std::uint32_t capacity, std::uint32_t* bytes) {
    if (out && capacity > 0) out[0] = 0;
    if (bytes) *bytes = 0;
    return 0;
}

// Signature capture cuts a picture from a grey image around a decoded
// label; element-width and raw lines carry no picture.
QDX_EXPORT std::uint32_t SngCapture(const RawDesc* image, const std::uint8_t* label, SigCapImage* out,
                                    const SigCapParams* params) {
    return qdx::SngCapture(image, label, out, params);
}

// GetDecodeTrace clamps the line count with one of these constants and then indexes both line
// arrays with it, so the two limits must stay equal.
static_assert(qdx::RegionTrace::kMaxLines == kQdxTraceMaxLines);

QDX_EXPORT std::uint32_t SetDecodeTrace(std::uint32_t on) {
    qdx::SetLineTrace(on != 0);
    return 0;
}

QDX_EXPORT std::uint32_t GetDecodeTrace(QdxDecodeTrace* out, std::uint32_t bytes) {
    // A structure smaller than this one is refused with 1 before anything is written; in a larger
    // one only the leading sizeof(QdxDecodeTrace) bytes are filled.
    if (out == nullptr || bytes < sizeof(QdxDecodeTrace)) return 1;
    const qdx::RegionTrace& t = qdx::LastRegionTrace();
    *out = QdxDecodeTrace{};
    out->found = t.found ? 1 : 0;
    out->left = t.left;
    out->top = t.top;
    out->right = t.right;
    out->bottom = t.bottom;
    out->zoomed = t.zoomed ? 1 : 0;
    // Read from the engine's global and not from the trace, so it is the value at the time of this
    // call.
    out->labelModuleCount = qdx::LabelModuleCount;
    out->firstRegionLine = t.firstRegionLine;
    out->lineCount = std::min(t.lineCount, kQdxTraceMaxLines);
    // Rows from lineCount on keep the zeros of the reset above.
    for (int i = 0; i < out->lineCount; ++i)
        for (int k = 0; k < 4; ++k) out->lines[i][k] = t.lines[i][k];
    return 0;
}
