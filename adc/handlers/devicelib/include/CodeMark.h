// CCodeMark: the symbologies a handler knows, each row's custom code mark,
// enable state and identifier modes, and the identification of a label's
// symbology from its AIM identifier or custom code mark.
//
// Transmit mode (what the scanner sends in front of labels): 0 nothing, 1
// the custom code mark, 2 the AIM identifier. Application mode (what the
// application wants there): the same values. The GS1-128 row (kind 3) looks
// for "]C1" whenever its transmit mode is not 1.
#pragma once

#include "SymbologyId.h"

#include <array>
#include <cstddef>
#include <mutex>

struct SymbologyRow {
    BYTE kind;               // the same for the two Standard 2 of 5 rows; 3 the GS1-128 row
    BYTE group;              // KWAL group of the symbology
    BYTE markFunction;       // function of the item that sets the row's code mark
    BYTE enableFunction;     // function of the item that enables the row
    BYTE compactFunction;    // the compact engine's identifier item, 0xFF none
    char aim[3];             // code letters after "]", zero-terminated
    DWORD mask;              // 1 << (symbology id - 1)
    tagBarCodeSymbologyId id;
};

inline constexpr std::size_t kSymbologyRows = 31;
inline constexpr BYTE kGs1RowKind = 3;
extern const std::array<SymbologyRow, kSymbologyRows> kSymbologyTable;

struct CodeMarkState {
    BYTE mark[4];  // meaningful only with a non-zero length
    DWORD transmitMode = 0;
    DWORD applicationMode = 0;
    DWORD active = 0;
    DWORD markLength = 0;
};

// What IdentifyLabel found.
struct LabelIdentity {
    DWORD consumed = 0;   // bytes of the label that are the identifier
    DWORD mask = 0;
    tagBarCodeSymbologyId symbology = BARCODE_SYMBOLOGY_UNKNOWN;
    DWORD markLength = 0;
    BYTE mark[8] = {};    // at most 7 used: a 4-byte mark and "]C1"
    DWORD keep = 0;       // 1: the identifier stays in the label data
};

class CCodeMark {
public:
    CCodeMark();
    CCodeMark(const CCodeMark&) = delete;
    CCodeMark& operator=(const CCodeMark&) = delete;

    // 1 when a row has this group and code-mark function: the first such row
    // takes min(length, 4) bytes as its mark.
    DWORD UpdateTable(BYTE group, BYTE function, const BYTE* mark, DWORD length);
    // An item {group, enable function, value}: every matching row becomes
    // active when the value is not 0. 1 when any row matched.
    DWORD SetSymbologyEnable(const BYTE* item, DWORD length);
    void SetTransmitMode(DWORD mode);
    void SetApplicationMode(DWORD mode);
    DWORD SetGs1IdentifierFlag(DWORD value);

    // Identifies the label whose identifier starts at startOffset (in
    // characters); the label is 8-bit text, or UTF-16 when wide. length is
    // in bytes, the consumed count too.
    void IdentifyLabel(const BYTE* label, DWORD length, DWORD startOffset, bool wide, LabelIdentity& out) const;
    // The interface as the handlers call it: mark out has room for 7 bytes.
    void IdentifyLabel(const BYTE* label, DWORD length, DWORD startOffset, bool wide, DWORD* consumed, DWORD* mask,
                       DWORD* symbology, DWORD* markLength, BYTE* mark, DWORD* keep) const;

    // An item {group, function, u16 big-endian L, L bytes} to UpdateTable;
    // 0 with fewer than 5 bytes available.
    DWORD UpdateTableFromItem(const BYTE* item, DWORD available);

    // The second decode engine's identifier items {0xFF, function, value}:
    // its value 1 is the table's mode 2 and 2 the table's mode 1.
    // 1 and the first row whose compact-engine function is the item's.
    DWORD IsZelmoraSymbologyTransmitCmd(const BYTE* item, DWORD length, DWORD* row) const;
    // Application mode of that row and of every later row sharing its function.
    void SetZelmoraAppXmitIDState(DWORD row, DWORD value);
    // Transmit mode of that row alone.
    void SetZelmoraRowTransmitMode(DWORD row, DWORD value);
    // Every row's and the object's application mode, without the range check.
    void SetApplicationModeUnchecked(DWORD mode);
    // {group, function, engine value of the row's application mode} in 3
    // bytes of out; 0 and nothing written when no row carries the function
    // or the space is short.
    DWORD GetZelmoraTransmitAnswer(const BYTE* item, DWORD length, BYTE* out, DWORD space, DWORD* written) const;
    // The items that read a row's code mark and its enable: the next index,
    // -1 after the last row or for an index out of range (nothing written).
    static int RowCodeMarkItem(int index, BYTE* group, BYTE* function);
    static int RowEnableItem(int index, BYTE* group, BYTE* function);
    static DWORD EngineValueToMode(DWORD value) { return value == 1 ? 2 : value == 2 ? 1 : 0; }

    const CodeMarkState& state(std::size_t row) const { return states_[row]; }
    DWORD applicationMode() const { return applicationMode_; }
    DWORD gs1IdentifierFlag() const { return gs1Flag_; }

private:
    std::array<CodeMarkState, kSymbologyRows> states_{};
    std::mutex markLock_;
    DWORD applicationMode_ = 0;
    DWORD gs1Flag_ = 0;
};
