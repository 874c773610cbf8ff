/*
 * Splits a grid text into grids and each grid into tag, pattern and output format, in single
 * left-to-right scans. The scans share one escape rule: a backslash protects the next character, a
 * second backslash included. Backslashes are kept in the results, so the pattern and format still
 * carry their own escapes.
 */
#include "grid_text.h"

namespace datagrid {

std::vector<std::u16string> splitGrids(std::u16string_view text, bool fromFile) {
    std::vector<std::u16string> grids;
    std::u16string current;
    bool escaped = false;
    // Runs one step past the end so that the last segment is closed like the others; end is tested
    // first, so text[i] is not read there.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (end || (text[i] == u';' && !escaped)) {
            if (!current.empty()) grids.push_back(std::move(current));
            current.clear();
            escaped = false;
            if (!end && fromFile) {
                if (text.substr(i + 1, 2) == u"\r\n") i += 2;
                else if (text.substr(i + 1, 1) == u"\n") i += 1;
            }
            continue;
        }
        // In "a\;b" the separator is escaped and stays; in "a\\;b" the second backslash is the
        // escaped one, so the text splits.
        escaped = text[i] == u'\\' && !escaped;
        current.push_back(text[i]);
    }
    return grids;
}

namespace {

// The tag "<]X>" or "<]Xy>" at the very start: its length with the angle
// brackets, or 0 when the "<" belongs to the pattern.
std::size_t tagLength(std::u16string_view grid) {
    if (grid.size() < 4 || grid[0] != u'<') return 0;
    // The ">" may stand at index 3, as in "<]C>", or 4, as in "<]C0>", giving lengths 4 and 5.
    for (std::size_t close = 3; close <= 4 && close < grid.size(); ++close) {
        if (grid[close] != u'>') continue;
        if (grid[1] == u']' && grid[2] >= u'A' && grid[2] <= u'Z') return close + 1;
        return 0;
    }
    return 0;
}

}  // namespace

GridParts parseUntagged(std::u16string_view rest) {
    GridParts parts;
    std::size_t patternEnd = rest.size();
    bool escaped = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!escaped && rest[i] == u'=' && i + 1 < rest.size() && rest[i + 1] == u'>') {
            patternEnd = i;
            parts.format = std::u16string(rest.substr(i + 2));
            break;
        }
        escaped = rest[i] == u'\\' && !escaped;
    }
    // "=>x" has nothing before the arrow, so it matches any text.
    parts.pattern = patternEnd == 0 ? std::u16string(u".*") : std::u16string(rest.substr(0, patternEnd));
    return parts;
}

GridParts parseGrid(std::u16string_view grid, std::u16string* untagged) {
    const std::size_t tag = tagLength(grid);
    const std::u16string_view rest = grid.substr(tag);
    if (untagged != nullptr) *untagged = std::u16string(rest);
    GridParts parts = parseUntagged(rest);
    // Drops both angle brackets: "<]C0>" has length 5, and the 3 characters from index 1 are
    // "]C0".
    if (tag != 0) parts.tag = std::u16string(grid.substr(1, tag - 2));
    return parts;
}

}  // namespace datagrid
