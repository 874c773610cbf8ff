/*
 * Walks byte streams of setup, permission, range, status and control records, turns each into a
 * KwalRequest and hands it to the handler of its group. Reads run from ProcessKwalReads through
 * answerKwalRead, commands from ProcessKwalCommands through applyKwalCommand. The request is the
 * shared state: its flags tell a handler what to do, and its status brings a refusal back. The
 * item helpers move values between the request and the setup blocks, with 16-bit numbers high byte
 * first in the stream. Except in the checking pass of control commands, a command stream ends by
 * resetting the decoders and saving the blocks.
 */
#include "engine/kwal.h"

#include "engine/linear_core.h"
#include "engine/setup_items.h"
#include "engine/setup_store.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

std::uint16_t readBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void writeBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

constexpr std::array<KwalTableRow, 1> kControlTable{{{kKwalControlGroup, KwalControl}}};
constexpr std::array<KwalTableRow, 1> kStatusTable{{{kKwalStatusGroup, KwalStatusItems}}};

// An unknown group is reported in the request's status, the same way a handler reports a refusal,
// so callers have one place to look.
void dispatchTable(KwalRequest& request, std::span<const KwalTableRow> table) {
    const int row = FindKwalGroup(request.group, table);
    if (row < 0) request.status = kKwalNoGroup;
    else table[static_cast<std::size_t>(row)].handler(request);
}

// Kinds 0 and 3 pack two bounds into the argument, the lower one in the low byte: 0x0901 accepts 1
// to 9. Kind 0 applies them to the first value byte, kind 3 to the value's length. Kinds 1 and 2
// take the whole argument as a minimum or maximum for a 16-bit value. A missing or too short value
// fails kinds 0 to 2.
bool ruleHolds(const KwalItemRule& rule, const KwalRequest& r) {
    const std::uint8_t lo = rule.argument & 0xFF, hi = rule.argument >> 8;
    switch (rule.kind) {
    case 0: return r.in && r.valueLength >= 1 && r.in[0] >= lo && r.in[0] <= hi;
    case 1: return r.in && r.valueLength >= 2 && readBe16(r.in) >= rule.argument;
    case 2: return r.in && r.valueLength >= 2 && readBe16(r.in) <= rule.argument;
    case 3: return r.valueLength >= lo && r.valueLength <= hi;
    default: return false;
    }
}

void checkItemRange(KwalRequest& r, std::span<const KwalItemRule> rules) {
    if (rules.empty()) {
        r.status = kKwalNoFunction;
        return;
    }
    bool matched = false, failed = false;
    // All rows of the function must hold, so a kind 1 row and a kind 2 row together give a 16-bit
    // item both its limits. The loop does not stop at a failure, and a function without a row
    // counts as unknown, not as out of range.
    for (const KwalItemRule& rule : rules) {
        if (rule.function != r.function) continue;
        matched = true;
        if (!ruleHolds(rule, r)) failed = true;
    }
    if (!matched) r.status = kKwalNoFunction;
    else if (failed) r.status = kKwalOutOfRange;
}

void readItemRange(KwalRequest& r, std::span<const KwalItemRule> rules) {
    const bool classOne = KwalClass(r.function) == 1;
    // Starts from the full range of the value size and lets the rows narrow it. With only a kind 2
    // row of 500, the answer is 0 to 500. When two rows set the same bound, the later one wins.
    std::uint16_t lowest = 0, highest = classOne ? 255 : 65535;
    bool matched = false;
    for (const KwalItemRule& rule : rules) {
        if (rule.function != r.function) continue;
        matched = true;
        if (rule.kind == 0 || rule.kind == 3) {
            lowest = rule.argument & 0xFF;
            highest = rule.argument >> 8;
        } else if (rule.kind == 1) {
            lowest = rule.argument;
        } else if (rule.kind == 2) {
            highest = rule.argument;
        }
    }
    if (!matched) {
        r.status = kKwalNoFunction;
        return;
    }
    // The bytes written here must match the room answerKwalRead set aside for a range: two value
    // bytes for class 1, four for the others.
    if (classOne) {
        r.out[0] = static_cast<std::uint8_t>(lowest);
        r.out[1] = static_cast<std::uint8_t>(highest);
    } else {
        writeBe16(r.out, lowest);
        writeBe16(r.out + 2, highest);
    }
}

// The bit of a function is the index of its last rule row; -1 without one.
int permissionBit(std::span<const KwalItemRule> rules, std::uint8_t function) {
    // Because the bit is a position in the rule list, inserting or moving rows changes which
    // stored permission bit belongs to the functions after them.
    int bit = -1;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].function == function) bit = static_cast<int>(i);
    }
    // The permission word has 32 bits, and shifting by 32 or more would be undefined, so a
    // function whose last row lies beyond that counts as having no bit.
    return bit < 32 ? bit : -1;
}

void accessPermissionBit(BlockId block, KwalRequest& r, std::span<const KwalItemRule> rules) {
    const int bit = permissionBit(rules, r.function);
    if (bit < 0) {
        r.status = kKwalNoFunction;
        return;
    }
    std::uint32_t word = PermissionWord(block);
    if (!r.isWrite()) {
        r.out[0] = static_cast<std::uint8_t>((word >> bit) & 1u);
        r.valueLength = 1;
        return;
    }
    if (!r.in || r.valueLength < 1 || r.in[0] > 1) {
        r.status = kKwalOutOfRange;
        return;
    }
    // Only the one bit changes: with bit 3 and a word of 0x01, writing 1 gives 0x09 and writing 0
    // leaves 0x01.
    word = r.in[0] ? word | (1u << bit) : word & ~(1u << bit);
    SetPermissionWord(block, word);
}

// 0 go on, 1 the answer did not fit (the walk stops).
std::uint8_t answerKwalRead(std::uint8_t group, std::uint8_t function, std::uint8_t* at, std::uint32_t space,
                            std::uint32_t& answerLength, KwalMode mode) {
    answerLength = 0;
    const unsigned cls = KwalClass(function);
    // The room needed includes the two bytes of group and function. For class 3 the plain read
    // reserves only the length word, and the string handler checks the rest itself.
    std::uint32_t needed = 0;
    switch (mode) {
    case KwalMode::PermissionRead: needed = 3; break;
    case KwalMode::RangeRead: needed = cls == 1 ? 4 : 6; break;
    // A value-less function would answer its bare pair.
    default: needed = cls == 0 ? 2 : cls == 1 ? 3 : 4; break;
    }
    if (needed > space) return 1;
    KwalRequest r;
    r.group = group;
    r.function = function;
    // The handler writes its value straight into the reply behind the pair. The pair is filled in
    // only on success, and the caller advances by answerLength, so whatever a refused item left
    // here is overwritten by the next answer.
    r.out = at + 2;
    // This is a preset that fits fixed-size items; handlers with another length, such as strings,
    // replace it.
    r.valueLength = static_cast<std::uint16_t>(needed - 2);
    // The field has 16 bits. Without the clamp a space of 65536 would become 0 and every string
    // would seem not to fit.
    r.replyCap = static_cast<std::uint16_t>(std::min<std::uint32_t>(space, 0xFFFF));
    r.flags = mode == KwalMode::PermissionRead ? kKwalPermission : mode == KwalMode::RangeRead ? kKwalRangeRead : 0;
    if (mode == KwalMode::StatusRead) DispatchStatusRequest(r);
    else DispatchGroupRequest(r);
    if (r.status == kKwalDone) {
        at[0] = group;
        at[1] = function;
        answerLength = r.valueLength + 2u;
        return 0;
    }
    // Refusals other than lack of room give no answer and do not stop the walk, which lets a read
    // of all functions skip the undefined ones.
    return r.status == kKwalNoRoom ? 1 : 0;
}

// 0 go on, 1 the walk stops (no room for the refusal, or no room to answer).
std::uint8_t applyKwalCommand(std::uint8_t group, std::uint8_t function, const std::uint8_t* value,
                              std::uint16_t valueLength, std::uint8_t* at, std::uint32_t space,
                              std::uint32_t& answerLength, KwalMode mode) {
    answerLength = 0;
    KwalRequest r;
    r.group = group;
    r.function = function;
    r.in = value;
    r.valueLength = valueLength;
    // ControlCheck falls to the default and gets no flags, so the handler judges the function
    // without carrying it out.
    switch (mode) {
    case KwalMode::SetupWrite: r.flags = kKwalWrite | kKwalRangeCheck; break;
    case KwalMode::PermissionWrite: r.flags = kKwalWrite | kKwalRangeCheck | kKwalPermission; break;
    case KwalMode::ControlExecute: r.flags = kKwalExecute; break;
    default: r.flags = 0; break;
    }
    if (mode == KwalMode::SetupWrite || mode == KwalMode::PermissionWrite) DispatchGroupRequest(r);
    else DispatchControlRequest(r);
    if (r.status == kKwalDone) return 0;
    // An accepted command adds nothing to the reply. A refused one needs three bytes, and without
    // them the walk stops rather than lose the refusal.
    if (r.status == kKwalNoRoom || space < 3) return 1;
    at[0] = r.status;
    at[1] = group;
    at[2] = function;
    answerLength = 3;
    return 0;
}

}  // namespace

int FindKwalGroup(std::uint8_t group, std::span<const KwalTableRow> table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].group == group) return static_cast<int>(i);
    }
    return -1;
}

void DispatchGroupRequest(KwalRequest& request) {
    if (const KwalGroupRow* row = FindKwalGroupRow(request.group)) row->handler(request);
    else request.status = kKwalNoGroup;
}
void DispatchControlRequest(KwalRequest& request) { dispatchTable(request, kControlTable); }
void DispatchStatusRequest(KwalRequest& request) { dispatchTable(request, kStatusTable); }

// Returns 1 when the request is finished and 0 when the caller must go on to the item itself.
// Permission is tested first because permission writes also carry the range-check flag, and their
// 0 or 1 must not be measured against the item's own range. A range check without the write flag
// ends here even when it passes, so nothing is stored.
std::uint16_t KwalHandleItemRules(BlockId block, KwalRequest& r, std::span<const KwalItemRule> rules) {
    if (r.flags & kKwalPermission) {
        accessPermissionBit(block, r, rules);
        return 1;
    }
    if (r.flags & kKwalRangeRead) {
        readItemRange(r, rules);
        return 1;
    }
    if (r.flags & kKwalRangeCheck) {
        checkItemRange(r, rules);
        if (!r.isWrite()) return 1;
        return r.status != 0 ? 1 : 0;
    }
    return 0;
}

void KwalBitsItem(KwalRequest& r, BlockId block, std::size_t offset, unsigned shift, unsigned width) {
    // With shift 4 and width 2 the mask is 0x30: writing 3 to a word of 0x0005 gives 0x0035. Value
    // bits beyond the width are cut off, so they cannot spill into neighbouring fields.
    const std::uint16_t mask = static_cast<std::uint16_t>(((1u << width) - 1u) << shift);
    const std::uint16_t word = BlockWord(block, offset);
    if (r.isWrite()) {
        const std::uint16_t v = static_cast<std::uint16_t>((r.in[0] << shift) & mask);
        SetBlockWord(block, offset, static_cast<std::uint16_t>((word & ~mask) | v));
    } else {
        r.out[0] = static_cast<std::uint8_t>((word & mask) >> shift);
    }
}

void KwalByteItem(KwalRequest& r, BlockId block, std::size_t offset) {
    if (r.isWrite()) SetBlockByte(block, offset, r.in[0]);
    else r.out[0] = BlockByte(block, offset);
}

void KwalNumberItem(KwalRequest& r, BlockId block, std::size_t offset, unsigned bytes) {
    if (r.isWrite()) {
        SetBlockByte(block, offset, r.in[0]);
        // The value fits in the first byte; the remaining bytes are cleared so that nothing of an
        // earlier number stays behind. Reads look at the first byte alone.
        for (unsigned i = 1; i < bytes; ++i) SetBlockByte(block, offset + i, 0);
    } else {
        r.out[0] = BlockByte(block, offset);
    }
}

void KwalWordItem(KwalRequest& r, BlockId block, std::size_t offset) {
    if (r.isWrite()) SetBlockWord(block, offset, readBe16(r.in));
    else writeBe16(r.out, BlockWord(block, offset));
}

// The block holds a count word followed by the characters, two to a word with the first in the
// high byte, so "AB" is stored as 0x4142. In a write, valueLength counts characters only, while
// r.in still points at the two length bytes in front of them.
void KwalStringItem(KwalRequest& r, BlockId block, std::size_t offset, std::uint16_t maxChars) {
    if (r.isWrite()) {
        // The rule rows bound the length; a longer string than the room
        // kept in the block is not accepted.
        if (r.valueLength > maxChars) {
            r.status = kKwalNoFunction;
            return;
        }
        SetBlockWord(block, offset, r.valueLength);
        const std::uint8_t* chars = r.in + 2;
        for (std::uint16_t i = 0; i < r.valueLength; ++i) {
            const std::size_t wordAt = offset + 2 + 2 * (i / 2);
            // Each character replaces half a word and keeps the other half. After an odd length
            // the low byte of the last word therefore keeps its old content, which the count hides
            // from reads.
            std::uint16_t w = BlockWord(block, wordAt);
            w = i % 2 == 0 ? static_cast<std::uint16_t>((w & 0x00FF) | (chars[i] << 8))
                           : static_cast<std::uint16_t>((w & 0xFF00) | chars[i]);
            SetBlockWord(block, wordAt, w);
        }
        return;
    }
    // A stored length beyond the room (a block from the registry) answers
    // what the room holds.
    const std::uint16_t length = std::min(BlockWord(block, offset), maxChars);
    // replyCap covers the whole answer, so the 4 stands for group, function and the length word:
    // ten characters need 14 bytes.
    if (length + 4u > r.replyCap) {
        r.status = kKwalNoRoom;
        return;
    }
    writeBe16(r.out, length);
    for (std::uint16_t i = 0; i < length; ++i) {
        const std::uint16_t w = BlockWord(block, offset + 2 + 2 * (i / 2));
        r.out[2 + i] = static_cast<std::uint8_t>(i % 2 == 0 ? w >> 8 : w & 0xFF);
    }
    r.valueLength = static_cast<std::uint16_t>(length + 2);
}

void KwalReservedItem(KwalRequest& r) {
    // Reads answer zeros for the preset length; writes are accepted and dropped.
    if (!r.isWrite()) std::fill_n(r.out, r.valueLength, 0);
}

// Returns 1 when the permission bit is set, 0 when it is clear and 2 when the group or function
// has none. Callers must compare with 1, since 2 is also nonzero.
std::uint8_t IsItemProtected(std::uint8_t group, std::uint8_t function) {
    const KwalGroupRow* row = FindKwalGroupRow(group);
    if (row == nullptr) return 2;
    const int bit = permissionBit(row->rules, function);
    if (bit < 0) return 2;
    return (PermissionWord(row->block) >> bit) & 1u;
}

std::uint8_t CheckItemValue(const KwalRequest& request) {
    // Works on a copy, so the caller's request keeps its own status and flags.
    KwalRequest r = request;
    r.status = kKwalDone;
    r.flags = kKwalRangeCheck;
    DispatchGroupRequest(r);
    return r.status == kKwalDone ? 1 : 0;
}

// Overwrites the status and flags of the caller's request, and a refusal can be read from its
// status afterwards.
std::uint8_t WriteItemWithRangeCheck(KwalRequest& request) {
    request.status = kKwalDone;
    request.flags = kKwalWrite | kKwalRangeCheck;
    DispatchGroupRequest(request);
    return request.status == kKwalDone ? 1 : 0;
}

std::uint8_t AnyPermissionSet(std::uint8_t group) {
    // Group 0 stands for all groups together; this form answers only 0 or 1, never 2.
    if (group == 0) {
        for (const KwalGroupRow& row : KwalGroupTable()) {
            if (PermissionWord(row.block) != 0) return 1;
        }
        return 0;
    }
    const KwalGroupRow* row = FindKwalGroupRow(group);
    if (row == nullptr) return 2;
    return PermissionWord(row->block) != 0 ? 1 : 0;
}

std::uint8_t AnyEnableItemProtected() {
    for (std::size_t i = 0; i < kSymbologyEnableItemCount; ++i) {
        // The item list is flat, with group and function alternating, so entry i lies at 2i and 2i
        // + 1.
        const auto group = static_cast<std::uint8_t>(kSymbologyEnableItems[2 * i]);
        const auto function = static_cast<std::uint8_t>(kSymbologyEnableItems[2 * i + 1]);
        if (IsItemProtected(group, function) == 1) return 1;
    }
    return 0;
}

std::uint8_t DisableAllSymbologies(bool checkPermission) {
    // Protection is looked up for the whole list before the first write, so a return of 1 means
    // nothing was changed. A return of 3 means at least one write was refused while the others
    // were still attempted.
    if (checkPermission && AnyEnableItemProtected() == 1) return 1;
    std::uint8_t result = 0;
    static constexpr std::uint8_t kOff = 0;
    for (std::size_t i = 0; i < kSymbologyEnableItemCount; ++i) {
        KwalRequest r;
        r.group = static_cast<std::uint8_t>(kSymbologyEnableItems[2 * i]);
        r.function = static_cast<std::uint8_t>(kSymbologyEnableItems[2 * i + 1]);
        r.in = &kOff;
        r.valueLength = 1;
        if (!WriteItemWithRangeCheck(r)) result = 3;
    }
    return result;
}

// Without the execute flag a known function leaves the status untouched and does nothing, which is
// what the checking pass relies on. Functions 2 and 4 both restore the defaults, but 4 refuses
// while any permission bit is set.
void KwalControl(KwalRequest& r) {
    if (r.status != kKwalDone) return;
    const bool execute = r.flags & kKwalExecute;
    switch (r.function) {
    case 2:
        if (execute) DefaultSetupBlocks();
        break;
    case 3:
        if (execute && DisableAllSymbologies(r.flags & kKwalRangeCheck) != 0) r.status = kKwalProtected;
        break;
    case 4:
        if (!execute) break;
        if (AnyPermissionSet(0) == 1) r.status = kKwalProtected;
        else DefaultSetupBlocks();
        break;
    default: r.status = kKwalNoFunction; break;
    }
}

void KwalStatusItems(KwalRequest& r) {
    if (r.function != 0xC0) {
        r.status = kKwalNoFunction;
        return;
    }
    // Four bytes go to group, function and the length word, so a replyCap of 20 leaves 16 for the
    // text. The test keeps a small replyCap from wrapping around to a huge room.
    const std::uint16_t room = r.replyCap >= 4 ? static_cast<std::uint16_t>(r.replyCap - 4) : 0;
    const std::uint16_t length = GetVersionText(reinterpret_cast<char*>(r.out + 2), room);
    if (length == 0) {
        r.status = kKwalNoRoom;
        return;
    }
    writeBe16(r.out, length);
    r.valueLength = static_cast<std::uint16_t>(length + 2);
}

std::uint16_t ProcessKwalReads(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                               std::uint32_t replyCap, std::uint32_t* replyBytes, KwalMode mode) {
    std::uint32_t written = 0;
    if (replyBytes) *replyBytes = 0;
    if (length == 0) return kKwalOk;
    if (input == nullptr) return kKwalTruncated;
    if (reply == nullptr) replyCap = 0;
    std::uint32_t pos = 0;
    std::uint16_t status = kKwalOk;
    while (pos < length && status == kKwalOk) {
        if (length - pos == 1) {
            status = kKwalTruncated;
            break;
        }
        // replyCap is tested against 3 first because the unsigned subtraction would wrap for
        // smaller values. Three bytes are the shortest answer with a value.
        if (replyCap < 3 || written > replyCap - 3) {
            status = kKwalNoSpace;
            break;
        }
        const std::uint8_t group = input[pos], function = input[pos + 1];
        pos += 2;
        // Function 0 asks for every function from 0x40 to 0xFF of the group. The counter is wider
        // than a byte because an 8-bit one could never exceed 0xFF and the loop would not end.
        const unsigned first = function != 0 ? function : 0x40;
        const unsigned last = function != 0 ? function : 0xFF;
        for (unsigned f = first; f <= last; ++f) {
            std::uint32_t answer = 0;
            if (answerKwalRead(group, static_cast<std::uint8_t>(f), reply + written, replyCap - written, answer,
                               mode)) {
                // The break leaves only the inner loop; the status ends the outer one. Answers
                // already complete stay in the reply and are counted.
                status = kKwalNoSpace;
                break;
            }
            written += answer;
        }
    }
    if (replyBytes) *replyBytes = written;
    return status;
}

std::uint16_t ProcessKwalCommands(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                                  std::uint32_t replyCap, std::uint32_t* replyBytes, KwalMode mode) {
    std::uint32_t written = 0;
    std::uint16_t status = kKwalOk;
    if (replyBytes) *replyBytes = 0;
    if (reply == nullptr) replyCap = 0;
    // Null input with a length skips the walk but still reaches the common ending below.
    if (input == nullptr && length != 0) {
        status = kKwalTruncated;
        length = 0;
    }
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t remain = length - pos;
        if (remain < 2) {
            status = kKwalTruncated;
            break;
        }
        const std::uint8_t group = input[pos], function = input[pos + 1];
        std::uint32_t recordLength = 0, valueLength = 0;
        if (mode == KwalMode::PermissionWrite) {
            recordLength = 3;
            valueLength = 1;
        } else {
            // The class of the function fixes the record size: the bare pair, one value byte, two
            // value bytes, or a 16-bit length followed by that much data. Length bytes 00 05 make
            // a record of 4 + 5 = 9 bytes.
            switch (KwalClass(function)) {
            case 0: recordLength = 2; break;
            case 1: recordLength = 3, valueLength = 1; break;
            case 2: recordLength = 4, valueLength = 2; break;
            default:
                // With the length word itself cut off, a size of 4 makes the test below report
                // truncation without reading past the input.
                if (remain < 4) {
                    recordLength = 4;
                    break;
                }
                valueLength = (std::uint32_t{input[pos + 2]} << 8) | input[pos + 3];
                recordLength = 4 + valueLength;
                break;
            }
        }
        // Records before the truncated one have already been applied and are not undone.
        if (remain < recordLength) {
            status = kKwalTruncated;
            break;
        }
        std::uint32_t answer = 0;
        if (applyKwalCommand(group, function, input + pos + 2, static_cast<std::uint16_t>(valueLength),
                             reply + written, replyCap - written, answer, mode)) {
            status = kKwalNoSpace;
            break;
        }
        written += answer;
        pos += recordLength;
    }
    if (replyBytes) *replyBytes = written;
    // The checking pass must leave no trace: it skips the reset and the save, and its zero byte
    // count tells KwalControlCommand that nothing was refused.
    if (mode == KwalMode::ControlCheck) return status;
    if (written == 0) {
        if (replyCap != 0) {
            // A single 0 stands for "nothing refused", so a caller needs at least one byte of
            // reply room even when every command succeeds.
            reply[0] = 0;
            written = 1;
        } else {
            status = kKwalNoSpace;
        }
    }
    if (replyBytes) *replyBytes = written;
    ResetDecoders();
    // Reset and save also run after a truncated or stopped walk, because earlier records may have
    // changed the blocks. A failed save replaces the walk's own status.
    if (SaveSetupBlocks() != 0) return kKwalSaveFailed;
    return status;
}

std::uint16_t KwalControlCommand(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                                 std::uint32_t replyCap, std::uint32_t* replyBytes) {
    std::uint32_t written = 0;
    const std::uint16_t checked =
        ProcessKwalCommands(input, length, reply, replyCap, &written, KwalMode::ControlCheck);
    if (replyBytes) *replyBytes = written;
    // Any refusal or error in the first pass ends the command with the reply it produced.
    // Protection is not examined until the second pass, so a refusal for that reason can come
    // after earlier commands have run.
    if (checked != kKwalOk || written != 0) return checked;
    return ProcessKwalCommands(input, length, reply, replyCap, replyBytes, KwalMode::ControlExecute);
}

}  // namespace qdx
