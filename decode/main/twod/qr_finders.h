// QR Code in images, first stage: the scan of the binarised image for the
// 1:1:3:1:1 runs of finder patterns, the vertical check of each candidate,
// the grouping of three finders at a right angle into symbol candidates,
// and the choice and orientation of the candidate that is decoded.
#pragma once

#include "twod/qr_format.h"

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// One finder candidate of the scan: the pixel row and column of its centre
// and the mark every stored record carries.
struct QrFinderRecord {
    std::uint16_t y = 0;
    std::int16_t x = 0;
    std::uint16_t mark = 0;
};
inline constexpr std::uint16_t kQrFinderMark = 127;
inline constexpr int kQrFinderStoreMax = 512;  // records the scan stores
inline constexpr int kQrFinderCountMax = 299;  // the count handed on
// The scan's list has an array of its own, with room for the terminating
// record behind the last stored one: the work area behind the binarised
// image keeps only the binariser's spill rows behind a frame of the
// largest size, not the 3 078 bytes of 513 records.
extern std::array<QrFinderRecord, kQrFinderStoreMax + 1> QrFinderList;

// The centres the dispatcher copies from QrFinderList for the matcher,
// which reads and rewrites them.
inline constexpr int kQrCentresMax = 300;
extern std::array<QrPoint, kQrCentresMax> QrFinderCentres;

// The three parallel symbol-candidate arrays: the corner finder (shared by
// both sides of the right angle) and the far ends A and B.
inline constexpr int kQrCandidateRoom = 200;
inline constexpr int kQrCandidateMax = 195;
inline constexpr int kQrPairMax = 300;
struct QrCandidateArrays {
    std::array<QrPoint, kQrCandidateRoom> corner{}, a{}, b{};
};

// Scans the top-left point of every 2 x 2 cell of BinaryImage. Returns the
// number of candidates (the number stored, at most 299) and writes
// QrFinderList, ended by a record with x = 0 and y = 0. With `shifted`
// the runs may also pass after the shift that binarisation gives faint
// rings is undone (see CodeQrMatchFinders).
std::int32_t CodeQrFindFinders(bool shifted = false);

// Checks each of the `count` centres vertically (dropping those that fail,
// moving the others' y to the middle of their vertical centre run) and
// groups them into at most 195 symbol candidates, the one of greatest
// weight first. Returns the number of candidates (0 when count < 3).
std::int32_t CodeQrMatchFinders(std::int32_t count, std::span<QrPoint, kQrCentresMax> centres,
                                QrCandidateArrays& candidates);

// Set by the dispatcher: the decoder scores the candidates and decodes the
// best one, instead of candidate 0.
extern std::uint8_t QrTryCandidates;

// The index of the candidate to decode among `count`: 0 when candidates
// are not tried or there is one, else the lowest score (the higher index
// on equal scores).
int QrChooseCandidate(const QrCandidateArrays& candidates, int count);

// Orders the finders of one candidate so that p0 is the top-left finder of
// the upright symbol, p1 the top-right and p2 the bottom-left.
void QrOrientFinders(QrPoint p0, QrPoint* p1, QrPoint* p2);

}  // namespace qdx
