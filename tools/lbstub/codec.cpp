// The stub's message tables.
#include "codec.h"

namespace lbstub {
namespace {

using K = FieldKind;

// The table is built on the first call and then lives as long as the program, so the pointers that
// layoutOf and layoutNamed return stay valid.
const std::vector<Layout>& layouts() {
    // Offsets are written out by hand and must agree with the units. A text unit takes two bytes,
    // so a 32-unit device at 4 ends at 68, where the flags start. In PACKET_LIST entry i starts at
    // 16 + 12 * i, and eight entries end at 112, the message size.
    static const std::vector<Layout> table = {
        {2, "OPEN_READER", 76, {{"code", 0, K::U32, 1}, {"device", 4, K::Text, 32}, {"flags", 68, K::U32, 1},
                                {"pid", 72, K::U32, 1}}},
        {3, "OPEN_READER_REPLY", 32, {{"code", 0, K::U32, 1}, {"status", 4, K::U32, 1}, {"cmdPool", 8, K::U32, 1},
                                      {"cmdHandle", 12, K::U32, 1}, {"cmdId", 16, K::U32, 1},
                                      {"dataPool", 20, K::U32, 1}, {"dataHandle", 24, K::U32, 1},
                                      {"dataId", 28, K::U32, 1}}},
        {4, "COMMAND", 88, {{"code", 0, K::U32, 1}, {"answerSize", 4, K::U32, 1}, {"attribute", 8, K::U32, 1},
                            {"length", 12, K::U32, 1}, {"pool", 16, K::U32, 1}, {"handle", 20, K::U32, 1},
                            {"data", 24, K::Bytes, 64}}},
        {5, "COMMAND_ANSWER", 88, {{"code", 0, K::U32, 1}, {"status", 4, K::U32, 1}, {"length", 8, K::U32, 1},
                                   {"pool", 12, K::U32, 1}, {"handle", 16, K::U32, 1}, {"data", 20, K::Bytes, 64}}},
        {10, "CLOSE_READER", 4, {{"code", 0, K::U32, 1}}},
        {11, "READ_REQUEST", 8, {{"code", 0, K::U32, 1}, {"wait", 4, K::U32, 1}}},
        {12, "PACKET_LIST", 112, {{"code", 0, K::U32, 1}, {"status", 4, K::U32, 1}, {"count", 8, K::U32, 1},
                                  {"reserved", 12, K::U32, 1},
                                  {"h0", 16, K::U32, 1}, {"p0", 20, K::U32, 1}, {"l0", 24, K::U32, 1},
                                  {"h1", 28, K::U32, 1}, {"p1", 32, K::U32, 1}, {"l1", 36, K::U32, 1},
                                  {"h2", 40, K::U32, 1}, {"p2", 44, K::U32, 1}, {"l2", 48, K::U32, 1},
                                  {"h3", 52, K::U32, 1}, {"p3", 56, K::U32, 1}, {"l3", 60, K::U32, 1},
                                  {"h4", 64, K::U32, 1}, {"p4", 68, K::U32, 1}, {"l4", 72, K::U32, 1},
                                  {"h5", 76, K::U32, 1}, {"p5", 80, K::U32, 1}, {"l5", 84, K::U32, 1},
                                  {"h6", 88, K::U32, 1}, {"p6", 92, K::U32, 1}, {"l6", 96, K::U32, 1},
                                  {"h7", 100, K::U32, 1}, {"p7", 104, K::U32, 1}, {"l7", 108, K::U32, 1}}},
        {13, "CANCEL_READ", 8, {{"code", 0, K::U32, 1}, {"flush", 4, K::U32, 1}}},
        {14, "CANCEL_READ_REPLY", 16, {{"code", 0, K::U32, 1}, {"status", 4, K::U32, 1}, {"bytes", 8, K::U32, 1},
                                       {"messages", 12, K::U32, 1}}},
        {15, "CONNECT", 8, {{"code", 0, K::U32, 1}, {"pid", 4, K::U32, 1}}},
        {16, "CONNECT_REPLY", 68, {{"code", 0, K::U32, 1}, {"status", 4, K::U32, 1}, {"event", 8, K::Text, 24},
                                   {"pool", 56, K::U32, 1}, {"handle", 60, K::U32, 1}, {"id", 64, K::U32, 1}}},
        {17, "SET_PORT", 76, {{"code", 0, K::U32, 1}, {"port", 4, K::U32, 1}, {"state", 8, K::U32, 1},
                              {"device", 12, K::Text, 32}}},
        {18, "SET_PORT_REPLY", 8, {{"code", 0, K::U32, 1}, {"status", 4, K::U32, 1}}},
        {19, "DISCONNECT", 4, {{"code", 0, K::U32, 1}}},
    };
    return table;
}

}  // namespace

// Reads little-endian whatever the host's byte order and the pointer's alignment: 78 56 34 12
// gives 0x12345678. Each byte is widened before its shift, because a plain byte would become a
// signed int and could overflow at << 24. Four readable bytes are required.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Codes that share a layout are mapped to the one in the table first, so the result's own code can
// differ from the one asked for: 8 returns the layout with code 4. Callers that need the real code
// must keep it themselves.
const Layout* layoutOf(std::uint32_t code) {
    switch (code) {
        case 6:
        case 8: code = 4; break;
        case 1:
        case 7:
        case 9: code = 5; break;
        default: break;
    }
    for (const Layout& l : layouts())
        if (l.code == code) return &l;
    return nullptr;
}

// Compares the whole name, case included, and returns null when none matches.
const Layout* layoutNamed(const std::string& name) {
    for (const Layout& l : layouts())
        if (name == l.name) return &l;
    return nullptr;
}

// The result is as long as the layout says and starts as zeros. Values are looked up by field name
// in the map for the field's kind, so a name the layout lacks, or one put in the wrong map, is
// ignored without notice.
std::vector<std::uint8_t> encode(const Layout& layout, const Values& values) {
    std::vector<std::uint8_t> out(layout.size, 0);
    for (const Field& f : layout.fields) {
        std::uint8_t* at = out.data() + f.offset;
        switch (f.kind) {
            case K::U32:
                if (auto it = values.numbers.find(f.name); it != values.numbers.end()) put32(at, it->second);
                break;
            case K::Text:
                // The last unit is never written and stays zero, so a 32-unit text carries at most
                // 31 characters and ends in a terminator.
                if (auto it = values.texts.find(f.name); it != values.texts.end())
                    for (std::size_t i = 0; i < it->second.size() && i + 1 < f.units; ++i) {
                        at[2 * i] = static_cast<std::uint8_t>(it->second[i]);
                        at[2 * i + 1] = static_cast<std::uint8_t>(it->second[i] >> 8);
                    }
                break;
            case K::Bytes:
                // Byte fields have no terminator: all units may be used, and what goes beyond them
                // is cut off.
                if (auto it = values.bytes.find(f.name); it != values.bytes.end())
                    for (std::size_t i = 0; i < it->second.size() && i < f.units; ++i) at[i] = it->second[i];
                break;
        }
    }
    return out;
}

// Every field of the layout gets an entry, even from a short message, so callers can use at() with
// the layout's names.
Values decode(const Layout& layout, const std::uint8_t* message, std::size_t length, bool* textsTerminated) {
    std::vector<std::uint8_t> copy(layout.size, 0);
    // Working on a padded copy keeps the field reads below in bounds for any length. A 4-byte
    // READ_REQUEST thus decodes with wait 0, and bytes past the layout's size are ignored.
    for (std::size_t i = 0; i < length && i < layout.size; ++i) copy[i] = message[i];
    Values v;
    if (textsTerminated != nullptr) *textsTerminated = true;
    for (const Field& f : layout.fields) {
        const std::uint8_t* at = copy.data() + f.offset;
        switch (f.kind) {
            case K::U32: v.numbers[f.name] = get32(at); break;
            case K::Text: {
                std::u16string text;
                std::size_t i = 0;
                for (; i < f.units; ++i) {
                    const char16_t c = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
                    if (c == 0) break;
                    text.push_back(c);
                }
                // i reaches the unit count only when no zero was found; the text then holds all
                // units.
                if (i == f.units && textsTerminated != nullptr) *textsTerminated = false;
                v.texts[f.name] = text;
                break;
            }
            case K::Bytes: v.bytes[f.name].assign(at, at + f.units); break;
        }
    }
    return v;
}

}  // namespace lbstub
