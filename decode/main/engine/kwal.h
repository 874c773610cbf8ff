// KWAL setup commands: the record walk behind the seven setup exports, the
// item rules that bound every value, the permission bits, the control and
// status groups, and the helpers of the setup handlers.
//
// A KwalCommand is group u8, function u8, value; bits 7-6 of the function
// give the value's length class: 0 none, 1 one byte, 2 a big-endian u16,
// 3 a big-endian u16 length N followed by N bytes.
#pragma once

#include "engine/setup_blocks.h"

#include "kwal_command.h"

#include <cstddef>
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

// KwalStatus: the result of the exports.
enum KwalStatus : std::uint16_t {
    kKwalOk = 0,
    kKwalTruncated = 1,  // reads: one byte left over; writes: a record runs past the end
    kKwalNoSpace = 2,    // reply space exhausted, or replyCap 0 on a write
    kKwalSaveFailed = 3,
};

// Per-command status, copied into refusal records.
enum KwalCommandStatus : std::uint8_t {
    kKwalDone = 0,
    kKwalProtected = 2,
    kKwalNoGroup = 129,
    kKwalNoFunction = 130,
    kKwalOutOfRange = 131,
    kKwalNoRoom = 255,
};

// One command on its way to a handler. A write's value lies in the
// caller's buffer (`in`; for a string at its two length bytes); a read's
// answer goes into the reply (`out`, two bytes after the record start).
struct KwalRequest {
    std::uint8_t group = 0;
    std::uint8_t function = 0;
    const std::uint8_t* in = nullptr;
    std::uint8_t* out = nullptr;
    std::uint16_t valueLength = 0;
    std::uint16_t replyCap = 0;  // reply bytes still free, counted from the record start
    std::uint8_t status = 0;
    std::uint16_t flags = 0;

    bool isWrite() const { return flags & kKwalWrite; }
};

struct KwalItemRule {
    std::uint8_t function;
    std::uint8_t kind;  // 0 byte range [lo, hi], 1 u16 minimum, 2 u16 maximum, 3 length range [lo, hi]
    std::uint16_t argument;
};

// Value-length class of a function: 0 none, 1 one byte, 2 u16, 3 string.
inline unsigned KwalClass(std::uint8_t function) { return kwal::LengthClass(function); }

// Non-zero when the rules finished the request (permission, range read,
// range check of a read, or a failed range check of a write).
std::uint16_t KwalHandleItemRules(BlockId block, KwalRequest& request, std::span<const KwalItemRule> rules);

// Item access of the setup handlers. A class-1 item held in `width` bits
// at `shift` of the u16 at `offset` takes the low bits of the value.
void KwalBitsItem(KwalRequest& request, BlockId block, std::size_t offset, unsigned shift, unsigned width);
void KwalByteItem(KwalRequest& request, BlockId block, std::size_t offset);
// A class-1 value kept in a little-endian field of `bytes` bytes.
void KwalNumberItem(KwalRequest& request, BlockId block, std::size_t offset, unsigned bytes);
void KwalWordItem(KwalRequest& request, BlockId block, std::size_t offset);
// A string item {u16 length, characters two per word, high byte first}
// with room for maxChars characters.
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
// ControlCommand: the check pass, then the execute pass when the check
// refused nothing.
std::uint16_t KwalControlCommand(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                                 std::uint32_t replyCap, std::uint32_t* replyBytes);

// Group lookup: the row index or -1.
using KwalHandler = void (*)(KwalRequest& request);
struct KwalTableRow {
    std::uint8_t group;
    KwalHandler handler;
};
int FindKwalGroup(std::uint8_t group, std::span<const KwalTableRow> table);
void DispatchGroupRequest(KwalRequest& request);
void DispatchControlRequest(KwalRequest& request);
void DispatchStatusRequest(KwalRequest& request);

// 1 protected, 0 free, 2 no such item.
std::uint8_t IsItemProtected(std::uint8_t group, std::uint8_t function);
// 1 when the request's value passes the item's rules.
std::uint8_t CheckItemValue(const KwalRequest& request);
// 1 when the value passed the range check and was written.
std::uint8_t WriteItemWithRangeCheck(KwalRequest& request);
// Group 0: 1 when any permission word is set. Otherwise 1 set, 0 clear,
// 2 no such group.
std::uint8_t AnyPermissionSet(std::uint8_t group);
// 0 done, 1 an enable item is protected (only when checking), 3 a write failed.
std::uint8_t DisableAllSymbologies(bool checkPermission);
std::uint8_t AnyEnableItemProtected();

// The (group, function) pairs that enable a symbology.
inline constexpr char kSymbologyEnableItems[] = "@@B@C@CBCAD@E@H@J@A@F@G@I@K@KAKBKCL@LBO@OAOBR@T@U@";
inline constexpr std::size_t kSymbologyEnableItemCount = (sizeof(kSymbologyEnableItems) - 1) / 2;

inline constexpr std::uint8_t kKwalControlGroup = 0x40;
inline constexpr std::uint8_t kKwalStatusGroup = 0x30;
void KwalControl(KwalRequest& request);
void KwalStatusItems(KwalRequest& request);

}  // namespace qdx
