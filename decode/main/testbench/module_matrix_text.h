// 2D symbols written as text, as the outside generators print them: rows
// of 0 and 1 (1 dark), `dmtxwrite -p` art ("XX" a dark module), `qrencode
// -t ASCII` art ("##") or `zint --dump` hex rows; and the mapping matrix
// of a Data Matrix symbol, its finder, timing and region dividers stripped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdx::testbench {

struct ModuleGrid {
    int rows = 0;
    int columns = 0;
    std::vector<std::uint8_t> dark;  // rows x columns, row-major, 1 dark
    bool at(int r, int c) const { return dark[static_cast<std::size_t>(r * columns + c)] != 0; }
};

// Reads a whole symbol in any of the three forms; its size comes from the
// solid bottom row of the finder. False with `error` set otherwise.
bool ParseSymbolText(std::string_view text, ModuleGrid& symbol, std::string& error);

// The mapping matrix of an ECC 200 symbol (square or rectangular).
bool DtmMappingMatrix(const ModuleGrid& symbol, ModuleGrid& mapping, std::string& error);

// Reads a whole square QR symbol without quiet zone in any of the forms:
// its side is the number of rows (blank rows inside count as light).
bool ParseQrSymbolText(std::string_view text, ModuleGrid& symbol, std::string& error);

// Reads a Maxicode symbol as `zint --dump` prints it: 33 rows of 30
// modules (hexadecimal or 0/1), odd rows shifted right by half a module.
bool ParseMaxicodeText(std::string_view text, ModuleGrid& symbol, std::string& error);

}  // namespace qdx::testbench
