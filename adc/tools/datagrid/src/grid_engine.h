// ADCDataGridsEngine: the ordered grids of one object, compiling a grid
// text and running label packets through them.
#pragma once

#include "data_grid.h"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace datagrid {

class ADCDataGridsEngine {
public:
    HRESULT compileGrids(std::u16string_view text);
    // input is the whole packet; *outputLength as IAdcFilterGrids says.
    HRESULT matchGrids(std::span<const BYTE> input, BYTE* output, DWORD* outputLength);
    std::size_t gridCount() const { return grids_.size(); }

private:
    std::vector<std::unique_ptr<CADCDataGrid>> grids_;
};

}  // namespace datagrid
