// The grammar of a grid text: splitting it into grids and one grid into
// its tag, pattern and output format. No engine is involved here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace datagrid {

inline constexpr std::u16string_view kFilePrefix = u"<FILE>";

// The segments closed by each unescaped ";" and by the end; empty ones are
// dropped. An escaped separator stays in its segment with its backslash.
// fromFile: a CR LF or a LF right after a separator is skipped.
std::vector<std::u16string> splitGrids(std::u16string_view text, bool fromFile);

struct GridParts {
    std::u16string tag;                   // "]" + upper-case letter + at most one more, or empty
    std::u16string pattern;               // ".*" when the grid gave none
    std::optional<std::u16string> format; // the text after the first unescaped "=>"
};

// A grid without its tag: the pattern and the output format.
GridParts parseUntagged(std::u16string_view rest);
// The tag as well; untagged receives the text after it.
GridParts parseGrid(std::u16string_view grid, std::u16string* untagged = nullptr);

}  // namespace datagrid
