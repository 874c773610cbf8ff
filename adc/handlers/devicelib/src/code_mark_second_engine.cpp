// The code-mark table's share of the second decode engine's identifier
// items, and the walk over the rows' read items.
#include "CodeMark.h"

#include "IADCDevice.h"

#include "TVREventLog.h"

namespace {
constexpr BYTE kSecondEngineGroup = 0xFF;
constexpr BYTE kNoCompactFunction = 0xFF;

// Start with index 0 and pass the result back in until it is -1. The last row fills the outputs
// and returns -1 in the same call, so the pair has to be used before the result is tested. An
// index out of range writes nothing.
int walk(int index, BYTE* group, BYTE* function, bool enable) {
    if (index < 0 || index >= int(kSymbologyRows)) return -1;
    const SymbologyRow& r = kSymbologyTable[std::size_t(index)];
    if (group != nullptr) *group = r.group;
    if (function != nullptr) *function = enable ? r.enableFunction : r.markFunction;
    return index + 1 < int(kSymbologyRows) ? index + 1 : -1;
}
}  // namespace

DWORD CCodeMark::UpdateTableFromItem(const BYTE* item, DWORD available) {
    if (item == nullptr || available < 5) return 0;
    // The length is big-endian: bytes 00 03 mean 3. With 6 bytes available the mark is cut to 2.
    DWORD length = DWORD(item[2]) << 8 | item[3];
    if (length > available - 4) length = available - 4;  // never past what the caller has
    return UpdateTable(item[0], item[1], item + 4, length);
}

DWORD CCodeMark::IsZelmoraSymbologyTransmitCmd(const BYTE* item, DWORD length, DWORD* row) const {
    TVRLogString(devicelib::kInfoCode, "CCodeMark::IsZelmoraSymbologyTransmitCmd, GID=%02x; FID=%02x; Cmd=%02x",
                 item != nullptr && length > 0 ? item[0] : 0, item != nullptr && length > 1 ? item[1] : 0,
                 item != nullptr && length > 2 ? item[2] : 0);
    // Rows without a compact function carry 0xFF, so an item with that function must be turned
    // away before the search or it would match one of them.
    if (item == nullptr || length < 2 || item[0] != kSecondEngineGroup || item[1] == kNoCompactFunction) return 0;
    for (std::size_t i = 0; i < kSymbologyRows; ++i) {
        if (kSymbologyTable[i].compactFunction != item[1]) continue;
        if (row != nullptr) *row = DWORD(i);
        return 1;
    }
    return 0;
}

void CCodeMark::SetZelmoraAppXmitIDState(DWORD row, DWORD value) {
    TVRLogString(devicelib::kInfoCode, "CCodeMark::SetZelmoraAppXmitIDState, idxSymbology; Cmd=%02x", row, value);
    if (row >= kSymbologyRows) return;
    const BYTE function = kSymbologyTable[row].compactFunction;
    const DWORD mode = EngineValueToMode(value);
    // Rows can share a compact function, as the four UPC rows share 0x50, and all of them get the
    // mode. The loop starts at row, so row must be the first of them, which is what
    // IsZelmoraSymbologyTransmitCmd reports.
    for (std::size_t i = row; i < kSymbologyRows; ++i)
        if (kSymbologyTable[i].compactFunction == function) states_[i].applicationMode = mode;
}

void CCodeMark::SetZelmoraRowTransmitMode(DWORD row, DWORD value) {
    TVRLogString(devicelib::kInfoCode, "CCodeMark::SetZelmoraAppXmitIDState, idxSymbology; Cmd=%02x", row, value);
    if (row >= kSymbologyRows) return;
    // Changes this one row, even when others share its compact function.
    states_[row].transmitMode = EngineValueToMode(value);
}

// Makes no range test: a mode above 2, which SetApplicationMode would ignore, is stored.
void CCodeMark::SetApplicationModeUnchecked(DWORD mode) {
    for (auto& s : states_) s.applicationMode = mode;
    applicationMode_ = mode;
}

DWORD CCodeMark::GetZelmoraTransmitAnswer(const BYTE* item, DWORD length, BYTE* out, DWORD space,
                                          DWORD* written) const {
    DWORD row = 0;
    if (!IsZelmoraSymbologyTransmitCmd(item, length, &row) || out == nullptr || space < 3) return 0;
    const DWORD mode = states_[row].applicationMode;
    out[0] = item[0];
    out[1] = item[1];
    // The answer repeats the item's pair and appends the engine's value, in which 1 and 2 change
    // places: mode 2 is sent as 1, mode 1 as 2, anything else as 0.
    out[2] = BYTE(mode == 2 ? 1 : mode == 1 ? 2 : 0);
    if (written != nullptr) *written = 3;
    return 1;
}

int CCodeMark::RowCodeMarkItem(int index, BYTE* group, BYTE* function) { return walk(index, group, function, false); }
int CCodeMark::RowEnableItem(int index, BYTE* group, BYTE* function) { return walk(index, group, function, true); }
