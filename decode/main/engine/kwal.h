// KWAL setup commands: the record walk behind the setup exports, the item
// rules that bound every value, and the helpers of the setup handlers.
#pragma once

#include "engine/setup_blocks.h"

#include <cstdint>
#include <span>

namespace qdx {

enum KwalFlag : std::uint16_t {
    kKwalPermission = 4,
    kKwalRangeCheck = 8,
    kKwalRangeRead = 16,
    kKwalWrite = 32,
    kKwalExecute = 64,
};

enum KwalCommandStatus : std::uint8_t {
    kKwalDone = 0,
    kKwalProtected = 2,
    kKwalNoGroup = 129,
    kKwalNoFunction = 130,
    kKwalOutOfRange = 131,
    kKwalNoRoom = 255,
};

struct KwalRequest {
    std::uint8_t group = 0;
    std::uint8_t function = 0;
    const std::uint8_t* in = nullptr;  // write value (class 3: at its two length bytes)
    std::uint8_t* out = nullptr;       // read answer value
    std::uint16_t valueLength = 0;
    std::uint16_t replyCap = 0;
    std::uint8_t status = 0;
    std::uint16_t flags = 0;

    bool isWrite() const { return flags & kKwalWrite; }
};

struct KwalItemRule {
    std::uint8_t function;
    std::uint8_t kind;  // 0 byte range, 1 u16 minimum, 2 u16 maximum, 3 length range
    std::uint16_t argument;
};

// Value-length class of a function: 0 none, 1 one byte, 2 u16, 3 string.
inline unsigned KwalClass(std::uint8_t function) { return function >> 6; }

// Non-zero when the rules finished the request (permission, range read,
// range check of a read, or a failed range check of a write).
std::uint16_t KwalHandleItemRules(BlockId block, KwalRequest& request, std::span<const KwalItemRule> rules);

// Reads or writes a class-1 item held in `width` bits at `shift` of the
// 16-bit word at `offset`.
void KwalBitsItem(KwalRequest& request, BlockId block, std::size_t offset, unsigned shift, unsigned width);
void KwalByteItem(KwalRequest& request, BlockId block, std::size_t offset);
void KwalWordItem(KwalRequest& request, BlockId block, std::size_t offset);
// A string item {u16 length, characters two per word, high byte first}
// holding at most maxChars characters.
void KwalStringItem(KwalRequest& request, BlockId block, std::size_t offset, std::uint16_t maxChars);
// Accepted item without effect: reads 0, writes are ignored.
void KwalReservedItem(KwalRequest& request);

enum class KwalMode : std::uint8_t {
    SetupRead = 1,
    StatusRead = 2,
    PermissionRead = 3,
    RangeRead = 4,
    SetupWrite = 5,
    PermissionWrite = 6,
    ControlExecute = 7,
    ControlCheck = 8,
};

std::uint16_t ProcessKwalReads(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                               std::uint32_t replyCap, std::uint32_t* replyBytes, KwalMode mode);
std::uint16_t ProcessKwalCommands(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                                  std::uint32_t replyCap, std::uint32_t* replyBytes, KwalMode mode);

void MsgFmtSetup(KwalRequest& request);

}  // namespace qdx
