// PDF417 row reading: the codewords one element line holds, read inward
// from a start or stop pattern at either end of the line, unreadable ones
// skipped by whole codeword widths, and a second part read from the
// opposite pattern when the line does not reach across the symbol. The
// codeword reader also serves MicroPDF417.
#pragma once

#include <array>
#include <cstdint>

namespace qdx {

// A row of 30 data columns has 32 codewords with its two row indicators,
// so a line record holds 32 slots.
inline constexpr int kPdfLineSlots = 32;
// Nc until the dimensions are known: the widest row.
inline constexpr std::uint16_t kPdfMaxRowCodewords = 32;

enum PdfLineFlag : std::uint16_t {
    kPdfFirstForward = 0x0001,    // first part read towards higher element indices
    kPdfFirstFromStart = 0x0002,  // first part began at the start pattern (left row indicator)
    kPdfSecondForward = 0x0004,
    kPdfSecondFromStart = 0x0008,
    kPdfEndToEnd = 0x0010,        // the first part ended at the opposite pattern
    kPdfLineEnd = 0x0020,         // reading ran into the line bounds
};

// The codewords of one line. Slots hold the codeword in bits 0-9 and the
// cluster index in bits 10-11 (PdfTableValue), or kPdfSkippedCodeword.
// The first part fills the slots from the front, the second from the back.
struct PdfLineRecord {
    std::uint16_t firstCount = 0;
    std::uint16_t secondCount = 0;
    std::array<std::uint16_t, kPdfLineSlots> slots{};
    std::uint16_t flags = 0;

    std::uint16_t first(int i) const { return slots[static_cast<std::size_t>(i)]; }
    // i-th codeword of the second part, from its pattern inward.
    std::uint16_t second(int i) const { return slots[static_cast<std::size_t>(kPdfLineSlots - 1 - i)]; }
};

// Reader state of the line being read. Elements are indices into the
// current line (ElementStream widths); a part reads from `pos` in steps of
// `step` (+1 or -1) and never leaves [low, high].
struct PdfReaderState {
    int low = 0;
    int high = -1;
    int pos = 0;
    int step = 1;
    std::uint32_t codewordWidth = 0;  // w: width of the last codeword read (17 modules)
    std::uint32_t skipTolerance = 0;  // 1.75 modules in width units
    std::uint16_t minElement = 2;     // element widths accepted for pattern candidates
    std::uint16_t maxElement = 32767;
    std::uint16_t maxCodewords = kPdfMaxRowCodewords;
    bool skipping = false;
    // The pattern last found is the start pattern: the part reads the symbol
    // from left to right. When false, the elements of each codeword are met
    // right to left and PdfReadCodeword reverses them before the lookup
    // (MicroPDF417 sets it for the side its row is read from).
    bool startPattern = false;
    std::uint16_t rowStart = 0;       // element positions of the row last read, 0 unknown
    std::uint16_t rowEnd = 0;
};

extern PdfLineRecord PdfLine;
extern PdfReaderState PdfReader;

// PDF417 codewords read on the element line in hand: the most any scan
// pass of it read. The image path clears it before each image line and
// reports it as the line's -k result.
extern std::uint16_t PdfLineCodewords;
inline void PdfClearLineCodewords() { PdfLineCodewords = 0; }

// Points the reader at the current line (first to last element).
void PdfReaderBegin();

// Reads the current element line into PdfLine; returns the codewords read
// (both parts). maxCodewords is bounded by kPdfLineSlots.
std::uint16_t PdfReadRow(std::uint16_t maxCodewords, bool skipping);

// Where a search for a row's first pattern begins.
enum class PdfSearchSide : std::uint8_t {
    BothEnds,   // from both ends of the line alternately
    LineStart,  // from the line start only
    LineEnd,    // from the line end only
};

// Looks for a start or stop pattern in [low, high]; on success the reader
// stands on the first element after the pattern, reading inward.
bool PdfFindStartStop(PdfSearchSide side);

// Reads the next 8 elements as a codeword (table value in out); false for
// an unreadable codeword, which leaves the position unchanged.
bool PdfReadCodeword(std::uint16_t& out);

// Skips an unreadable codeword by whole codeword widths; count gets the
// codewords passed. false when the line bound is reached first.
bool PdfSkipUnreadable(std::uint16_t& count);

}  // namespace qdx
