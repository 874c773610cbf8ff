// The 2D dispatcher: after the image driver has binarised the region it
// tries Data Matrix, QR Code and Maxicode in that order, each when its
// setup block enables it, and stops at the first that decodes.
#pragma once

#include "image/geometry.h"

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// The decoders of the three symbologies; an empty entry fails its attempt.
// Each returns the success flag (non-zero: decoded into Message2D).
struct TwoDDecoderTable {
    std::int32_t (*dataMatrix)() = nullptr;
    // Gets two zero-filled work buffers of the line-buffer size, released
    // when it returns.
    std::int32_t (*qrCode)(std::span<std::uint8_t> work1, std::span<std::uint8_t> work2) = nullptr;
    std::int32_t (*maxicode)() = nullptr;
};
TwoDDecoderTable& TwoDDecoders();
// The table the library starts with: the image decoders that are built.
TwoDDecoderTable DefaultTwoDDecoders();

// The QR stage: the finder scan, the copy of its list into
// QrFinderCentres, the grouping into symbol candidates and the decode of
// the best one, with the two work buffers as its line buffers.
std::int32_t CodeQrImageStage(std::span<std::uint8_t> work1, std::span<std::uint8_t> work2);

// Set non-zero by the decoder whose symbol decoded.
extern std::uint8_t Decode2DSuccess;
// The label record being filled; the decoder that succeeds writes its
// corners and extent there.
extern std::uint8_t* Label2D;

// The copy of the image's edge list that the Data Matrix finder works on,
// in points of the binarised image.
inline constexpr std::size_t kDtmEdgeSegmentMax = 250;
extern std::array<EdgeSegment, kDtmEdgeSegmentMax> DtmEdgeSegments;
extern std::int32_t DtmEdgeSegmentCount;
void CopyDtmEdgeSegments();

// Decodes the binarised region into the label record `label` whose data
// area holds `capacity` bytes. Returns the label length (prefix and
// message), 0 when no symbol decoded, -1 when the label does not fit.
// Sets the label's symbology; the caller writes length, kind and counts.
std::int32_t Decode2DSymbols(std::uint8_t* label, std::uint32_t capacity);

// The grid decoder of `symbology` over the matrix already in ModuleMatrix,
// into `label` as Decode2DSymbols fills it.
std::int32_t DecodeGridSymbol(std::uint8_t* label, std::uint32_t capacity, std::uint16_t symbology);

}  // namespace qdx
