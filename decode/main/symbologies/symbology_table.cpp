// The symbology modules of this build, in the orders the engine runs them.
#include "qdx/decoder_interface.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/setup_blocks.h"
#include "engine/symbology_module.h"
#include "engine/utilities.h"
#include "linear/codabar.h"
#include "linear/code11.h"
#include "linear/code128.h"
#include "linear/code25.h"
#include "linear/code39.h"
#include "linear/code39_alt.h"
#include "linear/code93.h"
#include "linear/code_ean.h"
#include "linear/code_msi.h"
#include "linear/code_plessey.h"
#include "linear/code_telepen.h"
#include "stacked/codablock.h"
#include "stacked/micropdf417.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/rss.h"

#include <array>

namespace qdx {

namespace {

// Mask bits 0..14 in dispatch order; Code 93 also reads forward passes.
constexpr std::array<LineDecoder, 15> kLineDecoders{{
    {kMaskCode39, Code39Decode, nullptr},
    {kMaskEan, CodeEanDecode, nullptr},
    {kMaskCode128, Code128Decode, nullptr},
    {kMaskCodabar, CodabarDecode, nullptr},
    {kMaskCode25Int, Code25IntDecode, nullptr},
    {kMaskCode25S, Code25SDecode, nullptr},
    {kMaskCode25M, Code25MDecode, nullptr},
    {kMaskCode11, Code11Decode, nullptr},
    {kMaskMsi, CodeMsiDecode, nullptr},
    {kMaskPlessey, CodePlsDecode, nullptr},
    {kMaskCode93, Code93Decode, Code93Decode},
    {kMaskTelepen, CodeTlpDecode, nullptr},
    {kMaskRss14, CodeRss14Decode, nullptr},
    {kMaskRssLimited, CodeRssLimitedDecode, nullptr},
    {kMaskRssExpanded, CodeRssExpandedDecode, nullptr},
}};

// The list length must match the declared size: a larger size would still compile and leave null
// entries at the end. The lambda calls CodeEanReset without arguments and drops any result. The
// RSS readers have no entry here: RSS Limited clears its state at the start of each decode, and
// the characters RSS Expanded gathers over several lines are cleared through kMultiScanResets.
constexpr std::array<ModuleFn, 14> kResets{
    Code39Reset,   Code93Reset,   CodabarReset,  [] { CodeEanReset(); }, Code128Reset, Code128ConcatReset,
    Code25IntReset, Code25SReset, Code25MReset,  Code11Reset,           CodeMsiReset, CodePlsReset,
    CodeTlpReset,  CodePdfReset};
constexpr std::array<ModuleFn, 9> kStartLines{Code39StartLine, Code93StartLine,  CodabarStartLine,
                                              CodeEanStartLine, Code25IntStartLine, Code11StartLine,
                                              CodeMsiStartLine, CodePlsStartLine, CodeTlpStartLine};
// RssResetMultiScan clears RSS-14 and RSS Expanded together, including the Expanded slots and
// their line counter.
constexpr std::array<ModuleFn, 4> kMultiScanResets{RssResetMultiScan, CodeCdbReset, PdfReInit, MicroPdfReInit};

// Tries PDF417 before MicroPDF417 and stops at the first success, so at most one of them delivers
// a result per call. A decoder whose mask bit is clear is not called at all.
std::uint16_t stackedFirst() {
    if ((MaskState.activeMask & kMaskPdf417) && CodePdfDecode()) return 1;
    if ((MaskState.activeMask & kMaskMicroPdf417) && CodePdfMicroDecode()) return 1;
    return 0;
}

std::uint16_t code39AltPass() {
    // Only lines cut with edge-strength classes carry the raw profile.
    const LinearParameterSet* set = LinearImager.current;
    if (set == nullptr || !(set->flags & 4)) return 0;
    // The mask bit alone is not enough: bit 2 of the Code 39 block must also be set for this
    // second pass.
    if (!(MaskState.activeMask & kMaskCode39) || !BlockBit(BlockId::Code39, 2)) return 0;
    const std::uint16_t r = Code39AltDecode(DecodedChars);
    if (r) DebugTrace("Succes Kelta\r\n");
    return r;
}

// Works on the label a line decoder has just filled in. Symbology is tested once, so a change made
// by CodeCdbDecodeA cannot lead into the Code 128 branch.
void codablockFollowUp() {
    auto& l = CurrentLabel;
    if (l.symbology == kSymCode39) {
        // Code 39 may be running only as the row decoder of Codablock A.
        if (!BlockBit(BlockId::Code39, 0)) l.decodeState = 0;
        // Runs after decodeState is cleared, so a state set by the Codablock decoder is not
        // overwritten.
        if (BlockBit(BlockId::CodeCdb, 0)) CodeCdbDecodeA();
    } else if (l.symbology == kSymCode128) {
        // With bit 8 clear and Codablock bit 1 set, the row's own decodeState becomes 0 and
        // CodeCdbDecodeF still runs.
        if (!BlockBit(BlockId::Code128, 8)) l.decodeState = 0;
        if (BlockBit(BlockId::CodeCdb, 1)) CodeCdbDecodeF();
    }
}

// The initialisers are positional, and stackedFirst and code39AltPass share one signature, so the
// compiler would not notice them swapped.
constexpr SymbologyModules kModules{kLineDecoders, kResets,       kStartLines,      kMultiScanResets,
                                    stackedFirst,  code39AltPass, codablockFollowUp};

}  // namespace

const SymbologyModules& Modules() { return kModules; }

}  // namespace qdx
