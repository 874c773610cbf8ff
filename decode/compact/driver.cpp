/*
 * Runs one line of element widths through the enabled decoders and writes out the first label
 * found. ZelDecodeWidths refreshes the working settings, rebuilds the decoder list from them,
 * loads the stream and tries the rows in turn; a winning row moves to the front before the text is
 * written. Stream, label, settings and decoder state are shared between calls, so calls must not
 * overlap.
 */
#include "driver.h"

#include "decoders.h"
#include "settings.h"

#include <algorithm>

namespace zel {

namespace {

ZelElementStream gStream;
ZelLabel gLabel;

// Decoder numbers 0 to 18; a number without a decoder yields 516.
constexpr DecoderFn kDecoders[kOrderRows] = {
    nullptr,      Code39Decode, Code93Decode, nullptr, TwoOfFiveDecode, CodabarDecode, EanUpcDecode,
    Code128Decode, nullptr,     PlesseyDecode, Code11Decode, MsiDecode, nullptr, nullptr,
    nullptr,      nullptr,      nullptr, nullptr, nullptr,
};

bool listed(std::uint32_t number, const ZelSettings& s) {
    using namespace field;
    // Some settings hold the number 1 when on and others the character '1', so the comparisons are
    // not interchangeable. Decoder 1 needs no setting, so the list is never empty.
    switch (number) {
    case 1: return true;
    case 2: return s[kC93Enable] == '1';
    case 4: return s[kItfEnable] == 1 || s[kS25Enable] == 1;
    case 5: return s[kCodabarEnable] == 1;
    case 6: return s[kUpcAEnable] == 1 || s[kEan13Enable] == 1 || s[kUpcEEnable] == 1 || s[kEan8Enable] == '1';
    case 7: return s[kC128Enable] == 1;
    case 9: return s[kPlesseyEnable] != 0;
    case 10: return s[kC11Enable] == 1;
    case 11: return s[kMsiEnable] == 1;
    default: return false;
    }
}

// Copies the line into the stream. False when more than 10 of the first 20
// widths are 0.
bool loadLine(const std::uint8_t* widths, std::uint32_t limit) {
    limit = std::min<std::uint32_t>(limit, kStreamMaxElements);
    unsigned zeros = 0;
    gStream.direction = 1;
    for (std::uint32_t i = 0; i < limit; ++i) {
        const auto w = static_cast<std::uint16_t>(widths[2 * i] | widths[2 * i + 1] << 8);
        gStream.widths[i] = w;
        // The eleventh zero rejects the line at once and leaves gStream.count as the previous line
        // set it.
        if (i < 20 && w == 0 && ++zeros > 10) return false;
        if (w == 0xFFFF) {
            gStream.count = static_cast<std::uint16_t>(i + 1);
            return true;
        }
    }
    // No marker within the values: they are the line, and the marker goes
    // behind them.
    gStream.widths[limit] = 0xFFFF;
    // The count includes the marker, as in the early return above: a limit of 0 gives 1.
    gStream.count = static_cast<std::uint16_t>(limit + 1);
    return true;
}

}  // namespace

const ZelLabel& OutputLabel() { return gLabel; }
const ZelElementStream& LineStream() { return gStream; }

void ZelBuildDecoderOrder() {
    ZelDecoderState& state = DecoderState();
    state.orderCount = 0;
    for (std::uint32_t n = 0; n < kOrderRows; ++n)
        if (listed(n, WorkingSettings())) state.order[state.orderCount++] = ZelOrderRow{0, n};
}

void ZelLoadDefaults() {
    SavedSettings() = DefaultSettings();
    WorkingSettings() = DefaultSettings();
    ZelDecoderState& state = DecoderState();
    state = ZelDecoderState{};
    state.lastStatus = kDecoded;
    state.direction = 1;
    gLabel = ZelLabel{};
    LabelReset(gLabel);
    Code128Reset();
    // Must come last, because it reads the working settings and fills the list that the state
    // reset empties.
    ZelBuildDecoderOrder();
}

void ReorderAfterSuccess(ZelDecoderState& state, std::size_t winner) {
    auto& rows = state.order;
    const std::size_t n = state.orderCount;
    if (winner == 0 || winner >= n) return;
    const ZelOrderRow won = rows[winner];
    const ZelOrderRow first = rows[0];
    rows[0] = won;
    // The old first row moves up from the winner's gap past rows with fewer successes. With counts
    // 5, 7, 3, 4 and row 3 winning, the 3 shifts down and the result is 4, 7, 5, 3.
    if (first.successCount > won.successCount) {
        std::size_t i = winner - 1;
        while (i >= 1 && rows[i].successCount < first.successCount) {
            rows[i + 1] = rows[i];
            --i;
        }
        rows[i + 1] = first;
    } else {
        // Here the old first row moves down past rows with more successes: 2, 9, 4, 6, 1 with row
        // 2 winning becomes 4, 9, 6, 2, 1.
        std::size_t i = winner + 1;
        while (i < n && rows[i].successCount > first.successCount) {
            rows[i - 1] = rows[i];
            ++i;
        }
        rows[i - 1] = first;
    }
    Code128ClearLineCounter();
}

ZelStatus ZelDecodeWidths(const std::uint8_t* widths, std::uint32_t limit, std::uint8_t* textOut) {
    // Decoders may write into the working block, as EanUpcDecode does with its derived modes; this
    // copy discards that before the list is built.
    WorkingSettings() = SavedSettings();
    ZelBuildDecoderOrder();
    ZelDecoderState& state = DecoderState();
    if (!loadLine(widths, limit)) {
        state.lastStatus = gLabel.status = kNoLabel;
        return kNoLabel;
    }
    gLabel.word3 = kDecoded;
    gLabel.prefix.fill(0);
    gLabel.form = OutputForm::SingleByte;
    StreamOpen(gStream);

    ZelStatus status = kNoLabel;
    std::size_t row = 0;
    for (; row < state.orderCount; ++row) {
        gLabel.length = 0;
        gLabel.text[0] = 0;
        gLabel.word1 = gLabel.word2 = 0;
        StreamSeek(gStream, 0);
        const DecoderFn decode = kDecoders[state.order[row].decoder];
        status = decode ? decode(state, gStream, gLabel) : kNoLabel;
        if (!IsNoLabel(status)) break;
    }
    state.lastStatus = gLabel.status = status;
    // After a full pass row equals orderCount, so this return must catch every no-label status
    // before row is used as an index. textOut stays untouched.
    if (!IsLabel(status)) return status;

    ZelOrderRow& won = state.order[row];
    ++won.successCount;
    // Taken before the reorder, after which this row holds another decoder.
    gLabel.decoder = won.decoder;
    gLabel.flag = gStream.direction;
    gLabel.status = status = kDecoded;
    ReorderAfterSuccess(state, row);
    if (state.order[0].successCount >= 0x8000)
        for (std::size_t i = 0; i < state.orderCount; ++i) state.order[i].successCount /= 2;

    const auto length = static_cast<std::size_t>(gLabel.length);
    if (gLabel.form == OutputForm::SingleByte) std::fill_n(gLabel.high.begin(), length + 2, 0);
    gLabel.text[length] = 0;
    gLabel.high[length] = 0;
    gLabel.text[length + 1] = static_cast<std::uint8_t>(gLabel.decoder);
    gLabel.high[length + 1] = 0;
    std::uint8_t* out = textOut;
    // The two extra positions are the NUL and the decoder number: "12" from decoder 6 gives '1',
    // '2', 0, 6, or eight bytes in two-byte form.
    for (std::size_t i = 0; i < length + 2; ++i) {
        if (gLabel.form == OutputForm::TwoByte) *out++ = gLabel.high[i];
        *out++ = gLabel.text[i];
    }
    return status;
}

}  // namespace zel
