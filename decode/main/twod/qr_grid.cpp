/*
 * Turns a symbol already held module by module in ModuleMatrix into a message. CodeQrDecodeGrid
 * checks the side, reads format and version from the modules into QrDecodeState and passes on to
 * CodeQrDecodeModules, which fetches the codewords for the model and decodes them into Message2D.
 * The image reader fills the same matrix and state itself and enters at CodeQrDecodeModules. The
 * header has to be read first, because unmasking overwrites the matrix.
 */
#include "twod/qr_grid.h"

#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_blocks.h"
#include "twod/qr_data.h"
#include "twod/qr_format.h"

namespace qdx {

std::int32_t QrMatrixSide = 0;

namespace {

unsigned dark(int row, int column) { return ModuleMatrixGet(row, column) ? 0u : 1u; }

// The version the side and the version blocks agree on; 0 when they do
// not or the blocks name no version.
int versionOf(int n) {
    const int bySide = (n - 17) / 4;
    // Sides below 45 (version 7) have no version blocks, so the side alone decides.
    if (bySide < 7) return bySide;
    std::uint32_t block1 = 0, block2 = 0;
    QrReadVersionBlocks(n, &block1, &block2);
    const int byBlocks = QrMatchVersionInfo(block1, block2);
    return byBlocks == bySide ? bySide : 0;
}

}  // namespace

QrFormatWords QrReadFormatWords(int n) {
    QrFormatWords w;
    unsigned v1 = 0, v2 = 0;
    // Row 6 is the timing row, so bit 6 comes from row 7 and bit 7 from row 8.
    for (int i = 0; i <= 5; ++i) v1 |= dark(i, 8) << i;
    v1 |= dark(7, 8) << 6 | dark(8, 8) << 7;
    for (int i = 0; i <= 6; ++i) v1 |= dark(n - 7 + i, 8) << (8 + i);
    for (int i = 0; i <= 5; ++i) v2 |= dark(8, i) << (14 - i);
    v2 |= dark(8, 7) << 8 | dark(8, 8) << 7;
    for (int i = 0; i <= 6; ++i) v2 |= dark(8, n - 7 + i) << (6 - i);
    w.word1 = static_cast<std::uint16_t>(v1);
    w.word2 = static_cast<std::uint16_t>(v2);
    w.word3 = static_cast<std::uint16_t>((v2 & 0x7F00u) | (v1 & 0xFFu));
    return w;
}

void QrReadVersionBlocks(int n, std::uint32_t* block1, std::uint32_t* block2) {
    std::uint32_t b1 = 0, b2 = 0;
    for (int i = 0; i <= 5; ++i) {
        for (int k = 0; k <= 2; ++k) {
            // Three bits per i: i = 5, k = 2 gives bit 17, the highest. The second block is the
            // first with row and column swapped.
            b1 |= dark(i, n - 11 + k) << (3 * i + k);
            b2 |= dark(n - 11 + k, i) << (3 * i + k);
        }
    }
    *block1 = b1;
    *block2 = b2;
}

std::int32_t CodeQrDecodeGrid() {
    Decode2DSuccess = 0;
    Message2DDiscard();
    QrDecodeState = {};
    const int n = QrMatrixSide;
    if (n < 21 || n > 17 + 4 * kQrMaxVersion || (n - 17) % 4 != 0) return 0;
    const QrFormatWords words = QrReadFormatWords(n);
    if (!CodeQrFormatFromWords(words.word1, words.word2, words.word3)) return 0;
    QrDecodeState.n = static_cast<std::uint8_t>(n);
    // Model 1 symbols carry no version blocks.
    const int version = QrDecodeState.model == 2 ? versionOf(n) : (n - 17) / 4;
    if (version == 0) return 0;
    QrDecodeState.version = static_cast<std::uint8_t>(version);
    return CodeQrDecodeModules();
}

std::int32_t CodeQrDecodeModules() {
    const int version = QrDecodeState.version;
    std::int32_t error = 0;
    const std::vector<std::uint8_t> data =
        QrDecodeState.model == 2 ? CodeQrModel2Codewords(&error) : CodeQrModel1Codewords(&error);
    Decode2DSuccess = 0;
    if (error != 0 || data.empty()) return 0;
    // An empty message fails unless it is empty because of an overflow.
    if (CodeQrDecodeData(data, QrDecodeState.model, version) == 0 || (Message2D.length == 0 && !Message2D.overflow)) {
        Message2DDiscard();
        return 0;
    }
    if (QrDecodeState.model == 1 && Message2D.aimModifier == 0) Message2D.aimModifier = '0';
    Decode2DSuccess = 1;
    return 1;
}

}  // namespace qdx
