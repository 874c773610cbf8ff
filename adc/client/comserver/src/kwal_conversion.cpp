// Applying a conversion table: a set takes its conditions from the
// parameter rows and writes the N-string rows; a query the other way round
// over the query rules.
#include "kwal_conversion.h"

#include <array>

namespace tvrcom::kwal {
namespace {

// Converts in both directions with one matcher and one writer over the same grid; a Side names the
// rows that act as conditions or as outputs, and the two directions merely swap them. Columns are
// tried from left to right, and each one that applies writes its characters over those of earlier
// columns. Nothing is kept between calls, and the caller's string is assigned only when the result
// is ok.
struct Side {
    std::size_t first;  // first grid row
    std::size_t rows;
};

// Whether column applies to text; marks the text positions its conditions
// matched in used.
bool columnApplies(const Table& table, std::size_t column, Side conditions, std::string_view text,
                   std::array<bool, kSetOutputSize>& used) {
    // Matches are collected apart and merged into used only once the whole column applies, so a
    // column that fails halfway marks nothing.
    std::array<bool, kSetOutputSize> matched{};
    for (std::size_t r = 0; r + 1 < conditions.rows; r += 2) {
        const std::uint8_t position = table.cell(conditions.first + r, column);
        const std::uint8_t character = table.cell(conditions.first + r + 1, column);
        if (position == kEndOfPairs) break;
        if (position == 0) return false;
        if (position <= text.size()) {
            if (static_cast<std::uint8_t>(text[position - 1]) != character) return false;
            if (position <= matched.size()) matched[position - 1] = true;
        } else {
            // Past the end of the text only an absent condition holds, and it closes the list.
            // "P1=0 P2-" applies to "0" but not to "00", whose second character exists and differs
            // from kAbsentChar.
            if (character != kAbsentChar) return false;
            break;
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i) used[i] = used[i] || matched[i];
    return true;
}

// Writes the output pairs of column; returns whether any was written.
template <std::size_t N>
bool writeOutputs(const Table& table, std::size_t column, Side outputs, std::array<char, N>& out) {
    bool wrote = false;
    for (std::size_t r = 0; r + 1 < outputs.rows; r += 2) {
        const std::uint8_t position = table.cell(outputs.first + r, column);
        const std::uint8_t character = table.cell(outputs.first + r + 1, column);
        if (position == kEndOfPairs || character == kAbsentChar) break;
        if (position == 0 || position > N) continue;
        out[position - 1] = static_cast<char>(character);
        wrote = true;
    }
    return wrote;
}

Side parameterSide(const Table& t) { return {0, t.parameterRows}; }
Side nstringSide(const Table& t) { return {t.parameterRows, t.nstringRows}; }

// cell() indexes the grid unchecked, so both conversions must pass this test before they read a
// cell.
bool gridFits(const Table& t) { return t.grid.size() >= (t.parameterRows + t.nstringRows) * t.columns(); }

}  // namespace

Result toNString(const Table& table, std::string_view param, std::string& nstring) {
    if (table.parameterRows > kMaxInputRows || !gridFits(table)) return Result::tooManyInputRows;
    if (param.empty()) return Result::noParameter;
    // No rule reads past the parameter rows: a longer text keeps unused
    // characters and is refused below.
    std::array<char, kSetOutputSize> out;
    out.fill('N');
    std::array<bool, kSetOutputSize> used{};
    const Side conditions = parameterSide(table);
    const Side outputs = nstringSide(table);
    std::size_t length = 0;
    for (std::size_t c = 0; c < table.setRules; ++c) {
        // Counts the positions of every set rule, applying or not, so the N-string length depends
        // on the table alone: 14 for CA, whatever the parameter.
        for (std::size_t r = 0; r + 1 < outputs.rows; r += 2) {
            const std::uint8_t position = table.cell(outputs.first + r, c);
            if (position == kEndOfPairs) break;
            if (position < kUncountedPosition && position > length) length = position;
        }
        if (columnApplies(table, c, conditions, param, used)) writeOutputs(table, c, outputs, out);
    }
    // Must precede the loop, which indexes used by text position. With CA, "021" is refused
    // because no rule reads its third character, and "05" because no rule applies at all.
    if (param.size() > used.size()) return Result::unusedParameter;
    for (std::size_t i = 0; i < param.size(); ++i)
        if (!used[i]) return Result::unusedParameter;
    if (length > out.size()) length = out.size();
    nstring.assign(out.data(), length);
    return Result::ok;
}

Result fromNString(const Table& table, std::string_view nstring, std::string& param) {
    if (table.nstringRows > kMaxInputRows || !gridFits(table)) return Result::tooManyInputRows;
    if (nstring.empty()) return Result::emptyValue;
    if (nstring.find_first_not_of('N') == std::string_view::npos) return Result::onlyNoChange;
    std::array<char, kQueryOutputSize> out;
    out.fill('N');
    // Filled by columnApplies but not read here: N-string positions that no query rule looks at
    // are ignored, not refused.
    std::array<bool, kSetOutputSize> used{};
    bool wrote = false;
    for (std::size_t c = 0; c < table.queryRules; ++c)
        if (columnApplies(table, c, nstringSide(table), nstring, used))
            wrote = writeOutputs(table, c, parameterSide(table), out) || wrote;
    if (!wrote || out[0] == 'N') return Result::invalidOrIncomplete;
    const std::string_view text(out.data(), out.size());
    // The answer ends at the first 'N', and a character after such a gap is refused. With CB,
    // "10NN0N" yields "1N0": the second character is unknown, so the text cannot be given.
    const std::size_t run = text.find('N');
    if (run != std::string_view::npos && text.find_first_not_of('N', run) != std::string_view::npos)
        return Result::invalidOrIncomplete;
    param.assign(text.substr(0, run));
    return Result::ok;
}

}  // namespace tvrcom::kwal
