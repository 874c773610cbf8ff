// QR Code in images after the finder stage: the measurement of the three
// finders along their own fitted axes, the reference points of the timing
// patterns, the format words read one point per bit, the version from the
// timing runs (and the version blocks), the samplers that fill
// ModuleMatrix with or without alignment patterns, and the outline.
//
// Geometry as in image/geometry.h: points of the binarised image, step
// vectors whose larger component is +-2048, module sizes in steps x 1024.
// The symbol is addressed (row, column) with p0 the top-left finder, p1 the
// top-right and p2 the bottom-left.
#pragma once

#include "twod/qr_finders.h"
#include "twod/qr_format.h"
#include "twod/qr_grid.h"

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// QrDecodeState.sets: a horizontal and a vertical seven-point set per
// finder, the module centres -3 .. +3 modules from its centre.
enum QrSet : int { kP0H = 0, kP0V, kP1H, kP1V, kP2H, kP2V };

// One finder measured along two axes.
struct QrFinderMeasure {
    std::array<QrPoint, 7> horizontal{}, vertical{};
    std::int32_t sizeH = 0, sizeV = 0;  // module size along each axis
    std::int32_t width = 0;             // along the horizontal axis, steps
    QrPoint ownH, ownV;                 // the axes measured along
};

// Walks out from `centre` along the four half-axes through the centre
// square, the light ring and the outer ring and sets the seven points of
// each axis and the module sizes. Returns the width along h.
std::int32_t CodeQrFinderAxis(QrPoint centre, QrPoint h, QrPoint v, QrFinderMeasure* out);

// The sides of a finder whose outer edges give its own axes: +1 the +h
// (+v) side, -1 the -h (-v) side.
struct QrFinderSides {
    int h = 1, v = 1;
};

// Measures a finder along the symbol axes, fits its own vertical axis
// through the points just beyond its outer edge on the `sides.h` side and
// its own horizontal axis likewise on the `sides.v` side, and measures it
// again along those. Returns the width.
std::int32_t CodeQrMeasureFinder(QrPoint centre, QrPoint xAxis, QrPoint yAxis, QrFinderMeasure* out,
                                 QrFinderSides sides = {});

// The module sizes of the three finders (index 0 p0 .. 2 p2) of the
// symbol being decoded, beside QrDecodeState.
extern std::array<QrFinderMeasure, 3> QrFinders;

// The reference geometry of the oriented finders: centres refined, symbol
// axes, finders measured, the first module size. False when a finder
// cannot be measured.
bool QrReferenceGeometry(QrPoint p0, QrPoint p1, QrPoint p2);

// The three format words read at one point per bit (1 dark).
QrFormatWords QrImageFormatWords();

// T0, T1 and T2, the inner corner modules of the three finders. False when
// their lines do not meet.
bool QrLocateTimingCorners();

// The run count of each timing line (-1 when it has fewer than two runs)
// and the version they give: 1 to 14, 0 when the count is no version's.
struct QrTimingCount {
    std::int32_t runsRow = -1, runsColumn = -1;
    std::int32_t deviationRow = 0, deviationColumn = 0;
    int version = 0;
};
QrTimingCount QrTimingVersion();

// The two version blocks of versions 7 and up, read from the image.
void QrImageVersionBlocks(std::uint32_t* block1, std::uint32_t* block2);

// Samplers; each fills the N x N modules of ModuleMatrix (1 light).
std::int32_t CodeQrSampleNoAlignment();
std::int32_t CodeQrSampleAlignment();
// Reads the version blocks when the version needs them and runs the
// sampler of a Model 2 symbol. 0 when the version blocks match no version.
std::int32_t CodeQrSampleModel2();

// Rows 0..5 of the columns first..last (top) or columns 0..5 of the rows
// first..last (left), stepping out from the timing modules found on the
// line start -> end, which runs along the timing pattern from module
// startIndex to module endIndex.
void CodeQrSampleTopStrip(QrPoint start, QrPoint end, int startIndex, int endIndex, int first, int last);
void CodeQrSampleLeftStrip(QrPoint start, QrPoint end, int startIndex, int endIndex, int first, int last);

// The bilinear cell through the reference points of modules (r0, c0),
// (r0, c0 + dc), (r0 + dr, c0) and (r0 + dr, c0 + dc): rows r0 + 1 ..
// lastRow and columns c0 + 1 .. lastColumn.
struct QrCell {
    QrPoint p00, p01, p10, p11;
    int r0 = 0, c0 = 0, dr = 1, dc = 1, lastRow = 0, lastColumn = 0;
};
void CodeQrSampleCell(const QrCell& cell);

// Moves `point` onto the centre of the alignment pattern near it; 1 when
// one was found (the estimate stays otherwise).
std::int32_t CodeQrLocateAlignment(QrPoint* point);
// 1 when the dark point lies in a dark square about one module wide.
std::int32_t CodeQrIsAlignmentCentre(QrPoint point);

// Chooses, orients and measures the best of `count` symbol candidates,
// reads its format and version and samples it into ModuleMatrix. False
// when any of those steps fails.
bool QrSampleCandidate(const QrCandidateArrays& candidates, std::int32_t count);

// Decodes the best of `count` symbol candidates into Message2D; the
// success flag.
std::int32_t CodeQrDecode(const QrCandidateArrays& candidates, std::int32_t count);

// The six edge lines of the decoded symbol (twelve points in the caller's
// image) and its corners: 1 when every line was found and the corners
// were written into the label record.
std::int32_t CodeQrOutline(std::array<QrPoint, 12>* points);
// A point in 1/2048 point of the binarised image.
struct QrFinePoint {
    std::int64_t x = 0, y = 0;
};

// Traces one edge beside a finder: two points of the fitted edge line, in
// points of the binarised image (and, when asked, in 1/2048 point). False
// with fewer than 6 edge points on a side.
bool CodeQrTraceEdge(QrPoint direction, QrPoint finder, QrPoint* first, QrPoint* second,
                     QrFinePoint* fineFirst = nullptr, QrFinePoint* fineSecond = nullptr);

}  // namespace qdx
