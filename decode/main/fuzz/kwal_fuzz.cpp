// libFuzzer target for the KWAL exports: any command or read buffer, any
// reply capacity, against setup blocks that keep the state of earlier runs.
//
// Input: byte 0 the export (low 3 bits: SetupWrite, SetupRead, StatusRead,
// SetupPermissionWrite, SetupPermissionRead, ParameterRangeRead,
// ControlCommand), bytes 1-2 the reply capacity (little-endian, up to
// 1023); the rest is the buffer handed to the export.
//
// Checked after every call: the reply is exactly replyCap bytes on the
// heap (the sanitizer sees any write past it), replyBytes stays within it,
// the status is one the exports define, every string item keeps at most 4
// characters and no byte that no item owns has changed.
#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "engine/kwal.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using qdx::BlockId;

// Bytes of each block that some item, or the permission word, may change.
std::array<std::vector<bool>, qdx::kSetupBlockCount> ownedBytes() {
    std::array<std::vector<bool>, qdx::kSetupBlockCount> owned;
    for (std::size_t i = 0; i < qdx::kSetupBlockCount; ++i) {
        const auto size = qdx::SetupBlock(static_cast<BlockId>(i)).size();
        owned[i].assign(size, false);
        if (static_cast<BlockId>(i) != BlockId::ReservedRecCde) {
            for (std::size_t b = size - 4; b < size; ++b) owned[i][b] = true;
        }
    }
    for (const qdx::KwalGroupRow& row : qdx::KwalGroupTable()) {
        auto& o = owned[static_cast<std::size_t>(row.block)];
        for (const qdx::SetupItem& item : row.items) {
            std::size_t n = 0;
            switch (item.store) {
            case qdx::ItemStore::Bits: n = 2; break;
            case qdx::ItemStore::Byte: n = 1; break;
            case qdx::ItemStore::Number: n = item.width; break;
            case qdx::ItemStore::Word: n = 2; break;
            case qdx::ItemStore::String: n = 6; break;
            case qdx::ItemStore::Reserved: n = 0; break;
            }
            for (std::size_t b = item.offset; b < item.offset + n && b < o.size(); ++b) o[b] = true;
        }
    }
    return owned;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void checkBlocks(const std::array<std::vector<bool>, qdx::kSetupBlockCount>& owned) {
    for (std::size_t i = 0; i < qdx::kSetupBlockCount; ++i) {
        const auto id = static_cast<BlockId>(i);
        const auto block = qdx::SetupBlock(id);
        const auto defaults = qdx::SetupBlockInfo(id).defaults;
        for (std::size_t b = 0; b < block.size(); ++b) {
            if (!owned[i][b]) check(block[b] == defaults[b]);
        }
    }
    for (const qdx::KwalGroupRow& row : qdx::KwalGroupTable()) {
        for (const qdx::SetupItem& item : row.items) {
            if (item.store == qdx::ItemStore::String) check(qdx::BlockWord(row.block, item.offset) <= 4);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        return qdx::Initialize(nullptr, &matched) == 0;
    }();
    static const auto owned = ownedBytes();
    if (!initialised || size < 3) return 0;

    const unsigned which = data[0] & 0x07;
    const std::uint32_t cap = qdx::readLe16(data + 1) & 0x3FF;
    // The command bytes on the heap at their exact length: a read past the
    // end is caught too.
    const std::size_t length = size - 3;
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[length ? length : 1]);
    std::copy(data + 3, data + size, in.get());
    std::unique_ptr<std::uint8_t[]> reply(cap ? new std::uint8_t[cap] : nullptr);
    std::uint32_t replyBytes = 0xFFFFFFFFu;

    using qdx::KwalMode;
    const auto n = static_cast<std::uint32_t>(length);
    std::uint16_t status = 0;
    switch (which) {
    case 0: status = qdx::ProcessKwalCommands(in.get(), n, reply.get(), cap, &replyBytes, KwalMode::SetupWrite); break;
    case 1: status = qdx::ProcessKwalReads(in.get(), n, reply.get(), cap, &replyBytes, KwalMode::SetupRead); break;
    case 2: status = qdx::ProcessKwalReads(in.get(), n, reply.get(), cap, &replyBytes, KwalMode::StatusRead); break;
    case 3: status = qdx::ProcessKwalCommands(in.get(), n, reply.get(), cap, &replyBytes, KwalMode::PermissionWrite); break;
    case 4: status = qdx::ProcessKwalReads(in.get(), n, reply.get(), cap, &replyBytes, KwalMode::PermissionRead); break;
    case 5: status = qdx::ProcessKwalReads(in.get(), n, reply.get(), cap, &replyBytes, KwalMode::RangeRead); break;
    default: status = qdx::KwalControlCommand(in.get(), n, reply.get(), cap, &replyBytes); break;
    }
    check(status <= 3);
    check(replyBytes <= cap);
    checkBlocks(owned);
    return 0;
}
