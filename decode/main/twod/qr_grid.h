// QR Code from the module matrix: the symbol side held in ModuleMatrix,
// its format and version information read from the modules, then
// unmasking, codeword extraction, correction and the data.
#pragma once

#include <cstdint>

namespace qdx {

// The side of the symbol in ModuleMatrix (modules, 1 light), set by the
// reader before CodeQrDecodeGrid.
extern std::int32_t QrMatrixSide;

// The three format words as the modules hold them (1 dark), word 1 the
// column beside the finders, word 2 the row, word 3 the top-left copy.
struct QrFormatWords {
    std::uint16_t word1 = 0, word2 = 0, word3 = 0;
};
QrFormatWords QrReadFormatWords(int n);

// The two 18-bit version blocks, top-right and bottom-left.
void QrReadVersionBlocks(int n, std::uint32_t* block1, std::uint32_t* block2);

// Decodes the symbol in ModuleMatrix into Message2D. Returns and stores
// the success flag: 1 decoded, 0 not (a side that is no version 1 to 14,
// format or version information that does not decode or disagrees with
// the side, a block beyond correction, malformed data or an empty
// message). ModuleMatrix holds the unmasked data bits afterwards.
std::int32_t CodeQrDecodeGrid();

// The steps after the header: unmasking, codeword extraction, correction
// and the data of the symbol sampled into ModuleMatrix, whose side,
// model, version, level and mask QrDecodeState holds. The success flag.
std::int32_t CodeQrDecodeModules();

}  // namespace qdx
