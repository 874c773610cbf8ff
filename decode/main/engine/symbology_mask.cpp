// Symbology masks: which decoders are enabled, which may run on this line,
// and the temporary restriction while a multi-line symbol is assembled.
#include "engine/linear_core.h"

#include "engine/setup_blocks.h"
#include "engine/utilities.h"

#include "tvr/platform/clock.h"

#include <array>

namespace qdx {

// RestrictSymbologyMask only queues a request here; RefreshActiveSymbologyMask puts it into force
// and later takes it back. A restrictStart of 0 means that no restriction is running.
SymbologyMaskState MaskState;

namespace {

// Several ids share one bit. Ids not assigned here, such as 0, 18 and 20, stay 0 and so belong to
// no decoder.
constexpr std::array<std::uint32_t, 40> kSymbologyMaskBit = [] {
    std::array<std::uint32_t, 40> t{};
    for (int id = 1; id <= 12; ++id) t[id] = kMaskEan;
    t[13] = t[14] = t[29] = t[30] = kMaskCode39;
    t[15] = kMaskCode25Int;
    t[16] = kMaskCode25S;
    t[17] = kMaskCode25M;
    t[19] = kMaskCodabar;
    t[21] = kMaskMsi;
    t[22] = kMaskPlessey;
    t[23] = t[31] = t[34] = t[35] = kMaskCode128;
    t[25] = kMaskCode93;
    t[26] = kMaskCode11;
    t[27] = kMaskTelepen;
    t[33] = kMaskPdf417;
    t[36] = kMaskMicroPdf417;
    t[37] = kMaskRss14;
    t[38] = kMaskRssLimited;
    t[39] = kMaskRssExpanded;
    return t;
}();

// Gathers the bits from the setup blocks as they stand now. Code 39 and Code 128 can also be
// switched on by bits 0 and 1 of CodeCdb, and any of the four low bits of CodeEan is enough for
// EAN.
std::uint32_t enableBits() {
    std::uint32_t m = 0;
    auto set = [&m](bool on, std::uint32_t bit) {
        if (on) m |= bit;
    };
    set(BlockBit(BlockId::Code39, 0) || BlockBit(BlockId::CodeCdb, 0), kMaskCode39);
    set((BlockWord(BlockId::CodeEan, 0) & 0x000F) != 0, kMaskEan);
    set(BlockBit(BlockId::Code128, 8) || BlockBit(BlockId::Code128, 2, 2) || BlockBit(BlockId::Code128, 10) ||
            BlockBit(BlockId::CodeCdb, 1),
        kMaskCode128);
    set(BlockBit(BlockId::Codabar, 0), kMaskCodabar);
    set(BlockBit(BlockId::Code25Int, 0), kMaskCode25Int);
    set(BlockBit(BlockId::Code25S, 0), kMaskCode25S);
    set(BlockBit(BlockId::Code25M, 0), kMaskCode25M);
    set(BlockBit(BlockId::Code11, 0), kMaskCode11);
    set(BlockBit(BlockId::CodeMsi, 0), kMaskMsi);
    set(BlockBit(BlockId::CodePls, 0), kMaskPlessey);
    set(BlockBit(BlockId::Code93, 0), kMaskCode93);
    set(BlockBit(BlockId::CodeTlp, 0), kMaskTelepen);
    set(BlockBit(BlockId::CodeRss, 0), kMaskRss14);
    set(BlockBit(BlockId::CodeRss, 1), kMaskRssLimited);
    set(BlockBit(BlockId::CodeRss, 2), kMaskRssExpanded);
    set(BlockBit(BlockId::CodePdf, 0), kMaskPdf417);
    set(BlockBit(BlockId::CodePdf, 1), kMaskMicroPdf417);
    return m;
}

// Drops the expiry action without calling it. The active mask and pending bits are left as they
// are.
void clearRestriction() {
    MaskState.restrictLimit = 0;
    MaskState.restrictStart = 0;
    MaskState.expiryAction = nullptr;
    MaskState.abandonLimit = 0;
}

}  // namespace

std::uint32_t SymbologyMaskBit(std::uint8_t symbology) {
    return symbology < kSymbologyMaskBit.size() ? kSymbologyMaskBit[symbology] : 0;
}

// The active mask does not follow at once; it takes over the new bits at a later refresh or
// through SetActiveSymbologyMask.
void BuildSymbologyEnableMask() {
    MaskState.enableMask = enableBits();
    MaskState.expiryAction = nullptr;
}

std::uint32_t GetSymbologyEnableMask() { return MaskState.enableMask; }

// Two values are special: all ones selects the enabled set, 0x80000000 the enabled set plus Code
// 128. Any other mask is taken as given, even with bits that are not enabled.
void SetActiveSymbologyMask(std::uint32_t mask) {
    if (mask == 0xFFFFFFFFu) MaskState.activeMask = MaskState.enableMask;
    else if (mask == 0x80000000u) MaskState.activeMask = MaskState.enableMask | kMaskCode128;
    else MaskState.activeMask = mask;
}

void RestrictSymbologyMask(std::uint32_t bits, std::uint16_t restrictLimit, ExpiryAction expiryAction,
                           std::uint16_t abandonLimit) {
    if (CurrentInputKind == kInputImage) return;
    if ((bits != 0 || restrictLimit != 0) && bits != MaskState.activeMask) {
        DebugTrace("DcdRequest %08x %d\r\n", bits, restrictLimit);
    }
    // Bits of several calls add up until the next refresh, while the limit of the last call wins.
    MaskState.pendingBits |= bits;
    MaskState.restrictLimit = restrictLimit;
    // A different action first runs the one it replaces. Repeating the same action keeps the
    // earlier abandonLimit, as the new value is stored only along with a new action.
    if (expiryAction != MaskState.expiryAction) {
        if (MaskState.expiryAction) MaskState.expiryAction();
        MaskState.expiryAction = expiryAction;
        MaskState.abandonLimit = abandonLimit;
    }
}

// With limits 200 and 1000, the enabled set returns at the first refresh past 200 ms, and the
// action runs at the first one past 1000 ms. A restriction with limit 0 lasts only until the next
// refresh.
void RefreshActiveSymbologyMask() {
    auto& m = MaskState;
    if (m.pendingBits != 0) {
        m.activeMask = m.pendingBits;
        m.pendingBits = 0;
        // The low bit is forced on because a tick of 0 would read as "no restriction".
        m.restrictStart = GetTickCount() | 1u;
        return;
    }
    if (m.restrictStart != 0) {
        const std::uint16_t t = ElapsedTicks16(m.restrictStart);
        if (m.restrictLimit != 0 && t > m.restrictLimit) {
            DebugTrace("Reset RawDecodeRequested (%d > %d)\r\n", t, m.restrictLimit);
            m.activeMask = m.enableMask;
            m.restrictLimit = 0;
        } else if (m.restrictLimit == 0) {
            m.activeMask = m.enableMask;
        }
        if (m.abandonLimit != 0) {
            if (t > m.abandonLimit) {
                DebugTrace("Reinit Function\r\n");
                const ExpiryAction action = m.expiryAction;
                // Cleared before the call, so that an action which itself calls
                // RestrictSymbologyMask is not run a second time from there.
                m.expiryAction = nullptr;
                if (action) action();
                clearRestriction();
            }
        } else if (m.restrictLimit == 0) {
            clearRestriction();
        }
        return;
    }
    m.activeMask = m.enableMask;
    // The counter moves only on refreshes without a restriction, and restarts from 0 while Code
    // 128 is enabled.
    if (m.enableMask & kMaskCode128) {
        m.code128Counter = 0;
    } else if (++m.code128Counter >= 30) {
        // Every 30th line is also read as Code 128, so that reader-programming
        // labels get through while Code 128 is disabled.
        m.code128Counter = 0;
        m.activeMask |= kMaskCode128;
    }
}

// Tells the state as of the last refresh without reading the clock. It is 0 once restrictLimit has
// run out, even if abandonLimit is still being waited for.
std::uint8_t RestrictionActive() {
    return MaskState.restrictStart != 0 && MaskState.restrictLimit != 0 && MaskState.activeMask != 0 ? 1 : 0;
}

}  // namespace qdx
