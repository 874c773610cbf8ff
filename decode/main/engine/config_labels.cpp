/*
 * Applies setup changes carried by a Code 128 label that sits in the decode result buffer.
 * CheckConfigurationLabel looks at the second data value: FNC3 there sends the label to
 * ApplyLabelKwalCommands, which unpacks binary commands and runs each through
 * ExecuteLabelCommands; otherwise ApplyProgrammingCode splits the label into items and looks each
 * code up in a table parsed once from text. Both paths test protection before writing an item and
 * return one of the kConfig outcomes. Replies go to a buffer shared through one file-level
 * pointer, so SetKwalReplyBuffer has to run before a label whose replies are wanted.
 */
#include "engine/config_labels.h"

#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "engine/setup_blocks.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace qdx {
namespace {

// Borrowed, not owned: the caller keeps the buffer alive until it sets another one or null. While
// it is null, replies are dropped and settings are still applied.
KwalReplyBuffer* gReply = nullptr;

std::uint16_t readBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void writeBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

constexpr std::uint8_t kCode128 = 23;
constexpr std::uint8_t kFnc3 = 96;
// Bit 6 is set in 100 (0x64) just as in a code character, so isCodeChar has to exclude it by name.
constexpr std::uint8_t kSeparator = 100;

// Field1, Field2 and Field3 must stay consecutive and in this order: settingRows gets the field
// index by subtracting Field1.
enum class Source : std::uint8_t { Fixed, Field1, Field2, Field3, Field1Word, Char, Action };
enum class Action : std::uint8_t { None, RestoreDefaults, DisableAll, RestoreUnlessProtected };

// One row is one write, so a code that sets several items has several rows with the same code. The
// value counts for Fixed rows and the selector when bySelector is set; in action rows the group
// and function are placeholders that no lookup here reads.
struct ProgrammingRow {
    std::uint16_t code;
    bool bySelector;
    std::uint16_t selector;
    std::uint8_t group, function;
    Source source;
    std::uint16_t value;
    Action action;
};

// code[selector]: group/function=value, hexadecimal group and function;
// values: decimal, #1 #2 #3 a number of the item, #1w the first as a
// 16-bit value, ch one character of the item. Codes 25, 43 and 194 run
// actions and are added below.
constexpr std::string_view kTableText =
    "44: 42/40=1; 45: 42/40=0; 46: 44/40=1; 47: 44/40=0; 48: 48/40=1; 49: 48/40=0; 50: 40/40=1; 51: 40/40=0; "
    "54: 4B/40=1 4B/41=1 4B/42=1 4B/43=1; 55: 4B/40=0 4B/41=0 4B/42=0 4B/43=0; 56: 46/40=1; 57: 46/40=0; "
    "58: 43/40=1; 59: 43/40=0; 60: 47/40=1; 61: 47/40=0; 62: 41/40=1; 63: 41/40=0; 64: 45/40=1; 65: 45/40=0; "
    "66: 49/40=1; 67: 49/40=0; 68: 4A/40=1; 69: 4A/40=0; 74: 42/5A=0; 75: 42/5A=1; 76: 42/58=1; 77: 42/58=0; "
    "78: 42/59=#1; 79: 42/4C=0 42/54=0; 80: 42/4C=1 42/54=1; 81: 42/4C=1 42/54=0; 82: 42/4C=2 42/54=1; "
    "83: 42/4C=2 42/54=0; 84: 42/4C=3 42/54=1; 85: 42/4C=3 42/54=0; 92: 42/50=#1 42/53=0; 95: 44/4C=1 44/54=1; "
    "96: 44/4C=1 44/54=0; 97: 44/4C=2 44/54=1; 98: 44/4C=2 44/54=0; 99: 44/4C=0 44/54=0; "
    "100: 44/50=#1 44/51=#2 44/52=#3 44/53=1; 101: 44/50=#1 44/53=0; 102: 48/58=1; 103: 48/58=0; "
    "104: 48/4C=1 48/54=1; 105: 48/4C=1 48/54=0; 106: 48/4C=0 48/54=0; 107: 48/53=1 48/50=#1 48/51=#2 48/52=#3; "
    "108: 48/50=#1 48/53=0; 109: 40/58=0; 110: 40/58=1; 111: 40/58=2; 112: 40/58=3; 113: 40/58=4; 114: 40/59=1; "
    "115: 40/59=0; 116: 40/50=#1 40/51=#2 40/52=#3 40/53=1; 117: 40/50=#1 40/53=0; 118: 40/5A=0; 119: 40/5B=0; "
    "120: 40/5B=1; 121: 40/5B=2; 122: 40/5A=2; 123: 40/5A=1; 124: 4B/40=1 4B/41=1 4B/42=1 4B/43=1; 125: 4B/40=0; "
    "126: 4B/41=0; 127: 4B/42=0; 128: 4B/43=0; 129: 4B/45=0; 130: 4B/5D=1; 131: 4B/5D=0; 132: 4B/58=1; "
    "133: 4B/58=0; 134: 4B/54=1; 135: 4B/54=0; 136: 4B/59=1; 137: 4B/59=0; 138: 4B/55=1; 139: 4B/55=0; "
    "140: 4B/5B=0; 141: 4B/5B=1; 142: 4B/5A=0; 143: 4B/5A=1; 144: 4B/5C=0; 145: 4B/5C=1; 149: 43/50=#1 43/53=0; "
    "150: 47/54=1; 151: 47/54=0; 153: 47/50=#1 47/53=0; 154: 46/4C=1 46/54=1; 155: 46/4C=2 46/54=1; "
    "156: 46/4C=1 46/54=0; 157: 46/4C=2 46/54=0; 159: 46/50=#1 46/53=0; 162: 41/50=#1 41/53=0; 163: 4A/4C=1; "
    "164: 4A/4C=2; 165: 4A/54=1; 166: 4A/54=0; 168: 4A/50=#1 4A/53=0; 171: 71/40=#1; 172: 71/80=#1w; "
    "173: 71/81=#1w; 174[0]: 71/40=1 71/80=300 71/81=0; 174[1]: 71/40=2 71/80=300 71/81=10; "
    "174[2]: 71/40=4 71/80=350 71/81=30; 181: 60/40=1; 182: 60/40=0; 185[1]: 42/48=ch; 185[2]: 44/48=ch; "
    "185[3]: 48/48=ch; 185[4]: 40/48=ch; 185[6]: 4B/4B=ch; 185[7]: 4B/4A=ch; 185[8]: 4B/48=ch; 185[9]: 4B/49=ch; "
    "185[10]: 46/48=ch; 185[11]: 43/48=ch; 185[12]: 47/48=ch; 185[13]: 41/48=ch; 185[14]: 45/48=ch; "
    "185[15]: 49/48=ch; 185[16]: 4A/48=ch; 185[19]: 4C/48=ch; 185[22]: 4F/48=ch; 185[23]: 4F/49=ch; "
    "185[24]: 4F/4A=ch; 196: 4B/45=1; 197: 4B/46=1; 198: 4B/46=0; 199: 4B/57=1; 200: 4B/57=0; 201: 4B/56=1; "
    "202: 4B/56=0; 210: 43/59=ch; 212: 40/4C=1 40/54=1; 213: 40/4C=1 40/54=0; 214: 40/4C=0 40/54=0; "
    "217: 45/50=#1 45/53=0; 234: 49/50=#1 49/53=0; 235: 49/58=1; 236: 49/58=0; 248: 60/40=2; 249: 60/40=0; "
    "250: 43/58=#1; 253: 43/4C=#1; 269: 4C/40=1; 270: 4C/40=0; 271: 4C/41=#1; 272: 4C/58=#1; 273: 4C/59=#1; "
    "274: 4C/5A=#1; 275: 4C/5B=#1; 276: 4C/5C=#1; 279: 4C/5D=#1; 280: 4C/5E=#1; 328: 43/5A=#1; 392: 43/41=#1; "
    "393: 4B/44=#1; 394: 43/5B=#1; 397: 42/47=#1; 421: 4C/42=#1; 422: 4C/45=#1; 423: 43/4F=#1; 424: 4F/40=#1; "
    "425: 4F/41=#1; 426: 4F/42=#1; 427: 42/4F=#1; 443: 4B/47=#1";

// Takes upper-case digits below the base, so "4B" in base 16 gives 75 while "4b" aborts. An empty
// string gives 0.
int parseNumber(std::string_view s, int base) {
    int v = 0;
    for (char c : s) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0 || d >= base) std::abort();  // the table above is ours: a typo must not pass
        v = v * base + d;
    }
    return v;
}

// Cuts the text at "; " into entries, at ": " into head and body, and at spaces into items. Rows
// keep the order of the text, which is also the order in which an item's settings are written:
// "79: 42/4C=0 42/54=0" becomes two rows of code 79, function 4C first.
std::vector<ProgrammingRow> buildTable() {
    std::vector<ProgrammingRow> rows;
    auto action = [&rows](std::uint16_t code, Action a) {
        rows.push_back({code, false, 0, 0, 1, Source::Action, 0, a});
    };
    action(25, Action::RestoreDefaults);
    action(43, Action::DisableAll);
    std::string_view rest = kTableText;
    while (!rest.empty()) {
        // The last entry has no "; " after it, so find gives npos and the minimum takes the whole
        // rest. The same limit two lines below empties the rest and ends the loop.
        const std::size_t end = std::min(rest.find("; "), rest.size());
        std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 2, rest.size()));
        const std::size_t colon = entry.find(": ");
        std::string_view head = entry.substr(0, colon);
        std::string_view body = entry.substr(colon + 2);
        ProgrammingRow base{};
        const std::size_t bracket = head.find('[');
        base.code = static_cast<std::uint16_t>(parseNumber(head.substr(0, bracket), 10));
        if (bracket != std::string_view::npos) {
            base.bySelector = true;
            // For "174[2]" the bracket is at 3 and the size is 6, so one character is taken from
            // position 4, giving 2.
            base.selector =
                static_cast<std::uint16_t>(parseNumber(head.substr(bracket + 1, head.size() - bracket - 2), 10));
        }
        // Places action 194 just before code 196 and adds it once, since the last row is then no
        // longer below 194. The row depends on the 196 entry: without that entry in the text,
        // action 194 would vanish as well.
        if (base.code == 196 && rows.back().code < 194) action(194, Action::RestoreUnlessProtected);
        while (!body.empty()) {
            const std::size_t sp = std::min(body.find(' '), body.size());
            std::string_view item = body.substr(0, sp);
            body.remove_prefix(std::min(sp + 1, body.size()));
            ProgrammingRow r = base;
            // Fixed columns: in "42/4C=1" the group is at 0, the function at 3 and the value
            // starts at 6, so group and function need exactly two digits each.
            r.group = static_cast<std::uint8_t>(parseNumber(item.substr(0, 2), 16));
            r.function = static_cast<std::uint8_t>(parseNumber(item.substr(3, 2), 16));
            const std::string_view v = item.substr(6);
            if (v == "#1") r.source = Source::Field1;
            else if (v == "#2") r.source = Source::Field2;
            else if (v == "#3") r.source = Source::Field3;
            else if (v == "#1w") r.source = Source::Field1Word;
            else if (v == "ch") r.source = Source::Char;
            else r.source = Source::Fixed, r.value = static_cast<std::uint16_t>(parseNumber(v, 10));
            rows.push_back(r);
        }
    }
    return rows;
}

// Built at the first call and constant afterwards, which keeps the row pointers from actionRow
// valid.
const std::vector<ProgrammingRow>& table() {
    static const std::vector<ProgrammingRow> rows = buildTable();
    return rows;
}

// Bit 0 turns on replies for applied changes, bit 1 replies for refused or failed ones. The word
// is looked up at each call, not kept.
bool kwalFlag(unsigned bit) { return BlockWord(BlockId::KwalParameters, 0) & (1u << bit); }

// The current item of a programming label.
struct ProgrammingItemCursor {
    std::span<const std::uint8_t> payload;
    // Where the next item starts; the start and count members below are also measured from the
    // beginning of the payload.
    std::size_t position = 0;
    std::uint16_t code = 0;
    bool hasCode = false;
    std::size_t codeStart = 0, codeCount = 0;
    std::size_t dataStart = 0, dataCount = 0;

    std::span<const std::uint8_t> data() const { return payload.subspan(dataStart, dataCount); }
};

bool isCodeChar(std::uint8_t c) { return (c & 0x40) && c != kSeparator; }

// Reads one or two code characters, then data up to the next code character, and moves the
// position past them. Each call consumes at least one character, so a loop over the items ends.
// Data with no code before it can only open the payload; it comes back as an item with hasCode
// false, which the caller counts as an error.
bool nextProgrammingItem(ProgrammingItemCursor& c) {
    const auto& p = c.payload;
    if (c.position >= p.size()) return false;
    std::size_t at = c.position;
    c.hasCode = isCodeChar(p[at]);
    c.codeStart = at;
    c.codeCount = 0;
    bool ended = false;
    if (c.hasCode) {
        c.codeCount = 1;
        ++at;
        if (at < p.size() && p[at] == kFnc3) {
            ended = true;  // the FNC3 begins the next item
        } else if (at < p.size() && (p[at] & 0x40)) {
            c.codeCount = 2;
            ++at;
        }
    }
    c.dataStart = at;
    if (!ended) {
        if (!c.hasCode) ++at;
        while (at < p.size() && !isCodeChar(p[at])) ++at;
    }
    c.dataCount = at - c.dataStart;
    // The position is now at a code character or at the end of the payload.
    c.position = at;
    c.code = 0;
    for (std::size_t i = 0; i < c.codeCount; ++i) {
        // Each character gives its low six bits, and the modulo drops what exceeds nine bits. 74
        // and 72 give 10 x 32 + 8 = 328; 96 (FNC3) and 108 give 32 x 32 + 44 = 1068, which is 44
        // modulo 512, so a leading FNC3 leaves just the second character's bits.
        c.code = static_cast<std::uint16_t>((c.code * 32 + (p[c.codeStart + i] & 63)) % 512);
    }
    return true;
}

// The -1 past the end equals no selector, so an item without data matches no selector row.
int programmingDataChar(const ProgrammingItemCursor& c, std::size_t i) {
    return i < c.dataCount ? c.payload[c.dataStart + i] : -1;
}

// The value is held in the row itself, high byte first when the length is 2; requests made by
// writeRequest point into it.
struct PreparedRow {
    std::uint8_t group, function;
    std::array<std::uint8_t, 2> value;
    std::uint16_t length;
};

// The setting rows of the item's code with their values; the walk ends at
// a value that the item cannot give.
std::vector<PreparedRow> settingRows(const ProgrammingItemCursor& c) {
    std::vector<PreparedRow> out;
    for (const ProgrammingRow& row : table()) {
        if (row.code != c.code || row.source == Source::Action) continue;
        // The selector is compared with the raw first data value: code 174 with a 1 there yields
        // 71/40=2, 71/80=300 and 71/81=10.
        if (row.bySelector && programmingDataChar(c, 0) != row.selector) continue;
        PreparedRow p{row.group, row.function, {}, 1};
        // Class 2 functions take a two-byte value, the same split that commandLength uses for
        // packed commands.
        const bool word = KwalClass(row.function) == 2;
        switch (row.source) {
        case Source::Fixed:
            if (word) {
                writeBe16(p.value.data(), row.value);
                p.length = 2;
            } else {
                p.value[0] = static_cast<std::uint8_t>(row.value);
            }
            break;
        case Source::Field1:
        case Source::Field2:
        case Source::Field3: {
            std::uint16_t v = 0;
            const unsigned field = static_cast<unsigned>(row.source) - static_cast<unsigned>(Source::Field1);
            // A missing number counts as 0: code 100 with a single number still sets 44/51 and
            // 44/52, both to 0. A missing word value, below, ends the walk instead.
            if (!ParseProgrammingNumber(c.data(), field, &v)) v = 0;
            // The setting is one byte wide, so a larger number ends the walk. Rows gathered before
            // it are returned, and the caller sees an error only when there are none.
            if (v > 255) return out;
            p.value[0] = static_cast<std::uint8_t>(v);
            break;
        }
        case Source::Field1Word: {
            std::uint16_t v = 0;
            if (!ParseProgrammingNumber(c.data(), 0, &v)) return out;
            writeBe16(p.value.data(), v);
            p.length = 2;
            break;
        }
        case Source::Char: {
            std::uint8_t ch = 0;
            std::size_t next = 0;
            if (DecodeProgrammingText(c.data(), &ch, 1, 1, &next) != 1) return out;
            p.value[0] = ch;
            break;
        }
        default: break;
        }
        out.push_back(p);
    }
    return out;
}

// Null means the code runs no action, and the caller then tries it as a setting.
const ProgrammingRow* actionRow(const ProgrammingItemCursor& c) {
    for (const ProgrammingRow& row : table()) {
        if (row.code == c.code && row.source == Source::Action) return &row;
    }
    return nullptr;
}

// The request points at the value inside the row, so the row must outlive it; do not pass a
// temporary whose request is kept.
KwalRequest writeRequest(const PreparedRow& p) {
    KwalRequest r;
    r.group = p.group;
    r.function = p.function;
    r.in = p.value.data();
    r.valueLength = p.length;
    return r;
}

}  // namespace

// Counts rows, not codes: code 54 alone adds four.
std::size_t ProgrammingCodeRowCount() { return table().size(); }

// Resets the fill count and status only; the storage pointer and capacity must be set by the
// caller. Null turns replies off.
void SetKwalReplyBuffer(KwalReplyBuffer* buffer) {
    gReply = buffer;
    if (buffer) {
        buffer->used = 0;
        buffer->status = 0;
    }
}

// Writes the code high byte first, and appends a and b only for low bytes 0x80 and 0x81: 0x4080
// for group 42, function 40 becomes 40 80 42 40. Once a reply does not fit, status 2 blocks all
// later ones until the buffer is set again, so the replies kept are an unbroken run from the
// start.
void AppendKwalReply(std::uint16_t code, std::uint8_t a, std::uint8_t b) {
    if (gReply == nullptr || gReply->status != 0 || gReply->buffer == nullptr) return;
    const std::uint8_t low = code & 0xFF;
    const std::uint32_t valueLength = low == 0x80 || low == 0x81 ? 2 : 0;
    // The first test keeps the unsigned subtraction from wrapping when used is above the capacity.
    if (gReply->used > gReply->capacity || gReply->capacity - gReply->used < valueLength + 2) {
        gReply->status = 2;
        return;
    }
    std::uint8_t* at = gReply->buffer + gReply->used;
    at[0] = static_cast<std::uint8_t>(code >> 8);
    at[1] = low;
    if (valueLength) {
        at[2] = a;
        at[3] = b;
    }
    gReply->used += valueLength + 2;
}

// kConfigNotLabel covers a non-zero first configuration byte, a missing or short buffer and
// another symbology; once the symbology matches, a bad length is kConfigFailed.
std::uint16_t CheckConfigurationLabel(std::uint8_t* result, std::uint32_t resultBytes) {
    if (BlockByte(BlockId::Configuration, 0) != 0) return kConfigNotLabel;
    if (result == nullptr || resultBytes < result::kLabel + label::kData) return kConfigNotLabel;
    const std::uint8_t* lab = result + result::kLabel;
    if (readLe16(lab + label::kSymbology) != kCode128) return kConfigNotLabel;
    const std::uint32_t length = readLe32(lab + label::kLength);
    // Cannot wrap, because the size was checked above against the same two offsets.
    const std::uint32_t room = resultBytes - result::kLabel - label::kData;
    if (length > room || length < 2) return kConfigFailed;
    const std::span<const std::uint8_t> data(lab + label::kData, length);
    ConfigDecodeResult decodeResult{result, resultBytes};
    // Reading the second value relies on the length check above.
    if (data[1] == kFnc3) return ApplyLabelKwalCommands(data, decodeResult);
    return ApplyProgrammingCode(data);
}

// Each three payload values form a base-96 number holding a tag above two bytes: 1, 80, 64 give (1
// x 96 + 80) x 96 + 64 = 16960 = 0x4240, so tag 0 and bytes 42 40. Bytes collect in the command
// buffer across triples, and each command runs as soon as it is complete, before the rest of the
// label has been looked at.
std::uint16_t ApplyLabelKwalCommands(std::span<const std::uint8_t> label, ConfigDecodeResult& decodeResult) {
    // Two values at each end are not payload, and what lies between must be whole triples.
    if (label.size() < 4 || (label.size() - 4) % 3 != 0) return kConfigFailed;
    const auto payload = label.subspan(2, label.size() - 4);
    std::array<std::uint8_t, kLabelCommandBytes> command{};
    std::size_t have = 0, need = 0;
    // Stays so when the payload holds no command. Results are merged with std::max, so renumbering
    // the kConfig constants would change what a label with several commands reports.
    std::uint16_t outcome = kConfigNotLabel;

    // need: bytes of the command once its function is known.
    auto commandLength = [&command]() -> std::size_t {
        // In the status group a command is three bytes whatever its function's class.
        const std::uint8_t group = command[1], function = command[2];
        if (group == kKwalStatusGroup) return 3;
        switch (KwalClass(function)) {
        case 0: return 3;
        case 1: return 4;
        case 2: return 5;
        default: return 5;  // and the length's bytes, once read
        }
    };
    auto take = [&](std::uint8_t byte) -> bool {  // false: the command does not fit
        if (have >= command.size()) return false;
        command[have++] = byte;
        if (have == 3) need = commandLength();
        // Class 3 carries its own length in bytes 4 and 5: 00 0A makes the command 15 bytes. This
        // must be settled before the caller compares have with need, or the command would run
        // without its value.
        if (have == 5 && command[1] != kKwalStatusGroup && KwalClass(command[2]) == 3) {
            need = 5 + readBe16(command.data() + 3);
            if (need > command.size()) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < payload.size(); i += 3) {
        const std::uint32_t v = (payload[i] * 96u + payload[i + 1]) * 96u + payload[i + 2];
        const std::uint8_t tag = static_cast<std::uint8_t>(v >> 16);
        const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        for (int b = 0; b < 2; ++b) {
            if (have == 0) {
                // A command may start on a triple's second byte, but not with a zero there, as
                // that marks the end.
                if (b == 1 && bytes[1] == 0) return outcome;  // filler: the payload ends
                // The header comes from the tag of the triple in which the command starts; tags of
                // triples that merely continue a command are ignored.
                command[0] = tag;
                have = 1;
                need = 0;
            }
            if (!take(bytes[static_cast<std::size_t>(b)])) {
                // Longer than the command buffer: refused, what came before stays.
                if (kwalFlag(1)) AppendKwalReply(command[0] == 1 ? 0x4021 : 0x4020);
                return kConfigFailed;
            }
            if (need != 0 && have == need) {
                outcome = std::max(outcome, ExecuteLabelCommands(command.data(), have, decodeResult));
                have = 0;
                need = 0;
            }
        }
    }
    // The label ended inside a command. The failure replaces the outcome of earlier commands,
    // though their changes remain.
    return have != 0 ? std::uint16_t{kConfigFailed} : outcome;
}

// Header 0 writes an item, 1 runs a control request, 2 asks for status, and anything higher is
// refused without a reply. The length must be at least 3, which commandLength ensures.
std::uint16_t ExecuteLabelCommands(const std::uint8_t* command, std::size_t length, ConfigDecodeResult& decodeResult) {
    const std::uint8_t header = command[0], group = command[1], function = command[2];
    KwalRequest r;
    r.group = group;
    r.function = function;
    // For class 3 functions the value passed on begins with the two length bytes, and valueLength
    // counts them.
    r.in = length > 3 ? command + 3 : nullptr;
    r.valueLength = static_cast<std::uint16_t>(length - 3);
    std::uint16_t outcome = kConfigApplied;
    if (header > 2) {
        outcome = kConfigRefused;
    } else if (header == 0) {
        // 1 refuses the write and 2 fails it; in both cases nothing is written.
        const std::uint8_t p = IsItemProtected(group, function);
        if (p == 1) outcome = kConfigRefused;
        else if (p == 2 || !WriteItemWithRangeCheck(r)) outcome = kConfigFailed;
        else if (kwalFlag(0)) AppendKwalReply(0x4080, group, function);
    } else if (header == 1) {
        r.flags = 0x68;
        // Preset, so a dispatcher that leaves the status alone counts as success.
        r.status = kKwalDone;
        DispatchControlRequest(r);
        if (r.status == kKwalProtected) outcome = kConfigRefused;
        else if (r.status != kKwalDone) outcome = kConfigFailed;
        else if (kwalFlag(0)) AppendKwalReply(0x4081, group, function);
    } else {
        // Lives only for this call, so AddStatusAnswerLabel has to copy the answer into the
        // result.
        std::array<std::uint8_t, 64> answer{};
        r.out = answer.data();
        r.replyCap = static_cast<std::uint16_t>(answer.size());
        r.flags = 0;
        r.status = kKwalDone;
        DispatchStatusRequest(r);
        if (r.status == kKwalDone) AddStatusAnswerLabel(r, decodeResult);
        return kConfigApplied;
    }
    if (outcome != kConfigApplied && kwalFlag(1) && header <= 1) AppendKwalReply(header == 0 ? 0x4020 : 0x4021);
    return outcome;
}

// Replaces the result's labels with a single Code 128 label holding the answer, which is a
// two-byte length, high byte first, followed by the data.
void AddStatusAnswerLabel(const KwalRequest& request, ConfigDecodeResult& decodeResult) {
    std::uint8_t* result = decodeResult.result;
    // Cleared first and set to 1 last, so an early return leaves a result with no labels, not a
    // half-written one.
    writeLe32(result + result::kLabelCount, 0);
    if (request.out == nullptr || request.valueLength < 2) return;
    // The stated length is cut to what is present: 12 stated in an answer of 10 bytes copies 8.
    const std::uint16_t n = std::min<std::uint16_t>(readBe16(request.out), request.valueLength - 2);
    if (decodeResult.bytes < result::kLabel + label::kData + n) return;
    std::uint8_t* lab = result + result::kLabel;
    writeLe16(lab + label::kSymbology, kCode128);
    writeLe32(lab + label::kKind, kKindOrdinary);
    writeLe32(lab + label::kLength, n);
    std::copy_n(request.out + 2, n, lab + label::kData);
    writeLe32(result + result::kLabelCount, 1);
}

// Reads the field with the given index, counted from 0, from values split by the separator; digits
// are raw values, not characters. In base 10 the data 2, 5, 100, 7 gives 25 for field 0 and 7 for
// field 1. False means no data or too few separators, and the output is then untouched.
bool ParseProgrammingNumber(std::span<const std::uint8_t> data, unsigned field, std::uint16_t* out,
                            std::uint16_t base) {
    if (data.empty()) return false;
    const auto separators = static_cast<unsigned>(std::count(data.begin(), data.end(), kSeparator));
    if (field > separators) return false;
    std::size_t at = 0;
    // Stops just past the field's separator; the count above guarantees that enough separators
    // exist, so this cannot run off the end.
    for (unsigned k = 0; k < field; ++at) {
        if (data[at] == kSeparator) ++k;
    }
    // Digits are added onto the caller's value, so it must be 0 for a plain number; an empty field
    // leaves it unchanged. Larger results wrap at 16 bits.
    std::uint16_t v = *out;
    for (; at < data.size() && data[at] != kSeparator; ++at) v = static_cast<std::uint16_t>(v * base + data[at]);
    *out = v;
    return true;
}

// Turns values below 64 into characters, with 4, 15, 32 and 62 as escapes that stand for
// themselves when doubled. An exactCount of 0 decodes everything; otherwise it stops after that
// many characters and next tells where. A return of 0 means bad input or a full output, but also
// empty data, and next is set only when decoding succeeds.
std::uint16_t DecodeProgrammingText(std::span<const std::uint8_t> data, std::uint8_t* output, std::uint16_t maximum,
                                    std::uint16_t exactCount, std::size_t* next) {
    std::uint16_t n = 0;
    bool shifted = false;
    std::size_t i = 0;
    auto emit = [&](int c) {
        if (n >= maximum) return false;
        output[n++] = static_cast<std::uint8_t>(c);
        return true;
    };
    while (exactCount == 0 || n < exactCount) {
        if (i >= data.size()) {
            if (exactCount == 0) break;
            return 0;
        }
        const int v = data[i++];
        // The -1 at the end of the data fails the range tests below, so a cut-off escape is
        // rejected.
        const int x = i < data.size() ? data[i] : -1;
        int c = -1;
        if (shifted) {
            if (v == 15) {
                shifted = false;
                continue;
            }
            // While shifted, 33 gives 97, the letter a, and values below 32 stand for themselves.
            if (v < 32) c = v;
            else if (v < 64) c = v + 64;
            else return 0;
        } else if (v == 4) {
            // Two values after the 4 make one byte from six-bit parts: 3 and 41 give 3 x 64 + 41 =
            // 233.
            if (x == 4) c = '$', ++i;
            else if (x >= 0 && x < 64 && i + 1 < data.size() && data[i + 1] < 64) c = (x << 6) + data[i + 1], i += 2;
            else return 0;
        } else if (v == 15) {
            if (x == 15) {
                c = '/';
                ++i;
            } else {
                // The value after a single 15 is not consumed; it is read on the next pass under
                // the shift, which lasts until another 15.
                shifted = true;
                continue;
            }
        } else if (v == 32) {
            if (x == 32) c = '@';
            else if (x >= 33 && x <= 63) c = x + 64;
            else return 0;
            ++i;
        } else if (v == 62) {
            // A single control character: 62 then 13 gives carriage return.
            if (x == 62) c = '^';
            else if (x >= 0 && x < 32) c = x;
            else return 0;
            ++i;
        } else if (v < 64) {
            c = v + 32;
        } else {
            return 0;
        }
        if (!emit(c)) return 0;
    }
    if (next) *next = i;
    return n;
}

// Like the other two actions it returns 0 for success; the caller takes 1 as protected and any
// other value as a plain failure.
std::uint8_t ProgrammingRestoreDefaults() {
    DefaultSetupBlocks();
    InitEngine();
    return 0;
}

std::uint8_t ProgrammingDisableAll() { return DisableAllSymbologies(true); }

// With a permission set, nothing is reset and 1 is returned.
std::uint8_t ProgrammingRestoreUnlessProtected() {
    if (AnyPermissionSet(0) == 1) return 1;
    return ProgrammingRestoreDefaults();
}

// Items stand alone: a failed one does not stop those after it, and changes already made stay. A
// label of exactly four values has no items and counts as applied.
std::uint16_t ApplyProgrammingCode(std::span<const std::uint8_t> label) {
    if (label.size() < 4) return kConfigFailed;
    ProgrammingItemCursor c;
    // One value is dropped in front and three at the end, so the value tested for FNC3 in
    // CheckConfigurationLabel is the first character of the first item.
    c.payload = label.subspan(1, label.size() - 4);
    bool allWell = true, protectedSeen = false;
    while (nextProgrammingItem(c)) {
        bool error = false;
        if (!c.hasCode) {
            error = true;
        } else if (const ProgrammingRow* action = actionRow(c)) {
            std::uint8_t r = 0;
            switch (action->action) {
            case Action::RestoreDefaults: r = ProgrammingRestoreDefaults(); break;
            case Action::DisableAll: r = ProgrammingDisableAll(); break;
            case Action::RestoreUnlessProtected: r = ProgrammingRestoreUnlessProtected(); break;
            default: break;
            }
            if (r == 1) protectedSeen = true;
            error = r != 0;
            // The acknowledgement names the control function that does the same.
            if (!error && kwalFlag(0) && action->action == Action::DisableAll) AppendKwalReply(0x4081, 0x40, 3);
            if (!error && kwalFlag(0) && action->action == Action::RestoreUnlessProtected) {
                AppendKwalReply(0x4081, 0x40, 4);
            }
        } else {
            const std::vector<PreparedRow> rows = settingRows(c);
            // No rows means an unknown code, a selector without a match, or a first value the data
            // could not give.
            if (rows.empty()) error = true;
            // Protection is tested for all rows, then all values, and only then is anything
            // written, so one protected or out-of-range row keeps the whole item from being
            // applied in part.
            for (const PreparedRow& p : rows) {
                const std::uint8_t s = IsItemProtected(p.group, p.function);
                if (s == 1) protectedSeen = true;
                if (s != 0) error = true;
            }
            for (std::size_t i = 0; !error && i < rows.size(); ++i) {
                if (!CheckItemValue(writeRequest(rows[i]))) error = true;
            }
            if (!error) {
                for (const PreparedRow& p : rows) {
                    KwalRequest r = writeRequest(p);
                    // A write that fails here does not hold back the remaining rows.
                    if (!WriteItemWithRangeCheck(r)) error = true;
                    else if (kwalFlag(0)) AppendKwalReply(0x4080, p.group, p.function);
                }
            }
        }
        if (error) {
            allWell = false;
            // One reply for each failed item, however many of its rows were at fault.
            if (kwalFlag(1)) AppendKwalReply(0x4020);
        }
    }
    if (allWell) return kConfigApplied;
    // Protection outranks other failures: if any item met it, the label reports refused.
    return protectedSeen ? kConfigRefused : kConfigFailed;
}

}  // namespace qdx
