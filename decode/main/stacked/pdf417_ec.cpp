// GF(929) Reed-Solomon of PDF417 and MicroPDF417 over the shared decoder:
// the codewords' own limits and statuses around RsDecode.
#include "stacked/pdf417_ec.h"

#include "common/reed_solomon.h"

#include <algorithm>
#include <vector>

namespace qdx {

PdfEcResult PdfCorrectErrors(std::span<std::uint16_t> codewords, unsigned correction, unsigned check,
                             std::span<const std::uint16_t> erasures) {
    const std::size_t n = codewords.size();
    if (n == 0 || n > kPdfMaxCodewords) return {PdfEcStatus::TooManyCodewords, 0};
    if (correction > kPdfMaxCorrection || check > 2 || correction + check > n) return {PdfEcStatus::BadParameters, 0};
    if (std::any_of(codewords.begin(), codewords.end(), [](std::uint16_t v) { return v >= kPdfFieldSize; }))
        return {PdfEcStatus::BadCodeword, 0};

    // Positions count from the list's end; a position past the list maps to
    // an index past it, which the decoder refuses in the same order.
    std::vector<std::size_t> indexes(erasures.size());
    for (std::size_t k = 0; k < erasures.size(); ++k) indexes[k] = erasures[k] < n ? n - 1 - erasures[k] : n;

    const RsCode code{&RsGf929(), correction + check, 1, check, RsOrder::HighestFirst};
    const RsResult r = RsDecode(code, codewords, indexes);
    switch (r.status) {
        case RsStatus::Ok: return {PdfEcStatus::Ok, r.corrected};
        case RsStatus::BadErasure: return {PdfEcStatus::BadErasure, 0};
        case RsStatus::TooManyErasures: return {PdfEcStatus::TooManyErasures, 0};
        case RsStatus::CheckFailed: return {PdfEcStatus::CheckFailed, 0};
        case RsStatus::BadParameters:
        case RsStatus::BadSymbol:
        case RsStatus::Uncorrectable: break;
    }
    return {PdfEcStatus::Uncorrectable, 0};
}

}  // namespace qdx
