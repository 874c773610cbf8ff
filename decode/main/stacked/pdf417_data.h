// Interpretation of corrected PDF417 and MicroPDF417 data codewords into the
// message bytes: text, byte and numeric compaction, Macro PDF417 control
// information and MicroPDF417's Code 128 emulation; the identifiers of the
// label.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// Large enough for any message a symbol of 928 codewords can hold (numeric
// compaction gives about 2.9 digits per codeword, a Macro file ID four
// characters); anything that would pass it is refused, never cut short.
inline constexpr std::size_t kPdfMessageCapacity = 4096;

enum class PdfSymbolKind : std::uint8_t { Pdf417 = 0, MicroPdf417 = 1 };

enum class PdfInterpretStatus : std::uint8_t {
    Ok = 0,
    NoData,      // no data codewords
    BadLength,   // symbol length descriptor 0 or larger than the data codewords present
    Rejected,    // misplaced 920, a byte value of 256 or more, a short 924 group
    Overflow,    // the message would pass kPdfMessageCapacity
};

struct PdfMessage {
    std::array<std::uint8_t, kPdfMessageCapacity> bytes{};
    std::uint16_t length = 0;
    PdfInterpretStatus status = PdfInterpretStatus::NoData;
    PdfSymbolKind kind = PdfSymbolKind::Pdf417;
    bool linked = false;               // 920 in its place: a linked component, withheld
    bool emulation = false;            // MicroPDF417 Code 128 emulation (903 to 911) seen
    std::uint8_t emulationModifier = 0;  // 0 to 5, the AIM modifier digit
};

// Interprets the corrected codeword list (data codewords followed by
// `ecCount` error-correction codewords). PDF417: the first codeword is the
// symbol length descriptor. `flags` are the CodePdf setup flags (Macro
// optional fields, bits 4 to 10). The message is empty (length 0) unless
// the status is Ok.
void PdfInterpretCodewords(std::span<const std::uint16_t> codewords, std::size_t ecCount, PdfSymbolKind kind,
                           std::uint16_t flags, PdfMessage& out);

// The module's message buffer: the last interpretation, read by the decode
// entries and by CodePdfFormat.
extern PdfMessage PdfMessageBuffer;

// PdfInterpretCodewords into PdfMessageBuffer with the CodePdf setup flags;
// returns the message length (0: no message).
std::uint16_t PdfInterpret(std::span<const std::uint16_t> codewords, std::size_t ecCount, PdfSymbolKind kind);

// Format function of the PDF417 and MicroPDF417 labels: AIM letter and
// modifier and the symbology's identifier string; returns 1.
std::uint16_t CodePdfFormat(std::uint16_t flag);

}  // namespace qdx
