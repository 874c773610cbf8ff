/*
 * Tries to read one 2D symbol from the current image and writes it to the caller's label.
 * Decode2DSymbols empties the label, sets up the binary image, then tries Data Matrix, QR and
 * Maxicode in that order, each only if its setup block is on; the first success is formatted and
 * ends the search. The tries go through a replaceable table of decoders and share the label
 * pointer, the message and the success flag. DecodeGridSymbol skips the image steps and decodes
 * one given symbology.
 */
#include "twod/decode_2d.h"

#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "image/image_driver.h"
#include "twod/datamatrix_finder.h"
#include "twod/datamatrix_grid.h"
#include "twod/maxicode.h"
#include "twod/maxicode_image.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_finders.h"
#include "twod/qr_grid.h"
#include "twod/qr_image.h"

#include <vector>

namespace qdx {

// The QR stage reads its outcome here after CodeQrDecode, so the flag must be 0 before a try;
// startImage and a failed earlier try both leave it so.
std::uint8_t Decode2DSuccess = 0;
std::uint8_t* Label2D = nullptr;
std::array<EdgeSegment, kDtmEdgeSegmentMax> DtmEdgeSegments{};
std::int32_t DtmEdgeSegmentCount = 0;

namespace {

// Maxicode locates its symbol in the binarised image itself.
std::int32_t maxicodeFromImage() { return static_cast<std::int32_t>(MaxicodeDecode()); }

// The symbologies this library reads in images.
TwoDDecoderTable gDecoders = DefaultTwoDDecoders();

// The state of the previous image goes: no message, no label.
void startImage(std::uint8_t* label, std::uint32_t capacity) {
    Label2D = label;
    Message2DStart(label + label::kData, capacity);
    writeLe32(label + label::kLength, 0);
    writeLe16(label + label::kSymbology, kSymNone);
    Decode2DSuccess = 0;
}

// The symbol decoded: the label's symbology and message format.
std::int32_t claim(SymbologyId symbology, char aimLetter) {
    writeLe16(Label2D + label::kSymbology, symbology);
    return Format2DLabel(aimLetter);
}

bool dataMatrix() {
    if (!gDecoders.dataMatrix) return false;
    CopyDtmEdgeSegments();
    // Comparing before the cast matters: a result of 256 cast straight to eight bits would become
    // 0.
    Decode2DSuccess = static_cast<std::uint8_t>(gDecoders.dataMatrix() != 0);
    return Decode2DSuccess != 0;
}

bool qrCode() {
    if (!gDecoders.qrCode) return false;
    const auto size = static_cast<std::size_t>(BinaryImage.lineBufferSize);
    std::vector<std::uint8_t> work1(size), work2(size);
    Decode2DSuccess = static_cast<std::uint8_t>(gDecoders.qrCode(work1, work2) != 0);
    return Decode2DSuccess != 0;
}

bool maxicode() {
    if (!gDecoders.maxicode) return false;
    Decode2DSuccess = static_cast<std::uint8_t>(gDecoders.maxicode() != 0);
    return Decode2DSuccess != 0;
}

}  // namespace

TwoDDecoderTable DefaultTwoDDecoders() {
    TwoDDecoderTable table;
    table.dataMatrix = CodeDtmDecode;
    table.qrCode = CodeQrImageStage;
    table.maxicode = maxicodeFromImage;
    return table;
}

// Changes made through the reference last for later images. An empty slot makes Decode2DSymbols
// pass over that symbology.
TwoDDecoderTable& TwoDDecoders() { return gDecoders; }

std::int32_t CodeQrImageStage(std::span<std::uint8_t> work1, std::span<std::uint8_t> work2) {
    QrTryCandidates = 1;
    // A second scan, whose finder runs may also pass with the shift of a
    // faint symbol's rings undone, only when the first reads nothing: a
    // frame read by the plain scan is read as it was.
    auto attempt = [&](bool shifted) {
        const std::int32_t found = CodeQrFindFinders(shifted);
        if (found < 3) return false;
        std::int32_t count = 0;
        // Packs the marked records to the front: marked, unmarked, marked fills centres 0 and 1. A
        // record at (0, 0) ends the list, and kQrCentresMax bounds the writes.
        for (std::int32_t i = 0; i < found && count < kQrCentresMax; ++i) {
            const QrFinderRecord& r = QrFinderList[static_cast<std::size_t>(i)];
            if (r.x == 0 && r.y == 0) break;
            if (r.mark == kQrFinderMark) QrFinderCentres[static_cast<std::size_t>(count++)] = QrPoint{r.x, r.y};
        }
        // Static, so one copy serves both attempts and all calls; the stage must not run on two
        // threads at once.
        static QrCandidateArrays candidates;
        const std::int32_t symbols = CodeQrMatchFinders(count, QrFinderCentres, candidates);
        if (symbols == 0) return false;
        // These are raw pointers into the caller's buffers, which qrCode frees on return, so they
        // are cleared below whether or not the decode succeeds.
        QrDecodeState.lineBuffer1 = work1.data();
        QrDecodeState.lineBuffer2 = work2.data();
        CodeQrDecode(candidates, symbols);
        // The buffers go with the attempt.
        QrDecodeState.lineBuffer1 = nullptr;
        QrDecodeState.lineBuffer2 = nullptr;
        return Decode2DSuccess != 0;
    };
    if (!attempt(false)) attempt(true);
    return Decode2DSuccess;
}

void CopyDtmEdgeSegments() {
    const auto& edges = ImageWork.edgeList;
    std::size_t n = 0;
    // The first record is copied even if it is all zero, so the count is at least 1. Coordinates
    // double to match the binary image, set up at twice the work size: (10, 20) becomes (20, 40).
    // Entries past the count keep old values.
    do {
        const EdgeRecord& e = edges[n];
        DtmEdgeSegments[n] = EdgeSegment{2 * e.x0, 2 * e.y0, 2 * e.x1, 2 * e.y1, 0, 0};
        ++n;
    } while (n < kDtmEdgeSegmentMax && n < edges.size() &&
             (edges[n].x0 != 0 || edges[n].y0 != 0 || edges[n].x1 != 0 || edges[n].y1 != 0));
    DtmEdgeSegmentCount = static_cast<std::int32_t>(n);
    PrepareEdgeSegments(std::span<EdgeSegment>(DtmEdgeSegments.data(), n));
}

std::int32_t DecodeGridSymbol(std::uint8_t* label, std::uint32_t capacity, std::uint16_t symbology) {
    // A rejected call leaves the label as it was; past this point a failure leaves it emptied by
    // startImage.
    if (label == nullptr || (symbology != kSymDataMatrix && symbology != kSymQrCode && symbology != kSymMaxicode)) return 0;
    startImage(label, capacity);
    if (symbology == kSymMaxicode) return BlockBit(BlockId::Maxicode, 0) && MaxicodeDecodeGrid() ? claim(kSymMaxicode, 'U') : 0;
    if (symbology == kSymQrCode) return BlockBit(BlockId::CodeQr, 0) && CodeQrDecodeGrid() ? claim(kSymQrCode, 'Q') : 0;
    return CodeDtmDecodeGrid() ? claim(kSymDataMatrix, 'd') : 0;
}

std::int32_t Decode2DSymbols(std::uint8_t* label, std::uint32_t capacity) {
    if (label == nullptr) return 0;
    startImage(label, capacity);
    ModuleMatrixClear();
    SetBinaryImage(ImageWork.work.data(), 2 * ImageWork.width, 2 * ImageWork.height, 0);

    if (BlockBit(BlockId::CodeDtm, 0)) {
        if (dataMatrix()) return claim(kSymDataMatrix, 'd');
        // Drops whatever the failed try put into the message, so that the next symbology starts
        // with an empty one.
        Message2DDiscard();
    }
    if (BlockBit(BlockId::CodeQr, 0)) {
        if (qrCode()) return claim(kSymQrCode, 'Q');
        Message2DDiscard();
    }
    if (BlockBit(BlockId::Maxicode, 0)) {
        if (maxicode()) return claim(kSymMaxicode, 'U');
        Message2DDiscard();
    }
    return 0;
}

}  // namespace qdx
