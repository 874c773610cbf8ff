// libFuzzer target for the PDF417 and MicroPDF417 back end: error
// correction, data interpretation, the codeword matrix with its decode
// attempt, and element lines through the MicroPDF417 and PDF417 readers.
//
// Input: byte 0 selects the path (low 2 bits), the rest is its input:
//   0 interpretation: byte 1 kind (bit 0) and flags (bits 4-7 -> Macro
//     fields), byte 2 error-correction count; u16 codewords (below 1024).
//   1 correction: bytes 1-2 correction count, byte 3 check count, byte 4
//     erasure count; the erasure positions (u16), then u16 codewords.
//   2 matrix: bytes 1-2 columns and rows, byte 3 maxUnsettled, byte 4
//     correction count; then placements of [row, cluster, column, step,
//     n, n u16 items]; then one decode attempt and the matrix dump.
//   3 lines: u8 length-prefixed element lines of u16 widths, fed to the
//     decode entry with PDF417 and MicroPDF417 enabled.
// Checked: a corrected list satisfies its syndromes, a refused one is left
// unchanged, and a message never passes its buffer.
#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "stacked/pdf417_data.h"
#include "stacked/pdf417_ec.h"
#include "stacked/pdf417_matrix.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() { return n ? (--n, *p++) : 0; }
    std::uint16_t word() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | byte() << 8);
    }
    bool empty() const { return n == 0; }
};

void check(bool ok) {
    if (!ok) std::abort();
}

void interpret(Reader& in) {
    const std::uint8_t kindFlags = in.byte();
    const std::size_t ec = in.byte();
    std::vector<std::uint16_t> cw;
    while (!in.empty() && cw.size() < 4000) cw.push_back(static_cast<std::uint16_t>(in.word() & 0x3FF));
    static qdx::PdfMessage m;
    const auto kind = (kindFlags & 1) ? qdx::PdfSymbolKind::MicroPdf417 : qdx::PdfSymbolKind::Pdf417;
    qdx::PdfInterpretCodewords(cw, ec, kind, static_cast<std::uint16_t>((kindFlags & 0xF0) << 3 | (kindFlags & 0x70)), m);
    check(m.length <= qdx::kPdfMessageCapacity);
    check((m.status == qdx::PdfInterpretStatus::Ok) == (m.length > 0));
}

void correct(Reader& in) {
    const unsigned correction = in.word() % 600;
    const unsigned checks = in.byte() % 4;
    const unsigned erasureCount = in.byte();
    std::vector<std::uint16_t> erasures;
    for (unsigned i = 0; i < erasureCount && !in.empty(); ++i) erasures.push_back(static_cast<std::uint16_t>(in.word() % 1000));
    std::vector<std::uint16_t> cw;
    while (!in.empty() && cw.size() < 1000) cw.push_back(static_cast<std::uint16_t>(in.word() % 1000));
    const std::vector<std::uint16_t> before = cw;
    const qdx::PdfEcResult r = qdx::PdfCorrectErrors(cw, correction, checks, erasures);
    if (!r.ok()) {
        check(cw == before);
        return;
    }
    // Corrected: it is a codeword of the code, nothing left to correct.
    std::vector<std::uint16_t> again = cw;
    const qdx::PdfEcResult r2 = qdx::PdfCorrectErrors(again, correction, checks, {});
    check(r2.ok() && r2.corrected == 0 && again == cw);
}

void matrix(Reader& in) {
    qdx::CodePdfInitBuffers();
    auto& s = qdx::PdfState;
    s.nc = static_cast<std::uint16_t>(3 + in.byte() % 30);
    s.nl = static_cast<std::uint16_t>(1 + in.byte() % 90);
    s.maxUnsettled = in.byte();
    s.unsettledCells = static_cast<std::uint16_t>(s.nl * (s.nc - 2));
    const unsigned correction = in.byte() * 2u;
    qdx::PdfClearMatrix();
    while (in.n > 5) {
        const int row = in.byte() % 100;
        const int cluster = in.byte() % 3;
        const int column = in.byte() % 34;
        const int step = (in.byte() & 1) ? 1 : -1;
        const std::size_t n = in.byte() % 40;
        std::vector<std::uint16_t> items;
        for (std::size_t i = 0; i < n && !in.empty(); ++i) items.push_back(in.word());
        qdx::PdfPlaceCodewords(items, row, cluster, column, step, in.word());
    }
    if (qdx::PdfTryDecode(correction, correction % 3)) {
        const auto list = qdx::PdfCorrectedCodewords();
        qdx::PdfInterpret(list, correction + 2 <= list.size() ? correction + 2 : 0, qdx::PdfSymbolKind::Pdf417);
        check(qdx::PdfMessageBuffer.length <= qdx::kPdfMessageCapacity);
    }
    static char16_t dump[4096];
    qdx::PdfDumpMatrix(dump, 1 + correction * 8);
    qdx::CodePdfInitBuffers();
}

void lines(Reader& in) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        return qdx::Initialize(nullptr, &matched) == 0;
    }();
    if (!initialised) return;
    qdx::SetBlockWord(qdx::BlockId::CodePdf, 0, 0x0003);
    qdx::ResetDecoders();
    std::vector<std::uint8_t> result(4096 + 256);
    while (!in.empty()) {
        const std::size_t count = in.byte();
        std::vector<std::uint16_t> widths;
        for (std::size_t i = 0; i < count && !in.empty(); ++i) widths.push_back(in.word());
        RawDesc desc{};
        desc.pRawData = widths.data();
        desc.nWidth = static_cast<std::uint16_t>(widths.size());
        desc.nHeight = 1;
        desc.rawBufferFormat = qdx::kFormatElementWidths;
        desc.polarity = static_cast<std::uint8_t>(count & 1);
        const std::uint8_t restart = 0;
        qdx::DecodeBuffer(&desc, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Reader in{data + 1, size - 1};
    switch (data[0] & 3) {
    case 0: interpret(in); break;
    case 1: correct(in); break;
    case 2: matrix(in); break;
    default: lines(in); break;
    }
    return 0;
}
