/*
 * Takes finder candidates from an image to a decoded message. QrSampleCandidate resets
 * QrDecodeState, then runs geometry, format, timing corners and version in that order, each step
 * building on the state left by the earlier ones, and fills ModuleMatrix. CodeQrDecode then
 * decodes the modules and traces the outline.
 */
#include "twod/qr_image.h"

#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/qr_placement.h"

namespace qdx {

std::int32_t CodeQrSampleModel2() {
    QrDecodeStateRecord& s = QrDecodeState;
    if (s.version == 1) return CodeQrSampleNoAlignment();
    if (s.version >= 7) {
        std::uint32_t block1 = 0, block2 = 0;
        QrImageVersionBlocks(&block1, &block2);
        // The blocks overrule the timing count: version and side are both replaced before
        // sampling, so they stay in step.
        const int version = QrMatchVersionInfo(block1, block2);
        if (version == 0) return 0;
        s.version = static_cast<std::uint8_t>(version);
        s.n = static_cast<std::uint8_t>(QrSideOfVersion(version));
    }
    return CodeQrSampleAlignment();
}

bool QrSampleCandidate(const QrCandidateArrays& candidates, std::int32_t count) {
    if (count <= 0) return false;
    QrDecodeStateRecord& s = QrDecodeState;
    // The line buffer pointers must survive the reset of the state below.
    std::uint8_t* const line1 = s.lineBuffer1;
    std::uint8_t* const line2 = s.lineBuffer2;
    s = {};
    s.lineBuffer1 = line1;
    s.lineBuffer2 = line2;

    const auto chosen = static_cast<std::size_t>(QrChooseCandidate(candidates, count));
    const QrPoint p0 = candidates.corner[chosen];
    QrPoint p1 = candidates.a[chosen], p2 = candidates.b[chosen];
    QrOrientFinders(p0, &p1, &p2);
    if (!QrReferenceGeometry(p0, p1, p2)) return false;

    const QrFormatWords words = QrImageFormatWords();
    if (!CodeQrFormatFromWords(words.word1, words.word2, words.word3)) return false;
    if (!QrLocateTimingCorners()) return false;
    const QrTimingCount timing = QrTimingVersion();
    if (timing.version == 0) return false;
    s.version = static_cast<std::uint8_t>(timing.version);
    s.n = static_cast<std::uint8_t>(QrSideOfVersion(timing.version));

    // Marks left by an earlier symbol would make QrPlaceModel2 skip data modules.
    QrFunctionMap.fill(0);
    s.moduleSize2 = s.moduleSize1;
    return (s.model == 1 ? CodeQrSampleNoAlignment() : CodeQrSampleModel2()) != 0;
}

std::int32_t CodeQrDecode(const QrCandidateArrays& candidates, std::int32_t count) {
    Decode2DSuccess = 0;
    if (!QrSampleCandidate(candidates, count) || CodeQrDecodeModules() == 0) return 0;
    std::array<QrPoint, 12> edges{};
    // The result is ignored: a decoded message stands even when no outline is found.
    CodeQrOutline(&edges);
    return Decode2DSuccess;
}

}  // namespace qdx
