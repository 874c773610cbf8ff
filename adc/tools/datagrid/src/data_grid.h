// One grid: its output format and its expression object, and the derived
// grid that also requires a symbology-identifier tag.
#pragma once

#include "IRxg.h"

#include <optional>
#include <string>
#include <string_view>

namespace datagrid {

// What one grid is offered: the label text, its identifier (possibly
// empty) and the output area with its capacity in characters (the area
// holds one more for the terminator). The text is followed by a 0
// character, which the output language needs.
struct GridInput {
    std::u16string_view text;
    std::u16string_view identifier;
    char16_t* out;
    DWORD capacity;
};

class CADCDataGrid {
public:
    CADCDataGrid() = default;
    CADCDataGrid(const CADCDataGrid&) = delete;
    CADCDataGrid& operator=(const CADCDataGrid&) = delete;

    // S_OK with the output length in *written, or the failure that
    // rejects the label.
    virtual HRESULT match(const GridInput& in, DWORD* written);
    // Splits text at the first unescaped "=>" and compiles the pattern.
    virtual HRESULT compile(std::u16string_view text);
    virtual ~CADCDataGrid();

private:
    void releaseExpression();

    std::optional<std::u16string> format_;
    IRxg* rx_ = nullptr;
};

// Tags are at most 3 characters: "]", an upper-case letter, at most one
// more.
class CADCBcDataGrid final : public CADCDataGrid {
public:
    HRESULT match(const GridInput& in, DWORD* written) override;
    HRESULT compile(std::u16string_view text) override;

private:
    std::u16string tag_;
};

}  // namespace datagrid
