/*
 * Turns scan lines into evidence for one PDF417 symbol, held in shared state: PdfState, PdfMatrix,
 * the pending lines and the codeword list. Row indicators first vote for the dimensions; once the
 * votes are strong enough the matrix is set up, and lines then place their codewords with weights
 * judged from neighbouring clusters. Longer lines read earlier wait and are placed on steps that
 * read nothing. When the countdown has run out and there is new data, the cells go to error
 * correction as one list. CodePdfDecode drives one step per call, and a finished symbol is cleared
 * at the start of the next step.
 */
#include "stacked/pdf417_matrix.h"

#include "engine/current_label.h"
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/output_stage.h"
#include "engine/utilities.h"
#include "stacked/micropdf417.h"
#include "stacked/pdf417_data.h"
#include "stacked/pdf417_ec.h"
#include "stacked/pdf417_patterns.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qdx {

std::array<std::array<std::uint16_t, kPdfMatrixColumns>, kPdfMatrixRows> PdfMatrix{};
PdfSymbolState PdfState;
std::uint16_t PdfSymbolColumns = 0;

namespace {

constexpr std::uint16_t kRestrictLimit = 500;
constexpr std::uint16_t kAbandonLimit = 1000;
constexpr int kMinPendingCodewords = 3;
constexpr int kVoteStep = 4;
// A weight, not a number of votes: three agreeing votes take a fresh slot through 4 and 8 to 12.
constexpr int kVotesToInitialise = 12;
constexpr int kCheckStep = 2;

std::array<std::uint16_t, kPdfMaxListCodewords> gList{};
// Zero means there is no corrected list; PdfTryDecode leaves it non-zero on success.
std::size_t gListLength = 0;
std::array<std::uint16_t, kPdfMaxErasures> gErasures{};
// Used as a stack whose height is PdfState.pendingCount, so the newest line is placed first.
std::array<PdfLineRecord, kPdfMaxPendingLines> gPending{};

// Weights by (previous, own, next) cluster; index 3 is "no neighbour".
constexpr auto kWeights = [] {
    // Combinations not listed stay 0, which PdfPlaceCodewords takes as implausible: (0, 1, 0) is a
    // lone change of cluster, and (u, 1, u) has no neighbour to support it.
    std::array<std::array<std::array<std::uint8_t, 4>, 4>, 4> t{};
    constexpr int u = kPdfNoCluster;
    const struct {
        int p, o, n, w;
    } entries[] = {
        {0, 0, 0, 8}, {0, 0, 1, 2}, {0, 0, 2, 2}, {0, 0, u, 4}, {0, 1, 1, 2}, {0, 1, u, 1}, {0, 2, 2, 2},
        {0, 2, u, 1}, {1, 0, 0, 2}, {1, 0, u, 1}, {1, 1, 0, 2}, {1, 1, 1, 8}, {1, 1, 2, 2}, {1, 1, u, 4},
        {1, 2, 0, 1}, {1, 2, 2, 2}, {1, 2, u, 1}, {2, 0, 0, 2}, {2, 0, u, 1}, {2, 1, 1, 2}, {2, 1, u, 1},
        {2, 2, 0, 2}, {2, 2, 1, 2}, {2, 2, 2, 8}, {2, 2, u, 4}, {u, 0, 0, 4}, {u, 0, 1, 1}, {u, 0, 2, 1},
        {u, 1, 0, 1}, {u, 1, 1, 4}, {u, 1, 2, 1}, {u, 2, 0, 1}, {u, 2, 1, 1}, {u, 2, 2, 4},
    };
    for (const auto& e : entries) t[e.p][e.o][e.n] = static_cast<std::uint8_t>(e.w);
    return t;
}();

void monitorTrace(const char* text) {
    if (MonitorFlags() & 0x4) DebugTrace("%s", text);
}

int clusterOfItem(std::uint16_t item) {
    return item == kPdfSkippedCodeword ? kPdfNoCluster : PdfClusterOf(item);
}

// The vote slot of a row indicator by its side and cluster.
std::uint16_t& indicatorSlot(int cluster, bool isLeft) {
    auto& s = PdfState;
    // Both sides carry the same three values but in different rows, so a left indicator of cluster
    // index 0 and a right one of index 1 both vote on riy. The returned reference lets callers
    // update the slot in place.
    static constexpr int kLeft[3] = {1, 2, 0};   // RIy, RIz, RIv
    static constexpr int kRight[3] = {0, 1, 2};  // RIv, RIy, RIz
    const int which = isLeft ? kLeft[cluster] : kRight[cluster];
    return which == 0 ? s.riv : which == 1 ? s.riy : s.riz;
}

// Only sets the bit; the rest of the state stays until PdfScanStep sees it on its next call and
// reinitialises.
void finish() { PdfState.stateWord |= kPdfSymbolFinished; }

// Derives the dimensions from the three votes. With riv 4, riy 5 and riz 7, nc is 7, the level is
// 2, nl is 15 + 1 + 1 = 17, ecUsed is 6 and there are 17 * 5 = 85 cells to settle.
void PdfInitMatrix() {
    auto& s = PdfState;
    const int nc = PdfCellValue(s.riv) + 3;
    const int level = PdfCellValue(s.riz) / 3;
    const int nl = 3 * PdfCellValue(s.riy) + PdfCellValue(s.riz) % 3 + 1;
    // The symbol has 2 << level error correction codewords, of which two are held back as check
    // codewords for PdfTryDecode. Level 8 gives 510; a higher level gives 1024 and fails the range
    // test below.
    const int ecUsed = level <= 8 ? (2 << level) - 2 : 1024;
    const int codewords = nl * (nc - 2);
    // Every codeword needs a position of its own in GF(929), and the symbol
    // must hold its length descriptor beside the error correction.
    const bool valid = nc <= kPdfMatrixColumns && nl <= kPdfMatrixRows && nl >= 3 && ecUsed < 513 &&
                       codewords <= static_cast<int>(kPdfMaxCodewords) && ecUsed + 2 < codewords;
    if (!valid) {
        finish();
        return;
    }
    s.nc = static_cast<std::uint16_t>(nc);
    s.nl = static_cast<std::uint16_t>(nl);
    s.ecUsed = static_cast<std::uint16_t>(ecUsed);
    s.unsettledCells = static_cast<std::uint16_t>(codewords);
    // A sixteenth of the correction is kept in reserve for wrong cells: 62 gives a limit of 59
    // unsettled ones.
    s.maxUnsettled = static_cast<std::uint16_t>(ecUsed - ecUsed / 16);
    // unsettledCells has just been set to the full count, which is true only of a matrix with no
    // known cell, so remains of an earlier symbol must go.
    PdfClearMatrix();
    s.stateWord |= kPdfMatrixInitialised;
}

void PdfVoteRowIndicator(std::uint16_t item, bool isLeft) {
    if (item == kPdfSkippedCodeword) return;
    const std::uint16_t value = PdfCodewordOf(item);
    if (value >= 900) return;
    std::uint16_t& slot = indicatorSlot(PdfClusterOf(item), isLeft);
    // The remainder is the symbol-wide value; the quotient by 30 names the row group and is used
    // in placeFromIndicator.
    const int voted = value % 30;
    int count = PdfCellWeight(slot);
    if (PdfCellValue(slot) == voted) {
        count = std::min(count + kVoteStep, kPdfMaxWeight);
        slot = PdfCell(static_cast<std::uint16_t>(voted), count);
    } else if (count <= kVoteStep) {
        // A weak value gives way to the new one, which starts with what is left of its vote: 4
        // against an empty slot, 0 against a slot of weight 4. A slot at 8 keeps its value and
        // drops to 4.
        slot = PdfCell(static_cast<std::uint16_t>(voted), kVoteStep - count);
    } else {
        slot = PdfCell(PdfCellValue(slot), count - kVoteStep);
    }
    const auto& s = PdfState;
    if (PdfCellWeight(slot) >= kVotesToInitialise && PdfCellWeight(s.riv) >= kVotesToInitialise &&
        PdfCellWeight(s.riy) >= kVotesToInitialise && PdfCellWeight(s.riz) >= kVotesToInitialise) {
        PdfInitMatrix();
    }
}

void voteLine(const PdfLineRecord& line) {
    // Votes count only until the votes have made the matrix (or ruled the
    // symbol out).
    auto vote = [](std::uint16_t item, bool isLeft) {
        // Tested for each vote, because the first vote of a line may already complete the matrix.
        if (!(PdfState.stateWord & (kPdfMatrixInitialised | kPdfSymbolFinished))) PdfVoteRowIndicator(item, isLeft);
    };
    const bool firstLeft = line.flags & kPdfFirstFromStart;
    if (line.firstCount) {
        vote(line.first(0), firstLeft);
        // A part that crossed the whole row ends on the other side's indicator, so its last
        // codeword votes for the opposite side.
        if ((line.flags & kPdfEndToEnd) && line.firstCount > 1) vote(line.first(line.firstCount - 1), !firstLeft);
    }
    if (line.secondCount) vote(line.second(0), (line.flags & kPdfSecondFromStart) != 0);
}

// Used once the dimensions are fixed: it moves the slot's weight but never its value, and its
// result decides whether the codewords behind the indicator may be placed.
bool PdfCheckRowIndicator(std::uint16_t item, bool isLeft) {
    if (item == kPdfSkippedCodeword || PdfCodewordOf(item) >= 900) return false;
    std::uint16_t& slot = indicatorSlot(PdfClusterOf(item), isLeft);
    int count = PdfCellWeight(slot);
    if (PdfCellValue(slot) == PdfCodewordOf(item) % 30) {
        slot = PdfCell(PdfCellValue(slot), std::min(count + kCheckStep, kPdfMaxWeight));
        return true;
    }
    // A slot at 12 stands five contradictions in a row, down to 2; the sixth brings it to 0 and
    // ends the symbol.
    count = std::max(count - kCheckStep, 0);
    slot = PdfCell(PdfCellValue(slot), count);
    // An indicator that keeps contradicting the matrix: another symbol.
    if (count < kCheckStep) finish();
    return false;
}

// A part anchored at its row indicator: items[0] is the indicator.
void placeFromIndicator(std::span<const std::uint16_t> items, bool isLeft, std::uint16_t nextAtEnd) {
    const std::uint16_t indicator = items[0];
    const int cluster = PdfClusterOf(indicator);
    // Codeword 127 in cluster index 1 gives row 3 * 4 + 1 = 13; its remainder 7 was the value
    // checked before.
    const int row = 3 * (PdfCodewordOf(indicator) / 30) + cluster;
    // The indicators own columns 0 and nc - 1, so data starts next to them and runs inward from
    // either side.
    const int column = isLeft ? 1 : PdfState.nc - 2;
    PdfPlaceCodewords(items, row, cluster, column, isLeft ? 1 : -1, nextAtEnd);
}

// Needs an initialised matrix. Each part is placed only if its own indicator passes, so a bad
// indicator on one side does not cost the codewords read from the other.
void PdfPlaceRow(const PdfLineRecord& line) {
    const auto& s = PdfState;
    const int total = line.firstCount + line.secondCount;
    // An indicator alone brings no data, and more codewords than columns cannot be one row.
    if (total < 2 || total > s.nc) return;
    const bool firstLeft = line.flags & kPdfFirstFromStart;
    std::array<std::uint16_t, kPdfLineSlots> items{};
    const std::span<const std::uint16_t> first(line.slots.data(), line.firstCount);
    if (line.secondCount) {
        // The second part is stored from the last slot downwards; copying it gives the contiguous
        // reading order that a span needs.
        for (int i = 0; i < line.secondCount; ++i) items[static_cast<std::size_t>(i)] = line.second(i);
        const bool secondLeft = line.flags & kPdfSecondFromStart;
        if (PdfCheckRowIndicator(items[0], secondLeft)) {
            placeFromIndicator(std::span<const std::uint16_t>(items.data(), line.secondCount), secondLeft,
                               kPdfSkippedCodeword);
        }
        if (line.firstCount && PdfCheckRowIndicator(first[0], firstLeft)) {
            placeFromIndicator(first, firstLeft, kPdfSkippedCodeword);
        }
        return;
    }
    const bool endToEnd = line.flags & kPdfEndToEnd;
    if (line.firstCount < s.nc) {
        // A part that reached the far pattern must hold the whole row;
        // shorter, its codewords cannot be in the columns they seem to be.
        if (endToEnd) return;
        if (PdfCheckRowIndicator(first[0], firstLeft)) placeFromIndicator(first, firstLeft, kPdfSkippedCodeword);
        return;
    }
    // The whole row from one side: two halves, each from its own indicator,
    // so that a tilted line is placed in the rows it crossed.
    const int n = line.firstCount;
    // The reversed copy puts the far indicator at items[0], so the far half can be placed like any
    // other part.
    for (int i = 0; i < n; ++i) items[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(n - 1 - i)];
    const bool firstPasses = PdfCheckRowIndicator(first[0], firstLeft);
    const bool lastPasses = PdfCheckRowIndicator(items[0], !firstLeft);
    if (firstPasses && lastPasses) {
        // With n = 7 the first half is its indicator and three codewords, the other half its
        // indicator and two, so no column is placed twice. Each half gets the other's nearest
        // codeword as its last neighbour.
        const int head = n - n / 2;
        placeFromIndicator(first.first(static_cast<std::size_t>(head)), firstLeft, first[static_cast<std::size_t>(head)]);
        placeFromIndicator(std::span<const std::uint16_t>(items.data(), static_cast<std::size_t>(n / 2)), !firstLeft,
                           items[static_cast<std::size_t>(n / 2)]);
    } else if (firstPasses) {
        // The far indicator failed its check, so it is left out and lends no support to the last
        // data codeword.
        placeFromIndicator(first.first(static_cast<std::size_t>(n - 1)), firstLeft, kPdfSkippedCodeword);
    } else if (lastPasses) {
        placeFromIndicator(std::span<const std::uint16_t>(items.data(), static_cast<std::size_t>(n - 1)), !firstLeft,
                           kPdfSkippedCodeword);
    }
}

void setProgress(std::uint16_t codewords) {
    CurrentLabel.progressFlag = 1;
    CurrentLabel.progress = codewords;
}

}  // namespace

int PdfClusterWeight(int previous, int own, int next) {
    // The cluster field has two bits, so an own cluster of 3 can arrive here; it gets weight 0.
    if (previous < 0 || previous > 3 || own < 0 || own > 2 || next < 0 || next > 3) return 0;
    return kWeights[previous][own][next];
}

void PdfClearMatrix() {
    // Fills the whole array, whatever nl and nc are at the time.
    for (auto& row : PdfMatrix) row.fill(PdfCell(kPdfEmptyCell, 0));
}

void PdfPlaceCodewords(std::span<const std::uint16_t> items, int row, int cluster, int column, int step,
                       std::uint16_t nextAtEnd) {
    auto& s = PdfState;
    if (items.empty()) return;
    // previous is lost at an unread or implausible codeword, while rowCluster keeps the last
    // placed cluster, so the row can still be followed across the gap.
    int previous = cluster;
    int rowCluster = cluster;
    for (std::size_t i = 1; i < items.size(); ++i, column += step) {
        const std::uint16_t item = items[i];
        // Keeps the placement out of the indicator columns. Passed-over items still use up a
        // column, since the loop advances it on continue as well.
        if (column < 1 || column > s.nc - 2) return;
        if (item == kPdfSkippedCodeword || PdfCodewordOf(item) >= kPdfCodewordValues) {
            previous = kPdfNoCluster;
            continue;
        }
        const int own = PdfClusterOf(item);
        const int next = clusterOfItem(i + 1 < items.size() ? items[i + 1] : nextAtEnd);
        const int w = PdfClusterWeight(previous, own, next);
        if (w == 0) {
            previous = kPdfNoCluster;
            continue;
        }
        // A tilted line passes into the next or the previous row where the
        // clusters change.
        if (own == (rowCluster + 1) % 3) {
            // Clusters repeat every three rows, so from cluster 2 a 0 means one row down and a 1
            // one row up. A move of two rows would look like one row the other way.
            ++row;
        } else if (own == (rowCluster + 2) % 3) {
            --row;
        }
        rowCluster = own;
        if (row < 0 || row >= s.nl) return;
        previous = own;

        std::uint16_t& cell = PdfMatrix[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        const std::uint16_t value = PdfCodewordOf(item);
        const int before = PdfCellWeight(cell);
        int after = before;
        // Cells are settled by weight. Against a stored weight of 4, the same value with weight 2
        // gives 6, another value with 8 takes over at 8, with 2 leaves the old value at 2, and
        // with 4 empties the cell.
        if (PdfCellValue(cell) == value) {
            after = std::min(before + w, kPdfMaxWeight);
            cell = PdfCell(value, after);
        } else if (before < w) {
            after = w;
            cell = PdfCell(value, after);
            // One known value replaced by another leaves the unsettled count as it was, yet the
            // matrix differs and deserves a new attempt.
            if (before >= kPdfKnownThreshold && after >= kPdfKnownThreshold) s.stateWord |= kPdfNewData;
        } else {
            after = before - w;
            cell = after == 0 ? PdfCell(kPdfEmptyCell, 0) : PdfCell(PdfCellValue(cell), after);
        }
        if (before < kPdfKnownThreshold && after >= kPdfKnownThreshold) {
            // The counter is unsigned and would wrap below zero; PdfTryDecode sets it to 0 on
            // success whatever the cells hold.
            if (s.unsettledCells) --s.unsettledCells;
            s.stateWord |= kPdfNewData;
        } else if (before >= kPdfKnownThreshold && after < kPdfKnownThreshold) {
            ++s.unsettledCells;
        }
    }
}

// Lists the data cells row by row without the indicator columns and corrects the list in place. It
// reads the matrix but does not change it, so a failed attempt loses no evidence.
bool PdfTryDecode(unsigned correction, unsigned check) {
    auto& s = PdfState;
    if (s.unsettledCells != 0 && s.unsettledCells > s.maxUnsettled) return false;
    gListLength = 0;
    std::size_t erasures = 0;
    const std::size_t n = static_cast<std::size_t>(s.nl) * static_cast<std::size_t>(s.nc - 2);
    if (s.nc < 3 || n > gList.size()) return false;
    for (int r = 0; r < s.nl; ++r) {
        for (int c = 1; c <= s.nc - 2; ++c) {
            const std::uint16_t cell = PdfMatrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            const bool known = PdfCellWeight(cell) >= kPdfKnownThreshold && PdfCellValue(cell) < kPdfCodewordValues;
            // An unknown cell still needs its place in the list; the 0 is a filler, and the
            // erasure entry marks it as such while there is room.
            gList[gListLength] = known ? PdfCellValue(cell) : 0;
            if (!known && erasures < gErasures.size()) {
                // Erasure positions count from the end of the list: of 85 codewords the first is
                // 84 and the last 0.
                gErasures[erasures++] = static_cast<std::uint16_t>(n - 1 - gListLength);
            }
            ++gListLength;
        }
    }
    const PdfEcResult result = PdfCorrectErrors(std::span<std::uint16_t>(gList.data(), gListLength), correction, check,
                                                std::span<const std::uint16_t>(gErasures.data(), erasures));
    if (result.ok()) {
        s.unsettledCells = 0;
        return true;
    }
    gListLength = 0;
    // A failure lowers the limit, so the next attempt needs a better settled matrix: 59 becomes
    // 52, and small limits go 6, 4, 2, 0.
    if (s.maxUnsettled >= 2) {
        s.maxUnsettled = static_cast<std::uint16_t>(s.maxUnsettled - (s.maxUnsettled > 7 ? s.maxUnsettled / 8 : 2));
    }
    return false;
}

// A view of the shared list, empty after a failed attempt; the next attempt or PdfReInit ends its
// use.
std::span<const std::uint16_t> PdfCorrectedCodewords() { return {gList.data(), gListLength}; }

void PdfReInit() {
    auto& s = PdfState;
    // The largest row width, so that PdfReadRow accepts any row while the real width is unknown.
    // PdfScanStep reports this value as 0 columns. The matrix itself is not cleared here;
    // PdfInitMatrix does that before its next use.
    s.nc = 32;
    s.nl = 90;
    s.riv = s.riy = s.riz = PdfCell(kPdfNoVote, 0);
    s.ecUsed = 0;
    s.pendingCount = 0;
    s.countdown = kPdfCountdown;
    s.stateWord = static_cast<std::uint16_t>((s.stateWord & ~(kPdfMatrixInitialised | kPdfSymbolFinished | kPdfNewData)) |
                                             kPdfSkipAllowed);
    gListLength = 0;
    monitorTrace("PDF ReInit \n");
}

void CodePdfInitBuffers() {
    PdfClearMatrix();
    gListLength = 0;
    PdfReInit();
}

void CodePdfReset() {
    CodePdfInitBuffers();
    CodePdfResetScanRows();
}

int PdfScanStep() {
    auto& s = PdfState;
    if (s.stateWord & kPdfSymbolFinished) PdfReInit();
    // Sets the element range that PdfReadRow searches, so it has to come first.
    PdfReaderBegin();
    const std::uint16_t read = PdfReadRow(s.nc, (s.stateWord & kPdfSkipAllowed) != 0);
    PdfLineCodewords = std::max(PdfLineCodewords, read);
    int result = 1;
    if (read) {
        if (!(s.stateWord & kPdfMatrixInitialised)) {
            RestrictSymbologyMask(0, 0, PdfReInit, kAbandonLimit);
            monitorTrace("PDF ActinitMatrix\n");
            voteLine(PdfLine);
        }
        // voteLine may just have set either bit, so the state is read again: the line that
        // completes the votes is placed in the same step.
        if (s.stateWord & kPdfSymbolFinished) {
            // The votes gave dimensions no symbol has.
        } else if (s.stateWord & kPdfMatrixInitialised) {
            const std::uint16_t before = s.unsettledCells;
            PdfPlaceRow(PdfLine);
            // A contradicting row indicator may have ended the symbol during placement.
            if (!(s.stateWord & kPdfSymbolFinished)) {
                CurrentLabel.symbology = kSymPdf417;
                CurrentLabel.decodeState = 2;
                RestrictSymbologyMask(kMaskPdf417, kRestrictLimit, PdfReInit, kAbandonLimit);
                if (s.unsettledCells < before) {
                    setProgress(read);
                    // Restarting the countdown puts the attempt off while lines still settle
                    // cells; it comes 20 steps after the last such line at the earliest.
                    s.countdown = kPdfCountdown;
                }
            }
        } else if (read >= kMinPendingCodewords && s.pendingCount < kPdfMaxPendingLines) {
            // Kept for placement once the dimensions are known; when the buffer is full, further
            // lines only vote.
            gPending[s.pendingCount++] = PdfLine;
        }
        result = -1;
    } else if ((s.stateWord & kPdfMatrixInitialised) && s.pendingCount) {
        // One stored line is placed per step, and only when the scan read nothing.
        PdfPlaceRow(gPending[--s.pendingCount]);
        result = -1;
    }
    if ((s.stateWord & kPdfMatrixInitialised) && !(s.stateWord & kPdfSymbolFinished)) {
        if (s.countdown) {
            --s.countdown;
        } else if (s.stateWord & kPdfNewData) {
            // Cleared before the attempt, so an unchanged matrix is not tried again. If the
            // countdown ends without new data it stays at 0, and the next new data leads straight
            // to an attempt.
            s.stateWord &= static_cast<std::uint16_t>(~kPdfNewData);
            s.countdown = kPdfCountdown;
            if (PdfTryDecode(s.ecUsed, 2)) {
                s.stateWord |= kPdfSymbolFinished;
                CurrentLabel.decodeState = 1;
                CurrentLabel.symbology = kSymPdf417;
                CurrentLabel.direction = 1;
                CurrentLabel.reportMask = kMaskPdf417;
                result = 0;
            }
        }
    }
    if (MonitorFlags() & 0x4) DebugTrace("nbCwd : %d\n", read);
    PdfSymbolColumns = s.nc == 32 ? 0 : s.nc;
    return result;
}

// Returns 0 when the step found nothing and 1 when the label was updated, which includes a symbol
// in progress and a completed one whose message is rejected.
std::uint16_t CodePdfDecode() {
    const int step = PdfScanStep();
    auto& l = CurrentLabel;
    if (step == 1) return 0;
    if (step == -1) {
        l.multiLineId = kSymPdf417;
        l.start = PdfReader.rowStart;
        l.end = PdfReader.rowEnd;
        if (l.decodeState != 2) {
            // A line stored or voting before the matrix exists is still
            // part of the symbol in assembly.
            l.decodeState = 2;
            l.symbology = kSymPdf417;
        }
        SetFixedParameterSet(true);
        return 1;
    }
    // Complete: the corrected codewords become the message.
    SetFixedParameterSet(false);
    const auto words = PdfCorrectedCodewords();
    // Adds back the two check codewords that PdfInitMatrix took off, since they are not data
    // either. With 85 codewords and ecUsed 6, words[0] must be 77.
    const std::size_t ecCount = std::size_t{PdfState.ecUsed} + 2;
    // The length descriptor must name exactly the data codewords the matrix
    // holds; anything else is not this symbol's data.
    const bool lengthFits = words.size() > ecCount && words[0] == words.size() - ecCount;
    const std::uint16_t length = lengthFits ? PdfInterpret(words, ecCount, PdfSymbolKind::Pdf417) : 0;
    l.start = l.end = 0;
    l.progressFlag = 0;
    // PdfScanStep has already marked the label as decoded, so a rejected message has to withdraw
    // that.
    if (length == 0) {
        l.decodeState = 0;
        return 1;
    }
    l.text = PdfMessageBuffer.bytes.data();
    l.data = 0;
    l.direction = 1;
    l.length = length;
    l.symbology = kSymPdf417;
    l.decodeState = 1;
    l.kind = kKindOrdinary;
    l.format = CodePdfFormat;
    l.reportMask = kMaskPdf417;
    l.suppressed = PdfMessageBuffer.linked ? 1 : 0;
    return 1;
}

void PdfDumpMatrix(char16_t* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    auto append = [](std::u16string& to, const char* format, auto... args) {
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, format, args...);
        for (const char* p = tmp; *p; ++p) to.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    };
    auto cell = [&](std::u16string& to, std::uint16_t c) {
        // Also prints the votes: an unused slot holds the same value as an empty cell and shows as
        // xx-xxx. Weight 8 with value 127 shows as 08-127.
        if (PdfCellValue(c) == kPdfEmptyCell) append(to, "%s", "xx-xxx");
        else append(to, "%02d-%03d", PdfCellWeight(c), PdfCellValue(c));
    };
    const auto& s = PdfState;
    std::u16string matrix;
    append(matrix, "\nMAT[%d][%d]", s.nl, s.nc);
    for (int r = 0; r < s.nl && r < kPdfMatrixRows; ++r) {
        append(matrix, "\n%2d:", r);
        for (int c = 0; c < s.nc && c < kPdfMatrixColumns; ++c) {
            append(matrix, "%s", " ");
            cell(matrix, PdfMatrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        }
    }
    // The text shrinks in stages: first the matrix gives way to a notice so that the state still
    // fits, then everything gives way to a short notice, which is cut to the capacity. The extra 1
    // is the terminator.
    if (matrix.size() + 1 > capacity) {
        matrix.clear();
        append(matrix, "%s", "Buffer too small to display all the matrix");
    }
    std::u16string state;
    append(state, "%s", "\nCWDMAT:\n");
    append(state, "Nl: %d, Nc: %d", s.nl, s.nc);
    append(state, "%s", "\nRIv: ");
    cell(state, s.riv);
    append(state, "%s", ", RIy: ");
    cell(state, s.riy);
    append(state, "%s", ", RIz: ");
    cell(state, s.riz);
    append(state, "\nslev: %d, MaxErr: %d", s.ecUsed, s.maxUnsettled);
    append(state, ", NbErr: %d, ErrWgt: %02d", s.unsettledCells, kPdfKnownThreshold);
    append(state, ", NbLgnEnAtt: %d", s.pendingCount);
    append(state, "%s", "\n");
    std::u16string all = matrix + state;
    if (all.size() + 1 > capacity) {
        all.clear();
        append(all, "%s", "Buffer realy too small!");
    }
    const std::size_t n = std::min(all.size(), capacity - 1);
    std::copy_n(all.begin(), n, buffer);
    buffer[n] = u'\0';
}

}  // namespace qdx
