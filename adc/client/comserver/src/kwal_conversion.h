// KWAL N-string conversion: the short parameter codes of the symbology
// commands ("CA02") to the N-string the scanner setting takes (one
// character per KWAL position, "N" for no change) and back.
//
// Each command has a conversion table: a 4-byte header {parameter rows,
// N-string rows, set rules, query rules} and a grid of bytes with one
// column per rule. Rows alternate position and character; the parameter
// rows come first, the N-string rows follow. A position of kEndOfPairs ends
// the pairs of a column, a character of kAbsentChar stands for a position
// beyond the text. Query rules are a prefix of the set rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tvrcom::kwal {

inline constexpr std::uint8_t kEndOfPairs = 255;
inline constexpr std::uint8_t kAbsentChar = 254;
// Output positions at or above this are not counted in the N-string length.
inline constexpr std::uint8_t kUncountedPosition = 200;
// Most condition rows a table may have.
inline constexpr std::size_t kMaxInputRows = 20;
// The set output and the query output.
inline constexpr std::size_t kSetOutputSize = 40;
inline constexpr std::size_t kQueryOutputSize = 20;

struct Table {
    std::uint8_t parameterRows;
    std::uint8_t nstringRows;
    std::uint8_t setRules;
    std::uint8_t queryRules;
    // (parameterRows + nstringRows) rows of columns() bytes each.
    std::span<const std::uint8_t> grid;

    std::size_t columns() const { return setRules > queryRules ? setRules : queryRules; }
    std::uint8_t cell(std::size_t row, std::size_t column) const { return grid[row * columns() + column]; }
};

// The table of a configuration command ("C" and second); null when the
// command has none.
const Table* tableFor(char second);

// Results of a conversion; the interpreter raises the matching refusal.
enum class Result {
    ok,
    tooManyInputRows,   // 0xC147003C
    noParameter,        // 0xC147002A
    unusedParameter,    // 0xC147002D
    emptyValue,         // 0xC147002B
    onlyNoChange,       // 0xC147002C
    invalidOrIncomplete,  // 0xC147002E
};

// A set: the N-string of param (every applying set rule, later overwriting
// earlier), as long as the largest output position of the table.
Result toNString(const Table& table, std::string_view param, std::string& nstring);

// A query: the parameter text that the current N-string answers.
Result fromNString(const Table& table, std::string_view nstring, std::string& param);

}  // namespace tvrcom::kwal
