#include "engine/kwal.h"

#include "engine/byte_order.h"
#include "engine/linear_core.h"
#include "linear/code39.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

using SetupHandler = void (*)(KwalRequest& request);

struct GroupRow {
    std::uint8_t group;
    SetupHandler handler;
};

// Groups of the modules in this build.
constexpr std::array<GroupRow, 2> kGroupTable{{
    {0x42, Code39Setup},
    {0x60, MsgFmtSetup},
}};

std::uint16_t readBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void writeBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The control group (0x40 of ControlCommand) and the status group (0x30 of
// StatusRead) have no handlers in this build: their requests answer as a
// group that is not in the table.
void dispatch(KwalRequest& request, KwalMode mode) {
    const bool setupTable = mode == KwalMode::SetupRead || mode == KwalMode::PermissionRead ||
                            mode == KwalMode::RangeRead || mode == KwalMode::SetupWrite ||
                            mode == KwalMode::PermissionWrite;
    if (setupTable) {
        for (const GroupRow& row : kGroupTable) {
            if (row.group == request.group) {
                row.handler(request);
                return;
            }
        }
    }
    request.status = kKwalNoGroup;
}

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
    bool matched = false;
    for (const KwalItemRule& rule : rules) {
        if (rule.function != r.function) continue;
        matched = true;
        if (!ruleHolds(rule, r)) {
            r.status = kKwalOutOfRange;
            return;
        }
    }
    if (!matched) r.status = kKwalNoFunction;
}

void readItemRange(KwalRequest& r, std::span<const KwalItemRule> rules) {
    const bool classOne = KwalClass(r.function) == 1;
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
    if (classOne) {
        r.out[0] = static_cast<std::uint8_t>(lowest);
        r.out[1] = static_cast<std::uint8_t>(highest);
    } else {
        writeBe16(r.out, lowest);
        writeBe16(r.out + 2, highest);
    }
}

void accessPermissionBit(BlockId block, KwalRequest& r, std::span<const KwalItemRule> rules) {
    int bit = -1;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].function == r.function) bit = static_cast<int>(i);
    }
    if (bit < 0 || bit > 31) {
        r.status = kKwalNoFunction;
        return;
    }
    std::uint32_t word = PermissionWord(block);
    if (!r.isWrite()) {
        r.out[0] = static_cast<std::uint8_t>((word >> bit) & 1u);
        r.valueLength = 1;
        return;
    }
    if (!r.in || r.in[0] > 1) {
        r.status = kKwalOutOfRange;
        return;
    }
    word = r.in[0] ? word | (1u << bit) : word & ~(1u << bit);
    SetPermissionWord(block, word);
}

std::uint8_t answerKwalRead(std::uint8_t group, std::uint8_t function, std::uint8_t* at, std::uint32_t space,
                            std::uint32_t& answerLength, KwalMode mode) {
    answerLength = 0;
    const unsigned cls = KwalClass(function);
    std::uint32_t needed = 0;
    switch (mode) {
    case KwalMode::PermissionRead: needed = 3; break;
    case KwalMode::RangeRead: needed = cls == 1 ? 4 : 6; break;
    default: needed = cls == 0 ? 2 : cls == 1 ? 3 : 4; break;
    }
    if (needed > space) return 1;
    KwalRequest r;
    r.group = group;
    r.function = function;
    r.out = at + 2;
    r.valueLength = static_cast<std::uint16_t>(needed - 2);
    r.replyCap = static_cast<std::uint16_t>(std::min<std::uint32_t>(space, 0xFFFF));
    r.flags = mode == KwalMode::PermissionRead ? kKwalPermission : mode == KwalMode::RangeRead ? kKwalRangeRead : 0;
    dispatch(r, mode);
    if (r.status == kKwalDone) {
        at[0] = group;
        at[1] = function;
        answerLength = r.valueLength + 2u;
        return 0;
    }
    return r.status == kKwalNoRoom ? 1 : 0;
}

}  // namespace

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

void KwalWordItem(KwalRequest& r, BlockId block, std::size_t offset) {
    if (r.isWrite()) SetBlockWord(block, offset, readBe16(r.in));
    else writeBe16(r.out, BlockWord(block, offset));
}

void KwalStringItem(KwalRequest& r, BlockId block, std::size_t offset, std::uint16_t maxChars) {
    if (r.isWrite()) {
        // The rule rows bound the length; the block holds maxChars.
        if (r.valueLength > maxChars) {
            r.status = kKwalNoFunction;
            return;
        }
        SetBlockWord(block, offset, r.valueLength);
        const std::uint8_t* chars = r.in + 2;
        for (std::uint16_t i = 0; i < r.valueLength; ++i) {
            const std::size_t wordAt = offset + 2 + 2 * (i / 2);
            std::uint16_t w = BlockWord(block, wordAt);
            w = i % 2 == 0 ? static_cast<std::uint16_t>((w & 0x00FF) | (chars[i] << 8))
                           : static_cast<std::uint16_t>((w & 0xFF00) | chars[i]);
            SetBlockWord(block, wordAt, w);
        }
        return;
    }
    const std::uint16_t length = std::min(BlockWord(block, offset), maxChars);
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
    if (!r.isWrite()) r.out[0] = 0;
}

std::uint16_t ProcessKwalReads(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                               std::uint32_t replyCap, std::uint32_t* replyBytes, KwalMode mode) {
    std::uint32_t written = 0;
    if (replyBytes) *replyBytes = 0;
    if (input == nullptr || length == 0) return 0;
    if (reply == nullptr) replyCap = 0;
    std::uint32_t pos = 0;
    std::uint16_t status = 0;
    while (pos < length) {
        if (length - pos == 1) {
            status = 1;
            break;
        }
        if (written + 3 > replyCap) {
            status = 2;
            break;
        }
        const std::uint8_t group = input[pos], function = input[pos + 1];
        pos += 2;
        const unsigned first = function != 0 ? function : 0x40;
        const unsigned last = function != 0 ? function : 0xFF;
        for (unsigned f = first; f <= last; ++f) {
            std::uint32_t answer = 0;
            if (answerKwalRead(group, static_cast<std::uint8_t>(f), reply + written, replyCap - written, answer,
                               mode)) {
                status = 2;
                break;
            }
            written += answer;
        }
        if (status) break;
    }
    if (replyBytes) *replyBytes = written;
    return status;
}

std::uint16_t ProcessKwalCommands(const std::uint8_t* input, std::uint32_t length, std::uint8_t* reply,
                                  std::uint32_t replyCap, std::uint32_t* replyBytes, KwalMode mode) {
    std::uint32_t written = 0;
    std::uint16_t status = 0;
    if (reply == nullptr) replyCap = 0;
    if (input == nullptr) length = 0;
    std::uint16_t flags = 0;
    switch (mode) {
    case KwalMode::SetupWrite: flags = kKwalWrite | kKwalRangeCheck; break;
    case KwalMode::PermissionWrite: flags = kKwalWrite | kKwalRangeCheck | kKwalPermission; break;
    case KwalMode::ControlExecute: flags = kKwalExecute; break;
    default: flags = 0; break;
    }
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t remain = length - pos;
        if (remain < 2) {
            status = 1;
            break;
        }
        const std::uint8_t group = input[pos], function = input[pos + 1];
        std::uint32_t recordLength = 0, valueLength = 0;
        if (mode == KwalMode::PermissionWrite) {
            recordLength = 3;
            valueLength = 1;
        } else {
            switch (KwalClass(function)) {
            case 0: recordLength = 2; break;
            case 1: recordLength = 3, valueLength = 1; break;
            case 2: recordLength = 4, valueLength = 2; break;
            default:
                if (remain < 4) {
                    recordLength = 4;
                    break;
                }
                valueLength = readBe16(input + pos + 2);
                recordLength = 4 + valueLength;
                break;
            }
        }
        if (remain < recordLength) {
            status = 1;
            break;
        }
        KwalRequest r;
        r.group = group;
        r.function = function;
        r.in = input + pos + 2;
        r.valueLength = static_cast<std::uint16_t>(valueLength);
        r.flags = flags;
        dispatch(r, mode);
        if (r.status != kKwalDone) {
            if (r.status == kKwalNoRoom || replyCap - written < 3) {
                status = 2;
                break;
            }
            reply[written] = r.status;
            reply[written + 1] = group;
            reply[written + 2] = function;
            written += 3;
        }
        pos += recordLength;
    }
    if (replyBytes) *replyBytes = written;
    if (mode == KwalMode::ControlCheck) return status;
    if (written == 0) {
        if (replyCap != 0) {
            reply[0] = 0;
            written = 1;
        } else {
            status = 2;
        }
    }
    if (replyBytes) *replyBytes = written;
    ResetDecoders();
    if (SaveSetupBlocks() != 0) return 3;
    return status;
}

void MsgFmtSetup(KwalRequest& r) {
    static constexpr KwalItemRule kRules[] = {{0x40, 0, 0x0200}};
    if (KwalHandleItemRules(BlockId::MsgFmt, r, kRules) || r.status != 0) return;
    if (r.function == 0x40) KwalBitsItem(r, BlockId::MsgFmt, 0, 0, 2);
    else r.status = kKwalNoFunction;
}

}  // namespace qdx
