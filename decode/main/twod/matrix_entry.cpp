/*
 * Runs the 2D grid decoders on a caller's module array without any image stage. The arguments are
 * checked first, then the modules and their dimensions go into the state the decoders share, and
 * DecodeGridSymbol writes the label behind the result header.
 */
#include "twod/matrix_entry.h"

#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "twod/datamatrix_grid.h"
#include "twod/decode_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_grid.h"

#include <cstring>

namespace qdx {

std::uint32_t DecodeModuleMatrix(std::uint32_t symbology, const std::uint8_t* modules, std::uint32_t rows,
                                 std::uint32_t columns, std::uint8_t* result, std::uint32_t resultBytes) {
    if (modules == nullptr || result == nullptr || resultBytes < kResultReserve || (symbology != kSymDataMatrix && symbology != kSymQrCode && symbology != kSymMaxicode) ||
        rows > kModuleMatrixSide || columns > kModuleMatrixSide) {
        return kDecodeBadInput;
    }
    std::memset(result, 0, kResultReserve);
    ModuleMatrixClear();
    // The caller's non-zero is dark but ModuleMatrix keeps 0 for dark, so each value is inverted:
    // with 10 columns, row 2, column 3 comes from modules[23].
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c)
            ModuleMatrixSet(static_cast<int>(r), static_cast<int>(c), modules[r * columns + c] ? 0 : 1);
    DtmMatrixRows = static_cast<std::int32_t>(rows);
    DtmMatrixColumns = static_cast<std::int32_t>(columns);
    // A matrix that is not square has no QR side and leaves 0 here.
    QrMatrixSide = rows == columns ? static_cast<std::int32_t>(rows) : 0;
    std::uint8_t* label = result + result::kLabel;
    const std::int32_t n = DecodeGridSymbol(label, resultBytes - kResultReserve, static_cast<std::uint16_t>(symbology));
    writeLe32(result + result::kStatus, n == 0 ? kStatusNothing : kStatusLabel);
    if (n < 0) return kDecodeNoRoom;
    if (n > 0) {
        writeLe32(label + label::kLength, static_cast<std::uint32_t>(n));
        writeLe32(label + label::kKind, kKindOrdinary);
        writeLe32(result + result::kLabelCount, 1);
    }
    return kDecodeDone;
}

}  // namespace qdx
