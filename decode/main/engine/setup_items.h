// The item maps of the setup blocks: for every KWAL group the block it
// addresses, its item rules (whose row order gives the permission bits)
// and where each function's value lives in the block. Every setup handler
// is the same walk over its group's map.
#pragma once

#include "engine/kwal.h"
#include "engine/setup_blocks.h"

#include <cstdint>
#include <span>

namespace qdx {

enum class ItemStore : std::uint8_t {
    Bits,      // class 1: `width` bits at `shift` of the u16 at `offset`
    Byte,      // class 1: the byte at `offset`
    Number,    // class 1: a little-endian field of `width` bytes at `offset`
    Word,      // class 2: the u16 at `offset`
    String,    // class 3: a string item at `offset`, 4 characters of room
    Reserved,  // accepted without effect: reads 0
};

struct SetupItem {
    std::uint8_t function;
    ItemStore store;
    std::uint8_t offset;
    std::uint8_t shift;
    std::uint8_t width;
};

struct KwalGroupRow {
    std::uint8_t group;
    BlockId block;
    KwalHandler handler;
    std::span<const KwalItemRule> rules;
    std::span<const SetupItem> items;
};

// The 24 groups in search order.
std::span<const KwalGroupRow> KwalGroupTable();
const KwalGroupRow* FindKwalGroupRow(std::uint8_t group);

// The setup-handler walk: the item rules first, then the item's get or set.
void RunSetupItems(const KwalGroupRow& row, KwalRequest& request);

void CodabarSetup(KwalRequest& request);
void Code93Setup(KwalRequest& request);
void Code128Setup(KwalRequest& request);
void Code25IntSetup(KwalRequest& request);
void Code25SSetup(KwalRequest& request);
void Code25MSetup(KwalRequest& request);
void CodeEanSetup(KwalRequest& request);
void Code11Setup(KwalRequest& request);
void CodeMsiSetup(KwalRequest& request);
void CodePlsSetup(KwalRequest& request);
void CodeTlpSetup(KwalRequest& request);
void CodePdfSetup(KwalRequest& request);
void CodeRssSetup(KwalRequest& request);
void MaxicodeSetup(KwalRequest& request);
void CodeDtmSetup(KwalRequest& request);
void CodeQrSetup(KwalRequest& request);
void ImagerParametersSetup(KwalRequest& request);
void CodeCdbSetup(KwalRequest& request);
void KwalParametersSetup(KwalRequest& request);
void MsgFmtSetup(KwalRequest& request);
void DecSecuritySetup(KwalRequest& request);
void ConfigurationSetup(KwalRequest& request);
void LinearImagerSetup(KwalRequest& request);

}  // namespace qdx
