// Decoding of a module matrix handed over whole, without an image: the
// development tools and tests reach the 2D grid decoders this way.
#pragma once

#include <cstdint>

namespace qdx {

// Decodes the mapping matrix of `rows` x `columns` modules (row-major, one
// byte a module, non-zero dark) of symbology `symbology` (kSymDataMatrix,
// or kSymQrCode for a whole square QR symbol without quiet zone, decoded
// only while the CodeQr block enables it, or kSymMaxicode for the 33 rows
// of 30 modules, odd rows shifted right by half a module, decoded only
// while the Maxicode block enables it)
// into the caller's result as a decode does: kDecodeDone with one label or
// none, kDecodeNoRoom when the label does not fit, kDecodeBadInput for
// missing buffers, another symbology or a matrix larger than 180 x 180.
std::uint32_t DecodeModuleMatrix(std::uint32_t symbology, const std::uint8_t* modules, std::uint32_t rows,
                                 std::uint32_t columns, std::uint8_t* result, std::uint32_t resultBytes);

}  // namespace qdx
