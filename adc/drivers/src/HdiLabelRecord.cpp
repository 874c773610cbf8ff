/*
 * Packs a label into one flat record and unpacks it again: a fixed head, the label bytes, then a
 * trailer of four 32-bit words directly behind them. Both functions check the sizes before they
 * touch a byte, and report failure as 0 or nullopt.
 */
#include "HdiLabelRecord.h"

#include <cstring>

namespace tvr::hdi {

std::size_t WriteHdiLabelRecord(std::span<std::uint8_t> out, const HdiLabel& label) {
    const std::size_t n = label.data.size();
    if (n > 0xFFFFFFFFu || out.size() < RecordBytes(n)) return 0;
    std::uint8_t* p = out.data();
    p[0] = 0;
    p[record::kSymbology] = label.symbology;
    p[2] = 0;
    p[record::kLabelMark] = label.isLabel ? kLabelRecordMark : 0;
    PutU32(p + record::kKind, label.kind);
    PutU32(p + record::kLength, static_cast<std::uint32_t>(n));
    if (n) std::memcpy(p + record::kData, label.data.data(), n);
    // The trailer moves with n, so it can start at an odd address.
    std::uint8_t* t = p + record::kData + n;
    PutU32(t, label.trailer.decodeMs);
    PutU32(t + 4, label.trailer.engine);
    PutU32(t + 8, label.trailer.frame);
    PutU32(t + 12, label.trailer.scanMs);
    return RecordBytes(n);
}

std::optional<HdiLabel> ReadHdiLabelRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < record::kOverhead) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    const std::uint32_t n = GetU32(p + record::kLength);
    // The test above keeps this subtraction from wrapping. Bytes left over behind the record are
    // accepted and ignored.
    if (n > bytes.size() - record::kOverhead) return std::nullopt;
    HdiLabel label;
    label.symbology = p[record::kSymbology];
    label.isLabel = p[record::kLabelMark] == kLabelRecordMark;
    label.kind = GetU32(p + record::kKind);
    label.data = bytes.subspan(record::kData, n);
    const std::uint8_t* t = p + record::kData + n;
    label.trailer = {GetU32(t), GetU32(t + 4), GetU32(t + 8), GetU32(t + 12)};
    return label;
}

}  // namespace tvr::hdi
