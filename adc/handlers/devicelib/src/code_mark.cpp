// The code-mark table and the identification of a label's symbology.
#include "CodeMark.h"

#include "IADCDevice.h"

#include "TVREventLog.h"

#include "tvr/platform/strings.h"

#include <bit>
#include <cstring>

namespace {

// The mask is bit id - 1, so id 3 gives 4. Rows with the same id share one bit, and IdentifyLabel
// relies on this to count them as one symbology.
constexpr SymbologyRow row(BYTE kind, BYTE group, BYTE markFn, BYTE enableFn, BYTE compactFn, const char (&aim)[2],
                           tagBarCodeSymbologyId id) {
    return {kind, group, markFn, enableFn, compactFn, {aim[0], 0, 0}, DWORD(1) << (id - 1), id};
}
// The second letter is non-zero here, which makes IdentifyLabel compare both letters and so tell
// "C1" from "C0".
constexpr SymbologyRow row2(BYTE kind, BYTE group, BYTE markFn, BYTE enableFn, BYTE compactFn, const char (&aim)[3],
                            tagBarCodeSymbologyId id) {
    return {kind, group, markFn, enableFn, compactFn, {aim[0], aim[1], 0}, DWORD(1) << (id - 1), id};
}

}  // namespace

// Identification visits the rows in this order.
const std::array<SymbologyRow, kSymbologyRows> kSymbologyTable = {{
    row(0, 0x40, 0xC0, 0x40, 0x47, "F", BARCODE_SYMBOLOGY_CODABAR),
    row(2, 0x41, 0xC0, 0x40, 0x48, "G", BARCODE_SYMBOLOGY_CODE93),
    row(1, 0x42, 0xC0, 0x40, 0x45, "A", BARCODE_SYMBOLOGY_CODE39),
    row2(3, 0x43, 0xC1, 0x42, 0x46, "C1", BARCODE_SYMBOLOGY_CODE128),
    row(4, 0x4B, 0xC2, 0x42, 0x50, "E", BARCODE_SYMBOLOGY_UPC),
    row(5, 0x4B, 0xC3, 0x43, 0x50, "E", BARCODE_SYMBOLOGY_UPC),
    row(6, 0x44, 0xC0, 0x40, 0x4A, "I", BARCODE_SYMBOLOGY_I2OF5),
    row(7, 0x45, 0xC0, 0x40, 0x62, "X", BARCODE_SYMBOLOGY_MATRIX2OF5),
    row(8, 0x46, 0xC0, 0x40, 0x4C, "M", BARCODE_SYMBOLOGY_MSI),
    row(9, 0x4C, 0xC0, 0x40, 0x4B, "L", BARCODE_SYMBOLOGY_PDF417),
    row(10, 0x47, 0xC0, 0x40, 0x4D, "P", BARCODE_SYMBOLOGY_PLESSEY),
    row(11, 0x48, 0xC0, 0x40, 0x4E, "S", BARCODE_SYMBOLOGY_D2OF5),
    row(11, 0x48, 0xC0, 0x40, 0x4E, "R", BARCODE_SYMBOLOGY_D2OF5),
    row(12, 0x49, 0xC0, 0x40, 0x63, "B", BARCODE_SYMBOLOGY_TELEPEN),
    row(13, 0x4B, 0xC0, 0x40, 0x50, "E", BARCODE_SYMBOLOGY_UPC),
    row(14, 0x4B, 0xC1, 0x41, 0x50, "E", BARCODE_SYMBOLOGY_UPC),
    row(15, 0x4A, 0xC0, 0x40, 0x49, "H", BARCODE_SYMBOLOGY_CODE11),
    row(16, 0x4D, 0xC1, 0x41, 0x66, "O", BARCODE_SYMBOLOGY_CODABLOCK),
    row(17, 0x4D, 0xC0, 0x40, 0x65, "O", BARCODE_SYMBOLOGY_CODABLOCK),
    row(18, 0x54, 0xC0, 0x40, 0x55, "d", BARCODE_SYMBOLOGY_DATAMATRIX),
    row(19, 0x55, 0xC0, 0x40, 0x56, "Q", BARCODE_SYMBOLOGY_QRCODE),
    row(20, 0x4F, 0xC0, 0x40, 0x58, "e", BARCODE_SYMBOLOGY_RSS),
    row(21, 0x4C, 0xC1, 0x42, 0x64, "L", BARCODE_SYMBOLOGY_PDF417),
    row2(22, 0x43, 0xC0, 0x40, 0x46, "C0", BARCODE_SYMBOLOGY_CODE128),
    row(24, 0x50, 0xC0, 0x40, 0xFF, "T", BARCODE_SYMBOLOGY_CODE49),
    row(26, 0x52, 0xC0, 0x40, 0x54, "U", BARCODE_SYMBOLOGY_MAXICODE),
    row(25, 0x51, 0xC0, 0x40, 0xFF, "X", BARCODE_SYMBOLOGY_CODE16K),
    row(27, 0x53, 0xC0, 0x40, 0xFF, "z", BARCODE_SYMBOLOGY_AZTEC),
    row(30, 0x4F, 0xC1, 0x41, 0x59, "e", BARCODE_SYMBOLOGY_RSS),
    row(31, 0x4F, 0xC2, 0x42, 0x5A, "e", BARCODE_SYMBOLOGY_RSS),
    row(28, 0x56, 0xC0, 0x40, 0x57, "e", BARCODE_SYMBOLOGY_UCC),
}};

CCodeMark::CCodeMark() = default;

// Sets the mark of the first row with this group and mark function, and returns 0 when there is
// none. A mark of 6 bytes is cut to 4. A null or empty mark leaves the row with length 0, and
// IdentifyLabel then skips it in transmit mode 1.
DWORD CCodeMark::UpdateTable(BYTE group, BYTE function, const BYTE* mark, DWORD length) {
    const DWORD n = mark == nullptr ? 0 : (length < 4 ? length : 4);
    for (std::size_t i = 0; i < kSymbologyRows; ++i) {
        TVRLogString(devicelib::kInfoCode, "DeviceLib::CCodeMark::UpdateTable: To update: Gid:%X, Fid:%X", group,
                     function);
        TVRLogBinary(devicelib::kInfoCode, WORD(n), 1, mark, "pId:");
        const SymbologyRow& r = kSymbologyTable[i];
        if (r.group != group || r.markFunction != function) continue;
        std::lock_guard lock(markLock_);
        if (n != 0) std::memcpy(states_[i].mark, mark, n);
        states_[i].markLength = n;
        return 1;
    }
    return 0;
}

// The item is group, function and value. The search goes on after a hit because rows can share a
// pair: 0x48 with 0x40 switches both D2OF5 rows.
DWORD CCodeMark::SetSymbologyEnable(const BYTE* item, DWORD length) {
    TVRLogString(devicelib::kInfoCode, "DeviceLib::CCodeMark::SetSymbologyEnable: length:%d, Gid:%X, Fid:%X, Value:%X",
                 length, length > 0 ? item[0] : 0, length > 1 ? item[1] : 0, length > 2 ? item[2] : 0);
    if (item == nullptr || length < 3) return 0;
    DWORD found = 0;
    for (std::size_t i = 0; i < kSymbologyRows; ++i) {
        const SymbologyRow& r = kSymbologyTable[i];
        if (r.group != item[0] || r.enableFunction != item[1]) continue;
        states_[i].active = item[2] != 0 ? 1 : 0;
        found = 1;
    }
    return found;
}

void CCodeMark::SetTransmitMode(DWORD mode) {
    if (mode > 2) return;
    for (auto& s : states_) s.transmitMode = mode;
}

// The mode is also kept outside the rows, because the "]X" case in IdentifyLabel belongs to no row
// and asks applicationMode_. A mode above 2 changes nothing.
void CCodeMark::SetApplicationMode(DWORD mode) {
    if (mode > 2) return;
    for (auto& s : states_) s.applicationMode = mode;
    applicationMode_ = mode;
}

// The value 2 is accepted but stored as 0, like 0 itself; anything higher is refused with 0 and
// the flag stays.
DWORD CCodeMark::SetGs1IdentifierFlag(DWORD value) {
    if (value > 2) return 0;
    gs1Flag_ = value == 1 ? 1 : 0;
    return 1;
}

// Visits the active rows in table order. In transmit mode 1 a row compares its configured mark
// with the head, and the longest mark wins; in mode 2 it compares the letters after "]". Matching
// rows collect their bits in out.mask, and the number of bits decides the final symbology.
void CCodeMark::IdentifyLabel(const BYTE* label, DWORD length, DWORD startOffset, bool wide,
                              LabelIdentity& out) const {
    // The head: up to 8 characters from the start offset, as 8-bit text.
    char head[8];
    DWORD n = 0;
    if (label != nullptr) {
        const DWORD chars = wide ? length / 2 : length;
        // startOffset counts characters, not bytes: offset 2 of a wide label starts at byte 4. An
        // odd last byte of a wide label is ignored.
        for (DWORD i = startOffset; i < chars && n < 8; ++i) {
            if (!wide) {
                head[n++] = char(label[i]);
                continue;
            }
            const char16_t c = char16_t(label[2 * i] | label[2 * i + 1] << 8);
            // ASCII is the same in both encodings, so only other characters go through the
            // conversion. The head holds one byte per character, so the lengths below count
            // characters.
            head[n++] = c < 0x80 ? char(c) : tvr::str::toCp1252(std::u16string_view(&c, 1))[0];
        }
    }
    out = LabelIdentity{};
    bool matched = false;
    // Takes up to three characters, such as "]E0", and fewer when the head is shorter.
    const auto takeHeadAsMark = [&] {
        const DWORD m = n < 3 ? n : 3;
        std::memcpy(out.mark, head, m);
        out.markLength = out.consumed = m;
    };
    for (std::size_t i = 0; i < kSymbologyRows; ++i) {
        const SymbologyRow& r = kSymbologyTable[i];
        const CodeMarkState& s = states_[i];
        if (s.active == 0) continue;
        const bool gs1 = r.kind == kGs1RowKind;
        if (s.transmitMode == 1) {
            const DWORD L = s.markLength;
            if (L == 0 || L > n || std::memcmp(head, s.mark, L) != 0) continue;
            // A longer mark replaces a shorter one, but the bits gathered so far stay. If "A"
            // matched first and "AB" matches now, two characters are consumed and both rows are in
            // the mask.
            if (!matched || out.markLength < L) {
                std::memcpy(out.mark, s.mark, L);
                out.markLength = out.consumed = L;
                out.keep = s.applicationMode != 0 ? 1 : 0;
                out.mask = matched ? out.mask | r.mask : r.mask;
                out.symbology = r.id;
                matched = true;
            } else if (out.markLength == L) {
                // On equal length the last row's id stands for now; if the ids differ, the two
                // bits turn it into a duplicate at the end.
                out.mask |= r.mask;
                out.symbology = r.id;
            } else {
                continue;
            }
            // A "]C1" behind the mark of the GS1 row is consumed too, so a mark of 2 consumes 5.
            // It joins out.mark only with the flag set. A stored mark has at most 4 bytes, so 4 +
            // 3 = 7 still passes the test.
            if (gs1 && L + 3 <= n && std::memcmp(head + L, "]C1", 3) == 0) {
                out.consumed += 3;
                if (gs1Flag_ != 0 && out.markLength + 3 <= 7) {
                    std::memcpy(out.mark + out.markLength, "]C1", 3);
                    out.markLength += 3;
                    out.keep = 1;
                }
            }
            continue;
        }
        // The GS1 row takes part here in any transmit mode but 1, the other rows only in mode 2.
        if (!(s.transmitMode == 2 || gs1) || n == 0 || head[0] != ']') continue;
        if (n >= 2 && head[1] == 'X') {
            out.mask |= kOtherBarcodeMask;
            out.symbology = BARCODE_SYMBOLOGY_OTHERBC;
            if (!matched) takeHeadAsMark();
            out.keep = applicationMode_ == 2 ? 1 : 0;
            // Ends the walk, so no later row can add its bit or change keep.
            break;
        }
        const std::size_t letters = r.aim[1] != 0 ? 2 : 1;
        if (n < 1 + letters || std::memcmp(head + 1, r.aim, letters) != 0) continue;
        out.mask |= r.mask;
        out.symbology = r.id;
        // The first match fixes the mark; later ones add their bit and replace the symbology and
        // keep.
        if (!matched) takeHeadAsMark();
        matched = true;
        out.keep = gs1 ? (gs1Flag_ != 0 || s.applicationMode == 2 ? 1 : 0) : (s.applicationMode != 0 ? 1 : 0);
    }
    // Bits are counted, not rows: with the four UPC rows active in mode 2, "]E0" matches all of
    // them and still reports UPC.
    if (std::popcount(out.mask) >= 2) out.symbology = BARCODE_SYMBOLOGY_DUPLICATE;
    // consumed goes back to the unit of the label, so 3 characters of a wide label become 6 bytes.
    // markLength stays a count of 8-bit characters.
    if (wide) out.consumed *= 2;
}

void CCodeMark::IdentifyLabel(const BYTE* label, DWORD length, DWORD startOffset, bool wide, DWORD* consumed,
                              DWORD* mask, DWORD* symbology, DWORD* markLength, BYTE* mark, DWORD* keep) const {
    LabelIdentity id;
    IdentifyLabel(label, length, startOffset, wide, id);
    if (consumed != nullptr) *consumed = id.consumed;
    if (mask != nullptr) *mask = id.mask;
    if (symbology != nullptr) *symbology = id.symbology;
    if (markLength != nullptr) *markLength = id.markLength;
    // Copies markLength bytes without a terminator; the caller's buffer needs room for 7.
    if (mark != nullptr) std::memcpy(mark, id.mark, id.markLength);
    if (keep != nullptr) *keep = id.keep;
}
